/*
 * Runs a J5 driver object on top of the chip bench, with host callbacks that record what the
 * driver asks for. The constructor places the driver in aligned storage and passes the bench as
 * its user and, if wanted, as its lock object, which is how the plain callback functions find
 * their way back to the counters. Timers are only recorded and do not fire by themselves.
 */
#include "J5DriverBench.h"

#include <cstddef>
#include <memory>

namespace Halvex::Testing {


namespace {

// The call is counted before the decision, so `refuseLock` already sees the current attempt in
// `lockCalls`. Returns 1 for a refusal and 0 when granted.
int Lock(void* object, uint32_t) {
  auto* bench = static_cast<J5DriverBench*>(object);
  ++bench->lockCalls;
  const bool refused = bench->lockFails || (bench->refuseLock && bench->refuseLock());
  bench->refusedLocks += refused;
  return refused ? 1 : 0;
}

void Unlock(void* object) { ++static_cast<J5DriverBench*>(object)->unlockCalls; }

// A timer's handle is the bench, found through the driver's user.
J5DriverBench& BenchOf(J5DriverTimer* timer) { return *static_cast<J5DriverBench*>(timer->handle); }

uint32_t SetRate(void* timer, uint32_t rate) {
  BenchOf(static_cast<J5DriverTimer*>(timer)).timerRates[static_cast<J5DriverTimer*>(timer)] = rate;
  return 0;
}

// The handle must be set before BenchOf is used, because that is where it looks for the bench. The
// timer's callback is dropped.
int CreateTimer(J5DriverTimer* timer, void (*)(void*), void* driver) {
  timer->set_rate = SetRate;
  timer->handle = static_cast<J5_t*>(driver)->user;
  BenchOf(timer).createdTimers.push_back(timer);
  return 0;
}

int DestroyTimer(J5DriverTimer* timer) {
  BenchOf(timer).destroyedTimers.push_back(timer);
  return 0;
}

void Notify(void* user) { ++static_cast<J5DriverBench*>(user)->notifications; }

// 2 is the status for an unsupported operation.
int TriggerSweep(uint8_t) { return 2; }
int EnableHandler(J5_t*, void (*)(void*), void*, uint32_t) { return 0; }
int DisableHandler(J5_t*) { return 0; }
int ReadExternal(J5_t*, uint8_t**, uint32_t, uint32_t*) { return 0; }

}  // namespace

J5DriverBench::J5DriverBench(FtdiSim::J5Chip::Bus bus, FtdiSim::J5ChipFaults faults, bool withLock)
    : J5ChipBench(bus, faults), storage_(j5driver_get_object_size() + alignof(std::max_align_t)) {
  // std::align may move the pointer forward, and the extra bytes in `storage_` leave room for
  // that.
  void* memory = storage_.data();
  size_t space = storage_.size();
  driver_ = static_cast<J5_t*>(std::align(alignof(std::max_align_t), j5driver_get_object_size(), memory, space));
  const J5DriverCallbacks callbacks{TriggerSweep, EnableHandler, DisableHandler, CreateTimer, DestroyTimer,
                                    Notify,       ReadExternal,  Lock,           Unlock,
                                    withLock ? this : nullptr, 1000};
  j5driver_create(driver_, Com(), this, 0, callbacks);
  Com()->check_flag = 0;  // as the host leaves it
}

J5DriverBench::~J5DriverBench() { j5driver_destroy(driver_); }

std::vector<std::pair<uint8_t, uint8_t>> PifWrites(const std::vector<BusCall>& log) {
  std::vector<std::pair<uint8_t, uint8_t>> writes;
  for (const BusCall& call : log)
    if (call.out.size() == 4 && call.out[0] == 0x8F && (call.out[1] & 0x80) && call.out[2] == 0)
      writes.emplace_back(call.out[1] & 0x7F, call.out[3]);
  return writes;
}

}  // namespace Halvex::Testing
