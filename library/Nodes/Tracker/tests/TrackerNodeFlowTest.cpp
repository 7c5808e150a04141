// The scripted walker recording played by the file source into "tracker",
// tapped through the C interface, with every tracker parameter given in a
// binary parameter file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Nodes/AppNodes/NoiseMapFreezeController.h"
#include "Nodes/tests/FlowNodeDescription.h"
#include "Nodes/tests/NodeTestSupport.h"
#include "TrackerFrames.h"
#include "TrackerNodeParameters.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kTrackerId = 780555595;
constexpr uint32_t kSourceSection = Fnv1a("Source");

// Owns one library context and collects every frame tapped from the tracker. The constructor
// registers the tap and loads a flow of a file source followed by the tracker; Run then applies
// the parameters and plays the recording. A failed load is kept and returned by Run, since a
// constructor has no return value.
class TrackerFlow {
 public:
  TrackerFlow() {
    const corvane_host_services services{&TrackerFlow::Tap, nullptr};
    corvane_set_host_services(handle_, &services, this);
    Halvex::Serialization::LinearFlowT flow;
    flow.nodes.push_back(MakeFlowNode(1, "fileSource", NodeFlagRoot, {0}, 1, kSourceSection));
    flow.nodes.push_back(MakeFlowNode(kTrackerId, "tracker", NodeFlagTap, {1}, 2, kFastMapSection));
    // The tracker reads two map sections, but MakeFlowNode is given only one, so the slow map's
    // section is appended.
    flow.nodes.back()->sections.emplace_back(0, kSlowMapSection);
    flow.partitions.emplace_back(0, 2, false);
    flow.frameCount = 3;
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(Halvex::Serialization::LinearFlow::Pack(fbb, &flow));
    loaded_ = corvane_parse_flow_linear(handle_, fbb.GetBufferPointer(), fbb.GetSize());
  }
  ~TrackerFlow() { corvane_delete(handle_); }
  // The context keeps this object's address for the tap, and the destructor deletes the context. A
  // copy would delete it twice.
  TrackerFlow(const TrackerFlow&) = delete;
  TrackerFlow& operator=(const TrackerFlow&) = delete;

