// The J9 channel mask reader: UInt32 masks and the Bool masks converters
// write give the same bits.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// Keeps a missing mask apart from a mask of 0: std::nullopt means no value was found, while the
// flags {0, 0} give the value 0.
std::optional<uint32_t> MaskOf(SignalFrame& slot) {
  return ReadChannelMask(ReadSignalFrame(slot), ARRAY_SEMANTIC_RADAR_TX_MASK);
}

TEST(ChannelMaskTest, BoolAndUInt32MasksGiveTheSameBits) {
  struct Case {
    std::vector<uint8_t> flags;  // Bool elements, any non-zero byte true
    uint32_t bits;
  };
  // Element i sets bit i: {0, 1} gives 2 and {1, 0, 1} gives 1 + 4 = 5. The 7 in {1, 7} must count
  // as one set flag, giving 3, not be mixed into the bits as a number.
  const Case cases[] = {{{1}, 1u}, {{0, 1}, 2u}, {{1, 7}, 3u}, {{0, 0}, 0u}, {{1, 0, 1}, 5u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    SignalFrame slot;
    const uint16_t count = static_cast<uint16_t>(c.flags.size());
    WriteRawFrame(slot, SIGNAL_SEMANTIC_RADAR_J9, {{ARRAY_SEMANTIC_RADAR_TX_MASK, BoolValue(c.flags, {1, count})}});
    EXPECT_EQ(MaskOf(slot), c.bits) << "Bool";
    WriteArray<uint32_t>(slot, 1, 1, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RADAR_TX_MASK, {1}, {c.bits});
    EXPECT_EQ(MaskOf(slot), c.bits) << "UInt32";
  }
}

TEST(ChannelMaskTest, MissingOrEmptyMasksGiveNoneAndOtherTypesAreRefused) {
  SignalFrame slot;
  // The frame does hold a value of 1, but under the RX semantic, so a reader that ignored the
  // semantic would fail here.
  WriteArray<uint32_t>(slot, 1, 1, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RADAR_RX_MASK, {1}, {1});
  EXPECT_EQ(MaskOf(slot), std::nullopt) << "only the other mask";
  WriteRawFrame(slot, SIGNAL_SEMANTIC_RADAR_J9, {{ARRAY_SEMANTIC_RADAR_TX_MASK, UInt32Value({})}});
  EXPECT_EQ(MaskOf(slot), std::nullopt) << "no UInt32 value";
  WriteRawFrame(slot, SIGNAL_SEMANTIC_RADAR_J9, {{ARRAY_SEMANTIC_RADAR_TX_MASK, BoolValue({})}});
  EXPECT_EQ(MaskOf(slot), std::nullopt) << "no Bool value";
  WriteArray<int32_t>(slot, 1, 1, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RADAR_TX_MASK, {1}, {1});
  try {
    MaskOf(slot);
    // FAIL returns from the test without throwing, so the handler below sees just the reader's
    // error.
    FAIL() << "an Int32 mask was read";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Semantic has bad datatype.");
  }
}

}  // namespace
