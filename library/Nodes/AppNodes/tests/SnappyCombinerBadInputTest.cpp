// The snappy tracker and the combiner against damaged frames, parameter sets
// and blockout messages, under the sanitizers: each is taken, refused with
// an error or answered with Break, never a crash or a read past the data.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Nodes/AppNodes/PresenceSemantics.h"
#include "Nodes/DSP/DetectionSemantics.h"
#include "Nodes/tests/MutatedArrays.h"
#include "Nodes/tests/NodeTestSupport.h"
#include "Nodes/tests/ScriptedClusterRecording.h"
#include "SnappyParameters.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

// Builds random but repeatable input from numbered seeds and runs it through freshly made nodes.
// Each seed drives one Mutator that picks shapes, values and which arrays appear, so the seed in
// the trace is enough to replay a failure. The first two tests damage frames under ordinary
// parameters; the third damages parameters and messages too. Adding, removing or reordering
// Mutator calls changes the input that follows for a given seed.
const ParameterSection kMapSections[] = {{0, kFastMapSection}, {0, kSlowMapSection}};

// Runs one Process call; errors are an allowed answer to bad input.
void Survive(const std::function<ProcessResult()>& process) {
  // Only exceptions derived from std::exception count as a refusal. Anything else thrown reaches
  // GoogleTest and fails the test, and so does a result other than Continue or Break.
  try {
    const ProcessResult result = process();
    EXPECT_TRUE(result == ProcessResult::Continue || result == ProcessResult::Break);
  } catch (const std::exception&) {
  }
}

TEST(SnappyCombinerBadInputTest, SeededClusterFramesIntoTheSnappyTracker) {
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Mutator mutator(seed);
    NodeUnderTest test("snappyTracker");
    test.node->sections = kMapSections;
    // SetParameters is called directly because the tracker also needs the two map sections, which
    // are set on the node as well.
    test.node->SetParameters(test.context, SnappyParameters(static_cast<int32_t>(mutator.Pick(4))).Finish(),
                             kMapSections);
    test.node->BuildUp();
    // Eight frames go through the same node, so state left by a damaged frame meets the next one.
    for (int frame = 0; frame < 8; ++frame) {
      std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
      const uint32_t semantics[] = {ARRAY_SEMANTIC_CLUSTER_PD0, ARRAY_SEMANTIC_CLUSTER_PD1, 0xd0b6792e};
      // One to three arrays are drawn independently, so the same semantic may occur twice in a
      // frame.
      for (std::size_t n = mutator.Pick(3) + 1; n > 0; --n) {
        arrays.emplace_back(semantics[mutator.Pick(3)], mutator.Array());
      }
      // About one frame in six carries a signal of the other kind, leaving the tracker without its
      // cluster signal.
      const uint32_t signal = mutator.Pick(6) == 0 ? SIGNAL_SEMANTIC_PRESENCE3 : SIGNAL_SEMANTIC_CLUSTER;
      // The first frame brings the geometry and later ones repeat it about one time in four, so
      // frames with and without it are mixed.
      WriteRawFrame(test.In(), signal, arrays, static_cast<uint32_t>(mutator.Pick(1000)), 1,
                    frame == 0 || mutator.Pick(4) == 0 ? &kScriptedGeometry : nullptr);
      test.In().SetStatus(ProcessResult::Continue);
      Survive([&] { return test.Process(); });
    }
    // Teardown has to work even after Process has thrown, since Survive swallows the exception and
    // the loop goes on.
    test.node->TearDown();
  }
}

TEST(SnappyCombinerBadInputTest, SeededPresence3FramesIntoTheCombiner) {
  const uint32_t semantics[] = {ARRAY_SEMANTIC_TIMESTAMP_DOUBLE, ARRAY_SEMANTIC_PRESENCESINGLE,
                                ARRAY_SEMANTIC_PRESENCE_SOURCE_ID, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE};
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Mutator mutator(seed);
    NodeUnderTest test("appLogicCombinerNode", 2);
    test.Configure(CombinerParameters(static_cast<int32_t>(mutator.Pick(4))));
    test.node->BuildUp();
    // Both inputs are filled before the single Process call, each with its own choice of arrays.
    // About one array in four is left out, so the inputs may disagree on what they carry.
    for (uint32_t input = 0; input < 2; ++input) {
      std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
      for (const uint32_t semantic : semantics) {
        if (mutator.Pick(4) != 0) arrays.emplace_back(semantic, mutator.Array());
      }
      WriteRawFrame(test.In(input), mutator.Pick(6) == 0 ? SIGNAL_SEMANTIC_CLUSTER : SIGNAL_SEMANTIC_PRESENCE3,
                    arrays);
    }
    Survive([&] { return test.Process(); });
  }
}

