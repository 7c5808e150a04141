/*
 * Checks the generator node by stepping it and reading back the frames it wrote. GeneratorRun
 * holds the node with its single output slot, and Parameters builds the buffers that Configure
 * hands to it. The tests count calls with care, because expected values follow from the counter,
 * which starts at 0 in a new node and moves on by one with each Step.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "Core/Hash.h"
#include "Core/ParameterBuilder.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/Generator/Generator.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::literals;

namespace {

constexpr uint32_t kGenerated = "generated"_id;

// Runs Process once on a one-slot frame array.
struct GeneratorRun {
  Generator node{7};
  std::array<SignalFrame, 1> frames;

  // The node takes no input frames, so the input index list is empty; index 0 is the only slot,
  // and each step overwrites it.
  ProcessResult Step() { return node.Process(frames, {}, 0); }
  const Halvex::Serialization::SignalFrame* Frame() { return ReadSignalFrame(frames[0]); }

  void Configure(const std::vector<uint8_t>& parameters) {
    // The section list names another section: the node reads "Generator" anyway.
    const ParameterSection sections[] = {{0, "Other"_id}};
    node.SetParameters({}, parameters, sections);
  }
};

// A parameter buffer with one parameter in the section "Generator".
template <typename T>
std::vector<uint8_t> Parameters(uint32_t key, std::vector<typename VariantElement<T>::Stored> values) {
  // T chooses the element type written to the buffer, and the values become a one-dimensional
  // array with as many entries as the vector has.
  flatbuffers::FlatBufferBuilder fbb;
  const uint16_t shape[] = {static_cast<uint16_t>(values.size())};
  const auto value = CreateTypedVariantArray<T>(fbb, values, shape);
  const auto parameter = Halvex::Serialization::CreateKeyedTable<Halvex::Serialization::Parameter>(fbb, key, value);
  const auto section = Halvex::Serialization::CreateKeyedTable<Halvex::Serialization::ParameterSection>(
      fbb, "Generator"_id, fbb.CreateVector(&parameter, 1));
  fbb.FinishSizePrefixed(CreateParameterMessage(fbb, 0, section));
  // The bytes are copied out, since the builder's memory ends with this function.
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

}  // namespace

TEST(GeneratorTest, FloatFramesFollowTheCounterUntilMaxFrameCount) {
  GeneratorRun run;
  // These steps write frames 0 to 4, so the next one writes the frame 5 that is examined.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(run.Step(), ProcessResult::Continue);
  }
  ASSERT_EQ(run.Step(), ProcessResult::Continue);
  const auto* frame = run.Frame();
  EXPECT_EQ(frame->counter(), 5u);
  // The bound tells milliseconds from seconds: a count of seconds would be about a thousand times
  // smaller and fail.
  EXPECT_GT(frame->timestamp(), 1600000000000u);
  EXPECT_EQ(frame->state_changes(), nullptr);
  const auto [shape, data] = GetSignalHelper<float>(frame, kGenerated, "float"_id);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::vector<uint16_t>(shape->begin(), shape->end()), (std::vector<uint16_t>{10, 2}));
  ASSERT_EQ(data->size(), 20u);
  for (uint32_t i = 0; i < 20; ++i) {
    EXPECT_FLOAT_EQ(data->Get(i), static_cast<float>(5 + i) * 0.01F) << i;
  }
  // Frames 6 to 99 continue; the step after them writes frame 100, which meets the default limit
  // of 100.
  for (int i = 6; i < 100; ++i) {
    ASSERT_EQ(run.Step(), ProcessResult::Continue) << i;
  }
  EXPECT_EQ(run.Step(), ProcessResult::EndOfData);
  EXPECT_EQ(run.Frame()->counter(), 100u);
}

TEST(GeneratorTest, DataTypesSelectTheArray) {
  GeneratorRun run;
  run.Configure(Parameters<std::string>("DataType"_id, {"int"}));
  // The fourth step writes frame 3, hence 3 * 100 + 0 = 300 for the first value and 319 for the
  // last.
  for (int i = 0; i < 4; ++i) {
    run.Step();
  }
  {
    const auto [shape, data] = GetSignalHelper<int32_t>(run.Frame(), kGenerated, "int"_id);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->Get(0), 300);
    EXPECT_EQ(data->Get(19), 319);
  }
  run.Configure(Parameters<std::string>("DataType"_id, {"Float"}));  // ignored
  run.Step();
  EXPECT_NE(GetSignalHelper<int32_t>(run.Frame(), kGenerated, "int"_id).second, nullptr);

  run.Configure(Parameters<std::string>("DataType"_id, {"bool"}));
  // Two frames in a row must be equal, as the bool pattern does not depend on the counter.
  for (int i = 0; i < 2; ++i) {
    run.Step();
    const auto [shape, data] = GetSignalHelper<uint8_t>(run.Frame(), kGenerated, "bool"_id);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(shape->begin(), shape->end()), (std::vector<uint16_t>{4, 2}));
    EXPECT_EQ(std::vector<uint8_t>(data->begin(), data->end()), (std::vector<uint8_t>{0, 1, 0, 1, 1, 0, 1, 0}));
  }
}

TEST(GeneratorTest, EveryFrameCarriesTheStateChange) {
  GeneratorRun run;
  run.Configure(Parameters<bool>("StateChanges"_id, {1}));
  // The second buffer has only the value. The test passes only if StateChanges stays on from the
  // first call and the prebuilt state change is made again with 9 in place of the default 42.
  run.Configure(Parameters<int32_t>("StateChangeValue"_id, {9}));
  for (int i = 0; i < 2; ++i) {
    run.Step();
    const auto* changes = GetStateChanges(run.Frame());
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(changes->semantic(), 0u);
    const auto* parameter =
        Halvex::Serialization::FindParameter(Halvex::Serialization::FindSection(changes, "ParameterSection"_id),
                                             "Parameter"_id);
    ASSERT_NE(parameter, nullptr);
    // The setting is read as a signed number but is sent as UInt32.
    EXPECT_EQ(parameter->value()->type(), Halvex::Serialization::DataType::UInt32);
    EXPECT_EQ(parameter->value()->uint32_data()->Get(0), 9u);
  }
}

TEST(GeneratorTest, MaxFrameCountIsReadUnsigned) {
  struct Case {
    int32_t maxFrameCount;
    int framesBeforeEnd;
  };
  for (const Case c : {Case{0, 0}, Case{3, 3}}) {
    // Each case needs a new node, because a further Configure would leave the counter where it
    // was.
    GeneratorRun run;
    run.Configure(Parameters<int32_t>("MaxFrameCount"_id, {c.maxFrameCount}));
    for (int i = 0; i < c.framesBeforeEnd; ++i) {
      ASSERT_EQ(run.Step(), ProcessResult::Continue);
    }
    EXPECT_EQ(run.Step(), ProcessResult::EndOfData);
    EXPECT_EQ(run.Step(), ProcessResult::EndOfData);  // the counter goes on
    // With a limit of 3, frames 0 to 2 continue, frames 3 and 4 both report the end, and the last
    // counter is 3 + 1.
    EXPECT_EQ(run.Frame()->counter(), static_cast<uint32_t>(c.framesBeforeEnd + 1));
  }
  GeneratorRun endless;
  endless.Configure(Parameters<int32_t>("MaxFrameCount"_id, {-1}));  // 4294967295 frames
  // 200 steps go well past the default limit of 100, so they also show that -1 was taken over.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(endless.Step(), ProcessResult::Continue);
  }
}
