// Parameters whose key is a fixed number are found under that number and,
// as a person writes them in a ".par" file, under the hash of their name.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Core/FixedParameterKeys.h"
#include "Core/Hash.h"
#include "Core/ParameterHelper.h"
#include "Serializer/ParameterFile.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;

namespace {

// The fixed numbers as the nodes' documentation gives them.
const struct {
  const char* name;
  uint32_t fixed;
} kFixedKeys[] = {
    {"SyncNumerator", 0xcacf1d3e},        {"SyncDenominator", 0xe7890f37},   {"AsyncBlockSize", 0x514647ca},
    {"AsyncBlockCount", 0x87e18cfe},      {"ApplyFrameConfig", 0xf64301fc},  {"FailOnFrameDrop", 0x5f139013},
    {"UseOutputCounter", 0x9eebfea2},     {"TaperPercent", 0xc956bcc8},      {"GaussAlpha", 0x354d4a57},
    {"CategorySemantic", 0x1b00dd87},     {"LogRepairs", 0x3e81bc1e},        {"Output_shift_bits", 0xace66853},
    {"ScaleDivisor", 0x0f62a533},         {"OverwriteTimestamp", 0x19c02cce}, {"SendHWM", 0xce3923a1},
    {"ReceiveHWM", 0xe81fe294},           {"RemoteBuildUpCommand", 0x2afca529},
    {"RemoteTearDownCommand", 0xd50d1cdc}, {"FFTwinTaperPercent", 0xc956bcc8}, {"OutputPower", 0x0d5e1eaf},
    {"RDSemantic", 119246322},            {"NumFrames", 3247439718},         {"FrameStep", 2644684297},
    {"PreInitDuration", 0x2046fa7c},      {"SkipFrozenRangeBins", 0xbc88e113},
    {"QueueTimeoutMs", 2713881152},       {"SteadyTimestamps", 1466404929},
};

TEST(FixedParameterKeysTest, EveryFixedKeyIsFoundUnderItsNameToo) {
  for (const auto& key : kFixedKeys) {
    const auto entry = std::find_if(FixedParameterKeysBegin(), FixedParameterKeysEnd(),
                                    [&](const FixedParameterKey& k) { return std::string(k.name) == key.name; });
    ASSERT_NE(entry, FixedParameterKeysEnd()) << key.name;
    EXPECT_EQ(entry->fixed, key.fixed) << key.name;
  }
  // Every entry, including two names sharing one number, is found by that number.
  for (auto key = FixedParameterKeysBegin(); key != FixedParameterKeysEnd(); ++key) {
    // Stored under the name's hash, asked for under the fixed number.
    const auto set = Parameter::ParseParameterText("[node]\n" + std::string(key->name) + " = 7;\n");
    int32_t value = 0;
    EXPECT_TRUE(ParameterHelper::FindSection(set, Fnv1a("node"))[key->fixed].TryGet(value)) << key->name;
    EXPECT_EQ(value, 7) << key->name;
  }
  // A key of its own is looked up once, under itself.
  const auto set = Parameter::ParseParameterText("[node]\nSyncOffset = 7;\n");
  EXPECT_FALSE(ParameterHelper::FindSection(set, Fnv1a("node"))[Fnv1a("SyncNumerator")]);
}

TEST(FixedParameterKeysTest, ASectionWithAFixedKeyIsFoundUnderItsNameToo) {
  const auto set = Parameter::ParseParameterText("[ChipJ5]\nNumFrames = 32;\n");
  int32_t frames = 0;
  EXPECT_TRUE(ParameterHelper::FindSection(set, 480405427)[3247439718].TryGet(frames));
  EXPECT_EQ(frames, 32);
  EXPECT_FALSE(ParameterHelper::FindSection(set, Fnv1a("ChipJ9")));
}

int TakeTimestamps(void* user, uint32_t, const uint8_t* data, size_t) {
  static_cast<std::vector<uint64_t>*>(user)->push_back(S::GetSizePrefixedSignalFrame(data)->timestamp());
  return 0;
}

int StopAfterFour(void* user) { return ++*static_cast<int*>(user) > 4 ? 1 : 0; }

TEST(FixedParameterKeysTest, AParFileWrittenByAPersonTakesEffect) {
  S::LinearFlowT flow;
  flow.frameCount = 2;
  auto node = std::make_unique<S::FlowNodeT>();
  node->name = "syncBuffer.paced";
  node->id = Fnv1a(node->name);
  node->type = "syncBuffer";
  node->flags = NodeFlagRoot | NodeFlagTap;
  node->inputFrames = {0};
  node->outputFrame = 1;
  node->sections.emplace_back(0, Fnv1a(node->name));
  flow.nodes.push_back(std::move(node));
  flow.partitions.emplace_back(0, 1, false);
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));

  corvane_context* handle = corvane_create();
  std::vector<uint64_t> timestamps;
  const corvane_host_services services{&TakeTimestamps, nullptr};
  corvane_set_host_services(handle, &services, &timestamps);
  ASSERT_EQ(corvane_parse_flow_linear(handle, fbb.GetBufferPointer(), fbb.GetSize()), CORVANE_OK);
  const auto parameters = Parameter::ParseParameterText("[syncBuffer.paced]\nSyncNumerator = 2;\nSyncOffset = 5;\n");
  ASSERT_EQ(corvane_set_parameters(handle, parameters.data(), parameters.size()), CORVANE_OK);
  int questions = 0;
  ASSERT_EQ(corvane_run(handle, &StopAfterFour, &questions), CORVANE_OK);
  corvane_delete(handle);
  // The second cycle's input frame carries the sync time of the first: 2 x (t + 5).
  ASSERT_GE(timestamps.size(), 2u);
  EXPECT_NE(timestamps[0], 0u);
  EXPECT_EQ(timestamps[1], 2 * (timestamps[0] + 5));
}

}  // namespace
