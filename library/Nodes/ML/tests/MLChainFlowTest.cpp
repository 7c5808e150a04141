// The machine-learning path through the C interface: a recording of
// [F, C, B, 2] baseband blocks, each frame also carrying the state machine's
// QuiralState record, played by fileSource -> quiralmlpreProc ->
// StandardScaler -> onnxRuntime -> MLClassifier -> statemachineOverride.
// A subscribed probe node counts the node messages of the path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/ML/tests/TestModels.h"
#include "Nodes/tests/NodeTestSupport.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Ids = Halvex::Corvane::MLIds;

namespace {

// WriteRecording turns the two tables kClasses and kStates into a file of frames. RunPath plays
// that file through a flow of seven nodes and collects what nodes 5 and 6 put out. The test then
// works out the expected results from the same two tables and compares them frame by frame, and
// after that it compares the node messages as a whole. Those messages arrive through the static
// list MessageRecorder::received, which RunPath empties before each run, so it must be read before
// the next run starts. The test runs twice, once for each order of the last node's two inputs.
constexpr uint32_t kBlockSignal = Fnv1a("ML_BLOCK");
constexpr uint32_t kBlockArray = Fnv1a("ML_BLOCK_IQ");
constexpr uint32_t kStateSignal = 1836390394;
constexpr uint32_t kStateArray = 0x1d612fb2;
constexpr uint32_t kStatesFloat = 0xe27aeb4b;
constexpr uint32_t kOverrideSignal = Fnv1a("OVERRIDE");
constexpr uint32_t kOverrideArray = Fnv1a("OVERRIDE_STATES");
// With the two channels and the two components per bin, a block holds 2 * 2 * 4 * 2 = 32 floats.
// Block and the shape given in WriteRecording both depend on these constants and must agree.
constexpr int kFrames = 2;
constexpr int kBins = 4;

// The classes the model gives each recorded frame, and the states beside them.
const std::vector<int32_t> kClasses = {0, 1, 2, 2, 1, 0, 2, 1, 1, 0};
// Index i here belongs to index i of kClasses, so the tables must keep the same length. The pairs
// cover both reasons not to override: a class that does not ask for it (0 with 4) and a state that
// does not allow it (1 with 2, 2 with 1).
const std::vector<uint32_t> kStates = {4, 4, 4, 3, 2, 3, 1, 3, 4, 4};

// Records every node message it is given, by semantic.
class MessageRecorder : public FlowNode {
 public:
  explicit MessageRecorder(uint32_t nodeId) : FlowNode(nodeId) {}
  void SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override {
    // A parameter set that comes with a section list is configuration, not a node message, and is
    // not recorded.
    if (!sections.empty()) return;
    const auto* set = ParameterHelper::GetParameterSet(parameters);
    const auto section = ParameterHelper::SectionRef(set->sections()->Get(0));
    // Stays -1 when no parameter can be read as an int32; when several can, the last one is kept.
    // The first section is read without a check, so a message must have at least one.
    int32_t value = -1;
    for (const auto* parameter : *set->sections()->Get(0)->parameters()) {
      section[parameter->key()].TryGet(value);
    }
    received.push_back({set->semantic(), value});
  }
  // The node has no input frames in this flow and is there for SetParameters alone.
  ProcessResult Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) override {
    return ProcessResult::Break;
  }
  struct Message {
    uint32_t semantic;
    int32_t value;
  };
  // Static because the context creates the node by its type name, so the test holds no pointer to
  // it, and because the messages are read after the context is deleted.
  static inline std::vector<Message> received;
};
CORVANE_REGISTER_NODE(MessageRecorder, "testMessageRecorder");

// Bin 0 of the high-power channel drives class 0, bin 1 class 1; both low give class 2.
std::vector<float> Block(int32_t cls) {
  // Class 2 has no bin of its own: both values are -3 for it.
  const float first = cls == 0 ? 3.0f : -3.0f;
  const float second = cls == 1 ? 3.0f : -3.0f;
  std::vector<float> values;
  // The loop order gives the row-major layout of [F, C, B, 2]. For class 1, channel 1 of each
  // frame is -3, -3, 3, 3, 50, 50, 50, 50. Channel 0 is 100 throughout whatever the class, so a
  // path that picked the wrong channel would feed the model the same input for every frame and
  // could not reproduce kClasses.
  for (int f = 0; f < kFrames; ++f)
    for (int c = 0; c < 2; ++c)
      for (int b = 0; b < kBins; ++b)
        for (int k = 0; k < 2; ++k) values.push_back(c == 0 ? 100.0f : (b == 0 ? first : b == 1 ? second : 50.0f));
  return values;
}

