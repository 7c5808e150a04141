/*
 * Checks how the elements of a flow document become nodes, sections, subgraphs, edges, memory
 * blocks and parameters in a FlowGraphContext. The fixture wraps a body in a graph element, writes
 * it to a temporary file and opens it, after which the tests read the context's containers
 * directly. Opening does not sort, so vertices can be checked in document order. Many cases pin
 * down lenient parsing that existing flow files may depend on, while DocumentErrors fixes the
 * exact messages of input that is refused.
 */
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/ParameterFile.h"
#include "XmlTestSupport.h"

using namespace Halvex::Corvane;

namespace {

class XmlFlowNodesTest : public ::testing::Test {
 protected:
  // Parses `body` as the content of a flow file's graph element.
  void Load(const std::string& body, const std::string& graphAttributes = {}) {
    const auto path = directory.Write("flow.xml", "<graph" + graphAttributes + ">" + body + "</graph>");
    context.OpenFlowFile(path, {});
  }
  // The result of FindVertex is dereferenced unchecked, so the name must exist in the loaded
  // document.
  const NodeDescription& Node(const std::string& name) { return context.GetNodeDescription(*context.FindVertex(name)); }

  TemporaryDirectory directory;
  FlowGraphContext context;
};

// Reduces the sections to semantic and key, which lets a test compare the whole list, including
// its order, in one step. A semantic of 0 means that none was given.
std::vector<std::pair<uint32_t, uint32_t>> Pairs(const NodeDescription& node) {
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (const auto& section : node.sections) {
    pairs.emplace_back(section.semantic, section.sectionKey);
  }
  return pairs;
}

using Pairs_t = std::vector<std::pair<uint32_t, uint32_t>>;

}  // namespace

TEST_F(XmlFlowNodesTest, PathsAndNamesOfTheContext) {
  // The variable base has no value here, and the load must pass all the same.
  Load("<configuration><parameters rootDir='${base}\\sub'/></configuration>");
  EXPECT_EQ(context.flowDirectory, directory.Path());
  EXPECT_EQ(context.flowFile, directory.Path("flow.xml"));
  EXPECT_EQ(context.flowName, "flow");
  // A graph element without a type attribute is a main flow.
  EXPECT_EQ(context.graphType, FlowType::Main);
  EXPECT_TRUE(context.nodes.empty());

  FlowGraphContext other;
  // The same rootDir with base set to /data becomes /data/sub, so the variable is replaced and the
  // backslash is turned into a forward slash.
  other.OpenFlowFile(directory.Write("flow.v2.xml", "<graph><configuration><parameters rootDir='${base}\\sub'/>"
                                                    "</configuration></graph>"),
                     {"base=/data"});
  EXPECT_EQ(other.configuredRootDirectory, "/data/sub");
  EXPECT_EQ(other.EffectiveRootDirectory(), "/data/sub");
  // Just the last extension is cut off, so the inner dot of flow.v2.xml survives.
  EXPECT_EQ(other.flowName, "flow.v2");
}

