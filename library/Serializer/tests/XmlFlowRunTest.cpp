#include <gtest/gtest.h>

#include <map>

#include "Core/FlowRunner.h"
#include "Nodes/NodeFactoryNative.h"
#include "Serializer/LinearFlowSerializer.h"
#include "Serializer/ParameterFile.h"
#include "Serializer/XmlFlowEntries.h"
#include "XmlTestNodes.h"
#include "XmlTestSupport.h"

using namespace Halvex::Corvane;
using XmlFlowTest::Ids;

namespace {

const std::string kData = std::string(CORVANE_TEST_DATA_DIR) + "/xml/";

using Traces = std::map<uint32_t, std::vector<std::vector<uint32_t>>>;

// A handle's parts: serializer, runner and the frames tapped by the host.
class FlowHost {
 public:
  FlowHost() {
    XmlFlowTest::RegisterNodes();
    runner_.SetTap([this](uint32_t id, gsl::span<const uint8_t> bytes) {
      taps[id].push_back(XmlFlowTest::ReadTrace(bytes));
      return true;
    });
  }

  void Load(const XmlFlowRequest& request) { LoadXmlFlow(request, serializer, runner_); }
  void LoadLinear(const std::string& path) {
    std::vector<uint8_t> bytes;
    LinearFlowSerializerBase::ReadAll(bytes, path);
    serializer.LoadFromBytes(runner_, bytes);
  }
  Traces Run() {
    taps.clear();
    runner_.StartRun();
    for (int cycle = 0; cycle < 100 && runner_.RunCycle() != ProcessResult::EndOfData; ++cycle) {
    }
    runner_.TearDown();
    return taps;
  }

  NodeFactoryNative factory;
  LinearFlowSerializer<NodeFactoryNative> serializer{factory};
  Traces taps;

 private:
  FlowRunner runner_;
};

std::vector<std::vector<uint32_t>> Repeated(const std::vector<uint32_t>& trace, std::size_t times) {
  return std::vector<std::vector<uint32_t>>(times, trace);
}

struct RunCase {
  const char* name;
  XmlFlowRequest request;
  Traces expected;
};

XmlFlowRequest Flow(std::string path, std::vector<std::string> variables = {}, std::vector<std::string> includes = {},
                    std::vector<std::string> attachIds = {}, std::optional<std::string> augmentFile = std::nullopt) {
  return {std::move(path), std::move(variables), std::move(includes), std::move(attachIds), std::move(augmentFile)};
}

std::vector<RunCase> RunCases() {
  const std::string augment = kData + "augment/";
  return {
      {"chain", Flow(kData + "chain.xml"), {{Fnv1a("xmlStep.b"), Repeated(Ids({"xmlSource.src", "xmlStep.a", "xmlStep.b"}), 4)}}},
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
       Flow(augment + "main.xml", {}, {}, {}, augment + "augment_append.xml"),
       {{Fnv1a("xmlStep.out"),
         Repeated(Ids({"xmlSource.pre", "xmlStep.prefix", "xmlSource.src", "xmlStep.mid", "xmlStep.out"}), 4)},
        {Fnv1a("xmlStep.post2"), Repeated(Ids({"xmlSource.pre", "xmlStep.prefix", "xmlSource.src", "xmlStep.mid",
                                                "xmlStep.post1", "xmlStep.post2"}),
                                           4)}}},
      {"includes",
       Flow(augment + "main.xml", {}, {augment + "pre.xml", augment + "post.xml"}, {"xmlStep.mid"}),
       {{Fnv1a("xmlStep.post2"), Repeated(Ids({"xmlSource.src", "xmlSource.pre", "xmlStep.prefix", "xmlStep.mid",
                                                "xmlStep.post1", "xmlStep.post2"}),
                                           4)}}},
      {"entries inside the flow",
       Flow(augment + "embedded.xml"),
       {{Fnv1a("xmlStep.out"), Repeated(Ids({"xmlSource.src", "xmlStep.mid", "xmlStep.out"}), 4)},
        {Fnv1a("xmlStep.tail"), Repeated(Ids({"xmlSource.src", "xmlStep.mid", "xmlStep.tail"}), 4)}}},
  };
}

class XmlFlowRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto bias = Parameter::ParseParameterText("[xmlStep.scaled]\nbias = 11;\n");
    ::setenv("CORVANE_XML_TEST_PARB", directory.Write("bias.parb", std::string(bias.begin(), bias.end())).c_str(), 1);
  }
  void TearDown() override { ::unsetenv("CORVANE_XML_TEST_PARB"); }

  TemporaryDirectory directory;
};

}  // namespace

TEST_F(XmlFlowRunTest, FixtureFlowsRunFromXmlAndFromTheirConversion) {
  for (const auto& c : RunCases()) {
    FlowHost host;
    host.Load(c.request);
    EXPECT_EQ(host.Run(), c.expected) << c.name << " (XML)";

    const std::string linear = directory.Path("converted.flow");
    ConvertXmlFlow(c.request, host.serializer, linear, std::nullopt);
    FlowHost fromFile;
    fromFile.LoadLinear(linear);
    EXPECT_EQ(fromFile.Run(), c.expected) << c.name << " (linear flow file)";
  }
}

TEST_F(XmlFlowRunTest, LoadedFlowRunsAfterAConversion) {
  FlowHost host;
  host.Load(Flow(kData + "diamond.xml"));
  ConvertXmlFlow(Flow(kData + "loop.xml"), host.serializer, directory.Path("loop.flow"), directory.Path("loop.dot"));
  const auto traces = host.Run();
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(traces.begin()->first, Fnv1a("xmlStep.join"));
  EXPECT_EQ(traces.begin()->second.size(), 4u);
}
