// The J5 source node in flows run through the C interface against the
// emulated chip, on SPI and on I2C: the four sample formats, state changes,
// register rows, the reader thread, read failures, and a walking person seen
// at the right range.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "J5Scene.h"
#include "J5SourceTestSupport.h"

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using Serialization::DataType;

namespace {

using Bytes = std::vector<uint8_t>;

// The parameter is the bus name. It goes both into the emulated bridge and into the node's
// settings, so the two agree on SPI or I2C. The bridge is one shared object for the whole process,
// so TearDown resets it and the next test does not inherit its device or failures.
class J5SourceFlowTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { FtdiSim::Bridge::Get().Configure("device=j5chip bus=" + GetParam()); }
  void TearDown() override { FtdiSim::Bridge::Get().Reset(); }
  // Initialised while the fixture is constructed, before SetUp. GetParam() already works there
  // because GoogleTest sets the parameter before it creates the fixture.
  TestParameterSet parameters = ChipParameters(GetParam());
};

// Returns null unless the frame holds exactly one signal with the wanted semantic and exactly one
// array in it. A null check on the result therefore tests the frame's structure as well.
const Serialization::VariantArray* Samples(const Serialization::SignalFrame* frame, uint32_t signal = kRadarJ5) {
  const auto* signals = frame->signals();
  if (signals == nullptr || signals->size() != 1 || signals->Get(0)->semantic() != signal) return nullptr;
  const auto* arrays = signals->Get(0)->arrays();
  return arrays != nullptr && arrays->size() == 1 ? arrays->Get(0)->data() : nullptr;
}

// Follows the nested tables without null checks, so call it only on a frame for which Samples()
// has returned data.
uint32_t ArraySemantic(const Serialization::SignalFrame* frame) {
  return frame->signals()->Get(0)->arrays()->Get(0)->semantic();
}

