/* Five-state presence machine over the three M-of-N histories. */
#include <math.h>
#include <string.h>

#include "quiral_state_machine.h"

/* Frames over which the confidence ramps after a transition into presence. */
#define CONFIDENCE_RAMP_FRAMES 20

static bool valid_state(uint32_t s) { return s < QUIRAL_STATE_COUNT; }

/* Rules and windows of a state outside the table never fire and hold nothing. */
static quiral_mn_rule_t rule(const quiral_state_machine_t *sm, uint32_t s, uint32_t t) {
  /* N = 0 makes the rule inert: rule_holds rejects it and history_sum returns 0 for it. */
  const quiral_mn_rule_t none = {0, 0};
  return valid_state(s) ? sm->mn[s][t] : none;
}

static quiral_range_t window(const quiral_state_machine_t *sm, uint32_t s, uint32_t t) {
  const quiral_range_t none = {0.0f, 0.0f};
  return valid_state(s) ? sm->range[s][t] : none;
}

/* Copies the tables, so the caller's arrays need not outlive the call. The estimate is not written
   here, yet push_evidence reads it on each run, so it must hold a value before the first one. */
void quiral_state_machine_init(quiral_state_machine_t *sm, uint32_t countdown,
                               const quiral_mn_rule_t mn[QUIRAL_STATE_COUNT][QUIRAL_STATE_COUNT],
                               const quiral_range_t range[QUIRAL_STATE_COUNT][QUIRAL_STATE_COUNT],
                               const uint32_t far_first[QUIRAL_STATE_COUNT], float offset, float step) {
  sm->state = QUIRAL_STATE_INITIALISING;
  sm->countdown = countdown;
  sm->offset = offset;
  sm->step = step;
  /* The size comes from the destination because an array parameter is only a pointer, whose sizeof
     would cover a few bytes. */
  memcpy(sm->mn, mn, sizeof sm->mn);
  memcpy(sm->range, range, sizeof sm->range);
  memcpy(sm->far_first, far_first, sizeof sm->far_first);
  sm->confidence = 0.0f;
  sm->confidence_at_transition = 0.0f;
  sm->window_sum = 0;
  sm->no_detection_sum = 0;
  sm->frames_since_transition = 0;
  mn_buffer_reset(&sm->no_detection_history);
  mn_buffer_reset(&sm->window_history);
  mn_buffer_reset(&sm->far_history);
}

static bool within(float d, float low, float high) { return low <= d && d <= high; }

/* Classifies this frame's detections and pushes the evidence bits. */
static void push_evidence(quiral_state_machine_t *sm, bool major, bool minor, float d_major, float d_minor) {
  /* The windows belong to the state before this frame's transition, since evidence is pushed
     before next_state is asked. */
  const uint32_t s = sm->state;
  const quiral_range_t win = window(sm, s, QUIRAL_STATE_PRESENCE_IN_WINDOW);
  const quiral_range_t far = window(sm, s, QUIRAL_STATE_PRESENCE_FAR);
  const float e = sm->estimate;
  bool push_no_detection = true;
  bool no_detection;
  bool window_bit;
  /* An estimate of exactly 0 selects absolute windows. The far window then has no upper bound, and
     major and minor may both keep their flags. */
  if (e == 0.0f) {
    sm->major_far = major && d_major >= far.low;
    sm->major_in_window = major && within(d_major, win.low, win.high);
    sm->minor_in_window = minor && within(d_minor, win.low, win.high);
    window_bit = sm->major_in_window || sm->minor_in_window;
    no_detection = !window_bit && !sm->major_far;
  } else {
    /* With an estimate the windows are offsets around it: limits of -0.5 and 0.5 with e = 2.0
       accept distances from 1.5 to 2.5. */
    sm->major_far = major && within(d_major, far.low + e, far.high + e);
    sm->major_in_window = major && within(d_major, win.low + e, win.high + e);
    sm->minor_in_window = minor && within(d_minor, win.low + e, win.high + e);
    /* Taken before the tie-break below, which clears just one of two set flags and so could not
       change this bit. */
    window_bit = sm->major_in_window || sm->minor_in_window;
    if (sm->major_in_window && sm->minor_in_window) {
      /* Only the detection nearer the estimate keeps its flag; a tie keeps the major one. */
      if (fabsf(d_major - e) > fabsf(d_minor - e)) {
        /* With e = 2.0, a major at 2.4 and a minor at 1.9, the major is farther away and loses its
           flag. */
        sm->major_in_window = 0;
      } else {
        sm->minor_in_window = 0;
      }
    }
    /* A presence state counts only its own kind of evidence. In the window state a major detection
       that is only far pushes a 1 into both the no-detection and the far history. */
    switch (s) {
      case QUIRAL_STATE_INITIALISING:
      case QUIRAL_STATE_DECIDING:
      case QUIRAL_STATE_NO_PRESENCE: no_detection = !window_bit && !sm->major_far; break;
      case QUIRAL_STATE_PRESENCE_IN_WINDOW: no_detection = !window_bit; break;
      case QUIRAL_STATE_PRESENCE_FAR: no_detection = !sm->major_far; break;
      default: no_detection = false, push_no_detection = false; break;
    }
  }
  if (push_no_detection) {
    mn_buffer_push(&sm->no_detection_history, no_detection);
  }
  mn_buffer_push(&sm->window_history, window_bit);
  mn_buffer_push(&sm->far_history, sm->major_far);
}

