/*
 * Checks the execution plan that SortTopologically derives from an XML flow: the node order, the
 * frame slots written and read, and the split of the order into plain and loop partitions. Flow
 * text goes through OpenFlowFile into a FlowGraphContext and is sorted there; PlanOf then copies
 * the result into plain values that ExpectPlan compares. Opening has to come before sorting.
 * CollectSubgraphNodes is tested on graphs that were opened but not sorted. Further tests pin down
 * which graphs sorting refuses and with what message.
 */
#include <gtest/gtest.h>

#include "Core/Errors.h"
#include "Serializer/FlowGraphContext.h"
#include "Serializer/FlowOrdering.h"
#include "XmlTestSupport.h"

using namespace Halvex::Corvane;

namespace {

struct PlacedNode {
  std::string name;
  // Slot the output goes to. Slot 0 is the flow's input, which roots read, so the first root that
  // is not in place writes slot 1.
  int32_t outputFrame;
  // Slots read, in input order rather than execution order: join in diamond.xml has {3, 2}
  // although the writer of slot 2 runs first.
  std::vector<uint32_t> inputFrames;
  bool root;
};

struct Plan {
  std::vector<PlacedNode> nodes;  // in execution order
  // First position, end position and loop mark. The end is exclusive, so {1, 4, true} covers
  // positions 1, 2 and 3.
  std::vector<std::tuple<uint64_t, uint64_t, bool>> partitions;
  // Counts slot 0 too: a plan that uses slots 0, 1 and 2 has a frameCount of 3.
  uint32_t frameCount;
};

// Needs a sorted context. Nodes are looked up by vertex, so the list follows context.order and not
// the order of declaration in the XML.
Plan PlanOf(const FlowGraphContext& context) {
  Plan plan{{}, {}, context.frameCount};
  for (const FlowVertex vertex : context.order) {
    const auto& node = context.GetNodeDescription(vertex);
    plan.nodes.push_back({node.name, node.outputFrame, node.inputFrames, (node.flags & NodeFlagRoot) != 0});
  }
  for (const auto& partition : context.partitions) {
    plan.partitions.emplace_back(partition.first, partition.end, partition.loop);
  }
  return plan;
}

void ExpectPlan(const Plan& actual, const Plan& expected, const std::string& flow) {
  // A size mismatch ends this helper before the loop can index past the shorter list. ASSERT_EQ
  // returns only from ExpectPlan, so the calling test goes on with its next case.
  ASSERT_EQ(actual.nodes.size(), expected.nodes.size()) << flow;
  for (std::size_t i = 0; i < expected.nodes.size(); ++i) {
    EXPECT_EQ(actual.nodes[i].name, expected.nodes[i].name) << flow << " position " << i;
    EXPECT_EQ(actual.nodes[i].outputFrame, expected.nodes[i].outputFrame) << flow << " " << expected.nodes[i].name;
    EXPECT_EQ(actual.nodes[i].inputFrames, expected.nodes[i].inputFrames) << flow << " " << expected.nodes[i].name;
    EXPECT_EQ(actual.nodes[i].root, expected.nodes[i].root) << flow << " " << expected.nodes[i].name;
  }
  EXPECT_EQ(actual.partitions, expected.partitions) << flow;
  EXPECT_EQ(actual.frameCount, expected.frameCount) << flow;
}

class XmlFlowOrderingTest : public ::testing::Test {
 protected:
  // Leaves the sorted result in context for the test to inspect. The graph element is added here,
  // so callers pass only what goes inside it.
  void Sort(const std::string& body) {
    context.OpenFlowFile(directory.Write("flow.xml", "<graph>" + body + "</graph>"), {});
    context.SortTopologically();
  }

  TemporaryDirectory directory;
  FlowGraphContext context;
};

}  // namespace

