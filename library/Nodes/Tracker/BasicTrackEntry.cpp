/*
 * Builds a detached copy of a track, either by reading a live track or by decoding one output row,
 * and then answers detection lookups on that copy. Lookups by trellis node first translate the
 * node into a PD type and a slot and then go through the lookups by pair, which check both indexes
 * against the current table sizes. Nothing in the copy points back into its source, so it can
 * outlive the track or row it came from.
 */
#include "Nodes/Tracker/BasicTrackEntry.h"

#include <cstring>
#include <stdexcept>

#include "Core/SaturatingCast.h"
#include "Nodes/Tracker/TrackEntry.h"

namespace Halvex::Algorithms {

namespace {

using Halvex::Corvane::SaturatingCast;

uint32_t Integer(float column) { return SaturatingCast<uint32_t>(column); }

// Seconds and milliseconds as the row stores them; both 0 is no time.
double TimeFromWord(float seconds, float milliseconds) {
  const uint32_t s = Integer(seconds);
  const uint32_t ms = Integer(milliseconds);
  // The sum is formed in double because a float cannot hold milliseconds beside a large count of
  // seconds; 12 and 345 give 12.345.
  return static_cast<double>(s) + static_cast<double>(ms) / 1000.0;
}

}  // namespace

BasicTrackEntry::BasicTrackEntry(const trackEntry& track)
    : trackId(track.trackId),
      numUpdates(track.numUpdates),
      lastUpdateFrame(track.lastUpdateFrame),
      lastDetectionFrame(track.lastDetectionFrame),
      status(track.status),
      trellisState(track.trellisState),
      priority(track.priority),
      time(track.time),
      establishedTime(track.establishedTime),
      walkTestState(track.walkTest.state),
      bestNode(track.bestNode),
      externalBestNode(track.externalBestNode) {
  const TrellisNode& best = track.getNode(bestNode);
  bestRange = trackEntry::getRange(best.state);
  bestRadSpeed = trackEntry::getRadSpeed(best.state);
  bestAccLLR = best.accLLR;
  const TrellisNode& external = track.getNode(externalBestNode);
  externalRange = trackEntry::getRange(external.state);
  externalRadSpeed = trackEntry::getRadSpeed(external.state);
  externalAccLLR = external.accLLR;
  // The outer table has room for two PD types, so a larger numPDTypes_ throws here.
  detections.resize(trackEntry::numPDTypes_);
  for (uint32_t p = 0; p < trackEntry::numPDTypes_; ++p) {
    detections[p].resize(2);
    for (uint32_t slot = 0; slot < 2; ++slot) {
      if (track.hasDetection(p, slot)) {
        const clusteringDetection& d = *track.getLastDetection(p, slot);
        // The values are copied out of the detection, since the pointer belongs to the track.
        detections[p][slot] = {d.id, d.range, d.getRadSpeed(), d.power / d.noisePower};
      }
    }
  }
}

BasicTrackEntry::BasicTrackEntry(gsl::span<const float, kRowLength> row)
    : trackId(Integer(row[0])),
      numUpdates(Integer(row[1])),
      lastUpdateFrame(Integer(row[2])),
      lastDetectionFrame(Integer(row[3])),
      status(Integer(row[4])),
      trellisState(Integer(row[5])),
      time(TimeFromWord(row[7], row[8])),
      walkTestState(SaturatingCast<uint8_t>(row[13])),
      bestNode(Integer(row[14])),
      bestRange(row[15]),
      bestRadSpeed(row[16]),
      bestAccLLR(row[17]),
      externalBestNode(Integer(row[18])),
      externalRange(row[19]),
      externalRadSpeed(row[20]),
      externalAccLLR(row[21]) {
  std::memcpy(&priority, &row[6], sizeof priority);
  // When both columns are 0, establishedTime keeps its NaN default, which tells "not established"
  // apart from a real time; 0 and 250 give 0.25 s.
  if (Integer(row[9]) != 0 || Integer(row[10]) != 0) {
    establishedTime = TimeFromWord(row[9], row[10]);
  }
  const uint32_t count = Integer(row[12]);
  // Checked before any record is read: the fourth record starts at column 40 and ends at 45, the
  // last column of the row.
  if (count > kMaxRowDetections) {
    throw std::out_of_range("track row claims more than four detection records");
  }
  for (uint32_t j = 0; j < count; ++j) {
    const std::size_t column = 22 + 6 * j;
    const uint32_t pdType = Integer(row[column]);
    const uint32_t slot = Integer(row[column + 1]);
    if (pdType > 1 || slot > 1) {
      throw std::out_of_range("track row detection record with a PD type or slot above 1");
    }
    // Indexing grows the tables to fit the pair, and a later record for the same pair replaces the
    // earlier one.
    detections[pdType][slot] = {Integer(row[column + 2]), row[column + 3], row[column + 4], row[column + 5]};
  }
}

bool BasicTrackEntry::hasDetection(uint32_t node) const {
  const NodeDetection where = convertNode2PdTypeAndDetGroup(node);
  return where.valid && hasDetection(where.pdType, where.group);
}

const BasicDetection* BasicTrackEntry::getLastDetection(uint32_t node) const {
  const NodeDetection where = convertNode2PdTypeAndDetGroup(node);
  return where.valid ? getLastDetection(where.pdType, where.group) : nullptr;
}

bool BasicTrackEntry::hasDetection(uint32_t pdType, uint32_t slot) const {
  return pdType < detections.size() && slot < detections.at(pdType).size();
}

// The pointer leads into this entry's own table, so it must not be used after the entry is gone or
// its table has shrunk.
const BasicDetection* BasicTrackEntry::getLastDetection(uint32_t pdType, uint32_t slot) const {
  return hasDetection(pdType, slot) ? &detections.at(pdType).at(slot) : nullptr;
}

BasicTrackEntry::NodeDetection BasicTrackEntry::convertNode2PdTypeAndDetGroup(uint32_t node) {
  if (!isDetectionNode(node, ninf_)) {
    return {};
  }
  // Nodes are numbered in groups of three modes and the slot is the group less one: node 7 is mode
  // 1 of group 2, hence slot 1. The test above has to come first, because for group 0 the unsigned
  // subtraction would wrap.
  return {true, trackEntry::mode2pdType(node % 3), node / 3 - 1};
}

}  // namespace Halvex::Algorithms