TEST_F(XmlFlowNodesTest, NodeDescriptionsFromElements) {
  // Each element isolates one rule about defaults, separators or flags. Their order matters too,
  // because the last checks count vertices from detector.left at 0 to loud at 9.
  Load(R"(<processing>
      <detector.left/>
      <detector.right impl='PYTHON' processPolicy='AnyParent' tapOutput='1'/>
      <tracker subscribeIncludeSemantics='a;QuiralState' processInplace='true' passThrough='false'/>
      <quiet subscribe='false' subscribeIncludeSemantics='a' passThrough=' 1'/>
      <split section='one two'/>
      <gaps section='one  two'/>
      <listed><sections><section name='s1' semantic='sem'/><section name='s2'/></sections></listed>
      <both section='one'><sections><section name='s2'/></sections></both>
      <unnamed><sections><other/></sections></unnamed>
      <loud subscribe='true'/>
    </processing>)");

  const auto& left = Node("detector.left");
  EXPECT_EQ(left.id, Fnv1a("detector.left"));
  // The type is the part of the name before the dot, so detector.left and a detector.other would
  // share one node type.
  EXPECT_EQ(left.type, "detector");
  // -1 marks a node for which neither its own element nor defaultImpl names an implementation.
  EXPECT_EQ(left.impl, -1);
  EXPECT_EQ(left.flags, 0u);
  EXPECT_EQ(left.processPolicy, 0);
  EXPECT_EQ(Pairs(left), (Pairs_t{{0, Fnv1a("detector.left")}}));

  const auto& right = Node("detector.right");
  // For the PYTHON node the whole dotted name stays the type, unlike for detector.left.
  EXPECT_EQ(right.type, "detector.right");
  EXPECT_EQ(right.impl, 2);
  EXPECT_EQ(right.processPolicy, 1);
  EXPECT_EQ(right.flags, uint64_t{NodeFlagTap});

  const auto& tracker = Node("tracker");
  // Listing semantics is enough to subscribe. processInplace sets the in-place flag although
  // passThrough is 'false', so either attribute can switch it on.
  EXPECT_EQ(tracker.flags, uint64_t{NodeFlagSubscribe | NodeFlagInPlace});
  // A semantic with a fixed id subscribes under that id, not its name's hash.
  EXPECT_EQ(tracker.includeSemantics, (std::vector<uint32_t>{Fnv1a("a"), 1836390394u}));

  const auto& quiet = Node("quiet");
  // An explicit subscribe='false' beats the implied flag, yet the semantics are still recorded.
  // The value ' 1' counts as true despite its leading blank.
  EXPECT_EQ(quiet.flags, uint64_t{NodeFlagInPlace});
  EXPECT_EQ(quiet.includeSemantics, (std::vector<uint32_t>{Fnv1a("a")}));

  EXPECT_EQ(Pairs(Node("split")), (Pairs_t{{0, Fnv1a("one")}, {0, Fnv1a("two")}}));
  // Sections are split at each single blank, so the double blank produces an empty name in the
  // middle. Its key 2166136261 is the FNV-1a start value, which is what hashing no bytes returns.
  EXPECT_EQ(Pairs(Node("gaps")), (Pairs_t{{0, Fnv1a("one")}, {0, 2166136261u}, {0, Fnv1a("two")}}));
  EXPECT_EQ(Pairs(Node("listed")), (Pairs_t{{Fnv1a("sem"), Fnv1a("s1")}, {0, Fnv1a("s2")}}));
  // Names from the section attribute come before those from section elements, and the two sources
  // are added together.
  EXPECT_EQ(Pairs(Node("both")), (Pairs_t{{0, Fnv1a("one")}, {0, Fnv1a("s2")}}));
  // The sections element holds no section, which leaves the list empty. Its presence is enough to
  // suppress the default section named after the node.
  EXPECT_TRUE(Node("unnamed").sections.empty());
  EXPECT_EQ(Node("loud").flags, uint64_t{NodeFlagSubscribe});

  // Vertices follow document order.
  EXPECT_EQ(*context.FindVertex("detector.left"), 0u);
  EXPECT_EQ(*context.FindVertex("loud"), 9u);
}

TEST_F(XmlFlowNodesTest, ImplementationKinds) {
  Load("<processing defaultImpl='MATLAB'><a/><b impl='CPP'/><c impl='JULIA'/><d impl='cpp'/></processing>");
  EXPECT_EQ(Node("a").impl, 1);
  EXPECT_EQ(Node("b").impl, 0);
  EXPECT_EQ(Node("c").impl, 3);
  // Names are case sensitive, and 'cpp' is unknown. It becomes -1 and does not fall back to the
  // MATLAB default.
  EXPECT_EQ(Node("d").impl, -1);
}

TEST_F(XmlFlowNodesTest, SharedMemoryBlocks) {
  // The second block uses odd number formats on purpose: '12abc' is read up to its first non-digit
  // as 12, and '0x8' is read as hexadecimal.
  Load(R"(<sharedMemory>
      <block id='b' size='64' alignment='16' memoryModel='fast'/>
      <block id='a' size='12abc' alignment='0x8'/>
    </sharedMemory>)");
  ASSERT_EQ(context.memoryBlocks.size(), 2u);
  const auto& b = context.memoryBlocks.at(Fnv1a("b"));
  EXPECT_EQ(b.size(), 64u);
  EXPECT_EQ(b.alignment(), 16u);
  // The low byte of the name's hash is stored. A block without a memoryModel, such as 'a' below,
  // gets 0.
  EXPECT_EQ(b.memoryModel(), Fnv1a("fast") & 0xFF);
  const auto& a = context.memoryBlocks.at(Fnv1a("a"));
  EXPECT_EQ(a.size(), 12u);
  EXPECT_EQ(a.alignment(), 8u);
  EXPECT_EQ(a.memoryModel(), 0u);
}

