#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/FrameTemplate.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kSignal = 11;
constexpr uint32_t kBin = 21;
constexpr uint32_t kRow = 22;
constexpr uint32_t kFlag = 23;
constexpr uint32_t kIntervals = 24;

// One row frame as the per-range-bin nodes write it.
struct Row {
  uint32_t counter = 5;
  uint64_t timestamp = 1000;
  bool announce = false;
  uint32_t signal = kSignal;
  uint32_t rowSemantic = kRow;
  ArrayShape rowShape{1, 4};
  std::vector<float> values{1, 2, 3, 4};
  int32_t bin = 0;
  bool flag = true;
};

const frameConfig kGeometry{true, 64, 0.5f, 0.1f, 1};

std::vector<uint8_t> Bytes(SignalFrame& slot) {
  const auto buffer = slot.GetBuffer();
  return {buffer.begin(), buffer.end()};
}

void WriteWithTemplate(FrameTemplate& rows, SignalFrame& slot, const Row& row) {
  const uint32_t intervals[4] = {1, 2, row.counter, 4};
  const bool flag[1] = {row.flag};
  rows.Write(slot, row.counter, row.timestamp, row.announce ? &kGeometry : nullptr, row.signal,
             ArrayEntry<int32_t>{kBin, {1}, gsl::span<const int32_t>(&row.bin, 1)},
             ArrayEntry<float>{row.rowSemantic, row.rowShape, row.values}, ArrayEntry<bool>{kFlag, {1}, flag},
             ArrayEntry<uint32_t>{kIntervals, {1, 4}, intervals});
}

// The same frame built in full, as nodes wrote it before templates.
std::vector<uint8_t> BuiltInFull(const Row& row) {
  const uint32_t intervals[4] = {1, 2, row.counter, 4};
  const bool flag[1] = {row.flag};
  SignalFrame slot;
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = row.announce ? createStateChanges(fbb, kGeometry) : StateChangesOffset{};
    return BuildSignalFrameMultiArray(fbb, row.counter, row.timestamp, stateChanges, row.signal,
                                      ArrayEntry<int32_t>{kBin, {1}, gsl::span<const int32_t>(&row.bin, 1)},
                                      ArrayEntry<float>{row.rowSemantic, row.rowShape, row.values},
                                      ArrayEntry<bool>{kFlag, {1}, flag},
                                      ArrayEntry<uint32_t>{kIntervals, {1, 4}, intervals});
  });
  return Bytes(slot);
}

template <typename Change>
Row With(Row row, Change change) {
  change(row);
  return row;
}

struct Sequence {
  std::string name;
  std::vector<Row> rows;
};

// Every frame of a sequence is written into one slot through one template
// and must equal, byte for byte, the frame built in full: both where the
// kept frame is patched and where the layout changes and it is built anew.
TEST(FrameTemplateTest, EveryFrameEqualsTheFullBuild) {
  const Row base;
  const std::vector<Sequence> sequences{
      {"new values, counter, timestamp and bin",
       {base, With(base, [](Row& r) { r.values = {-1, 0.5f, 7, 8}; r.counter = 6; r.timestamp = 1050; r.bin = 3;
                                      r.flag = false; }),
        With(base, [](Row& r) { r.counter = 0xffffffffu; r.timestamp = ~0ull; r.bin = -2; })}},
      {"counter and timestamp to zero and back (a zero is not stored)",
       {base, With(base, [](Row& r) { r.counter = 0; }), With(base, [](Row& r) { r.timestamp = 0; }),
        With(base, [](Row& r) { r.counter = 0; r.timestamp = 0; }), base}},
      {"first frame with zero counter",
       {With(base, [](Row& r) { r.counter = 0; r.timestamp = 0; }),
        With(base, [](Row& r) { r.counter = 0; r.timestamp = 0; r.bin = 1; }), base}},
      {"an announcing frame between rows",
       {With(base, [](Row& r) { r.announce = true; }), base, With(base, [](Row& r) { r.announce = true; }),
        With(base, [](Row& r) { r.bin = 9; })}},
      {"same bytes, other shape",
       {base, With(base, [](Row& r) { r.rowShape = {2, 2}; }), With(base, [](Row& r) { r.rowShape = {4}; }), base}},
      {"other length",
       {base, With(base, [](Row& r) { r.rowShape = {1, 3}; r.values = {1, 2, 3}; }),
        With(base, [](Row& r) { r.rowShape = {1, 0}; r.values = {}; }), base}},
      {"data longer than the shape",
       {With(base, [](Row& r) { r.values = {1, 2, 3, 4, 5, 6}; }), With(base, [](Row& r) { r.values = {9, 8, 7, 6, 5}; })}},
      {"other array or signal semantic",
       {base, With(base, [](Row& r) { r.rowSemantic = kRow + 100; }), With(base, [](Row& r) { r.signal = 12; }),
        base}},
      {"the row semantic sorting before the others",
       {With(base, [](Row& r) { r.rowSemantic = 1; }), With(base, [](Row& r) { r.rowSemantic = 1; r.bin = 4; })}},
  };
  for (const Sequence& sequence : sequences) {
    FrameTemplate rows;
    SignalFrame slot;
    for (std::size_t i = 0; i < sequence.rows.size(); ++i) {
      const int32_t writes = slot.writeCount;
      WriteWithTemplate(rows, slot, sequence.rows[i]);
      EXPECT_EQ(slot.writeCount, writes + 1) << sequence.name << ", frame " << i;
      EXPECT_EQ(Bytes(slot), BuiltInFull(sequence.rows[i])) << sequence.name << ", frame " << i;
    }
  }
}

