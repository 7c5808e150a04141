// XML flows end to end through the C interface: fixture flows with test
// nodes and a host tap, their conversions, and the result codes of errors.
#include <gtest/gtest.h>

#include <map>

#include "Serializer/ParameterFile.h"
#include "XmlTestHost.h"
#include "XmlTestNodes.h"
#include "XmlTestSupport.h"

using namespace Halvex::Corvane;
using namespace XmlFlowTest;

namespace {

const std::string kData = std::string(CORVANE_TEST_DATA_DIR) + "/xml/";
// Built from kData, which must stay defined above it: such objects are initialized in their order
// of definition within a source file.
const std::string kAugment = kData + "augment/";

std::vector<std::vector<uint32_t>> Repeated(const std::vector<uint32_t>& trace, std::size_t times) {
  return std::vector<std::vector<uint32_t>>(times, trace);
}

struct RunCase {
  const char* name;
  // Flow takes the flow file, then name=value variables, extra flow files, the main-flow nodes
  // they refer to, and last an augment file.
  XmlFlowRequest request;
  // Keyed by the hash of the tapped node's name, with one list of numbers per frame.
  Traces expected;
};

// Sources deliver 4 frames unless their parameters say otherwise.
std::vector<RunCase> RunCases() {
  // A trace grows along the flow: a node's output holds the traces of its inputs in input order,
  // followed by its own id. In the diamond, join therefore sees src, left, src, right and then
  // itself, with src twice because both branches carry it. The any-parent join takes one parent
  // per frame, so even and odd alternate. In the shared memory flow the numbers come from a count
  // that both nodes advance and that lasts across frames: 1 and 2 in the first frame, 3 and 4 in
  // the second.
  return {
      {"chain",
       Flow(kData + "chain.xml"),
       {{Fnv1a("xmlStep.b"), Repeated(Ids({"xmlSource.src", "xmlStep.a", "xmlStep.b"}), 4)}}},
      {"diamond",
       Flow(kData + "diamond.xml"),
       {{Fnv1a("xmlStep.join"),
         Repeated(Ids({"xmlSource.src", "xmlStep.left", "xmlSource.src", "xmlStep.right", "xmlStep.join"}), 4)}}},
      {"any parent",
       Flow(kData + "anyparent.xml"),
       {{Fnv1a("xmlStep.join"),
         {Ids({"xmlSource.even", "xmlStep.join"}), Ids({"xmlSource.odd", "xmlStep.join"}),
          Ids({"xmlSource.even", "xmlStep.join"}), Ids({"xmlSource.odd", "xmlStep.join"})}}}},
      {"loop",
       Flow(kData + "loop.xml"),
       {{Fnv1a("xmlStep.sink"),
         Repeated(Ids({"xmlSource.src", "xmlStep.begin", "xmlSource.src", "xmlStep.body", "xmlLoop.end", "xmlStep.sink"}),
                  4)}}},
      {"in place",
       Flow(kData + "inplace.xml"),
       {{Fnv1a("xmlStep.c"), Repeated(Ids({"xmlSource.src", "xmlStep.a", "xmlStep.b", "xmlStep.c"}), 4)}}},
      {"shared memory",
       Flow(kData + "sharedmemory.xml"),
       {{Fnv1a("xmlShared.second"),
         {{Fnv1a("xmlSource.src"), 1, Fnv1a("xmlShared.first"), 2, Fnv1a("xmlShared.second")},
          {Fnv1a("xmlSource.src"), 3, Fnv1a("xmlShared.first"), 4, Fnv1a("xmlShared.second")},
          {Fnv1a("xmlSource.src"), 5, Fnv1a("xmlShared.first"), 6, Fnv1a("xmlShared.second")},
          {Fnv1a("xmlSource.src"), 7, Fnv1a("xmlShared.first"), 8, Fnv1a("xmlShared.second")}}}}},
      {"parameter files, host variables and the process environment",
       Flow(kData + "params/params.xml", {"flows.root=" + kData + "params", "gain=7"}),
       {{Fnv1a("xmlStep.scaled"), Repeated({Fnv1a("xmlSource.src"), 7, 11, Fnv1a("xmlStep.scaled")}, 2)}}},
      {"augment file",
       Flow(kAugment + "main.xml", {}, {}, {}, kAugment + "augment_append.xml"),
       {{Fnv1a("xmlStep.out"),
         Repeated(Ids({"xmlSource.pre", "xmlStep.prefix", "xmlSource.src", "xmlStep.mid", "xmlStep.out"}), 4)},
        {Fnv1a("xmlStep.post2"), Repeated(Ids({"xmlSource.pre", "xmlStep.prefix", "xmlSource.src", "xmlStep.mid",
                                                "xmlStep.post1", "xmlStep.post2"}),
                                           4)}}},
      {"includes",
       Flow(kAugment + "main.xml", {}, {kAugment + "pre.xml", kAugment + "post.xml"}, {"xmlStep.mid"}),
       {{Fnv1a("xmlStep.post2"), Repeated(Ids({"xmlSource.src", "xmlSource.pre", "xmlStep.prefix", "xmlStep.mid",
                                                "xmlStep.post1", "xmlStep.post2"}),
                                           4)}}},
      {"entries inside the flow",
       Flow(kAugment + "embedded.xml"),
       {{Fnv1a("xmlStep.out"), Repeated(Ids({"xmlSource.src", "xmlStep.mid", "xmlStep.out"}), 4)},
        {Fnv1a("xmlStep.tail"), Repeated(Ids({"xmlSource.src", "xmlStep.mid", "xmlStep.tail"}), 4)}}},
  };
}

class XmlFlowRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scaled node's trace holds 7 from the request's gain variable and 11 from this file,
    // found through the environment. The variable must be set before the flow is loaded. Building
    // the string from iterators keeps all parsed bytes, including zeros.
    const auto bias = Parameter::ParseParameterText("[xmlStep.scaled]\nbias = 11;\n");
    ::setenv("CORVANE_XML_TEST_PARB", directory.Write("bias.parb", std::string(bias.begin(), bias.end())).c_str(), 1);
  }
  // The environment belongs to the whole process, so the variable would otherwise remain for tests
  // that run later.
  void TearDown() override { ::unsetenv("CORVANE_XML_TEST_PARB"); }

  TemporaryDirectory directory;
};

