// Truncated, bit-flipped and length-corrupted linear flows, parameter
// buffers and frames reach the C functions: each gives a result code, none
// crashes or reads outside its buffer (this runs under the sanitizers).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/Schema.h"
#include "Core/SignalFrameHelper.h"
#include "Core/FrameConfig.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;
using Bytes = std::vector<uint8_t>;

namespace {

class PassNode : public FlowNode {
 public:
  using FlowNode::FlowNode;
  ProcessResult Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) override {
    return ProcessResult::EndOfData;
  }
};
CORVANE_REGISTER_NODE(PassNode, "badInputPass");

Bytes TwoNodeFlow() {
  S::LinearFlowT flow;
  flow.frameCount = 3;
  for (uint32_t i = 0; i < 2; ++i) {
    auto node = std::make_unique<S::FlowNodeT>();
    node->id = 10 + i;
    node->name = "badInputPass." + std::to_string(i);
    node->type = "badInputPass";
    node->flags = i == 0 ? uint8_t{NodeFlagRoot} : uint8_t{0};
    node->sections.emplace_back(0, 77);
    node->inputFrames = {i};
    node->outputFrame = i + 1;
    flow.nodes.push_back(std::move(node));
  }
  flow.partitions.emplace_back(0, 2, false);
  flow.memoryBlocks.emplace_back(5, 64, 8, 0);
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

Bytes ParameterSetBytes() {
  flatbuffers::FlatBufferBuilder fbb;
  auto parameter = S::CreateKeyedTable<S::Parameter>(fbb, 3, S::CreateFloatScalar(fbb, 1.5f));
  auto section = S::CreateKeyedTable<S::ParameterSection>(fbb, 77, fbb.CreateVector(&parameter, 1));
  fbb.FinishSizePrefixed(S::CreateParameterSet(fbb, fbb.CreateVector(&section, 1), 0));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

Bytes FrameBytes() {
  flatbuffers::FlatBufferBuilder fbb;
  frameConfig config;
  config.numberOfBins = 4;
  const std::vector<float> values{1, 2, 3, 4};
  fbb.FinishSizePrefixed(
      BuildSignalFrame(fbb, {4}, 7, 1000, Fnv1a("fsb"), Fnv1a("values"), values, createStateChanges(fbb, config)));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// Every prefix, every single-bit flip, and the length word (or root offset)
// set to values around and beyond the buffer.
std::vector<Bytes> Variants(const Bytes& valid) {
  std::vector<Bytes> variants;
  for (size_t length = 0; length < valid.size(); ++length) {
    variants.emplace_back(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length));
  }
  for (size_t byte = 0; byte < valid.size(); ++byte) {
    for (int bit = 0; bit < 8; bit += 3) {
      Bytes flipped = valid;
      flipped[byte] = static_cast<uint8_t>(flipped[byte] ^ (1u << bit));
      variants.push_back(std::move(flipped));
    }
  }
  for (uint32_t word : {0u, 1u, 4u, static_cast<uint32_t>(valid.size()), static_cast<uint32_t>(valid.size()) + 4,
                        0x7fffffffu, 0xffffffffu}) {
    Bytes corrupted = valid;
    flatbuffers::WriteScalar(corrupted.data(), word);
    variants.push_back(std::move(corrupted));
  }
  return variants;
}

bool IsResultCode(int code) {
  return code == CORVANE_OK || code == CORVANE_ERROR_UNSPECIFIED || code == CORVANE_ERROR_BAD_KIND ||
         code == CORVANE_ERROR_CONFIGURATION || code == CORVANE_ERROR_FILE || code == CORVANE_ERROR_NOT_FOUND;
}

class CInterfaceBadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    handle = corvane_create();
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(corvane_parse_flow_linear(handle, valid.data(), valid.size()), CORVANE_OK);
  }
  void TearDown() override { corvane_delete(handle); }

  Bytes valid = TwoNodeFlow();
  corvane_context* handle = nullptr;
};

TEST_F(CInterfaceBadInputTest, DamagedLinearFlowsAreRefusedAndTheLoadedFlowStays) {
  const size_t validSize = valid.size();
  for (const auto& flow : Variants(valid)) {
    // Copied to a buffer of its own size, so a read past it is caught.
    const auto copy = std::make_unique<uint8_t[]>(flow.size() + 1);
    std::copy(flow.begin(), flow.end(), copy.get());
    const int code = corvane_parse_flow_linear(handle, copy.get(), flow.size());
    EXPECT_TRUE(IsResultCode(code)) << code;
    // The last bytes of a flow are padding that no field reaches.
    if (flow.size() + 8 < validSize) {
      EXPECT_EQ(code, CORVANE_ERROR_CONFIGURATION) << "truncated to " << flow.size();
    }
    if (code != CORVANE_OK) {
      // The flow loaded before still runs.
      EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_OK);
    } else {
      ASSERT_EQ(corvane_parse_flow_linear(handle, valid.data(), valid.size()), CORVANE_OK);
    }
  }
}

TEST_F(CInterfaceBadInputTest, DamagedParameterBuffersGiveCodes) {
  const Bytes set = ParameterSetBytes();
  for (const auto& bytes : Variants(set)) {
    const int code = corvane_set_parameters(handle, bytes.data(), bytes.size());
    EXPECT_TRUE(IsResultCode(code)) << code;
    // A tail of four bytes or fewer holds no set and is passed over.
    if (bytes.size() > 4 && bytes.size() < set.size()) {
      EXPECT_EQ(code, CORVANE_ERROR_CONFIGURATION) << "truncated to " << bytes.size();
    }
  }
}

// Buffers handed over at an odd address (found by fuzzing: the sets were
// read in place, misaligned, and an empty buffer was copied to nowhere).
TEST_F(CInterfaceBadInputTest, ParameterBuffersAtAnOddAddressApply) {
  for (const Bytes& set : {ParameterSetBytes(), Bytes{}}) {
    Bytes shifted(set.size() + 1);
    std::copy(set.begin(), set.end(), shifted.begin() + 1);
    EXPECT_EQ(corvane_set_parameters(handle, shifted.data() + 1, set.size()), CORVANE_OK) << set.size() << " bytes";
  }
}

TEST_F(CInterfaceBadInputTest, DamagedFramesGiveCodes) {
  const Bytes frame = FrameBytes();
  for (const auto& bytes : Variants(frame)) {
    int16_t type = 0;
    const uint16_t* shape = nullptr;
    size_t dimensions = 0;
    const void* data = nullptr;
    size_t count = 0;
    const int arrayCode = corvane_get_frame_array(bytes.data(), bytes.size(), Fnv1a("fsb"), Fnv1a("values"), &type,
                                                  &shape, &dimensions, &data, &count);
    EXPECT_TRUE(IsResultCode(arrayCode)) << arrayCode;
    const int stateCode = corvane_get_frame_statechange_parameter_array(
        bytes.data(), bytes.size(), 0, kDetectionZoneSection, kNumberOfBinsKey, &type, &shape,
        &dimensions, &data, &count);
    EXPECT_TRUE(IsResultCode(stateCode)) << stateCode;
    if (bytes.size() < frame.size()) {
      EXPECT_EQ(arrayCode, CORVANE_ERROR_NOT_FOUND) << "truncated to " << bytes.size();
      EXPECT_EQ(stateCode, CORVANE_ERROR_NOT_FOUND) << "truncated to " << bytes.size();
    }
  }
}

}  // namespace
