#pragma once
// Shared pieces of the multicast tests: the private-network guard, parameter
// buffers for the nodes, a log capture, a watchdog for blocking receives and
// the foreign peer.
#include <ifaddrs.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <gtest/gtest.h>

#include "Core/FlowNode.h"
#include "Core/Log.h"
#include "Core/ParameterBuilder.h"
#include "Core/Schema.h"

namespace Halvex::Corvane::Testing {

// True when this process sees no interface but the loopback, as inside the
// namespace that run_in_netns.sh makes: nothing sent can leave the machine.
inline bool InPrivateLoopbackNetwork() {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) {
    return false;
  }
  bool onlyLoopback = true;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    onlyLoopback = onlyLoopback && std::string(entry->ifa_name) == "lo";
  }
  freeifaddrs(interfaces);
  return onlyLoopback;
}

// Base of every test that opens a socket.
class PrivateNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InPrivateLoopbackNetwork()) {
      GTEST_SKIP() << "needs a private network namespace (run through run_in_netns.sh)";
    }
  }
};

// One parameter section for a node, built entry by entry.
class NodeParameters {
 public:
  NodeParameters& Text(uint32_t key, const std::string& value) {
    return Add(key, CreateStringScalar(fbb_, value));
  }
  NodeParameters& Int(uint32_t key, int32_t value) { return Add(key, CreateInt32Scalar(fbb_, value)); }
  NodeParameters& Flag(uint32_t key, bool value) {
    return Add(key, CreateBoolVariantArray(fbb_, Serialization::DataType::Bool, {1}, {value}));
  }

  // Hands the section to the node as its own.
  void ApplyTo(FlowNode& node) {
    const auto parameters = fbb_.CreateVectorOfSortedTables(&entries_);
    const auto section =
        Serialization::CreateKeyedTable<Serialization::ParameterSection>(fbb_, kSectionKey, parameters);
    std::vector<flatbuffers::Offset<Serialization::ParameterSection>> sections{section};
    fbb_.FinishSizePrefixed(Serialization::CreateParameterSetDirect(fbb_, &sections, 0));
    const ParameterSection own[] = {{0, kSectionKey}};
    node.SetParameters(FlowContext{}, {fbb_.GetBufferPointer(), fbb_.GetSize()}, own);
  }

 private:
  static constexpr uint32_t kSectionKey = 0x5ec7105;

  NodeParameters& Add(uint32_t key, flatbuffers::Offset<Serialization::VariantArray> value) {
    entries_.push_back(Serialization::CreateKeyedTable<Serialization::Parameter>(fbb_, key, value));
    return *this;
  }

  flatbuffers::FlatBufferBuilder fbb_;
  std::vector<flatbuffers::Offset<Serialization::Parameter>> entries_;
};

// Collects the library's log lines of Warning and above while it lives.
class WarningCapture {
 public:
  WarningCapture() {
    OutputToFunction::Set([this](LogLevel level, const char* text) {
      if (level <= LogLevel::Warning) {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.emplace_back(text);
      }
    });
  }
  ~WarningCapture() { OutputToFunction::Clear(); }

  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Calls `onTimeout` unless destroyed within `limit`, so that a datagram
// that never comes fails a test instead of hanging it.
class Watchdog {
 public:
  Watchdog(std::function<void()> onTimeout, std::chrono::milliseconds limit = std::chrono::seconds(10))
      : thread_([this, onTimeout = std::move(onTimeout), limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!stopped_.wait_for(lock, limit, [this] { return stop_; })) {
            ADD_FAILURE() << "timed out waiting for a datagram";
            onTimeout();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    stopped_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable stopped_;
  bool stop_ = false;
  std::thread thread_;
};

// Runs the Python peer, which sends `datagrams` (see multicast_peer.py) to
// the group; true when it succeeded.
inline bool RunPeer(const std::string& group, uint16_t port, const std::vector<std::string>& datagrams) {
  std::string command = std::string("'") + CORVANE_PYTHON3 + "' '" + CORVANE_MULTICAST_PEER + "' " + group + " " +
                        std::to_string(port);
  for (const auto& datagram : datagrams) {
    command += " " + datagram;
  }
  return std::system(command.c_str()) == 0;
}

}  // namespace Halvex::Corvane::Testing
