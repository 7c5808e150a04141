// "j9hostsourceSim" -> tap as an XML flow through the C interface, against
// the J9 target stand-in: the configuration calls the target sees, the RF
// frames the host receives, and the metadata files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Core/SignalFrameHelper.h"
#include "Core/WallClock.h"
#include "Core/testing/HostLog.h"
#include "J9TestSupport.h"
#include "corvane/corvane.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using Serialization::DataType;

// A flow of the sim source alone, tapped; its files resolve against `root`.
struct J9Flow {
  explicit J9Flow(const std::string& root) {
    static int count = 0;
    path = ::testing::TempDir() + "j9flow" + std::to_string(++count) + ".xml";
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<graph>\n"
                        << "  <configuration><parameters rootDir='" << root << "'/></configuration>\n"
                        << "  <processing defaultImpl='CPP'><j9hostsourceSim.source section='NodeUnderTest' tapOutput='true'/></processing>\n"
                        << "</graph>\n";
    const corvane_host_services services{&J9Flow::Tap, nullptr};
    corvane_set_host_services(handle, &services, this);
  }
  ~J9Flow() {
    Close();
    std::filesystem::remove(path);
  }

  // Drops the flow and so its link: the peer then knows every request came.
  void Close() {
    corvane_delete(handle);
    handle = nullptr;
  }

  int Run(const TestParameterSet& parameters, corvane_stop_function stop = &J9Flow::Stop) {
    const int loaded = corvane_load_flow(handle, path.c_str(), nullptr, 0, nullptr);
    if (loaded != CORVANE_OK) return loaded;
    const auto bytes = parameters.Finish();
    const int set = corvane_set_parameters(handle, bytes.data(), bytes.size());
    if (set != CORVANE_OK) return set;
    return RunAgain(stop);
  }

  // Runs the loaded flow once more on the same handle.
  int RunAgain(corvane_stop_function stop = &J9Flow::Stop) { return corvane_run(handle, stop, this); }

  static int Stop(void* user) {
    const auto& flow = *static_cast<J9Flow*>(user);
    return flow.frames.size() >= flow.stopAfter ? 1 : 0;
  }

  static int Tap(void* user, uint32_t, const uint8_t* data, size_t size) {
    static_cast<J9Flow*>(user)->frames.emplace_back(data, data + size);
    return 0;
  }

  std::string path;
  corvane_context* handle = corvane_create();
  std::vector<std::vector<uint8_t>> frames;
  size_t stopAfter = SIZE_MAX;  // the run stops once this many frames are tapped
  // Asks of the stop function once a frame has come.
  int stopAsks = 0;
};

class J9HostSourceFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(log.InstallResult(), CORVANE_OK);
    root = ::testing::TempDir() + "j9root-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::create_directories(root + "/data");
  }
  void TearDown() override { std::filesystem::remove_all(root); }
  Halvex::Corvane::Testing::HostLog log;
  std::string root;
};

std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint32_t> ArraySemantics(const Serialization::SignalFrame* frame) {
  std::vector<uint32_t> semantics;
  for (const auto* array : *frame->signals()->Get(0)->arrays()) semantics.push_back(array->semantic());
  return semantics;
}

uint32_t Mask(const Serialization::SignalFrame* frame, uint32_t array) {
  const auto* mask = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, array);
  return mask != nullptr && mask->type() == DataType::UInt32 ? mask->uint32_data()->Get(0) : 0xFFFFFFFF;
}

