// How the track list leaves the tracker node: one 46-float row per live
// track after every step, and the 79 x n double matrix of whole trellises.
#include <cmath>
#include <stdexcept>
#include <string>

#include "Core/SignalFrameHelper.h"
#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/Tracker/TrackListConverter.h"
#include "Nodes/Tracker/TrackerNode.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kRowConstant = 11;
// Four blocks of six columns from column 22 end exactly at the row length: 22 + 4 x 6 = 46. A
// change to any of these numbers must keep the sum within kTrackRowLength, or serialiseTrackEntry
// writes into the next row.
constexpr uint32_t kFirstDetectionBlock = 22;
constexpr uint32_t kDetectionBlockLength = 6;
constexpr uint32_t kMaxDetectionBlocks = 4;

// A float holds integers exactly up to 16777216. Larger counters and ids are rounded, so 16777217
// comes out as 16777216.
float AsFloat(uint32_t value) { return static_cast<float>(value); }

// The two halves of a time word as two floats.
void WriteTimeWord(double time, float* columns) {
  // The low half goes first. A word of 0x0000000200000003 gives 3.0 and then 2.0. Each half is
  // rounded by AsFloat when it needs more than 24 significant bits.
  const uint64_t word = TrackListConverter::convertTimestampToFixedPoint(time);
  columns[0] = AsFloat(static_cast<uint32_t>(word));
  columns[1] = AsFloat(static_cast<uint32_t>(word >> 32));
}

// Fills four neighbouring columns, so the best node takes 14 to 17 and the external best node 18
// to 21 of a row.
void WriteNode(uint32_t index, const TrellisNode& node, float* columns) {
  columns[0] = AsFloat(index);
  columns[1] = trackEntry::getRange(node.state);
  columns[2] = trackEntry::getRadSpeed(node.state);
  columns[3] = node.accLLR;
}

}  // namespace

void TrackerNode::BuildSignalFrameBasicMatrixFloat(uint32_t counter, double time, uint64_t timestamp,
                                                   SignalFrame& slot) {
  const LinkedList_inv_xt<trackEntry>& tracks = trackerModule.trackList;
  // The member buffer is reused from step to step. Assigning zeros clears the previous rows, which
  // serialiseTrackEntry relies on because it skips the columns of unused detection blocks.
  trackRows.assign(std::size_t{tracks.count} * kTrackRowLength, 0.0f);
  std::size_t rows = 0;
  // The buffer was sized from the list's count, so the walk stops there even if the links go on.
  for (const trackEntry* track = tracks.head; track != nullptr && rows < tracks.count; track = track->next, ++rows) {
    serialiseTrackEntry(*track, trackRows.data() + rows * kTrackRowLength);
  }
  // If the links end before the count is reached, the surplus rows are cut off, and the data
  // matches the row count given to the frame.
  trackRows.resize(rows * kTrackRowLength);
  // The array entry needs addressable storage, and this local one lives until the frame has been
  // written.
  const double times[] = {time};
  const auto& deleted = trackerModule.deletedTrackIds;
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray(fbb, counter, timestamp, StateChangesOffset{}, SIGNAL_SEMANTIC_TRACKER,
                                      ArrayEntry<double>{ARRAY_SEMANTIC_TIMESTAMP_DOUBLE, {1}, times},
                                      ArrayEntry<float>{ARRAY_SEMANTIC_BASIC_MATRIX_FLOAT, {rows, kTrackRowLength},
                                                        trackRows},
                                      ArrayEntry<uint32_t>{ARRAY_SEMANTIC_DELETED_TRACK_IDS, {1, deleted.size()},
                                                           deleted});
  });
}

// Expects kTrackRowLength zeroed floats. Counters and status come first, then two time words, the
// walk-test state, two nodes and up to four detection blocks.
void TrackerNode::serialiseTrackEntry(const trackEntry& track, float* row) {
  row[0] = AsFloat(track.trackId);
  row[1] = AsFloat(track.numUpdates);
  row[2] = AsFloat(track.lastUpdateFrame);
  row[3] = AsFloat(track.lastDetectionFrame);
  row[4] = AsFloat(track.status);
  row[5] = AsFloat(track.trellisState);
  row[6] = track.priority;
  WriteTimeWord(track.time, row + 7);
  WriteTimeWord(track.establishedTime, row + 9);
  row[kRowConstant] = 2.0f;
  row[13] = AsFloat(track.walkTest.state);
  WriteNode(track.bestNode, track.getBestNode(), row + 14);
  WriteNode(track.externalBestNode, track.getExternalBestNode(), row + 18);
  // Detections are taken by type and then by slot until four blocks are full; further ones are
  // left out of the row.
  uint32_t block = 0;
  for (uint32_t p = 0; p < trackEntry::numPDTypes_; ++p) {
    for (uint32_t slot = 0; slot < trackEntry::kMaxSlots && block < kMaxDetectionBlocks; ++slot) {
      // The test must come before getLastDetection, whose result is dereferenced without a null
      // check.
      if (!track.hasDetection(p, slot)) {
        continue;
      }
      const clusteringDetection& d = *track.getLastDetection(p, slot);
      // The second detection has block 1 and starts at column 22 + 6 = 28. The counter rises only
      // for detections that exist, so the blocks have no gaps.
      float* const columns = row + kFirstDetectionBlock + kDetectionBlockLength * block++;
      columns[0] = AsFloat(p);
      columns[1] = AsFloat(slot);
      columns[2] = AsFloat(d.id);
      columns[3] = d.range;
      columns[4] = d.getRadSpeed();
      // A linear ratio, unlike the dB value in SerialisedTrack: power 200 over noise 2 gives 100
      // here and 20 dB there.
      columns[5] = d.power / d.noisePower;
    }
  }
  // The blocks written, so that a reader finds exactly them.
  row[12] = AsFloat(block);
}

