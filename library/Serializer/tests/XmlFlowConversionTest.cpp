/*
 * Checks what becomes of a parsed and sorted flow graph when it is turned into a linear flow
 * buffer or a dot file. The fixture writes XML to a temporary file, opens it in a context and
 * sorts it, which the conversions rely on for run order, frames and partitions. Linear flows make
 * a full round trip through a finished FlatBuffer, so the tests see what a reader of the buffer
 * would see. Dot files are written, parsed back by DotReader and compared attribute by attribute.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Serializer/DotWriter.h"
#include "Serializer/FlowConversion.h"
#include "Serializer/FlowGraphContext.h"
#include "DotTestSupport.h"
#include "XmlTestSupport.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;

namespace {

class XmlFlowConversionTest : public ::testing::Test {
 protected:
  // Opens the document with the variable root set to the temporary directory and sorts it. The
  // returned reference stays valid for the whole test, because contexts_ holds pointers and later
  // calls move just those. Repeated calls overwrite the same flow.xml, which is harmless since its
  // content has been read by then.
  FlowGraphContext& Sorted(const std::string& xml) {
    auto& context = *contexts_.emplace_back(std::make_unique<FlowGraphContext>());
    context.OpenFlowFile(directory.Write("flow.xml", xml), {"root=" + directory.Path()});
    context.SortTopologically();
    return context;
  }

  DotGraph Dot(const FlowGraphContext& context) {
    const std::string path = directory.Path("flow.dot");
    WriteDotFile(context, path);
    std::ifstream in(path);
    return DotReader::Read({std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
  }

  TemporaryDirectory directory;

 private:
  std::vector<std::unique_ptr<FlowGraphContext>> contexts_;
};

// The linear flow as it reads back from a finished buffer.
std::unique_ptr<S::LinearFlowT> Converted(const FlowGraphContext& context, std::optional<bool> keep = std::nullopt) {
  const S::LinearFlowT flow = MakeLinearFlow(context, keep);
  flatbuffers::FlatBufferBuilder builder;
  builder.Finish(S::LinearFlow::Pack(builder, &flow));
  flatbuffers::Verifier verifier(builder.GetBufferPointer(), builder.GetSize());
  EXPECT_TRUE(S::VerifyLinearFlowBuffer(verifier));
  return S::UnPackLinearFlow(builder.GetBufferPointer());
}

// Two connected nodes that between them use inherited and explicit settings, plus one public
// parameter for each range form: float, integer, enumeration and none.
const char* const kFullFlow = R"(<graph>
  <configuration><parameters rootDir='${root}'><file>global.parb</file></parameters></configuration>
  <sharedMemory><block id='scratch' size='256' alignment='64' memoryModel='dram'/></sharedMemory>
  <processing defaultImpl='CPP'>
    <src.main subscribeIncludeSemantics='msg' processPolicy='AnyParent'/>
    <step impl='MATLAB' section='alpha beta' tapOutput='true'><parameters><file>own.parb</file></parameters></step>
  </processing>
  <connections><src.main to='step'/></connections>
  <publicParameters>
    <gain section='amp' type='float' description='Gain'><numerical min='0.5' max='4' stride='0.5'/></gain>
    <bins section='amp' type='int32'><numerical min='1' max='64'/></bins>
    <mode section='amp' type='uint16'><enumeration><item ordinal='1' description='fast'/><item ordinal='2'/></enumeration></mode>
    <plain section='amp' type='double'/>
  </publicParameters>
</graph>)";

}  // namespace

TEST_F(XmlFlowConversionTest, LinearFlowCarriesTheWholePlan) {
  directory.Write("global.parb", "GLOB");
  directory.Write("own.parb", "OWN!");
  const auto flow = Converted(Sorted(kFullFlow));

  ASSERT_EQ(flow->nodes.size(), 2u);
  const auto& src = *flow->nodes[0];
  EXPECT_EQ(src.id, Fnv1a("src.main"));
  EXPECT_EQ(src.name, "src.main");
  EXPECT_EQ(src.type, "src");
  // src.main names no implementation and so takes the processing element's defaultImpl. The step
  // node overrides it with MATLAB.
  EXPECT_EQ(src.impl, S::NodeImplementation::CPP);
  // The node is a root because nothing leads to it. The subscribe flag follows from
  // subscribeIncludeSemantics alone, as no subscribe attribute is set.
  EXPECT_EQ(src.flags, NodeFlagRoot | NodeFlagSubscribe);
  EXPECT_EQ(src.includeSemantics, (std::vector<uint32_t>{Fnv1a("msg")}));
  // Without a section attribute the node's full name becomes its one parameter section.
  ASSERT_EQ(src.sections.size(), 1u);
  EXPECT_EQ(src.sections[0].section(), Fnv1a("src.main"));
  EXPECT_TRUE(src.parameters.empty());
  EXPECT_EQ(src.processPolicy, S::ProcessPolicy::AnyParent);
  // A root reads frame slot 0 and each node writes its own output slot. Here src writes 1, step
  // reads 1 and writes 2, which makes the three slots checked through frameCount below.
  EXPECT_EQ(src.inputFrames, (std::vector<uint32_t>{0}));
  EXPECT_EQ(src.outputFrame, 1u);

  const auto& step = *flow->nodes[1];
  EXPECT_EQ(step.impl, S::NodeImplementation::MATLAB);
  EXPECT_EQ(step.flags, NodeFlagTap);
  ASSERT_EQ(step.sections.size(), 2u);
  EXPECT_EQ(step.sections[1].section(), Fnv1a("beta"));
  EXPECT_EQ(std::string(step.parameters.begin(), step.parameters.end()), "OWN!");
  EXPECT_EQ(step.inputFrames, (std::vector<uint32_t>{1}));
  EXPECT_EQ(step.outputFrame, 2u);

  ASSERT_EQ(flow->partitions.size(), 1u);
  EXPECT_EQ(flow->partitions[0].first(), 0u);
  EXPECT_EQ(flow->partitions[0].end(), 2u);
  EXPECT_FALSE(flow->partitions[0].loop());
  EXPECT_EQ(flow->frameCount, 3u);
  ASSERT_TRUE(flow->rootDir);
  // The document says ${root}, so this also shows that variables are replaced in rootDir.
  EXPECT_EQ(flow->rootDir->path, directory.Path());
  EXPECT_EQ(std::string(flow->parameters.begin(), flow->parameters.end()), "GLOB");

  ASSERT_EQ(flow->memoryBlocks.size(), 1u);
  EXPECT_EQ(flow->memoryBlocks[0].id(), Fnv1a("scratch"));
  EXPECT_EQ(flow->memoryBlocks[0].size(), 256u);
  EXPECT_EQ(flow->memoryBlocks[0].alignment(), 64u);
  // The memory model is stored as the low byte of the hashed name, so different names can end up
  // with the same value.
  EXPECT_EQ(flow->memoryBlocks[0].memoryModel(), Fnv1a("dram") & 0xFF);

  const auto& parameters = flow->publicParameters;
  ASSERT_EQ(parameters.size(), 4u);
  EXPECT_EQ(parameters[0]->name, "gain");
  EXPECT_EQ(parameters[0]->section, "amp");
  EXPECT_EQ(parameters[0]->description, "Gain");
  EXPECT_EQ(parameters[0]->type, S::DataType::Float32);
  const auto* floats = parameters[0]->range.AsFloatRange();
  ASSERT_NE(floats, nullptr);
  EXPECT_EQ(floats->min, 0.5f);
  EXPECT_EQ(floats->max, 4.0f);
  EXPECT_EQ(floats->stride, 0.5f);
  const auto* ints = parameters[1]->range.AsIntRange();
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints->max, 64);
  // The bins parameter gives no stride, and a numerical range then uses 1.
  EXPECT_EQ(ints->stride, 1);
  const auto* items = parameters[2]->range.AsEnumeration();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->values.size(), 2u);
  EXPECT_EQ(items->values[0]->description, "fast");
  EXPECT_EQ(items->values[1]->ordinal, 2);
  EXPECT_EQ(parameters[3]->type, S::DataType::Double);
  // A parameter without a range element still carries an integer range, even when its type is
  // double. Readers cannot infer the parameter type from the kind of range.
  ASSERT_NE(parameters[3]->range.AsIntRange(), nullptr);
}

TEST_F(XmlFlowConversionTest, RootDirectoryIsKeptOnRequest) {
  struct Case {
    bool configured;
    std::optional<bool> keep;
    bool flowDirectory;  // else configured or empty
    bool empty;
  };
  // With no choice made, a configured directory is stored and a missing one stays empty. Asking to
  // keep it falls back to the flow file's own directory when none is configured. Declining stores
  // an empty path in both situations.
  const Case cases[] = {
      {true, std::nullopt, false, false}, {true, true, false, false}, {true, false, false, true},
      {false, std::nullopt, false, true}, {false, true, true, false}, {false, false, false, true},
  };
  for (const auto& c : cases) {
    auto& context = Sorted(c.configured ? "<graph><configuration><parameters rootDir='/data/flows'/></configuration></graph>"
                                        : "<graph/>");
    const auto flow = Converted(context, c.keep);
    // The rootDir object is present even when its path is empty, so absence is expressed by the
    // empty string.
    ASSERT_TRUE(flow->rootDir);
    const std::string expected = c.empty ? "" : c.flowDirectory ? directory.Path() : "/data/flows";
    EXPECT_EQ(flow->rootDir->path, expected) << c.configured << " " << c.keep.value_or(-1);
  }
}

TEST_F(XmlFlowConversionTest, OnlyTheSixFlagBitsAreStored) {
  auto& context = Sorted("<graph><processing><a tapOutput='true'/></processing></graph>");
  // 0xC0 sets bits 6 and 7, just above the six that are stored. The conversion has to mask them
  // off, which leaves the root and tap flags as they were.
  context.GetNodeDescription(0).flags |= 0xC0;
  const auto flow = Converted(context);
  EXPECT_EQ(flow->nodes[0]->flags, NodeFlagRoot | NodeFlagTap);
}

TEST_F(XmlFlowConversionTest, EmptyGraphGivesOneFrameSlot) {
  const auto flow = Converted(Sorted("<graph/>"));
  EXPECT_TRUE(flow->nodes.empty());
  EXPECT_TRUE(flow->partitions.empty());
  // Slot 0 exists even without a node to read it, so the frame count starts at 1.
  EXPECT_EQ(flow->frameCount, 1u);
}

TEST_F(XmlFlowConversionTest, DotFileCarriesTheStyling) {
  // One node per implementation kind, plus an unknown one. Dot node names are the vertex numbers
  // in document order, so solo is "0" and j is "4".
  const DotGraph dot = Dot(Sorted("<graph><processing defaultImpl='CPP'><solo/><odd impl='FORTRAN'/>"
                                  "<m impl='MATLAB'/><p impl='PYTHON'/><j impl='JULIA'/></processing>"
                                  "<connections><m to='p'/></connections></graph>"));
  EXPECT_EQ(dot.name, "G");
  EXPECT_EQ(dot.graphAttributes, (DotGraph::Attributes{{"bgcolor", "#bdc3c7"}, {"newrank", "true"}}));
  EXPECT_EQ(dot.nodeDefaults, (DotGraph::Attributes{
                                  {"shape", "box"}, {"penwidth", "1.5"}, {"style", "filled, rounded"}, {"fontname", "Helvetica"}}));
  // The doubled backslashes are dot escapes that reach the file as two characters each, not as
  // real line breaks.
  EXPECT_EQ(dot.nodes.at("0"), (DotGraph::Attributes{{"label", "solo\\n[1]\\r"}, {"fillcolor", "#00b894"}}));
  // FORTRAN is not a known implementation. The node is still written, with an empty fill colour,
  // and does not fall back to the CPP colour of defaultImpl.
  EXPECT_EQ(dot.nodes.at("1").at("fillcolor"), "");
  EXPECT_EQ(dot.nodes.at("2").at("fillcolor"), "#fdcb6e");
  EXPECT_EQ(dot.nodes.at("3").at("fillcolor"), "#0984e3");
  EXPECT_EQ(dot.nodes.at("4").at("fillcolor"), "#ff7675");
  EXPECT_EQ(dot.edges, (std::vector<std::pair<std::string, std::string>>{{"2", "3"}}));
  EXPECT_TRUE(dot.clusters.empty());
}

TEST_F(XmlFlowConversionTest, DotClustersAreTheLoops) {
  // Clusters are numbered by loop name in sorted order, not by position or run order: first,
  // never, second. The loop 'never' is closed by x before y opens it, because the connection runs
  // from x to y.
  const DotGraph dot = Dot(Sorted(R"(<graph><processing>
      <a/><b subgraphBegin='second'/><c subgraphEnd='second'/><d subgraphBegin='first' subgraphEnd='first'/>
      <x subgraphEnd='never'/><y subgraphBegin='never'/>
    </processing>
    <connections><a><b><c><d/></c></b></a><x to='y'/></connections></graph>)"));
  ASSERT_EQ(dot.clusters.size(), 3u);
  const auto& first = dot.clusters.at("cluster_0");
  EXPECT_EQ(first.attributes, (DotGraph::Attributes{{"fontname", "Helvetica"},
                                                    {"style", "dashed, rounded, filled"},
                                                    {"bgcolor", "#95a5a6"},
                                                    {"label", "first (2)"},
                                                    {"rank", "same"}}));
  EXPECT_EQ(first.nodes, (std::set<std::string>{"3"}));
  // Entry i of the run sequence (second runs first); "second" has no entry.
  EXPECT_EQ(dot.clusters.at("cluster_1").attributes.at("label"), "never (0)");
  // No node lies between a begin that runs after its end, so the cluster is written but stays
  // empty.
  EXPECT_TRUE(dot.clusters.at("cluster_1").nodes.empty());
  EXPECT_EQ(dot.clusters.at("cluster_2").attributes.at("label"), "second");
  // Both boundary nodes belong to the cluster, here b and c.
  EXPECT_EQ(dot.clusters.at("cluster_2").nodes, (std::set<std::string>{"1", "2"}));
}

TEST_F(XmlFlowConversionTest, UnwritableDotFileIsAFileError) {
  auto& context = Sorted("<graph><processing><a/></processing></graph>");
  // The parent directories do not exist and the writer does not create them, so opening the file
  // fails. The error must name the requested path.
  const std::string path = directory.Path("missing/dir/flow.dot");
  try {
    WriteDotFile(context, path);
    FAIL();
  } catch (const FileError& error) {
    EXPECT_EQ(error.Path(), path);
  }
}
