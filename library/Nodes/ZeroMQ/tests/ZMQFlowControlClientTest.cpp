#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Core/Hash.h"
#include "Nodes/ZeroMQ/tests/ZeroMQTestSupport.h"

namespace Halvex::Corvane {
namespace {

using namespace Testing;
using namespace literals;

constexpr uint32_t kControlEP = 0x1aa4a563;
constexpr uint32_t kStreamEP = 0x64a24230;
constexpr uint32_t kWaitMode = 0x534e7732;
constexpr uint32_t kWaitMS = 0xfb34522c;

// A control program in Python (Debian's python3-zmq) drives a flow running
// in a process of its own: generator -> zmqFlowControl -> zmqSink, whose
// frames it watches. Block must hold the frames, Run bring them back, Stop
// end the flow.
TEST(ZMQFlowControlClientTest, PythonClientBlocksRunsAndStopsARunningFlow) {
  EndpointDir dir;
  const std::string control = dir.Ipc("control");
  const std::string stream = dir.Ipc("stream");
  FlowFile()
      .Node(1, "generator", kRoot, {}, 1, SectionBuilder("Generator"_id).Int32("MaxFrameCount"_id, 1000000).Finish())
      .Node(2, "wait", 0, {}, 2, SectionBuilder().String(kWaitMode, "Continue").Int32(kWaitMS, 2).Finish())
      .Node(3, "zmqFlowControl", 0, {1}, 3, SectionBuilder().String(kControlEP, control).Finish())
      .Node(4, "zmqSink", 0, {3}, 4, SectionBuilder().String(kStreamEP, stream).Finish())
      .Write(dir.File("controlled.flow"));

  ChildProcess client({CORVANE_PYTHON3, ZEROMQ_TEST_DIR "/flow_control_client.py", control, stream});
  ChildProcess flow({ZEROMQ_FLOW_HOST, dir.File("controlled.flow"), dir.File("controlled.tap")});
  ASSERT_TRUE(client.Started() && flow.Started());
  EXPECT_EQ(client.Wait(std::chrono::seconds(30)), 0);
  // A flow left blocked by a failing client is killed.
  EXPECT_EQ(flow.Wait(std::chrono::seconds(5)), 0);
}

}  // namespace
}  // namespace Halvex::Corvane
