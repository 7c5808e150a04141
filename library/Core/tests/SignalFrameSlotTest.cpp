#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "Core/SignalFrameHelper.h"
#include "Core/SignalFrameSlot.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kSignal = 1;
constexpr uint32_t kArray = 2;

void WriteFloats(SignalFrame& slot, uint32_t counter, const std::vector<float>& samples) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame(fbb, {2, samples.size() / 2}, counter, 0, kSignal, kArray, samples);
  });
}

// The end of the builder's storage: its buffer grows downwards from there,
// so the end moves whenever the storage is reallocated.
const uint8_t* StorageEnd(SignalFrame& slot) {
  // The builder's size counts the alignment padding behind a copied frame too.
  return slot.GetBuffer().data() + slot.builder.GetSize();
}

TEST(SignalFrameSlotTest, UnwrittenSlotCarriesNoFrame) {
  SignalFrame slot;
  EXPECT_EQ(slot.Status(), ProcessResult::Break);
  EXPECT_EQ(slot.GetBuffer().size(), 0u);
  EXPECT_EQ(ReadSignalFrame(slot), nullptr);
  EXPECT_EQ(slot.writeCount, 1);
  EXPECT_EQ(slot.convertedCount, 0);
}

TEST(SignalFrameSlotTest, WritesCountAndCopiesKeepTheBytes) {
  SignalFrame source;
  WriteFloats(source, 7, {1, 2, 3, 4});
  EXPECT_EQ(source.writeCount, 2);
  EXPECT_EQ(source.convertedCount, 2);

  SignalFrame copy;
  copy.CopyFrom(source.GetBuffer());
  EXPECT_EQ(copy.writeCount, 2);
  EXPECT_EQ(copy.convertedCount, 2);
  const auto original = source.GetBuffer();
  const auto copied = copy.GetBuffer();
  EXPECT_EQ(std::vector<uint8_t>(copied.begin(), copied.end()), std::vector<uint8_t>(original.begin(), original.end()));
  EXPECT_EQ(ReadSignalFrame(copy)->counter(), 7u);
}

TEST(SignalFrameSlotTest, ConverterRunsOnceAtTheMarkedWrite) {
  int calls = 0;
  SignalFrame::Converters()[1] = [&](ConversionState*, flatbuffers::FlatBufferBuilder&) { ++calls; };
  SignalFrame slot;
  slot.conversionMark = 3;
  WriteFloats(slot, 1, {1, 2});  // writeCount 2: not marked
  slot.GetBuffer();
  // A writer that leaves the conversion pending at the marked count.
  ++slot.writeCount;
  slot.GetBuffer();
  slot.GetBuffer();
  SignalFrame::Converters().clear();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(slot.convertedCount, 3);
}

TEST(SignalFrameSlotTest, SteadyFramesReuseTheBuilderStorage) {
  const std::vector<float> large(1 << 16, 1.0f);
  const std::vector<float> small(64, 2.0f);
  SignalFrame slot;
  SignalFrame forwarded;
  WriteFloats(slot, 0, large);
  const auto* firstEnd = StorageEnd(slot);
  forwarded.CopyFrom(slot.GetBuffer());
  WriteFloats(slot, 1, large);
  // A written slot swaps between its builder and its spare builder.
  const std::set<const uint8_t*> ends = {firstEnd, StorageEnd(slot)};
  const auto* forwardedEnd = StorageEnd(forwarded);
  for (uint32_t counter = 2; counter < 20; ++counter) {
    WriteFloats(slot, counter, counter % 2 != 0 ? small : large);
    forwarded.CopyFrom(slot.GetBuffer());
    ASSERT_EQ(ends.count(StorageEnd(slot)), 1u) << "frame " << counter;
    ASSERT_EQ(StorageEnd(forwarded), forwardedEnd) << "frame " << counter;
  }
  EXPECT_EQ(ReadSignalFrame(forwarded)->counter(), 19u);
}

TEST(SignalFrameSlotTest, LentBytesAreShownInPlaceUntilTheNextWrite) {
  SignalFrame source;
  WriteFloats(source, 5, {1, 2, 3, 4});
  const auto frame = source.GetBuffer();
  // Room for the frame at an aligned and at an unaligned address.
  const auto memory = std::make_shared<std::vector<uint8_t>>(frame.size() + kFrameAlignment + 1);
  uint8_t* aligned = memory->data();
  std::copy(frame.begin(), frame.end(), aligned);
  const std::vector<uint8_t> lentBytes(aligned, aligned + frame.size());

  SignalFrame slot;
  slot.Lend(memory, {aligned, frame.size()});
  EXPECT_EQ(slot.writeCount, 2);
  EXPECT_EQ(slot.GetBuffer().data(), aligned);
  EXPECT_EQ(slot.GetBuffer().size(), frame.size());
  EXPECT_EQ(ReadSignalFrame(slot)->counter(), 5u);

  // Writable bytes are a copy: the lent memory stays as it was read.
  const auto writable = slot.GetMutableBuffer();
  ASSERT_NE(writable.data(), aligned);
  EXPECT_EQ(std::vector<uint8_t>(writable.begin(), writable.end()), lentBytes);
  writable[writable.size() - 1] ^= 0xFF;
  EXPECT_EQ(std::vector<uint8_t>(aligned, aligned + frame.size()), lentBytes);
  EXPECT_EQ(slot.GetBuffer().data(), writable.data());

  // A write after a loan shows the written frame.
  slot.Lend(memory, {aligned, frame.size()});
  WriteFloats(slot, 6, {5, 6});
  EXPECT_EQ(ReadSignalFrame(slot)->counter(), 6u);
  slot.Lend(memory, {aligned, frame.size()});
  slot.CopyFrom(source.GetBuffer());
  EXPECT_NE(slot.GetBuffer().data(), aligned);
  EXPECT_EQ(ReadSignalFrame(slot)->counter(), 5u);

  // Bytes that do not start aligned are copied to where they do.
  uint8_t* unaligned = memory->data() + 1;
  std::copy(frame.begin(), frame.end(), unaligned);
  slot.Lend(memory, {unaligned, frame.size()});
  const auto shown = slot.GetBuffer();
  EXPECT_EQ(reinterpret_cast<uintptr_t>(shown.data()) % kFrameAlignment, 0u);
  EXPECT_EQ(std::vector<uint8_t>(shown.begin(), shown.end()), lentBytes);
}

}  // namespace
}  // namespace Halvex::Corvane
