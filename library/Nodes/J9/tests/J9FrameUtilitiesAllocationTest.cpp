// After their first frames the frame utilities must not touch the heap per
// frame: every operator new of this executable is counted.
#include <gtest/gtest.h>

#include "Core/testing/AllocationCounter.h"
#include "J9RfFrameTestSupport.h"

namespace {

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

struct Allocations {
  uint64_t settling = 0;  // the first two frames
  uint64_t steady = 0;    // every later one
};

// Allocations of the Process calls; the inputs are written outside the count.
template <typename WriteInput>
Allocations CountAllocations(NodeUnderTest& node, WriteInput writeInput, int frames = 50) {
  Allocations allocations;
  for (int frame = 0; frame < frames; ++frame) {
    writeInput(static_cast<uint32_t>(frame));
    const uint64_t before = Testing::ThreadAllocationCount();
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    (frame < 2 ? allocations.settling : allocations.steady) += Testing::ThreadAllocationCount() - before;
  }
  return allocations;
}

TEST(J9FrameUtilitiesAllocationTest, NoAllocationPerFrame) {
  const auto samples = RfSamples(2 * 192);
  {
    NodeUnderTest node("MframeMemoryRemovalNode");
    node.Configure(OwnSection({{Fnv1a("MFrameMemoryFactor"), FloatValue({0.4f})}}));
    const auto allocations =
        CountAllocations(node, [&](uint32_t frame) { WriteRfFrame(node.In(), 2, 192, samples, 1, 3, frame); });
    EXPECT_GT(allocations.settling, 0u) << "the model is built on the first frame: the count must see it";
    EXPECT_EQ(allocations.steady, 0u);
  }
  {
    NodeUnderTest node("OldFormatConverter");
    EXPECT_EQ(CountAllocations(node,
                               [&](uint32_t frame) {
                                 WriteOldFormatFrame(node.In(), {2, 192}, samples, {1, 0}, {1, 1}, frame);
                               })
                  .steady,
              0u);
  }
  {
    NodeUnderTest node("TxChannelDecimator");
    node.Configure(OwnSection({{0x388b6837, Int32Value({-1})}}));
    EXPECT_EQ(CountAllocations(
                  node, [&](uint32_t frame) { WriteRfFrame(node.In(), 2, 192, samples, 1 + frame % 2, 3, frame); })
                  .steady,
              0u);
  }
}

}  // namespace
