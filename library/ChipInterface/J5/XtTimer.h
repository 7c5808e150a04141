#pragma once
/* Callback timers: up to ten periodic timer threads for the whole process,
 * each calling one function with one argument at a set rate. The record is a
 * J5DriverTimer (set_rate, then an opaque handle). */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Takes a free timer, stopped; 0, or 1 when all ten are in use. A record that
 * got no timer still has set_rate, and every call on it does nothing. */
int xttimer_callback_timer_create(void* timer, void (*callback)(void*), void* argument);
/* Rate 0 stops the calls, a rate r > 0 calls r times a second; returns the previous period in ns. */
uint32_t xttimer_set_period(void* timer, uint32_t rate_hz);
/* Stops and joins the timer's thread and frees its entry; 0. */
int xttimer_callback_timer_destroy(void* timer);

#ifdef __cplusplus
}
#endif
