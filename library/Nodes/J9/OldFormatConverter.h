#pragma once
// "OldFormatConverter": turns J9 RF frames of the older layout, whose Tx and
// Rx masks are Bool arrays of shape [.., channels] (one byte per channel,
// non-zero = active), into the current layout of the J9 source (UInt32 mask
// bits), and gives the first frame a geometry (BinLength 0.45) so that such
// streams can feed the downconverter. Range bins and channel counts are
// fixed by the first frame.
#include <cstddef>
#include <cstdint>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Hash.h"

namespace Halvex::Corvane {

constexpr uint32_t kOldFormatConverterTypeId = Fnv1a("OldFormatConverter");
static_assert(kOldFormatConverterTypeId == 0xc260198fu);

class OldFormatConverter : public FlowNode {
 public:
  explicit OldFormatConverter(uint32_t nodeId) : FlowNode(nodeId) {}

  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  // Fixes the geometry and the channel counts of every frame to come.
  void initialise(std::size_t rangeBins, std::size_t txCount, std::size_t rxCount);
  // Writes the converted frame: the first rx count rows of `rf` and the mask
  // bits, with the input's counter and timestamp.
  void createSignalFrameAndSend(const Serialization::SignalFrame& input, SignalFrame& output, const float* rf,
                                uint32_t txBits, uint32_t rxBits);

 private:
  bool initialised_ = false;
  bool stateChangesWritten_ = false;
  frameConfig geometry_;
  std::size_t rxCount_ = 0;
  std::size_t txCount_ = 0;
};

}  // namespace Halvex::Corvane
