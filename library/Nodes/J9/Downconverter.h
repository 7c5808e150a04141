#pragma once
// "IF_DownConv_Node": turns J9 RF frames (one row of real samples per Rx
// channel, one sample per range bin) into complex baseband, Float32
// [channels, 2, range bins]. Per active Rx channel: shift the row by its
// calibrated range-bin offset, mix it with the local oscillator into I and Q,
// low-pass both with the FIR, apply the calibrated complex gain and,
// optionally, the IQ phase-balance correction.
//
// Calibration is per [Tx][Rx]: from the "DeviceIDnnn" section whose deviceID
// is the SampleID of the first frame's "ChipJ9" state changes, or from the
// node's own parameters (UseCustomCalibrationParameters). Everything but the
// IQ-balance switch is fixed on the first frame; later changes are ignored
// with a Warning.
#include <cstddef>
#include <cstdint>

#include "Core/FixedList.h"
#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/ParameterHelper.h"
#include "Nodes/J9/DownconverterCalibration.h"
#include "Nodes/J9/FirStage.h"

namespace Halvex::Corvane {

class Downconverter : public FlowNode {
 public:
  static constexpr std::size_t kMaxRangeBins = 192;
  static constexpr std::size_t kMaxChannels = MAX_J9_RX_CHANNELS;
  static constexpr std::size_t kMaxTxChannels = MAX_J9_TX_CHANNELS;

  // θ is the oscillator phase of one channel's IQ delay; the correction is
  // I' = I cos θ, Q' = Q − I sin θ.
  struct IQBalanceConfig {
    float cosine = 1.0f;
    float minusSine = 0.0f;
  };

  explicit Downconverter(uint32_t nodeId) : FlowNode(nodeId) {}

  void BuildUp() override;
  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override {}

 private:
  void ReadSection(ParameterHelper::SectionRef section);
  void WarnIgnoredAfterInitialisation(ParameterHelper::SectionRef section) const;
  void CheckFirCoefficients() const;
  const CalibrationData& transferCalibrationData() const;
  void initialise(std::size_t rangeBins, std::size_t channels);
  void BuildOscillator();
  void BuildGains(const CalibrationData& calibration, std::size_t entries);
  void BuildIQBalance(std::size_t channels);

  // `out` holds channels x 2 x rangeBins values; rows of clear Rx bits are zero.
  void doProcessing(const float* in, float* out, std::size_t tx, uint32_t rxBits);
  // One channel block: n I values followed by n Q values.
  static void doRangebinIndexOffset(const float* in, float* out, std::size_t n, std::size_t offset);
  void downconvert(float* iq, std::size_t n) const;
  static void doAmplitudePhaseCompensation(float* iq, std::size_t n, float re, float im);
  void doIQPhaseBalanceCompensation(float* iq, std::size_t n, const IQBalanceConfig& config) const;

  // Parameters, as given (never overwritten by what is derived from them).
  int32_t numTxChannels_ = 0;
  float rangeOffset_ = 0.0f;
  float ampScaling_ = 1.0f;
  bool useIQPhaseBalanceCompensation_ = false;
  bool useCustomCalibration_ = false;
  FixedList<float, kMaxChannels> iqPhaseBalanceDelay_;
  FixedList<float, FirStage::kMaxTaps> firCoefficients_;
  CalibrationData customCalibration_;
  CalibrationMap deviceCalibration_;

  // The device of the first frame: -1 when it named none.
  int32_t sampleId_ = -1;
  bool sampleIdRead_ = false;

  // Fixed by the first frame.
  bool initialised_ = false;
  std::size_t rangeBins_ = 0;
  std::size_t channels_ = 0;
  frameConfig geometry_;
  FixedList<bool, kMaxTxChannels> txGeometryWritten_;
  FixedList<float, kMaxRangeBins> cosine_;
  FixedList<float, kMaxRangeBins> negativeSine_;
  FixedList<int32_t, kMaxCalibrationEntries> rangeBinOffsets_;
  FixedList<float, kMaxCalibrationEntries> gainRe_;
  FixedList<float, kMaxCalibrationEntries> gainIm_;
  FixedList<IQBalanceConfig, kMaxChannels> iqBalance_;
  FirStage fir_;
};

}  // namespace Halvex::Corvane
