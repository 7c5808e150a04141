#pragma once
// The process-wide state of the sensor-module glue (chipinterface.h) that the
// sensor node shares: the one chip interface of the sensor-module path and
// the flag its interrupt callback raises.
#include <condition_variable>
#include <memory>
#include <mutex>

#include "ChipInterface/ChipInterface.h"
#include "ChipInterface/J5Sensor/chipinterface.h"

extern std::unique_ptr<Halvex::ChipInterface> chipinterface_instance;
extern bool chipinterface_interrupt_pending;
extern std::mutex chipinterface_interrupt_mutex;
extern std::condition_variable chipinterface_interrupt_condition;

// Installed as the interface's interrupt callback: raises the pending flag.
void chipinterface_on_interrupt();
