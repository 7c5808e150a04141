// Hostile input for the five nodes of the machine-learning path: corrupt and
// unsupported models, seeded random frames (semantics, shapes, lengths and
// element types) and random parameter sets. Every case ends in output or one
// of the nodes' errors, never in a read past the data (the sanitizers watch).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/ML/tests/TestModels.h"
#include "Nodes/tests/NodeTestSupport.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::MLIds;

namespace {

// One engine feeds all tests in this process, so the data a test sees depends on the draws made
// before it: running it alone, or adding a draw earlier, changes its cases. The fixed seed repeats
// a run, though the standard distributions may give other values with another standard library.
std::mt19937 random(49);

// Both ends are included, so Uniform(0, 3) == 0 holds for one draw in four.
int Uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }

// Gives rank 0 to 5. One dimension in four spans the full 16-bit range and the others stay within
// 0 to 9, so zero sizes, wrong ranks and products far beyond the data all occur.
std::vector<uint16_t> RandomShape() {
  std::vector<uint16_t> shape(Uniform(0, 5));
  for (auto& d : shape) d = static_cast<uint16_t>(Uniform(0, 3) == 0 ? Uniform(0, 65535) : Uniform(0, 9));
  return shape;
}

// The element count is drawn independently of the shape, so the two rarely agree and a node that
// trusts the shape would read past the values. One value in four is empty; the others hold 1 to
// 300 elements before the string case reduces the count.
ValueBuilder RandomValue() {
  const auto shape = RandomShape();
  const std::size_t count = Uniform(0, 3) == 0 ? 0 : Uniform(1, 300);
  switch (Uniform(0, 4)) {
    case 0: {
      std::vector<float> values(count);
      // About one float in 21 is NaN.
      for (auto& v : values) v = Uniform(0, 20) == 0 ? NAN : std::uniform_real_distribution<float>(-1e6f, 1e6f)(random);
      return FloatValue(values, shape);
    }
    case 1: return UInt32Value(std::vector<uint32_t>(count, random()), shape);
    case 2: {
      std::vector<int32_t> values(count);
      // Reaches below zero and above the 16-bit range, which matters where a node uses an integer
      // as a factor, index or class.
      for (auto& v : values) v = Uniform(-3, 70000);
      return Int32Value(values, shape);
    }
    case 3: return BoolValue(std::vector<uint8_t>(count, 1), shape);
    default: {
      std::vector<std::string> texts(count % 12);
      // Each text repeats one arbitrary byte up to 12 times, so it may be empty, contain zero
      // bytes or not be valid UTF-8.
      for (auto& text : texts) text = std::string(Uniform(0, 12), static_cast<char>(Uniform(-128, 127)));
      return StringValue(texts);
    }
  }
}

// The semantics the path's nodes look for, and some they do not.
const std::vector<std::string> kNames = {"ML_BLOCK", "ML_IQ",        "ML_PRE",      "ML_HIGH",
                                         "ML_OUT",   "ML_P",         "QuiralState", "ARRAY_SEMANTIC_QUIRAL_STATE",
                                         "",         "SIGNAL_SEMANTIC_MLCLASSIFIER",
                                         "ARRAY_SEMANTIC_MLCLASSIFIER_OUTPUT"};
// A third of the draws take one of the numeric ids and the rest hash a name from kNames, so
// lookups succeed often enough to reach the code behind them.
uint32_t RandomSemantic() {
  const uint32_t fixed[] = {1836390394, 0x1d612fb2, Ids::kClassifierSignal, Ids::kClassifierArray};
  if (Uniform(0, 2) == 0) return fixed[Uniform(0, 3)];
  return Fnv1a(kNames[Uniform(0, static_cast<int>(kNames.size()) - 1)]);
}

// Writes up to three arrays under one signal, where a semantic may occur twice, or in one case out
// of ten an empty frame. One frame in six is marked Break whatever it contains.
void WriteRandomFrame(SignalFrame& slot) {
  std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
  for (int a = Uniform(0, 3); a > 0; --a) arrays.emplace_back(RandomSemantic(), RandomValue());
  if (Uniform(0, 9) == 0) {
    MakeEmpty(slot);
  } else {
    WriteRawFrame(slot, RandomSemantic(), arrays);
  }
  slot.SetStatus(Uniform(0, 5) == 0 ? ProcessResult::Break : ProcessResult::Continue);
}

// Lets anything not derived from std::exception escape, which fails the test.
template <typename Action>
void Survives(Action&& action) {
  try {
    action();
  } catch (const std::exception&) {
    // The nodes' own errors are expected here; only a crash or a sanitizer report fails.
  }
}

