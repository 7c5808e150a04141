// Bad input for the J9 host source: a target that damages its frames, ends
// its calls with any status or closes the link at any point, and seeded
// random DeviceID sections. Only the node's own errors may come out.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "J9TestSupport.h"
#include "Nodes/tests/NodeTestSupport.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

// What a Process threw ("" for nothing).
std::string ProcessError(NodeUnderTest& node, ProcessResult& result) {
  try {
    // Assigned only when Process returns, so after a throw the caller still holds the value it
    // passed in.
    result = node.Process();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

// One node reads the whole damage table over a single stream, so each case also shows that the
// node goes on to the next good frame after the error.
TEST(J9HostSourceBadInputTest, DamagedFramesAmongGoodOnes) {
  // Frame n carries counter n (both halves) unless damaged.
  const std::vector<std::pair<std::string, std::string>> damage = {
      {"mismatch", "TRX framecounter mismatch: trx0 5 != trx1 6"},
      {"no-rf", kMissingRf},
      {"rf-int32", "Semantic has bad datatype."},
      {"rf-empty", kMissingRf},
      {"short-rf", kMissingRf},
      {"shape1d", kMissingRf},
      {"tx-float", "Semantic has bad datatype."},
      {"rx-int32", "Semantic has bad datatype."},
      {"garbage", "J9HostSource run error: 128"},
      {"no-masks", ""},
  };
  // With ten kinds of damage the stream has 21 frames: the odd ones are damaged, the even ones
  // good, and the last, frame 20, shows recovery from the final entry.
  std::vector<std::string> knobs = {"--frames", std::to_string(2 * damage.size() + 1)};
  for (size_t i = 0; i < damage.size(); ++i) {
    // Entry i damages frame 2 * i + 1, so "rf-int32" at index 2 hits frame 5, and 5 / 2 gives the
    // index back when the error is checked.
    knobs.insert(knobs.end(), {"--mutate", damage[i].first + "@" + std::to_string(2 * i + 1)});
  }
  J9PeerProcess peer(Served(knobs));
  NodeUnderTest node("j9hostsourceSim", 0);
  node.Configure(J9Parameters(peer.Port()));
  node.node->BuildUp();
  ::testing::internal::CaptureStderr();
  for (size_t frame = 0; frame < 2 * damage.size() + 1; ++frame) {
    SCOPED_TRACE(frame);
    // Starts as Break so that the Continue expected below can only have come from Process.
    ProcessResult result = ProcessResult::Break;
    const std::string error = ProcessError(node, result);
    if (frame % 2 == 1) {
      EXPECT_EQ(error, damage[frame / 2].second) << damage[frame / 2].first;
      continue;
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(result, ProcessResult::Continue);
    // The counter equals the frame's position, so a damaged frame left in the output, or one
    // skipped or read twice, would show here.
    EXPECT_EQ(ReadSignalFrame(node.Out())->counter(), frame);
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(node.Process(), ProcessResult::EndOfData);
}

TEST(J9HostSourceBadInputTest, AnyEndOfTheStreamIsARunError) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--end-status", "1"}, "J9HostSource run error: 1"},
      {{"--end-status", "127"}, "J9HostSource run error: 127"},
      {{"--end-status", "255"}, "J9HostSource run error: 255"},
      // A trailer saying "pending" leaves the call open: it times out.
      {{"--end-status", "128"}, "J9HostSource run error: 128"},
      {{"--mutate", "close@1", "--frames", "2"}, "J9HostSource run error: 1"},
  };
  for (const auto& [extra, text] : cases) {
    SCOPED_TRACE(text);
    auto knobs = extra;
    // Goes in front of the case's own knobs, so the "--frames 2" of the close case comes after
    // this "--frames 1" in the argument list.
    knobs.insert(knobs.begin(), {"--frames", "1"});
    J9PeerProcess peer(Served(knobs));
    NodeUnderTest node("j9hostsourceSim", 0);
    node.Configure(J9Parameters(peer.Port()));
    node.node->BuildUp();
    // The first frame must arrive whole, so that the error below belongs to the end of the stream
    // and not to its start.
    ASSERT_EQ(node.Process(), ProcessResult::Continue);
    ProcessResult result = ProcessResult::Break;
    EXPECT_EQ(ProcessError(node, result), text);
    // Tearing down must also work on a node whose run has just failed.
    node.node->TearDown();
  }
}

TEST(J9HostSourceBadInputTest, ALinkClosedDuringTheConfiguration) {
  // Calls count from 1: call 1 loads the flow and call n sets entry n - 2 of the settings, so 2 is
  // the first setting and 19 the last, at index 17.
  for (const int at : {1, 2, 4, 12, 19}) {
    SCOPED_TRACE(at);
    J9PeerProcess peer(Served({"--close-at", std::to_string(at)}));
    NodeUnderTest node("j9hostsourceSim", 0);
    node.Configure(J9Parameters(peer.Port()));
    std::string error;
    try {
      node.node->BuildUp();
    } catch (const std::runtime_error& failure) {
      error = failure.what();
    }
    // If BuildUp succeeds, the text stays empty and matches neither message.
    EXPECT_EQ(error, at == 1 ? std::string("Couldn't load flow on KT40, status: 1")
                             : std::string("Couldn't set parameter ") + kConfigurationSettings[at - 2].name);
  }
}

// A value of a random type and length, now and then the right one.
ValueBuilder RandomValue(std::mt19937& random, int32_t good) {
  // Zero is in the range, so empty arrays come up too; the string case and the right value ignore
  // this count.
  const int count = std::uniform_int_distribution<int>(0, 20)(random);
  std::vector<int32_t> values(count);
  for (auto& value : values) value = std::uniform_int_distribution<int32_t>(-3, 3)(random);
  switch (std::uniform_int_distribution<int>(0, 5)(random)) {
    case 0:
      return FloatValue(std::vector<float>(values.begin(), values.end()));
    case 1:
      // Negative numbers wrap here: -1 becomes 4294967295.
      return UInt32Value(std::vector<uint32_t>(values.begin(), values.end()));
    case 2:
      return StringValue({"x"});
    case 3:
      return BoolValue(std::vector<uint8_t>(count, 1));
    case 4:
      return Int32Value({good});
    default:
      return Int32Value(values);
  }
}

TEST(J9HostSourceBadInputTest, FuzzedDeviceSectionsGiveOnlyTheirErrors) {
  const char* keys[] = {"deviceID", "adc_clk_ph180_delay_range", "adc0_th_duty_cycle_trim", "adc0_slice_gain",
                        "adc1_slice_gain", "adc0_slice_offset", "adc1_slice_offset"};
  std::mt19937 random(41);
  int accepted = 0;
  int refused = 0;
  LogCapture log;  // type mismatches are logged
  for (int round = 0; round < 400; ++round) {
    TestParameterSet parameters;
    const int sections = std::uniform_int_distribution<int>(0, 4)(random);
    for (int s = 0; s < sections; ++s) {
      char name[16];
      // Up to four sections draw from five names, so a name can come up twice in a round.
      std::snprintf(name, sizeof(name), "DeviceID%03d", std::uniform_int_distribution<int>(0, 4)(random));
      for (const char* key : keys) {
        // A key is left out about one time in three, deviceID included, which brings on the
        // missing-deviceID error. The right value is s + 1, different for each section of a round.
        if (random() % 3 != 0) parameters.Set(Fnv1a(name), Fnv1a(key), RandomValue(random, s + 1));
      }
    }
    NodeUnderTest node("j9hostsourceSim", 0);
    try {
      node.Configure(parameters);
      node.Configure(parameters);  // the same devices a second time
      // Reached only when both Configure calls return.
      ++accepted;
    } catch (const FlowConfigurationError& error) {
      const std::string text = error.what();
      // rfind with position 0 matches only at the start of the text, so this is a prefix test.
      EXPECT_TRUE(text.rfind("missing deviceID in adctrim section for section=DeviceID", 0) == 0 ||
                  (text.rfind("deviceID = ", 0) == 0 && text.find(" already exists") != std::string::npos))
          << text;
      ++refused;
    } catch (const std::bad_alloc& error) {
      // The text tells Boost's container exception from a plain failed operator new, which would
      // not match.
      EXPECT_STREQ(error.what(), "boost::container::bad_alloc thrown");
      ++refused;
    }
  }
  // Both outcomes must occur, or the loop could pass with every round ending the same way.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
