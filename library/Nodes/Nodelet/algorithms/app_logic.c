/*
 * Turns detections into a steady presence flag, in two variants. Each process call pushes one
 * entry into a history, counts the newest entries and compares the count with the threshold for
 * the current state. The result overwrites the sample's detection, while history and presence stay
 * in the context for the next call. The prepare steps do nothing.
 */
#include "app_logic.h"

#include <string.h>

/* Drops the oldest entry and appends the newest. */
static void push_history(uint8_t *history, uint8_t length, uint8_t newest) {
  memmove(history, history + 1, (size_t)length - 1);
  history[length - 1] = newest;
}

/* Entries among the newest `count` that are (non-)zero; 0 for a count
 * outside 1 .. length. */
static unsigned count_newest(const uint8_t *history, uint8_t length, uint8_t count, int nonzero) {
  if (count == 0 || count > length) {
    return 0;
  }
  unsigned found = 0;
  /* The newest entries sit at the end: length 32 and count 5 examine indices 27 to 31. */
  for (uint8_t k = (uint8_t)(length - count); k < length; ++k) {
    found += (history[k] != 0) == nonzero;
  }
  return found;
}

static void write_presence(nodelet_sample_t *sample, uint8_t presence) {
  sample->detection = presence;
  sample->detection_power = 0;
  sample->detection_bin = 0;
}

void app_logic_set_parameters(app_logic_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

void app_logic_prepare_frame(app_logic_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

/* Whether a detection at `bin` may enter presence; a far-zone detection is
 * latched first and accepted once the target came close enough. */
static int accept_detection(app_logic_context_t *ctx, const rw_config_t *cfg, uint8_t bin) {
  const nodelet_detector_config_t *detector = cfg->detector_config;
  if (bin == detector->FirstRangeBin || (bin < cfg->AppLogicNearBin && bin < detector->LastRangeBin)) {
    return 1;
  }
  if (ctx->approach_bin == 0) {
    ctx->approach_bin = (int8_t)bin;
    return 0;
  }
  /* With a latched bin of 12 and AppLogicApproachBins 3, bin 9 is accepted and bin 10 is not. */
  return ctx->approach_bin - (int)bin >= cfg->AppLogicApproachBins;
}

void app_logic_process(app_logic_context_t *ctx, const rw_config_t *cfg, nodelet_sample_t *sample) {
  const uint8_t bin = sample->detection_bin;
  push_history(ctx->history, APP_LOGIC_HISTORY, bin);
  if (ctx->presence) {
    if (count_newest(ctx->history, APP_LOGIC_HISTORY, cfg->N[1], 0) >= cfg->M[1]) {
      ctx->presence = 0;
      /* Forgets old detections, so entering again takes M[0] fresh ones. */
      memset(ctx->history, 0, sizeof ctx->history);
      ctx->approach_bin = 0;
    }
    write_presence(sample, ctx->presence);
    return;
  }
  const unsigned detections = count_newest(ctx->history, APP_LOGIC_HISTORY, cfg->N[0], 1);
  if (detections == 0) { /* an empty window or an N[0] out of range */
    ctx->approach_bin = 0;
  } else if (bin != 0 && accept_detection(ctx, cfg, bin) && detections >= cfg->M[0]) {
    ctx->presence = 1;
    /* Filled with non-zero entries, so only zeros arriving after this point count towards leaving. */
    memset(ctx->history, 1, sizeof ctx->history);
    ctx->approach_bin = 0;
  }
  write_presence(sample, ctx->presence);
}

void app_logic_occupancy_set_parameters(app_logic_occupancy_context_t *ctx, const rw_config_t *cfg) {
  (void)cfg;
  memset(ctx->history, 0, sizeof ctx->history);
}

void app_logic_occupancy_prepare_frame(app_logic_occupancy_context_t *ctx, const rw_config_t *cfg) {
  (void)ctx;
  (void)cfg;
}

void app_logic_occupancy_process(app_logic_occupancy_context_t *ctx, const rw_config_t *cfg,
                                 nodelet_sample_t *sample) {
  const nodelet_detector_config_t *detector = cfg->detector_config;
  const uint8_t bin = sample->detection_bin;
  const int in_range = detector->FirstRangeBin <= bin && bin <= detector->LastRangeBin;
  /* With LastRangeBin 10 and a margin of 2, a detection at bin 12 is a hit and helps to hold
     presence, yet the detection written below is 0 because the bin is not in_range. */
  const int hit = sample->detection != 0 && detector->FirstRangeBin <= bin &&
                  bin <= (int)detector->LastRangeBin + cfg->AppLogicOccupancyRangeMargin;
  push_history(ctx->history, APP_LOGIC_OCCUPANCY_HISTORY, (uint8_t)hit);
  if (ctx->presence) {
    /* The history is not reset on a change of state here, so entries from before the change still
       count. */
    if (count_newest(ctx->history, APP_LOGIC_OCCUPANCY_HISTORY, cfg->AppLogicOccupancyN[1], 0) >=
        cfg->AppLogicOccupancyM[1]) {
      ctx->presence = 0;
    }
  } else if (count_newest(ctx->history, APP_LOGIC_OCCUPANCY_HISTORY, cfg->AppLogicOccupancyN[0], 1) >=
             cfg->AppLogicOccupancyM[0]) {
    ctx->presence = 1;
  }
  sample->detection = (uint8_t)(ctx->presence && in_range);
}