static const mn_buffer_t *history_for(const quiral_state_machine_t *sm, uint32_t t) {
  return t == QUIRAL_STATE_NO_PRESENCE ? &sm->no_detection_history
         : t == QUIRAL_STATE_PRESENCE_IN_WINDOW ? &sm->window_history
                                                : &sm->far_history;
}

/* The rule from the current state to t holds; rules with N = 0 or M > N never do. */
static bool rule_holds(const quiral_state_machine_t *sm, uint32_t t) {
  /* A rule of M = 3, N = 5 holds once three of the last five bits are set; frames not yet pushed
     since a reset count as 0. M = 0 with a nonzero N holds on every frame. */
  const quiral_mn_rule_t r = rule(sm, sm->state, t);
  const uint16_t M = (uint16_t)r.M, N = (uint16_t)r.N;
  return N != 0 && M <= N && mn_buffer_test(history_for(sm, t), M, N);
}

/* The next state, or the current one when no rule moves the machine. */
static uint32_t next_state(const quiral_state_machine_t *sm) {
  const uint32_t s = sm->state;
  const bool far_first = valid_state(s) && sm->far_first[s] != 0;
  switch (s) {
    /* The countdown is tested before the run decrements it: starting at 3, three runs stay here
       and the fourth moves on. */
    case QUIRAL_STATE_INITIALISING: return sm->countdown == 0 ? QUIRAL_STATE_DECIDING : s;
    case QUIRAL_STATE_DECIDING:
    case QUIRAL_STATE_NO_PRESENCE:
    case QUIRAL_STATE_PRESENCE_IN_WINDOW:
    case QUIRAL_STATE_PRESENCE_FAR: {
      const uint32_t first = far_first ? QUIRAL_STATE_PRESENCE_FAR : QUIRAL_STATE_PRESENCE_IN_WINDOW;
      const uint32_t second = far_first ? QUIRAL_STATE_PRESENCE_IN_WINDOW : QUIRAL_STATE_PRESENCE_FAR;
      /* In a presence state one of the two targets is the current state itself. When its rule
         holds, the machine stays and the rules after it are not asked, so the order set by
         far_first also decides whether holding outranks switching. */
      if (rule_holds(sm, first)) {
        return first;
      }
      if (rule_holds(sm, second)) {
        return second;
      }
      /* Tested last, so evidence of presence wins when both kinds of rule hold on the same frame. */
      if (s != QUIRAL_STATE_NO_PRESENCE && rule_holds(sm, QUIRAL_STATE_NO_PRESENCE)) {
        return QUIRAL_STATE_NO_PRESENCE;
      }
      return s;
    }
    default: return s;
  }
}

static void enter_state(quiral_state_machine_t *sm, uint32_t t) {
  sm->state = t;
  sm->changed = 1;
  sm->frames_since_transition = 0;
  /* Still the confidence of the previous run, because the new one is computed after the
     transition; the ramp starts from it. */
  sm->confidence_at_transition = sm->confidence;
  /* A fresh history means that leaving for no presence takes at least M new frames without
     detection. The window and far bits survive a move into presence, so the evidence that caused
     it can go on holding the state. */
  mn_buffer_reset(&sm->no_detection_history);
  if (t == QUIRAL_STATE_NO_PRESENCE) {
    mn_buffer_reset(&sm->window_history);
    mn_buffer_reset(&sm->far_history);
  }
}

