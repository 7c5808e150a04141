/*
 * Checks the helpers that turn parameter buffers into settings for range-Doppler processing,
 * clustering, thresholds and the noise map controller. Each test builds a buffer of section, key
 * and value, passes it to update and reads the helper's members or the configuration derived from
 * them. A section is read only if its semantic value matches the category the helper looks for, so
 * the buffers carry that value next to the settings. Values accumulate over updates, which is why
 * cases that must not affect each other use a new helper.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/tests/ParameterHelperTestSet.h"
#include "Nodes/DSP/ClusteringParameterHelper.h"
#include "Nodes/DSP/NoiseMapControllerHelper.h"
#include "Nodes/DSP/RangeDopplerHelper.h"
#include "Nodes/DSP/ThresholdParamHelper.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kFast = 570001842;
constexpr uint32_t kSlow = 3925276641;
// The section and value keys are given as numbers here; a later test reaches the same settings
// through the hashes of their names.
constexpr uint32_t kChipJ5 = 480405427;
constexpr uint32_t kRDSemantic = 119246322;
constexpr uint32_t kFPSDecim = 233638754;
constexpr uint32_t kNumFrames = 3247439718;
constexpr uint32_t kFrameStep = 2644684297;
constexpr uint32_t kExtraFrames = 1873424132;
constexpr uint32_t kFFTSize = 3525455930;
constexpr uint32_t kPulseWidth = 4267169530;
constexpr uint32_t kEURegion = 637535079;
constexpr uint32_t kUseCustomFrequency = 1037724823;
constexpr uint32_t kCustomFrequency = 2961500224;

const ParameterSection kSections[] = {{0, "RD.fast"_id}, {0, "RD.slow"_id}};

// The defaults form a complete, valid configuration. The validity cases fill this struct by
// position, so the order of the members must not change.
struct Geometry {
  float fps = 17.0f;
  float pulseWidth = 1e-9f;
  int32_t fpsDecim = 1;
  int32_t numFrames = 64;
  int32_t frameStep = 8;
  int32_t extraFrames = 0;
  int32_t fftSize = 64;
};

// Frame rate and pulse width go into the chip section, everything else into the given
// range-Doppler section together with its semantic.
TestParameterSet RangeDoppler(const Geometry& g, uint32_t section = "RD.fast"_id, uint32_t semantic = kFast) {
  TestParameterSet set;
  set.Set(kChipJ5, "FPS"_id, FloatValue({g.fps}))
      .Set(kChipJ5, kPulseWidth, FloatValue({g.pulseWidth}))
      .Set(section, kRDSemantic, UInt32Value({semantic}))
      .Set(section, kFPSDecim, Int32Value({g.fpsDecim}))
      .Set(section, kNumFrames, Int32Value({g.numFrames}))
      .Set(section, kFrameStep, Int32Value({g.frameStep}))
      .Set(section, kExtraFrames, Int32Value({g.extraFrames}))
      .Set(section, kFFTSize, Int32Value({g.fftSize}));
  return set;
}

TEST(RangeDopplerHelperTest, ReadsTheChipAndTheFirstKnownRangeDopplerSection) {
  RangeDopplerHelper helper(kSections, 0);
  auto set = RangeDoppler({});
  // The slow section is listed second; the helper locks onto the fast one.
  set.Set("RD.slow"_id, kRDSemantic, UInt32Value({kSlow})).Set("RD.slow"_id, kNumFrames, Int32Value({32}));
  helper.update(set.Finish());
  EXPECT_TRUE(helper.hasValidConfig());
  const RangeDopplerConfig config = helper.rdConfig();
  EXPECT_FLOAT_EQ(config.fps, 17.0f);
  EXPECT_FLOAT_EQ(config.pulseWidth, 1e-9f);
  // Region 3 results when the buffer contains none of the chip switches.
  EXPECT_EQ(config.freqRegion, 3);
  EXPECT_EQ(config.semantic, kFast);
  // Reading the slow section would have left 32 here.
  EXPECT_EQ(config.numFrames, 64);
  EXPECT_EQ(config.fpsDecim, 1);
  EXPECT_EQ(config.frameStep, 8);
  EXPECT_EQ(config.fftSize, 64);
  EXPECT_EQ(config.extraFrames, 0);

  // Later buffers accumulate: a buffer without the chip section keeps the chip values.
  helper.update(TestParameterSet().Set("RD.fast"_id, kRDSemantic, UInt32Value({kFast}))
                    .Set("RD.fast"_id, kFFTSize, Int32Value({128}))
                    .Finish());
  // Only the FFT size was in the second buffer; the frame rate checked next must come from the
  // first.
  EXPECT_EQ(helper.rdConfig().fftSize, 128);
  EXPECT_FLOAT_EQ(helper.chipConfig().fps, 17.0f);
}

TEST(RangeDopplerHelperTest, KeysAreAlsoFoundUnderTheHashesOfTheirNames) {
  RangeDopplerHelper helper(kSections, kSlow);
  TestParameterSet set;
  set.Set("ChipJ5"_id, "PulseWidth"_id, FloatValue({2e-9f}))
      .Set("ChipJ5"_id, "UseCustomFrequency"_id, BoolValue({1}))
      .Set("ChipJ5"_id, "CustomFrequency"_id, FloatValue({6e9f}))
      .Set("RD.slow"_id, "RDSemantic"_id, UInt32Value({kSlow}))
      .Set("RD.slow"_id, "NumFrames"_id, Int32Value({16}));
  helper.update(set.Finish());
  EXPECT_EQ(helper.categorySemantic, kSlow);
  EXPECT_FLOAT_EQ(helper.pulseWidth, 2e-9f);
  EXPECT_EQ(helper.numFrames, 16);
  const RDChipConfig chip = helper.chipConfig();
  // Region 10 marks the custom frequency, which is then taken from the chip section.
  EXPECT_EQ(chip.freqRegion, 10);
  EXPECT_FLOAT_EQ(chip.customFrequency, 6e9f);
}

TEST(RangeDopplerHelperTest, FrequencyRegionFollowsTheChipSwitches) {
  // One helper takes all three updates, so the EU switch is still off when the custom frequency is
  // turned on; region 10 therefore wins over region 4.
  RangeDopplerHelper helper(kSections, 0);
  EXPECT_EQ(helper.findFreqRegion(), 3);
  helper.update(TestParameterSet().Set(kChipJ5, kEURegion, BoolValue({0})).Finish());
  EXPECT_EQ(helper.findFreqRegion(), 4);
  helper.update(TestParameterSet().Set(kChipJ5, kUseCustomFrequency, BoolValue({1}))
                    .Set(kChipJ5, kCustomFrequency, FloatValue({6.1e9f}))
                    .Finish());
  EXPECT_EQ(helper.findFreqRegion(), 10);
}

TEST(RangeDopplerHelperTest, ValidityNeedsEveryValue) {
  EXPECT_FALSE(RangeDopplerHelper(kSections, 0).hasValidConfig());
  // Each invalid case changes a single value of the complete one. Zero extra frames are allowed
  // and -1 means unset, while for the other values 0 means unset. NaN passes because it compares
  // unequal to 0.
  struct Case {
    const char* name;
    Geometry geometry;
    bool valid;
  } cases[] = {
      {"complete", {}, true},
      {"extra frames unset", {17.0f, 1e-9f, 1, 64, 8, -1, 64}, false},
      {"no frame rate", {0.0f, 1e-9f, 1, 64, 8, 0, 64}, false},
      {"NaN frame rate counts as set", {NAN, 1e-9f, 1, 64, 8, 0, 64}, true},
      {"no pulse width", {17.0f, 0.0f, 1, 64, 8, 0, 64}, false},
      {"no decimation", {17.0f, 1e-9f, 0, 64, 8, 0, 64}, false},
      {"no frames", {17.0f, 1e-9f, 1, 0, 8, 0, 64}, false},
      {"no step", {17.0f, 1e-9f, 1, 64, 0, 0, 64}, false},
      {"no FFT", {17.0f, 1e-9f, 1, 64, 8, 0, 0}, false},
  };
  // A new helper for each case keeps values from an earlier one from filling the gap under test.
  for (const Case& c : cases) {
    RangeDopplerHelper helper(kSections, 0);
    helper.update(RangeDoppler(c.geometry).Finish());
    EXPECT_EQ(helper.hasValidConfig(), c.valid) << c.name;
  }
}

TEST(RangeDopplerHelperTest, AnUnknownLockedSemanticIsReported) {
  LogCapture log;
  RangeDopplerHelper helper(kSections, 0);
  helper.update(RangeDoppler({}).Finish());
  // The member is overwritten directly because update locks only onto known categories.
  helper.categorySemantic = 5;
  EXPECT_FALSE(helper.hasValidConfig());
  EXPECT_EQ(log.At(LogLevel::Error), std::vector<std::string>{"__semantic = 5 is invalid value"});
}

constexpr uint32_t kClusteringSemantic = 267609822;
constexpr uint32_t kMaxNumClusters = 1019563164;

// The float values are the variance limits: 4.0 comes back as varRangeMax and 0.1 as varDopplerMin
// in the map built below.
TestParameterSet Clustering(int32_t maxClusters, uint32_t semantic = kFast) {
  TestParameterSet set;
  set.Set("RD.fast"_id, kClusteringSemantic, UInt32Value({semantic}))
      .Set("RD.fast"_id, kMaxNumClusters, Int32Value({maxClusters}))
      .Set("RD.fast"_id, 2996374832, FloatValue({0.01f}))
      .Set("RD.fast"_id, 2827318714, FloatValue({4.0f}))
      .Set("RD.fast"_id, 3572423741, FloatValue({0.1f}))
      .Set("RD.fast"_id, 3738816835, FloatValue({9.0f}));
  return set;
}

TEST(ClusteringParameterHelperTest, ReadsLimitsAndBuildsTheMapGeometry) {
  ClusteringParameterHelper helper(kSections, 0);
  EXPECT_FALSE(helper.hasValidConfig());
  helper.update(Clustering(20).Finish());
  EXPECT_TRUE(helper.hasValidConfig());
  EXPECT_EQ(helper.maxNumClusters, 20u);

  // The expectations show where these go: 40 range bins, an offset of 0.5, a bin length of 0.1 and
  // a decimation factor of 2.
  const frameConfig geometry{true, 40, 0.5f, 0.1f, 2};
  RangeDopplerConfig config{17.0f, 1e-9f, 3, 0.0f, kFast, 64, 1, 8, 64, 0};
  RDMapInfo map = helper.createRDMapInfo(1, geometry, config);
  EXPECT_EQ(map.pdTypeIndex, 1u);
  EXPECT_FLOAT_EQ(map.rangeOffset, 0.5f);
  EXPECT_FLOAT_EQ(map.binLength, 0.1f);
  // Region 3 stands for 7.29 GHz; floats of this size are 512 apart, and 7289999872 is the nearest
  // one.
  EXPECT_FLOAT_EQ(map.carrierFrequency, 7289999872.0f);
  EXPECT_FLOAT_EQ(map.dopplerSpan, 17.0f);
  // 64 frames span 63 intervals, so the coherent time is 63 / 17 = 3.7 s.
  EXPECT_FLOAT_EQ(map.coherentTime, 63.0f / 17.0f);
  EXPECT_EQ(map.dopplerLength, 64u);
  EXPECT_EQ(map.dopplerLengthLog2, 6u);
  EXPECT_EQ(map.rangeBinCount, 40u);
  EXPECT_EQ(map.decimationFactor, 2u);
  EXPECT_FLOAT_EQ(map.pulseWidth, 1e-9f);
  EXPECT_FLOAT_EQ(map.varRangeMax, 4.0f);
  EXPECT_FLOAT_EQ(map.varDopplerMin, 0.1f);

  config.numFrames = 0;
  config.freqRegion = 10;
  config.customFrequency = 6e9f;
  map = helper.createRDMapInfo(0, geometry, config);
  // The frame count less one is formed as an unsigned number, so 0 frames wrap to 4294967295.
  EXPECT_FLOAT_EQ(map.coherentTime, 4294967295.0f / 17.0f);
  EXPECT_FLOAT_EQ(map.carrierFrequency, 6e9f);
  // Region 5 has no carrier frequency assigned, and the lookup throws instead of falling back to
  // another one.
  config.freqRegion = 5;
  EXPECT_THROW(helper.createRDMapInfo(0, geometry, config), std::out_of_range);
}

TEST(ClusteringParameterHelperTest, NegativeClusterCountIsRefused) {
  LogCapture log;
  ClusteringParameterHelper helper(kSections, 0);
  // The member is unsigned, so -1 is refused with an exception instead of turning into a huge
  // cluster count.
  EXPECT_THROW(helper.update(Clustering(-1).Finish()), FlowConfigurationError);
  ASSERT_EQ(log.At(LogLevel::Error).size(), 1u);
  // rfind with position 0 tests for a prefix; the type name that follows it is not compared.
  EXPECT_EQ(log.At(LogLevel::Error)[0].rfind("Parameter with value -1 is out of range for target type: ", 0), 0u);
}

TEST(ThresholdParamHelperTest, ValidityNeedsNonZeroTables) {
  constexpr uint32_t kThresholdSemantic = 4094870977;
  // Each table needs at least one non-zero entry, wherever it stands, and NaN counts as non-zero.
  // The lengths need not agree: two dB values with three ranges are valid.
  struct Case {
    std::vector<float> dB;
    std::vector<float> ranges;
    bool valid;
  } cases[] = {
      {{0.0f, 0.0f}, {1.0f, 2.0f}, false},
      {{0.0f, 3.0f}, {0.0f, 0.0f, 0.0f}, false},
      {{0.0f, 3.0f}, {0.0f, 0.0f, 1.0f}, true},
      {{NAN}, {NAN}, true},
  };
  for (const Case& c : cases) {
    ThresholdParamHelper helper(kSections, 0);
    helper.update(TestParameterSet()
                      .Set("RD.fast"_id, kThresholdSemantic, UInt32Value({kFast}))
                      .Set("RD.fast"_id, 1409029589, FloatValue(c.dB))
                      .Set("RD.fast"_id, 2558272920, FloatValue(c.ranges))
                      .Set("RD.fast"_id, "EnableDebug"_id, BoolValue({1}))
                      .Finish());
    EXPECT_EQ(helper.dBVec.size(), c.dB.size());
    EXPECT_TRUE(helper.enableDebug);
    EXPECT_EQ(helper.hasValidConfig(), c.valid) << c.dB.size() << " " << c.ranges.size();
  }

  // An empty or mistyped vector keeps the table.
  LogCapture log;
  ThresholdParamHelper helper(kSections, 0);
  helper.update(TestParameterSet()
                    .Set("RD.fast"_id, kThresholdSemantic, UInt32Value({kFast}))
                    .Set("RD.fast"_id, 1409029589, FloatValue({1.0f, 2.0f}))
                    .Finish());
  // The second buffer gives the dB table an integer and the range table an empty vector; neither
  // may replace what is stored.
  helper.update(TestParameterSet()
                    .Set("RD.fast"_id, kThresholdSemantic, UInt32Value({kFast}))
                    .Set("RD.fast"_id, 1409029589, Int32Value({5}))
                    .Set("RD.fast"_id, 2558272920, FloatValue({}))
                    .Finish());
  EXPECT_EQ(helper.dBVec, (std::vector<float>{1.0f, 2.0f}));
  EXPECT_TRUE(helper.rangeVec.empty());
  // Only the wrong type is logged; the empty vector is skipped without a warning.
  ASSERT_EQ(log.At(LogLevel::Warning).size(), 1u);
  EXPECT_EQ(log.At(LogLevel::Warning)[0].rfind("Parameter type mismatch: ", 0), 0u);
}

TEST(NoiseMapControllerHelperTest, ReadsTheControllerSettings) {
  NoiseMapControllerHelper helper(kSections, kSlow);
  // Freezing is on by default, so the buffer below switches it off to make the change visible.
  EXPECT_TRUE(helper.enableFreeze);
  EXPECT_FALSE(helper.hasValidConfig());
  helper.update(TestParameterSet()
                    .Set("RD.slow"_id, 1501760625, UInt32Value({kSlow}))
                    .Set("RD.slow"_id, 1259889366, BoolValue({0}))
                    .Set("RD.slow"_id, 3583400877, BoolValue({1}))
                    .Set("RD.slow"_id, 2015852096, Int32Value({4}))
                    .Set("RD.slow"_id, 2568905079, Int32Value({9}))
                    .Set("RD.slow"_id, 2443984767, FloatValue({0.5f}))
                    .Finish());
  EXPECT_TRUE(helper.hasValidConfig());
  EXPECT_FALSE(helper.enableFreeze);
  EXPECT_TRUE(helper.controllerFlag);
  // The two integers differ, so a mix-up of their keys would show.
  EXPECT_EQ(helper.maxRangeIntervals, 4);
  EXPECT_EQ(helper.controllerInt, 9);
  EXPECT_FLOAT_EQ(helper.controllerFloat, 0.5f);
}

}  // namespace
