/*
 * Turns tracker output back into track records and packs times into one 64-bit word. Both matrix
 * readers fetch a signal by its semantics, check that it holds the values they are about to read,
 * and throw FlowProcessError if it does not. For the float rows, basicTrackMatrix gives the
 * checked view that convertBasicTrackMatrixFloat takes.
 */
#include "Nodes/Tracker/TrackListConverter.h"

#include <algorithm>
#include <cmath>

#include "Core/Errors.h"
#include "Core/SaturatingCast.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/Tracker/TrackerSemantics.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kMaxMilliseconds = 999;

}  // namespace

uint64_t TrackListConverter::convertTimestampToFixedPoint(double time) {
  // NaN needs its own test because it fails the comparison with 0 and would reach the casts.
  if (std::isnan(time) || time <= 0.0) {
    return 0;
  }
  // 12.25 gives 12 seconds and 250 milliseconds, stored as (250 << 32) | 12. Once the seconds
  // saturate, the remainder exceeds one second and the cap holds it at 999.
  const uint32_t seconds = SaturatingCast<uint32_t>(time);
  const uint32_t milliseconds =
      std::min(SaturatingCast<uint32_t>((time - static_cast<double>(seconds)) * 1000.0), kMaxMilliseconds);
  return (uint64_t{milliseconds} << 32) | seconds;
}

LinkedList_inv_xt<trackEntry> TrackListConverter::convertTrackMatrixDoubleToTrackEntryList(
    SignalFrameSpan frames, SignalFrameIndexSpan inputs, MemoryPool_linkedlist<trackEntry>& trackPool,
    MemoryPool_linkedlist<clusteringDetection>* detectionPool) {
  if (inputs.empty()) {
    throw FlowProcessError("track matrix conversion needs an input frame");
  }
  const auto* frame = ReadSignalFrame(frames[inputs[0]]);
  const auto [shape, data] = GetSignalHelper<double>(frame, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_MATRIXDOUBLE);
  if (data == nullptr || data->size() == 0) {
    throw FlowProcessError("Expected signal SIGNAL_SEMANTIC_FSB / ARRAY_SEMANTIC_MATRIXDOUBLE see Semantics");
  }
  if (shape == nullptr || shape->size() != 2 || shape->Get(0) == 0) {
    throw FlowProcessError("track matrix must have two dimensions [rows, tracks]");
  }
  const uint32_t columns = shape->Get(1);
  // Row 0 holds the ids: a damaged frame may promise more columns than it holds.
  if (data->size() < columns) {
    throw FlowProcessError("track matrix holds fewer values than its shape");
  }
  LinkedList_inv_xt<trackEntry> tracks;
  // Just the id of each column is used; the new record starts in INIT and holds no detections.
  for (uint32_t i = 0; i < columns; ++i) {
    trackEntry* const track = trackPool.take();
    if (track == nullptr) {
      break;
    }
    *track = trackEntry(SaturatingCast<uint32_t>(data->Get(i)), detectionPool);
    tracks.append(track);
  }
  return tracks;
}

void TrackListConverter::convertBasicTrackMatrixFloat(const TrackRows& rows,
                                                      std::vector<Algorithms::BasicTrackEntry>& tracks) {
  for (std::size_t r = 0; r < rows.shape()[0]; ++r) {
    // A row that throws leaves the entries of the rows before it in tracks.
    tracks.emplace_back(gsl::span<const float, kTrackRowLength>(rows[r].origin(), kTrackRowLength));
  }
}

TrackListConverter::TrackRows TrackListConverter::basicTrackMatrix(const Serialization::SignalFrame* frame) {
  const auto [shape, data] = GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_TRACKER, ARRAY_SEMANTIC_BASIC_MATRIX_FLOAT);
  if (shape == nullptr || shape->size() != 2 || shape->Get(1) != kTrackRowLength) {
    throw FlowProcessError("Expected signal SIGNAL_SEMANTIC_TRACKER / ARRAY_SEMANTIC_BASIC_MATRIX_FLOAT of 46 columns");
  }
  const std::size_t rows = shape->Get(0);
  const auto values = VectorSpan(data);
  if (values.size() < rows * kTrackRowLength) {
    throw FlowProcessError("track rows hold fewer values than their shape");
  }
  // The view points into the frame's own values, so the frame must outlive it.
  return TrackRows(values.data(), boost::extents[rows][kTrackRowLength]);
}

}  // namespace Halvex::Corvane