// Records keep the list's order, which BuildSignalFrameFromTrackList turns into the column order
// of the matrix.
std::vector<SerialisedTrack> TrackerNode::convertToSerialisedTrackList(const TrackList& list) {
  std::vector<SerialisedTrack> records;
  records.reserve(list.count);
  for (const trackEntry* track = list.head; track != nullptr; track = track->next) {
    records.push_back(convertToSerialisedTrack(*track));
  }
  return records;
}

SerialisedTrack TrackerNode::convertToSerialisedTrack(const trackEntry& track) {
  SerialisedTrack record;
  record.id = track.trackId;
  record.updates = track.numUpdates;
  record.lastUpdateFrame = track.lastUpdateFrame;
  // This can lie before the track's own last update: a best node that only predicts is not stamped
  // with the current frame.
  record.bestNodeUpdateFrame = track.getBestNode().lastUpdateFrame;
  record.time = track.time;
  record.establishedTime = track.establishedTime;
  record.activeNodes = track.numActiveNodes;
  record.bestNode = track.bestNode;
  record.bestNodeAgain = track.bestNode;
  record.externalBestNode = track.externalBestNode;
  record.status = track.status;
  record.trellisState = track.trellisState;
  record.walkFlag = track.walkTest.state == WalkTest::PASSED ? 1 : 0;
  const clusteringDetection* d = track.getNewBestNodeDetection();
  // The detection columns are filled only if the latest update brought a detection and the best
  // node has one. Otherwise the record keeps its initial values, and no old detection is reported
  // as new.
  if (track.lastUpdateFrame == track.lastDetectionFrame && d != nullptr) {
    record.detectionRange = d->range;
    record.detectionRadSpeed = d->getRadSpeed();
    record.detectionSnr_dB = 10.0f * std::log10(d->power / d->noisePower);
  }
  // The loop respects the sizes of both the track's node list and the record. An inactive node
  // leaves its record entry as constructed, so the position still tells which node it is.
  for (uint32_t k = 0; k < track.nodes.size() && k < record.nodes.size(); ++k) {
    const TrellisNode& node = track.nodes.at(k);
    if (!node.active) {
      continue;
    }
    record.nodes[k] = {1,
                       node.lastUpdateFrame,
                       trackEntry::getRange(node.state),
                       trackEntry::getRadSpeed(node.state),
                       trackEntry::getRadAccel(node.state),
                       node.accLLR,
                       node.accMetric};
  }
  return record;
}

// Writes the records already held in serialisedTracks; the source frame supplies just the counter
// and timestamp.
void TrackerNode::BuildSignalFrameFromTrackList(SignalFrame& slot, const Serialization::SignalFrame& source) {
  const std::size_t n = serialisedTracks.size();
  // The limit is tested before the first write, because the loops below index the buffers without
  // a check of their own.
  if (n > kTrackMatrixMaxTracks) {
    throw std::runtime_error("Too many tracks for tracker matrix: " + std::to_string(n));
  }
  for (std::size_t i = 0; i < n; ++i) {
    const SerialisedTrack& t = serialisedTracks[i];
    // The matrix is stored row by row with the current track count as stride. For 3 tracks, row 2
    // of track 1 is element 2 x 3 + 1 = 7. Using the maximum count instead would leave gaps in the
    // span sent below.
    const auto at = [&](std::size_t row) -> double& { return trackMatrixBuffer[row * n + i]; };
    // These 16 values and 7 for each of the 9 nodes make up the 79 rows. An added value needs a
    // larger kTrackMatrixRows, and the order fixes the row numbers that a reader sees.
    const double head[] = {double(t.id),
                           double(t.updates),
                           double(t.spareCounter),
                           double(t.lastUpdateFrame),
                           double(t.bestNodeUpdateFrame),
                           t.time,
                           t.establishedTime,
                           double(t.activeNodes),
                           double(t.bestNode),
                           double(t.externalBestNode),
                           double(t.status),
                           double(t.trellisState),
                           double(t.walkFlag),
                           double(t.detectionRange),
                           double(t.detectionRadSpeed),
                           double(t.detectionSnr_dB)};
    std::size_t row = 0;
    for (const double value : head) {
      at(row++) = value;
    }
    for (const SerialisedTrack::Node& node : t.nodes) {
      for (const double value : {double(node.active), double(node.lastUpdateFrame), double(node.range),
                                 double(node.radSpeed), double(node.radAccel), double(node.accLLR),
                                 double(node.accMetric)}) {
        at(row++) = value;
      }
    }
    trackFlagBuffer[i] = t.spareFlag;
  }
  // The spans cover just the part used by n tracks. Without tracks they are empty and the frame
  // carries a 79 x 0 matrix.
  const gsl::span<const double> matrix(trackMatrixBuffer.data(), kTrackMatrixRows * n);
  const gsl::span<const uint32_t> flags(trackFlagBuffer.data(), n);
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray(fbb, source.counter(), source.timestamp(), StateChangesOffset{},
                                      SIGNAL_SEMANTIC_TRACKER,
                                      ArrayEntry<double>{ARRAY_SEMANTIC_MATRIXDOUBLE, {kTrackMatrixRows, n}, matrix},
                                      ArrayEntry<uint32_t>{ARRAY_SEMANTIC_TRACK_FLAGS, {1, n}, flags});
  });
}

}  // namespace Halvex::Corvane