TEST(SnappyCombinerBadInputTest, SeededParameterSetsAndBlockoutMessages) {
  // Pairs of section and key. Valid parameters are built first and up to three of these are then
  // set to mutated values, so most of the set stays plausible and gets past the first checks.
  const uint32_t snappyKeys[][2] = {
      {0x9b5d8b68, 0x8614a9ee}, {0x9b5d8b68, 0x0fea2a3d}, {0x9b5d8b68, 0x1ddff8b0}, {0x9b5d8b68, 0x6b8af7e3},
      {0x9b5d8b68, 0x960b3ecc}, {0x9b5d8b68, 0x5ddcfd31}, {0x9b5d8b68, 0xdd06770e}, {0x9b5d8b68, 0x7daedb1e},
      {0x9b5d8b68, 0x452f5a17}, {0x9b5d8b68, 0xbfdfd3de}, {0x053a0cfd, 0xdb39bb87}, {0x053a0cfd, 0xaf65473e},
      {0x053a0cfd, 0xd0a1be04}, {0x053a0cfd, 0x4c9fe983}, {0x7efb7473, 0x7efb7473}, {kFastMapSection, 0x991e6177},
  };
  // Parameter keys and block-out message keys are mixed because the same set serves below both as
  // configuration and as a message.
  const uint32_t combinerKeys[][2] = {
      {kCombinerSection, Fnv1a("CombineMode")},          {Fnv1a("ThresholdingCtrl"), Fnv1a("AutoTrigger")},
      {Fnv1a("ThresholdingCtrl"), Fnv1a("DisableTime")}, {Fnv1a("ThresholdingCtrl"), Fnv1a("MinMaxDisableTime")},
      {kTransientBlockOutMsgSection, kTriggerTimeKey},   {kTransientBlockOutMsgSection, kTransientBlockOutSenderKey},
      {kTransientBlockOutMsgSection, kTransientBlockOutFlagKey},
  };
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    Mutator mutator(seed);
    TestParameterSet snappyParameters = SnappyParameters(static_cast<int32_t>(mutator.Pick(5)));
    for (std::size_t n = mutator.Pick(4); n > 0; --n) {
      const auto& key = snappyKeys[mutator.Pick(std::size(snappyKeys))];
      snappyParameters.Set(key[0], key[1], mutator.Array());
    }
    NodeUnderTest snappy("snappyTracker");
    snappy.node->sections = kMapSections;
    // A FlowConfigurationError may end the tracker's part at any step, in which case no frames are
    // run. Other exceptions from SetParameters or BuildUp fail the test.
    try {
      snappy.node->SetParameters(snappy.context, snappyParameters.Finish(), kMapSections);
      snappy.node->BuildUp();
      for (int i = 0; i < 6; ++i) {
        // Frames 40 to 45 of the script are intact, so here only the parameters can cause trouble.
        snappy.In().CopyFrom(ScriptedClusterFrame(40 + i));
        snappy.In().SetStatus(ProcessResult::Continue);
        Survive([&] { return snappy.Process(); });
      }
    } catch (const FlowConfigurationError&) {
    }

    NodeUnderTest combiner("appLogicCombinerNode");
    TestParameterSet combinerParameters;
    for (std::size_t n = mutator.Pick(4) + 1; n > 0; --n) {
      const auto& key = combinerKeys[mutator.Pick(std::size(combinerKeys))];
      combinerParameters.Set(key[0], key[1], mutator.Array());
    }
    // Unlike above, only Configure is guarded: after a refusal the combiner must still build up
    // and run with whatever it holds.
    try {
      combiner.Configure(combinerParameters);
    } catch (const FlowConfigurationError&) {
    }
    combiner.node->BuildUp();
    // Message is called outside Survive, so the node has to deal with a bad message without
    // letting an exception out.
    combiner.Message(combinerParameters.Finish());
    // Three bytes are too few even for the four-byte root offset of a FlatBuffer.
    combiner.Message({1, 2, 3});
    // The frame has a source id array and no other, so the combiner also meets missing arrays
    // after the messages.
    WriteRawFrame(combiner.In(), SIGNAL_SEMANTIC_PRESENCE3, {{ARRAY_SEMANTIC_PRESENCE_SOURCE_ID, mutator.Array()}});
    Survive([&] { return combiner.Process(); });
  }
}

}  // namespace
