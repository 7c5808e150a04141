// Frames into the detection and DSP nodes: the first byte chooses the node,
// then a line of ".par" text for its section (up to the first NUL), then
// the frame every cycle's frame input reads.
#include <cstring>

#include "FuzzSupport.h"
#include "OneNodeFlow.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kNodes[] = {
      "thresholdAndCluster2D", "cluster2D",        "thresholding2D",     "noisemap",
      "rangeDoppler",          "fftOnlyNode",      "Detector1D",         "StaticRemovalInplace_IIR",
      "StaticRemovalInplace_MTI", "staticRemovalInplace_IIR_J9", "rangeDecimation", "FrameRateDecimator",
      "frameStorageBuffer",    "pnCorr",           "frameConfigurator",  "rangeDoppler_64",
  };
  constexpr size_t kNodeCount = sizeof kNodes / sizeof kNodes[0];
  if (size == 0) {
    return 0;
  }
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;
  const auto* end = static_cast<const uint8_t*>(std::memchr(rest, 0, restSize));
  const size_t textSize = end == nullptr ? restSize : static_cast<size_t>(end - rest);
  const std::string text(reinterpret_cast<const char*>(rest), textSize);
  const uint8_t* frame = end == nullptr ? rest + restSize : end + 1;
  const size_t frameSize = static_cast<size_t>(data + size - frame);
  const auto flow = Halvex::Fuzz::OneNodeFlow(kNodes[data[0] % kNodeCount], text, 1);
  Halvex::Fuzz::Runner runner;
  if (!flow.empty() && corvane_parse_flow_linear(runner.handle, flow.data(), flow.size()) == CORVANE_OK) {
    runner.Run(4, frame, frameSize);
  }
  return 0;
}
