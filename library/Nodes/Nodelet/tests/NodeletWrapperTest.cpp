// The wrapper node around each nodelet: samples per frame, subgraph ends,
// decimation taps, output frames and refusals.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "Core/Errors.h"
#include "NodeletTestFlow.h"
#include "Nodes/Nodelet/algorithms/proximity_minimal_nn.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Nodelet;
using namespace Halvex::Corvane::Nodelet::Testing;

// Section under which the tests file a node's parameters; Build lists the same key, which is what
// ties the two together.
constexpr uint32_t kOwn = Fnv1a("own");

// GoogleTest constructs a new fixture for each test, so configuration written to the block by one
// test does not reach the next. Nodes built within one test do share the block.
class NodeletWrapperTest : public ::testing::Test {
 protected:
  // Runs the set-up in its required order: the parameters have to be in place when BuildUp reads
  // and checks them. A refusal leaves here as an exception.
  FlowNodePtr Build(const char* name, const Parameters& parameters, uint32_t flags = 0) {
    FlowNodePtr node = flow.Make(name, flags);
    NodeletFlow::Configure(*node, parameters, {kOwn});
    node->BuildUp();
    return node;
  }
  std::string BuildError(const char* name, const Parameters& parameters) {
    try {
      Build(name, parameters);
    } catch (const FlowConfigurationError& error) {
      return error.what();
    }
    return "built";
  }

  NodeletFlow flow;
};

// Radar I/Q of `bins` input bins: I = bin + 1, Q = -(bin + 1).
std::vector<int16_t> Ramp(int bins) {
  std::vector<int16_t> iq(2 * bins);
  for (int bin = 0; bin < bins; ++bin) {
    iq[bin] = static_cast<int16_t>(bin + 1);
    iq[bins + bin] = static_cast<int16_t>(-(bin + 1));
  }
  return iq;
}

// Each row provides enough parameters to reach the one check it is about. A range of 2 bins
// divided by 4 leaves 0 bins, and where DecimFactor is not given the message reports the block's
// zero. The limit of 24 applies to the bins after decimation, so 50 bins without decimation are
// too many.
TEST_F(NodeletWrapperTest, BuildUpRefusesWhatTheNodeletCannotRun) {
  struct Case {
    const char* node;
    Parameters parameters;
    std::string message;
  };
  const Case cases[] = {
      {"NodeletWrapper_apn", Parameters().Section(kOwn).Int("RefBin", 1), "FrameConfig.RangeBins is not set."},
      {"NodeletWrapper_apn", Parameters().Section(kOwn).Int("RangeBins", 2).Int("DecimFactor", 4),
       "RangeBins 2 leaves no range bins after decimation by 4"},
      {"NodeletWrapper_apn", Parameters().Section(kOwn).Int("RangeBins", -5),
       "RangeBins -5 leaves no range bins after decimation by 0"},
      {"NodeletWrapper_staticremoval", Parameters().Section(kOwn).Int("RangeBins", 24),
       "StaticRemovalWeightFactor is not set."},
      {"NodeletWrapper_staticremoval",
       Parameters().Section(kOwn).Int("RangeBins", 50).Int("StaticRemovalWeightFactor", 8),
       "The nodelet keeps state for 24 range bins; decimated range bins: 50"},
      {"NodeletWrapper_iir_smoothing", Parameters().Section(kOwn).Int("RangeBins", 24), "IIRWeightA is not set."},
      {"NodeletWrapper_iir_smoothing", Parameters().Section(kOwn).Int("RangeBins", 100).Int("IIRWeightA", 4),
       "The nodelet keeps state for 24 range bins; decimated range bins: 100"},
      {"NodeletWrapper_rangedecimation_occupancy", Parameters().Section(kOwn).Int("RangeBins", 96),
       "NormFactor is not set."},
      {"NodeletWrapper_detector_occupancy", Parameters().Section(kOwn).Int("RangeBins", 24),
       "DetectorOccupancyN is not set."},
  };
  for (const Case& c : cases) {
    NodeletFlow fresh;  // a block of zeros for every case
    FlowNodePtr node = fresh.Make(c.node);
    NodeletFlow::Configure(*node, c.parameters, {kOwn});
    try {
      // Reaching the line after BuildUp means that nothing was refused. An exception of another
      // type is not caught here and fails the test as well.
      node->BuildUp();
      ADD_FAILURE() << c.node << " built, expected: " << c.message;
    } catch (const FlowConfigurationError& error) {
      EXPECT_EQ(error.what(), c.message) << c.node;
    }
  }
}

