#pragma once
// "thresholding2D": compares each range-Doppler power row with the matching
// noise-map row, cell by cell over the noise map's two Doppler intervals,
// against a range-dependent threshold, and emits the strongest crossings of
// the range bin at once in a thresholding frame (one per bin, also when it
// is empty). "cluster2D" collects those frames into whole maps.
#include <array>
#include <cstdint>

#include <boost/container/static_vector.hpp>
#include <gsl/span>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Core/Schema.h"
#include "Nodes/DSP/RangeDopplerHelper.h"
#include "Nodes/Thresholding2D/ThresholdingModule2D.h"

namespace Halvex::Corvane {

constexpr uint32_t kThresholding2DTypeId = Fnv1a("thresholding2D");

class Thresholding2DNode : public FlowNode {
 public:
  static constexpr std::size_t kMaxBreakpoints = 10;

  explicit Thresholding2DNode(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  // The rows of one call, pointing into the input frames.
  struct Rows {
    gsl::span<const float> power;
    gsl::span<const float> noise;
    Algorithms::DopplerIntervals intervals;
    int32_t rdRangeBin = -1;
    int32_t noiseRangeBin = -1;
  };

  void initialise();
  void populateRangeDopplerVector(const Serialization::SignalFrame& frame, Rows& rows) const;
  void populateNoiseMapVector(const Serialization::SignalFrame& frame, Rows& rows) const;
  // Centres the Doppler index of every crossing and writes the rows.
  void serialiseThresholdingList();

  Algorithms::ThresholdingModule module_;
  RangeDopplerHelper rdHelper_;
  frameConfig geometry_;
  boost::container::static_vector<float, kMaxBreakpoints> dBVec_;
  boost::container::static_vector<float, kMaxBreakpoints> rangeVec_;
  bool geometryWritten_ = false;
  boost::container::static_vector<float, Algorithms::ThresholdingModule::kMaxCrossings * 4> detectionRows_;
  // Parameters; the module takes them before each row.
  int32_t rangeStride_ = 1;
  int32_t dopplerStride_ = 1;
  int32_t maxDetections_ = 0;
  int32_t maxDetectionsPerRangeBin_ = 0;
};

}  // namespace Halvex::Corvane
