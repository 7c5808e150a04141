#pragma once
// In-place moving-target indication: every I and Q value of every range
// bin runs through its own short FIR along slow time, one sample per frame,
// y = c[L−1]·x_now + c[L−2]·x_previous + … + c[0]·x_(L−1 frames ago)
// (coefficients in the time-reversed order of the FIR kernel). Filters are
// set up from the first frame carrying the geometry; frames before it give
// Break.
#include <array>
#include <boost/container/static_vector.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "CmsisDsp.h"
#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"

namespace Halvex::Corvane {

class StaticRemovalInplace_MTI : public FlowNode {
 public:
  static constexpr std::size_t kMaxCoefficients = 4;

  explicit StaticRemovalInplace_MTI(uint32_t nodeId) : FlowNode(nodeId) {}

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  void initialise(std::size_t rangeBinCount);
  // One filter step per value, value i through filter i.
  void update(float* values, std::size_t count);

 private:
  // The FIR instance points into the record itself, so a record never moves.
  struct Filter {
    static constexpr uint32_t kSetUpBlockSize = 64;

    explicit Filter(const std::vector<float>& coefficients);
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    boost::container::static_vector<float, kMaxCoefficients> coefficients;
    std::array<float, kMaxCoefficients + kSetUpBlockSize - 1> state{};
    arm_fir_instance_f32 instance{};
  };

  frameConfig geometry_;
  std::vector<float> coefficients_;
  std::vector<std::unique_ptr<Filter>> filters_;
};

}  // namespace Halvex::Corvane
