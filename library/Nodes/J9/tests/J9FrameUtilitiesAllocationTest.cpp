// After their first frames the frame utilities must not touch the heap per
// frame: every operator new of this executable is counted.
#include <gtest/gtest.h>

#include "Core/testing/AllocationCounter.h"
#include "J9RfFrameTestSupport.h"

namespace {

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

// Allocations of `frames` Process calls after two to settle in; the inputs
// are written outside the count.
template <typename WriteInput>
uint64_t AllocationsPerRun(NodeUnderTest& node, WriteInput writeInput, int frames = 50) {
  uint64_t allocations = 0;
  for (int frame = 0; frame < frames + 2; ++frame) {
    writeInput(static_cast<uint32_t>(frame));
    const uint64_t before = Testing::ThreadAllocationCount();
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
    if (frame >= 2) {
      allocations += Testing::ThreadAllocationCount() - before;
    }
  }
  return allocations;
}

TEST(J9FrameUtilitiesAllocationTest, NoAllocationPerFrame) {
  const auto samples = RfSamples(2 * 192);
  {
    NodeUnderTest node("MframeMemoryRemovalNode");
    node.Configure(OwnSection({{Fnv1a("MFrameMemoryFactor"), FloatValue({0.4f})}}));
    EXPECT_EQ(AllocationsPerRun(node, [&](uint32_t frame) { WriteRfFrame(node.In(), 2, 192, samples, 1, 3, frame); }),
              0u);
  }
  {
    NodeUnderTest node("OldFormatConverter");
    EXPECT_EQ(AllocationsPerRun(node,
                                [&](uint32_t frame) {
                                  WriteOldFormatFrame(node.In(), {2, 192}, samples, {1, 0}, {1, 1}, frame);
                                }),
              0u);
  }
  {
    NodeUnderTest node("TxChannelDecimator");
    node.Configure(OwnSection({{0x388b6837, Int32Value({-1})}}));
    EXPECT_EQ(AllocationsPerRun(
                  node, [&](uint32_t frame) { WriteRfFrame(node.In(), 2, 192, samples, 1 + frame % 2, 3, frame); }),
              0u);
  }
}

}  // namespace