  // Applies the parameters from a binary file, then plays the recording.
  int Run(const std::string& recording, TestParameterSet parameters) {
    // The parameters come by value, so adding the recording's path below leaves the caller's set
    // unchanged.
    if (loaded_ != CORVANE_OK) return loaded_;
    parameters.Set(kSourceSection, Fnv1a("Path"), StringValue({recording}));
    // Lives until Run returns, so the file is there both while the parameters are applied and
    // during the whole run.
    const TemporaryFile file("corvane-tracker-parameters.parb");
    const auto bytes = parameters.Finish();
    // The stream is a temporary that closes at the end of this statement, which flushes the bytes
    // before the library opens the file.
    std::ofstream(file.Path(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
    const int applied = corvane_set_parameters_from_file(handle_, file.Path().c_str());
    return applied != CORVANE_OK ? applied : corvane_run(handle_, nullptr, nullptr);
  }

  std::vector<TrackerFrame> frames;

 private:
  // Static because the C interface takes a plain function; the user pointer leads back to the
  // object. The bytes are copied and decoded during the call, so nothing refers to the library's
  // buffer afterwards.
  static int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
    EXPECT_EQ(id, kTrackerId);
    static_cast<TrackerFlow*>(user)->frames.push_back(ReadTrackerFrame(std::vector<uint8_t>(data, data + size)));
    return 0;
  }

  corvane_context* handle_ = corvane_create();
  int loaded_ = CORVANE_OK;
};

class TrackerNodeFlowTest : public ::testing::Test {
 protected:
  // Members are initialised before the constructor body runs, so the path is ready although
  // recording_ is declared further down.
  TrackerNodeFlowTest() { WriteScriptedClusterRecording(recording_.Path()); }
  TemporaryFile recording_{"corvane-tracker-walker"};
};

TEST_F(TrackerNodeFlowTest, TheWalkerGetsOneTrackThatEndsAfterTheRoomEmpties) {
  TrackerFlow flow;
  ASSERT_EQ(flow.Run(recording_.Path(), TrackerParameters()), CORVANE_OK);
  // Every frame steps except the slow ones (every 4th), which only wait.
  ASSERT_EQ(flow.frames.size(), static_cast<std::size_t>(kScriptedFrameCount - kScriptedFrameCount / 4));

  std::set<uint32_t> ids;
  std::map<uint32_t, int> retired;
  int lastWithTracks = -1;
  for (const TrackerFrame& frame : flow.frames) {
    // The counter advances by 10 for each recorded frame. At 200 counts a second that is 0.05 s
    // per frame, so frame 3 has counter 30 and time 0.15.
    const int i = static_cast<int>(frame.counter / 10);
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_NE(i % 4, 0);
    EXPECT_EQ(frame.timestamp, ScriptedTimestamp(i));
    EXPECT_NEAR(frame.time, frame.counter / 200.0, 1e-9);  // summed step by step
    EXPECT_EQ(frame.arrayOrder, (std::vector<uint32_t>{ARRAY_SEMANTIC_DELETED_TRACK_IDS,
                                                        ARRAY_SEMANTIC_TIMESTAMP_DOUBLE,
                                                        ARRAY_SEMANTIC_BASIC_MATRIX_FLOAT}));
    // The matrix keeps its 46 columns even without tracks, when its shape is {0, 46}.
    EXPECT_EQ(frame.rowShape, (std::vector<uint16_t>{static_cast<uint16_t>(frame.tracks.size()), 46}));
    if (i < kWalkerArrives) {
      EXPECT_TRUE(frame.tracks.empty());
    }
    EXPECT_LE(frame.tracks.size(), 2u);
    for (const auto& track : frame.tracks) {
      ids.insert(track.trackId);
      lastWithTracks = i;
      const auto walker = ScriptedWalker(i);
      // Only established tracks are held to the true range. A track can outlive the walker, and
      // then there is no position to compare with.
      if (walker && track.status == mht::ESTAB) {
        EXPECT_NEAR(track.externalRange, walker->range, 0.15f);
      }
    }
    // Counts the reports for each id, so that an id reported twice fails as surely as one never
    // reported, which reads as 0.
    for (const uint32_t id : frame.deleted) ++retired[id];
  }
  ASSERT_FALSE(ids.empty());
  EXPECT_LE(ids.size(), 2u) << "one id per person";
  for (const uint32_t id : ids) {
    EXPECT_EQ(retired[id], 1) << "track " << id;
  }
  // The empty frames after the walker left step, so the track times out.
  EXPECT_GE(lastWithTracks, kWalkerLeaves - 1);
  EXPECT_LT(lastWithTracks, kScriptedFrameCount - 10);
  EXPECT_TRUE(flow.frames.back().tracks.empty());
}

TEST_F(TrackerNodeFlowTest, FreezeWindowsFollowTheEstablishedStillTracks) {
  // The walker and a still reflector at 1 m.
  ScriptedOptions withReflector;
  withReflector.clutterRows = 1;
  const TemporaryFile recording("corvane-tracker-walker-reflector");
  WriteScriptedClusterRecording(recording.Path(), withReflector);
  TrackerFlow flow;
  ASSERT_EQ(flow.Run(recording.Path(), TrackerParameters()), CORVANE_OK);
  NoiseMapFreezeController controller(0.4f);
  // Only the filter flagged as active may add its window, so 6.0 to 6.5 is expected in every frame
  // and 7.0 to 7.5 in none.
  const std::vector<ARFFilter> filters{{NoiseMapFreezeController::kActive, 6.0f, 6.5f}, {0, 7.0f, 7.5f}};
  // Frames with a window around the reflector, and with one elsewhere.
  std::size_t reflectorFrozen = 0;
  std::size_t elsewhereFrozen = 0;
  for (const TrackerFrame& frame : flow.frames) {
    std::vector<float> expected;
    bool atReflector = false;
    bool elsewhere = false;
    for (const auto& track : frame.tracks) {
      if (track.status == mht::ESTAB && track.trellisState <= mht::MC_M12) {
        // The controller's width of 0.4 m is split evenly around the track's range. Windows are
        // expected in track order, ahead of the filters' windows.
        expected.insert(expected.end(), {track.externalRange - 0.2f, track.externalRange + 0.2f});
        (std::fabs(track.externalRange - 1.0f) < 0.1f ? atReflector : elsewhere) = true;
      }
    }
    // Counted once per frame however many tracks match, so the totals can be compared with the
    // number of frames.
    reflectorFrozen += atReflector ? 1 : 0;
    elsewhereFrozen += elsewhere ? 1 : 0;
    expected.insert(expected.end(), {6.0f, 6.5f});
    EXPECT_EQ(controller.runTrackControl(frame.tracks, filters), expected) << frame.counter;
  }
  // The reflector's track freezes its window once established; the walker
  // walks, so its track seldom if ever reports a still mode.
  EXPECT_GT(reflectorFrozen, flow.frames.size() / 2);
  EXPECT_LT(elsewhereFrozen, flow.frames.size() / 4);
}

TEST_F(TrackerNodeFlowTest, FaultsEndTheLoadOrTheRunWithTheirCodes) {
  struct Case {
    const char* name;
    const char* parameter;
    ValueBuilder value;
    int code;
  };
  // The two faults must give different codes: the negative budget is a configuration error, while
  // nine values without a row shape end in the unspecified one.
  const Case cases[] = {
      {"negative track budget", "Tracker.MaxTracksVec", Int32Value({-4, 4, 4}), CORVANE_ERROR_CONFIGURATION},
      {"matrix without rows", "Kalman.K_speed_1D", FloatValue({1, 2, 3, 4, 5, 6, 7, 8, 9}), CORVANE_ERROR_UNSPECIFIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestParameterSet parameters = TrackerParameters();
    SetTrackerParameter(parameters, c.parameter, c.value);
    // A new flow for every case, so neither the context's state nor its collected frames carry
    // over from the case before.
    TrackerFlow flow;
    EXPECT_EQ(flow.Run(recording_.Path(), parameters), c.code);
    EXPECT_TRUE(flow.frames.empty());
  }
  // A frame rate of 0 is found when the first geometry builds the tracker up.
  TestParameterSet parameters = TrackerParameters();
  // Everything else keeps its regular value, so the returned code can only come from the frame
  // rate.
  parameters.Set(kChipSection, Fnv1a("FPS"), FloatValue({0.0f}));
  TrackerFlow flow;
  EXPECT_EQ(flow.Run(recording_.Path(), parameters), CORVANE_ERROR_CONFIGURATION);
}

}  // namespace
