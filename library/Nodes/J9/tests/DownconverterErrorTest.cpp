// "IF_DownConv_Node" refusing bad calibration, parameters and frames: each
// with its own error and text, and seeded damage under the sanitizers.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Core/Errors.h"
#include "DownconverterTestSupport.h"
#include "Nodes/tests/MutatedArrays.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// A full buffer reports nothing but this text; which limit was hit is written to the log as an
// Error line.
constexpr const char* kBadAlloc = "boost::container::bad_alloc thrown";
constexpr const char* kDownconverterMissingRf =
    "Downconverter expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RF_FLOAT32 see Semantics";

// The order is tied to the name table in the output operator below, which is indexed by these
// values. None comes first and is the default of a Thrown.
enum class Kind { None, Configuration, Process, OutOfRange, Allocation, Runtime };

struct Thrown {
  Kind kind = Kind::None;
  std::string text;
  // Compares the whole text, not a fragment, so a changed word in a message fails the test.
  bool operator==(const Thrown& other) const { return kind == other.kind && text == other.text; }
};

// Lets gtest print a mismatch in readable form, for example out_of_range "vector::at out of
// range", instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Thrown& thrown) {
  const char* kinds[] = {"nothing", "FlowConfigurationError", "FlowProcessError", "out_of_range", "bad_alloc",
                         "runtime_error"};
  return out << kinds[static_cast<int>(thrown.kind)] << " \"" << thrown.text << "\"";
}

// Runs the call and turns its exception into a value that can be compared. The handler for
// runtime_error stands last, so an earlier type that derives from it would still get its own kind.
// An exception of a type not listed here passes through and fails the test.
Thrown Catch(const std::function<void()>& call) {
  try {
    call();
  } catch (const FlowConfigurationError& error) {
    return {Kind::Configuration, error.what()};
  } catch (const FlowProcessError& error) {
    return {Kind::Process, error.what()};
  } catch (const std::out_of_range& error) {
    return {Kind::OutOfRange, error.what()};
  } catch (const std::bad_alloc& error) {
    return {Kind::Allocation, error.what()};
  } catch (const std::runtime_error& error) {
    return {Kind::Runtime, error.what()};
  }
  // Reached when nothing was thrown: Kind::None with an empty text, which equals an expected value
  // written as {}.
  return {};
}

// Starts from the default frame and applies one change, so a case shows just what sets it apart.
RfFrame Frame(std::function<void(RfFrame&)> change) {
  RfFrame frame;
  change(frame);
  return frame;
}