// The fixture flows that also run end to end, with their execution plans.
TEST(XmlFlowFixtureOrderingTest, FixtureFlowsGiveTheirPlans) {
  const std::string data = std::string(CORVANE_TEST_DATA_DIR) + "/xml/";
  struct Case {
    std::string file;
    Plan plan;
    std::vector<std::string> variables = {};
  };
  // In chain.xml, a reads slot 1 and writes slot 2; nothing needs slot 1 after that, so b writes 1
  // again and three slots are enough. In diamond.xml both branches read slot 1, so it stays taken
  // until the second has run and join can reuse it. In loop.xml, body reads slot 1 inside the
  // loop, and the slot is written again only by sink, after the loop's partition has ended.
  const Case cases[] = {
      {"chain.xml",
       {{{"xmlSource.src", 1, {0}, true}, {"xmlStep.a", 2, {1}, false}, {"xmlStep.b", 1, {2}, false}},
        {{0, 3, false}},
        3},
       {}},
      {"diamond.xml",
       {{{"xmlSource.src", 1, {0}, true},
         {"xmlStep.right", 2, {1}, false},
         {"xmlStep.left", 3, {1}, false},
         {"xmlStep.join", 1, {3, 2}, false}},
        {{0, 4, false}},
        4},
       {}},
      {"anyparent.xml",
       {{{"xmlSource.odd", 1, {0}, true}, {"xmlSource.even", 2, {0}, true}, {"xmlStep.join", 3, {2, 1}, false}},
        {{0, 3, false}},
        4},
       {}},
      {"loop.xml",
       {{{"xmlSource.src", 1, {0}, true},
         {"xmlStep.begin", 2, {1}, false},
         {"xmlStep.body", 3, {2, 1}, false},
         {"xmlLoop.end", 2, {3}, false},
         {"xmlStep.sink", 1, {2}, false}},
        {{0, 1, false}, {1, 4, true}, {4, 5, false}},
        4},
       {}},
      {"inplace.xml",
       {{{"xmlSource.src", 1, {0}, true},
         {"xmlStep.a", 1, {1}, false},
         {"xmlStep.b", 1, {1}, false},
         {"xmlStep.c", 2, {1}, false}},
        {{0, 4, false}},
        3},
       {}},
      {"sharedmemory.xml",
       {{{"xmlSource.src", 1, {0}, true}, {"xmlShared.first", 2, {1}, false}, {"xmlShared.second", 1, {2}, false}},
        {{0, 3, false}},
        3},
       {}},
      {"params/params.xml",
       {{{"xmlSource.src", 1, {0}, true}, {"xmlStep.scaled", 2, {1}, false}}, {{0, 2, false}}, 3},
       {"flows.root=" + data + "params", "gain=7"}},
  };
  for (const auto& c : cases) {
    FlowGraphContext context;
    context.OpenFlowFile(data + c.file, c.variables);
    context.SortTopologically();
    ExpectPlan(PlanOf(context), c.plan, c.file);
  }
}

TEST_F(XmlFlowOrderingTest, EmptyGraph) {
  Sort("");
  EXPECT_TRUE(context.order.empty());
  EXPECT_TRUE(context.partitions.empty());
  // The input slot is counted even when there is no node to read it.
  EXPECT_EQ(context.frameCount, 1u);
}

TEST_F(XmlFlowOrderingTest, SlotEdgeCases) {
  // An in-place root writes the input slot; a doubled connection is read once;
  // a sink's slot is taken again by the next node.
  Sort(R"(<processing><r processInplace='true'/><s/><t/><u/></processing>
          <connections><r to='s'/><s to='t'/><s to='t'/><r to='u'/></connections>)");
  // u writes slot 1, but nothing reads it, so s may write 1 as well. t reads 1 while it writes, so
  // it gets slot 2. Its input list is {1}, not {1, 1}.
  ExpectPlan(PlanOf(context),
             {{{"r", 0, {0}, true}, {"u", 1, {0}, false}, {"s", 1, {0}, false}, {"t", 2, {1}, false}},
              {{0, 4, false}},
              3},
             "edge cases");
}

TEST_F(XmlFlowOrderingTest, LoopsAndPartitions) {
  // A one-node loop between ordinary nodes, and a second loop after it.
  Sort(R"(<processing>
            <a/><solo subgraphBegin='first' subgraphEnd='first'/><b/>
            <c subgraphBegin='second'/><d/><e subgraphEnd='second'/><f/>
          </processing>
          <connections><a><solo><b><c><d><e><f/></e></d></c></b></solo></a></connections>)");
  const Plan plan = PlanOf(context);
  std::vector<std::string> names;
  for (const auto& node : plan.nodes) {
    names.push_back(node.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "solo", "b", "c", "d", "e", "f"}));
  // solo alone fills {1, 2, true}, and c, d and e fill {3, 6, true}. The plain nodes around them
  // get partitions of their own, and together the ranges cover positions 0 to 6 without a gap.
  EXPECT_EQ(plan.partitions, (std::vector<std::tuple<uint64_t, uint64_t, bool>>{
                                 {0, 1, false}, {1, 2, true}, {2, 3, false}, {3, 6, true}, {6, 7, false}}));
  EXPECT_EQ(context.subgraphSequence, (std::vector<std::size_t>{0, 1}));
}

TEST_F(XmlFlowOrderingTest, LoopRunsAsOneBlockWherePlacedFirst) {
  // The graph order would interleave x between the loop's nodes.
  Sort(R"(<processing><src/><b subgraphBegin='l'/><x/><m/><e subgraphEnd='l'/></processing>
          <connections><src><b><m><e/></m></b><x/></src></connections>)");
  std::vector<std::string> names;
  for (const auto vertex : context.order) {
    names.push_back(context.GetNodeDescription(vertex).name);
  }
  // A loop partition is a single range of positions, so b, m and e must be adjacent; x, which
  // depends on src alone, goes in front of them.
  EXPECT_EQ(names, (std::vector<std::string>{"src", "x", "b", "m", "e"}));
}

