#pragma once
// The output frame that most wrapper calls write: the nodelet signal alone
// (node name and 19-byte payload), without state changes. It is built once;
// each call copies the finished bytes into the slot and patches counter,
// timestamp and payload in place, which spares the frame building that
// otherwise dominates a wrapper's cost per sample.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/SignalFrameSlot.h"
#include "Nodes/Nodelet/algorithms/nodelet.h"

namespace Halvex::Corvane::Nodelet {

class NodeletFrameTemplate {
 public:
  explicit NodeletFrameTemplate(uint32_t nodeletName);

  void Write(SignalFrame& slot, uint32_t counter, uint64_t timestamp, const nodelet_sample_t& record) const;

 private:
  std::vector<uint8_t> bytes_;  // size-prefixed
  std::size_t counterOffset_ = 0;
  std::size_t timestampOffset_ = 0;
  std::size_t payloadOffset_ = 0;
};

}  // namespace Halvex::Corvane::Nodelet
