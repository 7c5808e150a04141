/*
 * Works through a frame one sample at a time, carrying what earlier bins showed in a context,
 * because a single call sees a single bin. The peak variant runs a state machine over rising
 * power, while the occupancy variant counts threshold hits in a ring buffer. The prepare call has
 * to come before a frame's first bin, since it is what releases the detection latched in the
 * previous frame. Results travel in the sample record, so a caller can read the outcome from the
 * last one.
 */
#include "detector.h"

#include <string.h>

#include "fixed_point.h"

/* DETECTED has no exit in detector_process; detector_prepare_frame ends it. */
enum { SEARCHING = 0, CLIMBING = 1, DETECTED = 2 };

static void write_detection(nodelet_sample_t *sample, uint8_t bin, uint32_t power) {
  sample->detection_bin = bin;
  sample->detection_power = power;
  sample->detection = 1;
}

static void report_detection(detector_context_t *ctx, nodelet_sample_t *sample) {
  write_detection(sample, ctx->peak_bin, ctx->peak_power);
  ctx->state = DETECTED;
}

static void report_nothing(nodelet_sample_t *sample) {
  sample->detection_bin = 0;
  sample->detection_power = 0;
  sample->detection = 0;
}

/* Bin b becomes the candidate peak; at the last searched bin it is the peak. */
static void take_candidate(detector_context_t *ctx, nodelet_sample_t *sample, uint32_t power, uint8_t last_bin) {
  ctx->peak_bin = sample->range_bin;
  ctx->peak_power = power;
  ctx->state = CLIMBING;
  if (sample->range_bin == last_bin) {
    report_detection(ctx, sample);
  } else {
    report_nothing(sample);
  }
}

void detector_set_parameters(detector_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

void detector_prepare_frame(detector_context_t *ctx, const rw_config_t *cfg) {
  (void)cfg;
  ctx->state = SEARCHING;
}

void detector_process(detector_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample) {
  const nodelet_detector_config_t *detector = cfg->detector_config;
  const uint8_t bin = sample->range_bin;
  uint32_t power = iq_power(sample->i, sample->q);
  if (cfg->StaticRemovalSampleShift) {
    /* A power of 70000 becomes 4464 here, and that wrapped value is what gets compared and stored. */
    power &= 0xFFFF;
  }
  sample->power = power;
  /* No candidate is still open past LastRangeBin, because take_candidate closes it there. The
     check also precedes the threshold lookup, so LastRangeBin bounds the table index. */
  if (bin < detector->FirstRangeBin || bin > detector->LastRangeBin) {
    if (ctx->state == DETECTED) {
      report_detection(ctx, sample);
    } else {
      report_nothing(sample);
    }
    return;
  }
  const uint32_t threshold = detector->detector_thresholds[bin];
  switch (ctx->state) {
    case SEARCHING:
      if (power > threshold) {
        take_candidate(ctx, sample, power, detector->LastRangeBin);
      } else {
        report_nothing(sample);
      }
      break;
    case CLIMBING:
      /* A peak shows only one bin later: with threshold 100, powers 150, 200, 180 report the bin
         of 200 when 180 arrives. Testing the fall first reports the peak even if power has dropped
         below the threshold. Equal power moves the candidate to the later bin. */
      if (power < ctx->peak_power) {
        report_detection(ctx, sample); /* the peak is passed */
      } else if (power > threshold) {
        take_candidate(ctx, sample, power, detector->LastRangeBin);
      } else {
        /* Reached when the threshold rises faster than the power, e.g. 150 over 100 followed by
           160 under 200. */
        ctx->state = SEARCHING;
        report_nothing(sample);
      }
      break;
    default:
      report_detection(ctx, sample);
      break;
  }
}

void detector_occupancy_set_parameters(detector_occupancy_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

void detector_occupancy_prepare_frame(detector_occupancy_context_t *ctx, const rw_config_t *cfg) {
  ctx->window_index = 0;
  /* N is also the modulus of the ring index, so it must not be 0. */
  memset(ctx->window, 0, cfg->DetectorOccupancyN);
  ctx->detected_power = 0;
  ctx->detected = 0;
  ctx->detected_bin = 0;
}

void detector_occupancy_process(detector_occupancy_context_t *ctx, const rw_config_t *cfg,
                                nodelet_sample_t *sample) {
  const nodelet_detector_config_t *detector = cfg->detector_config;
  const uint8_t bin = sample->range_bin;
  const uint8_t window_length = cfg->DetectorOccupancyN;
  const uint32_t power = iq_power(sample->i, sample->q);
  sample->power = power;
  /* Once latched, the window is no longer updated; the record still gets its own bin's power. */
  if (ctx->detected) {
    write_detection(sample, ctx->detected_bin, ctx->detected_power);
    return;
  }
  if (bin < detector->FirstRangeBin) {
    return;
  }
  ctx->window[ctx->window_index] = power > detector->detector_thresholds[bin];
  ctx->window_index = (uint8_t)((ctx->window_index + 1) % window_length);
  /* Slots not yet filled are 0 and count as misses. With M = 3 and N = 4, hits in the first three
     tested bins already detect at the third. */
  unsigned successes = 0;
  for (uint8_t k = 0; k < window_length; ++k) {
    successes += ctx->window[k];
  }
  if (successes >= cfg->DetectorOccupancyM) {
    ctx->detected = 1;
    ctx->detected_power = power;
    ctx->detected_bin = bin;
    write_detection(sample, bin, power);
  }
}
