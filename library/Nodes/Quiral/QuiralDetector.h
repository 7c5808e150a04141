#pragma once
// "QuiralDetectionNode": runs the Quiral core on minimal-sample frames
// [2 channels, bins, 2], feeding it the channel of the current presence
// state, and writes the detection record, debug arrays and the
// range-Doppler map per frame. The presence state comes from the state
// machine's node message (or, with UseInputState, from the input frame).
#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "Core/FrameConfig.h"
#include "Nodes/Quiral/QuiralIds.h"
#include "Nodes/QuiralCore/quiral_core.h"

namespace Quiral {

// Channel key of a frame: 1 feeds configuration slot 1 (every presence state
// but 2), 0 feeds slot 0 (state 2).
using SamplingPower = uint8_t;

// Samples per channel, (i, q) per bin.
struct Frame {
  uint32_t counter = 0;
  std::map<SamplingPower, std::vector<quiral_sample_t>> samples;
};

// One power per bin and channel, as wide as the core keeps it.
struct PowerFrame {
  std::map<SamplingPower, std::vector<uint32_t>> values;
};

struct DetectorAlgorithmOutput {
  uint8_t minorDetected = 0;
  uint32_t minorPower = 0;
  uint8_t minorBin = 1;  // 1-based
  uint8_t majorDetected = 0;
  uint32_t majorPower = 0;
  uint8_t majorBin = 1;  // 1-based
};

struct RangeDopplerParameters {
  int32_t fftlength = 0;
  int32_t integration_samples = 0;
  int32_t fft_window = 0;
  int32_t PowerMultiplier = 1;
  float DopplerWindowStart[2] = {};
  float DopplerWindowEnd[2] = {};
  int32_t BinScaling[QUIRAL_NUM_BINS] = {};
  float WindowCoefficient = 0.0f;
};

}  // namespace Quiral

namespace Halvex::Corvane {

class QuiralDetector : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = QuiralIds::kDetectorType;

  explicit QuiralDetector(uint32_t nodeId);

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  // The geometry state change goes out once per process after each BuildUp;
  // tests of several flows clear it.
  static void ResetSharedGeometry();

  // Doppler window bounds in bins of the folded spectrum, as placed from
  // frequencies in quarters of the slow-time rate.
  static uint16_t PlaceWindowStart(float frequency, int32_t fftLength);
  static uint16_t PlaceWindowEnd(float frequency, int32_t fftLength);

  // The presence state as the core takes it: 1 to 4 kept, anything else 0.
  static uint32_t ConvertToEmbeddedState(uint32_t state);
  // A published state above 4 counts as 4.
  void SetStateFromPublishedParam(uint32_t state);

  // The core's results of its last step into the node's records. A class
  // without a detection keeps its last bin and reports no power.
  static void PopulateDetectionDataFromFW(const quiral_v2_state& core, Quiral::DetectorAlgorithmOutput& report);
  // The corrected samples and the DC-free baseband (narrowed to 16 bits) into
  // `channel`'s first 18 samples of the two frames.
  static void PopulateDebugIqDataFromFW(const quiral_v2_state& core, Quiral::SamplingPower channel,
                                        Quiral::Frame& corrected, Quiral::Frame& dcFree);
  // The primary and secondary powers into `channel`'s first 18 values.
  static void PopulateDebugPowerDataFromFW(const quiral_v2_state& core, Quiral::SamplingPower channel,
                                           Quiral::PowerFrame& primary, Quiral::PowerFrame& secondary);

  // Debug layouts [4, n], n samples per channel, missing samples 0. IQ: i and
  // q of channel 1, then of channel 0. Power: primary and secondary of
  // channel 0, then of channel 1; the one-frame form reads the primary power
  // from i and the secondary from q.
  static std::vector<float> CreateDebugIQOutput(const Quiral::Frame& frame, std::size_t n);
  static std::vector<float> CreateDebugPowerOutput(const Quiral::PowerFrame& primary,
                                                   const Quiral::PowerFrame& secondary, std::size_t n);
  static std::vector<float> CreateDebugPowerOutput(const Quiral::Frame& frame);

  // Fills the first `length` values of the first `bins` rows of the core's
  // range-Doppler map with 1.0 (clamped to the map).
  static void ClearRangeDopplerDebugMatrix(quiral_v2_state& core, int16_t bins, int16_t length);

 private:
  void ReadThresholds(gsl::span<const uint8_t> parameters);
  void ReadRangeDoppler(gsl::span<const uint8_t> parameters);
  void CheckSettings() const;
  void initialiseRangeDopplerParams();
  // Names each Doppler window placed with its start above its end.
  void WarnOfEmptyWindows() const;
  // Reads the minimal samples (and the firmware record) of the input frame.
  void GetFrameFromInput(const Serialization::SignalFrame* frame);
  void BuildOutputSignalFrame(SignalFrame& slot);

  // Settings.
  uint32_t thresholdCount_ = 0;
  std::array<std::vector<int32_t>, 6> thresholds_;  // state 2 minor, 2 major, 3 minor, ... 4 major
  int32_t zoneStart_ = 0;
  int32_t zoneBins_ = 0;
  int32_t nBins_ = 0;
  int32_t factor_ = 0;
  bool nBinsSet_ = false;
  bool factorSet_ = false;
  int32_t detectorType_[2] = {1, 1};  // slot 1, then slot 0
  bool waitForFullBuffer_ = true;
  uint8_t floatCorrection_[2] = {1, 1};  // per slot
  bool fixedPoint_ = false;
  bool noPresenceMinor_ = false;
  float dcCoefficients_[QUIRAL_NUM_STATES] = {};
  int32_t referenceAmplitudes_[QUIRAL_NUM_STATES] = {};
  int32_t referenceBin_ = 0;
  Quiral::RangeDopplerParameters rangeDoppler_;
  uint32_t currentState_ = 0;
  uint32_t previousState_ = 0;
  bool useInputState_ = false;
  Quiral::DetectorAlgorithmOutput report_;
  uint32_t outputCounter_ = 1;
  std::vector<uint32_t> firmware_;

  // Per frame: the input channels' samples (i, q per bin) and the output arrays.
  uint32_t inputCounter_ = 0;
  uint64_t timestamp_ = 0;
  uint32_t samplesPerChannel_ = 0;
  Quiral::Frame input_;
  Quiral::Frame corrected_, dcFree_;
  Quiral::PowerFrame primaryPower_, secondaryPower_;
  std::vector<float> inputIq_, correctedIq_, dcFreeIq_, power_, rangeDopplerMap_;
  uint32_t coreState_ = 0;

  quiral_parameters_t parameters_{};
  quiral_v2_state core_{};
};

}  // namespace Halvex::Corvane
