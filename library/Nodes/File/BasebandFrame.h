#pragma once
// Turns baseband records (from recordings or datagrams) into J5 baseband
// frames: float32 [2, B] under SIGNAL_SEMANTIC_RADAR_J5, with the frame
// geometry as state changes whenever the bin count changes.
#include <cstdint>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gsl/span>

#include "Core/SignalFrameSlot.h"
#include "Nodes/File/BasebandRecord.h"

namespace Halvex::Corvane {

class BasebandFrameWriter {
 public:
  // `withBinLength`: whether the geometry carries BinLength beside
  // NumberOfBins and RangeOffset.
  explicit BasebandFrameWriter(bool withBinLength) : withBinLength_(withBinLength) {}

  // Writes the frame of one record into `slot`; `samples` holds the 8·B
  // sample bytes (little-endian float32).
  void Write(SignalFrame& slot, const BasebandHeader& header, gsl::span<const uint8_t> samples, uint64_t timestamp);

 private:
  // The "DetectionZone" state changes for a new bin count; empty when B is unchanged.
  gsl::span<const uint8_t> StateChangesFor(const BasebandHeader& header);

  bool withBinLength_;
  uint32_t lastBinCount_ = 0;
  flatbuffers::FlatBufferBuilder stateChanges_{1024, nullptr, false, 8};
  std::vector<float> samples_;
};

}  // namespace Halvex::Corvane
