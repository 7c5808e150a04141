// The sensor node in flows run through the C interface against the emulated
// module, on I2C and on SPI: recording and normal mode frames, state
// changes, failures with their texts, and missed interrupts.
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <regex>

#include "ChipInterface/J5Sensor/ChipInterfaceGlue.h"
#include "Core/ParameterHelper.h"
#include "Core/WallClock.h"
#include "J5SensorNodeTestSupport.h"
#include "Nodes/tests/TappedNodeFlow.h"
#include "corvane/corvane.h"

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using Halvex::J5SensorTesting::MakeBlob;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint32_t kNodeId = J5SensorNode::kTypeId;
constexpr uint32_t kSection = Fnv1a("J5Sensor");

// A flow of one tapped sensor node, run until `frames` frames were tapped.
class SensorFlow : public TappedNodeFlow {
 public:
  explicit SensorFlow(size_t frames) : TappedNodeFlow(kNodeId, "J5Sensor", {kSection}, frames) {}
};

TestParameterSet SensorParameters(const std::string& connection, const std::string& runMode) {
  TestParameterSet parameters;
  parameters.Set(kSection, kInterface, StringValue({"FT4222"}))
      .Set(kSection, kConnection, StringValue({connection}))
      .Set(kSection, kRunMode, StringValue({runMode}))
      .Set(kSection, kConfiguration, UInt8Value(MakeBlob()));
  return parameters;
}

// The Error lines of a run, for the message of a failed expectation.
std::string Errors(const LogCapture& log) {
  std::string text;
  for (const auto& line : log.At(LogLevel::Error)) text += line + "\n";
  return text;
}

std::vector<int32_t> Presence(const Bytes& frame) {
  const auto [shape, data] =
      GetSignalHelper<int32_t>(ReadSignalFrame(frame), kHumanPresenceSignal, kHumanPresenceArray);
  EXPECT_NE(shape, nullptr);
  const auto values = VectorSpan(data);
  return {values.begin(), values.end()};
}

class J5SensorFlowTest : public ::testing::TestWithParam<std::string> {
 protected:
  void Configure(const std::string& words) {
    FtdiSim::Bridge::Get().Configure("device=j5module bus=" + GetParam() + " " + words);
  }
  void TearDown() override { FtdiSim::Bridge::Get().Reset(); }
};

TEST_P(J5SensorFlowTest, RecordingGivesIqFramesWithPresenceAndFirstFramesCarryTheModule) {
  // At the module's own pace (a frame each 100 ms) the node reads frame 0
  // or 1 first even when the machine is slow to deliver the interrupt.
  Configure("scene=stand speed=1");
  SensorFlow flow(5);
  LogCapture log;
  ASSERT_EQ(flow.Run(SensorParameters(GetParam(), "Recording")), CORVANE_OK) << Errors(log);
  ASSERT_EQ(flow.frames.size(), 5u);
  for (const auto& bytes : flow.frames) {
    const auto* frame = ReadSignalFrame(bytes);
    SCOPED_TRACE(frame->counter());
    const auto [shape, data] = GetSignalHelper<int16_t>(frame, 1526011000, kBbiqInt16);
    ASSERT_NE(shape, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(shape->begin(), shape->end()), (std::vector<uint16_t>{2, 32}));
    const auto presence = Presence(bytes);
    ASSERT_EQ(presence.size(), 5u);
    EXPECT_EQ(presence[0], 1) << "a person stands in range";
    EXPECT_GT(presence[3], 1200) << "the detection power";
    const auto [nameShape, name] = GetSignalHelper<uint32_t>(frame, kHumanPresenceSignal, kNodeNameArray);
    EXPECT_EQ(VectorSpan(name)[0], kNodeId);

    const auto* changes = GetStateChanges(frame);
    EXPECT_EQ(changes != nullptr, frame->counter() <= 1);
    if (changes != nullptr) {
      const auto* chip = Serialization::FindSection(changes, kChipJ5);
      const auto* detector = Serialization::FindSection(changes, kDetector);
      ASSERT_TRUE(chip && detector);
      EXPECT_EQ(Serialization::FindParameter(chip, Fnv1a("SampleID"))->value()->uint32_data()->Get(0), 0x4A35C0DEu);
      EXPECT_EQ(Serialization::FindParameter(chip, Fnv1a("AlgorithmVariantName"))->value()->string_data()->Get(0)->str(),
                "Occupancy_J5MC");
      EXPECT_EQ(Serialization::FindParameter(chip, Fnv1a("AlgorithmVersion"))->value()->string_data()->Get(0)->str(),
                "1.4.2");
      EXPECT_EQ(Serialization::FindParameter(detector, kRange)->value()->int32_data()->Get(0), 300) << "default";
      EXPECT_EQ(Serialization::FindParameter(detector, kSensitivityLevel)->value()->int32_data()->Get(0), 2);
    }
  }
  const uint32_t first = ReadSignalFrame(flow.frames.front())->counter();
  EXPECT_LE(first, 1u) << "the module counts its frames from 0";
  const auto debug = log.At(LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(),
                      "J5 Firmware version: 00020103, Algorithm version: 1.4.2, Algorithm commit hash: 00000000, "
                      "Algorithm variant hash: 6a0eee93, Algorithm variant name: Occupancy_J5MC, Sample Id: "
                      "4a35c0de, Chip revision Id: 21"),
            debug.end());
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Sending stateChange for FrameCount: " + std::to_string(first)),
            debug.end());
  const std::regex frameLine("Frame: " + std::to_string(first) + ", Presence: 1, Bin: 0, Power: [0-9]+, delay: [0-9]+");
  EXPECT_TRUE(std::any_of(debug.begin(), debug.end(), [&](const std::string& text) {
    return std::regex_match(text, frameLine);
  }));
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0) << "restored at tear-down";
}