// The five nodes with matching semantics: each of the first four names an output that the next one
// could read, apart from the classifier's own. The random-frame test nevertheless feeds every node
// directly, so an error in one does not keep data from the others.
struct PathNodes {
  explicit PathNodes(const TestModels& models) {
    pre.Configure(OwnSection({{Ids::kRangeDecimFactorKey, Int32Value({2})},
                              {Ids::kRangeIntervalKey, Int32Value({0, 1})},
                              {Ids::kInputSignalSemanticKey, StringValue({"ML_BLOCK"})},
                              {Ids::kOutputSignalSemanticKey, StringValue({"ML_PRE"})},
                              {Ids::kHighPowerArrayKey, StringValue({"ML_HIGH"})},
                              {Ids::kPreProcessModeKey, StringValue({"Normalize"})}}));
    scaler.Configure(OwnSection({{Ids::kInputSignalSemanticKey, StringValue({"ML_PRE"})},
                                 {Ids::kInputArraySemanticKey, StringValue({"ML_HIGH"})},
                                 {Ids::kMeanKey, FloatValue(std::vector<float>(8, 0.5f))},
                                 {Ids::kStandardDeviationKey, FloatValue(std::vector<float>(8, 2.0f))}}));
    onnx.Configure(OwnSection({{Ids::kPathKey, StringValue({models.Make("softmax", 8)})},
                               {Ids::kOutputSignalSemanticKey, StringValue({"ML_OUT"})},
                               {Ids::kOutputArraySemanticsKey, StringValue({"ML_P"})}}));
    classifier.Configure(OwnSection({{Ids::kInputSignalSemanticKey, StringValue({"ML_OUT"})},
                                     {Ids::kInputArraySemanticKey, StringValue({"ML_P"})},
                                     {Fnv1a(Ids::kThresholdsName), FloatValue({0.5f, 0.5f, 0.5f})}}));
    override.Configure(OwnSection({{Ids::kStateSignalKey, StringValue({"QuiralState"})},
                                   {Ids::kStateArrayKey, StringValue({"ARRAY_SEMANTIC_QUIRAL_STATE"})},
                                   {Ids::kClassSignalKey, StringValue({"SIGNAL_SEMANTIC_MLCLASSIFIER"})},
                                   {Ids::kClassArrayKey, StringValue({"ARRAY_SEMANTIC_MLCLASSIFIER_OUTPUT"})}}));
    // Not wrapped in Survives: these configurations are valid, so an exception here must fail the
    // test.
    for (NodeUnderTest* node : All()) node->node->BuildUp();
  }
  // The pointers refer to members of this object and are valid only while it stays in place.
  std::vector<NodeUnderTest*> All() { return {&pre, &scaler, &onnx, &classifier, &override}; }

  NodeUnderTest pre{"quiralmlpreProc"};
  NodeUnderTest scaler{"StandardScaler"};
  NodeUnderTest onnx{"onnxRuntime"};
  NodeUnderTest classifier{"MLClassifier"};
  // Two inputs, because its Process refuses any other number.
  NodeUnderTest override{"statemachineOverride", 2};
};

TEST(MLBadInputTest, CorruptAndUnsupportedModelsAreRefusedAtBuildUp) {
  TestModels models;
  const std::string good = models.Make("mul2");
  std::ifstream in(good, std::ios::binary);
  // Stream buffer iterators copy every byte, including those that formatted reading would skip as
  // white space.
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> files;
  // Cuts the model to nothing, to one byte, to half and to all but its last byte.
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    files.push_back(models.Path("truncated-" + std::to_string(length) + ".onnx"));
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // node opens it.
    std::ofstream(files.back(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(length));
  }
  for (int i = 0; i < 20; ++i) {
    std::string mutated = bytes;
    // Overwrites one to six positions. A position may be hit twice or receive the byte it already
    // had, so a mutated file can still be a valid model.
    for (int flips = Uniform(1, 6); flips > 0; --flips) mutated[random() % mutated.size()] = static_cast<char>(random());
    files.push_back(models.Path("mutated-" + std::to_string(i) + ".onnx"));
    std::ofstream(files.back(), std::ios::binary) << mutated;
  }
  for (const char* name : {"int64", "int64out", "symbolic", "tendims", "wide"}) files.push_back(models.Make(name));
  // A directory in place of a model file.
  files.push_back(models.Folder().string());
  for (const std::string& file : files) {
    NodeUnderTest node("onnxRuntime");
    node.In().SetStatus(ProcessResult::Continue);
    node.Configure(OwnSection({{Ids::kPathKey, StringValue({file})},
                               {Ids::kOutputSignalSemanticKey, StringValue({"ML_OUT"})},
                               {Ids::kOutputArraySemanticsKey, StringValue({"ML_Y"})}}));
    bool built = false;
    // Survives swallows the exception, so built is what tells a refused model from an accepted
    // one; it is set only when BuildUp returns.
    Survives([&] {
      node.node->BuildUp();
      built = true;
    });
    // A mutated model the runtime still accepts must run on what it asks for, or refuse the frame.
    if (built) {
      WriteRawFrame(node.In(), Fnv1a("ML_IN"), {{Fnv1a("ML_X"), FloatValue(std::vector<float>(16, 1.0f), {1, 4, 4})}});
      Survives([&] { node.Process(); });
    }
  }
}