// The limit has to hold for each payload too, not just at build time, because the range bin
// arrives inside the record. Bin 23 is the last of 24, bin 24 the first one beyond, and 255 the
// largest value that fits in eight bits.
TEST_F(NodeletWrapperTest, PayloadBinsBeyondTheNodeletsStateAreRefused) {
  std::vector<int32_t> ranges(24);
  std::iota(ranges.begin(), ranges.end(), 1);
  // One set serves four different nodelets, so it is the union of what they need. The threshold
  // table has one sensitivity row of 24 bins, matching SensitivityLevel 1.
  const auto settings = Parameters()
                            .Section(kOwn)
                            .Int("RangeBins", 24)
                            .Int("StaticRemovalWeightFactor", 2)
                            .Int("IIRWeightA", 2)
                            .Int("DetectorOccupancyN", 3)
                            .Int("SensitivityLevel", 1)
                            .Ints("DetectorThresholds", std::vector<int32_t>(24, 1), {1, 24})
                            .Int("FirstRangeAllowed", 1)
                            .Int("LastRangeAllowed", 24)
                            .Int("Range_cm", 24)
                            .Ints("RangeLookUpTable", ranges);
  for (const char* name : {"NodeletWrapper_staticremoval", "NodeletWrapper_iir_smoothing", "NodeletWrapper_detector",
                           "NodeletWrapper_detector_occupancy"}) {
    FlowNodePtr node = Build(name, settings);
    nodelet_sample_t record{};
    record.range_bin = 23;
    EXPECT_NO_THROW(flow.Run(*node, PayloadFrame(record))) << name;
    for (const int bin : {24, 255}) {
      record.range_bin = static_cast<uint8_t>(bin);
      try {
        flow.Run(*node, PayloadFrame(record));
        ADD_FAILURE() << name << " took range bin " << bin;
      } catch (const FlowProcessError& error) {
        EXPECT_EQ(error.what(), "Payload range bin " + std::to_string(bin) + " is beyond the 24 range bins of the nodelet.")
            << name;
      }
    }
  }
}

// 100 range bins decimated by 4 make 25 samples, so sample 24 closes the frame. The second frame
// shows that the count starts over. Calls to the two nodes alternate, which also shows that each
// keeps its own position: a shared one would end the frame of `last` near sample 12.
TEST_F(NodeletWrapperTest, OneSamplePerCallAndTheSubgraphEndsWithTheFrame) {
  const auto params = Parameters().Section(kOwn).Int("RangeBins", 100).Int("DecimFactor", 4);
  FlowNodePtr last = Build("NodeletWrapper_apn", params, NodeFlagSubgraphEnd);
  FlowNodePtr inner = Build("NodeletWrapper_apn", params);
  // The block keeps the range bins as configured, before decimation.
  EXPECT_EQ(flow.Block().RangeBins, 100);
  for (int frame = 0; frame < 2; ++frame) {
    for (int sample = 0; sample < 25; ++sample) {
      nodelet_sample_t record{};
      record.range_bin = static_cast<uint8_t>(sample);
      const auto input = PayloadFrame(record, static_cast<uint32_t>(frame));
      EXPECT_EQ(flow.Run(*last, input), sample == 24 ? ProcessResult::EndOfSubgraphData : ProcessResult::Continue);
      EXPECT_EQ(flow.Run(*inner, input), ProcessResult::Continue) << "no subgraph-end flag";
    }
  }
}