// Writes one serialized frame per entry of kClasses, back to back with nothing between them.
void WriteRecording(const std::string& path) {
  // The stream is flushed and closed when the function returns, so the file is complete before
  // RunPath starts the flow that reads it.
  std::ofstream out(path, std::ios::binary);
  SignalFrame slot;
  for (std::size_t i = 0; i < kClasses.size(); ++i) {
    // Counters start at 1, so entry i has counter i + 1 and timestamp 1000 + 50 * (i + 1): 1050
    // for the first frame, 1500 for the tenth. The test expects both on the override's output.
    const auto counter = static_cast<uint32_t>(i + 1);
    const std::vector<float> block = Block(kClasses[i]);
    const uint32_t state[] = {counter, kStates[i]};
    // The same for every frame; no expectation looks at them.
    const float floats[] = {1.5f, 80.0f};
    WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
      SignalList signals;
      // The signal and array hashes must be those of the names "ML_BLOCK" and "ML_BLOCK_IQ", which
      // RunPath gives the preprocessing node as its input.
      AppendSignal(signals, fbb, kBlockSignal, kBlockArray, {kFrames, 2, kBins, 2}, block);
      AppendSignal(signals, fbb, kStateSignal, kStateArray, {2}, state, kStatesFloat, {2}, floats);
      return BuildSignalFrameFromSignals(fbb, counter, 1000 + 50 * counter, 0, signals);
    });
    const auto bytes = slot.GetBuffer();
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
}

// Builds a flow node whose name is its type followed by its id, such as "onnxRuntime4", and whose
// single parameter section is the hash of that name.
std::unique_ptr<Halvex::Serialization::FlowNodeT> Node(uint32_t id, const char* type, uint32_t flags,
                                                       std::vector<uint32_t> inputs, uint32_t output) {
  auto node = std::make_unique<Halvex::Serialization::FlowNodeT>();
  node->id = id;
  node->name = std::string(type) + std::to_string(id);
  node->type = type;
  node->flags = static_cast<uint8_t>(flags);
  node->sections.emplace_back(0, Fnv1a(node->name));
  node->inputFrames = std::move(inputs);
  node->outputFrame = output;
  return node;
}

// Must build the name exactly as Node does, or the parameters set under this hash would not belong
// to the node's section.
uint32_t SectionOf(uint32_t id, const char* type) { return Fnv1a(std::string(type) + std::to_string(id)); }

// Holds a copy of the bytes of each tapped frame, in order of arrival: classes from node 5,
// overrides from node 6.
struct Tapped {
  std::vector<std::vector<uint8_t>> classes;
  std::vector<std::vector<uint8_t>> overrides;
};

