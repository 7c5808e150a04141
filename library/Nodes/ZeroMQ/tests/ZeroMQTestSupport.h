/*
 * Supplies input to ZeroMQ nodes and catches their output, for a node called directly as well as
 * for a flow written to disk and a program started as a child. Parameters collected by
 * SectionBuilder reach a node through Configure, or go into a flow through FlowFile::Node; both
 * name kSectionKey, the builder's default key. RecordingServices and LogCapture keep what is
 * published and logged, and Peer is the socket at the far end of an endpoint from EndpointDir or
 * FreeTcpEndpoint. EndpointDir must outlive whatever still uses its paths, since its destructor
 * deletes them.
 */
#pragma once
// Shared pieces of the ZeroMQ node tests: node parameters, frames, a flow's
// services that record published node messages, log capture, private
// endpoints and child processes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <zmq.hpp>

#include "Core/FlowNode.h"
#include "Core/Log.h"
#include "Core/ParameterBuilder.h"
#include "Core/Schema.h"
#include "Core/SignalFrameHelper.h"
#include "schema/LinearFlow_generated.h"

extern char** environ;

namespace Halvex::Corvane::Testing {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSectionKey = 0x5ec7104u;
inline const ParameterSection kOwnSection[] = {{0, kSectionKey}};

// One node section of string, bool and int32 parameters, as a flow hands it over.
class SectionBuilder {
 public:
  explicit SectionBuilder(uint32_t sectionKey = kSectionKey) : sectionKey_(sectionKey) {}

  SectionBuilder& String(uint32_t key, const std::string& text) {
    return Add(key, CreateStringScalar(fbb_, text));
  }
  SectionBuilder& Bool(uint32_t key, bool value) {
    return Add(key, CreateBoolVariantArray(fbb_, Serialization::DataType::Bool, {1}, {value}));
  }
  SectionBuilder& Int32(uint32_t key, int32_t value) { return Add(key, CreateInt32Scalar(fbb_, value)); }

  // Call this once per builder, because it closes the FlatBuffers buffer; Configure calls it too
  // and so uses the section up.
  Bytes Finish() {
    // Sorts the parameters by key, which the keyed lookup by binary search needs, so a test may
    // add them in any order.
    const auto parameters = fbb_.CreateVectorOfSortedTables(parameters_.data(), parameters_.size());
    const auto section =
        Serialization::CreateKeyedTable<Serialization::ParameterSection>(fbb_, sectionKey_, parameters);
    Serialization::FinishSizePrefixed(fbb_, CreateParameterMessage(fbb_, 0, section));
    return {fbb_.GetBufferPointer(), fbb_.GetBufferPointer() + fbb_.GetSize()};
  }

 private:
  SectionBuilder& Add(uint32_t key, flatbuffers::Offset<Serialization::VariantArray> value) {
    parameters_.push_back(Serialization::CreateKeyedTable<Serialization::Parameter>(fbb_, key, value));
    return *this;
  }

  uint32_t sectionKey_;
  flatbuffers::FlatBufferBuilder fbb_;
  std::vector<flatbuffers::Offset<Serialization::Parameter>> parameters_;
};

inline void Configure(FlowNode& node, SectionBuilder& section) {
  const Bytes parameters = section.Finish();
  node.SetParameters({}, parameters, kOwnSection);
}

// A size-prefixed frame of `rows` x 16 floats.
inline Bytes MakeFrame(uint32_t counter, uint64_t timestamp, size_t rows = 1) {
  SignalFrame slot;
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // The value at index i is i + counter, so frames with different counters differ in data too:
    // with counter 3, index 0 holds 3 and index 15 holds 18.
    return GenerateSignalFrame(fbb, {rows, 16}, counter, timestamp, 11, 12,
                               [counter](uint64_t i) { return static_cast<float>(i + counter); });
  });
  const auto bytes = slot.GetBuffer();
  return {bytes.begin(), bytes.end()};
}

