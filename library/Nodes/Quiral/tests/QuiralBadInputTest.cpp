// Seeded random shapes, lengths and element types of the nodes' input arrays,
// and random parameter sets: every frame ends in output or one of the nodes'
// errors, never in a read past the data (the sanitizers watch).
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/Quiral/QuiralIds.h"
#include "Nodes/Quiral/testing/QuiralChainScene.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::QuiralIds;

namespace {

// Draws random arrays from one seeded generator and feeds them to the Quiral nodes, once as input
// frames and once as settings. RandomArray builds each array, and EndsInNodeErrorOrSuccess runs
// each node step, accepting completion or an error that IsNodeError recognises. Both tests advance
// the same generator, so the values of the second depend on whether the first has run in the same
// process. An added draw likewise shifts the sequence after it.
std::mt19937 random(45);

uint16_t Dimension() { return static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 40)(random)); }

std::vector<uint16_t> RandomShape() {
  // Ranks run from 0 to 4 and each dimension from 0 to 40, so empty shapes and zero-sized
  // dimensions occur beside plausible ones.
  std::vector<uint16_t> shape(std::uniform_int_distribution<int>(0, 4)(random));
  for (auto& d : shape) d = Dimension();
  return shape;
}

// An array of a random element type, shape and length under `semantic`.
std::pair<uint32_t, ValueBuilder> RandomArray(uint32_t semantic) {
  const auto shape = RandomShape();
  // The value count is drawn apart from the shape, so the two usually disagree: a shape of 2 x 18
  // x 2 asks for 72 values while count may be 5 or 200.
  const std::size_t count = std::uniform_int_distribution<std::size_t>(0, 200)(random);
  switch (std::uniform_int_distribution<int>(0, 3)(random)) {
    case 0: {
      std::vector<float> values(count);
      // The range reaches far past what int32_t holds, so a node converting such a sample or
      // setting to an integer meets values it cannot represent.
      for (auto& v : values) v = std::uniform_real_distribution<float>(-1e10f, 1e10f)(random);
      return {semantic, FloatValue(values, shape)};
    }
    case 1: return {semantic, UInt32Value(std::vector<uint32_t>(count, random()), shape)};
    case 2: return {semantic, Int32Value(std::vector<int32_t>(count, -7), shape)};
    default: return {semantic, BoolValue(std::vector<uint8_t>(count, 1), shape)};
  }
}

// The nodes' own errors: their flow errors and the frame readers' type error.
bool IsNodeError(const std::exception& error) {
  // The pointer form of dynamic_cast yields null on a mismatch instead of throwing. The type error
  // is matched by its text, so rewording that message makes this check fail.
  return dynamic_cast<const FlowProcessError*>(&error) != nullptr ||
         dynamic_cast<const FlowConfigurationError*>(&error) != nullptr ||
         std::string(error.what()) == "Semantic has bad datatype.";
}

// Runs `step`; a node error is expected, any other exception (out of range, allocation) fails the test.
template <typename Step>
bool EndsInNodeErrorOrSuccess(Step step) {
  // Only exceptions derived from std::exception are judged here. An unexpected one is recorded as
  // a failure and the loop goes on, and the false result tells the caller that the step did not
  // complete.
  try {
    step();
    return true;
  } catch (const std::exception& error) {
    EXPECT_TRUE(IsNodeError(error)) << error.what();
    return false;
  }
}

void ProcessSurvives(NodeUnderTest& node) {
  EndsInNodeErrorOrSuccess([&] { node.Process(); });
}

