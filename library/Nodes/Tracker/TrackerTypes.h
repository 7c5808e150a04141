#pragma once
// Enumerations and small types shared by the tracker's modules.
#include <cstdint>

#include <Eigen/Core>
#include <boost/container/flat_set.hpp>

namespace mht {

enum Modes : uint32_t {
  STILL_SLOW = 0,
  STILL_FAST = 1,
  WALK_FAST = 2,
};
constexpr uint32_t kNumModes = 3;

enum TrackStatus : uint32_t {
  UNASSOC = 0,
  TENT = 1,
  ESTAB = 2,
  DELETE = 3,
  INIT = 4,  // not yet through its first status update
};

// mode x 5 + (0 unassociated, 1 tentative, 2 established, 3 and 4 a change
// to one of the two other modes).
enum TrellisState : uint32_t {
  UnA_M0 = 0,
  Tent_M0 = 1,
  Norm_M0 = 2,
  MC_M01 = 3,
  MC_M02 = 4,
  UnA_M1 = 5,
  Tent_M1 = 6,
  Norm_M1 = 7,
  MC_M10 = 8,
  MC_M12 = 9,
  UnA_M2 = 10,
  Tent_M2 = 11,
  Norm_M2 = 12,
  MC_M20 = 13,
  MC_M21 = 14,
  NO_STATE = 15,
};

enum modeChange : uint32_t {
  MC_NONE = 0,      // normal state of the reported mode
  MC_CONTINUE = 1,  // keep counting
  MC_ACCEPT = 2,    // switch to the best node's mode
  MC_REJECT = 3,    // back to the reported mode
};

using StateVector = Eigen::Matrix<float, 3, 1>;
using Covariance = Eigen::Matrix<float, 3, 3>;

// Ids of detections that tracks hold but that stay in the frame's lists;
// reserved once, so inserting within the reserve does not allocate.
using ReleasedDetectionSet = boost::container::flat_set<uint32_t>;

}  // namespace mht

// Trellis layout: nodes of groups firstGroup .. firstGroup + numGroups - 1
// hold a detection (3 nodes, one per mode, per group); the others predict.
template <typename Modes>
struct nodeInfo {
  int32_t numGroups = 0;
  int32_t firstGroup = 0;
};
using NodeInfo = nodeInfo<mht::Modes>;

inline bool isDetectionNode(uint32_t node, const NodeInfo& info) {
  const int64_t group = node / 3;
  return group >= info.firstGroup && group < int64_t{info.firstGroup} + info.numGroups;
}
