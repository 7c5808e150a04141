/*
 * Checks a memory service that keeps blocks, keyed by id, in a single byte buffer. Reserve adds a
 * block and Replace swaps the whole table, and both lay the buffer out anew. Acquire then hands
 * out a span into the buffer and raises the block's use count, and Release lowers it. Since a new
 * layout may move the bytes, blocks are reserved first and acquired afterwards.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Core/FlowSharedMemoryImpl.h"
#include "Core/Log.h"

using namespace Halvex::Corvane;
using ::testing::HasSubstr;

namespace {

// Collects log lines for as long as it lives. The log function holds this object's address, so the
// destructor has to remove it; otherwise a later log line would write into a dead vector.
class CapturedLog {
 public:
  CapturedLog() {
    OutputToFunction::Set([this](LogLevel level, const char* text) { lines.emplace_back(level, text); });
  }
  ~CapturedLog() { OutputToFunction::Clear(); }
  std::vector<std::pair<LogLevel, std::string>> lines;
};

// Turns a refusal into its text. Other exception types pass through and fail the test, and a call
// that succeeds gives a text that matches none of the expected messages.
template <typename Call>
std::string RefusalOf(Call call) {
  try {
    call();
  } catch (const FlowSharedMemoryServiceError& error) {
    return error.what();
  }
  return "(no error)";
}

uintptr_t Address(gsl::span<uint8_t> span) { return reinterpret_cast<uintptr_t>(span.data()); }

}  // namespace

TEST(FlowSharedMemoryTest, EmptyServiceKnowsNoBlock) {
  FlowSharedMemoryImpl memory;
  memory.LayoutMemory();
  EXPECT_TRUE(memory.Blocks().empty());
  EXPECT_TRUE(memory.Buffer().empty());
  EXPECT_EQ(RefusalOf([&] { memory.Acquire(1, 0, 1); }), "Memory block not found.");
}

TEST(FlowSharedMemoryTest, LayoutFollowsIdOrderWithAlignmentSlack) {
  FlowSharedMemoryImpl memory;
  MemoryBlockT blocks;
  blocks.emplace(5, MemoryBlock{3, 1, 0, 0, 0});
  blocks.emplace(2, MemoryBlock{8, 8, 0, 0, 0});
  memory.Replace(blocks);

  // A block takes its size plus alignment - 1 bytes of slack, because the buffer itself may start
  // at any address: 8 + 7 for block 2 and 3 + 0 for block 5 make 18. Block 2 comes first although
  // it was inserted last.
  EXPECT_EQ(memory.Buffer().size(), 18u);
  const auto start = reinterpret_cast<uintptr_t>(memory.Buffer().data());
  const auto block2 = memory.Acquire(2, 8, 8);
  const auto block5 = memory.Acquire(5, 3, 1);
  EXPECT_EQ(Address(block2) % 8, 0u);
  EXPECT_LT(Address(block2) - start, 8u);
  EXPECT_EQ(Address(block5), Address(block2) + 8);
  EXPECT_LE(Address(block5) + 3, start + memory.Buffer().size());
}

TEST(FlowSharedMemoryTest, ReservedBlocksAreAlignedAndDisjoint) {
  FlowSharedMemoryImpl memory;
  const struct {
    uint32_t id;
    uint64_t size;
    uint16_t alignment;
  } requests[] = {{9, 5, 1}, {3, 7, 64}, {7, 1, 2}, {1, 33, 16}, {4, 0, 4096}};
  for (const auto& r : requests) {
    memory.Reserve(r.id, r.size, r.alignment);
  }
  std::vector<std::pair<uintptr_t, uintptr_t>> ranges;
  // A second loop, because Reserve refuses while a block is held and would move the spans already
  // handed out.
  for (const auto& r : requests) {
    const auto span = memory.Acquire(r.id, r.size, r.alignment);
    EXPECT_EQ(Address(span) % r.alignment, 0u) << r.id;
    ranges.emplace_back(Address(span), Address(span) + r.size);
  }
  const auto start = reinterpret_cast<uintptr_t>(memory.Buffer().data());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_GE(ranges[i].first, start);
    EXPECT_LE(ranges[i].second, start + memory.Buffer().size());
    for (size_t j = i + 1; j < ranges.size(); ++j) {
      EXPECT_TRUE(ranges[i].second <= ranges[j].first || ranges[j].second <= ranges[i].first);
    }
  }
}

TEST(FlowSharedMemoryTest, UseCountsPairAcquireWithRelease) {
  FlowSharedMemoryImpl memory;
  memory.Reserve(7, 16, 4);
  // A request for zero bytes still counts as a use and needs its own Release.
  const auto empty = memory.Acquire(7, 0, 4);
  EXPECT_TRUE(empty.empty());
  const auto part = memory.Acquire(7, 8, 2);  // less than the block holds
  EXPECT_EQ(part.size(), 8u);
  EXPECT_EQ(memory.Blocks().at(7).useCount, 2u);
  EXPECT_TRUE(memory.Release(7));
  EXPECT_TRUE(memory.Release(7));
  EXPECT_EQ(RefusalOf([&] { memory.Release(7); }), "Memory block not found or multiple release requested.");
  EXPECT_EQ(RefusalOf([&] { memory.Release(8); }), "Memory block not found or multiple release requested.");
}

// The limits are the reserved 16 bytes and alignment 8. An alignment of 6 is below 8 but not a
// power of two, so it gets the other message. A refused Acquire must not raise the use count, or
// the block could not be freed for a new layout.
TEST(FlowSharedMemoryTest, AcquireRefusals) {
  FlowSharedMemoryImpl memory;
  memory.Reserve(1, 16, 8);
  const std::string tooMuch = "Nodes are not allowed to access a block with a smaller size and alignment.";
  const std::string badAlignment = "Alignment must be a non zero integer of power of 2.";
  EXPECT_EQ(RefusalOf([&] { memory.Acquire(1, 17, 8); }), tooMuch);
  EXPECT_EQ(RefusalOf([&] { memory.Acquire(1, 16, 16); }), tooMuch);
  EXPECT_EQ(RefusalOf([&] { memory.Acquire(1, 16, 0); }), badAlignment);
  EXPECT_EQ(RefusalOf([&] { memory.Acquire(1, 16, 6); }), badAlignment);
  EXPECT_EQ(memory.Blocks().at(1).useCount, 0u);
}

// Reserving a present id succeeds with a warning if the block is large enough, and the block keeps
// its 32 bytes. It is not grown: 33 bytes or alignment 16 is refused.
TEST(FlowSharedMemoryTest, ReserveOfPresentBlock) {
  CapturedLog log;
  FlowSharedMemoryImpl memory;
  memory.Reserve(3, 32, 8);
  memory.Reserve(3, 16, 4);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, LogLevel::Warning);
  EXPECT_EQ(log.lines[0].second, "WARNING: Memory with ID:  already reserved.\n");
  EXPECT_EQ(memory.Blocks().at(3).size, 32u);

  EXPECT_EQ(RefusalOf([&] { memory.Reserve(3, 33, 8); }), "Smaller memory size and Alignment reserved.");
  EXPECT_EQ(RefusalOf([&] { memory.Reserve(3, 32, 16); }), "Smaller memory size and Alignment reserved.");
}

TEST(FlowSharedMemoryTest, ReserveRefusalsLeaveTheTableAsItWas) {
  CapturedLog log;
  FlowSharedMemoryImpl memory;
  memory.Reserve(4, 8, 4);
  const auto held = memory.Acquire(4, 8, 4);
  const std::vector<uint8_t> before = memory.Buffer();

  EXPECT_EQ(RefusalOf([&] { memory.Reserve(9, 8, 4); }), "Memory block not released.");
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0].first, LogLevel::Error);
  EXPECT_EQ(log.lines[0].second, "Memory block with ID: 4 not released.\n");
  EXPECT_EQ(RefusalOf([&] { memory.Acquire(9, 8, 4); }), "Memory block not found.");
  EXPECT_EQ(memory.Buffer().data() + memory.Blocks().at(4).offset, held.data());

  // While block 4 is held, Reserve refuses for that reason, so it is released to let the checks
  // below reach their own refusals.
  memory.Release(4);
  EXPECT_EQ(RefusalOf([&] { memory.Reserve(9, 8, 0); }), "Alignment must be a non zero integer of power of 2.");
  EXPECT_EQ(RefusalOf([&] { memory.Reserve(9, 8, 12); }), "Alignment must be a non zero integer of power of 2.");
  // The slack for alignment 2 is 1 byte, and UINT64_MAX + 1 would wrap to 0, giving a tiny buffer
  // for a huge block.
  EXPECT_THAT(RefusalOf([&] { memory.Reserve(9, UINT64_MAX, 2); }), HasSubstr("exceed"));
  EXPECT_EQ(memory.Blocks().size(), 1u);
  EXPECT_EQ(memory.Buffer(), before);
}

// Unlike Reserve, Replace goes ahead while block 1 is still held, so spans from the old table must
// not be used afterwards. Memory model 7 is taken over, the use count starts at 0, and 6 bytes
// plus 1 of slack make 7.
TEST(FlowSharedMemoryTest, ReplaceInstallsAFreshTable) {
  FlowSharedMemoryImpl memory;
  memory.Reserve(1, 4, 1);
  memory.Acquire(1, 4, 1);
  MemoryBlockT blocks;
  blocks.emplace(2, MemoryBlock{6, 2, 7, 0, 5});
  memory.Replace(blocks);
  EXPECT_EQ(memory.Blocks().count(1), 0u);
  EXPECT_EQ(memory.Blocks().at(2).useCount, 0u);
  EXPECT_EQ(memory.Blocks().at(2).memoryModel, 7u);
  EXPECT_EQ(memory.Buffer().size(), 7u);
}