TEST_P(J5SourceFlowTest, FourFormatsWithTheirShapesAndStateChangesInTheFirstFrameOnly) {
  const struct {
    const char* format;
    int downConversion;
    uint32_t array;
    DataType type;
  } cases[] = {
      {"Float", 1, Fnv1a("bbiq_float32"), DataType::Float32},
      {"Float", 0, Fnv1a("rf_float32"), DataType::Float32},
      {"RawBytes", 1, Fnv1a("bbiq_bytes"), DataType::UInt8},
      {"RawBytes", 0, Fnv1a("rf_bytes"), DataType::UInt8},
  };
  // The parameter set is shared by the four passes. Each pass overwrites the same two keys, so
  // nothing of the previous format remains.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.downConversion));
    parameters.Set(kSourceSection, Fnv1a("NumberFormat"), StringValue({c.format}))
        .Set(kChipJ5, Fnv1a("DownConversion"), Int32Value({c.downConversion}));
    // Three frames are enough to see one with state changes and two without.
    SourceFlow flow(3);
    LogCapture log;
    ASSERT_EQ(flow.Run(parameters), CORVANE_OK);
    EXPECT_TRUE(log.At(LogLevel::Error).empty());
    ASSERT_EQ(flow.frames.size(), 3u);

    const auto* first = ReadSignalFrame(flow.frames[0]);
    const auto* changes = GetStateChanges(first);
    ASSERT_NE(changes, nullptr);
    const auto bins = Values<uint32_t>(FindIn(changes, kDetectionZone, kNumberOfBinsKey));
    ASSERT_EQ(bins.size(), 1u);
    EXPECT_GT(bins[0], 20u);
    // The offset the node reports only has to lie within 0.2 m of the requested start of 1 m. The
    // FrameArea row below is compared exactly.
    EXPECT_NEAR(Values<float>(FindIn(changes, kDetectionZone, kRangeOffsetKey)).at(0), 1.0f, 0.2f);
    EXPECT_GT(Values<float>(FindIn(changes, kDetectionZone, kBinLengthKey)).at(0), 0.0f);
    EXPECT_EQ(Values<uint32_t>(FindIn(changes, kChipJ5, kSampleIdKey)), std::vector<uint32_t>{kSampleId});
    EXPECT_EQ(Values<int32_t>(FindIn(changes, kChipJ5, Fnv1a("DACRange"))), (std::vector<int32_t>{600, 1450}));
    EXPECT_EQ(Values<float>(FindIn(changes, kChipJ5, Fnv1a("FrameArea"))), (std::vector<float>{1.0f, 3.0f}));
    EXPECT_EQ(Values<int32_t>(FindIn(changes, kChipJ5, Fnv1a("DownConversion"))),
              std::vector<int32_t>{c.downConversion});
    EXPECT_EQ(Values<int32_t>(FindIn(changes, kChipJ5, Fnv1a("TXPower"))), std::vector<int32_t>{2});
    // The test sets no GetRegsPerFrame, so no register row may appear among the changes.
    EXPECT_EQ(FindIn(changes, kChipJ5, Fnv1a("GetRegs")), nullptr);

    const uint32_t n = bins[0];
    // Float puts the channel first and RawBytes puts the bin first. With n = 50, down-conversion
    // gives {2, 50} floats or {50, 2, 3} bytes; without it the shapes are {1, 50} and {50, 3}. The
    // last 3 is the number of bytes per counter.
    const std::vector<uint16_t> shape =
        std::string(c.format) == "Float"
            ? std::vector<uint16_t>{static_cast<uint16_t>(c.downConversion + 1), static_cast<uint16_t>(n)}
        : c.downConversion ? std::vector<uint16_t>{static_cast<uint16_t>(n), 2, 3}
                           : std::vector<uint16_t>{static_cast<uint16_t>(n), 3};
    // The product of the dimensions is compared with the length of the flat data, so a shape that
    // does not fit its payload fails. For {50, 2, 3} that is 300 bytes.
    uint32_t product = 1;
    for (const uint16_t d : shape) product *= d;
    for (size_t i = 0; i < flow.frames.size(); ++i) {
      const auto* frame = ReadSignalFrame(flow.frames[i]);
      // The first frame has no predecessor and is the one that carries the changes. From the
      // second on, the counter must grow, though gaps are allowed.
      if (i > 0) {
        EXPECT_EQ(GetStateChanges(frame), nullptr) << "frame " << i;
        EXPECT_GT(frame->counter(), ReadSignalFrame(flow.frames[i - 1])->counter());
      }
      const auto* samples = Samples(frame);
      ASSERT_NE(samples, nullptr);
      EXPECT_EQ(ArraySemantic(frame), c.array);
      EXPECT_EQ(samples->type(), c.type);
      EXPECT_EQ(std::vector<uint16_t>(samples->shape()->begin(), samples->shape()->end()), shape);
      const size_t size = c.type == DataType::Float32 ? samples->float_data()->size() : samples->uint8_data()->size();
      EXPECT_EQ(size, product);
    }
    // The scene's clutter reaches the samples: not a frame of zeros.
    const auto* samples = Samples(ReadSignalFrame(flow.frames.back()));
    // Floats need a magnitude above 1e-4 so that rounding residue does not count as signal. For
    // raw bytes a single non-zero byte is enough.
    if (c.type == DataType::Float32) {
      EXPECT_TRUE(std::any_of(samples->float_data()->begin(), samples->float_data()->end(),
                              [](float v) { return std::fabs(v) > 1e-4f; }));
    } else {
      EXPECT_TRUE(std::any_of(samples->uint8_data()->begin(), samples->uint8_data()->end(),
                              [](uint8_t v) { return v != 0; }));
    }
  }
}

TEST_P(J5SourceFlowTest, RegisterRowsEveryFrameAndSettingsRepeatedByInterval) {
  // Written before the rate starts, read back with every frame.
  parameters.Set(kSourceSection, Fnv1a("SetRegs"), UInt32Value({0x05, 0x10, 0x85, 0x22}, {2, 2}))
      .Set(kSourceSection, Fnv1a("GetRegsPerFrame"), UInt32Value({0x05, 0x85}, {2}))
      .Set(kSourceSection, Fnv1a("StateChangeInterval"), FloatValue({0.1f}))  // 2 frames at 20 fps
      .Set(kSourceSection, 1466404929, BoolValue({1}));                         // SteadyTimestamps
  // Five frames with the settings repeated at every second one give three frames with settings
  // rows and two without.
  SourceFlow flow(5);
  ASSERT_EQ(flow.Run(parameters), CORVANE_OK);
  ASSERT_EQ(flow.frames.size(), 5u);
  // Read once after the run, in microseconds like the frames' timestamps. The tolerance of 5e6
  // below is five seconds, which leaves ample room for five frames at 20 fps.
  const auto steadyNow =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch());
  for (size_t i = 0; i < flow.frames.size(); ++i) {
    SCOPED_TRACE(i);
    const auto* frame = ReadSignalFrame(flow.frames[i]);
    // The steady-timestamp setting changes the signal's semantic too, so the default kRadarJ5
    // would find nothing here.
    ASSERT_NE(Samples(frame, kRadarJ5Steady), nullptr);
    EXPECT_NEAR(static_cast<double>(frame->timestamp()), static_cast<double>(steadyNow.count()), 5e6);
    const auto* changes = GetStateChanges(frame);
    // Every frame must carry changes in this test, because the register rows come even when the
    // settings rows do not.
    ASSERT_NE(changes, nullptr);
    const auto* regs = FindIn(changes, kChipJ5, Fnv1a("GetRegs"));
    EXPECT_EQ(ShapeOf(regs), (std::vector<uint16_t>{2, 2}));
    // Each row is a register and its value. The request named only 0x05 and 0x85, so 0x10 and 0x22
    // show that the SetRegs writes reached the chip.
    EXPECT_EQ(Values<uint8_t>(regs), (std::vector<uint8_t>{0x05, 0x10, 0x85, 0x22}));
    const bool repeated = i % 2 == 0;  // frames 1, 3, 5
    EXPECT_EQ(FindIn(changes, kChipJ5, kSampleIdKey) != nullptr, repeated);
    EXPECT_EQ(FindIn(changes, kDetectionZone, kNumberOfBinsKey) != nullptr, repeated);
  }
}

