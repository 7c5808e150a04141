// The J9 RF-to-baseband road as XML flows through the C interface, on the
// J9 target stand-in's scene (a person breathing at range bin 60): source,
// M-frame removal in place, Tx-channel decimator, downconverter with the
// calibration of the device's section, two beamformers and the combiner,
// tapped. The scene's m-frame memory is taken out as the chip adds it. Then the same RF frames in the older layout (Bool masks, no chip
// identity) through the old-format converter and the same chain with the
// same calibration given as the node's own.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "Core/FrameConfig.h"
#include "Core/SignalFrameHelper.h"
#include "J9TestSupport.h"
#include "StillPerson.h"
#include "corvane/corvane.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using Frames = std::vector<std::vector<uint8_t>>;

constexpr uint32_t kFrames = 8;
constexpr uint32_t kBins = 192;
constexpr int kPersonBin = 60;
constexpr uint32_t kChainSection = Fnv1a("Chain");
constexpr uint32_t kSourceTap = Fnv1a("j9hostsourceSim.source");
constexpr uint32_t kCombinerTap = Fnv1a("CombineBeamsIntoMultiple");
// Keys the chain's nodes read under fixed ids.
constexpr uint32_t kNumTxChannels = 0xdfdf7598;
constexpr uint32_t kFirCoefficients = 0x314d3e94;
constexpr uint32_t kTxChannel = 0x388b6837;

// Calibration of the two Tx by two Rx paths. An offset of one bin takes back
// the delay of the three-tap low-pass, so the person stays at bin 60.
const std::vector<int32_t> kRangeBinOffsets{1, 1, 1, 1};
const std::vector<float> kPhaseOffsets{0.0f, 10.0f, 0.0f, 10.0f};
const std::vector<float> kGains{1.0f, 1.0f, 1.0f, 1.0f};
// Beam 0 looks at the person: it takes back the scene's quarter pi per Rx
// (and the calibration's 10 degrees) and half a pi for Tx1. Beam 1 looks
// straight ahead.
const std::vector<float> kBeamToPerson{0.0f, -55.0f, -90.0f, -145.0f};
const std::vector<float> kBeamAhead{0.0f, 0.0f, 0.0f, 0.0f};

const char* const kChainNodes =
    "<MframeMemoryRemovalNode section='Chain' processInplace='true'/>"
    "<TxChannelDecimator section='Chain'/>"
    "<IF_DownConv_Node section='Chain'/>"
    "<DigitalBeamformer.beam0 section='Chain Beam0'/>"
    "<DigitalBeamformer.beam1 section='Chain Beam1'/>"
    "<CombineBeamsIntoMultiple section='Chain' tapOutput='true'/>";

const char* const kChainConnections =
    "<MframeMemoryRemovalNode><TxChannelDecimator><IF_DownConv_Node>"
    "<DigitalBeamformer.beam0><CombineBeamsIntoMultiple/></DigitalBeamformer.beam0>"
    "<DigitalBeamformer.beam1><CombineBeamsIntoMultiple/></DigitalBeamformer.beam1>"
    "</IF_DownConv_Node></TxChannelDecimator></MframeMemoryRemovalNode>";

// The chain behind `source` (a node element), as an XML flow.
std::string ChainFlow(const std::string& source, const std::string& sourceName) {
  return "<?xml version=\"1.0\"?>\n<graph><processing defaultImpl='CPP'>" + source + kChainNodes +
         "</processing><connections><" + sourceName + ">" + kChainConnections + "</" + sourceName +
         "></connections></graph>\n";
}

// The chain's own settings; the downconverter's calibration comes from the
// device's section or, with `custom`, from the chain's section.
TestParameterSet ChainParameters(TestParameterSet parameters, bool custom) {
  const uint32_t calibration = custom ? kChainSection : kDeviceSection0;
  parameters.Set(kChainSection, kNumTxChannels, Int32Value({2}))
      .Set(kChainSection, kTxChannel, Int32Value({-1}))
      .Set(kChainSection, kFirCoefficients, FloatValue({0.25f, 0.5f, 0.25f}))
      .Set(kChainSection, Fnv1a("MFrameMemoryFactor"), FloatValue({static_cast<float>(Emulation::kJ9MFrameMemory)}))
      .Set(kChainSection, Fnv1a("UseCustomCalibrationParameters"), BoolValue({custom}))
      .Set(calibration, Fnv1a("RangeBinIndexOffset"), Int32Value(kRangeBinOffsets))
      .Set(calibration, Fnv1a("PhaseOffset"), FloatValue(kPhaseOffsets))
      .Set(calibration, Fnv1a("SteeringAmp"), FloatValue(kGains))
      .Set(Fnv1a("Beam0"), Fnv1a("BeamIndex"), Int32Value({0}))
      .Set(Fnv1a("Beam0"), Fnv1a("SteeringPhase"), FloatValue(kBeamToPerson))
      .Set(Fnv1a("Beam1"), Fnv1a("BeamIndex"), Int32Value({1}))
      .Set(Fnv1a("Beam1"), Fnv1a("SteeringPhase"), FloatValue(kBeamAhead));
  return parameters;
}

