// "j9hostsource" -> tap as an XML flow through the C interface, over the KT
// link to the emulated KT40 board behind the simulated bridge: the boot, the
// configuration calls the target's firmware sees, the frame stream to its
// end, on quad and single lines, with the ring and the mailbox transport;
// and a run whose bus stops answering while it streams.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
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

// What the tap sees; `afterFrame` runs on the runner thread after each frame.
struct Tapped {
  std::vector<std::vector<uint8_t>> frames;
  std::function<void(size_t)> afterFrame;
};

int Tap(void* user, uint32_t, const uint8_t* data, size_t size) {
  auto& tapped = *static_cast<Tapped*>(user);
  tapped.frames.emplace_back(data, data + size);
  if (tapped.afterFrame) tapped.afterFrame(tapped.frames.size());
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

  struct Run {
    int result;
    std::string out;  // standard output of the run
    std::vector<Emulation::Kt40Request> requests;
  };

  // "j9hostsource" -> tap through the C interface, over `interfaceName`
  // to a fresh board with `options`, with fw_2.0.1.bin.
  Run RunFlow(const char* interfaceName, const Kt40Options& options, Tapped& tapped) {
    Bridge::Get().Configure(BridgeLayout{0, 0, 20});  // frames at 10 per second of frame time, 200 per second here
    board = std::make_shared<Kt40Board>(options);
    Bridge::Get().Attach(Port::A, board);

    const auto firmware = directory / "fw_2.0.1.bin";
    const auto image = Halvex::Testing::FirmwareImage(0x08000000, 3000);
    std::ofstream(firmware, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), image.size());
    const auto flow = directory / "kt.xml";
    std::ofstream(flow) << "<?xml version=\"1.0\"?>\n<graph><processing defaultImpl='CPP'>"
                        << "<j9hostsource.source section='NodeUnderTest' tapOutput='true'/></processing></graph>\n";
    auto parameters = SourceParameters(0);
    parameters.Set(kSourceSection, Fnv1a("CommunicationInterface"), StringValue({interfaceName}))
        .Set(kSourceSection, 0x165246da, StringValue({firmware.string()}));
    DeviceTrims(parameters, kDeviceSection0, static_cast<int32_t>(Kt40Options::kDefaultSampleId));
    const auto bytes = parameters.Finish();

    Run run{CORVANE_OK, {}, {}};
    corvane_context* handle = corvane_create();
    const corvane_host_services services{&Tap, nullptr};
    corvane_set_host_services(handle, &services, &tapped);
    run.result = corvane_load_flow(handle, flow.c_str(), nullptr, 0, nullptr);
    if (run.result == CORVANE_OK) run.result = corvane_set_parameters(handle, bytes.data(), bytes.size());
    if (run.result == CORVANE_OK) {
      ::testing::internal::CaptureStdout();
      run.result = corvane_run(handle, [](void*) { return 0; }, nullptr);
      run.out = ::testing::internal::GetCapturedStdout();
    }
    run.requests = board->Requests();  // while the link, and so the target's power, is on
    corvane_delete(handle);
    return run;
  }

  std::filesystem::path directory;
  std::shared_ptr<Kt40Board> board;
};

TEST_P(J9HostSourceKTFlowTest, BootsConfiguresAndStreamsToTheEnd) {
  Kt40Options options;
  options.transport = GetParam().transport;
  options.frames = kFrames;
  Tapped tapped;
  const auto run = RunFlow(GetParam().interfaceName, options, tapped);
  ASSERT_EQ(run.result, CORVANE_OK) << Log;
  EXPECT_NE(run.out.find("Target has booted\n"), std::string::npos) << run.out;

  // LoadFlow, the 18 settings in order, then the stream.
  const auto& requests = run.requests;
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

  const auto& frames = tapped.frames;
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

// The bus stops answering while frames stream: the link's receiver ends,
// the node's read runs out and the run fails; the flow still comes down.
TEST_F(J9HostSourceKTFlowTest, ABusThatFailsWhileStreamingFailsTheRun) {
  Kt40Options options;
  Tapped tapped;
  tapped.afterFrame = [this](size_t frames) {
    if (frames != 2) return;
    Emulation::Kt40Faults faults;
    faults.failAt = board->Statistics().calls + 1;
    faults.failOnwards = true;
    board->SetFaults(faults);
  };
  const auto run = RunFlow("QSPI", options, tapped);
  EXPECT_NE(run.result, CORVANE_OK);
  EXPECT_GE(tapped.frames.size(), 2u);
  EXPECT_NE(Log.find("Communication failure"), std::string::npos) << Log;
  EXPECT_NE(Log.find("J9HostSource run error: 128"), std::string::npos) << Log;
}

INSTANTIATE_TEST_SUITE_P(Lines, J9HostSourceKTFlowTest,
                         ::testing::Values(Row{"QSPI", Kt40Options::Transport::Ring},
                                           Row{"SPI", Kt40Options::Transport::Mailbox}),
                         [](const auto& info) { return std::string(info.param.interfaceName); });

}  // namespace
