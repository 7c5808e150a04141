#ifndef NODELET_H
#define NODELET_H
/*
 * What every nodelet shares: the 512-byte static configuration block laid out
 * as the chip's 8051 firmware lays it out, and the 19-byte sample record that
 * travels from stage to stage. Both are packed and little-endian; the two
 * pointer fields are 8-byte host pointers into the block itself.
 *
 * Each nodelet has three entry points over its zero-filled context, the block
 * (read only) and one record (read and written):
 *   <name>_set_parameters(ctx, cfg)   once, after the block is complete
 *   <name>_prepare_frame(ctx, cfg)    before the first sample of every frame
 *   <name>_process(ctx, cfg, sample)  once per sample, bins in ascending order
 * They report nothing: values that would divide by zero or overrun a
 * context's per-bin state must be refused by whoever fills the block.
 */
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)

/* The detector part of the block (offsets 40 to 93), reached through
 * rw_config_t::detector_config. */
typedef struct nodelet_detector_config {
  uint8_t reserved[4];
  uint8_t FirstRangeBin;
  uint8_t LastRangeBin;
  uint16_t detector_thresholds[24];
} nodelet_detector_config_t;

typedef struct rw_config {
  uint8_t DecimFactor;
  const int8_t *decim_filter; /* points at DecimFilter */
  uint8_t NormFactor;
  uint8_t Enable;
  uint8_t RefBin;
  uint8_t StaticRemovalWeightFactor;
  uint8_t StaticRemovalInitFrames;
  uint8_t StaticRemovalSampleShift;
  uint8_t IIRWeightA;
  uint8_t IIRWeightB;
  uint8_t IIRInitFilter;
  uint8_t M[2]; /* entry 0 while absent, entry 1 while present */
  uint8_t N[2];
  uint8_t AppLogicNearBin;
  uint8_t AppLogicApproachBins;
  uint8_t RangeBins; /* the undecimated bin count, low 8 bits */
  uint8_t DetectorOccupancyN;
  uint8_t DetectorOccupancyM;
  uint8_t AppLogicOccupancyRangeMargin;
  uint8_t AppLogicOccupancyM[2];
  uint8_t AppLogicOccupancyN[2];
  nodelet_detector_config_t *detector_config; /* points at detector */
  nodelet_detector_config_t detector;
  int8_t DecimFilter[11];
  uint8_t reserved[407];
} rw_config_t;

typedef struct nodelet_sample {
  uint8_t wrapper_byte; /* belongs to the driver of the chain */
  uint8_t range_bin;
  uint32_t frame_counter; /* belongs to the driver of the chain */
  uint8_t spare[2];
  union {
    struct {
      int16_t i;
      int16_t q;
    };
    uint32_t power;     /* after a detector */
    int8_t features[5]; /* proximity network input; byte 8 its output */
  };
  uint32_t detection_power;
  uint8_t detection_bin; /* the filter tap during range decimation */
  uint8_t detection;
} nodelet_sample_t;

#pragma pack(pop)

/* One I/Q state per range bin, for the stages that keep one. */
typedef struct nodelet_iq {
  int16_t i;
  int16_t q;
} nodelet_iq_t;

#define NODELET_MAX_BINS 24

/* Points the block's two pointer fields into the block itself. */
static inline void rw_config_attach(rw_config_t *cfg) {
  cfg->decim_filter = cfg->DecimFilter;
  cfg->detector_config = &cfg->detector;
}

#ifdef __cplusplus
}
#define NODELET_STATIC_ASSERT static_assert
#else
#define NODELET_STATIC_ASSERT _Static_assert
#endif

#if __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the block and the record are little-endian"
#endif
NODELET_STATIC_ASSERT(sizeof(void *) == 8, "the block holds 8-byte host pointers");
NODELET_STATIC_ASSERT(sizeof(rw_config_t) == 512, "static configuration block size");
NODELET_STATIC_ASSERT(offsetof(rw_config_t, RangeBins) == 24, "static configuration layout");
NODELET_STATIC_ASSERT(offsetof(rw_config_t, detector_config) == 32, "static configuration layout");
NODELET_STATIC_ASSERT(offsetof(rw_config_t, detector) == 40, "static configuration layout");
NODELET_STATIC_ASSERT(offsetof(rw_config_t, detector) + offsetof(nodelet_detector_config_t, detector_thresholds) == 46,
                      "static configuration layout");
NODELET_STATIC_ASSERT(offsetof(rw_config_t, DecimFilter) == 94, "static configuration layout");
NODELET_STATIC_ASSERT(sizeof(nodelet_sample_t) == 19, "sample record size");
NODELET_STATIC_ASSERT(offsetof(nodelet_sample_t, i) == 8, "sample record layout");
NODELET_STATIC_ASSERT(offsetof(nodelet_sample_t, detection_power) == 13, "sample record layout");
NODELET_STATIC_ASSERT(offsetof(nodelet_sample_t, detection) == 18, "sample record layout");

#endif
