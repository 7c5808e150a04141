// Seeded damage for the beamformer and the beam combiner: arrays of any
// type and shape, with or without the geometry, behind fuzzed parameters.
// Under the sanitizers every frame must be either processed or refused with
// an exception.
#include <gtest/gtest.h>

#include <exception>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/J9/DigitalBeamformer.h"
#include "Nodes/J9/tests/J9BasebandFrames.h"
#include "Nodes/tests/MutatedArrays.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// Each seed drives its own Mutator, and SCOPED_TRACE names the seed in a failure message so that
// the case can be found again.
constexpr int kSeeds = 300;

// Half the frames carry a geometry, some of it damaged.
frameConfig MutatedGeometry(Mutator& mutator) {
  // Zero, negative and huge counts stand beside plausible ones, so a node that sizes loops or
  // memory by the bin count meets each kind.
  const int32_t bins[] = {0, 1, 2, 5, 10, 192, 65535, -1};
  return frameConfig{true, bins[mutator.Pick(std::size(bins))], 0.0f, 0.0714f, 1};
}

// Builds a frame whose parts are drawn independently, so arrays, masks and geometry may be absent
// or contradict each other.
void WriteMutatedFrame(SignalFrame& slot, uint32_t signal, uint32_t baseband, Mutator& mutator, bool withMasks) {
  std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
  // About one frame in six goes without its baseband array, to reach the path for missing data.
  if (mutator.Pick(6) != 0) arrays.push_back({baseband, mutator.Array()});
  if (withMasks) {
    for (const uint32_t mask : {ARRAY_SEMANTIC_RADAR_TX_MASK, ARRAY_SEMANTIC_RADAR_RX_MASK}) {
      if (mutator.Pick(6) != 0) {
        // Half of the masks are arbitrary arrays, the rest proper UInt32 values from 0 to 7; from
        // 4 up they set a bit beyond the two channels.
        arrays.push_back({mask, mutator.Pick(2) == 0 ? mutator.Array() : UInt32Value({uint32_t(mutator.Pick(8))})});
      }
    }
  }
  // Drawn whether or not it is used, and kept in a local because the writer takes it by address,
  // with null for a frame without geometry.
  const frameConfig geometry = MutatedGeometry(mutator);
  WriteRawFrame(slot, signal, arrays, 1, 1, mutator.Pick(2) == 0 ? &geometry : nullptr);
}

// Swallows only std::exception. A crash, a sanitizer report or a thrown object of another type
// still fails the test.
void ProcessOrRefuse(NodeUnderTest& node) {
  try {
    node.Process();
  } catch (const std::exception&) {
  }
}

// One node serves four frames per seed, mixing regular and damaged ones, so that state kept from
// one frame meets a next frame of another shape.
TEST(BeamNodesBadInputTest, BeamformerSurvivesMutatedFramesAndParameters) {
  for (int seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE(seed);
    Mutator mutator(seed);
    NodeUnderTest node("DigitalBeamformer");
    const std::vector<float> phases = {0, 90, -45, 1e30f, 0};
    // Draws values from -1 to 3, so a negative one is tried as well.
    TestParameterSet parameters = OwnSection({{0xdfdf7598, Int32Value({int32_t(mutator.Pick(5)) - 1})}});
    // Otherwise takes the first 0 to 5 of the five phases. Five is the upper limit, as the range
    // would then end exactly at phases.end().
    parameters.Set(
        kNodeSection, Fnv1a("SteeringPhase"),
        mutator.Pick(3) == 0 ? mutator.Array() : FloatValue({phases.begin(), phases.begin() + mutator.Pick(6)}));
    if (mutator.Pick(2) == 0) parameters.Set(kNodeSection, Fnv1a("SteeringAmp"), mutator.Array());
    try {
      node.Configure(parameters);
    } catch (const std::exception&) {
      // A refused configuration is a valid outcome and ends this seed, so no frame is run through
      // a node whose setup was cut short.
      continue;
    }
    for (int frame = 0; frame < 4; ++frame) {
      if (mutator.Pick(2) == 0) {
        // The first two fields may be drawn as 0, which covers empty frames. Braced initialisers
        // are evaluated from left to right, so a seed draws its values in a fixed order.
        J9Baseband good{uint16_t(mutator.Pick(3)), uint16_t(mutator.Pick(6)), {},
                        uint32_t(mutator.Pick(4)), uint32_t(mutator.Pick(4)), Carries(mutator.Pick(3))};
        WriteJ9Baseband(node.In(), good);
      } else {
        WriteMutatedFrame(node.In(), kRadarJ9, kBasebandFloat, mutator, true);
      }
      ProcessOrRefuse(node);
    }
  }
}