TEST(MLBadInputTest, RandomFramesGiveErrorsOrOutput) {
  TestModels models;
  PathNodes path(models);
  // The same nodes live through all rounds, so what one frame leaves behind, such as the block
  // dimensions QuiralMLPreProc fixes on its first accepted frame, meets the random frames that
  // follow.
  for (int round = 0; round < 2000; ++round) {
    for (NodeUnderTest* node : path.All()) {
      for (uint32_t input : node->inputs) WriteRandomFrame(node->In(input));
      Survives([&] { node->Process(); });
    }
  }
  // A fresh inference node learns its input from a random first frame.
  const std::string model = models.Make("softmax", 8);
  for (int round = 0; round < 50; ++round) {
    NodeUnderTest node("onnxRuntime");
    node.Configure(OwnSection({{Ids::kPathKey, StringValue({model})},
                               {Ids::kOutputSignalSemanticKey, StringValue({"ML_OUT"})},
                               {Ids::kOutputArraySemanticsKey, StringValue({"ML_P"})}}));
    // The model is valid here, so a failing build-up is left to fail the test.
    node.node->BuildUp();
    for (int frame = 0; frame < 5; ++frame) {
      WriteRandomFrame(node.In());
      Survives([&] { node.Process(); });
    }
  }
}

TEST(MLBadInputTest, RandomParametersAreTakenOrRefused) {
  TestModels models;
  const std::string model = models.Make("recurrent");
  // Each entry lists a node's registered name, its input count and the parameter keys to vary; a
  // key missing from the list is not exercised by this test.
  const struct {
    const char* type;
    uint32_t inputs;
    std::vector<uint32_t> keys;
  } nodes[] = {
      {"quiralmlpreProc", 1,
       {Ids::kRangeDecimFactorKey, Ids::kRangeIntervalKey, Ids::kInputSignalSemanticKey, Ids::kInputArraySemanticKey,
        Ids::kOutputSignalSemanticKey, Ids::kLowPowerArrayKey, Ids::kHighPowerArrayKey, Ids::kPreProcessModeKey}},
      {"StandardScaler", 1,
       {Ids::kInputSignalSemanticKey, Ids::kInputArraySemanticKey, Ids::kMeanKey, Ids::kStandardDeviationKey}},
      {"onnxRuntime", 1,
       {Ids::kPathKey, Ids::kInputSignalSemanticsKey, Ids::kInputArraySemanticsKey, Ids::kOutputSignalSemanticKey,
        Ids::kOutputArraySemanticsKey, Ids::kIntraOpNumThreadsKey, Ids::kInterOpNumThreadsKey}},
      {"MLClassifier", 1,
       {Ids::kInputSignalSemanticKey, Ids::kInputArraySemanticKey, Ids::kWarmupCountKey,
        Ids::kPublishClassificationKey, Ids::kPublishClassificationEnabledKey, Fnv1a(Ids::kThresholdsName)}},
      {"statemachineOverride", 2,
       {Ids::kOverrideClassesKey, Ids::kClassLimitsKey, Ids::kStateSignalKey, Ids::kStateArrayKey,
        Ids::kClassSignalKey, Ids::kClassArrayKey, Ids::kOverrideSignalKey, Ids::kOverrideArrayKey}},
  };
  for (const auto& type : nodes) {
    const int rounds = std::string(type.type) == "onnxRuntime" ? 150 : 600;
    for (int round = 0; round < rounds; ++round) {
      NodeUnderTest node(type.type, type.inputs);
      // Up to three sets go to the same node, so a later one meets values kept from an earlier
      // one, or follows a set that was refused.
      for (int delivery = Uniform(1, 3); delivery > 0; --delivery) {
        TestParameterSet set;
        for (const uint32_t key : type.keys) {
          // Leaves out each key one time in three, which covers missing parameters as well as
          // malformed ones.
          if (Uniform(0, 2) == 0) continue;
          // The inference node is given a real model often enough to get past its build-up.
          const bool realModel = key == Ids::kPathKey && Uniform(0, 1) == 0;
          set.Set(kNodeSection, key, realModel ? StringValue({model}) : RandomValue());
        }
        // Configuration, build-up and each frame are guarded separately, so a node goes on to the
        // next step even after refusing the last. StandardScaler, for example, reaches Process
        // without parameters and has to refuse the frame itself.
        Survives([&] { node.Configure(set); });
      }
      Survives([&] { node.node->BuildUp(); });
      for (int frame = 0; frame < 4; ++frame) {
        for (uint32_t input : node.inputs) WriteRandomFrame(node.In(input));
        Survives([&] { node.Process(); });
      }
    }
  }
}

}  // namespace