static uint16_t history_sum(const mn_buffer_t *history, int16_t N) {
  /* The sign test must precede the cast, which would turn -1 into a walk over 65535 bits. */
  return N > 0 ? mn_buffer_get_sum(history, (uint16_t)N) : 0;
}

static float state_confidence(const quiral_state_machine_t *sm) {
  switch (sm->state) {
    case QUIRAL_STATE_NO_PRESENCE: return 100.0f;
    case QUIRAL_STATE_PRESENCE_IN_WINDOW:
    case QUIRAL_STATE_PRESENCE_FAR: {
      const float k = (float)sm->frames_since_transition / CONFIDENCE_RAMP_FRAMES;
      const uint16_t M = (uint16_t)rule(sm, sm->state, QUIRAL_STATE_NO_PRESENCE).M;
      const float settled = 100.0f * (1.0f - (float)sm->no_detection_sum / (float)(M > 1 ? M : 1));
      /* Blends from the old confidence to the settled one. Coming from 100, with M = 10, a
         no-detection sum of 2 and 5 of 20 frames passed, settled is 80 and the result is 100 *
         0.75 + 80 * 0.25 = 95. */
      const float confidence = sm->confidence_at_transition * (1.0f - k) + k * settled;
      return confidence > 100.0f ? 100.0f : confidence;
    }
    default: return 0.0f;
  }
}

void quiral_state_machine_run(quiral_state_machine_t *sm, bool major, bool minor, uint8_t minor_bin, int major_bin,
                              uint32_t *state_out, float *confidence_out) {
  sm->minor_in_window = sm->major_in_window = sm->major_far = 0;
  push_evidence(sm, major, minor, (float)major_bin * sm->step + sm->offset,
                (float)minor_bin * sm->step + sm->offset);

  /* Set for just the run in which enter_state is called. */
  sm->changed = 0;
  const uint32_t next = next_state(sm);
  if (next != sm->state) {
    enter_state(sm, next);
  }
  /* After the transition: with a countdown of K the machine reports 0 for K runs. */
  if (sm->countdown != 0) {
    --sm->countdown;
  }

  /* Both sums use the rules of the state just entered and must be ready before state_confidence,
     which reads no_detection_sum. */
  sm->window_sum = history_sum(&sm->window_history, rule(sm, sm->state, QUIRAL_STATE_PRESENCE_IN_WINDOW).N);
  sm->no_detection_sum =
      history_sum(&sm->no_detection_history, rule(sm, sm->state, QUIRAL_STATE_NO_PRESENCE).N);
  /* Stopping at 20 keeps the ramp factor at 1 or below. Counting before the confidence is computed
     gives the transition run a factor of 1 / 20. */
  if (sm->frames_since_transition < CONFIDENCE_RAMP_FRAMES) {
    ++sm->frames_since_transition;
  }
  sm->confidence = state_confidence(sm);
  /* A confidence that would round to 0 is reported as 1. This also covers the initialising and
     deciding states, so a ramp that starts from deciding begins at 1. */
  if (roundf(sm->confidence) == 0.0f) {
    sm->confidence = 1.0f;
  }
  *state_out = sm->state;
  *confidence_out = sm->confidence;
}

/* No evidence of presence in the recent frames of the no-presence state. */
bool quiral_state_machine_is_no_presence_stable(const quiral_state_machine_t *sm) {
  if (sm->state != QUIRAL_STATE_NO_PRESENCE) {
    return false;
  }
  const quiral_mn_rule_t far = sm->mn[QUIRAL_STATE_NO_PRESENCE][QUIRAL_STATE_PRESENCE_FAR];
  const quiral_mn_rule_t win = sm->mn[QUIRAL_STATE_NO_PRESENCE][QUIRAL_STATE_PRESENCE_IN_WINDOW];
  /* Stricter than the rule itself: a single set bit among the last N breaks the quiet, whatever M
     is. A rule with M > N can never fire, so its history is ignored. Entering no presence clears
     both histories, so the state counts as stable from that run on until new evidence arrives. */
  const bool far_quiet =
      (uint16_t)far.M > (uint16_t)far.N || mn_buffer_get_sum(&sm->far_history, (uint16_t)far.N) == 0;
  const bool window_quiet =
      (uint16_t)win.M > (uint16_t)win.N || mn_buffer_get_sum(&sm->window_history, (uint16_t)win.N) == 0;
  return far_quiet && window_quiet;
}
