/*
 * Drives a flow-control node through real sockets, with the test playing the controller that sends
 * commands and reads replies. The fixture's Command runs send, poll and reply on one thread; tests
 * of a blocked node run Process on another thread, so that the test can still send. The later
 * tests turn the roles round: the node itself commands a remote flow at BuildUp and TearDown,
 * against a silent endpoint, a second node or a scripted replier.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/ZeroMQ/ZMQFlowControl.h"
#include "Nodes/ZeroMQ/tests/ZeroMQTestSupport.h"

namespace Halvex::Corvane {
namespace {

using namespace Testing;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFlowControl = 0x622b0ece;
constexpr uint32_t kControlEP = 0x1aa4a563;
constexpr uint32_t kRemoteControlEP = 0x72bc4909;
constexpr uint32_t kRemoteBuildUpCommand = 0x2afca529;
constexpr uint32_t kRemoteTearDownCommand = 0xd50d1cdc;

const uint32_t kInput[1] = {0};

// Slot 0 holds the input frame, slot 1 is the output.
class ZMQFlowControlTest : public ::testing::Test {
 protected:
  ZMQFlowControlTest() { frames[0].CopyFrom(input); }

  ProcessResult Process() { return node.Process(frames, kInput, 1); }

  // Sends a command, lets the node take it and returns the reply.
  std::optional<std::string> Command(const std::string& text) {
    EXPECT_TRUE(controller.Send(text));
    // The command must be queued before this call and the reply read after it, since all three
    // steps share the test's thread.
    node.PollCommand(3000, true);
    return controller.ReceiveText();
  }

  // Process of a node that may block; a test that leaves it blocked fails
  // and releases it with "Stop".
  ProcessResult ProcessWithin(std::future<ProcessResult>& result, std::chrono::seconds limit) {
    if (result.wait_for(limit) == std::future_status::timeout) {
      ADD_FAILURE() << "Process is still blocked";
      controller.Send("Stop");
      // The reply is read as well, because a REQ socket must receive before it can send again.
      controller.ReceiveText();
    }
    // Would wait without limit on a blocked Process, hence the "Stop" above.
    return result.get();
  }

  // Members are destroyed in reverse order: the node first, then the log and the controller, and
  // the directory that holds the ipc endpoints last.
  EndpointDir dir;
  const std::string control = dir.Ipc("control");
  Peer controller{zmq::socket_type::req, control, true};
  LogCapture log;
  const Bytes input = MakeFrame(3, 33);
  std::array<SignalFrame, 2> frames;
  ZMQFlowControl node{31};
};

struct CommandCase {
  const char* command;
  const char* reply;
  std::optional<ProcessResult> result;  // nothing: Process raises
};

// GoogleTest finds this by argument type and names a failing case by its command instead of
// dumping its bytes.
void PrintTo(const CommandCase& command, std::ostream* out) { *out << '"' << command.command << '"'; }

class ZMQFlowControlCommandTest : public ZMQFlowControlTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(ZMQFlowControlCommandTest, CommandIsAnsweredAndActedOn) {
  const auto& command = GetParam();
  Configure(node, SectionBuilder().String(kControlEP, control));
  node.BuildUp();
  EXPECT_EQ(Command(command.command), command.reply);
  // The command was taken before this Process call, so the call shows the state the command left
  // behind. A refused command makes it raise, although the controller already got its "ERROR"
  // reply.
  if (command.result) {
    EXPECT_EQ(Process(), *command.result);
  } else {
    try {
      Process();
      FAIL() << "no error";
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(), "Invalid flow control state");
    }
    EXPECT_EQ(log.Count(LogLevel::Error, std::string("Unexpected command: ") + command.command), 1);
  }
  // An empty optional equals no result, so refused commands also take the branch that expects an
  // untouched output slot.
  if (command.result == ProcessResult::Continue) {
    EXPECT_EQ(SlotBytes(frames[1]), input);
  } else {
    EXPECT_TRUE(frames[1].GetBuffer().empty());
  }
  node.TearDown();
}

// "run" beside "Run" shows that commands are case-sensitive.
INSTANTIATE_TEST_SUITE_P(Commands, ZMQFlowControlCommandTest,
                         ::testing::Values(CommandCase{"Run", "OK", ProcessResult::Continue},
                                           CommandCase{"Break", "OK", ProcessResult::Break},
                                           CommandCase{"Stop", "OK", ProcessResult::EndOfData},
                                           CommandCase{"run", "ERROR", std::nullopt},
                                           CommandCase{"Invalid", "ERROR", std::nullopt}));

TEST_F(ZMQFlowControlTest, BlockHoldsTheFlowUntilAValidCommand) {
  Configure(node, SectionBuilder().String(kControlEP, control).String(kFlowControl, "Block"));
  node.BuildUp();
  // Process has to run on its own thread, since it returns only after this thread has sent a valid
  // command.
  auto result = std::async(std::launch::async, [this] { return Process(); });
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(150)), std::future_status::timeout);

  ASSERT_TRUE(controller.Send("Pause"));
  EXPECT_EQ(controller.ReceiveText(), "ERROR");
  // While the node is blocked, a refused command only gets its "ERROR" reply: Process neither
  // raises nor returns, unlike in the command cases above.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);

  ASSERT_TRUE(controller.Send("Run"));
  EXPECT_EQ(controller.ReceiveText(), "OK");
  EXPECT_EQ(ProcessWithin(result, std::chrono::seconds(5)), ProcessResult::Continue);
  EXPECT_EQ(SlotBytes(frames[1]), input);
  node.TearDown();
}

TEST_F(ZMQFlowControlTest, InPlaceNodePassesTheSharedSlotAsItIs) {
  Configure(node, SectionBuilder().String(kControlEP, control));
  node.flags = NodeFlagInPlace;
  node.BuildUp();
  const auto writes = frames[1].writeCount;
  EXPECT_EQ(Process(), ProcessResult::Continue);
  // An unchanged count proves that nothing was copied into slot 1, although the call names it as
  // the output.
  EXPECT_EQ(frames[1].writeCount, writes);
  // Node messages mean nothing to it.
  node.SetParameters({}, MakeNodeMessage(1, 1), {});
  EXPECT_EQ(Process(), ProcessResult::Continue);
  node.TearDown();
}

TEST_F(ZMQFlowControlTest, ConfigurationErrors) {
  // An endpoint of nothing but white space counts as not configured.
  for (const char* blank : {"", " \t "}) {
    ZMQFlowControl unconfigured(1);
    Configure(unconfigured, SectionBuilder().String(kControlEP, blank));
    // The inner handler checks the text and throws again, so that EXPECT_THROW can still check the
    // type.
    EXPECT_THROW(
        try { unconfigured.BuildUp(); } catch (const FlowConfigurationError& error) {
          EXPECT_STREQ(error.what(), "ControlEP must be configured");
          throw;
        },
        FlowConfigurationError);
  }

  const std::string remote = dir.Ipc("remote");
  ZMQFlowControl commandless(2);
  // A remote endpoint is given but neither of its two commands, which BuildUp refuses.
  Configure(commandless, SectionBuilder().String(kControlEP, control).String(kRemoteControlEP, remote));
  try {
    commandless.BuildUp();
    FAIL() << "no error";
  } catch (const FlowConfigurationError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Either or both of remote Control commands must be configured for RemoteControlEP: " + remote);
  }

  ZMQFlowControl unbuilt(3);
  // The configuration is complete, with a command to send at TearDown, but BuildUp never ran, so
  // there is no socket to send it on.
  Configure(unbuilt, SectionBuilder().String(kControlEP, control).String(kRemoteControlEP, remote).String(
                         kRemoteTearDownCommand, "Stop"));
  try {
    unbuilt.TearDown();
    FAIL() << "no error";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "ZMQPoller socket not instantiated.");
  }
}

// Nobody listens at the remote endpoint: each command costs three tries of
// 250 ms and never holds the flow for ever.
TEST_F(ZMQFlowControlTest, SilentRemoteIsGivenUpAfterThreeTries) {
  Configure(node, SectionBuilder()
                      .String(kControlEP, control)
                      .String(kRemoteControlEP, FreeTcpEndpoint())
                      .String(kRemoteBuildUpCommand, "Run")
                      .String(kRemoteTearDownCommand, "Stop"));
  // Both steps send a command to the silent endpoint, so each has to use up its own three tries.
  for (const auto step : {&ZMQFlowControl::BuildUp, &ZMQFlowControl::TearDown}) {
    const auto start = Clock::now();
    (node.*step)();
    const auto elapsed = Clock::now() - start;
    // Three tries of 250 ms make 750 ms; the lower bound leaves 50 ms for timer inaccuracy.
    EXPECT_GE(elapsed, std::chrono::milliseconds(700));
    EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  }
  // Each step warns after its first and second try and reports the error after the third: 2 x 2
  // warnings and 2 x 1 errors.
  EXPECT_EQ(log.Count(LogLevel::Warning, "No response, retrying..."), 4);
  EXPECT_EQ(log.Count(LogLevel::Error, "Replier seems to be offline, abandoning"), 2);
  EXPECT_EQ(log.Count(LogLevel::Error, "No reply received."), 2);
}

// Runs a flow-control node as the commanded flow, until it ends or the time is up.
class RemoteFlow {
 public:
  explicit RemoteFlow(const std::string& controlEndpoint) {
    Configure(node_, SectionBuilder().String(kControlEP, controlEndpoint));
    node_.flags = NodeFlagInPlace;
    // Built up before the thread starts, so only one thread at a time uses the node.
    node_.BuildUp();
    thread_ = std::thread([this] {
      // Checked between Process calls, so a flow that never gets "Stop" still ends and Join can
      // return.
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      ProcessResult result = ProcessResult::Continue;
      std::array<SignalFrame, 1> frames;
      const uint32_t inputs[1] = {0};
      while (result != ProcessResult::EndOfData && Clock::now() < deadline) {
        result = node_.Process(frames, inputs, 0);
        // Read without the lock because only this thread changes results_; the lock guards the
        // append against a reader in Results.
        if (results_.empty() || results_.back() != result) {
          std::lock_guard<std::mutex> lock(mutex_);
          results_.push_back(result);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  // A std::thread destroyed while joinable ends the program, so a test that leaves early must
  // still join.
  ~RemoteFlow() { Join(); }

  void Join() {
    // False after the first Join, so the destructor's call does not tear the node down twice.
    // TearDown waits for the thread to end, as the thread uses the node.
    if (thread_.joinable()) {
      thread_.join();
      node_.TearDown();
    }
  }
  // The distinct results in the order they changed.
  std::vector<ProcessResult> Results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

 private:
  ZMQFlowControl node_{41};
  std::mutex mutex_;
  std::vector<ProcessResult> results_;
  std::thread thread_;
};

TEST_F(ZMQFlowControlTest, RemoteFlowIsCommandedAtBuildUpAndTearDown) {
  const std::string remote = dir.Ipc("remote");
  Configure(node, SectionBuilder()
                      .String(kControlEP, control)
                      .String(kRemoteControlEP, remote)
                      .String(kRemoteBuildUpCommand, "Break")
                      .String(kRemoteTearDownCommand, "Stop"));
  RemoteFlow flow(remote);
  node.BuildUp();
  node.TearDown();
  // Join returns after the last result was recorded, so the list below is complete.
  flow.Join();
  // Continue stems from the cycles before "Break" arrives; repeated results are recorded once, so
  // the number of cycles does not matter.
  EXPECT_EQ(flow.Results(), (std::vector<ProcessResult>{ProcessResult::Continue, ProcessResult::Break,
                                                        ProcessResult::EndOfData}));
  EXPECT_EQ(log.Count(LogLevel::Error, ""), 0);
}

TEST_F(ZMQFlowControlTest, StoppedNodeSendsNoTearDownCommand) {
  const std::string remote = dir.Ipc("remote");
  Configure(node, SectionBuilder()
                      .String(kControlEP, control)
                      .String(kRemoteControlEP, remote)
                      .String(kRemoteBuildUpCommand, "Run")
                      .String(kRemoteTearDownCommand, "Block"));
  std::vector<std::string> requests;
  // BuildUp waits for the reply to "Run", so the replier has to run beside it.
  std::thread responder([&] {
    Peer replier(zmq::socket_type::rep, remote, false);
    // Ends once no request has come within the time-out, which lets the join below return.
    while (auto request = replier.ReceiveText(1000)) {
      requests.push_back(*request);
      replier.Send("OK");
    }
  });
  node.BuildUp();
  // This comes from the node's own controller, not the remote side, and ends the node's flow
  // before TearDown.
  EXPECT_EQ(Command("Stop"), "OK");
  EXPECT_EQ(Process(), ProcessResult::EndOfData);
  node.TearDown();
  responder.join();
  // "Block" was configured for TearDown but must not show up here. The list is read after the
  // join, so it needs no lock.
  EXPECT_EQ(requests, std::vector<std::string>{"Run"});
}

}  // namespace
}  // namespace Halvex::Corvane
