/*
 * Drives the C interface with small flows and frames built in memory and checks result codes, log
 * lines and what the nodes saw. The tests hold no pointer to the nodes, so both sides meet in one
 * static ProbeState: a test sets failures and cycle limits there, and the nodes append their calls
 * and parameter bytes. The fixture resets that state, installs a logger that writes to its own
 * list and creates the handle, in that order. A test that deletes the handle itself must set it to
 * null, or the fixture deletes it again. The frame tests read from buffers and load no flow.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/FrameInputNode.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/Schema.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;
using Bytes = std::vector<uint8_t>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// What the probe nodes did, and how they are told to behave.
struct ProbeState {
  // One list for all probe nodes, so a test can compare the order of calls across nodes.
  std::vector<std::string> events;
  // One entry per SetParameters call and node, also when that call then throws.
  std::vector<Bytes> parameters;
  int cyclesUntilEnd = -1;  // EndOfData on that Process call; -1 never
  // Unless empty, Process throws on every call with this text.
  std::string processFailure;
  std::string configurationFailure;
  uint32_t buildUpFailure = 0;   // the id of a node whose BuildUp throws
  uint32_t tearDownFailure = 0;  // the id of a node whose TearDown throws
  // Each probe node reports this same buffer; empty means there is nothing to find.
  Bytes parameterBuffer;
};

// A function-local static, because the flow loader creates the nodes and the test has no way to
// hand them a state.
ProbeState& Probe() {
  static ProbeState state;
  return state;
}

// Each method records its call before it may throw, so a failed call still shows up in the events
// or parameters.
class ProbeNode : public FlowNode {
 public:
  using FlowNode::FlowNode;
  void BuildUp() override {
    Probe().events.push_back("BuildUp " + std::to_string(id));
    // ProbeFlow numbers its nodes from 100, so the default 0 makes none of them fail.
    if (id == Probe().buildUpFailure) throw std::runtime_error("no bus");
  }
  void TearDown() override {
    Probe().events.push_back("TearDown " + std::to_string(id));
    if (id == Probe().tearDownFailure) throw std::runtime_error("bus gone");
  }
  void SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection>) override {
    // Copied, because the span does not own its bytes and the tests look at them after the call.
    Probe().parameters.emplace_back(parameters.begin(), parameters.end());
    if (!Probe().configurationFailure.empty()) {
      throw FlowConfigurationError(Probe().configurationFailure);
    }
  }
  // The span points into the shared state, so it is valid only until a test assigns another
  // parameterBuffer or resets the state.
  gsl::span<const uint8_t> GetParameterBuffer() const override { return Probe().parameterBuffer; }
  ProcessResult Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) override {
    Probe().events.push_back("Process " + std::to_string(id));
    if (!Probe().processFailure.empty()) {
      throw FlowProcessError(Probe().processFailure);
    }
    // Counts Process calls of all nodes together: from 3, two calls give Continue and the third
    // reaches 0 and gives EndOfData. At 0 the first condition is false, so later calls continue
    // without end until a test sets a new number.
    return Probe().cyclesUntilEnd > 0 && --Probe().cyclesUntilEnd == 0 ? ProcessResult::EndOfData
                                                                       : ProcessResult::Continue;
  }
};

// ProbeFlow writes this type name into its nodes, and the XML test uses it as the part before the
// dot in its element names.
CORVANE_REGISTER_NODE(ProbeNode, "cInterfaceProbe");

// Nodes 100, 101, ... in one partition; the first is the root.
Bytes ProbeFlow(int nodeCount, const std::string& type = "cInterfaceProbe") {
  S::LinearFlowT flow;
  // One frame more than nodes: all nodes read frame 0 and node i writes frame i + 1, so three
  // nodes use frames 0 to 3.
  flow.frameCount = static_cast<uint32_t>(nodeCount) + 1;
  for (int i = 0; i < nodeCount; ++i) {
    auto node = std::make_unique<S::FlowNodeT>();
    node->id = 100 + static_cast<uint32_t>(i);
    node->type = type;
    node->flags = i == 0 ? uint8_t{NodeFlagRoot} : uint8_t{0};
    node->sections.emplace_back(0, 77);
    node->inputFrames = {0};
    node->outputFrame = static_cast<uint32_t>(i) + 1;
    flow.nodes.push_back(std::move(node));
  }
  flow.partitions.emplace_back(0, static_cast<uint32_t>(nodeCount), false);
  flatbuffers::FlatBufferBuilder fbb;
  // Finished without a size prefix, unlike the parameter sets below; Load passes the length
  // separately.
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// A size-prefixed ParameterSet with one parameter holding `value`.
Bytes OneParameterSet(uint32_t semantic, uint32_t section, uint32_t key, uint32_t value) {
  flatbuffers::FlatBufferBuilder fbb;
  auto parameter = S::CreateKeyedTable<S::Parameter>(fbb, key, S::CreateUInt32Scalar(fbb, value));
  auto sectionTable = S::CreateKeyedTable<S::ParameterSection>(fbb, section, fbb.CreateVector(&parameter, 1));
  // The size prefix tells where a set ends, so tests can append a second set and pass both as one
  // buffer.
  fbb.FinishSizePrefixed(S::CreateParameterSet(fbb, fbb.CreateVector(&sectionTable, 1), semantic));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// Reads in place and verifies nothing: the bytes must hold a complete size-prefixed set, and the
// pointer is valid only while they live unchanged.
const S::ParameterSet* SetOf(const Bytes& bytes) {
  return flatbuffers::GetSizePrefixedRoot<S::ParameterSet>(bytes.data());
}

// Null when the set has no such parameter; otherwise a pointer into `set`, which must outlive it.
const S::VariantArray* ValueOf(const Bytes& set, uint32_t section, uint32_t key) {
  const auto* parameter = S::FindParameter(S::FindSection(SetOf(set), section), key);
  return parameter != nullptr ? parameter->value() : nullptr;
}

// `user` is the address of the fixture's list itself, so it stays valid when the list grows. The
// text is copied into a string and need not outlive the call.
void CaptureLog(void* user, uint32_t level, const char* text) {
  static_cast<std::vector<std::pair<uint32_t, std::string>>*>(user)->emplace_back(level, text);
}

// calls[0] counts the questions and calls[1] is how many get the answer 0. With {0, 0} the first
// call already stops the run; with {0, 100} the 101st would.
int StopAfter(void* user) {
  auto* calls = static_cast<int*>(user);
  return ++calls[0] > calls[1] ? 1 : 0;
}

class CInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state outlives each test, so failures and events left by the previous one must go first.
    Probe() = ProbeState();
    ASSERT_EQ(corvane_set_logger(CaptureLog, &log), CORVANE_OK);
    handle = corvane_create();
    ASSERT_NE(handle, nullptr);
  }
  void TearDown() override {
    // Null when the test has deleted the handle itself to look at what the deletion does.
    if (handle != nullptr) {
      corvane_delete(handle);
    }
    // The interface still holds the address of `log`, which dies with the fixture. It is released
    // only after the deletion, so lines logged while deleting still have a valid target.
    corvane_set_logger(nullptr, nullptr);
  }

  int Load(const Bytes& flow) { return corvane_parse_flow_linear(handle, flow.data(), flow.size()); }
  std::string LastLog() const { return log.empty() ? "" : log.back().second; }

  std::filesystem::path TempFile(const std::string& name, const Bytes& content) {
    // The process id keeps test processes that run at the same time from writing each other's
    // files.
    const auto path = std::filesystem::temp_directory_path() / ("corvane_c_" + std::to_string(::getpid()) + name);
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // file before the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(content.data()),
                                                 static_cast<std::streamsize>(content.size()));
    tempFiles.push_back(path);
    return path;
  }
  // Runs after TearDown, so the handle is gone before the files it was given are removed.
  ~CInterfaceTest() override {
    for (const auto& path : tempFiles) {
      std::filesystem::remove(path);
    }
  }

  std::vector<std::pair<uint32_t, std::string>> log;
  // Owned by the fixture as long as it is not null.
  corvane_context* handle = nullptr;
  std::vector<std::filesystem::path> tempFiles;
};

}  // namespace

// The second initialise adds no BuildUp events, and deleting without a cleanup still tears the
// nodes down, in the reverse of the order they were built.
TEST_F(CInterfaceTest, InitializeBuildsOnceAndDeleteTearsDown) {
  ASSERT_EQ(Load(ProbeFlow(2)), CORVANE_OK);
  EXPECT_EQ(corvane_cleanup_flow(handle), CORVANE_OK);  // nothing initialised yet
  EXPECT_EQ(corvane_initialize_flow(handle), CORVANE_OK);
  EXPECT_EQ(corvane_initialize_flow(handle), CORVANE_OK);
  EXPECT_EQ(corvane_run_flow_once(handle), CORVANE_OK);
  EXPECT_EQ(corvane_delete(handle), CORVANE_OK);
  handle = nullptr;
  EXPECT_THAT(Probe().events,
              ElementsAre("BuildUp 100", "BuildUp 101", "Process 100", "Process 101", "TearDown 101", "TearDown 100"));
}

// The limit of 100 is out of reach in the first run, so the data ends it after three cycles. In
// the second run the first answer is 1: no node processes anything, yet the flow is still built up
// and torn down.
TEST_F(CInterfaceTest, RunEndsAtEndOfDataAndAsksTheStopFunctionEveryCycle) {
  ASSERT_EQ(Load(ProbeFlow(1)), CORVANE_OK);
  Probe().cyclesUntilEnd = 3;
  int calls[2] = {0, 100};
  EXPECT_EQ(corvane_run(handle, StopAfter, calls), CORVANE_OK);
  EXPECT_EQ(calls[0], 4);  // once before each cycle, once after the last
  EXPECT_THAT(Probe().events,
              ElementsAre("BuildUp 100", "Process 100", "Process 100", "Process 100", "TearDown 100"));

  // The countdown stands at 0 now and gives no further EndOfData, so only the stop function can
  // end the next run.
  Probe().events.clear();
  int stopAtOnce[2] = {0, 0};
  EXPECT_EQ(corvane_run(handle, StopAfter, stopAtOnce), CORVANE_OK);
  EXPECT_THAT(Probe().events, ElementsAre("BuildUp 100", "TearDown 100"));
}

TEST_F(CInterfaceTest, FailedRunTearsDownAndTheNextRunBuildsUpAgain) {
  ASSERT_EQ(Load(ProbeFlow(1)), CORVANE_OK);
  Probe().processFailure = "sensor lost";
  // Without a stop function, a run ends only by EndOfData or by a failure, here the exception from
  // Process.
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_ERROR_UNSPECIFIED);
  EXPECT_EQ(LastLog(), "Unspecified error: sensor lost\n\n");
  // Errors are logged at level 0; the warning in FrameArrays has level 1.
  EXPECT_EQ(log.back().first, 0u);
  EXPECT_THAT(Probe().events, ElementsAre("BuildUp 100", "Process 100", "TearDown 100"));

  Probe().events.clear();
  Probe().processFailure.clear();
  // Needed for the run below to end: no stop function is passed, and the default of -1 gives no
  // EndOfData.
  Probe().cyclesUntilEnd = 1;
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_OK);
  EXPECT_THAT(Probe().events, ElementsAre("BuildUp 100", "Process 100", "TearDown 100"));
  EXPECT_EQ(corvane_delete(handle), CORVANE_OK);
  handle = nullptr;
  // The three events are those of the second run, so the deletion added none.
  EXPECT_EQ(Probe().events.size(), 3u) << "nothing is left to tear down";
}

// Only the nodes a failed run built are torn down, each once, also when
// one of them fails its TearDown.
TEST_F(CInterfaceTest, FailedRunTearsDownEveryNodeItBuiltOnce) {
  ASSERT_EQ(Load(ProbeFlow(3)), CORVANE_OK);
  Probe().buildUpFailure = 102;
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_ERROR_UNSPECIFIED);
  EXPECT_EQ(LastLog(), "Unspecified error: no bus\n\n");
  // Node 102 recorded its BuildUp and then threw, so it does not count as built and gets no
  // TearDown.
  EXPECT_THAT(Probe().events,
              ElementsAre("BuildUp 100", "BuildUp 101", "BuildUp 102", "TearDown 101", "TearDown 100"));

  // Clears the failures and events only; the flow stays loaded in the handle and is run again.
  Probe() = ProbeState();
  Probe().tearDownFailure = 101;
  Probe().processFailure = "sensor lost";
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_ERROR_UNSPECIFIED);
  // Node 101 throws later, during the teardown, but the failure that ended the run must stay the
  // last line logged.
  EXPECT_EQ(LastLog(), "Unspecified error: sensor lost\n\n");
  // Process fails at node 100, so 101 and 102 do not get to process. Node 101 throwing in its
  // TearDown does not keep 100 from its own.
  EXPECT_THAT(Probe().events, ElementsAre("BuildUp 100", "BuildUp 101", "BuildUp 102", "Process 100", "TearDown 102",
                                          "TearDown 101", "TearDown 100"));
  EXPECT_EQ(corvane_delete(handle), CORVANE_OK);
  handle = nullptr;
  // Three BuildUps, one Process and three TearDowns make 7; an eighth event would be a node torn
  // down twice.
  EXPECT_EQ(Probe().events.size(), 7u) << "nothing is left to tear down";
}

// Unlike corvane_run, a single cycle does not build the flow up itself: it fails before any node
// is called.
TEST_F(CInterfaceTest, SingleCyclesNeedAnInitializedFlow) {
  ASSERT_EQ(Load(ProbeFlow(1)), CORVANE_OK);
  EXPECT_EQ(corvane_run_flow_once(handle), CORVANE_ERROR_UNSPECIFIED);
  EXPECT_TRUE(Probe().events.empty());
}

// The old nodes are torn down during the load. The new flow is not built by it, so the cleanup
// afterwards finds nothing to do and the count stays at 4.
TEST_F(CInterfaceTest, LoadingAnotherFlowTearsDownTheBuiltOne) {
  ASSERT_EQ(Load(ProbeFlow(2)), CORVANE_OK);
  ASSERT_EQ(corvane_initialize_flow(handle), CORVANE_OK);
  ASSERT_EQ(Load(ProbeFlow(1)), CORVANE_OK);
  EXPECT_THAT(Probe().events, ElementsAre("BuildUp 100", "BuildUp 101", "TearDown 101", "TearDown 100"));
  EXPECT_EQ(corvane_cleanup_flow(handle), CORVANE_OK);
  EXPECT_EQ(Probe().events.size(), 4u);
}

TEST_F(CInterfaceTest, LoadErrorsBecomeCodesAndLogLines) {
  // An unknown node type is already refused at load, not first at initialise.
  EXPECT_EQ(Load(ProbeFlow(1, "noSuchNode")), CORVANE_ERROR_UNSPECIFIED);
  EXPECT_EQ(LastLog(), "Unspecified error: unsupported node type noSuchNode\n\n");

  Probe().configurationFailure = "gain out of range";
  ASSERT_EQ(Load(ProbeFlow(1)), CORVANE_OK);  // the flow carries no parameters to refuse
  const Bytes set = OneParameterSet(0, 77, 1, 5);
  // The FlowConfigurationError thrown by the node keeps its own code here, while a
  // FlowProcessError in a run comes back as the unspecified one.
  EXPECT_EQ(corvane_set_parameters(handle, set.data(), set.size()), CORVANE_ERROR_CONFIGURATION);
  EXPECT_EQ(LastLog(), "Configuration error: gain out of range\n\n");

  const std::string missing = "/nonexistent/dir/flow.bin";
  EXPECT_EQ(corvane_load_flow_linear(handle, missing.c_str()), CORVANE_ERROR_FILE);
  // The expected text holds the path twice, before and after the system's message.
  EXPECT_EQ(LastLog(), "File error: " + missing + ": No such file or directory: " + missing + "\n");

  // A null buffer with a length other than 0 must give a code, not a read through the pointer.
  EXPECT_EQ(corvane_parse_flow_linear(handle, nullptr, 4), CORVANE_ERROR_UNSPECIFIED);
  EXPECT_EQ(corvane_run(nullptr, nullptr, nullptr), CORVANE_ERROR_NULL_HANDLE);
}

// Variables passed along with a linear flow do not make the load fail: it answers OK and logs that
// they apply to XML flows only.
TEST_F(CInterfaceTest, LoadFlowTakesLinearFlowFilesByExtension) {
  const auto path = TempFile("flow.lflow", ProbeFlow(1));
  const char* variables[] = {"gain=2"};
  EXPECT_EQ(corvane_load_flow(handle, path.c_str(), variables, 1, nullptr), CORVANE_OK);
  EXPECT_THAT(LastLog(), HasSubstr("apply to XML flows only"));
  ASSERT_EQ(corvane_initialize_flow(handle), CORVANE_OK);
  EXPECT_THAT(Probe().events, ElementsAre("BuildUp 100"));
}

TEST_F(CInterfaceTest, XmlFlowsLoadAndConvert) {
  const std::string xml =
      "<graph><processing defaultImpl='CPP'><cInterfaceProbe.a/><cInterfaceProbe.b/></processing>"
      "<connections><cInterfaceProbe.a><cInterfaceProbe.b/></cInterfaceProbe.a></connections></graph>";
  const auto path = TempFile("flow.xml", Bytes(xml.begin(), xml.end()));
  // Nodes from XML have the hash of their element name as id, so the expected events are put
  // together from these two.
  const std::string a = std::to_string(Fnv1a("cInterfaceProbe.a"));
  const std::string b = std::to_string(Fnv1a("cInterfaceProbe.b"));
  ASSERT_EQ(corvane_load_flow(handle, path.c_str(), nullptr, 0, nullptr), CORVANE_OK) << LastLog();
  ASSERT_EQ(corvane_initialize_flow(handle), CORVANE_OK);
  ASSERT_EQ(corvane_run_flow_once(handle), CORVANE_OK);
  EXPECT_THAT(Probe().events, ElementsAre("BuildUp " + a, "BuildUp " + b, "Process " + a, "Process " + b));

  // Converting leaves the running flow alone.
  const auto linear = TempFile("converted.lflow", {});
  // Cleared so that the check below also proves that the conversion caused no BuildUp or TearDown:
  // exactly two Process events may follow.
  Probe().events.clear();
  ASSERT_EQ(corvane_convert_flow(handle, path.c_str(), nullptr, 0, nullptr, linear.c_str(), nullptr), CORVANE_OK);
  ASSERT_EQ(corvane_run_flow_once(handle), CORVANE_OK);
  EXPECT_THAT(Probe().events, ElementsAre("Process " + a, "Process " + b));
  EXPECT_GT(std::filesystem::file_size(linear), 0u);
  // This load replaces the initialised XML flow, whose nodes are torn down and add events of their
  // own.
  EXPECT_EQ(corvane_load_flow_linear(handle, linear.c_str()), CORVANE_OK);

  const std::string broken = "<graph><processing>";
  // The XML ends with its elements still open. The load must fail before it touches the flow
  // already in the handle, which the run below relies on.
  EXPECT_EQ(corvane_load_flow(handle, TempFile("broken.xml", Bytes(broken.begin(), broken.end())).c_str(), nullptr,
                              0, nullptr),
            CORVANE_ERROR_CONFIGURATION);
  EXPECT_THAT(LastLog(), HasSubstr("Flow load error: Error while opening flow file "));
  Probe().cyclesUntilEnd = 1;
  EXPECT_EQ(corvane_run(handle, nullptr, nullptr), CORVANE_OK);  // the converted flow is still loaded
  // Only the last event is compared, because the earlier load left others in the list. Node a was
  // built first and so is torn down last.
  EXPECT_EQ(Probe().events.back(), "TearDown " + a);
}

TEST_F(CInterfaceTest, ParameterBuffersApplyEverySetInOrder) {
  ASSERT_EQ(Load(ProbeFlow(2)), CORVANE_OK);
  // An empty buffer holds no sets and is no error, even with a null pointer.
  EXPECT_EQ(corvane_set_parameters(handle, nullptr, 0), CORVANE_OK);
  Bytes two = OneParameterSet(0, 77, 1, 1);
  const Bytes second = OneParameterSet(0, 77, 1, 2);
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_EQ(corvane_set_parameters(handle, two.data(), two.size()), CORVANE_OK);
  // Two sets for two nodes make four calls: entries 0 and 1 are the first set, entries 2 and 3 the
  // second.
  ASSERT_EQ(Probe().parameters.size(), 4u);
  EXPECT_EQ(Probe().parameters[0], Probe().parameters[1]);  // both nodes get the first set first
  EXPECT_EQ(Probe().parameters[3], second);

  // A broken set anywhere refuses the whole buffer before any node sees it.
  Probe().parameters.clear();
  // One byte less leaves the second set shorter than its size prefix says, while the first is
  // still complete. Neither may reach a node.
  two.pop_back();
  EXPECT_EQ(corvane_set_parameters(handle, two.data(), two.size()), CORVANE_ERROR_CONFIGURATION);
  EXPECT_EQ(LastLog(), "Configuration error: Invalid parameter buffer: FB buffer is incomplete\n\n");
  EXPECT_TRUE(Probe().parameters.empty());
}

TEST_F(CInterfaceTest, ParameterFiles) {
  ASSERT_EQ(Load(ProbeFlow(1)), CORVANE_OK);
  Bytes two = OneParameterSet(0, 77, 1, 1);
  const Bytes second = OneParameterSet(0, 77, 1, 2);
  two.insert(two.end(), second.begin(), second.end());
  EXPECT_EQ(corvane_set_parameters_from_file(handle, TempFile("two.parb", two).c_str()), CORVANE_OK);
  EXPECT_EQ(corvane_set_parameters_from_file(handle, TempFile("empty.bin", {}).c_str()), CORVANE_OK);
  const std::string text = "[Gain]\nvalue = 3;\n";
  EXPECT_EQ(corvane_set_parameters_from_file(handle, TempFile("gain.par", Bytes(text.begin(), text.end())).c_str()),
            CORVANE_OK);
  // The first file gives two sets, the empty one none and the text one a single set, so entry 2
  // comes from the text.
  ASSERT_EQ(Probe().parameters.size(), 3u);
  EXPECT_EQ(Probe().parameters[1], second);
  // Section and key names of a text file turn into their hashes, and the whole number 3 is stored
  // as an int32.
  const auto* value = ValueOf(Probe().parameters[2], Fnv1a("Gain"), Fnv1a("value"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->int32_data()->Get(0), 3);

  EXPECT_EQ(corvane_set_parameters_from_file(handle, "/nonexistent/p.parb"), CORVANE_ERROR_FILE);
}

TEST_F(CInterfaceTest, ParameterArrayOfEachSupportedKind) {
  ASSERT_EQ(Load(ProbeFlow(1)), CORVANE_OK);
  const uint32_t u32[] = {7, 8, 9};
  const int32_t i32[] = {-1, 2, -3};
  const float f32[] = {0.5f, 1.5f, 2.5f};
  const uint8_t u8[] = {1, 2, 3};
  const uint16_t shape[] = {1, 3};
  struct Case {
    int16_t kind;
    const void* data;
  };
  for (const Case& c : {Case{1, u32}, Case{2, i32}, Case{3, f32}, Case{6, u8}}) {
    Probe().parameters.clear();
    // Without a shape the array gets one dimension as long as the count, here {3}.
    ASSERT_EQ(corvane_set_parameter_array(handle, 5, 6, 7, c.kind, nullptr, 0, c.data, 3), CORVANE_OK) << c.kind;
    ASSERT_EQ(Probe().parameters.size(), 1u);
    EXPECT_EQ(SetOf(Probe().parameters[0])->semantic(), 5u);
    const auto* value = ValueOf(Probe().parameters[0], 6, 7);
    ASSERT_NE(value, nullptr) << c.kind;
    // The kind passed in is also the number of the type stored, so both can be compared directly.
    EXPECT_EQ(static_cast<int16_t>(value->type()), c.kind);
    EXPECT_THAT(std::vector<uint16_t>(value->shape()->begin(), value->shape()->end()), ElementsAre(3));
  }
  Probe().parameters.clear();
  // A shape that is given is kept as it is: {1, 3} also covers 3 values but must not be reduced to
  // {3}.
  ASSERT_EQ(corvane_set_parameter_array(handle, 0, 6, 7, 3, shape, 2, f32, 3), CORVANE_OK);
  const auto* value = ValueOf(Probe().parameters[0], 6, 7);
  EXPECT_THAT(std::vector<uint16_t>(value->shape()->begin(), value->shape()->end()), ElementsAre(1, 3));
  EXPECT_EQ(value->float_data()->Get(2), 2.5f);

  Probe().parameters.clear();
  // For kind 7 the data pointer is the text itself, ending in a null character, and the count is
  // 1.
  ASSERT_EQ(corvane_set_parameter_array(handle, 0, 6, 7, 7, nullptr, 0, "chirp", 1), CORVANE_OK);
  EXPECT_EQ(ValueOf(Probe().parameters[0], 6, 7)->string_data()->Get(0)->str(), "chirp");

  Probe().parameters.clear();
  // These kinds are refused before a set is built for the nodes, as the empty parameter list below
  // shows.
  for (const int16_t kind : {0, 4, 5, 8, 9, 42}) {
    EXPECT_EQ(corvane_set_parameter_array(handle, 0, 6, 7, kind, nullptr, 0, u32, 3), CORVANE_ERROR_BAD_KIND) << kind;
  }
  EXPECT_TRUE(Probe().parameters.empty());
}

TEST_F(CInterfaceTest, ParameterArrayFromNodeBuffers) {
  ASSERT_EQ(Load(ProbeFlow(1)), CORVANE_OK);
  int16_t type = -1;
  const uint16_t* shape = nullptr;
  size_t dimensions = 0;
  const void* data = nullptr;
  size_t count = 0;
  // The node's buffer is still empty, so the search finds nothing and says so with a code.
  EXPECT_EQ(corvane_get_parameter_array(handle, 5, 6, 7, &type, &shape, &dimensions, &data, &count),
            CORVANE_ERROR_NOT_FOUND);

  Probe().parameterBuffer = OneParameterSet(5, 6, 7, 42);
  EXPECT_EQ(corvane_get_parameter_array(handle, 5, 6, 7, &type, &shape, &dimensions, &data, &count), CORVANE_OK);
  EXPECT_EQ(type, CORVANE_KIND_UINT32);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(*static_cast<const uint32_t*>(data), 42u);
  // Even a single value reports one dimension.
  EXPECT_EQ(dimensions, 1u);
  // This and the next call each change one number of the set above, first the semantic and then
  // the key, so a match needs both.
  EXPECT_EQ(corvane_get_parameter_array(handle, 4, 6, 7, &type, &shape, &dimensions, &data, &count),
            CORVANE_ERROR_NOT_FOUND);
  EXPECT_EQ(corvane_get_parameter_array(handle, 5, 6, 8, &type, &shape, &dimensions, &data, &count),
            CORVANE_ERROR_NOT_FOUND);
}

namespace {

// A frame with one signal 1 holding array 2 (int16), array 3 (string) and
// array 4 (float, no data), plus state changes when `stateChanges` is given.
Bytes TestFrame(const Bytes& stateChanges) {
  flatbuffers::FlatBufferBuilder fbb;
  const int16_t shorts[] = {-4, 5};
  const uint16_t shape[] = {2};
  // FlatBuffers allows no nested building, so the arrays are finished before the signal and the
  // signal before the frame. Offsets of 0 leave a field out, which is how arrays 3 and 4 come to
  // have a type but no data.
  std::vector<flatbuffers::Offset<S::SignalArray>> arrays = {
      S::CreateKeyedTable<S::SignalArray>(
          fbb, 2,
          S::CreateVariantArray(fbb, S::DataType::Int16, fbb.CreateVector(shape, 1), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                fbb.CreateVector(shorts, 2))),
      S::CreateKeyedTable<S::SignalArray>(fbb, 3, S::CreateVariantArray(fbb, S::DataType::String)),
      S::CreateKeyedTable<S::SignalArray>(fbb, 4, S::CreateVariantArray(fbb, S::DataType::Float32)),
  };
  auto signal = S::CreateSignal(fbb, 1, fbb.CreateVector(arrays));
  // The state changes are a complete size-prefixed ParameterSet stored as plain bytes inside the
  // frame. With 0 the field is absent, not empty.
  auto changes = stateChanges.empty() ? 0 : fbb.CreateVector(stateChanges);
  fbb.FinishSizePrefixed(S::CreateSignalFrame(fbb, 3, 4, 0, changes, fbb.CreateVector(&signal, 1)));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

}  // namespace

TEST_F(CInterfaceTest, FrameArrays) {
  const Bytes frame = TestFrame({});
  int16_t type = -1;
  const uint16_t* shape = nullptr;
  size_t dimensions = 0;
  const void* data = nullptr;
  size_t count = 0;
  // A length of 0 does not stand for an empty frame: the array is still found.
  ASSERT_EQ(corvane_get_frame_array(frame.data(), 0, 1, 2, &type, &shape, &dimensions, &data, &count), CORVANE_OK);
  EXPECT_EQ(type, CORVANE_KIND_INT16);
  ASSERT_EQ(dimensions, 1u);
  EXPECT_EQ(shape[0], 2u);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(static_cast<const int16_t*>(data)[0], -4);
  // The result points into the frame itself.
  EXPECT_GE(static_cast<const uint8_t*>(data), frame.data());
  // The caller must therefore keep the frame alive as long as it uses the data pointer.
  EXPECT_LT(static_cast<const uint8_t*>(data), frame.data() + frame.size());

  // Reset to show that the call reports the type even though it refuses the array. It also accepts
  // null for the shape and the dimensions.
  type = -1;
  EXPECT_EQ(corvane_get_frame_array(frame.data(), 0, 1, 3, &type, nullptr, nullptr, &data, &count),
            CORVANE_ERROR_BAD_KIND);
  EXPECT_EQ(type, CORVANE_KIND_STRING);
  EXPECT_EQ(LastLog(), "DataRaw() string type is not supported\n");
  EXPECT_EQ(log.back().first, 1u);
  // Float is a kind the interface can return, but this array has no data, which gives the same
  // code as an unsupported type.
  EXPECT_EQ(corvane_get_frame_array(frame.data(), 0, 1, 4, &type, nullptr, nullptr, &data, &count),
            CORVANE_ERROR_BAD_KIND);
  EXPECT_EQ(corvane_get_frame_array(frame.data(), 0, 1, 9, &type, nullptr, nullptr, &data, &count),
            CORVANE_ERROR_NOT_FOUND);
  // This frame was built without state changes, so any search in them is a miss.
  EXPECT_EQ(corvane_get_frame_statechange_parameter_array(frame.data(), 0, 0, 6, 7, &type, nullptr, nullptr, &data,
                                                          &count),
            CORVANE_ERROR_NOT_FOUND);
}

TEST_F(CInterfaceTest, FrameStateChangeArrays) {
  const Bytes frame = TestFrame(OneParameterSet(9, 6, 7, 11));
  int16_t type = -1;
  const void* data = nullptr;
  size_t count = 0;
  ASSERT_EQ(corvane_get_frame_statechange_parameter_array(frame.data(), 0, 9, 6, 7, &type, nullptr, nullptr, &data,
                                                          &count),
            CORVANE_OK);
  EXPECT_EQ(type, CORVANE_KIND_UINT32);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(*static_cast<const uint32_t*>(data), 11u);
  // Each entry differs from the stored 9, 6, 7 in exactly one number, so a lookup that ignored one
  // of the three would be caught.
  const struct {
    uint32_t semantic, section, key;
  } misses[] = {{0, 6, 7}, {9, 5, 7}, {9, 6, 8}};
  for (const auto& m : misses) {
    type = -1;
    EXPECT_EQ(corvane_get_frame_statechange_parameter_array(frame.data(), 0, m.semantic, m.section, m.key, &type,
                                                            nullptr, nullptr, &data, &count),
              CORVANE_ERROR_NOT_FOUND);
    EXPECT_EQ(type, -1);  // nothing written on a miss
  }
}

TEST_F(CInterfaceTest, FrameInputForwarderEndsWithItsHandle) {
  // The callback answers 0 and writes nothing; the test only looks at whether a frame reader is
  // set.
  const corvane_host_services services = {nullptr, [](void*, uint32_t, const uint8_t**, size_t*) { return 0; }};
  corvane_context* other = corvane_create();
  ASSERT_EQ(corvane_set_host_services(handle, &services, nullptr), CORVANE_OK);
  // ReadFrame is reached without a handle and so is shared by all contexts, which makes it matter
  // whose deletion clears it.
  EXPECT_TRUE(static_cast<bool>(FrameInputNode::ReadFrame()));
  EXPECT_EQ(corvane_delete(other), CORVANE_OK);  // not bound to it
  EXPECT_TRUE(static_cast<bool>(FrameInputNode::ReadFrame()));
  EXPECT_EQ(corvane_delete(handle), CORVANE_OK);
  handle = nullptr;
  // The reader has to go with the handle that set it, or later reads would go through a deleted
  // context.
  EXPECT_FALSE(static_cast<bool>(FrameInputNode::ReadFrame()));
  EXPECT_EQ(corvane_set_host_services(nullptr, &services, nullptr), CORVANE_ERROR_NULL_HANDLE);
}