TEST_P(J5SensorFlowTest, NormalModePresenceFollowsTheWalkingPerson) {
  // The walker enters the default 300 cm range 5 s into the scene and leaves
  // it at 12.5 s; at speed 10 the 16 s walk takes 1.6 s, and the node
  // samples the line every 10 ms: some 75 samples present, so a node slowed
  // down several times by a loaded machine still sees the whole walk.
  Configure("scene=walk speed=10");
  SensorFlow flow(200);
  auto parameters = SensorParameters(GetParam(), "Normal");
  parameters.Set(kSection, kFrameRate, FloatValue({100}));
  const auto started = MillisecondsSinceEpoch();
  LogCapture log;
  ASSERT_EQ(flow.Run(parameters), CORVANE_OK) << Errors(log);
  EXPECT_TRUE(log.At(LogLevel::Warning).empty()) << "a normal-mode run leaves the priority alone";
  std::string presence;
  for (size_t i = 0; i < flow.frames.size(); ++i) {
    const auto* frame = ReadSignalFrame(flow.frames[i]);
    EXPECT_EQ(frame->counter(), i + 1);
    EXPECT_EQ(GetStateChanges(frame), nullptr);
    EXPECT_FALSE(GetSignalHelper<int16_t>(frame, 1526011000, kBbiqInt16).first);
    presence += std::to_string(Presence(flow.frames[i])[0]);
  }
  // Absent, present while the person walks and stands in range, absent again.
  EXPECT_EQ(presence.front(), '0') << presence;
  const auto in = presence.find('1');
  ASSERT_NE(in, std::string::npos) << presence;
  const auto out = presence.find('0', in);
  ASSERT_NE(out, std::string::npos) << presence;
  EXPECT_GT(out - in, 20u) << presence;
  EXPECT_GE(MillisecondsSinceEpoch() - started, 200u * 10) << "one frame period of 10 ms a frame";
}