TEST_F(J9HostSourceFlowTest, ConfiguresTheTargetThenStreamsItsFramesUntilTheEnd) {
  J9PeerProcess peer(Served({"--frames", "4", "--counters", "65534,65535,0,1"}));
  ASSERT_NE(peer.Port(), 0);
  auto parameters = J9Parameters(peer.Port());
  parameters.Set(kSourceSection, Fnv1a("MetadataFile"), StringValue({"data\\meta.txt"}))
      .Set(kSourceSection, 0x881be873, StringValue({"user.json"}));
  J9Flow flow(root);
  ASSERT_EQ(flow.Run(parameters), CORVANE_OK) << log.Text();
  flow.Close();

  // The 19 configuration calls in order, then the stream; no cancel after its end.
  const auto requests = AllRequests(peer);
  ASSERT_EQ(requests.size(), 20u);
  EXPECT_EQ(requests[0].method, HXRPCMethod::LoadFlow);
  EXPECT_EQ(flatbuffers::GetRoot<flatbuffers::Table>(requests[0].body.data())->GetOptionalFieldOffset(4), 0);
  const auto& settings = kConfigurationSettings;
  for (size_t i = 0; i < std::size(settings); ++i) {
    SCOPED_TRACE(settings[i].name);
    const auto setting = SettingOf(requests[i + 1]);
    ASSERT_TRUE(setting);
    EXPECT_EQ(setting->key, Fnv1a(settings[i].name));
    EXPECT_EQ(setting->type, settings[i].type);
    EXPECT_EQ(setting->shape, std::vector<uint16_t>{static_cast<uint16_t>(settings[i].values.size())});
    EXPECT_EQ(setting->values, settings[i].values);
  }
  EXPECT_EQ(requests[19].method, HXRPCMethod::StreamSignalFrames);
  EXPECT_EQ(requests[19].body, std::vector<uint8_t>{0});

  // The counters run on over the wrap; the device identity comes with the first frame only.
  ASSERT_EQ(flow.frames.size(), 4u);
  const uint32_t arrays[] = {ARRAY_SEMANTIC_RADAR_RX_MASK, ARRAY_SEMANTIC_RF_FLOAT32, ARRAY_SEMANTIC_RADAR_TX_MASK};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto* frame = ReadSignalFrame(flow.frames[i]);
    EXPECT_EQ(frame->counter(), 65534u + i);
    EXPECT_NEAR(static_cast<double>(frame->timestamp()), static_cast<double>(MillisecondsSinceEpoch()), 60e3);
    EXPECT_EQ(ArraySemantics(frame), std::vector<uint32_t>(std::begin(arrays), std::end(arrays)));
    EXPECT_EQ(Mask(frame, ARRAY_SEMANTIC_RADAR_TX_MASK), i % 2 == 0 ? 1u : 2u);
    EXPECT_EQ(Mask(frame, ARRAY_SEMANTIC_RADAR_RX_MASK), 3u);
    const auto* rf = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RF_FLOAT32);
    ASSERT_NE(rf, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(rf->shape()->begin(), rf->shape()->end()), (std::vector<uint16_t>{2, 150}));
    ASSERT_EQ(rf->float_data()->size(), 300u);
    const auto scene = SceneFrame(i, 2, 150);
    for (size_t k = 0; k < 300; k += 7) EXPECT_NEAR(rf->float_data()->Get(k), scene[k], 1e-6) << k;
    const auto* changes = GetStateChanges(frame);
    if (i > 0) {
      EXPECT_EQ(changes, nullptr);
      continue;
    }
    ASSERT_NE(changes, nullptr);
    EXPECT_EQ(changes->semantic(), 0u);
    const auto* chip = Serialization::FindSection(changes, kChipJ9Section);
    ASSERT_NE(chip, nullptr);
    ASSERT_EQ(chip->parameters()->size(), 2u);
    EXPECT_EQ(chip->parameters()->Get(0)->key(), kFwVersionKey);  // sorted by key
    const auto* sampleId = Serialization::FindParameter(chip, Fnv1a("SampleID"))->value();
    EXPECT_EQ(sampleId->type(), DataType::Int32);
    EXPECT_EQ(sampleId->int32_data()->Get(0), static_cast<int32_t>(kSimDeviceId));
    EXPECT_EQ(Serialization::FindParameter(chip, 0x00c84973)->value()->string_data()->Get(0)->str(), "N/A");
  }

  EXPECT_EQ(FileText(root + "/data/meta.txt"), "1659359474\nN/A");
  EXPECT_EQ(FileText(root + "/user.json"),
            "{\n\t\"sample_id\" : 1659359474,\n\t\"firmware_version\" : \"N/A\",\n\t\"fs\" : 2.1e9,\n"
            "\t\"range_offset\" : -1.14,\n\t\"fps\" : 10,\n\t\"prf\" : 10937500,\n\t\"fc\" : 7.875e9\n}\n");
}

