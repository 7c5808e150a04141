// Parameter files: the first byte chooses a ".par" text or a ".parb" binary
// file; the bytes are also given as a parameter buffer.
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const bool text = data[0] % 2 == 0;
  const std::string path = Halvex::Fuzz::WriteScratch(text ? "input.par" : "input.parb", data + 1, size - 1);
  Halvex::Fuzz::Runner runner;
  corvane_set_parameters_from_file(runner.handle, path.c_str());
  corvane_set_parameters(runner.handle, data + 1, size - 1);
  return 0;
}