TEST_P(J5SensorFlowTest, FailuresStopTheRunWithTheirTexts) {
  const struct {
    const char* words;
    uint32_t key;
    ValueBuilder value;
    std::string text;
  } cases[] = {
      {"", kConnection, StringValue({"USB"}), "J5Sensor.Connection USB is invalid"},
      {"", kConfiguration, UInt8Value({1, 2, 3}), "Failed to initialize J5 - The configuration blob size is wrong."},
      {"", kRange, Int32Value({1000}),
       "Failed to set range - A function was called with one or more invalid parameter values."},
      {"", kSensitivityLevel, Int32Value({9}),
       "Failed to set sensitivity - A function was called with one or more invalid parameter values."},
      {"modversion=6", kRange, Int32Value({200}),
       "Failed to start the algorithm on the J5 - The firmware interface is not compatible to this version of "
       "j5sensor lib."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Configure(std::string("speed=20 ") + c.words);
    LogCapture log;
    SensorFlow flow(3);
    auto parameters = SensorParameters(GetParam(), "Recording");
    parameters.Set(kSection, c.key, c.value);
    EXPECT_EQ(flow.Run(parameters), CORVANE_ERROR_CONFIGURATION);
    const auto errors = log.At(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Configuration error: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(c.text + "\n"), std::string::npos) << errors[0];
    EXPECT_TRUE(flow.frames.empty());
    // No TearDown follows a failed BuildUp: the node lets go by itself.
    EXPECT_EQ(chipinterface_instance, nullptr) << "the bridge is free again";
    EXPECT_FALSE(FtdiSim::Bridge::Get().Gpio().chipEnable) << "the module is powered down";
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Buses, J5SensorFlowTest, ::testing::Values("i2c", "spi"),
                         [](const auto& info) { return info.param; });

// A sensor node on SPI over the emulated module at 20 times its pace, with
// further device words.
void ConfigureOnSpi(NodeUnderTest& node, const std::string& moreWords) {
  FtdiSim::Bridge::Get().Configure("device=j5module bus=spi speed=20" + moreWords);
  node.Configure(OwnSection({{kInterface, StringValue({"FT4222"})},
                             {kConnection, StringValue({"SPI"})},
                             {kConfiguration, UInt8Value(MakeBlob())}}));
}

// A module whose interrupts no longer reach the node: the first missed one
// is survived with a warning while the module answers; one that does not
// answer ends the run.
TEST(J5SensorMissedInterruptTest, MissedInterruptWarnsThenAnUnansweredReadFails) {
  NodeUnderTest node("J5Sensor", 0);
  ConfigureOnSpi(node, "");
  {
    LogCapture log;
    node.node->BuildUp();
    const bool raised = getpriority(PRIO_PROCESS, 0) == -5;
    EXPECT_EQ(log.At(LogLevel::Warning).size(), raised ? 0u : 1u) << "the priority is raised or a warning says why not";
  }
  // The module's identity goes out as a node message before the start.
  ASSERT_EQ(node.services.messages.size(), 1u);
  EXPECT_EQ(node.services.messages[0].sender, node.node.get());
  const auto* info = Serialization::GetSizePrefixedParameterSet(node.services.messages[0].bytes.data());
  EXPECT_EQ(info->semantic(), 553006881u);
  ASSERT_EQ(info->sections()->size(), 1u);
  const auto* chip = Serialization::FindSection(info, kChipJ5);
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(chip->parameters()->size(), 6u);
  EXPECT_EQ(Serialization::FindParameter(chip, Fnv1a("SampleID"))->value()->uint32_data()->Get(0), 0x4A35C0DEu);
  EXPECT_EQ(Serialization::FindParameter(chip, Fnv1a("ChipRevisionID"))->value()->uint32_data()->Get(0), 0x21u);
  EXPECT_EQ(Serialization::FindParameter(chip, Fnv1a("FirmwareVersion"))->value()->string_data()->Get(0)->str(),
            "00020103");
  EXPECT_EQ(Serialization::FindParameter(chip, Fnv1a("AlgorithmVariantHash"))->value()->string_data()->Get(0)->str(),
            "6a0eee93");
  chipinterface_instance->SetInterruptCallback({});
  {
    std::lock_guard<std::mutex> lock(chipinterface_interrupt_mutex);
    chipinterface_interrupt_pending = false;
  }
  {
    LogCapture log;
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(log.At(LogLevel::Warning),
              std::vector<std::string>{"Missed an interrupt, but the J5 remains responsive. This indicates a problem "
                                       "in the chip interface implementation. Proceeding..."});
  }
  FtdiSim::Bridge::Get().FailNext("FT4222_SPIMaster_SingleReadWrite", FT4222_IO_ERROR, 100);
  try {
    node.Process();
    ADD_FAILURE() << "no error";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "J5 did not trigger an interrupt in-time and does no longer respond.");
  }
  node.node->TearDown();
  FtdiSim::Bridge::Get().Reset();
}

// A module that answers but never announces a frame: every timed-out wait
// reads once, warns and produces the frame, beyond any count in a row.
TEST(J5SensorMissedInterruptTest, AModuleThatAnswersWithoutInterruptsKeepsTheRunGoing) {
  NodeUnderTest node("J5Sensor", 0);
  ConfigureOnSpi(node, " modirq=noframes");
  node.node->BuildUp();
  const std::string warning =
      "Missed an interrupt, but the J5 remains responsive. This indicates a problem in the chip interface "
      "implementation. Proceeding...";
  uint32_t lastCounter = 0;
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(frame);
    LogCapture log;
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    EXPECT_EQ(log.At(LogLevel::Warning), std::vector<std::string>{warning});
    const uint32_t counter = ReadSignalFrame(node.Out())->counter();
    EXPECT_GT(counter, lastCounter) << "a later frame of the module";
    lastCounter = counter;
  }
  node.node->TearDown();
  FtdiSim::Bridge::Get().Reset();
}

}  // namespace