TEST_F(XmlFlowNodesTest, SubgraphDefinitionsInNameOrder) {
  // zeta opens first and encloses alpha, but subgraphs are stored by name, so neither document
  // order nor nesting decides the index. The vertices are z1 0, a1 1, a2 2, z2 3 and one 4.
  Load(R"(<processing>
      <z1 subgraphBegin='zeta'/><a1 subgraphBegin='alpha'/><a2 subgraphEnd='alpha'/><z2 subgraphEnd='zeta'/>
      <one subgraphBegin='single' subgraphEnd='single'/>
    </processing>)");
  EXPECT_EQ(context.subgraphNames, (std::vector<std::string>{"alpha", "single", "zeta"}));
  ASSERT_EQ(context.subgraphs.size(), 3u);
  EXPECT_EQ(context.subgraphs[0].begin, 1u);
  EXPECT_EQ(context.subgraphs[0].end, 2u);
  // A single node may open and close the same subgraph, which gives equal begin and end vertices
  // and both flags.
  EXPECT_EQ(context.subgraphs[1].begin, 4u);
  EXPECT_EQ(context.subgraphs[1].end, 4u);
  EXPECT_EQ(context.subgraphs[2].begin, 0u);
  EXPECT_EQ(context.subgraphs[2].end, 3u);
  EXPECT_EQ(Node("one").flags, uint64_t{NodeFlagSubgraphBegin | NodeFlagSubgraphEnd});
}

TEST_F(XmlFlowNodesTest, Connections) {
  // The capture has to exist before the load, as the messages are logged while the connections are
  // read.
  LogCapture log;
  // Nesting means parent to child, so a gives a to b and a to c, while connections='from' on c
  // reverses its child into d to c. On e, 'to' and 'from' together give e to f and g to e. The
  // invalid direction on f drops its 'to' and its child as well. The last line repeats a to b.
  Load(R"(<processing><a/><b/><c/><d/><e/><f/><g/></processing>
    <connections>
      <a><b/><c connections='from'><d/></c></a>
      <e to='f' from='g'/>
      <f connections='sideways' to='g'><a/></f>
      <ghost to='a'/>
      <g to='ghost'/>
      <a to='b'/>
    </connections>)");
  std::vector<std::pair<std::string, std::string>> edges;
  for (const auto edge : boost::make_iterator_range(boost::edges(context.graph))) {
    edges.emplace_back(context.GetNodeDescription(boost::source(edge, context.graph)).name,
                       context.GetNodeDescription(boost::target(edge, context.graph)).name);
  }
  const std::vector<std::pair<std::string, std::string>> expected{
      {"a", "b"}, {"a", "b"}, {"a", "c"}, {"d", "c"}, {"e", "f"}, {"g", "e"}};
  std::sort(edges.begin(), edges.end());
  // The repeated connection stays as a second parallel edge and is not merged with the first.
  EXPECT_EQ(edges, expected);
  EXPECT_TRUE(log.Contains(LogLevel::Error,
                           "ignoring connection f which has invalid direction 'sideways' specified for connections"));
  // Unknown node names are logged and skipped, so the load succeeds with the remaining edges. The
  // message tells whether the source or the destination was missing.
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Connection source not found: ghost, destination: a"));
  EXPECT_TRUE(log.Contains(LogLevel::Error, "Connection destination not found: ghost, source: g"));
}

TEST_F(XmlFlowNodesTest, PublicParameters) {
  // The two gain entries are allowed because their sections differ. The others combine types and
  // ranges that do not fit together, and none of them is an error.
  Load(R"(<publicParameters>
      <gain section='amp' type='float' description='Gain'><numerical max='2.5'/></gain>
      <gain section='other' type='int32'><numerical min='-3' max='' stride='2'/></gain>
      <count section='amp' type='uint32'><numerical min='1' max='9'/></count>
      <mode section='amp' type='int16'>
        <numerical min='1'/>
        <enumeration><item ordinal='1' description='slow'/><item ordinal='-2'/></enumeration>
      </mode>
      <odd section='amp' type='Float'/>
    </publicParameters>)");
  const auto& parameters = context.publicParameters;
  ASSERT_EQ(parameters.size(), 5u);
  EXPECT_EQ(parameters[0].type, 3);
  EXPECT_EQ(parameters[0].description, "Gain");
  const auto& floats = std::get<PublicFloatRange>(parameters[0].range);
  // The range gives just a max, so min falls back to 0 and stride to 1.
  EXPECT_EQ(floats.min, 0.0f);
  EXPECT_EQ(floats.max, 2.5f);
  EXPECT_EQ(floats.stride, 1.0f);
  const auto& ints = std::get<PublicIntRange>(parameters[1].range);
  EXPECT_EQ(ints.min, -3);
  // An empty attribute is read as 0 and not refused, unlike text such as '1.5' for an integer.
  EXPECT_EQ(ints.max, 0);
  EXPECT_EQ(ints.stride, 2);
  const auto& ignored = std::get<PublicIntRange>(parameters[2].range);
  EXPECT_EQ(parameters[2].type, 1);
  // The uint32 parameter states min 1 and max 9, but its range is not read. It stays all zero,
  // including the stride, which would be 1 for a range that was read.
  EXPECT_EQ(ignored.max, 0);
  EXPECT_EQ(ignored.stride, 0);
  // The parameter has both a numerical and an enumeration element, and the enumeration wins.
  const auto& items = std::get<PublicEnumeration>(parameters[3].range);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].ordinal, 1);
  EXPECT_EQ(items[0].description, "slow");
  EXPECT_EQ(items[1].ordinal, -2);
  // 'Float' with a capital is not a known type and quietly becomes type 0, while a missing type
  // attribute is an error.
  EXPECT_EQ(parameters[4].type, 0);
}

