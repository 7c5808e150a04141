// The snappy tracker node fed frame by frame from the scripted walker:
// noise-map freeze messages in mode 0, the slow-frame cycle, configuration
// faults.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Core/Errors.h"
#include "Nodes/AppNodes/SnappyTrackerNode.h"
#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/tests/NodeTestSupport.h"
#include "Nodes/tests/ScriptedClusterRecording.h"
#include "FreezeMessages.h"
#include "SnappyParameters.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kFreezeFlagKey = 0x4b1862d6;
constexpr uint32_t kControllerFlagKey = 0xd5965bad;
constexpr uint32_t kControllerLimitKey = 0x991e6177;
const ParameterSection kMapSections[] = {{0, kFastMapSection}, {0, kSlowMapSection}};

// A tracker node ready for frames: the constructor assigns the sections, sets the parameters and
// only then calls BuildUp. A malformed value throws from this constructor, while a missing
// semantic key lets it finish and shows up at the first Feed, which ConfigurationFaults relies on.
struct Snappy {
  explicit Snappy(const TestParameterSet& parameters, uint32_t inputCount = 1) : test("snappyTracker", inputCount) {
    test.node->sections = kMapSections;
    test.node->SetParameters(test.context, parameters.Finish(), kMapSections);
    test.node->BuildUp();
  }
  ProcessResult Feed(int i, const ScriptedOptions& options = {}) {
    test.In().CopyFrom(ScriptedClusterFrame(i, options));
    return Process();
  }
  // Frame i in slot 0 and frame j in slot 1.
  ProcessResult Feed(int i, int j) {
    test.frames.at(0).CopyFrom(ScriptedClusterFrame(i));
    test.frames.at(1).CopyFrom(ScriptedClusterFrame(j));
    // Process() sets the status of test.In() alone, so the second slot has to be marked here.
    test.frames.at(1).SetStatus(ProcessResult::Continue);
    return Process();
  }
  // As the runner leaves it: the input written by a node that continued.
  ProcessResult Process() {
    test.In().SetStatus(ProcessResult::Continue);
    return test.Process();
  }
  // Two reports of five values (counter, direction, distance, state, quality) lie end to end: the
  // detection report at 0 to 4, the crude-track report at 5 to 9. So rows[3] and rows[8] are the
  // two presence states and rows[2] is the detection's distance.
  std::vector<float> Rows() {
    return ReadValues<float>(test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCESINGLE);
  }
  NodeUnderTest test;
};