// A flow run through the C interface: its taps by node id, and frames for
// its "frameInput" node.
class ChainRun {
 public:
  ChainRun() {
    const corvane_host_services services{&ChainRun::Tap, &ChainRun::Input};
    corvane_set_host_services(handle_, &services, this);
  }
  ~ChainRun() { corvane_delete(handle_); }

  int Run(const std::string& flowText, const TestParameterSet& parameters) {
    static int count = 0;
    const auto path = ::testing::TempDir() + "j9chain" + std::to_string(++count) + ".xml";
    std::ofstream(path) << flowText;
    int result = corvane_load_flow(handle_, path.c_str(), nullptr, 0, nullptr);
    const auto bytes = parameters.Finish();
    if (result == CORVANE_OK) result = corvane_set_parameters(handle_, bytes.data(), bytes.size());
    if (result == CORVANE_OK) result = corvane_run(handle_, [](void*) { return 0; }, nullptr);
    std::filesystem::remove(path);
    return result;
  }

  std::map<uint32_t, Frames> taps;
  Frames input;

 private:
  static int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
    static_cast<ChainRun*>(user)->taps[id].emplace_back(data, data + size);
    return 0;
  }
  static int Input(void* user, uint32_t, const uint8_t** data, size_t* size) {
    auto* run = static_cast<ChainRun*>(user);
    if (run->next_ == run->input.size()) return CORVANE_END_OF_DATA;
    *data = run->input[run->next_].data();
    *size = run->input[run->next_].size();
    ++run->next_;
    return CORVANE_CONTINUE;
  }

  corvane_context* handle_ = corvane_create();
  size_t next_ = 0;
};

// The combiner's baseband: [beams, 2, bins] floats.
std::vector<float> Baseband(const std::vector<uint8_t>& bytes) {
  const auto* frame = ReadSignalFrame(bytes);
  const auto* array = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32);
  if (array == nullptr || array->float_data() == nullptr) return {};
  EXPECT_EQ(std::vector<uint16_t>(array->shape()->begin(), array->shape()->end()),
            (std::vector<uint16_t>{2, 2, kBins}));
  return {array->float_data()->begin(), array->float_data()->end()};
}

std::complex<float> Sample(const std::vector<float>& baseband, int beam, int bin) {
  const float* i = baseband.data() + beam * 2 * kBins;
  return {i[bin], i[kBins + bin]};
}

int StrongestBin(const std::vector<float>& baseband, int beam) {
  int strongest = 0;
  for (int k = 1; k < static_cast<int>(kBins); ++k) {
    if (std::abs(Sample(baseband, beam, k)) > std::abs(Sample(baseband, beam, strongest))) strongest = k;
  }
  return strongest;
}

// The source's RF frame in the older layout: the same samples, counter and
// time stamp, masks as Bool arrays of shape [1, 2], no state changes.
std::vector<uint8_t> OlderLayout(const std::vector<uint8_t>& bytes) {
  const auto* frame = ReadSignalFrame(bytes);
  const auto* rf = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RF_FLOAT32);
  const uint32_t tx = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RADAR_TX_MASK)->uint32_data()->Get(0);
  const uint32_t rx = FindVariantArray(frame, SIGNAL_SEMANTIC_RADAR_J9, ARRAY_SEMANTIC_RADAR_RX_MASK)->uint32_data()->Get(0);
  const bool txBools[2] = {(tx & 1) != 0, (tx & 2) != 0};
  const bool rxBools[2] = {(rx & 1) != 0, (rx & 2) != 0};
  const std::vector<float> samples(rf->float_data()->begin(), rf->float_data()->end());
  flatbuffers::FlatBufferBuilder fbb;
  fbb.FinishSizePrefixed(BuildSignalFrameMultiArray(
      fbb, frame->counter(), frame->timestamp(), 0, SIGNAL_SEMANTIC_RADAR_J9,
      ArrayEntry<float>{ARRAY_SEMANTIC_RF_FLOAT32, {rf->shape()->Get(0), rf->shape()->Get(1)}, samples},
      ArrayEntry<bool>{ARRAY_SEMANTIC_RADAR_TX_MASK, {1, 2}, txBools},
      ArrayEntry<bool>{ARRAY_SEMANTIC_RADAR_RX_MASK, {1, 2}, rxBools}));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

