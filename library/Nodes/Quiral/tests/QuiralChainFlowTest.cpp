// The Quiral chain through the C interface on a synthetic recording: raw J5
// counter bytes played by fileSource, decimated per sampling-power channel,
// shuffled into minimal samples, detected and turned into presence, the
// state machine's published state steering the detector's slot.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Core/SignalFrameHelper.h"
#include "Nodes/Quiral/QuiralDetector.h"
#include "Nodes/Quiral/testing/QuiralChainScene.h"
#include "corvane/corvane.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::QuiralIds;

namespace {

// Plays a synthetic recording through the whole chain and checks the frames tapped from the
// detector and the state machine. RunChain writes the recording, drives the C interface and
// collects both outputs in frame order; Values and Shape then read single arrays out of the stored
// frames. The test pairs the two lists by index, which is how it can compare the state the
// detector used with the one published a frame earlier.
struct Tapped {
  std::vector<std::vector<uint8_t>> detections;
  std::vector<std::vector<uint8_t>> states;
};

Tapped RunChain(uint32_t signal) {
  // The process id and the signal keep the names apart when test processes or both parameter cases
  // share the temporary directory.
  const auto path = (std::filesystem::temp_directory_path() /
                     ("corvane-quiral-" + std::to_string(::getpid()) + "-" + std::to_string(signal) + ".sf"))
                        .string();
  QuiralChain::WriteRecording(path, signal);
  // The detector's geometry state is shared across the process, so it is reset to keep the
  // first-frame check independent of earlier runs.
  QuiralDetector::ResetSharedGeometry();
  Tapped tapped;
  corvane_context* handle = corvane_create();
  const corvane_host_services services{
      [](void* user, uint32_t id, const uint8_t* data, size_t size) {
        // A lambda used as a plain function pointer cannot capture, so the result struct comes
        // back through the user pointer. Only the detector and the state machine carry the tap
        // flag in the flow, hence the two-way choice by id. The bytes are copied into a vector of
        // their own.
        auto* out = static_cast<Tapped*>(user);
        (id == QuiralChain::kDetectorId ? out->detections : out->states).emplace_back(data, data + size);
        return 0;
      },
      nullptr};
  corvane_set_host_services(handle, &services, &tapped);
  const auto flow = QuiralChain::LinearFlow();
  const auto parameters = QuiralChain::RecordingParameters(path).Finish();
  // These checks do not abort, so the context is deleted and the recording removed even when a
  // call fails.
  EXPECT_EQ(corvane_parse_flow_linear(handle, flow.data(), flow.size()), CORVANE_OK);
  EXPECT_EQ(corvane_set_parameters(handle, parameters.data(), parameters.size()), CORVANE_OK);
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_OK);
  corvane_delete(handle);
  std::filesystem::remove(path);
  return tapped;
}

template <typename T>
std::vector<T> Values(const std::vector<uint8_t>& frame, uint32_t signal, uint32_t array) {
  const auto values = VectorSpan(GetSignalHelper<T>(ReadSignalFrame(frame), signal, array).second);
  return {values.begin(), values.end()};
}

std::vector<uint16_t> Shape(const std::vector<uint8_t>& frame, uint32_t signal, uint32_t array) {
  // The helper is asked for float, so this suits the float arrays checked below; first is the
  // shape and second, used in Values, the data.
  const auto shape = VectorSpan(GetSignalHelper<float>(ReadSignalFrame(frame), signal, array).first);
  return {shape.begin(), shape.end()};
}

class QuiralChainFlowTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(QuiralChainFlowTest, PresenceFollowsTheWalkerAndTheDetectorFollowsThePublishedState) {
  const Tapped tapped = RunChain(GetParam());
  ASSERT_EQ(tapped.detections.size(), static_cast<std::size_t>(QuiralChain::kFrames));
  ASSERT_EQ(tapped.states.size(), tapped.detections.size());
  std::vector<uint32_t> visited;
  // Zero is the state the detector runs with before anything has been published.
  uint32_t previousState = 0;
  for (std::size_t f = 0; f < tapped.states.size(); ++f) {
    const auto state = Values<uint32_t>(tapped.states[f], Ids::kStateSignal, Ids::kStateArray);
    const auto floats = Values<float>(tapped.states[f], Ids::kStateSignal, Ids::kStatesFloat);
    const auto detection = Values<uint32_t>(tapped.detections[f], Ids::kDetectionSignal, Ids::kDetections);
    ASSERT_EQ(state.size(), 2u);
    ASSERT_EQ(floats.size(), 2u);
    ASSERT_EQ(detection.size(), 9u);
    EXPECT_EQ(detection[0], f + 1) << "the input counter";
    EXPECT_EQ(state[0], detection[0]);
    // The core ran with the state published after the previous frame.
    EXPECT_EQ(detection[7], previousState) << f;
    previousState = state[1];
    // Repeats are collapsed, so frames in states 0, 0, 1, 1, 3 leave 0, 1, 3.
    if (visited.empty() || visited.back() != state[1]) visited.push_back(state[1]);
    const int target = QuiralChain::TargetBin(static_cast<int>(f));
    // These are the last frames at each position, 40 frames after the person arrived: TargetBin
    // gives 10, 9 and 8. That leaves the smoothed distance time to settle.
    if ((f == 59 || f == 99 || f == 139) && target != QuiralChain::kNoTarget) {
      EXPECT_TRUE(state[1] == 3 || state[1] == 4) << f;
      // The tolerance is one bin, 0.25 m; for bin 9 the expected distance is 9.25 * 0.25 = 2.3125
      // m.
      EXPECT_NEAR(floats[0], QuiralChain::DistanceOfBin(target), QuiralChain::kBinLengthCm / 100.0f) << f;
    }
  }
  // Asserted because the entries up to index 2 are read next.
  ASSERT_GE(visited.size(), 4u);
  EXPECT_EQ(visited[0], 0u);
  EXPECT_EQ(visited[1], 1u);
  EXPECT_TRUE(visited[2] == 3 || visited[2] == 4);
  // The person is gone from frame 140, which leaves 120 frames for the fall back to state 2.
  EXPECT_EQ(visited.back(), 2u);

  // Layouts: the geometry once, debug arrays [4, n], the map [18, 64].
  const auto* first = ReadSignalFrame(tapped.detections.front());
  EXPECT_NE(GetStateChanges(first), nullptr);
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(tapped.detections[1])), nullptr);
  EXPECT_EQ(ReadFrameConfig(GetStateChanges(first)).numberOfBins, 18);
  // At frame 99 the person is still in the room, so the range-Doppler map has a peak to look for.
  const auto& frame = tapped.detections[99];
  EXPECT_EQ(Shape(frame, Ids::kDebugSignal, Ids::kDebugInputIq), (std::vector<uint16_t>{4, 18}));
  EXPECT_EQ(Shape(frame, Ids::kDebugSignal, Ids::kDebugCorrectedIq), (std::vector<uint16_t>{4, 18}));
  EXPECT_EQ(Shape(frame, Ids::kRangeDopplerSignal, Ids::kRangeDopplerPower), (std::vector<uint16_t>{18, 64}));
  EXPECT_EQ(Values<int32_t>(frame, Ids::kRangeDopplerSignal, Ids::kNodeName),
            (std::vector<int32_t>{static_cast<int32_t>(QuiralChain::kDetectorId)}));
  // The walker turns by +1/8 cycle per frame: Doppler bin 8 of 64, written after the 32 negative ones.
  const auto map = Values<float>(frame, Ids::kRangeDopplerSignal, Ids::kRangeDopplerPower);
  const int bin = QuiralChain::TargetBin(99);
  // Rows are range bins of 64 Doppler cells, so bin 9 starts at index 576.
  const auto row = map.begin() + bin * 64;
  EXPECT_EQ(std::max_element(row, row + 64) - row, 32 + 8);
}

// The J5 source writes its signal under another id with steady timestamps.
INSTANTIATE_TEST_SUITE_P(J5Signals, QuiralChainFlowTest, ::testing::Values(Ids::kRadarJ5, Ids::kRadarJ5Steady),
                         [](const auto& info) { return info.param == Ids::kRadarJ5 ? "Radar" : "SteadyTimestamps"; });

}  // namespace
