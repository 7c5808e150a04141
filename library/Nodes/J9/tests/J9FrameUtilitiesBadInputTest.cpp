// Seeded random J9 RF frames, damaged in their shapes against their data,
// their element types and their masks, through the M-frame removal node, the
// old-format converter and the Tx-channel decimator. Only the nodes' own
// errors may come out, and whatever they write must be a well-formed frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "J9RfFrameTestSupport.h"

namespace {

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

// A usable frame of either layout, current (UInt32 masks) or older (Bool
// masks of shape [1, channels]), then damaged at random: arrays dropped,
// element types changed, shapes and data lengths set apart.
class FrameMutator {
 public:
  explicit FrameMutator(uint32_t seed) : random_(seed) {}

  FrameArrays Arrays() {
    const bool oldLayout = Chance(0.5);
    static const uint16_t kRows[] = {1, 2, 2, 2, 3};
    static const uint16_t kColumns[] = {32, 32, 32, 16, 8, 40};
    const uint16_t rows = kRows[Pick(std::size(kRows))];
    const uint16_t columns = kColumns[Pick(std::size(kColumns))];
    FrameArrays arrays;
    if (!Chance(0.05)) {
      arrays.push_back(RfArray(Rf({rows, columns})));
    }
    for (const uint32_t mask : {ARRAY_SEMANTIC_RADAR_TX_MASK, ARRAY_SEMANTIC_RADAR_RX_MASK}) {
      if (!Chance(0.05)) {
        arrays.emplace_back(mask, Mask(oldLayout, rows));
      }
    }
    std::shuffle(arrays.begin(), arrays.end(), random_);
    return arrays;
  }
  bool Chance(double p) { return std::bernoulli_distribution(p)(random_); }
  std::size_t Pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

 private:
  Shape AnyShape() {
    static const uint16_t kDimensions[] = {0, 1, 2, 3, 15, 16, 17, 32, 192, 200};
    Shape shape(Pick(4));
    for (auto& dimension : shape) {
      dimension = kDimensions[Pick(std::size(kDimensions))];
    }
    return shape;
  }
  // The shape's element count, or now and then one off it or any.
  std::size_t CountFor(const Shape& shape) {
    std::size_t count = 1;
    for (const auto dimension : shape) {
      count *= dimension;
    }
    count = std::min<std::size_t>(count, 1000);
    if (!Chance(0.15)) {
      return count;
    }
    switch (Pick(3)) {
      case 0:
        return count > 0 ? count - 1 : 0;
      case 1:
        return count + 1 + Pick(20);
      default:
        return Pick(500);
    }
  }
  ValueBuilder Rf(Shape shape) {
    if (Chance(0.1)) {
      shape = AnyShape();
    }
    const std::size_t count = CountFor(shape);
    if (Chance(0.05)) {
      return Int32Value(std::vector<int32_t>(count, 1), shape);
    }
    return FloatValue(RfSamples(count), shape);
  }
  ValueBuilder Mask(bool oldLayout, uint16_t channels) {
    Shape shape = oldLayout ? Shape{1, channels} : Shape{1};
    if (Chance(0.1)) {
      shape = AnyShape();
    }
    const std::size_t count = CountFor(shape);
    if (Chance(0.05)) {
      return FloatValue(std::vector<float>(count, 1.0f), shape);
    }
    if (oldLayout) {
      std::vector<uint8_t> bytes(count);
      for (auto& byte : bytes) {
        byte = static_cast<uint8_t>(Chance(0.1) ? Pick(3) : 1 - Pick(2) * Pick(2));
      }
      return BoolValue(bytes, shape);
    }
    std::vector<uint32_t> values(count);
    for (auto& value : values) {
      value = static_cast<uint32_t>(Chance(0.1) ? Pick(8) : 1 + Pick(3));
    }
    return UInt32Value(values, shape);
  }

  std::mt19937 random_;
};

// A frame a node wrote: each array holds as many values as its shape says.
void ExpectWellFormed(SignalFrame& slot) {
  const auto* frame = ReadSignalFrame(slot);
  ASSERT_NE(frame, nullptr);
  for (const uint32_t array : {ARRAY_SEMANTIC_RF_FLOAT32, ARRAY_SEMANTIC_RADAR_TX_MASK, ARRAY_SEMANTIC_RADAR_RX_MASK}) {
    const auto* value = FindVariantArray(frame, kRadarJ9, array);
    ASSERT_NE(value, nullptr);
    const auto shape = VectorSpan(value->shape());
    const uint64_t count = ArrayShape(shape.begin(), shape.end()).ElementCount();
    const std::size_t stored = value->float_data() != nullptr    ? value->float_data()->size()
                               : value->uint32_data() != nullptr ? value->uint32_data()->size()
                                                                 : 0;
    EXPECT_EQ(count, stored);
  }
}

TEST(J9FrameUtilitiesBadInputTest, MutatedFramesGiveOnlyTheNodesOwnErrors) {
  const char* const names[] = {"MframeMemoryRemovalNode", "OldFormatConverter", "TxChannelDecimator"};
  // Node tests keep pointers into their NodeUnderTest: never move one.
  std::unique_ptr<NodeUnderTest> nodes[3];
  const auto fresh = [&](std::size_t n) {
    nodes[n] = std::make_unique<NodeUnderTest>(names[n]);
    nodes[n]->Configure(
        OwnSection({{Fnv1a("MFrameMemoryFactor"), FloatValue({0.6f})}, {0x388b6837, Int32Value({-1})}}));
  };
  for (std::size_t n = 0; n < 3; ++n) {
    fresh(n);
  }
  FrameMutator mutator(20261217);
  int taken[3] = {};
  for (int round = 0; round < 3000; ++round) {
    SCOPED_TRACE(round);
    const auto arrays = mutator.Arrays();
    for (std::size_t n = 0; n < 3; ++n) {
      SCOPED_TRACE(names[n]);
      // Now and then a fresh node, whose first frame fixes its layout.
      if (mutator.Chance(0.05)) {
        fresh(n);
      }
      NodeUnderTest& node = *nodes[n];
      WriteRawFrame(node.In(), kRadarJ9, arrays, static_cast<uint32_t>(round));
      const auto before = node.Out().writeCount;
      try {
        if (node.Process() != ProcessResult::Continue) {
          continue;
        }
        ++taken[n];
        if (n == 1) {
          ExpectWellFormed(node.Out());
        } else if (n == 2) {
          EXPECT_EQ(Bytes(node.Out()), Bytes(node.In()));
        }
      } catch (const FlowProcessError&) {
        EXPECT_EQ(node.Out().writeCount, before);
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Semantic has bad datatype.");
      }
    }
  }
  // The mutations must leave each node some frames to take.
  for (std::size_t n = 0; n < 3; ++n) {
    EXPECT_GT(taken[n], 50) << names[n];
  }
}

}  // namespace
