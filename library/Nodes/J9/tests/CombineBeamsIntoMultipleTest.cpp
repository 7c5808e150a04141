#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/J9/CombineBeamsIntoMultiple.h"
#include "Nodes/J9/tests/ErrorOutcome.h"
#include "Nodes/J9/tests/J9BasebandFrames.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// A beamformer's output: a J5 frame [2, bins], with the J9 geometry when asked.
void WriteBeam(SignalFrame& slot, uint16_t bins, float offset, Carries carries, uint32_t counter = 1,
               uint64_t timestamp = 1) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame(fbb, {2, bins}, counter, timestamp, kRadarJ5, kBasebandFloat, Ramp(2 * bins, offset),
                            StateChangesOf(fbb, carries, bins));
  });
}

TEST(CombineBeamsIntoMultipleTest, StacksTheBeamsInSlotOrder) {
  constexpr uint16_t kBins = 192;
  NodeUnderTest node("CombineBeamsIntoMultiple", 3);
  for (int frame = 0; frame < 2; ++frame) {
    // Counter and timestamp differ for each slot, so the output shows which input they came from:
    // frame 1 writes counters 10, 11 and 12 and must give 12, with timestamp 102.
    for (uint32_t b = 0; b < 3; ++b) {
      const Carries carries = frame == 0 ? Carries::Geometry : Carries::Nothing;
      WriteBeam(node.In(b), kBins, 1000.0f * b + frame, carries, 10 * frame + b, 100 * frame + b);
    }
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const auto* out = ReadSignalFrame(node.Out());
    EXPECT_EQ(out->counter(), 10u * frame + 2) << "the last input's counter";
    EXPECT_EQ(out->timestamp(), 100u * frame + 2);
    EXPECT_EQ(ReadShape(node.Out(), kRadarJ5, kBasebandFloat), (std::vector<uint16_t>{3, 2, kBins}));
    const auto values = Baseband(node.Out());
    ASSERT_EQ(values.size(), 3u * 2 * kBins);
    for (uint32_t b = 0; b < 3; ++b) {
      const auto beam = Ramp(2 * kBins, 1000.0f * b + frame);
      // Beam b starts at b x 384, since each beam takes 2 x 192 values; beam 2 therefore begins at
      // value 768 of 1152.
      EXPECT_TRUE(std::equal(beam.begin(), beam.end(), values.begin() + b * 2 * kBins)) << "beam " << b;
    }
    const frameConfig geometry = ReadFrameConfig(GetStateChanges(out));
    EXPECT_EQ(geometry.valid, frame == 0) << "only the first output carries the geometry";
    if (frame == 0) {
      EXPECT_EQ(geometry.numberOfBins, kBins);
      EXPECT_FLOAT_EQ(geometry.binLength, 0.0714f);
    }
  }
}

// The capacity counts values, not beams: 5 x 2 x 192 = 1920 exceeds 1800, while four such beams
// would need 1536.
TEST(CombineBeamsIntoMultipleTest, FiveBeamsOf192BinsDoNotFit) {
  NodeUnderTest node("CombineBeamsIntoMultiple", 5);
  for (uint32_t b = 0; b < 5; ++b) {
    WriteBeam(node.In(b), 192, 0.0f, Carries::Geometry);
  }
  // The capture must exist before Process runs. The exception carries only the bare allocation
  // text, so the numbers can be checked in the log alone.
  const LogCapture log;
  const auto [failure, text] = Outcome([&] { node.Process(); });
  EXPECT_EQ(failure, Kind::Allocation);
  EXPECT_EQ(text, "boost::container::bad_alloc thrown");
  EXPECT_EQ(log.At(LogLevel::Error),
            std::vector<std::string>{
                "CombineBeamsIntoMultiple values of 5 beams of 192 bins: 1920 is more than the limit of 1800"});
}