TEST_F(NodeletWrapperTest, FrameStartRunsThePrepareEntryEvenForOneSampleFrames) {
  // Static removal counts its warm-up frames down at every frame start: with
  // one sample per frame the third call is the first one filtered.
  FlowNodePtr node = Build("NodeletWrapper_staticremoval",
                           Parameters()
                               .Section(kOwn)
                               .Int("RangeBins", 1)
                               .Int("StaticRemovalWeightFactor", 1)
                               .Int("StaticRemovalInitFrames", 3),
                           NodeFlagSubgraphEnd);
  // The first two outputs are zero while the warm-up lasts. The third is 60, which is the input
  // 100 less the previous input 40. With a single range bin each call is a whole frame, hence the
  // same result code every time.
  const int16_t inputs[] = {10, 40, 100};
  const int16_t expected[] = {0, 0, 60};
  for (int call = 0; call < 3; ++call) {
    nodelet_sample_t record{};
    record.i = inputs[call];
    EXPECT_EQ(flow.Run(*node, PayloadFrame(record)), ProcessResult::EndOfSubgraphData);
    // The unary plus turns the field into a temporary int, so the assertion takes no reference to
    // a member of the record.
    EXPECT_EQ(+OutputRecord(flow.Output()).i, expected[call]) << "call " << call;
  }
}

// 136 bins decimated by 4 give 34 samples, and the same complete radar frame is passed in for each
// of them. The node itself has to remember which group of four bins is next.
TEST_F(NodeletWrapperTest, BoxcarDecimationSkipsBinsFrom128AndEmitsTheDecimatedFrame) {
  FlowNodePtr node = Build("NodeletWrapper_rangedecimation",
                           Parameters().Section(kOwn).Int("RangeBins", 136).Int("DecimFactor", 4));
  const auto input = RadarFrame(Ramp(136), {2, 136}, 7);
  std::vector<nodelet_sample_t> outputs;
  for (int sample = 0; sample < 34; ++sample) {
    flow.Run(*node, input);
    outputs.push_back(OutputRecord(flow.Output()));
    EXPECT_EQ(flow.Output()->counter(), 7u);
    EXPECT_EQ(flow.Output()->timestamp(), 1007u);
    EXPECT_EQ(flow.Output()->state_changes(), nullptr);
    // The decimated frame can only be complete with sample 33, so the earlier outputs must not
    // contain the radar array.
    const bool frameEnd = sample == 33;
    EXPECT_EQ(FindVariantArray(flow.Output(), kSignalRadarJ5, kArrayBbiqInt16) != nullptr, frameEnd);
  }
  // Averages lose their fraction toward zero: 10 / 4 gives 2, and bins 124 to 127 hold 125 to 128,
  // whose sum 506 / 4 gives 126. Q is the mirror image, -126 rather than -127.
  EXPECT_EQ(+outputs[0].i, 2);  // (1 + 2 + 3 + 4) / 4
  EXPECT_EQ(+outputs[31].i, 126);  // bins 124 .. 127
  EXPECT_EQ(+outputs[31].q, -126);
  // Samples 32 and 33 cover bins 128 to 135, all of them skipped, so their sums stay zero although
  // the input there is not.
  for (int sample : {32, 33}) {
    EXPECT_EQ(outputs[sample].range_bin, sample);
    EXPECT_EQ(+outputs[sample].i, 0) << "no bin below 128 contributes";
    EXPECT_EQ(outputs[sample].detection_bin, 0) << "restored after the taps";
  }
  // For radar input the record's frame counter is taken from the frame's own counter.
  EXPECT_EQ(+outputs[5].frame_counter, 7u);
  const auto rows = ArrayOf<int16_t>(flow.Output(), kSignalRadarJ5, kArrayBbiqInt16);
  ASSERT_EQ(rows.size(), 68u);
  EXPECT_EQ(ShapeOf<int16_t>(flow.Output(), kSignalRadarJ5, kArrayBbiqInt16), (std::vector<uint16_t>{2, 34}));
  EXPECT_EQ(rows[1], 6);
  EXPECT_EQ(rows[34 + 1], -6);
  EXPECT_EQ(ArrayOf<uint32_t>(flow.Output(), kSignalRadarJ5, kArrayNodeName), (std::vector<uint32_t>{2022981024u}));
}

