// The simple presence node against damaged cluster frames and parameter
// sets, under the sanitizers: each is taken or refused with the node's own
// texts (or a parameter warning), never a crash or a read past the data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "SimpleNodeFrames.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
namespace Serialization = Halvex::Serialization;

namespace {

// Compared in full with what the node throws, so a change of wording there has to be repeated
// here.
const std::string kMissingClusters =
    "AppLogicSimpleNode expected signal SIGNAL_SEMANTIC_CLUSTER / ARRAY_SEMANTIC_CLUSTER_PD1.";
const std::string kMissingPower =
    "AppLogicSimpleNode expected signal SIGNAL_SEMANTIC_CLUSTER / ARRAY_SEMANTIC_POWER_PER_BIN.";
const std::string kBadType = "Semantic has bad datatype.";
// Stands for a call that did not throw, so that one string column can hold either kind of expected
// outcome.
const std::string kContinue = "Continue";

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// An array of any stored type whose shape (none, empty or any list) need
// not agree with its data.
enum class Stored { Float, Int32, FloatTypeInInt32Vector };
// The returned builder runs later, when the frame is written, so it captures shape and values by
// copy. It checks nothing, which is what lets a test store contradictory arrays.
ValueBuilder Array(Stored stored, std::optional<std::vector<uint16_t>> shape, std::vector<float> values) {
  return [=](flatbuffers::FlatBufferBuilder& fbb) {
    const std::vector<int32_t> integers(values.size(), 1);
    // A null pointer leaves the shape out of the buffer altogether, while an empty list is stored
    // as a shape without dimensions. The node meets these as two different inputs.
    const auto* dimensions = shape ? &*shape : nullptr;
    switch (stored) {
      case Stored::Float:
        return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Float32, dimensions, nullptr,
                                                       nullptr, nullptr, &values);
      case Stored::Int32:
        return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Int32, dimensions, nullptr,
                                                       nullptr, &integers);
      // Leaves the switch for the return below, where the type says Float32 but the numbers sit in
      // the int32 vector and the float vector is absent.
      case Stored::FloatTypeInInt32Vector:
        break;
    }
    return Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Float32, dimensions, nullptr,
                                                   nullptr, &integers);
  };
}

// Appends identical cluster rows into one flat list; a matching shape is {count, 10}.
std::vector<float> Rows(std::size_t count, float distance = 2.0f, float strength = 50.0f) {
  std::vector<float> rows;
  for (std::size_t i = 0; i < count; ++i) {
    const auto row = ClusterRow(distance, strength);
    rows.insert(rows.end(), row.begin(), row.end());
  }
  return rows;
}

// What one Process call did: "Continue" or the text of what it threw.
std::string Outcome(NodeUnderTest& node) {
  try {
    // An exception returns its text from the handler, so the record below is read only after a
    // call that completed.
    EXPECT_EQ(node.Process(), ProcessResult::Continue);
  } catch (const std::exception& error) {
    return error.what();
  }
  // Whatever came in, the record is well formed.
  const auto record = HumanPresence(Bytes(node.Out()));
  // ASSERT_EQ needs a function returning void, so the size is expected here and tested again below
  // before any entry is read.
  EXPECT_EQ(record.size(), 5u);
  if (record.size() == 5u) {
    EXPECT_TRUE(record[0] == 0 || record[0] == 1);
    EXPECT_EQ(record[2], 0);
    EXPECT_EQ(record[4], 0);
  }
  return kContinue;
}

std::unique_ptr<NodeUnderTest> PresentNode(bool debug) {
  auto node = std::make_unique<NodeUnderTest>("AppLogicSimpleNode");
  // M must not exceed N, or BuildUp refuses the node; 0 of 1 and 16 of 16 both satisfy this.
  TestParameterSet parameters =
      OwnSection({{Fnv1a("M"), Int32Value({0, 16})}, {Fnv1a("N"), Int32Value({1, 16})}});
  parameters.Set(kNodeSection, Fnv1a("EnableDebug"), BoolValue({static_cast<uint8_t>(debug)}));
  node->Configure(parameters);
  // Comes after Configure, since it is the step that judges the parameters.
  node->node->BuildUp();
  return node;
}