// Every configuration error of a flow document, with its text.
TEST_F(XmlFlowNodesTest, DocumentErrors) {
  struct Case {
    std::string graphAttributes;
    std::string body;
    std::string message;
  };
  const std::string badCast = "bad lexical cast: source type value could not be interpreted as target";
  // Several entries reach their message only because earlier checks pass. Begins and ends are
  // counted first, so one end for two begins is unbalanced, and the duplicate name cases need two
  // of each. 65536 is a power of two and is still refused, with the same text as 12 and as a
  // repeated id.
  const Case cases[] = {
      {" type='main'", "", "Unknown flowType"},
      {"", "<sharedMemory><block size='4' alignment='4'/></sharedMemory>",
       "ERROR: Flow sharedMemory block id must be provided"},
      {"", "<sharedMemory><block id='m' size='abc' alignment='4'/></sharedMemory>",
       "ERROR: Flow sharedMemory block size of integer type must be provided"},
      {"", "<sharedMemory><block id='m' size='4' alignment=''/></sharedMemory>",
       "ERROR: Flow sharedMemory block alignment of non zero integer type must be provided."},
      {"", "<sharedMemory><block id='m' size='4' alignment='65536'/></sharedMemory>",
       "Flow sharedMemory block must have a unique ID and alignment of power of 2."},
      {"", "<sharedMemory><block id='m' size='4' alignment='12'/></sharedMemory>",
       "Flow sharedMemory block must have a unique ID and alignment of power of 2."},
      {"", "<sharedMemory><block id='m' size='4' alignment='4'/><block id='m' size='8' alignment='8'/></sharedMemory>",
       "Flow sharedMemory block must have a unique ID and alignment of power of 2."},
      {"", "<processing><a subgraphBegin='s'/><b subgraphBegin='s'/><c subgraphEnd='s'/></processing>",
       "Subgraph begin/end unbalanced"},
      {"", "<processing><a subgraphBegin='s'/><b subgraphBegin='s'/><c subgraphEnd='s'/><d subgraphEnd='s'/></processing>",
       "Subgraph begin duplicate name"},
      {"", "<processing><a subgraphBegin='s' subgraphEnd='s'/><c subgraphEnd='s'/><d subgraphBegin='t'/></processing>",
       "Subgraph end duplicate name"},
      {"", "<processing><a subgraphBegin='A'/><b subgraphEnd='B'/></processing>", "Subgraph begin/end name must match"},
      {"", "<processing><a processPolicy='anyParent'/></processing>", "Unknown process policy"},
      {"", "<processing><a><sections><section semantic='x'/></sections></a></processing>",
       "ERROR: node parameter section name must be provided"},
      {"", "<processing><a/><a/></processing>", "Duplicate node name: a"},
      {"", "<publicParameters><p type='float'/></publicParameters>", "Public parameter section must be provided"},
      {"", "<publicParameters><p section='s'/></publicParameters>", "Public parameter type must be provided"},
      {"", "<publicParameters><p section='s' type='int32'><enumeration><item/></enumeration></p></publicParameters>",
       "Public parameter enum ordinal must be provided"},
      {"", "<publicParameters><p section='s' type='int32'/><p section='s' type='float'/></publicParameters>",
       "Duplicate public parameter name and section combination."},
      {"", "<processing><a tapOutput='yes'/></processing>", badCast},
      {"", "<processing><a subscribe='2'/></processing>", badCast},
      {"", "<publicParameters><p section='s' type='int32'><numerical min='1.5'/></p></publicParameters>", badCast},
      {"", "<publicParameters><p section='s' type='int32'><enumeration><item ordinal='x'/></enumeration></p>"
           "</publicParameters>",
       badCast},
  };
  for (const auto& c : cases) {
    // A failed load may leave a context partly filled, so each case starts with a new one.
    FlowGraphContext fresh;
    const auto path = directory.Write("bad.xml", "<graph" + c.graphAttributes + ">" + c.body + "</graph>");
    try {
      fresh.OpenFlowFile(path, {});
      // ADD_FAILURE records the problem and lets the loop continue, where FAIL would end the test
      // at the first case.
      ADD_FAILURE() << "no error for " << c.body;
    } catch (const FlowConfigurationError& error) {
      EXPECT_EQ(error.what(), c.message) << c.body;
    } catch (const boost::bad_lexical_cast& error) {
      EXPECT_EQ(error.what(), c.message) << c.body;
    }
  }
}