// 128 is the first factor that a signed 8-bit integer cannot hold. All 128 bins fall into one
// sample here: 128 times 10 is 1280, and divided by 128 that is 10 again, with the sign intact.
TEST_F(NodeletWrapperTest, DecimationFactor128IsReadUnsigned) {
  FlowNodePtr node = Build("NodeletWrapper_rangedecimation",
                           Parameters().Section(kOwn).Int("RangeBins", 128).Int("DecimFactor", 128));
  std::vector<int16_t> iq(256, 10);
  flow.Run(*node, RadarFrame(iq, {2, 128}));
  EXPECT_EQ(+OutputRecord(flow.Output()).i, 10);
}

// Eleven taps of 1 and a norm of 1 make each output the plain sum of a window that reaches five
// bins to either side of bin 4 * sample. Taps outside the frame add nothing. Sample 0 sums 1 to 6,
// which is 21, and sample 2 sums the values 4 to 14, which is 99.
TEST_F(NodeletWrapperTest, FilterDecimationStartsFromBinZeroAtTheFirstSample) {
  FlowNodePtr node = Build("NodeletWrapper_rangedecimation_occupancy",
                           Parameters()
                               .Section(kOwn)
                               .Int("RangeBins", 16)
                               .Int("DecimFactor", 4)
                               .Int("NormFactor", 1)
                               .Ints("DecimFilter", std::vector<int32_t>(11, 1)));
  const auto input = RadarFrame(Ramp(16), {2, 16});
  std::vector<int> sums;
  for (int sample = 0; sample < 4; ++sample) {
    flow.Run(*node, input);
    sums.push_back(OutputRecord(flow.Output()).i);
  }
  // Bins 0..5, 0..9 (tap 0 would be bin -1), 3..13, 7..15 (the frame's end).
  EXPECT_EQ(sums, (std::vector<int>{21, 55, 99, 108}));
}

// This wrapper ends the frame on every call despite its 24 range bins, as it works on one record
// per frame. With 2 for all M and N values, presence starts at the second detection in a row and
// is given up at the second miss, hence 0, 1, 1, 1, 0.
TEST_F(NodeletWrapperTest, AppLogicEmitsAPresenceRecordOnEveryCall) {
  FlowNodePtr node = Build("NodeletWrapper_app_logic_occupancy",
                           Parameters()
                               .Section(kOwn)
                               .Int("RangeBins", 24)
                               .Int("FirstRangeBin", 1)
                               .Int("LastRangeBin", 20)
                               .Ints("AppLogicOccupancyM", {2, 2})
                               .Ints("AppLogicOccupancyN", {2, 2}),
                           NodeFlagSubgraphEnd);
  const uint8_t detections[] = {1, 1, 1, 0, 0};
  const int32_t expected[] = {0, 1, 1, 1, 0};
  for (int call = 0; call < 5; ++call) {
    nodelet_sample_t record{};
    record.detection = detections[call];
    record.detection_bin = 7;
    record.detection_power = 4242;
    EXPECT_EQ(flow.Run(*node, PayloadFrame(record, call)), ProcessResult::EndOfSubgraphData);
    // The fourth value passes on the record's detection power, also on calls without presence.
    EXPECT_EQ(ArrayOf<int32_t>(flow.Output(), kSignalHumanPresence, kArrayHumanPresence),
              (std::vector<int32_t>{expected[call], 0, 0, 4242, 0}))
        << "call " << call;
    EXPECT_EQ(ShapeOf<int32_t>(flow.Output(), kSignalHumanPresence, kArrayHumanPresence),
              (std::vector<uint16_t>{1, 5}));
  }
}