// Feeds the whole script under three settings and sorts the published freeze messages by frame,
// then checks chosen frames around the walker's first and last detection. Within a frame the fast
// map's message comes before the slow one's, so index 0 is fast and index 1 is slow.
TEST(SnappyTrackerNodeTest, ModeZeroFreezesTheFastMapWhileDetectionsPass) {
  struct Case {
    const char* name;
    bool slowMessages;
    uint32_t limit;
  };
  const Case cases[] = {{"limit 0", true, 0}, {"limit 3", true, 3}, {"slow messages off", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestParameterSet parameters = SnappyParameters(0);
    parameters.Set(kFastMapSection, kControllerFlagKey, BoolValue({1}))
        .Set(kFastMapSection, kControllerLimitKey, Int32Value({static_cast<int32_t>(c.limit)}))
        .Set(kSlowMapSection, kFreezeFlagKey, BoolValue({c.slowMessages ? uint8_t{1} : uint8_t{0}}));
    Snappy snappy(parameters);
    std::vector<std::vector<Freeze>> byFrame(kScriptedFrameCount);
    for (int i = 0; i < kScriptedFrameCount; ++i) {
      // The service's list is emptied before the step, so what is in it afterwards belongs to
      // frame i.
      snappy.test.services.messages.clear();
      const ProcessResult result = snappy.Feed(i);
      // A slow frame alone gives no output; the next fast frame runs both steps.
      EXPECT_EQ(result, i % 4 == 0 ? ProcessResult::Break : ProcessResult::Continue) << i;
      for (const auto& message : snappy.test.services.messages) {
        byFrame[i].push_back(ReadFreeze(message.bytes));
      }
    }
    const auto fast = [&](int i) { return byFrame[i].at(0); };
    const auto slow = [&](int i) { return byFrame[i].at(1); };
    for (int i : {1, 41, 199, 201}) {
      EXPECT_EQ(byFrame[i].size(), c.slowMessages ? 2u : 1u) << i;
    }
    EXPECT_TRUE(byFrame[0].empty());
    EXPECT_EQ(fast(1), kFastOpen);
    EXPECT_EQ(fast(41), kFastFrozen);
    EXPECT_EQ(fast(199), kFastFrozen);
    // The walker's last detection is in frame 199. Fast presence holds
    // until the fourth miss of six (205: 201 to 203 and 205, the slow 204
    // steps nothing); the limit counts the detector's steps from there.
    const int released = c.limit <= 1 ? 205 : 204 + static_cast<int>(c.limit);
    EXPECT_EQ(fast(203), kFastFrozen);
    // With limit 3 the release is at 204 + 3 = 207 and frame 206 is still frozen. With limit 0 it
    // is at 205, and the frame before it, 204, is a slow one without messages, so at(0) would
    // throw.
    if (c.limit > 1) {
      EXPECT_EQ(fast(released - 1), kFastFrozen);
    }
    EXPECT_EQ(fast(released), kFastOpen);
    if (c.slowMessages) {
      EXPECT_EQ(slow(1), kSlowOpen);
      EXPECT_EQ(slow(41), kSlowFrozen);
      EXPECT_EQ(slow(201), kSlowOpen);
    }
  }
}

// Only frames divisible by four step the detector here, yet fast frames still give an output whose
// timestamp moves on: frame 43 is stamped 430 / 200 = 2.15 s while its report still carries the
// counter of frame 40. The slow table asks for 1 of 1, so the walker's detection in frame 40
// switches presence at once. Frame 44 would step again, so the range of frame 40 is a fixed
// expectation only up to 43.
TEST(SnappyTrackerNodeTest, ModeOneStepsOnTheSlowFramesOwnRecords) {
  Snappy snappy(SnappyParameters(1));
  for (int i = 0; i <= 43; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(snappy.Feed(i), ProcessResult::Continue);
    const auto rows = snappy.Rows();
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_NEAR(ReadValues<double>(snappy.test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE).at(0),
                i * 10 / 200.0, 1e-9);
    // Slow frames step the detector (one detection switches), fast frames
    // leave the reports as they were.
    const int stepped = i - i % 4;
    EXPECT_EQ(rows[0], static_cast<float>(ScriptedCounter(stepped)));
    EXPECT_EQ(rows[3], i >= 40 ? 1.0f : 0.0f);
    EXPECT_EQ(rows[2], i >= 40 ? ScriptedWalker(40)->range : 0.0f);
  }
}

// Fast maps only: every frame steps. Three detections of five switch presence
// on, four misses of six off; both reports, their sources, the best crude
// track and the confidences go out with each frame.
TEST(SnappyTrackerNodeTest, FastMapsOnlyReportTheWalkerWithBothReports) {
  ScriptedOptions fastOnly;
  fastOnly.slowLists = false;
  Snappy snappy(SnappyParameters(3));
  int firstPresent = -1;
  int firstAbsentAfter = -1;
  for (int i = 0; i < kScriptedFrameCount; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(snappy.Feed(i, fastOnly), ProcessResult::Continue);
    SignalFrame& out = snappy.test.Out();
    EXPECT_EQ(ReadValues<uint32_t>(out, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_SOURCE_ID),
              (std::vector<uint32_t>{1, 2}));
    EXPECT_NEAR(ReadValues<double>(out, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE).at(0),
                ScriptedCounter(i) / 200.0, 1e-9);
    const auto rows = snappy.Rows();
    ASSERT_EQ(rows.size(), 10u);
    const auto tracks = ReadValues<uint32_t>(out, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCESINGLE_TRACK_ID);
    const auto confidence = ReadValues<float>(out, SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE);
    ASSERT_EQ(tracks.size(), 2u);
    ASSERT_EQ(confidence.size(), 2u);
    EXPECT_EQ(tracks[0], 0u);
    const bool present = rows[3] == 1.0f;
    if (present && firstPresent < 0) {
      firstPresent = i;
      // Three of the newest six fast steps saw the walker.
      EXPECT_FLOAT_EQ(confidence[0], 50.0f);
    }
    // Frames before the walker are absent too, so an absence counts only once firstPresent is set,
    // and only the first one is kept.
    if (!present && firstPresent >= 0 && firstAbsentAfter < 0) {
      firstAbsentAfter = i;
    }
    EXPECT_EQ(confidence[0] > 0.0f, present);
    EXPECT_EQ(confidence[1] > 0.0f, rows[8] == 1.0f);
    if (rows[8] == 1.0f) {
      EXPECT_NE(tracks[1], 0u);
      EXPECT_EQ(rows[5], static_cast<float>(ScriptedCounter(i)));
    }
    // By frame 100 all six newest steps have seen the walker, 6 / 6 = 100 %, and the distance is
    // that of this very frame, since every frame steps.
    if (i == 100) {
      EXPECT_FLOAT_EQ(confidence[0], 100.0f);
      EXPECT_FLOAT_EQ(rows[2], ScriptedWalker(i)->range);
      EXPECT_EQ(rows[8], 1.0f);
    }
  }
  // Frames 40, 41 and 42 are the three hits. After the last detection in 199 the misses are 200 to
  // 203, the fourth of them in 203; no slow frame intervenes as it does in mode 0, where the same
  // count ends at 205.
  EXPECT_EQ(firstPresent, 42);
  EXPECT_EQ(firstAbsentAfter, 203);
}

// Without an absence window the detection confidence is undefined (NaN): the
// combiner reports the crude-track confidence for a present selection.
TEST(SnappyTrackerNodeTest, AnUndefinedDetectionConfidenceLeavesTheCombinerTheCrudeOne) {
  ScriptedOptions fastOnly;
  fastOnly.slowLists = false;
  // Replaces the FastN table: the third entry, the window for switching off, goes from 6 to 0.
  // That window is also the one the detection confidence is taken over, so a present report has
  // nothing to divide by.
  Snappy snappy(SnappyParameters(3).Set(0x9b5d8b68, 0x452f5a17, Table(0, 5, 0, 0)));
  NodeUnderTest combiner("appLogicCombinerNode");
  combiner.Configure(CombinerParameters(2));
  combiner.node->BuildUp();
  int present = 0;
  int tracked = 0;
  for (int i = 0; i < kScriptedFrameCount; ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(snappy.Feed(i, fastOnly), ProcessResult::Continue);
    const auto confidence =
        ReadValues<float>(snappy.test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE);
    ASSERT_EQ(confidence.size(), 2u);
    combiner.In().CopyFrom(snappy.test.Out().GetBuffer());
    combiner.In().SetStatus(ProcessResult::Continue);
    ASSERT_EQ(combiner.Process(), ProcessResult::Continue);
    const auto row = ReadValues<float>(combiner.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCESINGLE);
    const float combined =
        ReadValues<float>(combiner.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE).at(0);
    // An absent report still has a plain 0 as its confidence; the NaN comes only with presence, so
    // only present frames go on to the comparison with the combiner.
    if (snappy.Rows().at(3) != 1.0f) {
      EXPECT_EQ(confidence[0], 0.0f);
      continue;
    }
    ++present;
    EXPECT_TRUE(std::isnan(confidence[0]));
    ASSERT_EQ(row.at(3), 1.0f);
    EXPECT_EQ(combined, confidence[1]);
    // A crude confidence of 0 would make the comparison above hold trivially, so frames with a
    // positive one are counted and at least one is required below.
    tracked += confidence[1] > 0.0f ? 1 : 0;
  }
  EXPECT_GT(present, 0);
  EXPECT_GT(tracked, 0);
}

// A slow frame waiting in one slot must not keep the fast frame of the other
// slot from being stepped, whichever slot comes first.
TEST(SnappyTrackerNodeTest, AWaitingSlotLeavesTheOtherSlotsFastFrameStepped) {
  Snappy single(SnappyParameters(3));
  Snappy slowFirst(SnappyParameters(3), 2);
  Snappy fastFirst(SnappyParameters(3), 2);
  single.Feed(0);
  slowFirst.Feed(0, 0);  // both take the geometry
  fastFirst.Feed(0, 0);
  for (int i = 1; i <= 60; ++i) {
    // Slow steps are left out, so frame 0 is the one slow frame in play and stays in its slot for
    // the whole loop. The walker is seen in fast frames 41, 42 and 43, enough for 3 of 5 well
    // before frame 60.
    if (i % 4 == 0) {
      continue;
    }
    SCOPED_TRACE("frame " + std::to_string(i));
    ASSERT_EQ(single.Feed(i), ProcessResult::Continue);
    ASSERT_EQ(slowFirst.Feed(0, i), ProcessResult::Continue);
    ASSERT_EQ(fastFirst.Feed(i, 0), ProcessResult::Continue);
    const auto time = [](Snappy& snappy) {
      return ReadValues<double>(snappy.test.Out(), SIGNAL_SEMANTIC_PRESENCE3, ARRAY_SEMANTIC_TIMESTAMP_DOUBLE);
    };
    for (Snappy* two : {&slowFirst, &fastFirst}) {
      EXPECT_EQ(two->Rows(), single.Rows());
      EXPECT_EQ(time(*two), time(single));
      EXPECT_EQ(ReadSignalFrame(two->test.Out())->counter(), ScriptedCounter(i));
    }
  }
  EXPECT_EQ(single.Rows().at(3), 1.0f);  // the walker was seen
}

// Checks faults at three moments: a wrongly shaped value throws while the node is set up, a
// missing semantic key throws at the first frame, and a detector configured by hand without its
// threshold key throws from that call. The last two also compare the exact text.
TEST(SnappyTrackerNodeTest, ConfigurationFaults) {
  struct Case {
    const char* name;
    uint32_t section;
    uint32_t key;
    ValueBuilder value;
  };
  const uint32_t detector = 0x9b5d8b68;
  const Case cases[] = {
      {"table 1 x 3", detector, 0x7daedb1e,
       [](flatbuffers::FlatBufferBuilder& fbb) {
         const int32_t values[] = {1, 2, 3};
         const uint16_t shape[] = {1, 3};
         return CreateTypedVariantArray<int32_t>(fbb, values, shape);
       }},
      {"ThresholdOffset of three", detector, 0x1ddff8b0, FloatValue({1, 2, 3})},
      {"MinRadialSpeed of one", detector, 0x6b8af7e3, FloatValue({1})},
      {"AssociationGates of three", 0x053a0cfd, 0xdb39bb87, FloatValue({1, 2, 3})},
      {"PresenceRange of one", 0x7efb7473, 0x7efb7473, FloatValue({1})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestParameterSet parameters = SnappyParameters(3);
    parameters.Set(c.section, c.key, c.value);
    EXPECT_THROW(Snappy{parameters}, FlowConfigurationError);
  }

  struct Missing {
    uint32_t key;
    const char* text;
  };
  const Missing missing[] = {
      {NoiseMapControllerHelper::kSemanticKey, "not all nmap controller parameters set"},
      {kThresholdSemanticKey, "not all thresholding parameters set"},
      {kClusteringSemanticKey, "not all clustering parameters set"},
  };
  for (const Missing& m : missing) {
    SCOPED_TRACE(m.text);
    TestParameterSet parameters = SnappyParameters(3);
    // The key is erased from the slow map alone; the intact fast map does not make up for it, and
    // the constructor still succeeds.
    parameters.Erase(kSlowMapSection, m.key);
    Snappy snappy(parameters);
    try {
      snappy.Feed(0);
      ADD_FAILURE() << "no error";
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), m.text);
    }
  }

  // Configuring the detector by hand names the type without valid thresholds.
  struct Direct {
    uint32_t section;
    void (SnappyTrackerNode::*configure)();
    const char* text;
  };
  const Direct direct[] = {
      {kFastMapSection, &SnappyTrackerNode::initAppLogicDetector_rdfast,
       "no valid thresholding parameters detected for rd_fast in snappytracker node"},
      {kFastMapSection, &SnappyTrackerNode::initAppLogicDetector_rdfast_crude,
       "no valid thresholding parameters detected for rd_fast in snappytracker node"},
      {kSlowMapSection, &SnappyTrackerNode::initAppLogicDetector_rdslow,
       "no valid thresholding parameters detected for rd_slow in snappytracker node"},
  };
  for (const Direct& d : direct) {
    SCOPED_TRACE(d.text);
    TestParameterSet parameters = SnappyParameters(3);
    parameters.Erase(d.section, kThresholdSemanticKey);
    Snappy snappy(parameters);
    // The init functions belong to the concrete node type, so the cast is needed to reach them; it
    // holds because Snappy creates its node as snappyTracker.
    auto& node = static_cast<SnappyTrackerNode&>(*snappy.test.node);
    try {
      (node.*d.configure)();
      ADD_FAILURE() << "no error";
    } catch (const FlowConfigurationError& error) {
      EXPECT_STREQ(error.what(), d.text);
    }
  }
}

