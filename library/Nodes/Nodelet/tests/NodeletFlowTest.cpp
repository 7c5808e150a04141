// The presence chain as a flow through the C interface: host frames of a
// room -> subgraph [range decimation -> static removal -> IIR smoothing ->
// detector] -> occupancy presence logic, tapped; the presence follows the
// room and equals the plain C chain's, from the XML flow and from its
// conversion to a linear flow.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Core/Hash.h"
#include "Core/SignalFrameHelper.h"
#include "Core/testing/HostLog.h"
#include "NodeletTestFlow.h"
#include "Nodes/Nodelet/algorithms/presence_chain.h"
#include "Nodes/Nodelet/testing/RoomScene.h"
#include "corvane/corvane.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Nodelet;
using namespace Halvex::Corvane::Nodelet::Testing;

// Long enough for a full visit: the walker is in the room for frames 30 to 69, and the 40 frames
// left exceed the 12 empty ones needed for absence.
constexpr int kFrames = 110;

// State of one run, handed to both callbacks through the user pointer: the frames still to be
// delivered and the results tapped so far.
struct Host {
  std::vector<std::vector<uint8_t>> frames;
  std::size_t next = 0;
  std::vector<int> presence;
  std::vector<uint32_t> presenceCounters;
  int curves = 0;
  std::string log;
};

// Hands out a pointer into host.frames without copying, so that vector must not change during a
// run. At the end, data and size stay untouched.
int FrameInput(void* user, uint32_t, const uint8_t** data, size_t* size) {
  auto& host = *static_cast<Host*>(user);
  if (host.next == host.frames.size()) {
    return CORVANE_END_OF_DATA;
  }
  *data = host.frames[host.next].data();
  *size = host.frames[host.next].size();
  ++host.next;
  return CORVANE_CONTINUE;
}

// Sorts the taps by node id: the presence logic gives one value and one frame counter per call,
// and a tap of another node counts only if it carries the detector's power curve.
int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
  auto& host = *static_cast<Host*>(user);
  const auto* frame = ReadSignalFrame(gsl::span<const uint8_t>(data, size));
  if (id == Fnv1a("NodeletWrapper_app_logic_occupancy")) {
    host.presence.push_back(ArrayOf<int32_t>(frame, kSignalHumanPresence, kArrayHumanPresence).at(0));
    host.presenceCounters.push_back(frame->counter());
  } else if (FindVariantArray(frame, kSignalHumanPresence, kArrayNodeletPower) != nullptr) {
    ++host.curves;
  }
  return 0;
}

// One set of room frames feeds both sides: the plain C chain in SetUp, which gives the expected
// presence, and the flow under test in Run.
class NodeletFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(log_.InstallResult(), CORVANE_OK);
    NodeletScene::Room room(30, 70);
    // The room's noise and the plain chain both carry state from frame to frame, so frames are
    // drawn once and in order. Calling Frame again for the same number would give other noise.
    for (int frame = 0; frame < kFrames; ++frame) {
      const auto radar = room.Frame(frame);
      host_.frames.push_back(RadarFrame(radar, {2, NodeletScene::kInputBins}, static_cast<uint32_t>(frame)));
      if (frame == 0) {
        // The chain has to be configured and initialised before its first frame.
        NodeletScene::ConfigureChain(config_);
        presence_chain_init(&chain_, &config_);
      }
      expected_.push_back(presence_chain_process_frame(&chain_, &config_, radar.data()));
    }
    xmlPath_ = ::testing::TempDir() + "nodelet_presence.xml";
    // The unnamed stream closes at the end of the statement, so the file is complete before a test
    // loads it.
    std::ofstream(xmlPath_) << NodeletScene::kRoomFlow;
  }

  // Loads with `load`, runs all frames; the host's results.
  template <typename Load>
  Host Run(Load load) {
    // A new host per run, so cursor and results start empty. The checks below are EXPECT because
    // ASSERT needs a function that returns void.
    Host host;
    host.frames = host_.frames;
    corvane_context* handle = corvane_create();
    EXPECT_EQ(load(handle), CORVANE_OK) << log_.Text();
    const auto parameters = NodeletScene::ChainParameters();
    EXPECT_EQ(corvane_set_parameters(handle, parameters.data(), parameters.size()), CORVANE_OK) << log_.Text();
    const corvane_host_services services{&Tap, &FrameInput};
    EXPECT_EQ(corvane_set_host_services(handle, &services, &host), CORVANE_OK);
    EXPECT_EQ(corvane_run(handle, [](void*) { return 0; }, nullptr), CORVANE_OK) << log_.Text();
    corvane_delete(handle);
    return host;
  }

  Halvex::Corvane::Testing::HostLog log_;
  Host host_;
  rw_config_t config_{};
  presence_chain_t chain_{};
  std::vector<int> expected_;
  std::string xmlPath_;
};

TEST_F(NodeletFlowTest, PresenceFollowsTheRoomAsThePlainChainDoes) {
  const Host host = Run([&](corvane_context* handle) { return corvane_load_flow(handle, xmlPath_.c_str(), nullptr, 0, nullptr); });
  ASSERT_EQ(host.presence.size(), static_cast<size_t>(kFrames)) << log_.Text();
  EXPECT_EQ(host.presence, expected_);
  EXPECT_EQ(host.curves, kFrames) << "detector curves once per frame";
  // Frames are numbered from 0, so the last presence must carry counter 109: results still belong
  // to their input frame after the subgraph.
  EXPECT_EQ(host.presenceCounters.back(), static_cast<uint32_t>(kFrames - 1));
  std::vector<int> runs;
  // Collapses equal neighbours, so 0 0 1 1 0 becomes 0 1 0: one visit without flicker. The first
  // three frames, as many as StaticRemovalInitFrames, are left out.
  for (int frame = 3; frame < kFrames; ++frame) {
    if (runs.empty() || runs.back() != host.presence[frame]) {
      runs.push_back(host.presence[frame]);
    }
  }
  EXPECT_EQ(runs, (std::vector<int>{0, 1, 0}));
}

TEST_F(NodeletFlowTest, TheLinearConversionRunsTheSame) {
  const std::string linearPath = ::testing::TempDir() + "nodelet_presence.flow";
  // The converter is a context of its own and is deleted before the run, so the second run depends
  // on the written file alone. Run sets the parameters again, as for the XML flow.
  corvane_context* converter = corvane_create();
  ASSERT_EQ(corvane_convert_flow(converter, xmlPath_.c_str(), nullptr, 0, nullptr, linearPath.c_str(), nullptr),
            CORVANE_OK)
      << log_.Text();
  corvane_delete(converter);
  const Host host = Run([&](corvane_context* handle) { return corvane_load_flow_linear(handle, linearPath.c_str()); });
  EXPECT_EQ(host.presence, expected_);
}

}  // namespace
