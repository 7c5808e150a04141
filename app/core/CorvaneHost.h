#pragma once
// The program's one libCorvane handle and the calls it makes of the library.
#include <mutex>

#include <corvane/corvane.h>

#include "CorvaneVersion.h"

namespace Halvex {

class CorvaneHost {
 public:
  CorvaneHost();
  ~CorvaneHost();
  CorvaneHost(const CorvaneHost&) = delete;
  CorvaneHost& operator=(const CorvaneHost&) = delete;

  static void setLogger(corvane_log_function function, void* user);
  void setTapFunction(int (*tap)(void* user, uint32_t id, const uint8_t* data, size_t size), void* user);
  int loadLinear(const uint8_t* bytes, size_t size);
  int loadLinear(const char* path);
  int setParameters(const uint8_t* bytes, size_t size);
  int setParameters(const char* path);
  // Blocks while the flow runs; ends before the next cycle once stop() is called.
  int run();
  void stop();
  // Makes the next run go on until stop(); a stop requested before run()
  // is kept until then.
  void clearStop();
  bool getRunState() const;
  VersionTriple version() const;

 private:
  static int runStateCallback(void* user);

  corvane_context* m_handle;
  mutable std::mutex m_mutex;
  bool m_stop = false;
};

}  // namespace Halvex