// Goes through inputs that must end in Break. The second node lives through the whole sequence:
// frame 1 is refused at first, frame 0 then brings the geometry, and the same frame 1 is accepted
// at the end, so the foreign signal and the frame without signals in between did not lose that
// geometry.
TEST(SnappyTrackerNodeTest, WithoutParametersOrSignalsNothingIsWritten) {
  NodeUnderTest bare("snappyTracker");
  bare.node->BuildUp();  // the detector exists before any parameters
  WriteArray<float>(bare.In(), 1, 1, SIGNAL_SEMANTIC_CLUSTER, ARRAY_SEMANTIC_CLUSTER_PD1, {0, 10}, {});
  bare.In().SetStatus(ProcessResult::Continue);
  EXPECT_EQ(bare.Process(), ProcessResult::Break);

  Snappy snappy(SnappyParameters(3));
  EXPECT_EQ(snappy.Feed(1), ProcessResult::Break);  // no geometry yet
  EXPECT_EQ(snappy.Feed(0), ProcessResult::Break);  // slow frame
  WriteArray<float>(snappy.test.In(), 1, 1, 0x12345678, 1, {1}, {1.0f});
  EXPECT_EQ(snappy.Process(), ProcessResult::Break);
  WriteSignalFrame(snappy.test.In(), [](flatbuffers::FlatBufferBuilder& fbb) {
    return Halvex::Serialization::CreateSignalFrame(fbb, 1, 1);
  });
  EXPECT_EQ(snappy.Process(), ProcessResult::Break);
  EXPECT_EQ(snappy.Feed(1), ProcessResult::Continue);
}

}  // namespace