// The threshold table has two rows of four bins, and SensitivityLevel 2 selects the second, so the
// limit is 40 for each bin. Of the powers 4, 81, 16 and 1 only 81 exceeds it.
TEST_F(NodeletWrapperTest, DetectorEmitsPresenceAndCurvesWithTheFramesLastSample) {
  FlowNodePtr node = Build("NodeletWrapper_detector",
                           Parameters()
                               .Section(kOwn)
                               .Int("RangeBins", 4)
                               .Int("FirstRangeBin", 0)
                               .Int("SensitivityLevel", 2)
                               .Ints("DetectorThresholds", {1, 1, 1, 1, 40, 40, 40, 40}, {2, 4})
                               .Int("FirstRangeAllowed", 10)
                               .Int("LastRangeAllowed", 500)
                               .Int("Range_cm", 300)
                               .Ints("RangeLookUpTable", {100, 200, 300, 400, 500}));
  // BuildUp derives the last bin from Range_cm: 300 stands at index 2 of the lookup table.
  EXPECT_EQ(flow.Block().detector.LastRangeBin, 2);
  const int16_t amplitudes[] = {2, 9, 4, 1};  // powers 4, 81, 16, 1
  for (int bin = 0; bin < 4; ++bin) {
    nodelet_sample_t record{};
    record.range_bin = static_cast<uint8_t>(bin);
    record.i = amplitudes[bin];
    flow.Run(*node, PayloadFrame(record, 3));
    // Presence and curves need the powers of the whole frame, so they are added only with bin 3,
    // the last of four.
    EXPECT_EQ(FindVariantArray(flow.Output(), kSignalHumanPresence, kArrayHumanPresence) != nullptr, bin == 3);
  }
  const auto* frame = flow.Output();
  // The peak power 81 is reported together with presence.
  EXPECT_EQ(ArrayOf<int32_t>(frame, kSignalHumanPresence, kArrayHumanPresence), (std::vector<int32_t>{1, 0, 0, 81, 0}));
  EXPECT_EQ(ArrayOf<uint32_t>(frame, kSignalHumanPresence, kArrayNodeletPower), (std::vector<uint32_t>{4, 81, 16, 1}));
  EXPECT_EQ(ShapeOf<uint32_t>(frame, kSignalHumanPresence, kArrayNodeletPower), (std::vector<uint16_t>{1, 4}));
  EXPECT_EQ(ArrayOf<uint16_t>(frame, kSignalHumanPresence, kArrayNodeletThresholds),
            (std::vector<uint16_t>{40, 40, 40, 40}));
  // The lookup table is emitted in full, five entries even though the frame has four range bins.
  EXPECT_EQ(ArrayOf<int16_t>(frame, kSignalHumanPresence, kArrayRangeLookupTable),
            (std::vector<int16_t>{100, 200, 300, 400, 500}));
  EXPECT_EQ(ArrayOf<int16_t>(frame, kSignalHumanPresence, kArrayEffectiveRange), (std::vector<int16_t>{300}));
  EXPECT_EQ(ArrayOf<uint32_t>(frame, kSignalHumanPresence, kArrayNodeName), (std::vector<uint32_t>{1890381167u}));
}

