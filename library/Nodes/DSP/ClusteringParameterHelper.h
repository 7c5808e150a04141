#pragma once
// Cluster count and variance limits of one range-Doppler map, and the
// factory of that map's geometry record.
#include <cstdint>

#include "Core/FrameConfig.h"
#include "Nodes/DSP/Parameter2DHelperBase.h"
#include "Nodes/DSP/RDMapInfo.h"
#include "Nodes/DSP/RangeDopplerHelper.h"

namespace Halvex::Corvane {

class ClusteringParameterHelper : public Parameter2DHelperBase {
 public:
  static constexpr uint32_t kSemanticKey = 267609822;

  using Parameter2DHelperBase::Parameter2DHelperBase;

  // A negative MaxNumClusters is logged and refused with FlowConfigurationError.
  bool update(gsl::span<const uint8_t> bytes) override;
  // True when no variance limit is negative.
  bool hasValidConfig() const override;

  // The geometry of a map from the frame geometry and its range-Doppler
  // configuration; an unknown frequency region throws std::out_of_range.
  RDMapInfo createRDMapInfo(unsigned pdIndex, const frameConfig& geometry, const RangeDopplerConfig& config) const;

  uint32_t maxNumClusters = 0;
  float varRangeMin = -1.0f;
  float varRangeMax = -1.0f;
  float varDopplerMin = -1.0f;
  float varDopplerMax = -1.0f;
};

}  // namespace Halvex::Corvane
