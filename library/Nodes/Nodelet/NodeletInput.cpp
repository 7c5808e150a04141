/*
 * Takes a nodelet's sample from a signal frame, either by copying the payload array whole or by
 * picking I/Q values out of the radar array. RadarInput checks presence and shape once, in its
 * constructor, and keeps a pointer into the frame, so the frame must outlive it.
 */
#include "Nodes/Nodelet/NodeletInput.h"

#include <cstring>
#include <string>

#include "Core/Errors.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/Nodelet/NodeletIds.h"

namespace Halvex::Corvane::Nodelet {

namespace {

constexpr uint32_t kPayloadSize = sizeof(nodelet_sample_t);

[[noreturn]] void RefuseRadarShape() { throw FlowProcessError("The radar is expected to be a 2d array."); }

}  // namespace

void DecodePayloadSample(const Serialization::SignalFrame* frame, nodelet_sample_t& record) {
  const auto [shape, data] = GetSignalHelper<uint8_t>(frame, kSignalNodelet, kArrayNodeletPayload);
  (void)shape;
  if (data == nullptr || data->size() == 0) {
    throw FlowProcessError(
        "Signal SIGNAL_SEMANTIC_NODELET or array ARRAY_SEMANTIC_NODELET_PAYLOAD not found in the input.");
  }
  // Only an exact match is accepted, and nothing has been written to the record when this throws.
  if (data->size() != kPayloadSize) {
    throw FlowProcessError("Payload input does not have the expected size.");
  }
  std::memcpy(&record, data->data(), kPayloadSize);
}

RadarInput::RadarInput(const Serialization::SignalFrame* frame, uint8_t rangeBins) {
  const auto [shape, data] = GetSignalHelper<int16_t>(frame, kSignalRadarJ5, kArrayBbiqInt16);
  if (data == nullptr || data->size() == 0) {
    throw FlowProcessError(
        "Signal SIGNAL_SEMANTIC_RADAR_J5 or array ARRAY_SEMANTIC_BBIQ_INT16 not found in the input.");
  }
  if (shape == nullptr || shape->size() != 2) {
    RefuseRadarShape();
  }
  if (shape->Get(0) != 2 || shape->Get(1) != rangeBins) {
    throw FlowProcessError(std::string("The radar data array has the wrong shape. ") + " Expected: [2, " +
                           std::to_string(rangeBins) + "]," + " actual: [" + std::to_string(shape->Get(0)) + ", " +
                           std::to_string(shape->Get(1)) + "].");
  }
  data_ = data;
}

uint32_t RadarInput::UnpackRadarSample(uint8_t bin) const {
  const uint32_t count = data_->size();
  const uint32_t quadrature = count / 2 + bin;
  if (quadrature >= count) {
    throw FlowProcessError("The raw radar data contains too few bins.");
  }
  return static_cast<uint32_t>(static_cast<uint16_t>(data_->Get(quadrature))) << 16 |
         static_cast<uint16_t>(data_->Get(bin));
}

void RadarInput::ReadProximityFeatures(nodelet_sample_t& record) const {
  constexpr uint8_t kFeatureBins[] = {5, 7, 9, 11, 13};
  for (std::size_t k = 0; k < sizeof kFeatureBins; ++k) {
    const auto value = static_cast<int32_t>(UnpackRadarSample(kFeatureBins[k]));
    // The bounds are -128 * 65536 and 128 * 65536 - 1, so Q alone decides: 127 passes with any I,
    // 128 is refused.
    if (value < -8388608 || value > 8388607) {
      throw FlowProcessError("Input to neural network is outside of int8 bounds");
    }
    record.features[k] = static_cast<int8_t>(value >> 16);
  }
}

}  // namespace Halvex::Corvane::Nodelet