TEST_P(J5SourceFlowTest, ReaderThreadQueuesFrames) {
  // The two-second queue timeout is long against the 50 ms between frames at 20 fps, so a slow
  // start of the reader does not end the run early.
  parameters.Set(kSourceSection, Fnv1a("Asynchronous"), BoolValue({1}))
      .Set(kSourceSection, Fnv1a("QueueTimeoutMs"), Int32Value({2000}));
  SourceFlow flow(4);
  LogCapture log;
  ASSERT_EQ(flow.Run(parameters), CORVANE_OK);
  ASSERT_EQ(flow.frames.size(), 4u);
  EXPECT_NE(GetStateChanges(ReadSignalFrame(flow.frames[0])), nullptr);
  for (size_t i = 1; i < flow.frames.size(); ++i) {
    // A strictly growing counter shows that the queue neither reorders nor repeats frames. Gaps
    // would pass.
    EXPECT_GT(ReadSignalFrame(flow.frames[i])->counter(), ReadSignalFrame(flow.frames[i - 1])->counter());
  }
  EXPECT_TRUE(log.At(LogLevel::Error).empty());
  EXPECT_EQ(FtdiSim::Bridge::Get().OpenHandleCount(), 0u);
}

// A bus that fails mid-run: the frame read fails with the glue's line, and
// the run ends; with the reader thread, the tear-down reports it.
TEST_P(J5SourceFlowTest, ReadFailureEndsTheRun) {
  // The FT4222 call to fail is the one that carries reads on the bus under test. Naming the other
  // bus's call would leave the run undisturbed.
  const char* transfer = GetParam() == "i2c" ? "FT4222_I2CMaster_Read" : "FT4222_SPIMaster_SingleReadWrite";
  for (const bool asynchronous : {false, true}) {
    SCOPED_TRACE(asynchronous ? "asynchronous" : "synchronous");
    // The previous pass leaves a very large failure count armed, so each pass starts from a newly
    // configured bridge.
    FtdiSim::Bridge::Get().Configure("device=j5chip bus=" + GetParam());
    parameters.Set(kSourceSection, Fnv1a("Asynchronous"), BoolValue({asynchronous}));
    // Far more frames than the run should deliver, so a short result means that the failure ended
    // it.
    SourceFlow flow(100);
    flow.onFrame = [&](const std::vector<Bytes>& frames) {
      // The failure starts once two frames have arrived, when build-up is over and frames are
      // flowing. The large count makes every later transfer fail too, so a retry cannot recover.
      if (frames.size() == 2) FtdiSim::Bridge::Get().FailNext(transfer, FT4222_IO_ERROR, 1000000);
    };
    LogCapture log;
    const int result = flow.Run(parameters);
    // The limit is looser than two because the reader thread may have queued good frames before
    // the failure.
    EXPECT_LT(flow.frames.size(), 10u);
    const auto errors = log.At(LogLevel::Error);
    EXPECT_TRUE(std::count(errors.begin(), errors.end(), "J5Driver failure: YRX_ERROR_J5DRIVER_NOK(1)") >= 1)
        << ::testing::PrintToString(errors);
    if (asynchronous) {
      // With the reader thread, the failure comes out as an error code and as the last error line.
      // In the synchronous case the failed read counts as end of data, so the result is OK and
      // only the driver's line is logged.
      EXPECT_EQ(result, CORVANE_ERROR_UNSPECIFIED);
      EXPECT_EQ(errors.back().rfind("Unspecified error: J5 Driver error", 0), 0u) << errors.back();
    } else {
      EXPECT_EQ(result, CORVANE_OK) << "the source's end of data ends the run";
    }
    // The bus is closed and the priority restored before the error is reported.
    EXPECT_EQ(FtdiSim::Bridge::Get().OpenHandleCount(), 0u);
    // Expects the default nice value of 0, so the test has to be started at normal priority.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0);
  }
}