TEST(BeamNodesBadInputTest, CombinerSurvivesMutatedBeams) {
  for (int seed = 0; seed < kSeeds; ++seed) {
    SCOPED_TRACE(seed);
    Mutator mutator(seed);
    // Gives the combiner 1 to 3 inputs.
    NodeUnderTest node("CombineBeamsIntoMultiple", 1 + static_cast<uint32_t>(mutator.Pick(3)));
    for (int frame = 0; frame < 3; ++frame) {
      // Every input gets its own damaged frame, so the beams can disagree in type, shape and
      // geometry.
      for (uint32_t b = 0; b < node.inputs.size(); ++b) {
        WriteMutatedFrame(node.In(b), kRadarJ5, kBasebandFloat, mutator, false);
      }
      ProcessOrRefuse(node);
    }
  }
}

// A slot index past the flow's frames is refused, not read or written.
TEST(BeamNodesBadInputTest, SlotsOutsideTheFlowAreRefused) {
  // Parameters and frame are well formed here, so that the slot index is the reason for the
  // refusal. Input and output are tried in turn, each with the other one valid.
  NodeUnderTest beamformer("DigitalBeamformer");
  beamformer.Configure(OwnSection({{0xdfdf7598, Int32Value({1})}, {Fnv1a("SteeringPhase"), FloatValue({0, 0})}}));
  WriteJ9Baseband(beamformer.In(), {2, 4, {}, 1, 3, Carries::Geometry});
  const uint32_t pastTheFrames[] = {9};
  EXPECT_THROW(beamformer.node->Process(beamformer.frames, pastTheFrames, beamformer.output), FlowProcessError);
  EXPECT_THROW(beamformer.node->Process(beamformer.frames, beamformer.inputs, 9), FlowProcessError);

  // Both beams are filled properly, 8 values for a shape of {2, 4}, so the combiner has no cause
  // to object to their contents.
  NodeUnderTest combiner("CombineBeamsIntoMultiple", 2);
  for (uint32_t b = 0; b < 2; ++b) {
    WriteSignalFrame(combiner.In(b), [](flatbuffers::FlatBufferBuilder& fbb) {
      return BuildSignalFrame(fbb, {2, 4}, 1, 1, kRadarJ5, kBasebandFloat, Ramp(8),
                              StateChangesOf(fbb, Carries::Geometry, 4));
    });
  }
  // The first index is valid and only the second is not, which shows that checking just the first
  // input would not be enough.
  const uint32_t secondPastTheFrames[] = {0, 9};
  EXPECT_THROW(combiner.node->Process(combiner.frames, secondPastTheFrames, combiner.output), FlowProcessError);
  EXPECT_THROW(combiner.node->Process(combiner.frames, combiner.inputs, 9), FlowProcessError);

  // The downconverter before them checks both slots the same way.
  NodeUnderTest downconverter("IF_DownConv_Node");
  EXPECT_THROW(downconverter.node->Process(downconverter.frames, pastTheFrames, downconverter.output),
               FlowProcessError);
  EXPECT_THROW(downconverter.node->Process(downconverter.frames, downconverter.inputs, 9), FlowProcessError);
}

}  // namespace
