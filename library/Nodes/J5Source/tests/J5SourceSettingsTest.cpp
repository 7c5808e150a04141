// The J5 source node's settings against the emulated chip: registration, the
// errors of BuildUp and of the settings' checks, the order in which settings
// reach the chip, the chip-info message, tear-down, and the bounded waits of
// the frame read and of the reader thread's queue.
#include <algorithm>
#include <chrono>
#include <memory>

#include "J5Chip.h"
#include "J5SourceTestSupport.h"

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot upset the timing bounds below.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The fixed ids and the hashes of the three names must all lead to a factory for the same class.
TEST(J5SourceTest, RegisteredUnderTheFixedIdsAndTheNames) {
  for (const uint32_t id : {J5Source::kTypeId, J5Source::kTypeIdSpi, J5Source::kTypeIdI2c, Fnv1a("j5Source"),
                            Fnv1a("j5Source_spi"), Fnv1a("j5Source_i2c")}) {
    const auto* factory = NodeRegistryNative::Instance().Find(id);
    ASSERT_NE(factory, nullptr) << id;
    // The factory takes the node's id. The value 5 is arbitrary and only has to come back in
    // node->id.
    const FlowNodePtr node = (*factory)(5);
    EXPECT_NE(dynamic_cast<J5Source*>(node.get()), nullptr) << id;
    EXPECT_EQ(node->id, 5u);
  }
}

