#pragma once
// How a nodelet wrapper takes its sample from the input frame: the 19-byte
// payload of the previous wrapper, or I/Q bins of a J5 radar frame [2, R].
// Malformed input is a FlowProcessError (a wrong element type the
// "Semantic has bad datatype." error); nothing is read past an array.
#include <cstdint>

#include <flatbuffers/flatbuffers.h>

#include "Core/Schema.h"
#include "Nodes/Nodelet/algorithms/nodelet.h"

namespace Halvex::Corvane::Nodelet {

// Copies the payload into the whole record.
void DecodePayloadSample(const Serialization::SignalFrame* frame, nodelet_sample_t& record);

// The radar array of a frame, checked against the block's RangeBins byte.
class RadarInput {
 public:
  RadarInput(const Serialization::SignalFrame* frame, uint8_t rangeBins);

  // I of `bin` in the low 16 bits, its Q in the high 16 bits.
  uint32_t UnpackRadarSample(uint8_t bin) const;

  // Q of input bins 5, 7, 9, 11 and 13 as five int8 features into record
  // bytes 8 .. 12; the features before a bin out of int8 range stay.
  void ReadProximityFeatures(nodelet_sample_t& record) const;

 private:
  const flatbuffers::Vector<int16_t>* data_ = nullptr;
};

}  // namespace Halvex::Corvane::Nodelet