TEST(QuiralBadInputTest, MutatedFramesGiveErrorsOrOutput) {
  const uint32_t signals[] = {Ids::kRadarJ5, Ids::kRadarJ5Steady, Ids::kDetectionSignal, Ids::kDebugSignal};
  const uint32_t arrays[] = {Ids::kBasebandBytes, Ids::kBasebandFloat, Ids::kMinimalSamples, Ids::kFirmwarePresence,
                             Ids::kDetections, Ids::kDebugFirmware};
  TestParameterSet presence;
  QuiralChain::PresenceParameters(presence);
  TestParameterSet emulation = OwnSection({{Ids::kRangeDecimFactorKey, Int32Value({2})}});
  emulation.Set(kChipJ5Section, kBytesPerCounterKey, Int32Value({3}))
      .Set(kChipJ5Section, kFpsKey, FloatValue({20.0f}))
      .Set(kChipJ5Section, kIterationsKey, Int32Value({4}))
      .Set(kChipJ5Section, kPulsesPerStepKey, Int32Value({4}));
  // The nodes are built once and kept for all rounds, so whatever state a bad frame leaves behind
  // meets the next one.
  NodeUnderTest decimator("QuiralEmulationDecimator");
  NodeUnderTest shuffler("QuiralEmulationPowerChannelShuffler", 2);
  NodeUnderTest detector("QuiralDetectionNode");
  NodeUnderTest machine("QuiralStateMachineNode");
  decimator.Configure(emulation);
  shuffler.Configure(emulation);
  detector.Configure(presence);
  machine.Configure(presence);
  for (NodeUnderTest* node : {&decimator, &shuffler, &detector, &machine}) node->node->BuildUp();
  for (int round = 0; round < 3000; ++round) {
    // The divisors 4 and 6 used in this loop are the lengths of signals and arrays and must change
    // with them.
    const uint32_t signal = signals[random() % 4];
    std::vector<std::pair<uint32_t, ValueBuilder>> frame;
    // Between 0 and 3 arrays are picked independently, so a frame can be empty or carry the same
    // semantic twice.
    for (int a = std::uniform_int_distribution<int>(0, 3)(random); a > 0; --a) frame.push_back(RandomArray(arrays[random() % 6]));
    // The first geometry claims more bins than any frame can hold.
    const int32_t bins = round == 0 ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(random() % 40);
    const frameConfig geometry{true, bins, 0.0f, 0.1f, 1};
    for (NodeUnderTest* node : {&decimator, &detector, &machine}) {
      // Rounds 0, 7, 14 and so on carry the geometry. Round 0 has to be among them, or the
      // oversized bin count would not reach the nodes.
      WriteRawFrame(node->In(), signal, frame, 1, 1, round % 7 == 0 ? &geometry : nullptr);
      ProcessSurvives(*node);
    }
    // The shuffler has two inputs and is written separately. Its second input gets its own random
    // array, so the two channels can disagree in shape, length and type.
    WriteRawFrame(shuffler.In(0), signal, frame, 1, 1);
    WriteRawFrame(shuffler.In(1), signal, {RandomArray(Ids::kBasebandFloat)}, 1, 1);
    ProcessSurvives(shuffler);
  }
}

TEST(QuiralBadInputTest, RandomParameterSetsAreTakenOrRefused) {
  const uint32_t sections[] = {Ids::kDcMapSection,     Ids::kPnCorrectionSection, Ids::kThresholdingSection,
                               Ids::kRangeDopplerSection, Ids::kDetectorSection,  Ids::kStateMachineSection,
                               Ids::kRangeSection,     Ids::kRangeDecimSection,   kNodeSection,
                               kChipJ5Section};
  const uint32_t keys[] = {Ids::kCoeffsKey,         Ids::kRefBinKey,          Ids::kZoneStartKey,     Ids::kZoneBinsKey,
                           Ids::kNBinsKey,          Ids::kThresholdKeys[5],   Ids::kFftLengthKey,     Ids::kDopplerWindowStartKey,
                           Ids::kDopplerWindowEndKey, Ids::kDetectorTypeKey,  Ids::kMKey,             Ids::kNKey,
                           Ids::kRangeLowKey,       Ids::kRangeBinLengthKey,  Ids::kFactorKey,        Ids::kRangeDecimFactorKey,
                           Ids::kDecimationFactorKey, kBytesPerCounterKey,      kFpsKey,              Ids::kNumFramesToDecimateKey};
  std::vector<uint8_t> samples(18 * 2 * 3, 1);
  for (int round = 0; round < 400; ++round) {
    TestParameterSet set;
    // Starting from the working settings and changing one to four lets some sets pass BuildUp and
    // reach Process, instead of nearly all being refused for missing values.
    QuiralChain::PresenceParameters(set);
    set.Set(kChipJ5Section, kBytesPerCounterKey, Int32Value({3}));
    for (int change = std::uniform_int_distribution<int>(1, 4)(random); change > 0; --change) {
      const auto array = RandomArray(0);
      // Section and key are drawn separately, so a key can land in a section where it does not
      // belong. The semantic passed to RandomArray is unused here; only the value counts.
      set.Set(sections[random() % 10], keys[random() % 20], array.second);
    }
    for (const char* type : {"QuiralEmulationDecimator", "QuiralEmulationPowerChannelShuffler", "QuiralDetectionNode",
                             "QuiralStateMachineNode"}) {
      NodeUnderTest node(type);
      // Either Configure or BuildUp may refuse the set. Such a node must not go on to Process,
      // since it was not completely built.
      if (!EndsInNodeErrorOrSuccess([&] {
            node.Configure(set);
            node.node->BuildUp();
          })) {
        continue;  // refused
      }
      // The frame itself is well formed, with 2 * 18 * 2 = 72 samples and a 1 x 9 detection
      // record, so that the settings are what varies between rounds.
      WriteRawFrame(node.In(), Ids::kRadarJ5,
                    {{Ids::kMinimalSamples, FloatValue(std::vector<float>(72, 3.0f), {2, 18, 2})},
                     {Ids::kDetections, UInt32Value({1, 1, 1, 5, 5, 3, 3, 0, 0}, {1, 9})}});
      ProcessSurvives(node);
    }
  }
}

}  // namespace
