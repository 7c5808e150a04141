/*
 * Tests a node that fetches its frame from a host function and copies it into its output slot. The
 * fixture installs a host function with a chosen answer, runs the node once on two slots with slot
 * 1 as output, and compares the result and the slot's content. A frame is checked before the copy,
 * so a bad or missing one leaves the slot as it was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Core/Errors.h"
#include "Core/FrameInputNode.h"
#include "Core/Log.h"
#include "TestFlow.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;

namespace {

class FrameInputNodeTest : public ::testing::Test {
 protected:
  // The host function is static, so it outlives the node and the fixture. It captures both the
  // fixture and local variables by reference, and a later test must not call it; the first test
  // also needs it unset.
  void TearDown() override {
    FrameInputNode::ReadFrame() = nullptr;
    OutputToFunction::Clear();
  }

  // Runs the node once against a host that answers `result` with `bytes`.
  ProcessResult ProcessWith(int result, const std::vector<uint8_t>* bytes) {
    FrameInputNode::ReadFrame() = [&, result, bytes](uint32_t nodeId, const uint8_t** data, std::size_t* size) {
      askedBy = nodeId;
      // Null stands for a host that answers without touching the two outputs.
      if (bytes != nullptr) {
        *data = bytes->data();
        *size = bytes->size();
      }
      return result;
    };
    return node.Process(frames, {}, 1);
  }

  std::vector<uint8_t> Frame(uint32_t counter) {
    SignalFrame slot;
    WriteFrame(slot, counter);
    auto buffer = slot.GetBuffer();
    return {buffer.begin(), buffer.end()};
  }

  FrameInputNode node{42};
  std::vector<SignalFrame> frames = std::vector<SignalFrame>(2);
  uint32_t askedBy = 0;
};

}  // namespace

TEST_F(FrameInputNodeTest, WithoutHostFunctionTheDataHasEnded) {
  EXPECT_EQ(node.Process(frames, {}, 1), ProcessResult::EndOfData);
}

// The host's number is taken over as the result, and a frame that comes with EndOfData (2) is
// still copied. The counters 9 and 11 differ, so the second round cannot pass on the first one's
// frame.
TEST_F(FrameInputNodeTest, HostFrameIsCopiedIntoTheOutputSlot) {
  for (int result : {0, 2}) {
    const auto frame = Frame(9 + result);
    EXPECT_EQ(ProcessWith(result, &frame), static_cast<ProcessResult>(result));
    EXPECT_EQ(askedBy, 42u);
    const auto written = frames[1].GetBuffer();
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), frame);
    EXPECT_EQ(ReadFrame(frames[1])->counter(), 9u + result);
  }
}

TEST_F(FrameInputNodeTest, DamagedHostFramesAreRefusedBeforeAnyNodeReadsThem) {
  const auto frame = Frame(3);
  std::vector<uint8_t> padded = frame;
  // One byte too many or too few is enough for a refusal: the length word has to match the size
  // the host reports.
  padded.push_back(0);
  std::vector<uint8_t> cut(frame.begin(), frame.end() - 1);
  // A length word claiming 0x14 bytes over a root offset past the data.
  std::vector<uint8_t> lyingRoot{0x01, 0x00, 0x88, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0e};
  // Puts counter 3 into the slot, so that the loop can show a refused frame did not overwrite it.
  ASSERT_EQ(ProcessWith(0, &frame), ProcessResult::Continue);
  for (std::vector<uint8_t>* bytes : {&padded, &cut, &lyingRoot}) {
    EXPECT_THROW(ProcessWith(0, bytes), FlowProcessError) << bytes->size();
    EXPECT_EQ(ReadFrame(frames[1])->counter(), 3u);
  }
}

// The host may hand its frame over at any address; it is checked and copied
// without a read the frame's alignment would forbid.
TEST_F(FrameInputNodeTest, HostFrameAtAnOddAddressIsTaken) {
  const auto frame = Frame(4);
  std::vector<uint8_t> shifted(frame.size() + 1);
  std::copy(frame.begin(), frame.end(), shifted.begin() + 1);
  FrameInputNode::ReadFrame() = [&](uint32_t, const uint8_t** data, std::size_t* size) {
    *data = shifted.data() + 1;
    *size = frame.size();
    return 0;
  };
  ASSERT_EQ(node.Process(frames, {}, 1), ProcessResult::Continue);
  const auto written = frames[1].GetBuffer();
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), frame);
}

TEST_F(FrameInputNodeTest, NoFrameLeavesTheSlotAndNeverPassesForANewFrame) {
  const auto previous = Frame(5);
  frames[1].CopyFrom(previous);
  const std::vector<uint8_t> lengthOnly{0, 0, 0, 0};
  struct Case {
    int hostResult;
    const std::vector<uint8_t>* bytes;
    ProcessResult expected;
    bool warns;
  };
  // Continue (0) without a frame becomes Break with a warning, since later nodes would otherwise
  // take the old frame for a new one. The other answers promise no frame, so they pass unchanged
  // and without a warning. A bare length word of zero counts as no frame, not as a damaged one.
  const Case cases[] = {
      {0, nullptr, ProcessResult::Break, true},
      {0, &lengthOnly, ProcessResult::Break, true},
      {2, nullptr, ProcessResult::EndOfData, false},
      {2, &lengthOnly, ProcessResult::EndOfData, false},
      {1, nullptr, ProcessResult::Break, false},
      {3, nullptr, ProcessResult::EndOfSubgraphData, false},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<LogLevel, std::string>> lines;
    // Replaces the function of the round before, whose vector no longer exists.
    OutputToFunction::Set([&](LogLevel level, const char* text) { lines.emplace_back(level, text); });
    EXPECT_EQ(ProcessWith(c.hostResult, c.bytes), c.expected) << c.hostResult;
    EXPECT_EQ(ReadFrame(frames[1])->counter(), 5u);
    if (c.warns) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].first, LogLevel::Warning);
      EXPECT_EQ(lines[0].second, "frameInput node 42 got no frame from the host\n");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}
