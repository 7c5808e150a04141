// The scripted walker recording played by the file source into the simple
// presence node, run and tapped through the C interface.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Nodes/tests/RecordingPlayback.h"
#include "Nodes/tests/ScriptedClusterRecording.h"
#include "SimpleNodeFrames.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// Plays a scripted recording through the whole flow and checks what the node writes for each
// frame. ScriptedRecording owns a temporary file, RecordingPlayback runs it and collects the
// output frames, and the test then recomputes the expected record from the same script functions.
// The recording has to outlive the run because the flow gets only its path.
constexpr uint32_t kSimpleNodeId = 3460667884u;
constexpr uint32_t kSection = Fnv1a("AppLogic");

class ScriptedRecording {
 public:
  // The process id in the name keeps test processes running side by side from overwriting each
  // other's file. Two recordings alive at once in one process would share the path.
  explicit ScriptedRecording(const ScriptedOptions& options)
      : path_((std::filesystem::temp_directory_path() / ("corvane-walker-" + std::to_string(getpid()))).string()) {
    WriteScriptedClusterRecording(path_, options);
  }
  ~ScriptedRecording() { std::remove(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

TEST(AppLogicSimpleFlowTest, WalkerIsReportedFromTheThirdDetectionUntilFourMisses) {
  // Both shapes of the power array must lead to the same records. Each pass writes its own file,
  // which is removed before the next pass begins.
  for (const auto power : {ScriptedOptions::Power::Row, ScriptedOptions::Power::Flat}) {
    SCOPED_TRACE(power == ScriptedOptions::Power::Row ? "power {1, P}" : "power [P]");
    ScriptedOptions options;
    options.power = power;
    const ScriptedRecording recording(options);
    RecordingPlayback playback("AppLogicSimpleNode", kSimpleNodeId, kSection);
    TestParameterSet parameters;
    parameters.Set(kSection, Fnv1a("M"), Int32Value({3, 4}))
        .Set(kSection, Fnv1a("N"), Int32Value({5, 6}))
        .Set(kSection, Fnv1a("EnableDebug"), BoolValue({1}));
    ASSERT_EQ(playback.Run(recording.Path(), parameters), CORVANE_OK);
    ASSERT_EQ(playback.frames.size(), static_cast<std::size_t>(kScriptedFrameCount));

    for (int i = 0; i < kScriptedFrameCount; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const auto& frame = playback.frames[i];
      const auto* written = ReadSignalFrame(frame);
      EXPECT_EQ(written->counter(), ScriptedCounter(i));
      EXPECT_EQ(written->timestamp(), ScriptedTimestamp(i));
      // Only frame 0 is expected to carry a valid configuration; later frames carry none.
      EXPECT_EQ(ReadFrameConfig(GetStateChanges(written)).valid, i == 0);
      const auto record = HumanPresence(frame);
      ASSERT_EQ(record.size(), 5u);
      // Entering takes 3 detections, so presence starts two frames after arrival. Leaving takes 4
      // misses, at kWalkerLeaves to kWalkerLeaves + 3, and the fourth already reads absent.
      const bool present = i >= kWalkerArrives + 2 && i < kWalkerLeaves + 3;
      EXPECT_EQ(record[0], present ? 1 : 0);
      if (!present) {
        EXPECT_EQ(record, std::vector<int32_t>(5, 0));
        continue;
      }
      // After the walker has gone, the last distance stays until presence ends.
      const auto rows = ScriptedRows(std::min(i, kWalkerLeaves - 1));
      // Metres become whole centimetres by truncation, so the cast must match the node's and not
      // round.
      EXPECT_EQ(record[1], static_cast<int32_t>(rows[1] * 100.0f));
      EXPECT_EQ(record[3], static_cast<int32_t>(kScriptedPower));
      EXPECT_EQ(record[2], 0);
      EXPECT_EQ(record[4], 0);
    }
    // A literal value guards against the script and the expectation drifting together.
    EXPECT_EQ(HumanPresence(playback.frames[42])[1], 434);  // 4.34 m
  }
}

}  // namespace
