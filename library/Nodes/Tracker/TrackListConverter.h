#pragma once
// Reads the tracker's track lists back: the 46-float rows of its output
// frames into BasicTrackEntry records, the 79 x n double matrix into tracks
// of a pool; and encodes times as the rows store them.
#include <cstdint>
#include <vector>

#include <boost/multi_array.hpp>

#include "Core/Schema.h"
#include "Core/SignalFrameSlot.h"
#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/Tracker/BasicTrackEntry.h"
#include "Nodes/Tracker/TrackEntry.h"

namespace Halvex::Corvane {

class TrackListConverter {
 public:
  using TrackRows = boost::const_multi_array_ref<float, 2>;

  // Low 32 bits the whole seconds, high 32 bits the milliseconds within the
  // second. NaN and times below 0 give 0 (read back as no time); times beyond
  // the seconds word saturate.
  static uint64_t convertTimestampToFixedPoint(double time);

  // The first input's 79 x n matrix as n new tracks from trackPool, each
  // with the id of its column; stops early when the pool runs dry.
  static LinkedList_inv_xt<trackEntry> convertTrackMatrixDoubleToTrackEntryList(
      SignalFrameSpan frames, SignalFrameIndexSpan inputs, MemoryPool_linkedlist<trackEntry>& trackPool,
      MemoryPool_linkedlist<clusteringDetection>* detectionPool);

  // Appends one entry per row; a row whose detection records do not fit
  // the format throws std::out_of_range.
  static void convertBasicTrackMatrixFloat(const TrackRows& rows, std::vector<Algorithms::BasicTrackEntry>& tracks);

  // The [n, 46] rows of a tracker output frame; a frame without them, or
  // whose shape promises more values than it holds, throws FlowProcessError.
  static TrackRows basicTrackMatrix(const Serialization::SignalFrame* frame);
};

}  // namespace Halvex::Corvane