// The bus name becomes the suffix of the test name, as in ".../ReaderThreadQueuesFrames/spi".
INSTANTIATE_TEST_SUITE_P(Buses, J5SourceFlowTest, ::testing::Values("spi", "i2c"),
                         [](const auto& info) { return info.param; });

// The walking person of the emulated chip's scene: against the empty room of
// the first frame, the strongest baseband bin lies at the person's range.
TEST(J5SourceWalkTest, StrongestBinFollowsTheWalkingPerson) {
  FtdiSim::Bridge::Get().Configure("device=j5chip bus=spi scene=walk speed=10");
  auto parameters = ChipParameters("spi");
  // FrameArea moves from the chip's section to the source's own one, so only one value is present.
  // The range of 1.5 to 6.5 m takes in the whole walk from 6 m to 2 m with a margin at both ends.
  parameters.Erase(kChipJ5, Fnv1a("FrameArea"))
      .Set(kSourceSection, Fnv1a("FrameArea"), FloatValue({1.5f, 6.5f}))
      .Set(kChipJ5, Fnv1a("DownConversion"), Int32Value({1}))
      .Set(kChipJ5, Fnv1a("BytesPerCounter"), Int32Value({6}));
  // The person walks in from 6 m at 2 s and reaches 2 m at 10 s.
  const double rate = 20.044079;  // what the chip's timer makes of 20 Hz
  // 9.5 s times 20.044 frames per second gives 190 frames, which stops the run shortly before the
  // walk reaches its end.
  SourceFlow flow(static_cast<size_t>(9.5 * rate));
  ASSERT_EQ(flow.Run(parameters), CORVANE_OK);
  const auto* first = ReadSignalFrame(flow.frames.front());
  // The geometry comes with the first frame and is applied to all later ones, which holds because
  // no setting changes during the run.
  const float offset = Values<float>(FindIn(GetStateChanges(first), kDetectionZone, kRangeOffsetKey)).at(0);
  const float binLength = Values<float>(FindIn(GetStateChanges(first), kDetectionZone, kBinLengthKey)).at(0);
  // Points into the first frame's buffer, which flow.frames keeps alive. The person enters only at
  // 2 s, so this frame shows the static room.
  const auto* empty = Samples(first)->float_data();
  const size_t bins = empty->size() / 2;  // I row, then Q row
  const FtdiSim::J5Scene scene(FtdiSim::J5Scene::Kind::Walk, 0);
  size_t checked = 0;
  for (const auto& bytes : flow.frames) {
    const auto* frame = ReadSignalFrame(bytes);
    // Scene time comes from the frame counter and not from a clock, so the check does not depend
    // on how fast the emulation runs. Counter 100 is about 4.99 s.
    const double seconds = frame->counter() / rate;
    const auto person = scene.PersonRange(seconds);
    // Leaves half a second after the entry at 2 s before checking. Counter 50 is 2.49 s and is
    // skipped; counter 51 is 2.54 s and is used.
    if (!person || seconds < 2.5) continue;
    const auto* values = Samples(frame)->float_data();
    // The magnitude of the I/Q difference from the empty room, which removes the static clutter.
    // It is not squared, which makes no difference when bins are only compared.
    const auto power = [&](size_t bin) {
      return std::hypot(values->Get(bin) - empty->Get(bin), values->Get(bins + bin) - empty->Get(bins + bin));
    };
    size_t strongest = 0;
    for (size_t bin = 1; bin < bins; ++bin) {
      if (power(bin) > power(strongest)) strongest = bin;
    }
    // Bin b stands for the range offset + b * binLength, and the peak may be off by one bin length
    // at most.
    EXPECT_NEAR(offset + strongest * binLength, *person, binLength) << "at " << seconds << " s";
    ++checked;
  }
  // Without this the test would pass if the loop skipped every frame. Roughly 140 of the 190
  // frames lie after 2.5 s, so 100 leaves some slack.
  EXPECT_GT(checked, 100u);
  FtdiSim::Bridge::Get().Reset();
}

}  // namespace
