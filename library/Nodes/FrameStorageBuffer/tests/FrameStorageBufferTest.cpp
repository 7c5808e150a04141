/*
 * Drives the node frame by frame and checks both the result of each pass and the bins it emits.
 * Sample values are built from frame and bin numbers, so a misplaced row, bin or sign shows up as
 * a wrong number. StorageRun puts one frame in the input slot and repeats Process while it answers
 * Continue, which is the runner's part in a real flow; the fixture tests and the table of refusals
 * build on it. The last test plays a recording through a whole flow, where the runner does the
 * repeating.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/File/tests/RecordingFixtures.h"
#include "Nodes/FrameStorageBuffer/FrameStorageSemantics.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;
using namespace Halvex::Corvane::testing;

namespace {

constexpr uint32_t kFast = 570001842;
constexpr uint32_t kChipJ5 = 480405427;

// The node sees these as numFrames, frameStep and extraFrames: the first block completes at frame
// length + startOffset, later ones every hop frames.
struct Block {
  int32_t length = 4;
  int32_t hop = 2;
  int32_t startOffset = 0;
};

// Length and hop go in as signed 32-bit values, so a test can hand over -2 or 70000 and reach the
// node's own range checks.
TestParameterSet RangeDoppler(const Block& block, uint32_t section = kNodeSection) {
  TestParameterSet set;
  set.Set(kChipJ5, "FPS"_id, FloatValue({20.0f}))
      .Set(kChipJ5, 4267169530, FloatValue({1e-9f}))
      .Set(section, 119246322, UInt32Value({kFast}))
      .Set(section, 233638754, Int32Value({1}))
      .Set(section, 3247439718, Int32Value({block.length}))
      .Set(section, 2644684297, Int32Value({block.hop}))
      .Set(section, 1873424132, Int32Value({block.startOffset}))
      .Set(section, 3525455930, Int32Value({64}));
  return set;
}

// Frame n of a run: bin j holds I = 100 n + j and Q = -(100 n + j).
std::vector<float> Profile(int n, int bins) {
  std::vector<float> values(2 * bins);
  for (int j = 0; j < bins; ++j) {
    // Frame and bin can be told apart while there are at most 100 bins: 203 is frame 2, bin 3. The
    // 300-bin test stores a single frame, so overlaps do not matter there.
    values[j] = static_cast<float>(100 * n + j);
    values[bins + j] = -values[j];
  }
  return values;
}

// The series a block ending at frame `last` holds for bin j: oldest first.
std::vector<float> Series(int last, int length, int bin) {
  std::vector<float> values(2 * length);
  // Series(6, 4, 2) covers frames 3 to 6: 302, 402, 502, 602, then the same values negated for Q.
  for (int i = 0; i < length; ++i) {
    values[i] = static_cast<float>(100 * (last - length + 1 + i) + bin);
    values[length + i] = -values[i];
  }
  return values;
}

const frameConfig kGeometry{true, 3, 0.5f, 0.25f, 1};

// One node with its slots, and the steps that feed it.
struct StorageRun {
  void Configure(const Block& block) { node.Configure(RangeDoppler(block)); }

  // Frame n (counted from 1) on the input slot; every pass of one cycle sees the same frame.
  void Put(int n, int bins = 3, const frameConfig* geometry = nullptr) {
    // Counter and timestamp start from different bases, so an output that mixed them up or took
    // them from another frame would be noticed.
    WriteBaseband(node.In(), 1000 + n, 5000 + n, Profile(n, bins), geometry);
  }

  std::vector<int32_t> RangeBin() { return ReadValues<int32_t>(node.Out(), SIGNAL_SEMANTIC_FSB, ARRAY_SEMANTIC_RANGEBIN_INT32); }
  std::vector<float> Samples() { return ReadValues<float>(node.Out(), SIGNAL_SEMANTIC_FSB, kBasebandFloat); }

  // Runs frame n to its end: the results of every pass, with the series of emitted bins checked.
  std::vector<ProcessResult> Cycle(int n, int length, int bins = 3) {
    Put(n, bins);
    std::vector<ProcessResult> results;
    // A good block of 3 bins takes 4 passes, 3 with Continue and one that ends it. The loop allows
    // one pass more, so a node that never ends the block gives a result list that is too long
    // instead of hanging the test.
    for (int pass = 0; pass <= bins + 1; ++pass) {
      results.push_back(node.Process());
      if (results.back() != ProcessResult::Continue) {
        break;
      }
      // Bin 0 leaves on the pass that completes the block, so the pass number is also the bin
      // number.
      EXPECT_EQ(RangeBin(), (std::vector<int32_t>{pass, bins})) << "frame " << n;
      EXPECT_EQ(Samples(), Series(n, length, pass)) << "frame " << n << " bin " << pass;
      EXPECT_EQ(ReadShape(node.Out(), SIGNAL_SEMANTIC_FSB, kBasebandFloat),
                (std::vector<uint16_t>{2, static_cast<uint16_t>(length)}));
      // Each bin's frame carries the counter and timestamp of the newest frame in the block, the
      // one still on the input slot.
      EXPECT_EQ(ReadSignalFrame(node.Out())->counter(), 1000u + n);
      EXPECT_EQ(ReadSignalFrame(node.Out())->timestamp(), 5000u + n);
    }
    return results;
  }

  NodeUnderTest node{"frameStorageBuffer"};
};

// GoogleTest builds a new fixture for each test, so every test starts with an unconfigured node
// and an empty ring.
class FrameStorageBufferTest : public ::testing::Test, public StorageRun {};

const std::vector<ProcessResult> kFilling{ProcessResult::SubgraphBreak};
// Holds for the default of 3 bins: one Continue per bin, then a closing pass that emits nothing.
const std::vector<ProcessResult> kEmitting{ProcessResult::Continue, ProcessResult::Continue, ProcessResult::Continue,
                                           ProcessResult::EndOfSubgraphData};

// Blocks end at frames 4, 6 and 8. With a hop of 2 neighbouring blocks share two frames: the
// second holds frames 3 to 6, which also makes the ring wrap.
TEST_F(FrameStorageBufferTest, EmitsEveryBinOfABlockThenWaitsForTheHop) {
  Configure({4, 2, 0});
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(Cycle(n, 4), kFilling) << n;
  }
  EXPECT_EQ(Cycle(4, 4), kEmitting);
  EXPECT_EQ(Cycle(5, 4), kFilling);
  EXPECT_EQ(Cycle(6, 4), kEmitting);
  EXPECT_EQ(Cycle(7, 4), kFilling);
  EXPECT_EQ(Cycle(8, 4), kEmitting);
}

// The first target is 2 + 3 = 5 frames. The ring of 2 is overwritten while waiting, so the block
// at frame 5 holds frames 4 and 5, not the first two.
TEST_F(FrameStorageBufferTest, HopOneEmitsAfterEveryFrameAndTheStartOffsetDelaysTheFirstBlock) {
  Configure({2, 1, 3});
  for (int n = 1; n <= 4; ++n) {
    EXPECT_EQ(Cycle(n, 2), kFilling) << n;
  }
  for (int n = 5; n <= 8; ++n) {
    EXPECT_EQ(Cycle(n, 2), kEmitting) << n;
  }
}

TEST_F(FrameStorageBufferTest, GeometryGoesIntoTheFirstFrameEmittedAfterItWasRead) {
  Configure({2, 1, 0});
  Put(1);
  EXPECT_EQ(node.Process(), ProcessResult::SubgraphBreak);
  Put(2);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(node.Out())), nullptr);
  // The block has to be run to its end before the next Put; otherwise frame 3 would be taken as a
  // further pass of this block and not stored.
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(node.Process(), ProcessResult::EndOfSubgraphData);

  // With a hop of 1 this frame completes a block at once. Process reads the geometry before it
  // emits, so it already goes out with bin 0.
  Put(3, 3, &kGeometry);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const frameConfig announced = ReadFrameConfig(GetStateChanges(ReadSignalFrame(node.Out())));
  EXPECT_TRUE(announced.valid);
  EXPECT_EQ(announced.numberOfBins, 3);
  EXPECT_FLOAT_EQ(announced.rangeOffset, 0.5f);
  EXPECT_FLOAT_EQ(announced.binLength, 0.25f);
  // The input slot still holds the frame with the geometry, yet bin 1 goes out without it because
  // it has been sent.
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(node.Out())), nullptr);
}

TEST_F(FrameStorageBufferTest, ThreeHundredRangeBinsAreTheMost) {
  Configure({1, 1, 0});
  // 300 passes with Continue plus the closing one.
  EXPECT_EQ(Cycle(1, 1, 300).size(), 301u);
  // Refused whatever the count of the first frame was.
  Put(2, 301);
  try {
    node.Process();
    FAIL() << "no error";
  } catch (const FlowProcessError& error) {
    // The limit is tested before the comparison with the first frame's count, so 301 bins give
    // this message and not the one about a changed count.
    EXPECT_STREQ(error.what(), "way too much float data");
  }
}

// Each case gets its own StorageRun and a single Process call. Parameter errors also surface there
// and not in Configure, because the node checks its parameters when the first well-formed frame
// arrives; those cases therefore put a good frame first.
TEST_F(FrameStorageBufferTest, BadFramesAndIncompleteParametersAreRefused) {
  struct Case {
    const char* name;
    std::function<void(StorageRun&)> prepare;
    std::string error;
  } cases[] = {
      {"incomplete parameters",
       [](StorageRun& t) {
         t.node.Configure(TestParameterSet().Set(kNodeSection, 119246322, UInt32Value({kFast})));
         t.Put(1);
       },
       "not all rangedoppler parameters set"},
      {"block longer than a shape holds",
       [](StorageRun& t) {
         t.Configure({70000, 1, 0});
         t.Put(1);
       },
       "frameStorageBuffer: NumFrames must lie between 1 and 65535"},
      {"negative hop",
       [](StorageRun& t) {
         // The node tests the hop while it is still signed; converted to uint64_t first, -2 would
         // become a huge positive wait.
         t.Configure({4, -2, 0});
         t.Put(1);
       },
       "frameStorageBuffer: FrameStep must be at least 1"},
      {"missing array",
       [](StorageRun& t) {
         t.Configure({});
         // Shape and data would be fine, but the array has another semantic than the one the node
         // looks up.
         WriteArray<float>(t.node.In(), 1, 1, kRadarJ5, 0x1234, {2, 1}, {1.0f, 2.0f});
       },
       "frameStorageBuffer expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 with shape [2, bins]"},
      {"one-dimensional array",
       [](StorageRun& t) {
         t.Configure({});
         // Four values could fill [2, 2], so only the missing second dimension is at fault. It
         // must be noticed before the bin count is read from index 1.
         WriteArray<float>(t.node.In(), 1, 1, kRadarJ5, kBasebandFloat, {4}, {1.0f, 2.0f, 3.0f, 4.0f});
       },
       "frameStorageBuffer expected signal SIGNAL_SEMANTIC_RADAR_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32 with shape [2, bins]"},
      {"three rows",
       [](StorageRun& t) {
         t.Configure({});
         WriteArray<float>(t.node.In(), 1, 1, kRadarJ5, kBasebandFloat, {3, 1}, {1.0f, 2.0f, 3.0f});
       },
       "bad float data"},
      {"shape promising more than the data",
       [](StorageRun& t) {
         t.Configure({});
         // The shape asks for 2 * 3 = 6 values and there are 4.
         WriteUncheckedArray(t.node.In(), kRadarJ5, kBasebandFloat, {2, 3}, {1.0f, 2.0f, 3.0f, 4.0f});
       },
       "frameStorageBuffer: frame data length disagrees with its shape"},
      {"shape promising less than the data",
       [](StorageRun& t) {
         t.Configure({1, 1, 0});
         WriteUncheckedArray(t.node.In(), kRadarJ5, kBasebandFloat, {2, 1}, {1.0f, 2.0f, 3.0f, 4.0f});
       },
       "frameStorageBuffer: frame data length disagrees with its shape"},
      // A block of one frame would be emitted at once, from a ring of no bins.
      {"no range bins",
       [](StorageRun& t) {
         t.Configure({1, 1, 0});
         // The data must not be empty here, or the earlier check for missing values would answer
         // with its own message.
         WriteUncheckedArray(t.node.In(), kRadarJ5, kBasebandFloat, {2, 0}, {1.0f, 2.0f});
       },
       "frameStorageBuffer: frame data length disagrees with its shape"},
      {"integer samples",
       [](StorageRun& t) {
         // The semantic is the right one but the element type is not, so the error comes from the
         // typed read and not from the node's own checks.
         t.Configure({});
         WriteArray<int32_t>(t.node.In(), 1, 1, kRadarJ5, kBasebandFloat, {2, 1}, {1, 2});
       },
       "Semantic has bad datatype."},
  };
  for (const Case& c : cases) {
    StorageRun t;
    c.prepare(t);
    try {
      t.node.Process();
      // ADD_FAILURE lets the loop go on to the remaining cases, where FAIL would leave the test.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.error) << c.name;
    }
  }

}

TEST_F(FrameStorageBufferTest, RangeBinCountIsFixedByTheFirstFrame) {
  Configure({4, 1, 0});
  // The first frame fixes 3 bins. The next one is well formed with 2, so only the comparison with
  // the first can refuse it.
  EXPECT_EQ(Cycle(1, 4, 3), kFilling);
  Put(2, 2);
  try {
    node.Process();
    FAIL() << "no error";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "number of rangebins has changed from first frame");
  }
}

// A recording played by fileSource, blocks emitted in a looping partition as a flow runs them.
TEST(FrameStorageBufferFlowTest, BlocksOfARecordingCarryItsSamplesCountersAndGeometry) {
  Testing::TempDir dir;
  std::string records;
  // Seven records with a block of 4 and a hop of 2 end blocks at 4 and 6; the seventh only fills
  // the ring and must add no output.
  for (int counter = 1; counter <= 7; ++counter) {
    records += (counter > 1 ? ", " : "") + std::string(R"({"counter": )") + std::to_string(counter) +
               R"(, "bins": 3, "bin_length": 0.25, "range_offset": 1.5})";
  }
  Testing::MakeRecording(R"({"format": "baseband_float", "records": [)" + records + "]}", dir.File("rec.bb"));

  constexpr uint32_t kStorageId = 21;
  InMemoryFlow flow(3);
  FlowNode& source = flow.Add("fileSource", 20, {0}, 1, NodeFlagRoot);
  FlowNode& storage = flow.Add("frameStorageBuffer", kStorageId, {1}, 2, NodeFlagTap);
  flow.Partition(0, 1);
  // This partition loops, so the storage node sees the same record again for each bin; otherwise
  // every bin would use up a new record.
  flow.Partition(1, 2, true);
  InMemoryFlow::Configure(source, OwnSection({{"Path"_id, StringValue({dir.File("rec.bb")})},
                                              {"Format"_id, StringValue({"baseband_float"})}}));
  InMemoryFlow::Configure(storage, RangeDoppler({4, 2, 0}));
  flow.Start();
  while (flow.Cycle() != ProcessResult::EndOfData) {
  }

  // The runner hands the last bin over once more when the block ends; keep each frame once.
  struct Emitted {
    uint32_t counter;
    int32_t bin;
    std::vector<float> samples;
    bool geometry;
  };
  std::vector<Emitted> emitted;
  for (const auto& bytes : flow.tapped[kStorageId]) {
    const auto* frame = ReadSignalFrame(bytes);
    const auto bin = VectorSpan(GetSignalHelper<int32_t>(frame, SIGNAL_SEMANTIC_FSB, ARRAY_SEMANTIC_RANGEBIN_INT32).second);
    const auto samples = VectorSpan(GetSignalHelper<float>(frame, SIGNAL_SEMANTIC_FSB, kBasebandFloat).second);
    // A repeat directly follows its original, so comparing counter and bin with the last frame
    // kept is enough.
    if (!emitted.empty() && emitted.back().counter == frame->counter() && emitted.back().bin == bin[0]) {
      continue;
    }
    ASSERT_EQ(bin[1], 3);
    emitted.push_back({frame->counter(), bin[0], {samples.begin(), samples.end()}, GetStateChanges(frame) != nullptr});
  }
  ASSERT_EQ(emitted.size(), 6u);  // blocks ending at records 4 and 6
  for (std::size_t k = 0; k < emitted.size(); ++k) {
    const uint32_t last = k < 3 ? 4 : 6;
    const int bin = static_cast<int>(k % 3);
    EXPECT_EQ(emitted[k].counter, last);
    EXPECT_EQ(emitted[k].bin, bin);
    std::vector<float> expected;
    // The block ending at record 6 holds records 3 to 6, so bin 1 expects 3001, 4001, 5001, 6001.
    // The second loop appends the Q half.
    for (uint32_t c = last - 3; c <= last; ++c) {
      expected.push_back(static_cast<float>(c * 1000 + bin));
    }
    for (uint32_t c = last - 3; c <= last; ++c) {
      // The sum is unsigned because c is, so it is turned into float before the minus sign;
      // negating it first would wrap.
      expected.push_back(-static_cast<float>(c * 1000 + bin));
    }
    EXPECT_EQ(emitted[k].samples, expected) << k;
    // Only the very first emitted frame carries the geometry, not the first of each block.
    EXPECT_EQ(emitted[k].geometry, k == 0) << k;
  }
  const frameConfig geometry = ReadFrameConfig(GetStateChanges(ReadSignalFrame(flow.tapped[kStorageId].front())));
  EXPECT_EQ(geometry.numberOfBins, 3);
  EXPECT_FLOAT_EQ(geometry.rangeOffset, 1.5f);
}

}  // namespace