inline Bytes MakeNodeMessage(uint32_t semantic, int32_t value) {
  flatbuffers::FlatBufferBuilder fbb;
  const int32_t data[] = {value};
  const uint16_t shape[] = {1};
  const auto bytes = BuildParameterMessage(fbb, semantic, 77, ParameterEntryInput<int32_t>{5, data, shape});
  return {bytes.begin(), bytes.end()};
}

inline Bytes SlotBytes(SignalFrame& slot) {
  const auto bytes = slot.GetBuffer();
  return {bytes.begin(), bytes.end()};
}

// The runner's side as nodes see it; keeps every node message published.
class RecordingServices : public FlowServices, public FlowEvents, public FlowClock, public IFlowSharedMemory {
 public:
  FlowEvents& Events() override { return *this; }
  FlowClock& Clock() override { return *this; }
  IFlowSharedMemory& SharedMemory() override { return *this; }
  bool Publish(uint32_t, gsl::span<const uint8_t>) override { return true; }

  void PublishMessage(FlowNode* sender, gsl::span<const uint8_t> message) override {
    // Both lists grow together, so senders[i] published messages[i]; the bytes are copied because
    // a span owns nothing.
    senders.push_back(sender);
    messages.emplace_back(message.begin(), message.end());
  }

  uint64_t NextTimestamp() override { return 0; }
  uint32_t FrameCounter() override { return 0; }
  void AddSyncPoint(uint64_t) override {}

  void Reserve(ID, uint64_t, uint16_t) override {}
  gsl::span<uint8_t> Acquire(ID, uint64_t, uint16_t) override { return {}; }
  bool Release(ID) override { return false; }

  std::vector<FlowNode*> senders;
  std::vector<Bytes> messages;
};

// Collects log lines (from any thread) while it lives.
class LogCapture {
 public:
  LogCapture() {
    // The callback holds this pointer, so the destructor has to clear it before the lines and the
    // mutex go away.
    OutputToFunction::Set([this](LogLevel level, const char* text) {
      std::lock_guard<std::mutex> lock(mutex_);
      lines_.emplace_back(level, text);
    });
  }
  ~LogCapture() { OutputToFunction::Clear(); }

  // Lines of the level that begin with `text`.
  int Count(LogLevel level, const std::string& text) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const auto& [lineLevel, line] : lines_) {
      // A line shorter than the text never matches, and an empty text counts every line of the
      // level.
      count += lineLevel == level && line.compare(0, text.size(), text) == 0 ? 1 : 0;
    }
    return count;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<LogLevel, std::string>> lines_;
};

constexpr uint8_t kRoot = 1;
constexpr uint8_t kSubscribe = 2;
constexpr uint8_t kTap = 8;

// Builds a linear flow file node by node, in one partition; every node
// reads its own section.
class FlowFile {
 public:
  FlowFile& Node(uint32_t id, const std::string& type, uint8_t flags, std::vector<uint32_t> inputs, uint32_t output,
                 Bytes parameters, std::vector<uint32_t> includeSemantics = {}) {
    auto node = std::make_unique<Serialization::FlowNodeT>();
    node->id = id;
    node->name = type + std::to_string(id);
    node->type = type;
    node->flags = flags;
    node->inputFrames = std::move(inputs);
    node->outputFrame = output;
    node->includeSemantics = std::move(includeSemantics);
    node->sections.emplace_back(0, kSectionKey);
    node->parameters = std::move(parameters);
    // Keeps the count one above the highest output index: outputs 1 and 2 give 3. Input indexes do
    // not raise it, so an input must lie below that count.
    flow_.frameCount = std::max(flow_.frameCount, output + 1);
    flow_.nodes.push_back(std::move(node));
    return *this;
  }

