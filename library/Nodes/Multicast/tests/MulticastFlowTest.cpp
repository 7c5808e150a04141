/*
 * Runs a sending and a receiving flow as separate processes and checks that the frames written by
 * each side are identical. The receiver starts first, and the sender follows only once the kernel
 * lists the group as joined. Each wait has a deadline, so a hanging flow fails the test instead of
 * blocking it.
 */
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Schema.h"
#include "Nodes/Multicast/tests/MulticastTestSupport.h"

extern char** environ;

using namespace Halvex::Corvane::Testing;

namespace {

const char* const kGroup = "224.1.1.7";
constexpr uint16_t kPort = 40400;
constexpr int kFrames = 20;
constexpr auto kLimit = std::chrono::seconds(20);

// Returns -1 when the process cannot be started. The first argument must be a path to the program,
// since PATH is not searched. The argv pointers refer to the strings in `args`, which outlive the
// call.
pid_t Spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// The exit status of `pid`; the process is killed once `limit` has passed.
int Wait(pid_t pid, std::chrono::steady_clock::duration limit = kLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed process so that no zombie stays behind.
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "process " << pid << " did not end in time";
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Death by a signal gives -1, which no exit status (0 to 255) can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True once a socket of this network namespace has joined `group`: from
// then on datagrams to the group wait in that socket.
bool GroupJoined(const char* group) {
  in_addr address{};
  inet_pton(AF_INET, group, &address);
  char wanted[9];
  std::snprintf(wanted, sizeof(wanted), "%08X", address.s_addr);  // as the kernel prints it
  std::ifstream table("/proc/net/igmp");
  const std::string text{std::istreambuf_iterator<char>(table), {}};
  return text.find(wanted) != std::string::npos;
}

bool WaitUntilJoined(const char* group) {
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  while (!GroupJoined(group)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

// The size-prefixed frames one after another in `bytes`, each verified.
int CountFrames(const std::vector<uint8_t>& bytes) {
  int frames = 0;
  for (std::size_t offset = 0; offset + 4 <= bytes.size(); ++frames) {
    // The length word does not count itself, so a word of 96 means a step of 100 bytes.
    const std::size_t size = 4 + flatbuffers::ReadScalar<uint32_t>(bytes.data() + offset);
    if (offset + size > bytes.size() ||
        !Halvex::Serialization::VerifySizePrefixedSignalFrameBuffer({bytes.data() + offset, size})) {
      // A truncated or invalid frame makes the whole count -1, which cannot match an expected
      // number.
      return -1;
    }
    offset += size;
  }
  return frames;
}

class MulticastFlowTest : public PrivateNetworkTest {};

}  // namespace

TEST_F(MulticastFlowTest, TwoFlowsInTwoProcessesExchangeFramesByteForByte) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "multicast_flow";
  std::filesystem::create_directories(dir);
  const auto sent = dir / "sent.frames";
  const auto received = dir / "received.frames";

  const pid_t receiver = Spawn({CORVANE_MULTICAST_FLOW_HOST, "receive", kGroup, std::to_string(kPort), received});
  ASSERT_GT(receiver, 0);
  // Multicast datagrams sent before the join would be lost to the receiver, and the byte
  // comparison would fail.
  if (!WaitUntilJoined(kGroup)) {
    // FAIL returns from the test, so the receiver has to be killed and reaped first.
    kill(receiver, SIGKILL);
    Wait(receiver);
    FAIL() << "the receiving flow never joined its group";
  }
  const pid_t sender =
      Spawn({CORVANE_MULTICAST_FLOW_HOST, "send", kGroup, std::to_string(kPort), sent, std::to_string(kFrames)});
  ASSERT_GT(sender, 0);
  EXPECT_EQ(Wait(sender), 0);
  // The sender's end of data ends the receiving flow.
  EXPECT_EQ(Wait(receiver), 0);

  const auto sentBytes = ReadAll(sent);
  // Two empty files would also compare equal; the count rules that out.
  EXPECT_EQ(CountFrames(sentBytes), kFrames);
  EXPECT_EQ(ReadAll(received), sentBytes);
}