// Only a frame of the first slot whose state changes hold the geometry starts the node.
TEST(CombineBeamsIntoMultipleTest, WaitsForTheGeometryOnTheFirstSlot) {
  NodeUnderTest node("CombineBeamsIntoMultiple", 2);
  for (const auto& [first, second] :
       {std::pair{Carries::Nothing, Carries::Geometry}, std::pair{Carries::ChipOnly, Carries::Geometry}}) {
    WriteBeam(node.In(0), 4, 0.0f, first);
    // The second slot has the geometry in both rounds, which proves that the node does not take it
    // from there.
    WriteBeam(node.In(1), 4, 0.0f, second);
    EXPECT_EQ(node.Process(), ProcessResult::Break);
  }
  EXPECT_EQ(ReadSignalFrame(node.Out()), nullptr);
  // Slot 1 still holds its beam from the last round, so rewriting slot 0 is enough to start the
  // node.
  WriteBeam(node.In(0), 4, 0.0f, Carries::Geometry);
  EXPECT_EQ(node.Process(), ProcessResult::Continue);
}

TEST(CombineBeamsIntoMultipleTest, RefusesBeamsOutsideTheLearntLayout) {
  const std::string missing =
      "CombineBeamsIntoMultiple expected SIGNAL_SEMANTIC_FRAME / ARRAY_SEMANTIC_BBIQ_FLOAT32 see Semantics";
  struct Case {
    const char* name;
    std::function<void(SignalFrame&)> secondBeam;
    Kind failure;
    // A fragment of the message, searched for with find; the kind must match exactly.
    std::string text;
  };
  const Case cases[] = {
      {"a J9 frame",
       [](SignalFrame& slot) {
         WriteJ9Baseband(slot, {2, 4, {}, 1, 3});
       },
       Kind::Process, missing},
      {"an Int32 array",
       [](SignalFrame& slot) {
         WriteArray<int32_t>(slot, 1, 1, kRadarJ5, kBasebandFloat, {2, 4}, {1, 2, 3, 4, 5, 6, 7, 8});
       },
       Kind::Runtime, "Semantic has bad datatype."},
      {"one dimension",
       [](SignalFrame& slot) { WriteArray<float>(slot, 1, 1, kRadarJ5, kBasebandFloat, {8}, Ramp(8)); }, Kind::Process,
       "shape [2, range bins]"},
      {"more bins than the geometry", [](SignalFrame& slot) { WriteBeam(slot, 5, 0.0f, Carries::Nothing); },
       Kind::Process, "beam 1 has 5 range bins, the geometry 4"},
      {"an I row without its Q row",
       [](SignalFrame& slot) {
         // The width of 4 agrees with the geometry, so this case gets past the bin check and fails
         // on the count: 4 values instead of 8.
         WriteArray<float>(slot, 1, 1, kRadarJ5, kBasebandFloat, {1, 4}, Ramp(4));
       },
       Kind::Process, "beam 1 holds fewer than 2 x 4 values"},
      {"data shorter than the shape",
       [](SignalFrame& slot) {
         WriteUncheckedArray(slot, kRadarJ5, kBasebandFloat, {2, 4}, Ramp(7));
       },
       Kind::Process, "bad float data"},
      {"an empty slot", [](SignalFrame& slot) { MakeEmpty(slot); }, Kind::Process, missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new node for each case, because the geometry and the buffer stay with a node once learnt.
    NodeUnderTest node("CombineBeamsIntoMultiple", 2);
    WriteBeam(node.In(0), 4, 0.0f, Carries::Geometry);
    c.secondBeam(node.In(1));
    const auto [failure, text] = Outcome([&] { node.Process(); });
    EXPECT_EQ(failure, c.failure);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
  }
}

// The buffer holds as many beams as the first call had slots.
TEST(CombineBeamsIntoMultipleTest, RefusesAnotherNumberOfSlotsLater) {
  NodeUnderTest node("CombineBeamsIntoMultiple", 2);
  WriteBeam(node.In(0), 4, 0.0f, Carries::Geometry);
  WriteBeam(node.In(1), 4, 0.0f, Carries::Nothing);
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // The frames stay as they are; only the list of slot indices handed to the node shrinks from two
  // to one.
  const uint32_t oneSlot[] = {0};
  const auto [failure, text] = Outcome([&] { node.node->Process(node.frames, oneSlot, node.output); });
  EXPECT_EQ(failure, Kind::Process);
  EXPECT_EQ(text, "CombineBeamsIntoMultiple: 1 input slots, the buffer holds 2 beams");
  // An empty slot list is answered with Break before the count is compared, otherwise 0 against 2
  // beams would throw as above.
  EXPECT_EQ(node.node->Process(node.frames, {}, node.output), ProcessResult::Break);
}

}  // namespace
