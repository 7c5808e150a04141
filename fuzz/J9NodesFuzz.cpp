// Structured frames and parameters into the J9 baseband nodes, RF frames
// of any size included.
#include "NodeRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Halvex::Fuzz::NodeRow kNodes[] = {
      {"MframeMemoryRemovalNode", 1},     {"TxChannelDecimator", 1}, {"IF_DownConv_Node", 1},
      {"DigitalBeamformer", 1},           {"CombineBeamsIntoMultiple", 2}, {"OldFormatConverter", 1},
      {"staticRemovalInplace_IIR_J9", 1},
  };
  Halvex::Fuzz::RunNodeRow(kNodes, data, size);
  return 0;
}
