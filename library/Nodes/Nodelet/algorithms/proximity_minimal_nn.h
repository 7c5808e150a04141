#ifndef NODELET_PROXIMITY_MINIMAL_NN_H
#define NODELET_PROXIMITY_MINIMAL_NN_H
/*
 * A small quantised recurrent network run once per sample: five int8
 * features (record bytes 8 .. 12) -> dense 11 -> simple RNN 6 with a hidden
 * state -> dense 1; the int8 result replaces byte 8. Weights, layers, the
 * hidden state and the scratch buffers are module data shared by every
 * instance, so calls must not overlap and instances continue each other's
 * hidden state.
 */
#include "nodelet.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fc_params {
  const int8_t *weights; /* n_out rows of n_in weights */
  uint8_t n_out;         /* at most 16, the scratch buffer size */
  uint8_t n_in;
  int8_t input_zero_point;
  int8_t output_zero_point;
  int16_t multiplier;
  int8_t shift;
  int8_t act_min;
  int8_t act_max;
} fc_params_t;

typedef struct add_params {
  int8_t a_offset;
  int8_t b_offset;
  int8_t output_zero_point;
  int16_t output_multiplier;
  int8_t output_shift;
  uint8_t left_shift;
  int16_t a_multiplier;
  int8_t a_shift;
  int16_t b_multiplier;
  int8_t b_shift;
  int8_t act_min;
  int8_t act_max;
  uint8_t length;
} add_params_t;

typedef struct proximity_minimal_nn_context {
  uint8_t unused; /* the network's state is module data */
} proximity_minimal_nn_context_t;

extern const int8_t dense_1_w[55];
extern const int8_t srnn_1_Wx_w[66];
extern const int8_t srnn_1_Wh_w[36];
extern const int8_t dense_2_w[6];
extern const fc_params_t dense_1;
extern const fc_params_t srnn_1_Wx;
extern const fc_params_t srnn_1_Wh;
extern const fc_params_t dense_2;
extern const add_params_t srnn_1_add;
extern int8_t srnn_1_h[6]; /* hidden state, -1 in every entry at load */
extern int8_t buf1[16];
extern int8_t buf2[16];

/* (x * multiplier + 2^(14 - shift)) >> (15 - shift), low 16 bits; shift in
 * -16 .. 14. */
int16_t multiply_by_quantized_multiplier(int16_t x, int16_t multiplier, int8_t shift);
void fully_connected(const fc_params_t *layer, const int8_t *input, int8_t *output);
void vec_add_vec(const add_params_t *params, const int8_t *a, const int8_t *b, int8_t *output);
/* Runs the network on 5 features and updates srnn_1_h. */
int8_t run_model(const int8_t *input);

void proximity_minimal_nn_set_parameters(proximity_minimal_nn_context_t *ctx, const rw_config_t *cfg);
void proximity_minimal_nn_prepare_frame(proximity_minimal_nn_context_t *ctx, const rw_config_t *cfg);
void proximity_minimal_nn_process(proximity_minimal_nn_context_t *ctx, const rw_config_t *cfg,
                                  nodelet_sample_t *sample);

#ifdef __cplusplus
}
#endif

#endif
