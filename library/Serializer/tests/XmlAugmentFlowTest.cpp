/*
 * Exercises how extra flows are merged into a main flow, whether they come from an include list,
 * from a separate augment file or from entries inside the flow file itself. Successful merges load
 * straight into a FlowGraphContext, and their connections are read back as sorted name pairs, so
 * vertex numbers play no part. Refused merges go through Host instead, where a result code and a
 * log line are checked. Small documents are written to a TemporaryDirectory, and shared ones come
 * from the fixture directory. The remaining tests cover the nesting limit, the parsing of the
 * entry list alone and lookups in an empty context.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Serializer/AugmentFlows.h"
#include "Serializer/FlowGraphContext.h"
#include "XmlTestHost.h"
#include "XmlTestSupport.h"

using namespace Halvex::Corvane;
using XmlFlowTest::Flow;
using XmlFlowTest::Host;

namespace {

using Edges = std::vector<std::pair<std::string, std::string>>;

const std::string kAugmentDir = std::string(CORVANE_TEST_DATA_DIR) + "/xml/augment/";

std::string Fixture(const std::string& name) { return kAugmentDir + name; }

// Sorting makes the result independent of the order in which a merge added its edges. Duplicates
// are not removed, so two parallel connections between the same nodes give two equal pairs.
Edges EdgesByName(const FlowGraphContext& context) {
  Edges edges;
  for (const auto edge : boost::make_iterator_range(boost::edges(context.graph))) {
    edges.emplace_back(context.GetNodeDescription(boost::source(edge, context.graph)).name,
                       context.GetNodeDescription(boost::target(edge, context.graph)).name);
  }
  std::sort(edges.begin(), edges.end());
  return edges;
}

// Unpacks a request into the separate arguments of LoadFlow. Errors reach the caller as exceptions
// here, unlike in RefusedMerges, which sees them as a result code.
void Load(FlowGraphContext& context, const XmlFlowRequest& request) {
  context.LoadFlow(request.path, request.variables, request.includes, request.attachIds, request.augmentFile, 0);
}

}  // namespace

// One case per merge mode and entry kind, with the connections of the merged flow.
TEST(XmlAugmentFlowTest, MergedFlows) {
  const std::string main = Fixture("main.xml");
  const std::string pre = Fixture("pre.xml");
  const std::string post = Fixture("post.xml");
  // The edges are compared element by element with the sorted output of EdgesByName, so a new case
  // must list its pairs in ascending order, by source name first and then by target name.
  struct Case {
    const char* name;
    XmlFlowRequest request;
    Edges edges;
  };
  // Attach ids decide between replacing and joining. Without one, pre.xml takes the place of
  // xmlSource.src, which vanishes from the edges. With xmlStep.mid named, the source stays and mid
  // gains xmlStep.prefix as a second parent. In the last case the single id goes to the first
  // include, so post.xml falls back to replacing the leaf xmlStep.out.
  const Case cases[] = {
      {"pre include replaces the only root",
       Flow(main, {}, {pre}),
       {{"xmlSource.pre", "xmlStep.prefix"}, {"xmlStep.mid", "xmlStep.out"}, {"xmlStep.prefix", "xmlStep.mid"}}},
      {"pre include joins a node that has parents",
       Flow(main, {}, {pre}, {"xmlStep.mid"}),
       {{"xmlSource.pre", "xmlStep.prefix"},
        {"xmlSource.src", "xmlStep.mid"},
        {"xmlStep.mid", "xmlStep.out"},
        {"xmlStep.prefix", "xmlStep.mid"}}},
      {"post include replaces the only leaf",
       Flow(main, {}, {post}),
       {{"xmlSource.src", "xmlStep.mid"}, {"xmlStep.mid", "xmlStep.post1"}, {"xmlStep.post1", "xmlStep.post2"}}},
      {"post include joins a node that has children",
       Flow(main, {}, {post}, {"xmlStep.mid"}),
       {{"xmlSource.src", "xmlStep.mid"},
        {"xmlStep.mid", "xmlStep.out"},
        {"xmlStep.mid", "xmlStep.post1"},
        {"xmlStep.post1", "xmlStep.post2"}}},
      {"augment file appends",
       Flow(main, {}, {}, {}, Fixture("augment_append.xml")),
       {{"xmlSource.pre", "xmlStep.prefix"},
        {"xmlSource.src", "xmlStep.mid"},
        {"xmlStep.mid", "xmlStep.out"},
        {"xmlStep.mid", "xmlStep.post1"},
        {"xmlStep.post1", "xmlStep.post2"},
        {"xmlStep.prefix", "xmlSource.src"}}},
      {"augment file replaces and feeds a second attach node",
       Flow(main, {}, {}, {}, Fixture("augment_replace.xml")),
       {{"xmlSource.pre", "xmlStep.prefix"},
        {"xmlStep.mid", "xmlStep.out"},
        {"xmlStep.prefix", "xmlStep.mid"},
        {"xmlStep.prefix", "xmlStep.out"}}},
      {"augment file in the default namespace",
       Flow(main, {}, {}, {}, Fixture("augment_default_namespace.xml")),
       {{"xmlSource.src", "xmlStep.mid"}, {"xmlStep.mid", "xmlStep.post1"}, {"xmlStep.post1", "xmlStep.post2"}}},
      {"entries inside the flow file, with a type override",
       Flow(Fixture("embedded.xml")),
       {{"xmlSource.src", "xmlStep.mid"}, {"xmlStep.mid", "xmlStep.out"}, {"xmlStep.mid", "xmlStep.tail"}}},
      {"an augment file replaces the entries inside the flow file",
       Flow(Fixture("embedded.xml"), {}, {}, {}, Fixture("augment_replace.xml")),
       {{"xmlSource.pre", "xmlStep.prefix"},
        {"xmlStep.mid", "xmlStep.out"},
        {"xmlStep.prefix", "xmlStep.mid"},
        {"xmlStep.prefix", "xmlStep.out"}}},
      {"more includes than attach ids",
       Flow(main, {}, {pre, post}, {"xmlStep.mid"}),
       {{"xmlSource.pre", "xmlStep.prefix"},
        {"xmlSource.src", "xmlStep.mid"},
        {"xmlStep.mid", "xmlStep.post1"},
        {"xmlStep.post1", "xmlStep.post2"},
        {"xmlStep.prefix", "xmlStep.mid"}}},
  };
  for (const auto& c : cases) {
    // Each case gets a new context, because a load adds nodes and edges that would otherwise show
    // up in the next comparison.
    FlowGraphContext context;
    Load(context, c.request);
    EXPECT_EQ(EdgesByName(context), c.edges) << c.name;
    // The run order must hold one entry per node after the merge. A replaced node left behind in
    // one of the two containers would make the sizes differ.
    EXPECT_EQ(context.order.size(), context.nodes.size()) << c.name;
  }
}

// A merge has to carry over more than nodes and edges. Both documents here define parameters,
// shared memory and a public parameter, partly under the same names, to show which side wins and
// what is added up.
TEST(XmlAugmentFlowTest, MergedFlowBringsItsParametersMemoryAndLoops) {
  TemporaryDirectory directory;
  // The two files hold four recognisable bytes each, so the joined parameter block shows both
  // their order and that the bytes were taken over unchanged.
  directory.Write("main.parb", "MAIN");
  directory.Write("pre.parb", "PRE!");
  const auto main = directory.Write("main.xml", R"(<graph>
      <configuration><parameters><file>main.parb</file></parameters></configuration>
      <sharedMemory><block id='shared' size='8' alignment='8'/></sharedMemory>
      <processing><m/></processing>
      <publicParameters><gain section='a' type='float'/></publicParameters></graph>)");
  // The block 'shared' repeats an id of the main flow with another size and alignment, while 'own'
  // is new. The loop from b to e lies wholly inside the merged flow.
  const auto pre = directory.Write("pre.xml", R"(<graph type='Pre'>
      <configuration><parameters><file>pre.parb</file></parameters></configuration>
      <sharedMemory><block id='shared' size='64' alignment='64'/><block id='own' size='4' alignment='4'/></sharedMemory>
      <processing><b subgraphBegin='loop'/><e subgraphEnd='loop'/></processing>
      <connections><b to='e'/></connections>
      <publicParameters><gain section='b' type='float'/></publicParameters></graph>)");
  FlowGraphContext context;
  Load(context, Flow(main, {}, {pre}));
  // The main flow's bytes come first and those of the merged flow follow.
  EXPECT_EQ(std::string(context.globalParameters.begin(), context.globalParameters.end()), "MAINPRE!");
  ASSERT_EQ(context.memoryBlocks.size(), 2u);
  // On an id clash the main flow's definition stays, so the size is 8 and not 64. The clash is no
  // error here, although two equal ids within one document are refused.
  EXPECT_EQ(context.memoryBlocks.at(Fnv1a("shared")).size(), 8u);
  // Both parameters are called gain, but their sections 'a' and 'b' differ, so neither displaces
  // the other.
  EXPECT_EQ(context.publicParameters.size(), 2u);
  EXPECT_EQ(context.subgraphNames, (std::vector<std::string>{"loop"}));
  // e replaced the main flow's only node and keeps its vertex.
  EXPECT_EQ(context.subgraphs[0].begin, 1u);
  // The loop begins at vertex 1 and ends at vertex 0. Vertex numbers therefore say nothing about
  // run order, and code that walks a loop must not count from begin up to end.
  EXPECT_EQ(context.subgraphs[0].end, 0u);
  // b and e are the whole merged graph, so the plan is one partition and that partition is the
  // loop.
  ASSERT_EQ(context.partitions.size(), 1u);
  EXPECT_TRUE(context.partitions[0].loop);
}

// Every refusal of a merge, with its result code and log line through the C
// interface.
TEST(XmlAugmentFlowTest, RefusedMerges) {
  TemporaryDirectory directory;
  const std::string main = Fixture("main.xml");
  // Two unconnected nodes are two roots and two leaves at once. The same body therefore breaks the
  // rule for a Pre flow, which needs one leaf, and the rule for a Post flow, which needs one root.
  const auto twoLeaves = directory.Write("two_leaves.xml", "<graph type='Pre'><processing><a/><b/></processing></graph>");
  const auto twoRoots = directory.Write("two_roots.xml", "<graph type='Post'><processing><a/><b/></processing></graph>");
  // a and c both lead to b, which gives two roots but a single leaf. It is used as a main flow,
  // where a Pre include without an attach id cannot tell which root to replace. The next document
  // mirrors this with two leaves.
  const auto twoEnds = directory.Write(
      "two_ends.xml", "<graph><processing><a/><b/><c/></processing><connections><a to='b'/><c to='b'/></connections></graph>");
  const auto twoStarts = directory.Write(
      "two_starts.xml", "<graph><processing><a/><b/><c/></processing><connections><a to='b'/><a to='c'/></connections></graph>");
  const auto single = directory.Write("single.xml", "<graph type='Pre'><processing><one/></processing></graph>");
  // The prefix matches the other lists but is bound to a different URI, so the refusal has to come
  // from the namespace and not from the prefix.
  const auto noNamespace = directory.Write("plain_list.xml", "<graph xmlns:a='urn:other'><a:append>pre.xml</a:append></graph>");
  // Flow types are case sensitive: 'main' is unknown, while 'Main' in the next document is
  // recognised and then refused for being a second main flow.
  const auto badType = directory.Write(
      "bad_type.xml",
      "<graph xmlns:a='urn:halvex:corvane:graph:augment:1.0'><a:append type='main'>pre.xml</a:append></graph>");
  const auto mainType = directory.Write(
      "main_type.xml", std::string("<graph xmlns:a='urn:halvex:corvane:graph:augment:1.0'><a:append type='Main'>") +
                           Fixture("pre.xml") + "</a:append></graph>");
  // The graph element is never closed. The expected text for this case stops after the path, so
  // the parser's own wording is not pinned down.
  const auto broken = directory.Write("broken_list.xml", "<graph xmlns:a='urn:halvex:corvane:graph:augment:1.0'>");
  const std::string folder = directory.Path("folder.xml");
  // A directory with an .xml name exists but cannot be read as a document, which must be reported
  // differently from a missing file.
  std::filesystem::create_directory(folder);

  const std::string configuration = "Configuration error: ";
  const std::string load = "Flow load error: ";
  struct Case {
    XmlFlowRequest request;
    std::string logStart;
  };
  // Each entry fails for one reason, and the text is the start of the expected log line. The
  // prefix tells the two error kinds apart although the result code is the same. pre.xml merges
  // without trouble when it is the sole include, yet a second Pre flow without attach ids makes
  // the load fail. The last case attaches pre.xml twice, so its node names would occur twice.
  const Case cases[] = {
      {Flow(main, {}, {twoLeaves}), configuration + "Pre-Flow must have only one leaf/sink node"},
      {Flow(main, {}, {twoRoots}), configuration + "Post-Flow must have only one root/source node"},
      {Flow(twoEnds, {}, {single}), configuration + "Main-Flow must have only one root/source node"},
      {Flow(twoStarts, {}, {Fixture("post.xml")}), configuration + "Main-Flow must have only one leaf/sink node"},
      {Flow(main, {}, {single}, {"xmlStep.nope"}), configuration + "xmlStep.nope node id not found in main-flow."},
      {Flow(main, {}, {Fixture("pre.xml"), single}), configuration + "Main-Flow must have only one root/source node"},
      {Flow(main, {}, {main}), load + "Multiple Main-Flow is not supported"},
      {Flow(main, {}, {}, {}, mainType), load + "Multiple Main-Flow is not supported"},
      {Flow(main, {}, {}, {}, badType), configuration + "Unknown flowType"},
      {Flow(main, {}, {}, {}, noNamespace),
       load + "Wrong augmaent File namespace. use: 'urn:halvex:corvane:graph:augment:1.0'"},
      {Flow(main, {}, {}, {}, broken), load + "Error while opening augment flow file " + broken + ": "},
      {Flow(main, {}, {}, {}, directory.Path("missing.xml")),
       load + "Error while opening augment flow file " + directory.Path("missing.xml") + ": File was not found"},
      {Flow(main, {}, {directory.Path("missing.xml")}),
       load + "Error while opening flow file " + directory.Path("missing.xml") + ": File was not found"},
      {Flow(main, {}, {folder}), load + "Error while opening flow file " + folder + ": Is a directory: " + folder},
      {Flow(main, {}, {Fixture("self.xml")}), load + "Augment flow nesting level > 4 is not supported"},
      {Flow(main, {}, {Fixture("pre.xml"), Fixture("pre.xml")}, {"xmlStep.mid", "xmlStep.out"}),
       configuration + "Merged node name xmlSource.pre is already used in the main flow"},
  };
  // One host serves all the cases, so a refused load must also leave it able to take the next
  // request.
  Host host;
  for (const auto& c : cases) {
    // A new capture per case keeps an earlier case's log line from satisfying a later check.
    LogCapture log;
    EXPECT_EQ(host.Load(c.request), CORVANE_ERROR_CONFIGURATION) << c.logStart;
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.logStart)) << c.logStart;
  }
}

TEST(XmlAugmentFlowTest, NestingUpToTheLimit) {
  TemporaryDirectory directory;
  // level<i>.xml includes level<i+1>.xml through its own augment entry.
  const auto write = [&](int deepest) {
    for (int level = 1; level <= deepest; ++level) {
      // The deepest file gets no append entry, which ends the chain. The entries name plain files,
      // so each is found next to the document that includes it.
      const std::string next =
          level < deepest ? "<a:append>nest" + std::to_string(level + 1) + ".xml</a:append>" : std::string();
      directory.Write("nest" + std::to_string(level) + ".xml",
                      "<graph type='Pre' xmlns:a='urn:halvex:corvane:graph:augment:1.0'>" + next +
                          "<processing><n" + std::to_string(level) + "/></processing></graph>");
    }
  };
  // Four files give levels 1 to 4, the deepest chain that is still accepted.
  write(4);
  FlowGraphContext accepted;
  Load(accepted, Flow(Fixture("main.xml"), {}, {directory.Path("nest1.xml")}));
  // n4 -> n3 -> n2 -> n1 -> mid -> out: each level appends in front of the
  // one above, and n1 replaces the main flow's root.
  EXPECT_EQ(EdgesByName(accepted), (Edges{{"n1", "xmlStep.mid"},
                                          {"n2", "n1"},
                                          {"n3", "n2"},
                                          {"n4", "n3"},
                                          {"xmlStep.mid", "xmlStep.out"}}));

  // Rewriting the files gives nest4.xml an entry for nest5.xml. The request itself is unchanged,
  // so the fifth level alone causes the refusal.
  write(5);
  FlowGraphContext refused;
  try {
    Load(refused, Flow(Fixture("main.xml"), {}, {directory.Path("nest1.xml")}));
    // FAIL ends the test when no exception arrives, since a load that passes here has ignored the
    // limit.
    FAIL();
  } catch (const FlowLoadError& error) {
    EXPECT_STREQ(error.what(), "Augment flow nesting level > 4 is not supported");
  }
}

TEST(XmlAugmentFlowTest, EntriesOfAnAugmentDocument) {
  TemporaryDirectory directory;
  // The first entry carries each attribute and a relative path, the second has no attributes and
  // an absolute path, and the third is in the right namespace but has an unknown name.
  const auto list = directory.Write("list.xml", R"(<graph xmlns:x="urn:halvex:corvane:graph:augment:1.0">
      <x:append nodeId=" a,, b c" augment="nested.xml" type="Post">flows/one.xml</x:append>
      <x:replace>/abs/two.xml</x:replace>
      <x:other>three.xml</x:other>
    </graph>)");
  const auto entries = ReadAugmentList({}, {}, list, std::nullopt);
  // x:other is skipped without an error, so two of the three elements remain.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, directory.Path() + "/flows/one.xml");
  // Runs of commas and blanks count as one separator, but a leading one still yields an empty id.
  // " a,, b c" therefore splits into "", "a", "b" and "c".
  EXPECT_EQ(entries[0].attachIds, (std::vector<std::string>{"", "a", "b", "c"}));
  EXPECT_EQ(entries[0].mode, AugmentMode::Append);
  // The nested augment file is resolved against the directory of the list, just like the flow
  // path.
  EXPECT_EQ(entries[0].augmentFile, directory.Path() + "/nested.xml");
  EXPECT_EQ(entries[0].flowType, FlowType::Post);
  EXPECT_EQ(entries[1].path, "/abs/two.xml");
  EXPECT_EQ(entries[1].mode, AugmentMode::Replace);
  EXPECT_TRUE(entries[1].attachIds.empty());
  EXPECT_FALSE(entries[1].flowType);

  // An explicit root takes the place of the list's own directory for relative paths.
  const auto rooted = ReadAugmentList({}, {}, list, std::string("/elsewhere"));
  EXPECT_EQ(rooted[0].path, "/elsewhere/flows/one.xml");

  // Includes are paired with attach ids by position. An id given this way is not split, so "x, y"
  // stays one string, and the second include, which has no partner, gets an empty list.
  const auto includes = ReadAugmentList({"p.xml", "q.xml"}, {"x, y"}, std::nullopt, std::nullopt);
  ASSERT_EQ(includes.size(), 2u);
  EXPECT_EQ(includes[0].attachIds, (std::vector<std::string>{"x, y"}));
  EXPECT_EQ(includes[0].mode, AugmentMode::Default);
  EXPECT_TRUE(includes[1].attachIds.empty());
}

TEST(XmlAugmentFlowTest, LookupsOfMissingNodes) {
  FlowGraphContext context;
  EXPECT_THROW(context.GetNodeDescription(3), std::invalid_argument);
  EXPECT_THROW(context.RemoveNodeDescription(42), std::invalid_argument);
  try {
    // The empty context stands in for both the main and the merged flow, so the missing main node
    // has to be noticed before anything is merged.
    context.MergeFlow(context, 0, {}, FlowType::Pre, AugmentMode::Default);
    FAIL();
  } catch (const FlowConfigurationError& error) {
    EXPECT_STREQ(error.what(), "Main-Flow NodeID not found. Flow can't be merged.");
  }
}
