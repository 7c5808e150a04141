// "j9hostsource" -> tap as an XML flow through the C interface, over the KT
// link to the emulated KT40 board behind the simulated bridge: the boot, the
// configuration calls the target's firmware sees, the frame stream to its
// end, on quad and single lines, with the ring and the mailbox transport.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Core/SignalFrameHelper.h"
#include "J9TestSupport.h"
#include "Kt40Board.h"
#include "Service/Connection/tests/KTLinkTestSupport.h"
#include "corvane/corvane.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using Emulation::Kt40Board;
using Emulation::Kt40Options;
using Halvex::FtdiSim::Bridge;
using Halvex::FtdiSim::BridgeLayout;
using Halvex::FtdiSim::Port;

constexpr uint32_t kFrames = 5;

std::string Log;
void CollectLog(void*, uint32_t level, const char* text) {
  if (level <= 1) Log += text;
}

int Tap(void* user, uint32_t, const uint8_t* data, size_t size) {
  static_cast<std::vector<std::vector<uint8_t>>*>(user)->emplace_back(data, data + size);
  return 0;
}

struct Row {
  const char* interfaceName;
  Kt40Options::Transport transport;
};

// Named in test listings by its lines, not by its bytes (which hold a pointer).
void PrintTo(const Row& row, std::ostream* out) { *out << row.interfaceName; }

class J9HostSourceKTFlowTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    corvane_set_logger(&CollectLog, nullptr);
    Log.clear();
    directory = std::filesystem::path(::testing::TempDir()) / ("j9kt-" + std::to_string(::getpid()));
    std::filesystem::create_directories(directory);
  }
  void TearDown() override {
    Bridge::Get().Reset();
    std::filesystem::remove_all(directory);
  }
  std::filesystem::path directory;
};

TEST_P(J9HostSourceKTFlowTest, BootsConfiguresAndStreamsToTheEnd) {
  Kt40Options options;
  options.transport = GetParam().transport;
  options.frames = kFrames;
  Bridge::Get().Configure(BridgeLayout{0, 0, 20});  // frames at 10 per second of frame time, 200 per second here
  auto board = std::make_shared<Kt40Board>(options);
  Bridge::Get().Attach(Port::A, board);

  const auto firmware = directory / "fw_2.0.1.bin";
  const auto image = Halvex::Testing::FirmwareImage(0x08000000, 3000);
  std::ofstream(firmware, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
  const auto flow = directory / "kt.xml";
  std::ofstream(flow) << "<?xml version=\"1.0\"?>\n<graph><processing defaultImpl='CPP'>"
                      << "<j9hostsource.source section='NodeUnderTest' tapOutput='true'/></processing></graph>\n";
  auto parameters = SourceParameters(0);
  parameters.Set(kSourceSection, Fnv1a("CommunicationInterface"), StringValue({GetParam().interfaceName}))
      .Set(kSourceSection, 0x165246da, StringValue({firmware.string()}));
  DeviceTrims(parameters, kDeviceSection0, static_cast<int32_t>(Kt40Options::kDefaultSampleId));
  const auto bytes = parameters.Finish();

  std::vector<std::vector<uint8_t>> frames;
  corvane_context* handle = corvane_create();
  const corvane_host_services services{&Tap, nullptr};
  corvane_set_host_services(handle, &services, &frames);
  ASSERT_EQ(corvane_load_flow(handle, flow.c_str(), nullptr, 0, nullptr), CORVANE_OK) << Log;
  ASSERT_EQ(corvane_set_parameters(handle, bytes.data(), bytes.size()), CORVANE_OK) << Log;
  ::testing::internal::CaptureStdout();
  const int result = corvane_run(handle, [](void*) { return 0; }, nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const auto requests = board->Requests();  // while the link, and so the target's power, is on
  corvane_delete(handle);
  ASSERT_EQ(result, CORVANE_OK) << Log;
  EXPECT_NE(out.find("Target has booted\n"), std::string::npos) << out;

  // LoadFlow, the 18 settings in order, then the stream.
  ASSERT_EQ(requests.size(), 20u);
  EXPECT_EQ(requests[0].method, HXRPCMethod::LoadFlow);
  for (size_t i = 0; i < std::size(kConfigurationSettings); ++i) {
    const auto& setting = kConfigurationSettings[i];
    SCOPED_TRACE(setting.name);
    EXPECT_EQ(requests[1 + i].method, HXRPCMethod::SetParameter);
    EXPECT_EQ(requests[1 + i].key, Fnv1a(setting.name));
    EXPECT_EQ(requests[1 + i].type, static_cast<int>(setting.type));
    EXPECT_EQ(requests[1 + i].count, setting.values.size());
  }
  EXPECT_EQ(requests[19].method, HXRPCMethod::StreamSignalFrames);

  ASSERT_EQ(frames.size(), kFrames);
  for (uint32_t i = 0; i < kFrames; ++i) {
    const auto* frame = ReadSignalFrame(frames[i]);
    EXPECT_EQ(frame->counter(), i);
    const auto* rf = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RF_FLOAT32);
    ASSERT_NE(rf, nullptr);
    ASSERT_EQ(rf->float_data()->size(), 2u * 192u);
    const auto scene = SceneFrame(i, 2, 192);
    for (size_t k = 0; k < 384; k += 11) EXPECT_NEAR(rf->float_data()->Get(k), scene[k], 1e-6) << k;
  }
  const auto* chip = Serialization::FindSection(GetStateChanges(ReadSignalFrame(frames[0])), kChipJ9Section);
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(Serialization::FindParameter(chip, kChipJ9SampleIdKey)->value()->int32_data()->Get(0),
            static_cast<int32_t>(Kt40Options::kDefaultSampleId));
  EXPECT_EQ(Serialization::FindParameter(chip, kFwVersionKey)->value()->string_data()->Get(0)->str(), "2.0.1");
}

INSTANTIATE_TEST_SUITE_P(Lines, J9HostSourceKTFlowTest,
                         ::testing::Values(Row{"QSPI", Kt40Options::Transport::Ring},
                                           Row{"SPI", Kt40Options::Transport::Mailbox}),
                         [](const auto& info) { return std::string(info.param.interfaceName); });

}  // namespace