// Rows are written over the slot's last frame only while it still holds the
// kept layout: a frame another writer put there in between (of the same size
// or not, built or copied) is replaced whole.
TEST(FrameTemplateTest, AnotherWriterBetweenRowsIsReplacedWhole) {
  Row other;
  other.signal = 12;
  Row shorter;
  shorter.rowShape = {1, 3};
  shorter.values = {1, 2, 3};
  for (const Row& between : {other, shorter, Row{}}) {
    for (const bool copied : {false, true}) {
      FrameTemplate rows;
      SignalFrame slot;
      WriteWithTemplate(rows, slot, Row{});
      if (copied) {
        slot.CopyFrom(BuiltInFull(between));
      } else {
        FrameTemplate elsewhere;
        WriteWithTemplate(elsewhere, slot, between);
      }
      Row next;
      next.values = {5, 6, 7, 8};
      next.counter = 9;
      WriteWithTemplate(rows, slot, next);
      EXPECT_EQ(Bytes(slot), BuiltInFull(next)) << between.signal << " " << copied;
    }
  }
}

// Data shorter than the shape are refused as the full build refuses them,
// before the slot changes, whether a frame is kept or not.
TEST(FrameTemplateTest, ShortDataThrowAndLeaveTheSlot) {
  FrameTemplate rows;
  SignalFrame slot;
  Row row;
  WriteWithTemplate(rows, slot, row);
  const auto before = Bytes(slot);
  const int32_t writes = slot.writeCount;
  row.values = {1, 2, 3};
  EXPECT_THROW(WriteWithTemplate(rows, slot, row), std::runtime_error);
  EXPECT_EQ(Bytes(slot), before);
  EXPECT_EQ(slot.writeCount, writes);
}

// Two arrays of one semantic cannot be told apart in the frame: never patched.
TEST(FrameTemplateTest, RepeatedArraySemanticIsBuiltInFullEveryTime) {
  FrameTemplate rows;
  SignalFrame slot;
  for (const float value : {1.0f, 2.0f}) {
    const float first[1] = {value};
    const float second[1] = {value + 10};
    rows.Write(slot, 1, 1, nullptr, kSignal, ArrayEntry<float>{kRow, {1}, first}, ArrayEntry<float>{kRow, {1}, second});
    const auto* frame = ReadSignalFrame(slot);
    const auto* arrays = frame->signals()->Get(0)->arrays();
    ASSERT_EQ(arrays->size(), 2u);
    EXPECT_EQ(arrays->Get(0)->data()->float_data()->Get(0), value);
    EXPECT_EQ(arrays->Get(1)->data()->float_data()->Get(0), value + 10);
  }
}

}  // namespace
}  // namespace Halvex::Corvane
