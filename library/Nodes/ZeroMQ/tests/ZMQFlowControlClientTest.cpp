#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "Nodes/ZeroMQ/ZMQFlowControl.h"
#include "Nodes/ZeroMQ/ZMQSink.h"
#include "Nodes/ZeroMQ/tests/ZeroMQTestSupport.h"

namespace Halvex::Corvane {
namespace {

using namespace Testing;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kControlEP = 0x1aa4a563;
constexpr uint32_t kStreamEP = 0x64a24230;

// A control program in Python (Debian's python3-zmq) drives a small running
// flow: input -> zmqFlowControl -> zmqSink, whose frames it watches.
TEST(ZMQFlowControlClientTest, PythonClientBlocksRunsAndStopsARunningFlow) {
  EndpointDir dir;
  const std::string control = dir.Ipc("control");
  const std::string stream = dir.Ipc("stream");
  ZMQFlowControl flowControl(1);
  ZMQSink sink(2);
  Configure(flowControl, SectionBuilder().String(kControlEP, control));
  Configure(sink, SectionBuilder().String(kStreamEP, stream));
  flowControl.BuildUp();
  sink.BuildUp();

  ChildProcess client({CORVANE_PYTHON3, ZEROMQ_TEST_DIR "/flow_control_client.py", control, stream});
  ASSERT_TRUE(client.Started());
  std::atomic<bool> flowEnded{false};
  int clientExit = -1;
  // Should the client end without stopping the flow, this stops it, so a
  // failing test cannot hang.
  std::thread watchdog([&] {
    clientExit = client.Wait(std::chrono::seconds(30));
    if (!flowEnded) {
      Peer rescue(zmq::socket_type::req, control, true);
      rescue.Send("Stop");
      rescue.ReceiveText();
    }
  });

  std::array<SignalFrame, 2> frames;
  const uint32_t flowControlInputs[1] = {0};
  const uint32_t sinkInputs[1] = {1};
  ProcessResult result = ProcessResult::Continue;
  for (uint32_t counter = 0; result != ProcessResult::EndOfData; ++counter) {
    frames[0].CopyFrom(MakeFrame(counter, 1000 + counter));
    result = flowControl.Process(frames, flowControlInputs, 1);
    frames[1].SetStatus(result);
    sink.Process(frames, sinkInputs, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  flowEnded = true;
  sink.TearDown();
  flowControl.TearDown();
  watchdog.join();
  EXPECT_EQ(clientExit, 0);
}

}  // namespace
}  // namespace Halvex::Corvane