TEST(AppLogicSimpleBadInputTest, DamagedClusterFrames) {
  const std::vector<float> power(4, 1.0f);
  struct Case {
    const char* what;
    bool debug;
    std::vector<std::pair<uint32_t, ValueBuilder>> arrays;
    std::string outcome;
  };
  const uint32_t pd1 = ARRAY_SEMANTIC_CLUSTER_PD1;
  const uint32_t powerArray = ARRAY_SEMANTIC_POWER_PER_BIN;
  // The shape has to match the number of values exactly, in both directions, and zero rows are a
  // valid frame. Nine dimensions of 65535 multiply to about 2^144, far past 64 bits, so a product
  // that wraps around must not pass for the ten values given. The power array is required only
  // with debug on.
  const Case cases[] = {
      {"no rows", false, {{pd1, Array(Stored::Float, Shape{0, 10}, {})}}, kContinue},
      {"one row", false, {{pd1, Array(Stored::Float, Shape{1, 10}, Rows(1))}}, kContinue},
      {"rows without columns", false, {{pd1, Array(Stored::Float, Shape{1}, Rows(1))}}, kMissingClusters},
      {"no shape", false, {{pd1, Array(Stored::Float, std::nullopt, Rows(1))}}, kMissingClusters},
      {"empty shape", false, {{pd1, Array(Stored::Float, Shape{}, Rows(1))}}, kMissingClusters},
      {"int32 rows", false, {{pd1, Array(Stored::Int32, Shape{1, 10}, Rows(1))}}, kBadType},
      {"float type, int32 vector", false, {{pd1, Array(Stored::FloatTypeInInt32Vector, Shape{1, 10}, Rows(1))}},
       kMissingClusters},
      {"a row of five values", false, {{pd1, Array(Stored::Float, Shape{1, 5}, {0, 1, 2, 3, 4})}}, kMissingClusters},
      {"shape promises three rows, one given", false, {{pd1, Array(Stored::Float, Shape{3, 10}, Rows(1))}},
       kMissingClusters},
      {"shape promises one row, three given", false, {{pd1, Array(Stored::Float, Shape{1, 10}, Rows(3))}},
       kMissingClusters},
      {"huge row counts", false,
       {{pd1, Array(Stored::Float, Shape{65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535, 65535}, Rows(1))}},
       kMissingClusters},
      {"NaN and infinite values", false, {{pd1, Array(Stored::Float, Shape{1, 10}, Rows(1, kNaN, -kInf))}},
       kContinue},
      {"infinite distance", false, {{pd1, Array(Stored::Float, Shape{1, 10}, Rows(1, kInf, kNaN))}}, kContinue},
      {"only the power array", true, {{powerArray, Array(Stored::Float, Shape{1, 4}, power)}}, kMissingClusters},
      {"debug without power", true, {{pd1, Array(Stored::Float, Shape{1, 10}, Rows(1))}}, kMissingPower},
      {"debug, power without shape", true,
       {{pd1, Array(Stored::Float, Shape{1, 10}, Rows(1))}, {powerArray, Array(Stored::Float, std::nullopt, power)}},
       kMissingPower},
      {"debug, int32 power", true,
       {{pd1, Array(Stored::Float, Shape{1, 10}, Rows(1))}, {powerArray, Array(Stored::Int32, Shape{1, 4}, power)}},
       kBadType},
      {"debug, power of another shape than its data", true,
       {{pd1, Array(Stored::Float, Shape{0, 10}, {})}, {powerArray, Array(Stored::Float, Shape{2, 9}, power)}},
       kContinue},
  };
  for (const Case& c : cases) {
    // A new node for each case, so no presence state carries over from one damaged frame to the
    // next.
    auto node = PresentNode(c.debug);
    WriteRawFrame(node->In(), SIGNAL_SEMANTIC_CLUSTER, c.arrays);
    EXPECT_EQ(Outcome(*node), c.outcome) << c.what;
  }
  // A slot never written and a frame of another signal.
  auto node = PresentNode(false);
  EXPECT_EQ(Outcome(*node), kMissingClusters);
  // The array is sound and has the right id, but it sits under another signal, which counts the
  // same as missing clusters.
  WriteRawFrame(node->In(), SIGNAL_SEMANTIC_HUMAN_PRESENCE, {{ARRAY_SEMANTIC_CLUSTER_PD1, Array(Stored::Float, Shape{1, 10}, Rows(1))}});
  EXPECT_EQ(Outcome(*node), kMissingClusters);
  // No input slot at all.
  node->inputs.clear();
  EXPECT_EQ(Outcome(*node), "Empty input to AppLogicSimpleNode.");
}