TEST_F(XmlFlowNodesTest, MalformedOrMissingFileIsAFlowLoadError) {
  const auto path = directory.Write("broken.xml", "<graph><processing></graph>");
  try {
    context.OpenFlowFile(path, {});
    FAIL();
  } catch (const FlowLoadError& error) {
    // rfind with position 0 matches only at the very start, so this checks a prefix. The rest is
    // the parser's own description, which the test leaves open.
    EXPECT_EQ(std::string(error.what()).rfind("Error while opening flow file " + path + ": ", 0), 0u) << error.what();
  }
  const auto missing = directory.Path("missing.xml");
  FlowGraphContext other;
  try {
    other.OpenFlowFile(missing, {});
    FAIL();
  } catch (const FlowLoadError& error) {
    EXPECT_EQ(std::string(error.what()), "Error while opening flow file " + missing + ": File was not found");
  }
}

TEST_F(XmlFlowNodesTest, ParameterFilesInDocumentOrder) {
  // These are the bytes expected once ${gain} in a.par has been replaced by 5, so comparing with
  // them covers both the replacement and the parsing.
  const auto gain = Parameter::ParseParameterText("[amp]\ngain = 5;\n");
  const auto binary = Parameter::ParseParameterText("[amp]\nbins = 3;\n");
  directory.Write("a.par", "[amp]\ngain = ${gain};\n");
  directory.Write("sub/b.parb", std::string(binary.begin(), binary.end()));
  directory.Write("c.parfb", std::string(binary.begin(), binary.end()));
  // The extension decides what happens to a file, and it is case sensitive. d.PAR and e.txt are
  // listed in the flow but add nothing to the result.
  directory.Write("d.PAR", "not parsed");
  directory.Write("e.txt", "not read");
  const auto path = directory.Write("flow.xml", R"(<graph>
      <configuration><parameters>
        <file>a.par</file><file>${sub}\b.parb</file><file>c.parfb</file><file>d.PAR</file><file>e.txt</file>
      </parameters></configuration>
      <processing><node><parameters><file>c.parfb</file><file>a.par</file></parameters></node></processing>
    </graph>)");
  // The value of sub completes the path ${sub}\b.parb, whose backslash also has to work as a
  // directory separator.
  context.OpenFlowFile(path, {"gain=5", "sub=sub"});

  // The text file contributes its parsed form, and the .parb and .parfb files contribute their
  // bytes unchanged. With the two ignored files left out, this gives gain, binary, binary.
  std::vector<uint8_t> expected = gain;
  expected.insert(expected.end(), binary.begin(), binary.end());
  expected.insert(expected.end(), binary.begin(), binary.end());
  EXPECT_EQ(context.globalParameters, expected);
  // The node lists its files the other way round, so the expected order is reversed too. Its bytes
  // stay separate from the global ones.
  std::vector<uint8_t> own = binary;
  own.insert(own.end(), gain.begin(), gain.end());
  EXPECT_EQ(Node("node").parameters, own);
}

TEST_F(XmlFlowNodesTest, ParameterFileErrors) {
  directory.Write("a.par", "[amp]\ngain = ${gain};\n");
  const auto flow = directory.Write("flow.xml", "<graph><configuration><parameters><file>a.par</file>"
                                                "</parameters></configuration></graph>");
  FlowGraphContext semicolon;
  // The same file loads with gain=5 in the test above, so the semicolon inside the value is what
  // makes this load fail.
  EXPECT_THROW(semicolon.OpenFlowFile(flow, {"gain=1;2"}), std::runtime_error);

  const auto missing = directory.Write("missing.xml", "<graph><processing><n><parameters><file>gone.parb</file>"
                                                      "</parameters></n></processing></graph>");
  try {
    context.OpenFlowFile(missing, {});
    FAIL();
  } catch (const FileError& error) {
    // A missing parameter file is a FileError with the full path, resolved against the flow's
    // directory. It is not wrapped in the FlowLoadError that a missing flow file gives.
    EXPECT_EQ(error.Path(), directory.Path("gone.parb"));
  }
}