// Records, configures, runs and tears down one complete flow. Since it returns a value it can't
// use ASSERT macros, so a failed step is reported and the function still goes on to delete the
// context.
Tapped RunPath(const TestModels& models, bool classFirst) {
  const std::string recording = models.Path("ml.sf");
  WriteRecording(recording);
  // The list is static and would otherwise still hold the messages of the previous parameter case.
  MessageRecorder::received.clear();

  Halvex::Serialization::LinearFlowT flow;
  // Each node writes the frame that has its own id, and names its inputs by those same numbers.
  flow.nodes.push_back(Node(1, "fileSource", NodeFlagRoot, {0}, 1));
  flow.nodes.push_back(Node(2, "quiralmlpreProc", NodeFlagNone, {1}, 2));
  flow.nodes.push_back(Node(3, "StandardScaler", NodeFlagNone, {2}, 3));
  flow.nodes.push_back(Node(4, "onnxRuntime", NodeFlagNone, {3}, 4));
  flow.nodes.push_back(Node(5, "MLClassifier", NodeFlagTap, {4}, 5));
  // This node joins two branches: frame 5 brings the class, and frame 1 is the source's own
  // output, which carries the recorded state. Swapping them must not change the result, because
  // the node is told by semantic which signal holds what.
  flow.nodes.push_back(Node(6, "statemachineOverride", NodeFlagTap, classFirst ? std::vector<uint32_t>{5, 1}
                                                                                : std::vector<uint32_t>{1, 5},
                            6));
  flow.nodes.push_back(Node(7, "testMessageRecorder", NodeFlagSubscribe, {}, 7));
  flow.partitions.emplace_back(0, 1, false);
  flow.partitions.emplace_back(1, 7, false);
  // The frame numbers used above run from 0 to 7.
  flow.frameCount = 8;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Halvex::Serialization::LinearFlow::Pack(fbb, &flow));

  const std::vector<std::string> pre = {"ML_PRE"};
  TestParameterSet set;
  // Neighbouring nodes are tied together by these names. The scaler and the runtime both read
  // "ML_PRE" and "ML_HIGH", so the scaler has to keep the names of its input. Means of 0 and
  // deviations of 1 leave the values as they are, and their count of 8 matches the size passed to
  // the model.
  set.Set(SectionOf(1, "fileSource"), Fnv1a("Path"), StringValue({recording}))
      .Set(SectionOf(2, "quiralmlpreProc"), Ids::kRangeDecimFactorKey, Int32Value({1}))
      .Set(SectionOf(2, "quiralmlpreProc"), Ids::kRangeIntervalKey, Int32Value({0, 1}))
      .Set(SectionOf(2, "quiralmlpreProc"), Ids::kInputSignalSemanticKey, StringValue({"ML_BLOCK"}))
      .Set(SectionOf(2, "quiralmlpreProc"), Ids::kInputArraySemanticKey, StringValue({"ML_BLOCK_IQ"}))
      .Set(SectionOf(2, "quiralmlpreProc"), Ids::kOutputSignalSemanticKey, StringValue(pre))
      .Set(SectionOf(2, "quiralmlpreProc"), Fnv1a("OutputArraySemanticLowPower"), StringValue({"ML_LOW"}))
      .Set(SectionOf(2, "quiralmlpreProc"), Fnv1a("OutputArraySemanticHighPower"), StringValue({"ML_HIGH"}))
      .Set(SectionOf(2, "quiralmlpreProc"), Ids::kPreProcessModeKey, StringValue({"None"}))
      .Set(SectionOf(3, "StandardScaler"), Ids::kInputSignalSemanticKey, StringValue(pre))
      .Set(SectionOf(3, "StandardScaler"), Ids::kInputArraySemanticKey, StringValue({"ML_HIGH"}))
      .Set(SectionOf(3, "StandardScaler"), Ids::kMeanKey, FloatValue(std::vector<float>(8, 0.0f)))
      .Set(SectionOf(3, "StandardScaler"), Ids::kStandardDeviationKey, FloatValue(std::vector<float>(8, 1.0f)))
      .Set(SectionOf(4, "onnxRuntime"), Ids::kPathKey, StringValue({models.Make("softmax", 8)}))
      .Set(SectionOf(4, "onnxRuntime"), Ids::kInputSignalSemanticsKey, StringValue(pre))
      .Set(SectionOf(4, "onnxRuntime"), Ids::kInputArraySemanticsKey, StringValue({"ML_HIGH"}))
      .Set(SectionOf(4, "onnxRuntime"), Ids::kOutputSignalSemanticKey, StringValue({"ML_OUT"}))
      .Set(SectionOf(4, "onnxRuntime"), Ids::kOutputArraySemanticsKey, StringValue({"ML_P"}))
      .Set(SectionOf(5, "MLClassifier"), Ids::kInputSignalSemanticKey, StringValue({"ML_OUT"}))
      .Set(SectionOf(5, "MLClassifier"), Ids::kInputArraySemanticKey, StringValue({"ML_P"}))
      .Set(SectionOf(5, "MLClassifier"), Fnv1a("ClassificationThresholds"), FloatValue({0.5f, 0.5f, 0.5f}))
      .Set(SectionOf(5, "MLClassifier"), Fnv1a("PublishClassification"), BoolValue({1}))
      // The override's keys as a person names them in a parameter file (their names' hashes).
      .Set(SectionOf(6, "statemachineOverride"), Fnv1a("OverrideClasses"), Int32Value({1, 2}))
      .Set(SectionOf(6, "statemachineOverride"), Fnv1a("StateSignalSemantic"), StringValue({"QuiralState"}))
      .Set(SectionOf(6, "statemachineOverride"), Fnv1a("StateArraySemantic"),
           StringValue({"ARRAY_SEMANTIC_QUIRAL_STATE"}))
      .Set(SectionOf(6, "statemachineOverride"), Fnv1a("ClassSignalSemantic"),
           StringValue({"SIGNAL_SEMANTIC_MLCLASSIFIER"}))
      .Set(SectionOf(6, "statemachineOverride"), Fnv1a("ClassArraySemantic"),
           StringValue({"ARRAY_SEMANTIC_MLCLASSIFIER_OUTPUT"}))
      .Set(SectionOf(6, "statemachineOverride"), Fnv1a("OverrideSignalSemantic"), StringValue({"OVERRIDE"}))
      .Set(SectionOf(6, "statemachineOverride"), Fnv1a("OverrideArraySemantic"), StringValue({"OVERRIDE_STATES"}));
  const auto parameters = set.Finish();

  Tapped tapped;
  corvane_context* handle = corvane_create();
  // Only nodes 5 and 6 carry NodeFlagTap, so any id other than 5 is taken as the override. The
  // bytes are copied into the vectors and do not depend on the buffer after the call.
  const corvane_host_services services{
      [](void* user, uint32_t id, const uint8_t* data, size_t size) {
        auto* out = static_cast<Tapped*>(user);
        (id == 5 ? out->classes : out->overrides).emplace_back(data, data + size);
        return 0;
      },
      nullptr};
  // The callback gets the address of tapped as its user pointer, so tapped must outlive the run;
  // it and services are both still alive when the context is deleted.
  corvane_set_host_services(handle, &services, &tapped);
  EXPECT_EQ(corvane_parse_flow_linear(handle, fbb.GetBufferPointer(), fbb.GetSize()), CORVANE_OK);
  EXPECT_EQ(corvane_set_parameters(handle, parameters.data(), parameters.size()), CORVANE_OK);
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_OK);
  corvane_delete(handle);
  return tapped;
}