TEST(AppLogicSimpleBadInputTest, SeededFrameMutations) {
  const uint16_t dimensions[] = {0, 1, 2, 8, 10, 65535};
  const std::size_t counts[] = {0, 1, 7, 8, 10, 20, 30};
  // 3.0e38 is close to the largest float, so adding or multiplying such values overflows to
  // infinity inside the node.
  const float specials[] = {kNaN, kInf, -kInf, 3.0e38f, -3.0e38f, 2.5f};
  const std::vector<std::string> accepted = {kContinue, kMissingClusters, kMissingPower, kBadType};
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    // The seed alone determines the frame, so the number printed on a failure is enough to build
    // the same frame again.
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    std::optional<std::vector<uint16_t>> shape;
    // One frame in five has no shape at all; the others get zero to three dimensions, so the empty
    // shape occurs too.
    if (pick(5) != 0) {
      shape.emplace();
      for (std::size_t d = pick(4); d > 0; --d) shape->push_back(dimensions[pick(std::size(dimensions))]);
    }
    std::vector<float> values(counts[pick(std::size(counts))]);
    for (float& value : values) value = specials[pick(std::size(specials))];
    // The 3 has to follow the number of enumerators in Stored.
    const auto stored = static_cast<Stored>(pick(3));
    const bool debug = pick(2) == 1;
    std::vector<std::pair<uint32_t, ValueBuilder>> arrays{{ARRAY_SEMANTIC_CLUSTER_PD1, Array(stored, shape, values)}};
    // 0 leaves the power array out, 1 gives floats with a matching shape, 2 floats without a
    // shape, and 3 int32 values without a shape.
    if (const std::size_t power = pick(4); power != 0) {
      arrays.emplace_back(ARRAY_SEMANTIC_POWER_PER_BIN,
                          Array(power == 3 ? Stored::Int32 : Stored::Float,
                                power == 1 ? std::optional<std::vector<uint16_t>>(Shape{1, 3}) : std::nullopt,
                                {1.0f, 2.0f, 3.0f}));
    }
    auto node = PresentNode(debug);
    WriteRawFrame(node->In(), SIGNAL_SEMANTIC_CLUSTER, arrays);
    const std::string outcome = Outcome(*node);
    // The exact outcome of a random frame is not predicted; it has to be one of the four known
    // ones.
    EXPECT_NE(std::find(accepted.begin(), accepted.end(), outcome), accepted.end()) << "seed " << seed << ": " << outcome;
  }
}

TEST(AppLogicSimpleBadInputTest, SeededParameterSets) {
  const int32_t extremes[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1, 3, 16, 17,
                              std::numeric_limits<int32_t>::max()};
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
    // Builds zero to three numbers from the extremes in the chosen type; type 0 is the int32 the
    // node expects.
    const auto value = [&](std::size_t type) -> ValueBuilder {
      std::vector<int32_t> numbers(pick(4));
      for (int32_t& number : numbers) number = extremes[pick(std::size(extremes))];
      switch (type) {
        case 0:
          return Int32Value(numbers);
        case 1:
          return FloatValue(std::vector<float>(numbers.begin(), numbers.end()));
        case 2:
          // Negative numbers wrap modulo 2^32 here, so -1 becomes 4294967295.
          return UInt32Value(std::vector<uint32_t>(numbers.begin(), numbers.end()));
        default:
          return StringValue({"3, 4"});
      }
    };
    // Created before the node, so that warnings logged while it is configured are caught.
    LogCapture log;
    NodeUnderTest node("AppLogicSimpleNode");
    // One time in six the parameter gets one of the three wrong types, otherwise int32.
    const std::size_t mType = pick(6) == 0 ? 1 + pick(3) : 0;
    const std::size_t nType = pick(6) == 0 ? 1 + pick(3) : 0;
    node.Configure(OwnSection({{Fnv1a("M"), value(mType)}, {Fnv1a("N"), value(nType)}}));
    for (const auto& text : log.At(LogLevel::Warning)) {
      // Searching backwards from position 0 can match only at the start, so this tests for a
      // prefix.
      EXPECT_EQ(text.rfind("Parameter type mismatch: ", 0), 0u) << text;
    }
    try {
      node.node->BuildUp();
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(), "Invalid configuration of AppLogicSimpleNode: M > N");
      // A refused node was not built up and must not be processed. Any other exception type leaves
      // the test and fails it.
      continue;
    }
    // Twenty frames outlast windows of 16 and 17. Each third one is empty, so the windows see hits
    // as well as misses.
    for (int frame = 0; frame < 20; ++frame) {
      WriteClusterFrame(node.In(), static_cast<uint32_t>(frame), frame % 3 == 0 ? std::vector<float>{} : Rows(1));
      EXPECT_EQ(Outcome(node), kContinue);
    }
  }
}

}  // namespace