// Each case changes one parameter of a working set; the run fails with the
// text and code, and leaves the bridge closed.
TEST(J5SourceTest, BuildUpAndSettingErrors) {
  // Configured once for the whole table. Each case opens the bridge again, so each must leave it
  // closed for the next.
  FtdiSim::Bridge::Get().Configure("device=j5chip bus=spi");
  constexpr uint32_t own = kSourceSection;
  // The code tells who refused the value. PRFDivisor 300 fails the node's own check and gives a
  // configuration error, while 3 passes that check, is turned down by the driver with status 18
  // and gives an unspecified error. An entry without a value removes a key that the working set
  // has.
  const struct {
    uint32_t section;
    const char* key;
    std::optional<ValueBuilder> value;  // none: the key is left out
    int code;
    std::string text;
  } cases[] = {
      {own, "Connection", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing J5Source connection"},
      {own, "Interface", StringValue({"UART"}), CORVANE_ERROR_CONFIGURATION, "Missing J5Source interface"},
      {own, "NumberFormat", StringValue({"float"}), CORVANE_ERROR_CONFIGURATION,
       "Invalid NumberFormat, must be \"Float\" or \"RawBytes\""},
      {own, "Address", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing J5Source address"},
      {own, "SCLKSpeedHZ", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing J5Source SCLKSpeedHZ"},
      {own, "Connection", StringValue({"Linux Native"}), CORVANE_ERROR_UNSPECIFIED, "Interface not supported"},
      {own, "SensorModule", StringValue({"X"}), CORVANE_ERROR_CONFIGURATION, "Unknown SensorModule value."},
      {kChipJ5, "CenterFreq", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing ChipJ5.CenterFreq"},
      {kChipJ5, "PRFDivisor", Int32Value({300}), CORVANE_ERROR_CONFIGURATION, "Missing or invalid ChipJ5.PRFDivisor"},
      {kChipJ5, "PRFDivisor", Int32Value({3}), CORVANE_ERROR_UNSPECIFIED, "J5Driver gave status 18 when setting prf"},
      {kChipJ5, "DACRange", Int32Value({1200}), CORVANE_ERROR_CONFIGURATION, "Missing ChipJ5.DACRange"},
      {kChipJ5, "DACRange", Int32Value({1200, 1100}), CORVANE_ERROR_CONFIGURATION,
       "Invalid DACRange, min larger than max"},
      {kChipJ5, "FrameAreaOffset", FloatValue({100.5f}), CORVANE_ERROR_CONFIGURATION,
       "J5Source: Suspicious frame area offset [m]"},
      {kChipJ5, "FrameArea", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing ChipJ5.FrameArea"},
      {kChipJ5, "Iterations", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing ChipJ5.Iterations"},
      {kChipJ5, "PulsesPerStep", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing ChipJ5.PulsesPerStep"},
      {kChipJ5, "DownConversion", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing ChipJ5.DownConversion"},
      {kChipJ5, "BytesPerCounter", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing ChipJ5.BytesPerCounter"},
      {kChipJ5, "FPS", std::nullopt, CORVANE_ERROR_CONFIGURATION, "Missing ChipJ5.FPS"},
      // Checked as the values arrive.
      {kChipJ5, "TXPower", Int32Value({4}), CORVANE_ERROR_CONFIGURATION, "TXPower must be between 0 and 3 inclusive."},
      {kChipJ5, "FPS", FloatValue({-0.5f}), CORVANE_ERROR_CONFIGURATION, "Invalid ChipJ5.FPS: Negative"},
      {kChipJ5, "FPS", FloatValue({2e6f}), CORVANE_ERROR_CONFIGURATION, "Invalid ChipJ5.FPS: Unrealistic"},
      {kChipJ5, "PulsesPerStep", Int32Value({70000}), CORVANE_ERROR_CONFIGURATION, "Invalid ChipJ5.PulsesPerStep"},
      {own, "SetRegs", UInt32Value({0x05, 0x10, 0x06}, {3}), CORVANE_ERROR_CONFIGURATION,
       "Invalid SetRegs: should be key/value map (SetRegs = { 0xKEY1, 0xVAL1 }, {0xKEY2, 0xVAL2};)"},
      {own, "SetRegs", UInt32Value({0x05, 0x10}, {2, 3}), CORVANE_ERROR_CONFIGURATION,
       "Invalid SetRegs: should be key/value map (SetRegs = { 0xKEY1, 0xVAL1 }, {0xKEY2, 0xVAL2};)"},
      {own, "SetRegs", UInt32Value({0x05, 0x100}, {2}), CORVANE_ERROR_CONFIGURATION, "SetRegs value outside of range"},
      {own, "GetRegsPerFrame", UInt32Value({5, 6}, {1, 2}), CORVANE_ERROR_CONFIGURATION,
       "Invalid GetRegsPerFrame: should be key vector (GetRegsPerFrame = { 0xREG1, 0xREG2, 0xREG3 };)"},
      {own, "GetRegsPerFrame", UInt32Value({5, 300}, {2}), CORVANE_ERROR_CONFIGURATION,
       "GetRegsPerFrame reg outside of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Built afresh for each case, so exactly one parameter differs from the working set.
    auto parameters = ChipParameters("spi");
    if (c.value) {
      parameters.Set(c.section, Fnv1a(c.key), *c.value);
    } else {
      parameters.Erase(c.section, Fnv1a(c.key));
    }
    // One frame is requested and none may arrive, because each of these errors must stop the run
    // before the first frame.
    SourceFlow flow(1);
    LogCapture log;
    EXPECT_EQ(flow.Run(parameters), c.code);
    const auto errors = log.At(LogLevel::Error);
    ASSERT_FALSE(errors.empty());
    // Only the last error line is checked, and the text may stand anywhere in it after a colon and
    // a space. The prefix and anything that follows are left open.
    EXPECT_NE(errors.back().find(": " + c.text), std::string::npos) << errors.back();
    EXPECT_TRUE(flow.frames.empty());
    EXPECT_EQ(FtdiSim::Bridge::Get().OpenHandleCount(), 0u);
  }
  FtdiSim::Bridge::Get().Reset();
}

TEST(J5SourceTest, AChipThatDoesNotComeUpNamesItsBus) {
  // The oscillator fault is injected on both buses, since the bus name is part of the expected
  // message.
  for (const std::string bus : {"spi", "i2c"}) {
    FtdiSim::Bridge::Get().Configure("device=j5chip j5fault=oscillator bus=" + bus);
    SourceFlow flow(1);
    LogCapture log;
    EXPECT_EQ(flow.Run(ChipParameters(bus)), CORVANE_ERROR_UNSPECIFIED);
    const auto errors = log.At(LogLevel::Error);
    // Exactly two lines, in this order: the driver's status first, then the node's error naming
    // the init function of the bus. ASSERT is needed because both entries are indexed next.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "J5Driver failure: YRX_ERROR_J5DRIVER_OSC_LOCK_FAIL(5)");
    EXPECT_EQ(errors[1].rfind("Unspecified error: j5_ft4222_" + bus + "_init failed", 0), 0u) << errors[1];
  }
  FtdiSim::Bridge::Get().Reset();
}

// The emulated chip, watched after every SPI transaction: when its frame
// timer starts, every other setting must be in place.
class RateStartProbe : public FtdiSim::Peripheral {
 public:
  // Wraps a complete emulated chip and forwards each call to it, so the node sees normal behaviour
  // while the probe looks on.
  RateStartProbe() : chip_(std::make_shared<FtdiSim::J5Chip>(FtdiSim::J5Chip::Options{})) {}
  void Attached(FtdiSim::PeripheralHost& host) override { chip_->Attached(host); }
  void Detached() override { chip_->Detached(); }
  void ChipEnableChanged(bool high) override { chip_->ChipEnableChanged(high); }
  // The chip handles the transaction first and is inspected afterwards, so the transfer that
  // starts the timer is already in effect. The snapshot is taken once, at the first transaction
  // after which the frame rate is above zero. Settings written later do not show up in it.
  void SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool end) override {
    chip_->SpiSingle(tx, rx, size, end);
    if (!atStart && chip_->FrameRateHz() > 0.0) {
      // The order here must match the expected vector in the test below.
      atStart = std::vector<uint8_t>{chip_->PifRegister(27), chip_->PifRegister(53), chip_->PifRegister(47),
                                     chip_->PifRegister(5), chip_->XifRegister(5)};
    }
  }
  // Bytes per counter, iterations, pulses per step, and the two SetRegs registers.
  std::optional<std::vector<uint8_t>> atStart;

 private:
  std::shared_ptr<FtdiSim::J5Chip> chip_;
};

TEST(J5SourceTest, FrameRateReachesTheChipAfterEveryOtherSetting) {
  // Only the layout is configured, with no device string, because the test attaches its own
  // peripheral to port A.
  FtdiSim::Bridge::Get().Configure(FtdiSim::BridgeLayout{0, 0, 1});
  const auto probe = std::make_shared<RateStartProbe>();
  FtdiSim::Bridge::Get().Attach(FtdiSim::Port::A, probe);
  NodeUnderTest node("j5Source", 0);
  auto parameters = ChipParameters("spi");
  // The top bit of the address selects the register bank: 0x05 arrives as PIF register 5 and 0x85
  // as XIF register 5. The probe reads both.
  parameters.Set(kSourceSection, Fnv1a("SetRegs"), UInt32Value({0x05, 0x10, 0x85, 0x22}, {2, 2}));
  node.Configure(parameters);
  // Called directly and without a flow, so the order is checked for build-up alone, before any
  // frame is read.
  node.node->BuildUp();
  // Stops here if the timer never started, since the optional is dereferenced next.
  ASSERT_TRUE(probe->atStart);
  // 3 bytes per counter, 16 iterations and 5 pulses per step come from the working set; 0x10 and
  // 0x22 come from SetRegs. A setting written after the frame rate would still show its earlier
  // value here.
  EXPECT_EQ(*probe->atStart, (std::vector<uint8_t>{3, 16, 5, 0x10, 0x22}));
  node.node->TearDown();
  FtdiSim::Bridge::Get().Reset();
}

TEST(J5SourceTest, ChipInfoComesFirstAndABuildUpAfterTearDownNeedsTheInterfaceAgain) {
  FtdiSim::Bridge::Get().Configure("device=j5chip bus=i2c");
  // Created under the SPI name but configured for I2C on an I2C bridge. The build-up below
  // succeeds, so the Interface setting decides the bus and not the registered name.
  NodeUnderTest node("j5Source_spi", 0);
  // A span of one section reads "ChipJ5" too, also under its name's hash.
  auto parameters = ChipParameters("i2c", Fnv1a("ChipJ5"));
  // Written under the hash of the section's name and expected back below as 300 under kChipJ5,
  // which shows that both ids reach the same setting.
  parameters.Set(Fnv1a("ChipJ5"), Fnv1a("Iterations"), Int32Value({300}));
  node.Configure(parameters);
  node.node->BuildUp();
  // The chip info is sent during BuildUp, before the first Process call, and it is the only
  // message.
  ASSERT_EQ(node.services.messages.size(), 1u);
  const auto* message = ParameterHelper::GetParameterSet(node.services.messages[0].bytes);
  EXPECT_EQ(message->semantic(), 553006881u);
  EXPECT_EQ(Values<uint32_t>(FindIn(message, kChipJ5, kSampleIdKey)), std::vector<uint32_t>{kSampleId});
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto* changes = GetStateChanges(ReadSignalFrame(node.Out()));
  EXPECT_EQ(Values<int32_t>(FindIn(changes, kChipJ5, Fnv1a("Iterations"))), std::vector<int32_t>{300});
  node.node->TearDown();
  EXPECT_EQ(FtdiSim::Bridge::Get().OpenHandleCount(), 0u);
  try {
    // No Configure comes in between, so this shows that TearDown forgets the interface. A node
    // that is to be built up again must get its parameters first.
    node.node->BuildUp();
    // Reached only if BuildUp did not throw. The try block is used because the message is checked
    // as well as the type.
    ADD_FAILURE() << "built up without an interface";
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "Missing J5Source interface");
  }
  FtdiSim::Bridge::Get().Reset();
}

// A setting that arrives while built up reaches the running chip; a new bin
// count sends the geometry again, without the settings rows.
TEST(J5SourceTest, FrameAreaChangedWhileRunningRepeatsTheGeometry) {
  FtdiSim::Bridge::Get().Configure("device=j5chip bus=spi speed=5");
  NodeUnderTest node("j5Source", 0);
  node.Configure(ChipParameters("spi"));
  node.node->BuildUp();
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // Reads the node's latest output, so it must be called after the Process call whose frame is
  // meant and before the next one.
  const auto zoneBins = [&] {
    return Values<uint32_t>(FindIn(GetStateChanges(ReadSignalFrame(node.Out())), kDetectionZone, kNumberOfBinsKey));
  };
  const auto before = zoneBins();
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  // The second frame carries no changes, so the geometry in the third can only come from the new
  // setting.
  EXPECT_EQ(GetStateChanges(ReadSignalFrame(node.Out())), nullptr);
  // Sent while the node is built up, with no tear-down in between. The area shrinks from 1-3 m to
  // 1-2 m, so the bin count must fall.
  node.Configure(OwnSection({{Fnv1a("FrameArea"), FloatValue({1.0f, 2.0f})}}));
  ASSERT_EQ(node.Process(), ProcessResult::Continue);
  const auto after = zoneBins();
  EXPECT_EQ(FindIn(GetStateChanges(ReadSignalFrame(node.Out())), kChipJ5, kSampleIdKey), nullptr)
      << "no settings rows";
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_LT(after[0], before[0]);
  // The samples of this same frame must already have the new length, so that a receiver never
  // pairs new geometry with old data.
  EXPECT_EQ(ReadShape(node.Out(), kRadarJ5, Fnv1a("rf_float32")), (std::vector<uint16_t>{1, uint16_t(after[0])}));
  node.node->TearDown();
  FtdiSim::Bridge::Get().Reset();
}

// A chip without a frame rate delivers nothing: the waits end.
class J5SourceWaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FtdiSim::Bridge::Get().Configure("device=j5chip bus=spi");
    // Zero is a valid rate, unlike the negative one in the error table, so BuildUp succeeds and
    // only the frame reads have nothing to return.
    parameters.Set(kChipJ5, Fnv1a("FPS"), FloatValue({0.0f}));
  }
  void TearDown() override { FtdiSim::Bridge::Get().Reset(); }
  TestParameterSet parameters = ChipParameters("spi");
};

TEST_F(J5SourceWaitTest, SynchronousReadGivesUpAfterASecond) {
  NodeUnderTest node("j5Source", 0);
  node.Configure(parameters);
  node.node->BuildUp();
  // Starts after BuildUp, so the exact comparison of warnings below covers the Process call alone.
  LogCapture log;
  const auto start = Clock::now();
  EXPECT_EQ(node.Process(), ProcessResult::Break);
  // The lower bound shows that the read really waited. The upper one leaves two seconds of slack
  // for a busy machine.
  EXPECT_GE(SecondsSince(start), 1.0);
  EXPECT_LT(SecondsSince(start), 3.0);
  EXPECT_EQ(log.At(LogLevel::Warning), std::vector<std::string>{"J5Source: no frame from the J5 in time"});
  node.node->TearDown();
}

TEST_F(J5SourceWaitTest, QueueWaitEndsAtItsTimeOutAndTearDownWakesTheReader) {
  NodeUnderTest node("j5Source", 0);
  // With the reader thread, Process waits on the queue and not on the chip, so this timeout of 100
  // ms governs how long it blocks.
  parameters.Set(kSourceSection, Fnv1a("Asynchronous"), BoolValue({1}))
      .Set(kSourceSection, 2713881152, Int32Value({100}));  // QueueTimeoutMs
  node.Configure(parameters);
  node.node->BuildUp();
  auto start = Clock::now();
  EXPECT_EQ(node.Process(), ProcessResult::Break);
  EXPECT_GE(SecondsSince(start), 0.1);
  // Stays below the one second of the synchronous read, so the wait must have ended through the
  // queue's timeout.
  EXPECT_LT(SecondsSince(start), 0.9);
  start = Clock::now();
  node.node->TearDown();  // the reader waits for a frame that never comes
  // Half a second is less than the reader's own wait for a frame, so TearDown has to interrupt
  // that wait and cannot just let it run out.
  EXPECT_LT(SecondsSince(start), 0.5);
}

// A queue that the flow does not take from stops at its bound, counting what it drops.
class SmallQueueSource : public J5Source {
 public:
  // One byte is less than any frame needs, so already the first frame exceeds the bound.
  explicit SmallQueueSource(uint32_t id) : J5Source(id) { queueByteLimit_ = 1; }
};

TEST(J5SourceQueueTest, FramesBeyondTheBoundAreDroppedAndReported) {
  FtdiSim::Bridge::Get().Configure("device=j5chip bus=spi speed=10");
  // This subclass is not registered under a name, so the test creates it directly and supplies the
  // services and parameters itself.
  SmallQueueSource node(7);
  FakeFlowServices services;
  node.services = &services;
  auto parameters = ChipParameters("spi");
  parameters.Set(kSourceSection, Fnv1a("Asynchronous"), BoolValue({1}))
      .Set(kSourceSection, Fnv1a("QueueTimeoutMs"), Int32Value({300}));
  node.SetParameters({}, parameters.Finish(), kNodeSections);
  LogCapture log;
  node.BuildUp();
  std::vector<SignalFrame> frames(1);
  // The reader does receive frames but drops them, so the queue stays empty and Process gives up
  // after its 300 ms.
  EXPECT_EQ(node.Process(frames, {}, 0), ProcessResult::Break) << "nothing was queued";
  node.TearDown();
  const auto warnings = log.At(LogLevel::Warning);
  // The queue holds 0 bytes because the first frame was already refused, and the count of 1 shows
  // that the first drop is reported at once. The line is searched for among all warnings, since
  // others may be logged too.
  EXPECT_NE(std::find(warnings.begin(), warnings.end(), "J5Source: frame queue full (0 bytes), frames dropped: 1"),
            warnings.end());
  FtdiSim::Bridge::Get().Reset();
}

}  // namespace
