/*
 * Exercises the buffering policies directly, without a node around them: which policy
 * Buffer::Create builds from a parameter section, what Push leaves in the store, and how Enable
 * and KeepEnabled bound an enabled period. The helpers pack settings into a section, serialize
 * small baseband frames and reduce the store to a list of counters, so that expectations are short
 * number lists. Timestamps are handed in by the tests, so the results do not depend on a clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/SignalFrameBuffer/Buffer.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using namespace Halvex::Corvane::SignalFrameBuffering;

namespace {

// Written out as literals, so a key changed on one side only makes Create report missing settings
// here.
constexpr uint32_t kBufferSizeFrames = 0x567cbf88;
constexpr uint32_t kEnableForFrames = 0xe0fd276f;
constexpr uint32_t kBufferSizeTime = 0xce980e3b;
constexpr uint32_t kEnableForTime = 0x4781bd04;

std::unique_ptr<Buffer> Create(std::initializer_list<std::pair<uint32_t, ValueBuilder>> entries) {
  // The bytes die when this helper returns, so a buffer must not keep referring to the section it
  // was created from.
  const auto bytes = OwnSection(entries).Finish();
  return Buffer::Create(ParameterHelper::FindSection(bytes, kNodeSection));
}

std::vector<uint8_t> FrameAt(uint32_t counter, uint64_t timestamp) {
  SignalFrame slot;
  WriteBaseband(slot, counter, timestamp, {1.0f, 2.0f});
  return Bytes(slot);
}

std::vector<uint32_t> StoredCounters(const Buffer& buffer) {
  std::vector<uint32_t> counters;
  // Goes from the front of the store to its back, which is newest first in the expectations below.
  for (const auto& frame : buffer.frames) {
    counters.push_back(ReadSignalFrame(frame)->counter());
  }
  return counters;
}

TEST(BufferTest, CreateChoosesThePolicyFromTheKeys) {
  struct Case {
    std::string name;
    std::unique_ptr<Buffer> buffer;
    bool byFrames;
    uint64_t limit;
    uint64_t remaining;
    bool enabled;
  };
  // Limits and periods count frames or milliseconds: 2.0 s gives 2000, and 0.0015 s is 1.5 ms, of
  // which 1 is left. An enabling key alone is enough to choose a policy and leaves the limit at 0.
  Case cases[] = {
      {"frames", Create({{kBufferSizeFrames, Int32Value({3})}}), true, 3, 0, false},
      {"frames, enabled", Create({{kEnableForFrames, Int32Value({2})}}), true, 0, 2, true},
      {"time", Create({{kBufferSizeTime, FloatValue({2.0f})}}), false, 2000, 0, false},
      {"time, enabled", Create({{kBufferSizeTime, FloatValue({0.0015f})}, {kEnableForTime, FloatValue({1.5f})}}),
       false, 1, 1500, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A null cast shows only that the buffer is not the frame policy; the time rows are told apart
    // further by their millisecond limits.
    EXPECT_EQ(dynamic_cast<BufferFrames*>(c.buffer.get()) != nullptr, c.byFrames);
    EXPECT_EQ(c.buffer->limit, c.limit);
    EXPECT_EQ(c.buffer->remaining, c.remaining);
    EXPECT_EQ(c.buffer->enabled, c.enabled);
  }
}

TEST(BufferTest, CreateRefusesMissingMixedAndNegativeSettings) {
  // Catches FlowProcessError alone, so an exception of another type escapes and fails the test.
  // The expected text is a std::string, which makes the comparison go by content and not by
  // pointer.
  const auto expectProcessError = [](auto create, const std::string& text) {
    try {
      create();
      ADD_FAILURE() << text;
    } catch (const FlowProcessError& error) {
      EXPECT_EQ(error.what(), text);
    }
  };
  expectProcessError([] { Buffer::Create({}); }, "Must configure SignalFrameBuffer for Frames or Time");
  expectProcessError([] { Create({{Fnv1a("Other"), Int32Value({1})}}); },
                     "Must configure SignalFrameBuffer for Frames or Time");
  // A frame count given as a float is not a frame count.
  expectProcessError([] { Create({{kBufferSizeFrames, FloatValue({3.0f})}}); },
                     "Must configure SignalFrameBuffer for Frames or Time");
  expectProcessError([] { Create({{kBufferSizeFrames, Int32Value({5})}, {kBufferSizeTime, FloatValue({1.0f})}}); },
                     "Cannot mix Frames and Time settings in SignalFrameBuffer");

  // A setting that is present but cannot be converted gives FlowConfigurationError, whereas
  // missing or mixed settings give FlowProcessError.
  try {
    Create({{kBufferSizeFrames, Int32Value({-1})}});
    FAIL() << "negative frame count accepted";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "bad numeric conversion: negative overflow");
  }
  // None of these has an unsigned millisecond count. NaN needs its own row because it compares
  // false with everything and so passes a plain test for negative values.
  for (const float seconds : {-1.0f, NAN, INFINITY}) {
    EXPECT_THROW(Create({{kEnableForTime, FloatValue({seconds})}}), FlowConfigurationError) << seconds;
  }
}

TEST(BufferTest, FramePolicyKeepsTheNewestFrames) {
  auto three = Create({{kBufferSizeFrames, Int32Value({3})}});
  for (uint32_t counter = 1; counter <= 5; ++counter) {
    three->Push(FrameAt(counter, 0), 0);
  }
  EXPECT_EQ(StoredCounters(*three), (std::vector<uint32_t>{5, 4, 3}));

  // A limit of 0 still leaves the newest frame in the store: pushing 2 removes 1 but not 2 itself.
  auto none = Create({{kBufferSizeFrames, Int32Value({0})}});
  none->Push(FrameAt(1, 0), 0);
  none->Push(FrameAt(2, 0), 0);
  EXPECT_EQ(StoredCounters(*none), (std::vector<uint32_t>{2}));
}

TEST(BufferTest, TimePolicyDropsFramesOlderThanTheSpan) {
  auto twoSeconds = Create({{kBufferSizeTime, FloatValue({2.0f})}});
  const uint64_t base = 1700000000000;
  // The counters are indexes into this list. Counter 3 is the frame of 2000, which is 1999 ms old
  // at the last push and so just stays.
  const uint64_t offsets[] = {0, 1000, 1999, 2000, 3999};
  for (uint32_t i = 0; i < 5; ++i) {
    twoSeconds->Push(FrameAt(i, base + offsets[i]), base + offsets[i]);
  }
  // At 3999 the frames of 1999 (2000 ms older) and before are gone.
  EXPECT_EQ(StoredCounters(*twoSeconds), (std::vector<uint32_t>{4, 3}));

  // While enabled nothing is dropped.
  twoSeconds->enabled = true;
  // Frame 4 is now 5001 ms old and frame 3 is 7000 ms old, both past the span, so only the enabled
  // state explains that they remain.
  twoSeconds->Push(FrameAt(5, base + 9000), base + 9000);
  EXPECT_EQ(StoredCounters(*twoSeconds), (std::vector<uint32_t>{5, 4, 3}));

  // Unlike a frame limit of 0, a span of 0 keeps nothing: the frame just pushed has age 0, which
  // already reaches the span.
  auto nothing = Create({{kBufferSizeTime, FloatValue({0.0f})}});
  nothing->Push(FrameAt(1, base), base);
  EXPECT_TRUE(nothing->frames.empty());
}

TEST(BufferTest, EnabledPeriods) {
  auto frames = Create({{kBufferSizeFrames, Int32Value({1})}});
  const auto message = OwnSection({{kEnableForFrames, Int32Value({2})}}).Finish();
  // A section without the enabling key must be turned down and leave the buffer disabled.
  EXPECT_FALSE(frames->Enable(ParameterHelper::FindSection(message, Fnv1a("Other"))));
  EXPECT_FALSE(frames->enabled);
  ASSERT_TRUE(frames->Enable(ParameterHelper::FindSection(message, kNodeSection)));
  // The caller owns the reference time and its flag; KeepEnabled receives both on each check, so
  // the start of a timed period outlives the single call.
  uint64_t reference = 0;
  bool referenceSet = false;
  EXPECT_TRUE(frames->KeepEnabled(reference, referenceSet, 0));
  EXPECT_TRUE(frames->KeepEnabled(reference, referenceSet, 0));
  EXPECT_FALSE(frames->KeepEnabled(reference, referenceSet, 0));

  // One second, frames 100 ms apart: the first check starts the reference,
  // the second sets it, the frame 1000 ms after it ends the period.
  auto time = Create({{kEnableForTime, FloatValue({1.0f})}});
  std::vector<bool> keeps;
  for (uint64_t timestamp = 5000; timestamp <= 6200; timestamp += 100) {
    keeps.push_back(time->KeepEnabled(reference, referenceSet, timestamp));
  }
  EXPECT_EQ(reference, 5100u);
  // Thirteen checks: 5000 to 6000 give eleven times true, then 6100 and 6200 give false.
  const std::vector<bool> expected = {true, true, true, true, true, true, true, true, true, true, true, false, false};
  EXPECT_EQ(keeps, expected);
}

}  // namespace