TEST(DownconverterErrorTest, FramesTheNodeCannotProcess) {
  struct Case {
    const char* name;
    std::function<void(DownconverterSetup&)> setup;
    std::vector<RfFrame> frames;  // all but the last are taken
    Thrown expected;
    // The Error line a capacity limit adds to its bare text.
    const char* limitLine = nullptr;
  };
  const auto keep = [](DownconverterSetup&) {};
  // Three groups of limits meet here. Capacity limits (192 bins, 2 channels, 2 transmitters) give
  // the allocation error plus a log line. The first frame then fixes the size: against its 150
  // bins, 151 and 149 are both refused, with different texts. Offsets may run from 0 to the bin
  // count inclusive, so 151 and -1 fail while 150 would pass. A transmit mask of 4 counts as no
  // transmitter, because only the two lowest bits are looked at.
  const Case cases[] = {
      {"first frame names no device",
       keep,
       {Frame([](RfFrame& f) { f.sampleId.reset(); })},
       {Kind::Process, "Downconverter node: deviceID=-1 not found"}},
      {"device without a section",
       keep,
       {Frame([](RfFrame& f) { f.sampleId = 99; })},
       {Kind::Process, "Downconverter node: deviceID=99 not found"}},
      {"device record without amplitudes",
       [](DownconverterSetup& s) { s.calibration.amp.clear(); },
       {RfFrame{}},
       {Kind::Process,
        "UseCustomCalibrationParameters is false and one or more of RangeBinIndexOffset, PhaseOffset or SteeringAmp "
        "are not set"}},
      {"NumTxChannels left at 0",
       [](DownconverterSetup& s) { s.numTx = 0; },
       {RfFrame{}},
       {Kind::OutOfRange, "vector::at out of range"}},
      {"Tx1 with one transmitter",
       [](DownconverterSetup& s) { s.numTx = 1; },
       {RfFrame{}, Frame([](RfFrame& f) { f.txMask = 2; })},
       {Kind::OutOfRange, "vector::at out of range"}},
      {"no Tx bit",
       keep,
       {Frame([](RfFrame& f) { f.txMask = 4; })},
       {Kind::Process, "No active Tx channel in tx_mask in downconverter node"}},
      {"193 range bins",
       keep,
       {Frame([](RfFrame& f) { f.bins = 193; })},
       {Kind::Allocation, kBadAlloc},
       "IF_DownConv_Node range bins of a frame: 193 is more than the limit of 192"},
      {"8000 range bins",
       keep,
       {Frame([](RfFrame& f) { f.bins = 8000; })},
       {Kind::Allocation, kBadAlloc},
       "IF_DownConv_Node range bins of a frame: 8000 is more than the limit of 192"},
      {"3 RF rows",
       keep,
       {Frame([](RfFrame& f) { f.channels = 3; })},
       {Kind::Allocation, kBadAlloc},
       "IF_DownConv_Node channels of a frame: 3 is more than the limit of 2"},
      {"NumTxChannels 3",
       [](DownconverterSetup& s) { s.numTx = 3; },
       {RfFrame{}},
       {Kind::Allocation, kBadAlloc},
       "IF_DownConv_Node NumTxChannels: 3 is more than the limit of 2"},
      {"more bins than the first",
       keep,
       {RfFrame{}, Frame([](RfFrame& f) { f.bins = 151; })},
       {Kind::Process, "number of rangebins has changed"}},
      {"fewer bins than the first",
       keep,
       {RfFrame{}, Frame([](RfFrame& f) { f.bins = 149; })},
       {Kind::Process, "Downconverter: frame smaller than the first"}},
      {"fewer rows than the first",
       keep,
       {RfFrame{}, Frame([](RfFrame& f) { f.channels = 1; })},
       {Kind::Process, "Downconverter: frame smaller than the first"}},
      {"offset beyond the row",
       [](DownconverterSetup& s) { s.calibration.offsets = {0, 0, 151, 0}; },
       {RfFrame{}},
       {Kind::Process, "Downconverter: RangeBinIndexOffset 151 outside 0 .. 150"}},
      {"negative offset",
       [](DownconverterSetup& s) { s.calibration.offsets = {0, -1, 0, 0}; },
       {RfFrame{}},
       {Kind::Process, "Downconverter: RangeBinIndexOffset -1 outside 0 .. 150"}},
      {"tables shorter than NumTxChannels x channels",
       [](DownconverterSetup& s) { s.calibration.phase = {1.0f, 2.0f, 3.0f}; },
       {RfFrame{}},
       {Kind::Process, "Downconverter: calibration tables hold fewer than NumTxChannels x channels values"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Setup and node are made anew for each case, as a node keeps the size of its first frame.
    DownconverterSetup setup;
    c.setup(setup);
    DownconverterUnderTest node(setup);
    // Takes all frames but the last through the normal run. Writing the bound as f + 1 keeps the
    // unsigned arithmetic from wrapping.
    for (std::size_t f = 0; f + 1 < c.frames.size(); ++f) {
      node.Run(c.frames[f]);
    }
    // The last frame is only written here, so that Process itself can run under Catch.
    WriteRf(node.node.In(), c.frames.back());
    // Starts after the accepted frames, so the list compared below holds only lines logged by the
    // failing call.
    const LogCapture log;
    EXPECT_EQ(Catch([&] { node.node.Process(); }), c.expected);
    // Cases without a limit line make no statement about the log.
    if (c.limitLine != nullptr) {
      EXPECT_EQ(log.At(LogLevel::Error), std::vector<std::string>{c.limitLine});
    }
  }
}

TEST(DownconverterErrorTest, AcceptsTheEdgesOfTheLimits) {
  DownconverterSetup setup;
  setup.calibration.offsets = {192, 0, 0, 0};  // a whole row shifted out
  DownconverterUnderTest node(setup);
  // 192 is both the largest frame and, as an offset, the largest shift; neither may be refused.
  const auto out = node.Run(Frame([](RfFrame& f) { f.bins = 192; }));
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 2 * 192), std::vector<float>(2 * 192, 0.0f));
  // One value other than zero is enough here. It rules out that the shift of the first channel has
  // emptied the second as well.
  EXPECT_NE(std::vector<float>(out.begin() + 2 * 192, out.end()), std::vector<float>(2 * 192, 0.0f));
}