TEST_F(XmlFlowOrderingTest, SubgraphNodesAreThoseOnPathsFromBeginToEnd) {
  Sort(R"(<processing><pre/><b/><p/><q/><side/><e/><post/></processing>
          <connections><pre><b><p><e><post/></e></p><q><e/></q><side/></b></pre></connections>)");
  FlowGraphContext plain;
  plain.OpenFlowFile(directory.Write("plain.xml", R"(<graph><processing><pre/><b/><p/><q/><side/><e/><post/></processing>
          <connections><pre><b><p><e><post/></e></p><q><e/></q><side/></b></pre></connections></graph>)"),
                     {});
  // Vertices are numbered in declaration order: pre is 0, b is 1, e is 5. side can be reached from
  // b but does not lead to e, so it is left out, as are pre and post.
  const auto members = CollectSubgraphNodes(plain.graph, 1, 5);
  EXPECT_EQ(members, (std::set<FlowVertex>{1, 2, 3, 5}));
  // With begin equal to end the result is that one node; with the two swapped there is no path and
  // the result is empty.
  EXPECT_EQ(CollectSubgraphNodes(plain.graph, 2, 2), (std::set<FlowVertex>{2}));
  EXPECT_TRUE(CollectSubgraphNodes(plain.graph, 5, 1).empty());
}

TEST_F(XmlFlowOrderingTest, WideGraphsAreCollectedQuickly) {
  // 2^40 paths from begin to end through a ladder of 40 diamonds.
  std::string processing = "<b0/>";
  std::string connections;
  for (int i = 0; i < 40; ++i) {
    const std::string here = "b" + std::to_string(i);
    const std::string next = "b" + std::to_string(i + 1);
    // Stage i adds its two sides and then the next rung, so b0 is vertex 0 and b40 the last
    // vertex, which the check below relies on.
    processing += "<l" + std::to_string(i) + "/><r" + std::to_string(i) + "/><" + next + "/>";
    connections += "<" + here + "><l" + std::to_string(i) + " to='" + next + "'/><r" + std::to_string(i) + " to='" +
                   next + "'/></" + here + ">";
  }
  FlowGraphContext ladder;
  ladder.OpenFlowFile(directory.Write("ladder.xml", "<graph><processing>" + processing + "</processing><connections>" +
                                                        connections + "</connections></graph>"),
                      {});
  // The set must hold all 121 nodes: b0 plus 3 for each of the 40 stages. Walking the paths one by
  // one would not finish in practical time.
  EXPECT_EQ(CollectSubgraphNodes(ladder.graph, 0, ladder.VertexCount() - 1).size(), ladder.VertexCount());
}

TEST_F(XmlFlowOrderingTest, RefusedGraphs) {
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      // The feeder f of the loop's middle node stands behind the loop's block.
      {R"(<processing><src/><f/><b subgraphBegin='l'/><m/><e subgraphEnd='l'/></processing>
          <connections><src><f to='m'/><b to='m'/></src><m to='e'/></connections>)",
       "Node 'm' would run before its parent 'f'; connect the parent ahead of the subgraph"},
      // Two loops sharing a node that is not nested in either.
      {R"(<processing><a subgraphBegin='one'/><b subgraphEnd='one' subgraphBegin='two'/><c subgraphEnd='two'/></processing>
          <connections><a><b><c/></b></a></connections>)",
       "Subgraphs one and two share node 'b'; a node can run in one loop only"},
      // A loop inside another one: partitions are flat.
      {R"(<processing><a subgraphBegin='outer'/><b subgraphBegin='inner'/><c subgraphEnd='inner'/><d subgraphEnd='outer'/></processing>
          <connections><a><b><c><d/></c></b></a></connections>)",
       "Subgraphs inner and outer share node 'b'; a node can run in one loop only"},
  };
  for (const auto& c : cases) {
    FlowGraphContext fresh;
    fresh.OpenFlowFile(directory.Write("bad.xml", "<graph>" + c.body + "</graph>"), {});
    try {
      fresh.SortTopologically();
      // Reached only when sorting accepts the graph. ADD_FAILURE records that without leaving the
      // test, so the remaining cases still run.
      ADD_FAILURE() << c.message;
    } catch (const FlowConfigurationError& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

TEST_F(XmlFlowOrderingTest, CycleIsNotADag) {
  // Opening accepts the cycle; only sorting finds it. This call stands outside the try block, so
  // an exception from it would fail the test.
  context.OpenFlowFile(directory.Write("cycle.xml", "<graph><processing><a/><b/></processing>"
                                                    "<connections><a to='b'/><b to='a'/></connections></graph>"),
                       {});
  try {
    context.SortTopologically();
    FAIL();
  } catch (const boost::not_a_dag& error) {
    // The Boost exception arrives unchanged, not as a FlowConfigurationError, in line with the run
    // tests, where a cycle gives CORVANE_ERROR_UNSPECIFIED.
    EXPECT_STREQ(error.what(), "The graph must be a DAG.");
  }
}

TEST_F(XmlFlowOrderingTest, LoopWhoseEndIsUnreachableHasNoPartition) {
  // The only connection leads from the end node e to the begin node b, so no path runs from begin
  // to end. The flow is still accepted, and both nodes run in one plain partition.
  Sort(R"(<processing><e subgraphEnd='l'/><b subgraphBegin='l'/></processing><connections><e to='b'/></connections>)");
  ASSERT_EQ(context.partitions.size(), 1u);
  EXPECT_FALSE(context.partitions[0].loop);
  EXPECT_TRUE(context.subgraphSequence.empty());
}
