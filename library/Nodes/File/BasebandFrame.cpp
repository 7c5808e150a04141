/*
 * Builds a signal frame from one baseband record, copying the samples into a reused float buffer.
 * When the bin count differs from the last one, the geometry is first built as a separate
 * size-prefixed buffer and then nested in the frame, so receivers get it only on a change.
 */
#include "Nodes/File/BasebandFrame.h"

#include <cstring>

#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/File/RadarSemantics.h"

namespace Halvex::Corvane {

static_assert(FLATBUFFERS_LITTLEENDIAN, "baseband samples are copied as stored: little-endian float32");

void BasebandFrameWriter::Write(SignalFrame& slot, const BasebandHeader& header, gsl::span<const uint8_t> samples,
                                uint64_t timestamp) {
  samples_.resize(samples.size() / sizeof(float));
  // An empty span may carry a null pointer, which memcpy does not accept even for zero bytes.
  if (!samples.empty()) {
    std::memcpy(samples_.data(), samples.data(), samples.size());
  }
  const auto stateChanges = StateChangesFor(header);
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto nested =
        stateChanges.empty() ? StateChangesOffset() : NestStateChanges(fbb, stateChanges, stateChanges_.GetBufferMinAlignment());
    return BuildSignalFrame(fbb, {2U, header.binCount}, header.frameCounter, timestamp, SIGNAL_SEMANTIC_RADAR_J5,
                            ARRAY_SEMANTIC_BBIQ_FLOAT32, samples_, nested);
  });
}

gsl::span<const uint8_t> BasebandFrameWriter::StateChangesFor(const BasebandHeader& header) {
  // Only the bin count decides. It starts at 0, so the first record with bins sends its geometry.
  if (header.binCount == lastBinCount_) {
    return {};
  }
  lastBinCount_ = header.binCount;
  auto& fbb = stateChanges_;
  fbb.Clear();
  std::vector<flatbuffers::Offset<Serialization::Parameter>> parameters{
      Serialization::CreateKeyedTable<Serialization::Parameter>(
          fbb, kNumberOfBinsKey, Serialization::CreateUInt32Scalar(fbb, header.binCount)),
      Serialization::CreateKeyedTable<Serialization::Parameter>(
          fbb, kRangeOffsetKey, Serialization::CreateFloatScalar(fbb, header.rangeOffset))};
  if (withBinLength_) {
    parameters.push_back(Serialization::CreateKeyedTable<Serialization::Parameter>(
        fbb, kBinLengthKey, Serialization::CreateFloatScalar(fbb, header.binLength)));
  }
  // Sorting by key lets readers use binary search, whatever order the parameters were added in.
  const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      fbb, kDetectionZoneSection, fbb.CreateVectorOfSortedTables(&parameters));
  const std::vector<flatbuffers::Offset<Serialization::ParameterSection>> sections{section};
  Serialization::FinishSizePrefixed(fbb, Serialization::CreateParameterSet(fbb, fbb.CreateVector(sections), 0));
  // The span points into stateChanges_ and holds until the next rebuild, so Write nests it at
  // once.
  return {fbb.GetBufferPointer(), fbb.GetSize()};
}

}  // namespace Halvex::Corvane
