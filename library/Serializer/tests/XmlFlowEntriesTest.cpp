/*
 * Tests the two top-level operations on XML flows: loading one into a LinearFlowSerializer and
 * converting one into files. A load creates real nodes through the registry-backed factory, and
 * their frame slots are copied into plain NodePlan values that can be compared after the
 * serializer has changed. The central rule is that a failed load and a conversion both leave the
 * flow already loaded untouched. A last group covers the helpers that turn C strings and arrays
 * into C++ values.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "Core/Errors.h"
#include "Serializer/LinearFlowSerializer.h"
#include "Serializer/ParameterFile.h"
#include "Serializer/XmlFlowEntries.h"
#include "DotTestSupport.h"
#include "XmlTestNodes.h"
#include "XmlTestSupport.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;

namespace {

// Looks up the node constructor by the hash of the type name, so a flow can be loaded only after
// its node types were registered. An unknown type throws and names itself in the message.
struct RegistryFactory {
  FlowNodePtr Create(const S::FlowNode& description) const {
    const auto* factory = NodeRegistryNative::Instance().Find(Fnv1a(description.type()->str()));
    if (factory == nullptr) {
      throw std::runtime_error("unknown node type " + description.type()->str());
    }
    return (*factory)(description.id());
  }
};

const std::string kData = std::string(CORVANE_TEST_DATA_DIR) + "/xml/";

// Holds copies instead of pointers into a node, so a plan taken before a load or conversion can
// still be compared afterwards.
struct NodePlan {
  uint32_t id;
  std::vector<uint32_t> inputs;
  uint32_t output;
  bool operator==(const NodePlan& other) const {
    return id == other.id && inputs == other.inputs && output == other.output;
  }
};

class XmlFlowEntriesTest : public ::testing::Test {
 protected:
  // Registration comes before each test body, because RegistryFactory would throw for the test
  // node types otherwise.
  void SetUp() override { XmlFlowTest::RegisterNodes(); }

  std::vector<NodePlan> LoadedPlan() {
    std::vector<NodePlan> plan;
    for (const auto& node : serializer.Nodes()) {
      plan.push_back({node->id, {node->inputs.begin(), node->inputs.end()}, node->output});
    }
    return plan;
  }

  std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The factory must stay declared before the serializer, which is constructed from it. Members
  // are built in declaration order and destroyed in reverse.
  RegistryFactory factory;
  LinearFlowSerializer<RegistryFactory> serializer{factory};
  TemporaryDirectory directory;
};

}  // namespace

TEST_F(XmlFlowEntriesTest, LoadCreatesTheNodesWithTheirSlotsAndRootDirectory) {
  LoadXmlFlow({kData + "loop.xml", {}, {}, {}, {}}, serializer);
  // Five nodes share four slots. xmlLoop.end writes back to slot 2, the one xmlStep.begin wrote,
  // and the sink reads its result there. The sink then writes slot 1 again, which is free once the
  // loop is done.
  EXPECT_EQ(LoadedPlan(), (std::vector<NodePlan>{{Fnv1a("xmlSource.src"), {0}, 1},
                                                 {Fnv1a("xmlStep.begin"), {1}, 2},
                                                 {Fnv1a("xmlStep.body"), {2, 1}, 3},
                                                 {Fnv1a("xmlLoop.end"), {3}, 2},
                                                 {Fnv1a("xmlStep.sink"), {2}, 1}}));
  EXPECT_EQ(serializer.Frames().size(), 4u);
  ASSERT_EQ(serializer.Partitions().size(), 3u);
  // The partitions are the source before the loop, the loop itself and the sink after it.
  EXPECT_TRUE(serializer.Partitions()[1].loop);
  EXPECT_EQ(serializer.Context().rootDirectory, std::filesystem::path(kData + "loop.xml").parent_path().string());
}

TEST_F(XmlFlowEntriesTest, NodesReceiveTheirParameterFiles) {
  const auto bias = Parameter::ParseParameterText("[xmlStep.scaled]\nbias = 11;\n");
  // The bias value sits in a file whose path is known only at run time, so the flow reaches it
  // through an environment variable instead of the variable list.
  const auto parb = directory.Write("bias.parb", std::string(bias.begin(), bias.end()));
  ::setenv("CORVANE_XML_TEST_PARB", parb.c_str(), 1);
  // The environment variable must be set before this call, since parameter files are read during
  // the load. It is removed right after so that it cannot affect other tests.
  LoadXmlFlow({kData + "params/params.xml", {"flows.root=" + kData + "params", "gain=7"}, {}, {}, {}}, serializer);
  ::unsetenv("CORVANE_XML_TEST_PARB");
  const auto& scaled = dynamic_cast<XmlFlowTest::TraceNode&>(*serializer.Nodes()[1]);
  EXPECT_EQ(scaled.gain, 7);
  EXPECT_EQ(scaled.bias, 11);
  EXPECT_EQ(scaled.rootDirectory, kData + "params");
}

TEST_F(XmlFlowEntriesTest, FailedLoadsKeepTheLoadedFlow) {
  LoadXmlFlow({kData + "chain.xml", {}, {}, {}, {}}, serializer);
  const auto before = LoadedPlan();
  // The address is kept along with the plan. A reload of the same flow would give an equal plan
  // but new node objects, and the pointer reveals that.
  const FlowNode* first = serializer.Nodes()[0].get();
  const auto malformed = directory.Write("malformed.xml", "<graph><processing><a></processing></graph>");
  const auto cycle = directory.Write("cycle.xml", "<graph><processing><xmlStep.a/><xmlStep.b/></processing>"
                                                  "<connections><xmlStep.a to='xmlStep.b'/><xmlStep.b to='xmlStep.a'/>"
                                                  "</connections></graph>");
  // The three requests fail at different stages: while parsing, while ordering the nodes, and
  // while following nested includes. The cycle is well-formed XML, which is why it appears as
  // invalid_argument and not as a FlowLoadError.
  EXPECT_THROW(LoadXmlFlow({malformed, {}, {}, {}, {}}, serializer), FlowLoadError);
  EXPECT_THROW(LoadXmlFlow({cycle, {}, {}, {}, {}}, serializer), std::invalid_argument);
  EXPECT_THROW(LoadXmlFlow({kData + "chain.xml", {}, {kData + "augment/self.xml"}, {}, {}}, serializer),
               FlowLoadError);
  EXPECT_EQ(LoadedPlan(), before);
  EXPECT_EQ(serializer.Nodes()[0].get(), first);
}

TEST_F(XmlFlowEntriesTest, ConversionWritesFilesAndLeavesTheLoadedFlowAlone) {
  LoadXmlFlow({kData + "chain.xml", {}, {}, {}, {}}, serializer);
  const auto loaded = LoadedPlan();
  const std::string linear = directory.Path("diamond.flow");
  const std::string dot = directory.Path("diamond.dot");
  // The serializer already holds the chain flow when the diamond is converted, so a mix-up of the
  // two flows would show in the plan compared next.
  ConvertXmlFlow({kData + "diamond.xml", {}, {}, {}, {}}, serializer, linear, dot);

  // The loaded nodes still read their own flow buffer.
  EXPECT_EQ(LoadedPlan(), loaded);
  const auto graph = DotReader::Read(ReadFile(dot));
  EXPECT_EQ(graph.nodes.size(), 4u);
  EXPECT_EQ(graph.nodes.at("3").at("label"), "xmlStep.join\\n[1]\\r");

  const std::string bytes = ReadFile(linear);
  // Loading the written file proves that it is complete on its own. bytes is declared in the test
  // body and so lives past the last check on the loaded nodes.
  serializer.LoadFromBytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  // right runs before left, so it gets slot 2 and left gets slot 3. join reads them as 3 and 2,
  // since inputs follow the parents' order and not the run order, and its output reuses slot 1.
  EXPECT_EQ(LoadedPlan(), (std::vector<NodePlan>{{Fnv1a("xmlSource.src"), {0}, 1},
                                                 {Fnv1a("xmlStep.right"), {1}, 2},
                                                 {Fnv1a("xmlStep.left"), {1}, 3},
                                                 {Fnv1a("xmlStep.join"), {3, 2}, 1}}));
  EXPECT_EQ(serializer.Context().rootDirectory, "");
}

TEST_F(XmlFlowEntriesTest, ConversionWithoutOutputsStillReportsErrors) {
  // With neither output path given, the flow is still read and checked, and nothing is written.
  ConvertXmlFlow({kData + "chain.xml", {}, {}, {}, {}}, serializer, std::nullopt, std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(directory.Path()));
  EXPECT_THROW(ConvertXmlFlow({directory.Path("missing.xml"), {}, {}, {}, {}}, serializer, std::nullopt, std::nullopt),
               FlowLoadError);

  const std::string dot = directory.Path("never.dot");
  // The linear file cannot be written, and the failure has to come before the dot file is created.
  // A failed conversion therefore leaves no dot file behind.
  EXPECT_THROW(ConvertXmlFlow({kData + "chain.xml", {}, {}, {}, {}}, serializer, directory.Path("no/dir/x.flow"), dot),
               FileError);
  EXPECT_FALSE(std::filesystem::exists(dot));
}

TEST(XmlFlowEntriesListTest, CListsAndStrings) {
  const char* const items[] = {"a=1", "scope.b=2"};
  EXPECT_EQ(StringList(items, 2), (std::vector<std::string>{"a=1", "scope.b=2"}));
  // A null array counts as empty even when the count says 5, so it is never read. A null entry
  // inside a real array is an error instead.
  EXPECT_TRUE(StringList(nullptr, 5).empty());
  EXPECT_TRUE(StringList(items, 0).empty());
  const char* const withNull[] = {"a=1", nullptr};
  EXPECT_THROW(StringList(withNull, 2), std::invalid_argument);
  EXPECT_FALSE(OptionalString(nullptr));
  EXPECT_EQ(OptionalString("x"), "x");
}
