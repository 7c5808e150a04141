/*
 * Owns one libCorvane context from construction to destruction and forwards calls to it, passing
 * the library's result codes through unchanged. run() blocks its thread while the library polls
 * runStateCallback(), and stop() from another thread sets the flag that the poll reads. The flag
 * is guarded by a mutex because both threads touch it.
 */
#include "CorvaneHost.h"

namespace Halvex {

CorvaneHost::CorvaneHost() : m_handle(corvane_create()) {}

CorvaneHost::~CorvaneHost() { corvane_delete(m_handle); }

void CorvaneHost::setLogger(corvane_log_function function, void* user) { corvane_set_logger(function, user); }

void CorvaneHost::setTapFunction(int (*tap)(void*, uint32_t, const uint8_t*, size_t), void* user) {
  const corvane_host_services services{tap, nullptr};
  corvane_set_host_services(m_handle, &services, user);
}

int CorvaneHost::loadLinear(const uint8_t* bytes, size_t size) { return corvane_parse_flow_linear(m_handle, bytes, size); }

int CorvaneHost::loadLinear(const char* path) { return corvane_load_flow_linear(m_handle, path); }

int CorvaneHost::setParameters(const uint8_t* bytes, size_t size) {
  return corvane_set_parameters(m_handle, bytes, size);
}

int CorvaneHost::setParameters(const char* path) { return corvane_set_parameters_from_file(m_handle, path); }

int CorvaneHost::run() { return corvane_run(m_handle, &CorvaneHost::runStateCallback, this); }

void CorvaneHost::stop() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_stop = true;
}

void CorvaneHost::clearStop() {
  const std::lock_guard<std::mutex> lock(m_mutex);
  m_stop = false;
}

// True means that a stop was requested, not that a flow is running.
bool CorvaneHost::getRunState() const {
  const std::lock_guard<std::mutex> lock(m_mutex);
  return m_stop;
}

VersionTriple CorvaneHost::version() const {
  int32_t triple[3] = {0, 0, 0};
  corvane_get_version(triple);
  return {static_cast<uint32_t>(triple[0]), static_cast<uint32_t>(triple[1]), static_cast<uint32_t>(triple[2])};
}

// `user` is the `this` that run() passed. 1 asks the library to end the run, 0 lets it go on.
int CorvaneHost::runStateCallback(void* user) { return static_cast<CorvaneHost*>(user)->getRunState() ? 1 : 0; }

}  // namespace Halvex