// The parameter is true when the class frame is the override's first input.
class MLChainFlowTest : public ::testing::TestWithParam<bool> {
 protected:
  TestModels models;
};

TEST_P(MLChainFlowTest, TheClassFollowsTheModelAndOverridesPresence) {
  const Tapped tapped = RunPath(models, GetParam());
  // These two sizes are asserted because the loop indexes both vectors by the entries of kClasses.
  ASSERT_EQ(tapped.classes.size(), kClasses.size());
  ASSERT_EQ(tapped.overrides.size(), kClasses.size());
  std::size_t overriding = 0;
  for (std::size_t i = 0; i < kClasses.size(); ++i) {
    const auto* classFrame = ReadSignalFrame(tapped.classes[i]);
    EXPECT_EQ(classFrame->counter(), i + 1);
    const auto cls = VectorSpan(GetSignalHelper<int32_t>(classFrame, Ids::kClassifierSignal, Ids::kClassifierArray).second);
    ASSERT_EQ(cls.size(), 1u);
    EXPECT_EQ(cls[0], kClasses[i]) << i;
    const auto* overrideFrame = ReadSignalFrame(tapped.overrides[i]);
    EXPECT_EQ(overrideFrame->counter(), i + 1);
    EXPECT_EQ(overrideFrame->timestamp(), 1000 + 50 * (i + 1));
    const auto record = VectorSpan(GetSignalHelper<int32_t>(overrideFrame, kOverrideSignal, kOverrideArray).second);
    // Classes 1 and 2 are the configured OverrideClasses. States 3 and 4 and the replacement state
    // 2 appear in no parameter of RunPath, so they are the node's own defaults.
    const bool overrides = (kClasses[i] == 1 || kClasses[i] == 2) && (kStates[i] == 3 || kStates[i] == 4);
    overriding += overrides ? 1 : 0;
    // The record is the state, the class and the resulting state. Entry 1 gives {4, 1, 2}. Entry 4
    // gives {2, 1, 2} without an override, since its state is already 2; only the message count
    // below tells the two cases apart.
    const std::vector<int32_t> expected = {static_cast<int32_t>(kStates[i]), kClasses[i],
                                           overrides ? 2 : static_cast<int32_t>(kStates[i])};
    EXPECT_EQ(std::vector<int32_t>(record.begin(), record.end()), expected) << i;
  }
  // One override message per overriding frame; one classification per change of class.
  std::size_t overrideMessages = 0;
  std::vector<int32_t> classifications;
  for (const auto& message : MessageRecorder::received) {
    if (message.semantic == 0xd0deaa09) {
      ++overrideMessages;
      EXPECT_EQ(message.value, 2);
    } else if (message.semantic == Ids::kClassifierType) {
      classifications.push_back(message.value);
    }
  }
  EXPECT_EQ(overrideMessages, overriding);
  // Entries 1, 2, 3, 7 and 8. The fixed number keeps an edit of the tables from quietly removing
  // the overriding frames.
  EXPECT_EQ(overriding, 5u);
  // The first frame's 0 counts as a change. The repeated 2 at entry 3 and the repeated 1 at entry
  // 8 publish nothing, which leaves eight messages from ten frames.
  EXPECT_EQ(classifications, (std::vector<int32_t>{0, 1, 2, 1, 0, 2, 1, 0}));
}

INSTANTIATE_TEST_SUITE_P(InputOrder, MLChainFlowTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ClassFirst" : "StateFirst"; });

}  // namespace