// Result of chain.xml, used below to show that another load or conversion left the loaded flow
// alone.
const Traces kChainTraces{{Fnv1a("xmlStep.b"), Repeated(Ids({"xmlSource.src", "xmlStep.a", "xmlStep.b"}), 4)}};

}  // namespace

TEST_F(XmlFlowRunTest, FixtureFlowsRunFromXmlAndFromTheirConversion) {
  for (const auto& c : RunCases()) {
    Host host;
    ASSERT_EQ(host.Load(c.request), CORVANE_OK) << c.name;
    EXPECT_EQ(host.Run(), c.expected) << c.name << " (XML)";

    // The same path serves all cases, so a conversion has to replace the file left by the case
    // before it.
    const std::string linear = directory.Path("converted.flow");
    // A null path means that this output is not wanted; here only the linear flow file is written.
    ASSERT_EQ(host.Convert(c.request, linear.c_str(), nullptr), CORVANE_OK) << c.name;
    // A second host loads the file, so its run cannot draw on anything the first host holds.
    Host fromFile;
    ASSERT_EQ(fromFile.LoadLinear(linear), CORVANE_OK) << c.name;
    EXPECT_EQ(fromFile.Run(), c.expected) << c.name << " (linear flow file)";
  }
}

TEST_F(XmlFlowRunTest, LoadedFlowRunsAfterAConversion) {
  Host host;
  ASSERT_EQ(host.Load(Flow(kData + "chain.xml")), CORVANE_OK);
  // Convert builds loop.xml in the host that holds chain.xml. The run afterwards must still give
  // the chain's traces.
  ASSERT_EQ(host.Convert(Flow(kData + "loop.xml"), directory.Path("loop.flow").c_str(),
                         directory.Path("loop.dot").c_str()),
            CORVANE_OK);
  EXPECT_EQ(host.Run(), kChainTraces);
}