TEST_F(J9HostSourceFlowTest, KeepsTheFirstTwoDimensionsOfTheRfShape) {
  J9PeerProcess peer(Served({"--frames", "1", "--shape", "2,150,3", "--counters", "7"}));
  J9Flow flow(root);
  ASSERT_EQ(flow.Run(J9Parameters(peer.Port())), CORVANE_OK) << log.Text();
  ASSERT_EQ(flow.frames.size(), 1u);
  const auto* frame = ReadSignalFrame(flow.frames[0]);
  EXPECT_EQ(frame->counter(), 7u);
  const auto* rf = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RF_FLOAT32);
  EXPECT_EQ(std::vector<uint16_t>(rf->shape()->begin(), rf->shape()->end()), (std::vector<uint16_t>{2, 150}));
  ASSERT_EQ(rf->float_data()->size(), 300u);
  // The stand-in writes 6 rows of 150: the first 300 values are its rows 0 and 1.
  const auto scene = SceneFrame(0, 2, 150);
  for (size_t k = 0; k < 300; ++k) ASSERT_NEAR(rf->float_data()->Get(k), scene[k], 1e-6) << k;
}

// At FPS 0.001 the read waits 2000 s for the frame after the first, which
// the target never sends; the host's stop still ends the run, asked between
// short waits.
TEST_F(J9HostSourceFlowTest, TheHostsStopEndsALongWaitForAFrame) {
  J9PeerProcess peer(Served({"--frames", "2", "--mutate", "stall@1"}));
  ASSERT_NE(peer.Port(), 0);
  J9Flow flow(root);
  const auto stop = [](void* user) {
    // The runner asks once after the first frame; the next ask comes from
    // within the wait for the second.
    auto& asked = *static_cast<J9Flow*>(user);
    return !asked.frames.empty() && ++asked.stopAsks == 2 ? 1 : 0;
  };
  EXPECT_EQ(flow.Run(J9Parameters(peer.Port(), 0.001f), stop), CORVANE_OK) << log.Text();
  EXPECT_EQ(flow.frames.size(), 1u);
  EXPECT_EQ(flow.stopAsks, 2);
}

TEST_F(J9HostSourceFlowTest, MetadataPathsResolveAgainstTheFlowRoot) {
  // /flows is not there: the error names where the file was to go.
  J9PeerProcess peer(Served({"--frames", "1"}));
  auto parameters = J9Parameters(peer.Port());
  parameters.Set(kSourceSection, 0x881be873, StringValue({"data\\meta.txt"}));
  J9Flow flow("/flows");
  EXPECT_EQ(flow.Run(parameters), CORVANE_ERROR_UNSPECIFIED);
  EXPECT_NE(log.Text().find("Couldn't write user metadata to file: /flows/data/meta.txt"), std::string::npos)
      << log.Text();
  EXPECT_TRUE(flow.frames.empty());
}

// A run that fails when the simulator drops the link mid-stream leaves the
// flow torn down: the next run on the same handle connects anew and streams.
TEST_F(J9HostSourceFlowTest, ARunAfterTheSimulatorDroppedTheLinkConnectsAgain) {
  J9Flow flow(root);
  int port = 0;
  {
    J9PeerProcess peer(Served({"--frames", "4", "--mutate", "close@2"}));
    port = peer.Port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(flow.Run(J9Parameters(port)), CORVANE_ERROR_UNSPECIFIED);
    EXPECT_NE(log.Text().find("J9HostSource run error: 1"), std::string::npos) << log.Text();
  }
  EXPECT_EQ(flow.frames.size(), 2u);

  J9PeerProcess restarted(Served({"--frames", "3", "--port", std::to_string(port)}));
  ASSERT_EQ(restarted.Port(), port);
  EXPECT_EQ(flow.RunAgain(), CORVANE_OK) << log.Text();
  EXPECT_EQ(flow.frames.size(), 5u);
  flow.Close();
}

// Dropped right after a stop, while the simulator's frames still arrive, a
// flow closes its link without an error.
TEST_F(J9HostSourceFlowTest, AFlowDroppedWhileFramesStillArriveLogsNoError) {
  for (int cycle = 0; cycle < 5; ++cycle) {
    SCOPED_TRACE(cycle);
    J9PeerProcess peer(Served());  // streams until cancelled
    ASSERT_NE(peer.Port(), 0);
    J9Flow flow(root);
    flow.stopAfter = 3;
    ASSERT_EQ(flow.Run(J9Parameters(peer.Port())), CORVANE_OK) << log.Text();
    flow.Close();
    EXPECT_TRUE(peer.HostClosed());
  }
  EXPECT_EQ(log.Text(0), "");
}

}  // namespace
