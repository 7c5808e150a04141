// The Quiral chain through the C interface on the emulated J5 chip: raw
// downconverted counter bytes from "j5Source" while a person walks in from
// 6 m, stands at 2 m and walks out again. The detector sees the first 18 bins
// of the frame (about 1.54 m to 2.42 m), so the person comes into its view at
// the end of the walk in and leaves it at the start of the walk out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Core/SignalFrameHelper.h"
#include "J5Scene.h"
#include "Nodes/Quiral/QuiralDetector.h"
#include "Nodes/Quiral/testing/QuiralChainScene.h"
#include "corvane/corvane.h"
#include "ftdi/sim/SimulatedBridge.h"

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::QuiralIds;

namespace {

constexpr double kChipRate = 20.044079;  // what the chip's timer makes of 20 Hz
constexpr double kBinM = 0.0514047;      // downconverted bin of the chip
constexpr double kViewEndM = 2.42;       // the end of the detector's 18 bins
constexpr double kSceneSeconds = 26.0;

struct Report {
  double seconds;  // scene time of the chip frame
  uint32_t state;
  float distance;
};

struct Tapped {
  uint32_t chipCounter = 0;
  std::vector<Report> reports;
};

// The chip frame's counter comes before the reports of the same cycle.
int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
  auto* tapped = static_cast<Tapped*>(user);
  const auto* frame = ReadSignalFrame(gsl::span<const uint8_t>(data, size));
  if (id == QuiralChain::kSourceId) {
    tapped->chipCounter = frame->counter();
    return 0;
  }
  const auto state = VectorSpan(GetSignalHelper<uint32_t>(frame, Ids::kStateSignal, Ids::kStateArray).second);
  const auto floats = VectorSpan(GetSignalHelper<float>(frame, Ids::kStateSignal, Ids::kStatesFloat).second);
  tapped->reports.push_back({tapped->chipCounter / kChipRate, state[1], floats[0]});
  return 0;
}

// The chain behind a tapped j5Source reading raw counters from the chip.
std::vector<uint8_t> ChipFlow() {
  const auto bytes = QuiralChain::LinearFlow("j5Source");
  auto flow = Serialization::UnPackLinearFlow(bytes.data());
  flow->nodes[0]->flags |= NodeFlagTap;
  flow->nodes[4]->flags &= static_cast<uint8_t>(~NodeFlagTap);
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Serialization::LinearFlow::Pack(fbb, flow.get()));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

TestParameterSet ChipChainParameters(bool steadyTimestamps) {
  TestParameterSet set;
  const uint32_t source = QuiralChain::kSourceSection;
  const uint32_t chip = kChipJ5Section;
  set.Set(source, Fnv1a("Connection"), StringValue({"FT4222"}))
      .Set(source, Fnv1a("Interface"), StringValue({"SPI"}))
      .Set(source, Fnv1a("Address"), Int32Value({0x2C}))
      .Set(source, Fnv1a("SCLKSpeedHZ"), Int32Value({5000000}))
      .Set(source, Fnv1a("SensorModule"), StringValue({"J5MA"}))
      .Set(source, Fnv1a("NumberFormat"), StringValue({"RawBytes"}))
      .Set(source, Fnv1a("SteadyTimestamps"), BoolValue({steadyTimestamps ? uint8_t{1} : uint8_t{0}}))
      .Set(chip, kCenterFreqKey, Int32Value({3}))
      .Set(chip, kTxPowerKey, Int32Value({2}))
      .Set(chip, kPrfDivisorKey, Int32Value({16}))
      .Set(chip, kDacRangeKey, Int32Value({600, 1450}))
      .Set(chip, kFrameAreaKey, FloatValue({1.55f, 2.5f}))
      .Set(chip, kFpsKey, FloatValue({20.0f}))
      .Set(chip, kDownConversionKey, Int32Value({1}))
      .Set(chip, kBytesPerCounterKey, Int32Value({6}));
  QuiralChain::EmulationParameters(set);
  QuiralChain::PresenceParameters(set);
  // Counters of some 10^6 divided by 20 x 50 give samples of a few thousand at most.
  set.Set(QuiralChain::kLowSection, Ids::kAdditionalDownscalingKey, FloatValue({50.0f}))
      .Set(QuiralChain::kHighSection, Ids::kAdditionalDownscalingKey, FloatValue({50.0f}))
      .Set(Ids::kRangeSection, Ids::kRangeOffsetKey, Int32Value({154}))
      .Set(Ids::kRangeSection, Ids::kRangeBinLengthKey, FloatValue({static_cast<float>(kBinM * 100.0)}))
      .Set(Ids::kStateMachineSection, Ids::kUseDefaultDistanceKey, BoolValue({0}));
  return set;
}

class QuiralEmulatedChipTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { FtdiSim::Bridge::Get().Configure("device=j5chip bus=spi scene=walk speed=4"); }
  void TearDown() override { FtdiSim::Bridge::Get().Reset(); }
};

TEST_P(QuiralEmulatedChipTest, PresenceAndDistanceFollowTheWalkingPerson) {
  QuiralDetector::ResetSharedGeometry();
  Tapped tapped;
  corvane_context* handle = corvane_create();
  const corvane_host_services services{&Tap, nullptr};
  corvane_set_host_services(handle, &services, &tapped);
  const auto flow = ChipFlow();
  const auto parameters = ChipChainParameters(GetParam()).Finish();
  ASSERT_EQ(corvane_parse_flow_linear(handle, flow.data(), flow.size()), CORVANE_OK);
  ASSERT_EQ(corvane_set_parameters(handle, parameters.data(), parameters.size()), CORVANE_OK);
  const auto stop = [](void* user) {
    const auto& reports = static_cast<Tapped*>(user)->reports;
    return !reports.empty() && reports.back().seconds >= kSceneSeconds ? 1 : 0;
  };
  EXPECT_EQ(corvane_run(handle, stop, &tapped), CORVANE_OK);
  corvane_delete(handle);

  const FtdiSim::J5Scene scene(FtdiSim::J5Scene::Kind::Walk, 0);
  ASSERT_GT(tapped.reports.size(), 300u);
  EXPECT_EQ(tapped.reports.front().state, 0u);
  std::vector<uint32_t> visited;
  std::size_t checked = 0;
  std::size_t presentRun = 0;
  for (const Report& report : tapped.reports) {
    if (visited.empty() || visited.back() != report.state) visited.push_back(report.state);
    const bool present = report.state == 3 || report.state == 4;
    presentRun = present ? presentRun + 1 : 0;
    const auto person = scene.PersonRange(report.seconds);
    // Nobody in view yet: no presence.
    if (!person || *person > kViewEndM + 0.2) {
      if (report.seconds < 20.0) {
        EXPECT_FALSE(present) << report.seconds << " s";
      }
      continue;
    }
    // Walking into view and standing there: presence (found at about 9.2 s, later when a busy machine
    // makes the chip drop frames), the distance within a bin of where the person was at most 0.2 s
    // before (the smoothing lags a walker); the first frames of a presence may come before the first
    // estimate. The range-Doppler ring keeps the standing person for a while after the walk out has
    // begun, so the walk out is not checked.
    if (report.seconds >= 9.8 && report.seconds < 20.0) {
      EXPECT_TRUE(present) << report.seconds << " s";
      if (report.distance == 0.0f && presentRun <= 2) continue;
      double miss = 1e9;
      for (double lag = 0.0; lag <= 0.2; lag += 0.01) {
        miss = std::min(miss, std::fabs(report.distance - *scene.PersonRange(report.seconds - lag)));
      }
      EXPECT_LE(miss, kBinM) << report.distance << " m at " << report.seconds << " s";
      ++checked;
    }
  }
  EXPECT_GT(checked, 140u);
  ASSERT_GE(visited.size(), 3u);
  EXPECT_EQ(visited[0], 0u);
  EXPECT_EQ(visited[1], 1u);
  EXPECT_TRUE(std::find(visited.begin(), visited.end(), 3u) != visited.end() ||
              std::find(visited.begin(), visited.end(), 4u) != visited.end());
  // Out of view again at the end.
  EXPECT_EQ(visited.back(), 2u);
  EXPECT_EQ(tapped.reports.back().distance, 0.0f);
}

// The J5 source writes its signal under another id with steady timestamps.
INSTANTIATE_TEST_SUITE_P(J5Signals, QuiralEmulatedChipTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SteadyTimestamps" : "Radar"; });

}  // namespace
