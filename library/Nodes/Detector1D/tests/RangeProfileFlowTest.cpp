// The range-profile road end to end: a recording of J5 frames (a person
// walking away through static clutter, under common phase noise) played by
// the file source through phase-noise correction, range decimation, IIR
// static removal and the 1-D detector, whose frames the host taps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr std::size_t kBins = 64;
constexpr float kBinLength = 0.1f;
constexpr int kFrames = 40;

// Where the person stands in frame t.
double PersonRange(int t) { return 2.0 + 0.05 * t; }

// Writes the scene as a recording: size-prefixed frames back to back, the
// first carrying the geometry.
void WriteSceneRecording(const std::string& path) {
  // The fixed seed repeats the same noise on each run, so a failure can be reproduced.
  std::mt19937 random(17);
  std::uniform_real_distribution<double> phaseNoise(-3.0, 3.0);
  // Each reflector (amplitudes 20, 8 and 10) is stronger than the person's 3, so the person can be
  // the strongest cluster only once the static part has been removed.
  const std::pair<std::size_t, std::complex<double>> clutter[] = {
      {12, std::polar(20.0, 0.4)}, {30, std::polar(8.0, -1.2)}, {55, std::polar(10.0, 2.5)}};
  const frameConfig geometry{true, kBins, 0.0f, kBinLength, 1};
  std::ofstream file(path, std::ios::binary);
  for (int t = 0; t < kFrames; ++t) {
    std::vector<std::complex<double>> profile(kBins);
    for (const auto& [bin, value] : clutter) {
      profile[bin] += value;
    }
    // Rounds to the nearest bin: 2.0 m is bin 20 in frame 0, and 3.0 m is bin 30 in frame 20,
    // where the person crosses a reflector. That is why the person is added to the profile and
    // does not overwrite it.
    const auto personBin = static_cast<std::size_t>(std::lround(PersonRange(t) / kBinLength));
    profile[personBin] += std::polar(3.0, 1.9 * t);  // moving: its phase turns from frame to frame
    // One random phase for the whole frame turns the static bins too. Left uncorrected, it would
    // make the clutter look as if it moved.
    const std::complex<double> common = std::polar(1.0, phaseNoise(random));
    std::vector<float> rows(2 * kBins);
    // The real parts fill the first half and the imaginary parts the second, the layout
    // WriteBaseband is given in the detector tests as well.
    for (std::size_t i = 0; i < kBins; ++i) {
      rows[i] = static_cast<float>((profile[i] * common).real());
      rows[kBins + i] = static_cast<float>((profile[i] * common).imag());
    }
    SignalFrame slot;
    WriteBaseband(slot, static_cast<uint32_t>(t), 1000u + 50u * t, rows, t == 0 ? &geometry : nullptr);
    const auto bytes = slot.GetBuffer();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

constexpr uint32_t kDetectorId = 5;
constexpr uint32_t kCluster = 3217114957;
constexpr uint32_t kClusterRows = 1625584073;
constexpr uint32_t kThresholdPerBin = 3308802387;
constexpr uint32_t kPowerPerBin = 3501619502;
constexpr uint32_t kRangePerBin = 4259009524;

// Shape and Values copy out of the frame's buffer, so the results stay valid on their own. Both
// need the array to be present in the frame.
std::vector<uint16_t> Shape(const std::vector<uint8_t>& frame, uint32_t array) {
  const auto shape = VectorSpan(FindVariantArray(ReadSignalFrame(frame), kCluster, array)->shape());
  return {shape.begin(), shape.end()};
}

std::vector<float> Values(const std::vector<uint8_t>& frame, uint32_t array) {
  const auto [shape, data] = GetSignalHelper<float>(ReadSignalFrame(frame), kCluster, array);
  return {data->begin(), data->end()};
}

TEST(RangeProfileFlowTest, DetectionFollowsTheWalkingPerson) {
  // The process id in the name keeps test processes running at the same time from sharing one
  // recording.
  const std::string path = std::filesystem::temp_directory_path() / ("corvane-scene-" + std::to_string(getpid()));
  WriteSceneRecording(path);

  InMemoryFlow flow(5);
  // The nodes are chained through frame slots: source to 1, correction to 2, decimation to 3.
  // Static removal then works in place on slot 3, and the detector reads 3 and writes 4. A node's
  // input therefore has to match the output of the node before it.
  FlowNode& source = flow.Add("fileSource", 1, {0}, 1, NodeFlagRoot);
  InMemoryFlow::Configure(source, OwnSection({{Fnv1a("Path"), StringValue({path})}}));
  FlowNode& correction = flow.Add("pnCorr", 2, {1}, 2);
  TestParameterSet correctionSettings;
  // The reference range of 1.2 m is bin 12, the strongest reflector. It does not move, so a phase
  // change there is the common noise.
  correctionSettings.Set(Fnv1a("AmpPhaseCorrection"), Fnv1a("ReferenceRangePhaseCorrection"), FloatValue({1.2f}));
  InMemoryFlow::Configure(correction, correctionSettings);
  FlowNode& decimation = flow.Add("rangeDecimation", 3, {2}, 3);
  // A factor of 2 turns 64 bins of 0.1 m into 32 of 0.2 m. The coefficients sum to 1, so a
  // constant profile keeps its level.
  InMemoryFlow::Configure(decimation, OwnSection({{Fnv1a("DecimFactor"), Int32Value({2})},
                                                  {Fnv1a("CoeffsVec"), FloatValue({0.25f, 0.5f, 0.25f})}}));
  FlowNode& staticRemoval = flow.Add("StaticRemovalInplace_IIR", 4, {3}, 3, NodeFlagInPlace);
  InMemoryFlow::Configure(staticRemoval, OwnSection({{0xcaa1c3c6, FloatValue({0.7f})}, {0xfa745883, Int32Value({4})}}));
  FlowNode& detector = flow.Add("Detector1D", kDetectorId, {3}, 4, NodeFlagTap);
  TestParameterSet detectorSettings = OwnSection({{Fnv1a("EnableDebug"), BoolValue({1})},
                                                  {Fnv1a("MaxNumDetections"), Int32Value({32})},
                                                  {Fnv1a("MaxNumClusters"), Int32Value({8})}});
  // The two hex ids equal kThresholds and kThresholdRanges of the detector tests. The threshold is
  // a flat -7 dB, a power of about 0.2, up to 20 m and so past the end of the profile.
  detectorSettings.Set(kNodeSection, 0x2384d077, FloatValue({-7.0f, -7.0f}));
  detectorSettings.Set(kNodeSection, 0xa0967ed8, FloatValue({0.0f, 20.0f}));
  InMemoryFlow::Configure(detector, detectorSettings);
  flow.Partition(0, 5);
  flow.Start();
  int cycles = 0;
  // The limit of 80 cycles for 40 frames ends the loop if the source never reports the end of its
  // data.
  while (flow.Cycle() != ProcessResult::EndOfData && ++cycles < 2 * kFrames) {
  }
  // Deleted before the first assertion, since a failing ASSERT leaves the test and would leave the
  // recording behind.
  std::remove(path.c_str());

  const auto& frames = flow.tapped[kDetectorId];
  // One tapped frame per recorded frame, which lets index t stand for scene time below.
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
  for (int t = 0; t < kFrames; ++t) {
    SCOPED_TRACE("frame " + std::to_string(t));
    const auto& frame = frames[t];
    EXPECT_EQ(ReadSignalFrame(frame)->counter(), static_cast<uint32_t>(t));
    // 32 bins of 0.2 m after decimation, all within the detector's range limits.
    EXPECT_EQ(Shape(frame, kPowerPerBin), std::vector<uint16_t>{32});
    EXPECT_EQ(Shape(frame, kThresholdPerBin), std::vector<uint16_t>{32});
    EXPECT_EQ(Shape(frame, kRangePerBin), std::vector<uint16_t>{32});
    const auto clusterShape = Shape(frame, kClusterRows);
    ASSERT_EQ(clusterShape.size(), 2u);
    EXPECT_EQ(clusterShape[1], 10u);
    if (t < 15) {
      continue;  // the static background is still being learnt
    }
    const auto rows = Values(frame, kClusterRows);
    ASSERT_FALSE(rows.empty());
    std::size_t strongest = 0;
    for (std::size_t row = 0; row < rows.size(); row += 10) {
      // Residues of the clutter may give clusters too, so only the row with the highest power
      // (column 7) is compared with the person's position.
      if (rows[row + 7] > rows[strongest + 7]) {
        strongest = row;
      }
    }
    // The tolerance of 0.2 m is one bin after decimation.
    EXPECT_NEAR(rows[strongest + 1], PersonRange(t), 0.2);
  }
  // The geometry written by the decimation reached the detector.
  EXPECT_FLOAT_EQ(Values(frames[0], kRangePerBin)[1], 0.2f);
}

}  // namespace
