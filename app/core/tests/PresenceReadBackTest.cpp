// Frames of the library's simple presence node read back as the program
// reads a tapped human_presence frame, with and without its debug signal:
// the node writes centimetres, the program's records hold millimetres.
#include <gtest/gtest.h>

#include "FrameExtraction.h"
#include "Nodes/AppNodes/tests/SimpleNodeFrames.h"

namespace Halvex {
namespace {

using namespace Corvane;
using namespace Corvane::testing;

// Each pass builds its own node, so nothing of the run without debug reaches the run with it. Both
// must give the same records, whatever else the debug signal adds to the frame.
TEST(PresenceReadBackTest, SimpleNodeFramesGiveStateDistanceConfidenceAndStamps) {
  for (const bool debug : {false, true}) {
    SCOPED_TRACE(debug ? "debug on" : "debug off");
    NodeUnderTest node("AppLogicSimpleNode");
    TestParameterSet parameters =
        OwnSection({{Fnv1a("M"), Int32Value({0, 1})}, {Fnv1a("N"), Int32Value({1, 1})}});
    parameters.Set(kNodeSection, Fnv1a("EnableDebug"), BoolValue({static_cast<uint8_t>(debug)}));
    node.Configure(parameters);
    node.node->BuildUp();
    const std::vector<uint16_t> powerShape{1, 8};
    WriteClusterFrame(node.In(), 41, ClusterRow(2.345f, 812.5f), &powerShape);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const auto frame = Bytes(node.Out());
    // The FlatBuffers accessor points into the bytes of frame, so they have to stay in a named
    // variable until the record is read.
    const auto present = humanPresenceRecord(Serialization::GetSizePrefixedSignalFrame(frame.data()));
    ASSERT_TRUE(present.has_value());
    EXPECT_EQ(present->state, PresenceState::Presence);
    EXPECT_EQ(present->distance, 2340) << "2.345 m written as 234 cm, read back in millimetres";
    // The row's 812.5 loses its fraction here, just as 234.5 cm became 234.
    EXPECT_EQ(present->confidence, 812);
    EXPECT_EQ(present->sequenceNumber, 41);
    EXPECT_EQ(present->timestamp, 1041u);

    // An empty row still gives a frame with a record: no presence, and zeros instead of the 2340
    // and 812 of the frame before.
    WriteClusterFrame(node.In(), 42, {}, &powerShape);
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    const auto emptyFrame = Bytes(node.Out());
    const auto absent = humanPresenceRecord(Serialization::GetSizePrefixedSignalFrame(emptyFrame.data()));
    ASSERT_TRUE(absent.has_value());
    EXPECT_EQ(absent->state, PresenceState::NoPresence);
    EXPECT_EQ(absent->distance, 0);
    EXPECT_EQ(absent->confidence, 0);
  }
}

}  // namespace
}  // namespace Halvex