  void Write(const std::string& path) {
    // Assigned here, once the nodes are known, so three nodes give the range 0 to 3 and a repeated
    // Write still yields one partition.
    flow_.partitions = {Serialization::FlowPartition(0, static_cast<uint32_t>(flow_.nodes.size()), false)};
    flatbuffers::FlatBufferBuilder fbb;
    fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow_));
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(fbb.GetBufferPointer()), fbb.GetSize());
  }

 private:
  Serialization::LinearFlowT flow_;
};

// A private directory for ipc endpoints and files, removed at the end of the test.
class EndpointDir {
 public:
  EndpointDir() {
    // mkdtemp overwrites the six X in place with a unique suffix, hence a writable string rather
    // than a literal.
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane_zmq_XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~EndpointDir() { std::filesystem::remove_all(path_); }

  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::string Ipc(const std::string& name) const { return "ipc://" + File(name); }

 private:
  std::string path_;
};

// A loopback tcp endpoint on a port the system just handed out as free.
inline std::string FreeTcpEndpoint() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // A zeroed port asks bind for any free one; getsockname then writes the chosen port into
  // address, and close releases it for the test to bind.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// A plain libzmq peer with bounded waits.
class Peer {
 public:
  Peer(zmq::socket_type type, const std::string& endpoint, bool bind) : socket_(context_, type) {
    // Linger 0 drops unsent messages on close, so teardown does not wait for them; a test has to
    // keep the Peer alive until its messages have arrived.
    socket_.set(zmq::sockopt::linger, 0);
    socket_.set(zmq::sockopt::rcvtimeo, 3000);
    socket_.set(zmq::sockopt::sndtimeo, 3000);
    if (bind) {
      socket_.bind(endpoint);
    } else {
      socket_.connect(endpoint);
    }
  }

  bool Send(const std::string& text) { return Send(Bytes(text.begin(), text.end())); }
  bool Send(const Bytes& bytes) { return socket_.send(zmq::buffer(bytes), zmq::send_flags::none).has_value(); }

  // Nothing when no message comes within the time-out.
  std::optional<Bytes> Receive(int timeoutMs = 3000) {
    socket_.set(zmq::sockopt::rcvtimeo, timeoutMs);
    zmq::message_t message;
    // A time-out ends here; a zero-length message returns empty Bytes instead, and each part of a
    // multipart message takes its own call.
    if (!socket_.recv(message)) {
      return std::nullopt;
    }
    const auto* data = static_cast<const uint8_t*>(message.data());
    return Bytes(data, data + message.size());
  }
  std::optional<std::string> ReceiveText(int timeoutMs = 3000) {
    auto bytes = Receive(timeoutMs);
    return bytes ? std::optional<std::string>(std::string(bytes->begin(), bytes->end())) : std::nullopt;
  }

 private:
  // Declared before the socket so that it is destroyed after it; closing a context waits for its
  // open sockets.
  zmq::context_t context_;
  zmq::socket_t socket_;
};

// A child process; killed if it outlives the wait.
class ChildProcess {
 public:
  explicit ChildProcess(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // argv[0] must be a path, as posix_spawn does not search PATH. The strings behind argv belong
    // to arguments, which lives until the call is over.
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      // A zero limit polls once: a child that has ended is reaped, a running one is killed and
      // reaped, so no zombie stays.
      Wait(std::chrono::milliseconds(0));
    }
  }

  bool Started() const { return pid_ > 0; }

  // The exit status, or -1 when it had to be killed (or did not start).
  int Wait(std::chrono::milliseconds limit) {
    // A second call returns the stored status, since the pid is given up after the first.
    if (pid_ <= 0) {
      return exitCode_;
    }
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return exitCode_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The system may reuse a reaped pid, so it is forgotten before a later call could signal it.
    pid_ = -1;
    // A child ended by a signal has no exit status and reports -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
  }

 private:
  pid_t pid_ = -1;
  int exitCode_ = -1;
};

}  // namespace Halvex::Corvane::Testing