// The frame's counter and the record's counter are separate: 42 and timestamp 1042 come from the
// input frame, while 1234 stays as it was in the payload and is not overwritten with 42.
TEST_F(NodeletWrapperTest, OutputCarriesTheInputsCounterTimeAndStateChanges) {
  FlowNodePtr node = Build("NodeletWrapper_apn", Parameters().Section(kOwn).Int("RangeBins", 3));
  const auto changes = Parameters().Section("detector").Int("Range_cm", 5).Build(77);
  nodelet_sample_t record{};
  record.frame_counter = 1234;  // from the chain's first wrapper
  record.detection_power = 99;
  const auto input = PayloadFrame(record, 42, changes);
  flow.Run(*node, input);
  const auto* frame = flow.Output();
  EXPECT_EQ(frame->counter(), 42u);
  EXPECT_EQ(frame->timestamp(), 1042u);
  ASSERT_NE(frame->state_changes(), nullptr);
  // The state changes have to come through byte for byte, so the whole vector is compared.
  EXPECT_EQ(std::vector<uint8_t>(frame->state_changes()->begin(), frame->state_changes()->end()), changes);
  const nodelet_sample_t out = OutputRecord(frame);
  EXPECT_EQ(+out.frame_counter, 1234u);
  EXPECT_EQ(+out.detection_power, 99u);
  EXPECT_EQ(ArrayOf<uint32_t>(frame, kSignalNodelet, kArrayNodeName), (std::vector<uint32_t>{896181710u}));
  // Only the nodelet signal is present, since this is the first of three samples and nothing else
  // is due.
  EXPECT_EQ(frame->signals()->size(), 1u);

}

TEST_F(NodeletWrapperTest, AFailedSampleDoesNotAdvanceTheFrame) {
  FlowNodePtr node = Build("NodeletWrapper_apn", Parameters().Section(kOwn).Int("RangeBins", 2),
                           NodeFlagSubgraphEnd);
  const std::vector<uint32_t> none;
  const std::vector<uint32_t> two = {0, 0};
  // Process is called directly because Run always passes exactly one input.
  for (const auto* inputs : {&none, &two}) {
    try {
      node->Process(flow.slots, *inputs, 1);
      ADD_FAILURE() << "accepted " << inputs->size() << " inputs";
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(), "NodeletWrapper node accepts exactly one signal frame.");
    }
  }
  // The two refused calls must not have counted, so this is sample 0 of 2. The radar frame then
  // fails, and the next payload is still sample 1, which ends the frame. Had a failure advanced
  // the position, the result codes would be shifted.
  EXPECT_EQ(flow.Run(*node, PayloadFrame(nodelet_sample_t{})), ProcessResult::Continue);
  EXPECT_THROW(flow.Run(*node, RadarFrame({1, 2}, {2, 1})), FlowProcessError);
  EXPECT_EQ(flow.Output(), nullptr) << "no finished frame after the failure";
  EXPECT_EQ(flow.Run(*node, PayloadFrame(nodelet_sample_t{})), ProcessResult::EndOfSubgraphData);
}

TEST_F(NodeletWrapperTest, ProximityWrapperEmitsTheNetworksOutput) {
  // The network's state is global rather than part of the node, so it is set to a known value
  // first; otherwise the result could depend on earlier runs in the same process.
  std::fill(std::begin(srnn_1_h), std::end(srnn_1_h), int8_t(-1));
  FlowNodePtr node = Build("NodeletWrapper_proximity_minimal_nn", Parameters().Section(kOwn).Int("RangeBins", 16));
  std::vector<int16_t> iq(32, 0);
  const int16_t features[] = {10, 20, 30, 40, 50};
  const int bins[] = {5, 7, 9, 11, 13};
  for (int k = 0; k < 5; ++k) {
    // The features go into the Q row, which starts at index 16, at the five bins listed. All other
    // inputs stay zero.
    iq[16 + bins[k]] = features[k];
  }
  flow.Run(*node, RadarFrame(iq, {2, 16}));
  EXPECT_EQ(ArrayOf<int32_t>(flow.Output(), kSignalProximity, kArrayHumanPresence), (std::vector<int32_t>{126}));
}

}  // namespace
