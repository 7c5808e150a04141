// Recordings of each format played by "fileSource": the first byte chooses
// the format, the rest is the file.
#include "FuzzSupport.h"
#include "OneNodeFlow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  static const char* const kFormats[] = {"signalframe", "radarframe", "baseband_iq", "baseband_float"};
  const std::string format = kFormats[data[0] % 4];
  const std::string path = Halvex::Fuzz::WriteScratch("recording.sf", data + 1, size - 1);
  const auto flow =
      Halvex::Fuzz::OneNodeFlow("fileSource", "Path = \"" + path + "\";\nFormat = \"" + format + "\";", 0);
  Halvex::Fuzz::Runner runner;
  if (corvane_parse_flow_linear(runner.handle, flow.data(), flow.size()) == CORVANE_OK) {
    runner.Run(10);
  }
  return 0;
}
