/*
 * Evaluates a small neural network in integer arithmetic. Values are int8 with a zero point; a
 * layer subtracts its input's zero point, accumulates weighted sums, rescales them by a
 * fixed-point multiplier and adds the zero point of its output. The hidden state written by one
 * run feeds the next, so results depend on the order of calls.
 */
#include "proximity_minimal_nn.h"

#include "fixed_point.h"

const int8_t dense_1_w[55] = {
    47, 20, -1,  43,  -5,  /**/ -6,  -16, 15, -21, 82,  /**/ -20, -2, -17, -33, -7, /**/
    5,  0,  -11, 32,  -66, /**/ -38, -14, 17, 40,  -6,  /**/ -4,  -7, -4,  -21, -50, /**/
    59, 12, 16,  49,  -6,  /**/ 44,  -5,  -2, 36,  -3,  /**/ -5,  -3, 58,  127, 12, /**/
    -6, 4,  -14, 7,   58,  /**/ -17, -7,  -11, -27, -9,
};

const int8_t srnn_1_Wx_w[66] = {
    125, 34,  127, -4,  115, 62,  105, 84,  72,  14,  93,  /**/
    36,  -9,  25,  -38, 31,  -12, 75,  21,  32,  7,   20,  /**/
    53,  -29, 40,  -82, 30,  -1,  37,  61,  -22, -6,  26,  /**/
    -71, 27,  -6,  33,  -7,  13,  -67, -87, -42, 36,  -37, /**/
    19,  -44, 2,   -62, 36,  0,   8,   9,   -25, -49, 13,  /**/
    55,  51,  -36, 116, 26,  46,  25,  59,  45,  51,  40,
};

const int8_t srnn_1_Wh_w[36] = {
    127, -9,  6,   -78, -3,  23,  /**/ -23, 17,  38,  -21, 18,  -34, /**/
    -10, 24,  104, -21, 72,  0,   /**/ -70, -43, -51, 12,  -19, 78,  /**/
    -32, -34, 11,  32,  32,  1,   /**/ -24, -79, -57, 100, -13, 105,
};

const int8_t dense_2_w[6] = {127, 3, 0, -47, -76, -29};

/* Zero points must match between neighbours: dense_1 emits -128 as zero and srnn_1_Wx subtracts
   -128. As act_min is also -128, negative sums of dense_1 end at zero. */
const fc_params_t dense_1 = {dense_1_w, 11, 5, 0, -128, 32741, -5, -128, 127};
const fc_params_t srnn_1_Wx = {srnn_1_Wx_w, 6, 11, -128, -24, 18763, -8, -128, 127};
const fc_params_t srnn_1_Wh = {srnn_1_Wh_w, 6, 6, -1, 10, 24775, -8, -128, 127};
const fc_params_t dense_2 = {dense_2_w, 1, 6, -1, -1, 21270, -5, -128, 126};

/* The offsets 24 and -10 cancel the output zero points -24 and 10 of the two srnn_1 layers. */
const add_params_t srnn_1_add = {24, -10, -1, 26819, 3, 1, 16384, 0, 19234, -2, -128, 126, 6};

/* -1 is the zero point srnn_1_Wh subtracts, so the first run starts from a zero state. */
int8_t srnn_1_h[6] = {-1, -1, -1, -1, -1, -1};
int8_t buf1[16];
int8_t buf2[16];

int16_t multiply_by_quantized_multiplier(int16_t x, int16_t multiplier, int8_t shift) {
  /* The added half rounds to nearest, ties upward: with multiplier 16384 and shift 0, 3 gives 2
     and -3 gives -1. */
  const int32_t rounded = wrap_add_i32((int32_t)x * multiplier, (int32_t)1 << (14 - shift));
  return (int16_t)(rounded >> (15 - shift));
}

void fully_connected(const fc_params_t *layer, const int8_t *input, int8_t *output) {
  for (unsigned unit = 0; unit < layer->n_out; ++unit) {
    const int8_t *weights = layer->weights + unit * layer->n_in;
    int32_t acc = 0;
    for (unsigned j = 0; j < layer->n_in; ++j) {
      acc += (input[j] - layer->input_zero_point) * weights[j];
    }
    /* The sum can exceed 16 bits, so it saturates before scaling. In dense_1 a sum of 1000 scales
       to 31 and is stored as 31 - 128 = -97. */
    const int16_t scaled = multiply_by_quantized_multiplier(clamp_i32_to_i16(acc), layer->multiplier, layer->shift);
    output[unit] = clamp_i16_to_i8((int16_t)(scaled + layer->output_zero_point), layer->act_min, layer->act_max);
  }
}

/* (value + offset) << left_shift, as a 16-bit value. */
static int16_t offset_input(int8_t value, int8_t offset, uint8_t left_shift) {
  return (int16_t)(uint16_t)((uint32_t)(value + offset) << left_shift);
}

void vec_add_vec(const add_params_t *params, const int8_t *a, const int8_t *b, int8_t *output) {
  for (unsigned k = 0; k < params->length; ++k) {
    /* With srnn_1_add, a = -20 and b = 10 become 8 and 0, rescale to 4 and 0, and the sum 4 scales
       to 26, stored as 25. */
    const int16_t xa = offset_input(a[k], params->a_offset, params->left_shift);
    const int16_t xb = offset_input(b[k], params->b_offset, params->left_shift);
    const int16_t sum = (int16_t)(multiply_by_quantized_multiplier(xa, params->a_multiplier, params->a_shift) +
                                  multiply_by_quantized_multiplier(xb, params->b_multiplier, params->b_shift));
    const int16_t scaled = multiply_by_quantized_multiplier(sum, params->output_multiplier, params->output_shift);
    output[k] = clamp_i16_to_i8((int16_t)(scaled + params->output_zero_point), params->act_min, params->act_max);
  }
}

int8_t run_model(const int8_t *input) {
  fully_connected(&dense_1, input, buf1);
  fully_connected(&srnn_1_Wx, buf1, buf2);
  /* Must read srnn_1_h before vec_add_vec replaces it. Reusing buf1 is possible because srnn_1_Wx
     has already consumed the dense_1 output. */
  fully_connected(&srnn_1_Wh, srnn_1_h, buf1);
  vec_add_vec(&srnn_1_add, buf2, buf1, srnn_1_h);
  fully_connected(&dense_2, srnn_1_h, buf1);
  return buf1[0];
}

void proximity_minimal_nn_set_parameters(proximity_minimal_nn_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

void proximity_minimal_nn_prepare_frame(proximity_minimal_nn_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

void proximity_minimal_nn_process(proximity_minimal_nn_context_t *ctx, const rw_config_t *cfg,
                                  nodelet_sample_t *sample) {
  (void)ctx;
  (void)cfg;
  /* The result replaces the first feature, so the record needs fresh features before another run. */
  sample->features[0] = run_model(sample->features);
}
