#pragma once
// Converts J5 baseband frames between float and the chip's 32-bit and 16-bit
// integer forms. One integer step stands for
// 1 / (PulsesPerStep x Iterations x 1024 x ScaleDivisor); the 16-bit form is
// further shifted right and limited to a bit width, clamping or wrapping.
#include <cstdint>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Schema.h"

namespace Halvex::Corvane {

class FloatFixedPointConverter : public FlowNode {
 public:
  enum ConversionType : int32_t {
    None = 0,
    FloatToInt32 = 1,
    FloatToInt16 = 2,
    Int32ToFloat = 3,
    Int16ToFloat = 4,
  };

  explicit FloatFixedPointConverter(uint32_t nodeId) : FlowNode(nodeId) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

 private:
  // Width and limits of one integer output, fixed when that output is first produced.
  struct Saturation {
    bool ready = false;
    int32_t bits = 0;
    int32_t low = 0;
    int32_t high = 0;
  };

  // Fixes the scale at the first converted frame.
  void initialise();
  const Saturation& SaturationOf(Saturation& saturation, int32_t fullWidth, const char* outOfRange);

  void convertFloatToInt32(const Serialization::SignalFrame* input, SignalFrame& output);
  void convertFloatToInt16(const Serialization::SignalFrame* input, SignalFrame& output);
  void convertInt32ToFloat(const Serialization::SignalFrame* input, SignalFrame& output);
  void convertInt16ToFloat(const Serialization::SignalFrame* input, SignalFrame& output);

  // Converts the 2 x bins values of the input array; makeRule runs once per
  // frame, after initialisation, and returns the per-value conversion.
  template <typename In, typename Out, typename MakeRule>
  void Convert(const Serialization::SignalFrame* input, SignalFrame& output, uint32_t inputArray,
               const char* missingInput, uint32_t outputArray, std::vector<Out>& converted, MakeRule makeRule);

  std::vector<int32_t> int32Output_;
  std::vector<int16_t> int16Output_;
  std::vector<float> floatOutput_;
  int32_t iterations_ = 0;
  int32_t pulsesPerStep_ = 0;
  int32_t shift_ = 0;
  // 0 means the full width of the output.
  int32_t saturationBits_ = 0;
  Saturation int32Saturation_;
  Saturation int16Saturation_;
  int32_t conversionType_ = None;
  int32_t saturate_ = 1;
  bool initialised_ = false;
  float scaleDivisor_ = 0.0f;
  // The float value of one integer step.
  float scale_ = 0.0f;
};

}  // namespace Halvex::Corvane
