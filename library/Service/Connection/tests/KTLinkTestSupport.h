#pragma once
// Fixture of the KT link tests: a freshly configured simulated bridge with
// an emulated KT40 board on port A, a firmware file, and an HXRPC client
// over the link. Every link built here boots the target.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Kt40Board.h"
#include "Service/Connection/CorvaneKTConnection.h"
#include "Service/Connection/HXRPCClient.h"
#include "ftdi/sim/SimulatedBridge.h"
#include "schema/RpcReply_generated.h"
#include "schema/SignalFrame_generated.h"

namespace Halvex::Testing {

namespace S = Halvex::Serialization;
using Emulation::Kt40Board;
using Emulation::Kt40Options;
using FtdiSim::Bridge;
using FtdiSim::BridgeLayout;
using FtdiSim::Port;
using KTClient = HXRPCClient<std::shared_ptr<CorvaneKTConnection>>;

// An image of `size` bytes whose bytes 2 to 5 hold `startWord` as the boot
// ROM reads it (each byte bit-reversed); the rest is a fixed noise.
inline std::vector<uint8_t> FirmwareImage(uint32_t startWord, size_t size) {
  std::vector<uint8_t> image(size);
  uint32_t state = 0x2545F491;
  for (auto& byte : image) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(state >> 24);
  }
  for (size_t i = 0; i < 4 && 2 + i < size; ++i) {
    uint8_t plain = static_cast<uint8_t>(startWord >> (8 * i));
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit)
      if (plain & (1u << bit)) reversed = static_cast<uint8_t>(reversed | (0x80u >> bit));
    image[2 + i] = reversed;
  }
  return image;
}

inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

class KTLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = std::filesystem::path(::testing::TempDir()) / ("kt_link_" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory_);
  }

  void TearDown() override {
    client.reset();
    link.reset();
    Bridge::Get().Reset();
    std::filesystem::remove_all(directory_);
  }

  // Closes any link of an earlier step first: reconfiguring closes its handles.
  std::shared_ptr<Kt40Board> AttachBoard(const Kt40Options& options = {}, unsigned speed = 1) {
    client.reset();
    link.reset();
    Bridge::Get().Configure(BridgeLayout{0, 0, speed});
    board = std::make_shared<Kt40Board>(options);
    Bridge::Get().Attach(Port::A, board);
    return board;
  }

  std::filesystem::path WriteFirmware(const std::vector<uint8_t>& image, const std::string& name = "fw_2.0.1.bin") {
    const auto path = directory_ / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    return path;
  }

  Corvane::ConnectionParams Params(const std::string& interfaceName = "QSPI") {
    Corvane::ConnectionParams params;
    params.interface = interfaceName;
    params.firmwarePath = WriteFirmware(FirmwareImage(0x08000000, 4096));
    // The board boots within kBootMicroseconds of its clock: ten times that
    // leaves a loaded machine room without the real target's 2 s.
    params.bootWaitMicroseconds = 10 * Kt40Board::kBootMicroseconds;
    return params;
  }

  // A booted link with the client on it (which starts the link's threads).
  void Open(const Corvane::ConnectionParams& params) {
    link = std::make_shared<CorvaneKTConnection>(params);
    client = std::make_unique<KTClient>(link);
  }

  std::shared_ptr<Kt40Board> board;
  std::shared_ptr<CorvaneKTConnection> link;
  std::unique_ptr<KTClient> client;

 private:
  std::filesystem::path directory_;
};

// Status of a call once it ended, or 128 when it had not within `timeoutMs`.
template <typename T>
uint8_t EndOf(HXRPCCall<T>& call, uint32_t timeoutMs = 2000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (call.Stream().Status() == HXRPCStream::kPending && std::chrono::steady_clock::now() < deadline)
    call.Read(20);
  return call.Stream().Status();
}

// A LoadFlow call (an empty root table, as the J9 source sends it): its
// Bool reply, and the status it ended with.
struct LoadFlowResult {
  bool replied = false;
  uint8_t status = HXRPCStream::kPending;
};

inline LoadFlowResult LoadFlow(KTClient& client, uint32_t timeoutMs = 2000) {
  flatbuffers::FlatBufferBuilder request;
  request.Finish(S::CreateVoid(request));
  auto call = client.Call<S::Bool>(HXRPCMethod::LoadFlow, request.GetBufferPointer(), request.GetSize());
  LoadFlowResult result;
  const auto* reply = call->Read(timeoutMs);
  result.replied = reply != nullptr && reply->value();
  result.status = EndOf(*call, timeoutMs);
  return result;
}

}  // namespace Halvex::Testing