class J9ChainFlowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { corvane_set_logger(&CollectLog, nullptr); }
  void SetUp() override { Log.clear(); }

  // The stand-in's scene through the chain, its RF frames tapped too.
  void RunSimChain(ChainRun& run) {
    J9PeerProcess peer(Served({"--frames", std::to_string(kFrames), "--shape", "2,192"}));
    ASSERT_NE(peer.Port(), 0);
    const auto flow = ChainFlow("<j9hostsourceSim.source section='NodeUnderTest' tapOutput='true'/>",
                                "j9hostsourceSim.source");
    ASSERT_EQ(run.Run(flow, ChainParameters(J9Parameters(peer.Port()), false)), CORVANE_OK) << Log;
    ASSERT_EQ(run.taps[kSourceTap].size(), kFrames);
    ASSERT_EQ(run.taps[kCombinerTap].size(), kFrames) << Log;
  }
};

TEST_F(J9ChainFlowTest, BothBeamsFindTheBreathingPersonInTheSimulatorsScene) {
  ChainRun run;
  RunSimChain(run);
  if (HasFatalFailure()) return;

  const auto first = Baseband(run.taps[kCombinerTap][0]);
  ASSERT_EQ(first.size(), 2u * 2u * kBins);
  for (uint32_t n = 0; n < kFrames; ++n) {
    SCOPED_TRACE(n);
    const auto& bytes = run.taps[kCombinerTap][n];
    const auto* frame = ReadSignalFrame(bytes);
    EXPECT_EQ(frame->counter(), ReadSignalFrame(run.taps[kSourceTap][n])->counter());
    // The geometry of the downconverted bins comes with the first frame only.
    const auto zone = ReadFrameConfig(GetStateChanges(frame));
    EXPECT_EQ(zone.valid, n == 0);
    if (n == 0) {
      EXPECT_EQ(zone.numberOfBins, static_cast<int32_t>(kBins));
      EXPECT_FLOAT_EQ(zone.binLength, 0.0714f);
    }

    const auto baseband = Baseband(bytes);
    ASSERT_EQ(baseband.size(), first.size());
    for (int beam : {0, 1}) EXPECT_NEAR(StrongestBin(baseband, beam), kPersonBin, 1) << "beam " << beam;
    // The person's echo of amplitude 1 gives 0.5 per path: beam 0 adds both
    // paths in phase, beam 1 with the 55 degrees between them.
    EXPECT_NEAR(std::abs(Sample(baseband, 0, kPersonBin)), 1.0, 0.05);
    EXPECT_NEAR(std::abs(Sample(baseband, 1, kPersonBin)), std::cos(27.5 * M_PI / 180.0), 0.05);

    // Tx0 and Tx1 frames alike, the person's phase follows the chest and the
    // sway: 4 pi times the displacement over the wavelength.
    const double wavelength = 299792458.0 / 7.875e9;
    const double moved = Emulation::StillPersonMotionM(0, n / 10.0) - Emulation::StillPersonMotionM(0, 0.0);
    const double turned = std::arg(Sample(baseband, 0, kPersonBin) / Sample(first, 0, kPersonBin));
    EXPECT_NEAR(std::remainder(turned - 4.0 * M_PI * moved / wavelength, 2.0 * M_PI), 0.0, 0.05);
  }
}

TEST_F(J9ChainFlowTest, TheOlderLayoutGivesTheSameBasebandWithCustomCalibration) {
  ChainRun sim;
  RunSimChain(sim);
  if (HasFatalFailure()) return;

  ChainRun older;
  for (const auto& frame : sim.taps[kSourceTap]) older.input.push_back(OlderLayout(frame));
  const auto flow = "<?xml version=\"1.0\"?>\n<graph><processing defaultImpl='CPP'><frameInput/><OldFormatConverter/>" +
                    std::string(kChainNodes) + "</processing><connections><frameInput><OldFormatConverter>" +
                    kChainConnections + "</OldFormatConverter></frameInput></connections></graph>\n";
  ASSERT_EQ(older.Run(flow, ChainParameters(TestParameterSet(), true)), CORVANE_OK) << Log;

  const auto& expected = sim.taps[kCombinerTap];
  const auto& got = older.taps[kCombinerTap];
  ASSERT_EQ(got.size(), expected.size());
  for (size_t n = 0; n < got.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ReadSignalFrame(got[n])->counter(), ReadSignalFrame(expected[n])->counter());
    EXPECT_EQ(Baseband(got[n]), Baseband(expected[n]));
  }
}

}  // namespace