// Finished frames whose arrays are written as given.
TEST(DownconverterErrorTest, DamagedFramesAreRefused) {
  // 300 values fill the shape [2, 150] exactly, so the cases that reuse this array can fail only
  // because of their masks.
  const auto rf = FloatValue(std::vector<float>(300, 0.5f), {2, 150});
  const auto mask = UInt32Value({1});
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
    Thrown expected;
  };
  // A missing array and an empty one give the same message, which names the array. A wrong element
  // type is a different error, raised as a runtime_error whose text does not say which array it
  // was.
  const Case cases[] = {
      {"no RF array", {{kTxMask, mask}, {kRxMask, mask}}, {Kind::Process, kDownconverterMissingRf}},
      {"empty RF array",
       {{kRf, FloatValue({}, {2, 0})}, {kTxMask, mask}, {kRxMask, mask}},
       {Kind::Process, kDownconverterMissingRf}},
      {"RF of Int32", {{kRf, Int32Value({1, 2}, {2, 1})}, {kTxMask, mask}, {kRxMask, mask}},
       {Kind::Runtime, "Semantic has bad datatype."}},
      {"RF shape beyond its data", {{kRf, FloatValue({1, 2, 3}, {2, 150})}, {kTxMask, mask}, {kRxMask, mask}},
       {Kind::Process, "bad float data"}},
      {"one-dimensional RF", {{kRf, FloatValue(std::vector<float>(150), {150})}, {kTxMask, mask}, {kRxMask, mask}},
       {Kind::Process, "Downconverter: RF array is not [channels, range bins]"}},
      {"Tx mask of Float32", {{kRf, rf}, {kTxMask, FloatValue({1})}, {kRxMask, mask}},
       {Kind::Runtime, "Semantic has bad datatype."}},
      {"Rx mask of Int32", {{kRf, rf}, {kTxMask, mask}, {kRxMask, Int32Value({1})}},
       {Kind::Runtime, "Semantic has bad datatype."}},
      {"no Tx mask", {{kRf, rf}, {kRxMask, mask}},
       {Kind::Process,
        "Downconverter expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RADAR_TX_MASK see Semantics"}},
      {"empty Rx mask", {{kRf, rf}, {kTxMask, mask}, {kRxMask, UInt32Value({})}},
       {Kind::Process,
        "Downconverter expected signal SIGNAL_SEMANTIC_RADAR_J9 / ARRAY_SEMANTIC_RADAR_RX_MASK see Semantics"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownconverterUnderTest node{DownconverterSetup{}};
    // Written without the RF helper, since the arrays here are meant to contradict their own
    // shapes or types.
    WriteRawFrame(node.node.In(), kRadarJ9, c.arrays);
    EXPECT_EQ(Catch([&] { node.node.Process(); }), c.expected);
  }
}

TEST(DownconverterErrorTest, ParametersAndCalibrationSectionsTheNodeRefuses) {
  // Builds a set with one device section that is complete and valid; the cases then remove or
  // overwrite a single key.
  const auto device = [](uint32_t section, int32_t id) {
    TestParameterSet set;
    set.Set(section, kDeviceId, Int32Value({id}));
    SetCalibration(set, section, kTwoByTwo);
    return set;
  };
  // Takes the full default parameters and replaces one key in the node's own section.
  const auto own = [](uint32_t key, ValueBuilder value) {
    return Parameters(DownconverterSetup{}).Set(kNodeSection, key, std::move(value));
  };
  struct Case {
    const char* name;
    TestParameterSet parameters;
    Thrown expected;
  };
  // An id that is absent, negative or of the wrong type is reported as missing, with the section's
  // index in the name. Oversized tables differ by place: five values in a device section end in
  // the allocation error, five in the node's own section in a configuration error that names the
  // key and its limit.
  const Case cases[] = {
      {"section without deviceID",
       device(kDevice0, 1).Erase(kDevice0, kDeviceId),
       {Kind::Configuration, "missing deviceID in CalibrationData Section for Section=DeviceID000"}},
      {"negative deviceID",
       device(kDevice0, 1).Merge(device(kDevice1, -3)),
       {Kind::Configuration, "missing deviceID in CalibrationData Section for Section=DeviceID001"}},
      {"deviceID of Float32",
       device(kDevice0, 1).Set(kDevice0, kDeviceId, FloatValue({1.0f})),
       {Kind::Configuration, "missing deviceID in CalibrationData Section for Section=DeviceID000"}},
      {"two sections of one device",
       device(kDevice0, 12).Merge(device(kDevice1, 12)),
       {Kind::Configuration, "deviceID = 12 already exists"}},
      {"five values in a device table",
       device(kDevice0, 1).Set(kDevice0, kPhase, FloatValue({1, 2, 3, 4, 5})),
       {Kind::Allocation, kBadAlloc}},
      {"eleven FIR taps",
       own(kFir, FloatValue(std::vector<float>(11, 0.1f))),
       {Kind::Configuration, "Downconverter: FIRCoefficients holds 11 values, at most 10 fit"}},
      {"three IQ delays",
       own(kIQDelay, FloatValue({1, 2, 3})),
       {Kind::Configuration, "Downconverter: IQPhaseBalanceDelay holds 3 values, at most 2 fit"}},
      {"five own offsets",
       own(kOffsets, Int32Value({0, 0, 0, 0, 0})),
       {Kind::Configuration, "Downconverter: RangeBinIndexOffset holds 5 values, at most 4 fit"}},
      {"five own phases",
       own(kPhase, FloatValue({0, 0, 0, 0, 0})),
       {Kind::Configuration, "Downconverter: PhaseOffset holds 5 values, at most 4 fit"}},
      {"five own amplitudes",
       own(kAmp, FloatValue({1, 1, 1, 1, 1})),
       {Kind::Configuration, "Downconverter: SteeringAmp holds 5 values, at most 4 fit"}},
      // Reading stops at the first missing index: DeviceID002 is never looked at.
      {"a gap before a bad section", device(kDevice0, 1).Merge(device(kDevice2, -1)), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Device sections stay in a node after Configure, so sharing one node would make later cases
    // fail on a repeated id.
    NodeUnderTest node("IF_DownConv_Node");
    EXPECT_EQ(Catch([&] { node.Configure(c.parameters); }), c.expected);
  }

  SCOPED_TRACE("the same set applied twice");
  NodeUnderTest node("IF_DownConv_Node");
  const auto parameters = Parameters(DownconverterSetup{});
  // Not guarded, because the first application has to succeed.
  node.Configure(parameters);
  // The second application meets the device stored by the first. Applying parameters again is
  // therefore refused even when nothing has changed.
  EXPECT_EQ(Catch([&] { node.Configure(parameters); }),
            (Thrown{Kind::Configuration, "deviceID = " + std::to_string(kSampleId) + " already exists"}));
}

TEST(DownconverterErrorTest, BuildUpRefusesAMissingFilterOrCustomCalibration) {
  DownconverterSetup custom;
  // Without this flag the node would take the calibration from the device section, and the tables
  // cleared below would be reported with the other message.
  custom.custom = true;
  custom.calibration.offsets.clear();
  struct Case {
    const char* name;
    TestParameterSet parameters;
    Thrown expected;
  };
  const Case cases[] = {
      {"no FIRCoefficients", Parameters(DownconverterSetup{}).Erase(kNodeSection, kFir),
       {Kind::Configuration, "Downconverter: FIRCoefficients not set"}},
      {"empty FIRCoefficients", Parameters(DownconverterSetup{}).Set(kNodeSection, kFir, FloatValue({})),
       {Kind::Configuration, "Downconverter: FIRCoefficients not set"}},
      {"custom calibration without offsets", Parameters(custom),
       {Kind::Process,
        "UseCustomCalibrationParameters is true but one or more of RangeBinIndexOffset, PhaseOffset or SteeringAmp "
        "are not set"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("IF_DownConv_Node");
    // Stands outside Catch on purpose of the check: a missing filter or table is accepted here, as
    // later parameters could still supply it, and is refused only by BuildUp.
    node.Configure(c.parameters);
    EXPECT_EQ(Catch([&] { node.node->BuildUp(); }), c.expected);
  }
}

// Seeded damage: every array of the frame and every key of the node may be
// of any type and length. The node may refuse, never crash or read past data.
TEST(DownconverterErrorTest, SeededDamageUnderTheSanitizers) {
  const uint32_t frameArrays[] = {kRf, kTxMask, kRxMask};
  const uint32_t keys[] = {kNumTx, kUseIQ, kIQDelay, kFir, kAmpScaling, kRangeOffset, kUseCustom, kOffsets, kPhase,
                           kAmp};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // The seed decides the whole sequence of picks, so the number in the trace is enough to repeat
    // a failing run.
    Mutator mutator(seed);
    TestParameterSet parameters = Parameters(DownconverterSetup{});
    for (const uint32_t key : keys) {
      // Keys that are not picked keep their good values, which lets a node get past Configure and
      // reach the frames.
      if (mutator.Pick(4) == 0) parameters.Set(kNodeSection, key, mutator.Array());
    }
    for (const uint32_t key : {kDeviceId, kOffsets, kPhase, kAmp}) {
      if (mutator.Pick(6) == 0) parameters.Set(kDevice0, key, mutator.Array());
    }
    NodeUnderTest node("IF_DownConv_Node");
    // A refusal during Configure or BuildUp is a valid outcome and ends this seed; such a node is
    // not given frames.
    if (Catch([&] {
          node.Configure(parameters);
          node.node->BuildUp();
        }).kind != Kind::None) {
      continue;
    }
    // Several frames go through the same node, so damage also meets the size and tables left by an
    // earlier good frame.
    for (int frame = 0; frame < 4; ++frame) {
      if (mutator.Pick(3) == 0) {
        std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
        for (const uint32_t semantic : frameArrays) {
          // An array can be left out altogether, which adds missing arrays to the wrong types and
          // lengths.
          if (mutator.Pick(5) != 0) arrays.emplace_back(semantic, mutator.Array());
        }
        WriteRawFrame(node.In(), kRadarJ9, arrays);
      } else {
        RfFrame good;
        // Adding 1 avoids an empty row, and the range ends at the node's limit of 192 bins.
        good.bins = static_cast<uint32_t>(1 + mutator.Pick(192));
        // Mask 0 is among the picks, so even an otherwise good frame may be refused for having no
        // transmitter.
        good.txMask = static_cast<uint32_t>(mutator.Pick(4));
        good.rxMask = static_cast<uint32_t>(mutator.Pick(4));
        WriteRf(node.In(), good);
      }
      // Any error that Catch knows is accepted here, whatever its text; other exception types
      // escape and fail the test.
      const Thrown thrown = Catch([&] { node.Process(); });
      // A call that reports no error must have left a baseband array in the output, so input
      // cannot be dropped without notice.
      if (thrown.kind == Kind::None) {
        const auto* out = FindVariantArray(ReadSignalFrame(node.Out()), kRadarJ9, kBasebandFloat);
        ASSERT_NE(out, nullptr);
      }
    }
  }
}

}  // namespace
