#pragma once
// Detection lists for the presence detector, as the cluster reader fills
// them: slow list 0, fast list 1, records on maps whose carrier makes the
// radial speed exactly minus the Doppler value.
#include <deque>
#include <string>
#include <vector>

#include <cmath>

#include "Nodes/DSP/ClusterListHelper.h"

namespace Halvex::Corvane::testing {

class DetectorLists {
 public:
  DetectorLists() {
    maps_[0].pdTypeIndex = 0;
    maps_[1].pdTypeIndex = 1;
    for (RDMapInfo& map : maps_) {
      map.carrierFrequency = 1.5e8f;  // speed = -Doppler
      map.binLength = 0.1f;
    }
  }
  DetectorLists(const DetectorLists&) = delete;
  DetectorLists& operator=(const DetectorLists&) = delete;

  clusteringDetection& Add(std::size_t index, float range, float speed, float snrDecibels) {
    clusteringDetection& record = records_.emplace_back(&maps_[index], 0, range, -speed,
                                                        std::pow(10.0f, snrDecibels / 10.0f), 1.0f, 0.0f, 0.0f);
    lists[index].append(&record);
    return record;
  }
  void Clear() {
    lists[0].clear();
    lists[1].clear();
    records_.clear();
  }

  std::vector<ClusterList> lists = std::vector<ClusterList>(2);

 private:
  RDMapInfo maps_[2];
  std::deque<clusteringDetection> records_;
};

}  // namespace Halvex::Corvane::testing
