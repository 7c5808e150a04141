/*
 * Checks how a packed linear flow becomes live nodes, frame slots, partitions and shared memory,
 * and how the buffer is built, saved and read back. Most tests change a small valid flow, pack it
 * and load it through the fixture, then look at the serializer and at the runner that was pointed
 * to it. Recording nodes keep the parameter sets they receive, which makes delivery and its order
 * visible. Several tests load a good flow first, because a refused one must leave the earlier flow
 * running.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "LinearFlowTestSupport.h"
#include "Serializer/LinearFlowSerializer.h"

using namespace LinearFlowTest;
using namespace Halvex::Corvane;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

class LinearFlowSerializerTest : public ::testing::Test {
 protected:
  void Load(const S::LinearFlowT& flow) { serializer.LoadFromBytes(runner, Pack(flow)); }

  // The cast to a reference throws std::bad_cast if the factory made another kind of node, so a
  // wrong type cannot go unnoticed.
  RecordingNode& NodeAt(size_t index) { return dynamic_cast<RecordingNode&>(*serializer.Nodes()[index]); }

  // Loads the flow and returns the text of the expected error. An exception of another type passes
  // through and fails the test, and a load that succeeds gives a text that no expected message
  // equals.
  template <typename Error>
  std::string FailureOf(const S::LinearFlowT& flow) {
    try {
      Load(flow);
    } catch (const Error& error) {
      return error.what();
    }
    return "(no error)";
  }

  // The smallest flow that links nodes to slots: of slots 0 and 1, node 20 reads and writes slot
  // 1. Tests change one thing in it, so that a failure has a single cause.
  static S::LinearFlowT TwoNodeFlow() {
    S::LinearFlowT flow;
    flow.frameCount = 2;
    flow.nodes.push_back(Node(10));
    flow.nodes.push_back(Node(20));
    flow.nodes[1]->inputFrames = {1};
    flow.nodes[1]->outputFrame = 1;
    return flow;
  }

  FlowRunner runner;
  // Declared before the serializer, which is constructed from it.
  RecordingFactory factory;
  LinearFlowSerializer<RecordingFactory> serializer{factory};
};

std::filesystem::path TempPath(const std::string& name) {
  // The process id keeps test runs that share the temporary directory from using each other's
  // files.
  return std::filesystem::temp_directory_path() / ("corvane_" + std::to_string(::getpid()) + "_" + name);
}

}  // namespace

TEST_F(LinearFlowSerializerTest, FlowWithOneSlotAndNoNodes) {
  S::LinearFlowT flow;
  // One slot is the least a flow may have; zero slots are refused, as a later test checks.
  flow.frameCount = 1;
  Load(flow);
  ASSERT_EQ(serializer.Frames().size(), 1u);
  EXPECT_EQ(serializer.Frames()[0].Status(), ProcessResult::Continue);
  EXPECT_TRUE(serializer.Nodes().empty());
  EXPECT_TRUE(serializer.Partitions().empty());
  EXPECT_TRUE(serializer.SharedMemory().Blocks().empty());
  EXPECT_EQ(serializer.Context().rootDirectory, "");
}

// Sets each field of one node to a value of its own, so that a mixed-up field shows, and leaves
// the second node mostly at its defaults.
TEST_F(LinearFlowSerializerTest, NodesTakeTheirDescriptions) {
  S::LinearFlowT flow;
  flow.frameCount = 3;
  flow.rootDir = std::make_unique<S::RootDirectoryT>();
  flow.rootDir->path = "/data/flows";
  auto node = Node(42);
  node->flags = 0xfe;  // the two top bits mean nothing to a loaded node
  node->processPolicy = S::ProcessPolicy::AnyParent;
  node->includeSemantics = {5, 6};
  node->sections = {S::NodeSection(1, 2), S::NodeSection(3, 4)};
  node->inputFrames = {0, 2};
  node->outputFrame = 1;
  flow.nodes.push_back(std::move(node));
  flow.nodes.push_back(Node(43));
  // The single root of this flow: the bits set on the first node do not make it one, hence the
  // root count of 1 below.
  flow.nodes.back()->flags = NodeFlagRoot;
  // Ranges are half open: 0 to 1 covers the first node and 1 to 2 the second.
  flow.partitions = {S::FlowPartition(0, 1, false), S::FlowPartition(1, 2, true)};
  Load(flow);

  ASSERT_EQ(serializer.Nodes().size(), 2u);
  const FlowNode& loaded = *serializer.Nodes()[0];
  EXPECT_EQ(loaded.id, 42u);
  // 0xfe without its two top bits is 0x3e.
  EXPECT_EQ(loaded.flags, 0x3eu);
  EXPECT_EQ(loaded.policy, ProcessPolicy::AnyParent);
  EXPECT_THAT(loaded.includeSemantics, ElementsAre(5u, 6u));
  EXPECT_THAT(loaded.inputs, ElementsAre(0u, 2u));
  EXPECT_EQ(loaded.output, 1u);
  ASSERT_EQ(loaded.sections.size(), 2u);
  EXPECT_EQ(loaded.sections[1].semantic, 3u);
  EXPECT_EQ(loaded.sections[1].sectionKey, 4u);
  EXPECT_TRUE(serializer.Nodes()[1]->includeSemantics.empty());
  EXPECT_EQ(serializer.Nodes()[1]->policy, ProcessPolicy::AllParents);
  EXPECT_EQ(runner.RootCount(), 1u);
  EXPECT_EQ(runner.Nodes().size(), 2u);
  // The same address shows that the runner works on the serializer's slots and not on a copy.
  EXPECT_EQ(runner.Frames().data(), serializer.Frames().data());
  EXPECT_EQ(loaded.services, &runner.Services());
  EXPECT_EQ(serializer.Frames().size(), 3u);
  EXPECT_EQ(serializer.Context().rootDirectory, "/data/flows");

  ASSERT_EQ(serializer.Partitions().size(), 2u);
  EXPECT_EQ(serializer.Partitions()[1].first, 1u);
  EXPECT_EQ(serializer.Partitions()[1].end, 2u);
  EXPECT_TRUE(serializer.Partitions()[1].loop);
  EXPECT_FALSE(serializer.Partitions()[0].loop);
}

TEST_F(LinearFlowSerializerTest, FlowWideSetsComeFirstThenOwnSets) {
  auto flow = TwoNodeFlow();
  flow.rootDir = std::make_unique<S::RootDirectoryT>();
  flow.rootDir->path = "root";
  // Trailing bytes shorter than one set header are ignored.
  flow.parameters = Concat({ParameterSetBytes(77, 1), ParameterSetBytes(77, 2), Bytes{0, 0, 0, 0}});
  // All four sets share the id 77, so the values 1 to 4 alone tell them apart and reveal the order
  // of delivery.
  flow.nodes[1]->parameters = Concat({ParameterSetBytes(77, 3), ParameterSetBytes(77, 4)});
  Load(flow);

  ASSERT_EQ(NodeAt(0).received.size(), 2u);
  // The first node has no sets of its own and receives the two flow-wide ones.
  EXPECT_EQ(ValueOf(NodeAt(0).received[0]), 1u);
  EXPECT_EQ(ValueOf(NodeAt(0).received[1]), 2u);
  ASSERT_EQ(NodeAt(1).received.size(), 4u);
  std::vector<uint32_t> values;
  for (const auto& set : NodeAt(1).received) {
    values.push_back(ValueOf(set));
  }
  EXPECT_THAT(values, ElementsAre(1u, 2u, 3u, 4u));
  // Each item is handed over whole, length word included.
  EXPECT_EQ(NodeAt(1).received[2], ParameterSetBytes(77, 3));
  EXPECT_EQ(NodeAt(1).rootDirectory, "root");
  EXPECT_EQ(NodeAt(1).sectionCount, 1u);
}

TEST_F(LinearFlowSerializerTest, ShortGlobalParameters) {
  auto flow = TwoNodeFlow();
  // Four bytes are the least that is accepted; these hold no set, so the nodes receive only their
  // own.
  flow.parameters = {0, 0, 0, 0};
  flow.nodes[0]->parameters = ParameterSetBytes(77, 9);
  Load(flow);
  ASSERT_EQ(NodeAt(0).received.size(), 1u);
  EXPECT_TRUE(NodeAt(1).received.empty());

  std::vector<std::string> lines;
  // Catches the log output in a local vector. The sink refers to that vector, so it has to be
  // cleared before the vector goes out of scope.
  OutputToFunction::Set([&](LogLevel, const char* text) { lines.emplace_back(text); });
  flow.parameters = {1, 2, 3};
  EXPECT_EQ(FailureOf<FlowConfigurationError>(flow), "Global parameters size too small");
  OutputToFunction::Clear();
  // The log line adds the actual size, 3 bytes, and a line break, while the exception carries the
  // short text.
  EXPECT_THAT(lines, ElementsAre("Global parameters size too small: 3\n"));
}

// Different causes of a failed delivery end in the same exception type, with a common prefix in
// front of the cause.
TEST_F(LinearFlowSerializerTest, ParameterDeliveryFailures) {
  const Bytes good = ParameterSetBytes(77, 1);
  Bytes corrupt = good;
  // Bytes 0 to 3 are the length word, so byte 4 is the first of the root offset.
  corrupt[4] = 0xff;  // root offset far beyond the item
  const struct {
    const char* name;
    Bytes global;
    bool noSections;
    std::string nodeFailure;
    std::string expected;
  } cases[] = {
      {"no sections", {}, true, "", "Error setting parameters: Node has no sections"},
      {"incomplete", Bytes(good.begin(), good.end() - 1), false, "",
       "Error setting parameters: FB buffer is incomplete"},
      {"corrupt", corrupt, false, "", "Error setting parameters: FB buffer verify failed"},
      {"node refuses", good, false, "bad gain", "Error setting parameters: bad gain"},
  };
  for (const auto& c : cases) {
    auto flow = TwoNodeFlow();
    flow.parameters = c.global;
    // With no parameters in the flow at all, this shows that a node without sections is refused in
    // any case.
    if (c.noSections) {
      flow.nodes[1]->sections.clear();
    }
    // Set anew for each case, so the empty text also undoes a refusal from an earlier one.
    factory.nodeFailure = c.nodeFailure;
    EXPECT_EQ(FailureOf<FlowConfigurationError>(flow), c.expected) << c.name;
  }
}

// std::out_of_range is a logic_error and not a runtime_error, so it must reach the caller under
// its own type instead of as a FlowConfigurationError.
TEST_F(LinearFlowSerializerTest, ErrorsOtherThanRunTimeErrorsPassUnchanged) {
  struct ThrowingNode : RecordingNode {
    using RecordingNode::RecordingNode;
    void SetParameters(const FlowContext&, gsl::span<const uint8_t>, gsl::span<const ParameterSection>) override {
      // Thrown from inside the delivery, the step whose run-time errors are given the common
      // prefix.
      throw std::out_of_range("index");
    }
  };
  // The serializer is a template over its factory, so a type with a fitting Create is enough and
  // no base class is needed.
  struct ThrowingFactory {
    FlowNodePtr Create(const S::FlowNode& description) const {
      return std::make_shared<ThrowingNode>(description.id());
    }
  } throwing;
  LinearFlowSerializer<ThrowingFactory> other(throwing);
  auto flow = TwoNodeFlow();
  flow.parameters = ParameterSetBytes(77, 1);
  EXPECT_THROW(other.LoadFromBytes(runner, Pack(flow)), std::out_of_range);
}

TEST_F(LinearFlowSerializerTest, RefusedNodeKeepsTheLoadedFlow) {
  Load(TwoNodeFlow());
  auto flow = TwoNodeFlow();
  // The refused node comes last, so two good nodes precede it in the new flow. They must not
  // replace the nodes of the loaded one.
  flow.nodes.push_back(Node(30, "python"));
  flow.nodes.back()->impl = S::NodeImplementation::PYTHON;
  try {
    Load(flow);
    // Reached only when the load wrongly succeeds.
    ADD_FAILURE();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "unsupported node type python");
  }
  ASSERT_EQ(serializer.Nodes().size(), 2u);
  // The runner must still point at the storage of the old flow; a half-done switch would show as a
  // different address here.
  EXPECT_EQ(runner.Nodes().data(), serializer.Nodes().data());
  EXPECT_EQ(runner.Frames().data(), serializer.Frames().data());
  EXPECT_EQ(runner.Nodes()[0]->services, &runner.Services());
  // The buffer has to belong to the old flow as well, which its size shows, since the refused flow
  // has one node more.
  EXPECT_EQ(serializer.Buffer().size(), Pack(TwoNodeFlow()).size());
}

TEST_F(LinearFlowSerializerTest, MemoryBlocksAreLaidOut) {
  auto flow = TwoNodeFlow();
  flow.memoryBlocks = {S::MemoryBlock(9, 16, 8, 3), S::MemoryBlock(4, 2, 1, 0), S::MemoryBlock(9, 99, 1, 0)};
  Load(flow);
  const auto& blocks = serializer.SharedMemory().Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks.at(9).size, 16u);  // the first of two blocks with one id stays
  EXPECT_EQ(blocks.at(9).alignment, 8u);
  EXPECT_EQ(blocks.at(9).memoryModel, 3u);
  // Each block takes its size plus alignment minus one: 16 + 7 for id 9 and 2 + 0 for id 4, 25
  // bytes in all. The repeated id 9 adds nothing.
  EXPECT_EQ(serializer.SharedMemory().Buffer().size(), 16u + 7u + 2u);
  EXPECT_EQ(serializer.SharedMemory().Acquire(9, 16, 8).size(), 16u);

  // Covers zero, an odd number and an even number that is no power of two.
  for (const uint16_t alignment : {0, 3, 12}) {
    flow.memoryBlocks = {S::MemoryBlock(1, 4, alignment, 0)};
    EXPECT_EQ(FailureOf<FlowConfigurationError>(flow),
              "SharedMemory block alignment must be a non zero integer of power of 2")
        << alignment;
  }
}

TEST_F(LinearFlowSerializerTest, UnrunnableFlowsAreRefusedAndTheOldFlowStays) {
  auto valid = TwoNodeFlow();
  Load(valid);
  // The address of the first node, to prove later that the very same object is still loaded and
  // not an equal one built again.
  const FlowNode* before = serializer.Nodes()[0].get();

  const Bytes packed = Pack(valid);
  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  };
  std::vector<Case> cases = {
      {"empty", {}, "Linear flow buffer is empty"},
      {"garbage", {1, 2, 3, 4, 5, 6, 7, 8}, "Linear flow buffer is malformed"},
      {"truncated", Bytes(packed.begin(), packed.begin() + packed.size() / 2), "Linear flow buffer is malformed"},
  };
  // Applies one change to a fresh valid flow, so each case breaks a single rule and the cases do
  // not affect each other.
  auto add = [&](const char* name, auto change, const char* message) {
    auto flow = TwoNodeFlow();
    change(flow);
    cases.push_back({name, Pack(flow), message});
  };
  add("no slots", [](S::LinearFlowT& f) { f.frameCount = 0; }, "Linear flow has no frame slots");
  // The first node already has the id 10.
  add("duplicate id", [](S::LinearFlowT& f) { f.nodes[1]->id = 10; }, "Duplicate node id 10 in linear flow");
  // With 2 slots the valid numbers are 0 and 1, so 2 is the first one outside. The valid 0 before
  // it shows that each input is checked, not just the first.
  add("input slot", [](S::LinearFlowT& f) { f.nodes[1]->inputFrames = {0, 2}; },
      "Node 20 uses frame slot 2 of a flow with 2 frame slots");
  add("output slot", [](S::LinearFlowT& f) { f.nodes[0]->outputFrame = 5; },
      "Node 10 uses frame slot 5 of a flow with 2 frame slots");
  // The flow has two nodes, so an end of 2 is the highest allowed.
  add("partition end", [](S::LinearFlowT& f) { f.partitions = {S::FlowPartition(0, 3, false)}; },
      "Partition 0 lies outside the node list");
  add("partition order",
      [](S::LinearFlowT& f) { f.partitions = {S::FlowPartition(0, 2, false), S::FlowPartition(2, 1, false)}; },
      "Partition 1 lies outside the node list");
  add("loop without input",
      [](S::LinearFlowT& f) {
        // Node 20 loses its input and sits in a partition that loops; the last part of this test
        // shows that the same node is accepted without the loop.
        f.nodes[1]->inputFrames.clear();
        f.partitions = {S::FlowPartition(0, 2, true)};
      },
      "Node 20 in a looping partition has no input frame");

  for (const auto& c : cases) {
    try {
      serializer.LoadFromBytes(runner, c.bytes);
      ADD_FAILURE() << c.name;
    } catch (const FlowLoadError& error) {
      EXPECT_EQ(error.what(), std::string(c.message)) << c.name;
    }
    // Checked after each case, as a single refused flow that got through would also spoil the
    // cases after it.
    ASSERT_EQ(serializer.Nodes().size(), 2u) << c.name;
    EXPECT_EQ(runner.Nodes().size(), 2u) << c.name;
    EXPECT_EQ(serializer.Nodes()[0].get(), before) << c.name;
    EXPECT_EQ(serializer.Buffer().size(), packed.size()) << c.name;
  }
  // The loop without inputs is fine outside a looping partition.
  auto flow = TwoNodeFlow();
  flow.nodes[1]->inputFrames.clear();
  // The looping partition now covers node 10 alone, and node 20 without inputs is in the plain
  // one.
  flow.partitions = {S::FlowPartition(0, 1, true), S::FlowPartition(1, 2, false)};
  EXPECT_NO_THROW(Load(flow));
}

TEST_F(LinearFlowSerializerTest, LoadedNodesSurviveBuildingAnotherFlow) {
  auto flow = TwoNodeFlow();
  // The repeated and unsorted slot numbers must come back exactly as given.
  flow.nodes[1]->inputFrames = {1, 0, 1};
  flow.nodes[1]->includeSemantics = {7, 8, 9};
  Load(flow);

  // The object form is separate from the loaded flow: filling and packing it replaces the buffer
  // but loads nothing.
  auto& other = serializer.FlowObject();
  other.frameCount = 9;
  // Makes the new buffer much larger than the old one, with other values in it. A loaded node that
  // still read its inputs from the buffer would no longer show 1, 0, 1.
  for (uint32_t i = 0; i < 40; ++i) {
    other.nodes.push_back(Node(100 + i));
    other.nodes.back()->inputFrames = {8, 8, 8, 8};
  }
  serializer.PackFlowObject();

  const FlowNode& node = *serializer.Nodes()[1];
  EXPECT_THAT(node.inputs, ElementsAre(1u, 0u, 1u));
  EXPECT_THAT(node.includeSemantics, ElementsAre(7u, 8u, 9u));
  // Confirms that the buffer really was replaced, without which the checks above would prove
  // nothing.
  EXPECT_EQ(flatbuffers::GetRoot<S::LinearFlow>(serializer.Buffer().data())->nodes()->size(), 40u);
}

TEST_F(LinearFlowSerializerTest, PackedObjectFormOmitsDefaultsAndKeepsEnumerationOrder) {
  auto& flow = serializer.FlowObject();
  flow.frameCount = 1;
  flow.rootDir = std::make_unique<S::RootDirectoryT>();
  auto parameter = std::make_unique<S::FlowParameterT>();
  parameter->name = "mode";
  auto enumeration = std::make_unique<S::EnumerationT>();
  // Deliberately unsorted, so that sorting by ordinal would show. The third value has ordinal 1
  // and so the description v1.
  for (int ordinal : {2, 0, 1}) {
    auto value = std::make_unique<S::EnumerationValueT>();
    value->ordinal = ordinal;
    value->description = "v" + std::to_string(ordinal);
    enumeration->values.push_back(std::move(value));
  }
  parameter->range.Set(std::move(*enumeration));
  flow.publicParameters.push_back(std::move(parameter));
  serializer.PackFlowObject();

  const auto* root = flatbuffers::GetRoot<S::LinearFlow>(serializer.Buffer().data());
  ASSERT_NE(root->rootDir(), nullptr);  // written even when empty
  EXPECT_EQ(root->rootDir()->path(), nullptr);
  // Empty vectors are left out of the buffer, so readers have to expect null here.
  EXPECT_EQ(root->nodes(), nullptr);
  EXPECT_EQ(root->parameters(), nullptr);
  const auto* values = root->publicParameters()->Get(0)->range_as_Enumeration()->values();
  ASSERT_EQ(values->size(), 3u);
  EXPECT_EQ(values->Get(0)->ordinal(), 2);
  EXPECT_EQ(values->Get(1)->ordinal(), 0);
  EXPECT_EQ(values->Get(2)->description()->str(), "v1");

  // The packed object form is also a loadable flow, with its one slot and no nodes.
  serializer.Load(runner);
  EXPECT_EQ(serializer.Frames().size(), 1u);
}

TEST_F(LinearFlowSerializerTest, SaveWritesTheCurrentBuffer) {
  const auto path = TempPath("saved.lflow");
  // Nothing is loaded yet, so the buffer is empty and the file is created with no bytes.
  serializer.Save(path.string());
  EXPECT_EQ(std::filesystem::file_size(path), 0u);

  const Bytes packed = Pack(TwoNodeFlow());
  serializer.LoadFromBytes(runner, packed);
  // Writes to the same path again; the file must then hold exactly the packed flow.
  serializer.Save(path.string());
  Bytes read;
  LinearFlowSerializerBase::ReadAll(read, path.string());
  EXPECT_EQ(read, packed);
  std::filesystem::remove(path);
}

TEST_F(LinearFlowSerializerTest, FileErrorsCarryTheSystemTextAndPath) {
  // The directory itself does not exist, so opening the file fails for reading and for writing
  // with the same system text.
  const std::string missing = TempPath("missing/flow.lflow").string();
  try {
    Bytes bytes;
    LinearFlowSerializerBase::ReadAll(bytes, missing);
    ADD_FAILURE();
  } catch (const FileError& error) {
    EXPECT_EQ(error.Path(), missing);
    EXPECT_EQ(std::string(error.what()), "No such file or directory: " + missing);
  }
  try {
    serializer.Save(missing);
    ADD_FAILURE();
  } catch (const FileError& error) {
    EXPECT_EQ(std::string(error.what()), "No such file or directory: " + missing);
  }
  const auto directory = std::filesystem::temp_directory_path().string();
  Bytes bytes;
  // A directory exists but cannot be read as a file, and this too has to end in a FileError.
  EXPECT_THROW(LinearFlowSerializerBase::ReadAll(bytes, directory), FileError);
}

TEST_F(LinearFlowSerializerTest, ReadAllAppends) {
  const auto path = TempPath("append.bin");
  // The temporary stream is destroyed at the end of this statement, so the bytes are in the file
  // before it is read.
  std::ofstream(path, std::ios::binary) << "abc";
  // The byte already present must stay in front: x followed by abc gives xabc. Callers that want
  // only the file's contents have to pass an empty vector.
  Bytes bytes{'x'};
  LinearFlowSerializerBase::ReadAll(bytes, path.string());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "xabc");
  std::filesystem::remove(path);
}