// Each refused load or conversion gives its result code and log line, and the
// flow loaded before runs on as it was.
TEST_F(XmlFlowRunTest, RefusedFlowsKeepTheLoadedFlow) {
  // Used by the list.xml case, where list=1;2 puts a semicolon into the parameter text and is
  // refused. Parameter file names in these flows are relative; the gone.par case expects them to
  // resolve to the flow file's directory.
  directory.Write("list.par", "[xmlStep.a]\ngain = ${list};\n");
  const auto write = [&](const std::string& name, const std::string& body) {
    return directory.Write(name, "<graph>" + body + "</graph>");
  };
  struct Case {
    XmlFlowRequest request;
    int code;
    // Needed beside the code because several cases share one: policy.xml and twice.xml both give
    // CORVANE_ERROR_CONFIGURATION and differ only in this text.
    std::string logStart;
  };
  // Written without the helper because it must not be well formed: neither a nor processing is
  // closed.
  const std::string malformed = directory.Write("malformed.xml", "<graph><processing><a></graph>");
  // The calls to write run while this table is built, so the files exist before the first load. A
  // missing parameter file is a file error, but a missing augment file counts as a configuration
  // error. The cycle, the failed cast of 'yes' and the variable list come out as unspecified.
  const Case cases[] = {
      {Flow(malformed), CORVANE_ERROR_CONFIGURATION, "Flow load error: Error while opening flow file " + malformed},
      {Flow(write("cycle.xml", "<processing><xmlStep.a/><xmlStep.b/></processing>"
                               "<connections><xmlStep.a to='xmlStep.b'/><xmlStep.b to='xmlStep.a'/></connections>")),
       CORVANE_ERROR_UNSPECIFIED, "Unspecified error: The graph must be a DAG."},
      {Flow(write("policy.xml", "<processing><xmlStep.a processPolicy='Any'/></processing>")),
       CORVANE_ERROR_CONFIGURATION, "Configuration error: Unknown process policy"},
      {Flow(write("bool.xml", "<processing><xmlStep.a tapOutput='yes'/></processing>")), CORVANE_ERROR_UNSPECIFIED,
       "Unspecified error: bad lexical cast"},
      {Flow(write("missing_par.xml", "<processing><xmlStep.a><parameters><file>gone.par</file></parameters>"
                                     "</xmlStep.a></processing>")),
       CORVANE_ERROR_FILE, "File error: " + directory.Path("gone.par")},
      {Flow(write("list.xml", "<processing><xmlStep.a><parameters><file>list.par</file></parameters>"
                              "</xmlStep.a></processing>"),
            {"list=1;2"}),
       CORVANE_ERROR_UNSPECIFIED, "Unspecified error: Variable list used in parameter file contained one of"},
      {Flow(write("self_ref.xml", "<configuration><parameters rootDir='${dir}'/></configuration>"), {"dir=${dir}/x"}),
       CORVANE_ERROR_CONFIGURATION, "Configuration error: Variable dir refers to itself"},
      {Flow(write("twice.xml", "<processing><xmlStep.a/><xmlStep.a/></processing>")), CORVANE_ERROR_CONFIGURATION,
       "Configuration error: Duplicate node name: xmlStep.a"},
      {Flow(write("feeder.xml", "<processing><xmlSource.s/><xmlStep.f/><xmlStep.b subgraphBegin='l'/><xmlStep.m/>"
                                "<xmlLoop.e subgraphEnd='l'/></processing><connections><xmlSource.s>"
                                "<xmlStep.f to='xmlStep.m'/><xmlStep.b to='xmlStep.m'/></xmlSource.s>"
                                "<xmlStep.m to='xmlLoop.e'/></connections>")),
       CORVANE_ERROR_CONFIGURATION, "Configuration error: Node 'xmlStep.m' would run before its parent 'xmlStep.f'"},
      {Flow(kAugment + "main.xml", {}, {kAugment + "self.xml"}), CORVANE_ERROR_CONFIGURATION,
       "Flow load error: Augment flow nesting level > 4 is not supported"},
      {Flow(kAugment + "main.xml", {}, {kAugment + "pre.xml", kAugment + "pre.xml"}, {"xmlStep.mid", "xmlStep.out"}),
       CORVANE_ERROR_CONFIGURATION, "Configuration error: Merged node name xmlSource.pre is already used"},
      {Flow(kAugment + "main.xml", {}, {kAugment + "post.xml"}, {"xmlStep.none"}), CORVANE_ERROR_CONFIGURATION,
       "Configuration error: xmlStep.none node id not found in main-flow."},
      {Flow(kAugment + "main.xml", {}, {kAugment + "main.xml"}), CORVANE_ERROR_CONFIGURATION,
       "Flow load error: Multiple Main-Flow is not supported"},
      {Flow(kAugment + "main.xml", {}, {}, {}, directory.Path("no_list.xml")), CORVANE_ERROR_CONFIGURATION,
       "Flow load error: Error while opening augment flow file " + directory.Path("no_list.xml") +
           ": File was not found"},
  };
  Host host;
  // Loaded once and not again inside the loop, so the run that ends each case shows that the chain
  // survived all refusals so far.
  ASSERT_EQ(host.Load(Flow(kData + "chain.xml")), CORVANE_OK);
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(host.Load(c.request), c.code) << c.logStart;
    EXPECT_TRUE(log.Contains(LogLevel::Error, c.logStart)) << c.logStart;
    // Even with no output asked for, the flow is built and checked, so Convert gives the same code
    // as Load.
    EXPECT_EQ(host.Convert(c.request, nullptr, nullptr), c.code) << c.logStart;
    // Run can be repeated after one load: the chain delivers its 4 frames anew each time.
    EXPECT_EQ(host.Run(), kChainTraces) << c.logStart;
  }
}

TEST_F(XmlFlowRunTest, UnwritableOutputsAreFileErrors) {
  Host host;
  const std::string missingDir = directory.Path("no/such/dir/out");
  // No flow is loaded into this host; Convert needs only the request. Each call gives one path in
  // a directory that does not exist and leaves the other null, so the two outputs are checked
  // separately.
  EXPECT_EQ(host.Convert(Flow(kData + "chain.xml"), missingDir.c_str(), nullptr), CORVANE_ERROR_FILE);
  EXPECT_EQ(host.Convert(Flow(kData + "chain.xml"), nullptr, missingDir.c_str()), CORVANE_ERROR_FILE);
}
