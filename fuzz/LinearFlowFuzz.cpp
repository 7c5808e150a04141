// Linear flow buffers from outside: parsed, and run for a few cycles.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Halvex::Fuzz::Runner runner;
  if (corvane_parse_flow_linear(runner.handle, data, size) == CORVANE_OK) {
    runner.Run(3);
  }
  return 0;
}
