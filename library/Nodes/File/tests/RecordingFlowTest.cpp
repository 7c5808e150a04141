// Recording and playback end to end through the C interface: linear flows
// built in memory, run with corvane_run, frames taken from the host's tap.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Core/Hash.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "LogCapture.h"
#include "NodeTesting.h"
#include "Nodes/tests/FlowNodeDescription.h"
#include "RecordingFixtures.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;
namespace Serialization = Halvex::Serialization;

namespace {

using Bytes = std::vector<uint8_t>;

// Frames from the tap are filed under these ids, so the tests look up a node's output by them.
constexpr uint32_t kGeneratorId = 10;
constexpr uint32_t kSinkId = 11;
constexpr uint32_t kSourceId = 20;

// Plain description of one node, from which LinearFlow builds the serialized form. The section
// must be the key that the parameters were built with, or the two will not match.
struct FlowNodeDescription {
  uint32_t id;
  const char* type;
  uint32_t flags;
  std::vector<uint32_t> inputs;
  uint32_t output;
  uint32_t section;
  Bytes parameters;
};

// One partition over all nodes, slot 0 the flow's input frame.
Bytes LinearFlow(const std::vector<FlowNodeDescription>& descriptions, const std::string& rootDirectory) {
  Serialization::LinearFlowT flow;
  // Slot 0 exists even if no node writes it. The count then follows the highest output: a
  // generator writing slot 1 and a sink with output 2 give 3 slots.
  uint32_t slots = 1;
  for (const auto& description : descriptions) {
    flow.nodes.push_back(Halvex::Corvane::testing::MakeFlowNode(description.id, description.type, description.flags,
                                                                description.inputs, description.output,
                                                                description.section, description.parameters));
    slots = std::max(slots, description.output + 1);
  }
  flow.partitions.emplace_back(0, static_cast<uint32_t>(descriptions.size()), false);
  flow.frameCount = slots;
  flow.rootDir = std::make_unique<Serialization::RootDirectoryT>();
  // Lets the tests give relative paths such as rec.sf and still write into their own temporary
  // directory.
  flow.rootDir->path = rootDirectory;
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(Serialization::LinearFlow::Pack(fbb, &flow));
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// A handle with a tap that keeps every frame by tap node id.
class Host {
 public:
  // The handle already exists here, because its member initializer runs before this body. The
  // object's address is registered as the tap's user pointer, so a Host must stay where it was
  // created.
  Host() {
    const corvane_host_services services{&Host::Tap, nullptr};
    corvane_set_host_services(handle_, &services, this);
  }
  // Deleting the handle in the destructor body means the frame map still exists if a tap should
  // arrive that late.
  ~Host() { corvane_delete(handle_); }

  // Loads the flow and runs it to its end. A parse error is returned without running, so a test
  // sees one status for both steps.
  int Run(const std::vector<FlowNodeDescription>& nodes, const std::string& rootDirectory) {
    const auto flow = LinearFlow(nodes, rootDirectory);
    const int loaded = corvane_parse_flow_linear(handle_, flow.data(), flow.size());
    if (loaded != CORVANE_OK) {
      return loaded;
    }
    return corvane_run(handle_, nullptr, nullptr);
  }

  std::map<uint32_t, std::vector<Bytes>> tapped;

 private:
  // A static function, as the C interface takes a plain function pointer; the object comes back
  // through user. The bytes are copied so that they can be compared after the run.
  static int Tap(void* user, uint32_t id, const uint8_t* data, size_t size) {
    static_cast<Host*>(user)->tapped[id].emplace_back(data, data + size);
    return 0;
  }
  corvane_context* handle_ = corvane_create();
};

// The expected content of a recording: the frames back to back, with no file header and nothing
// between them.
Bytes Concatenated(const std::vector<Bytes>& frames) {
  Bytes all;
  for (const auto& frame : frames) {
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

// MaxFrameCount bounds the flow, so corvane_run returns by itself. The section key appears twice
// and has to agree.
FlowNodeDescription GeneratorNode(int32_t frames) {
  return {kGeneratorId, "generator", NodeFlagRoot | NodeFlagTap, {0}, 1, Fnv1a("Generator"),
          NodeParameters().Set("MaxFrameCount", frames).Set("DataType", "int").Set("StateChanges", true).Build(
              Fnv1a("Generator"))};
}

// Reads slot 1, where GeneratorNode puts its frames. It has no tap flag, so only the generator's
// frames are collected.
FlowNodeDescription SinkNode(const NodeParameters& parameters) {
  return {kSinkId, "fileSink", NodeFlagNone, {1}, 2, Fnv1a("Sink"), parameters.Build(Fnv1a("Sink"))};
}

// Writes the same slot as GeneratorNode, which is fine because no flow here contains both.
FlowNodeDescription SourceNode(const NodeParameters& parameters) {
  return {kSourceId, "fileSource", NodeFlagRoot | NodeFlagTap, {0}, 1, Fnv1a("Source"),
          parameters.Build(Fnv1a("Source"))};
}

}  // namespace

// Records with a sink and plays the file back in a second flow, with and without the asynchronous
// writer, so both ways of writing must give the same bytes.
TEST(RecordingFlowTest, GeneratedFramesAreRecordedAndPlayedBackByteIdentical) {
  for (const bool async : {false, true}) {
    TempDir dir;
    Host recorder;
    ASSERT_EQ(recorder.Run({GeneratorNode(20), SinkNode(NodeParameters().Set("Path", "rec.sf").Set("WriteAsync", async))},
                           dir.Path()),
              CORVANE_OK);
    const auto& generated = recorder.tapped[kGeneratorId];
    ASSERT_EQ(generated.size(), 20u);
    // Read as soon as Run has returned, so in asynchronous mode the queue must be on disk by then.
    EXPECT_EQ(ReadAll(dir.File("rec.sf")), Concatenated(generated)) << "async " << async;

    Host player;
    ASSERT_EQ(player.Run({SourceNode(NodeParameters().Set("Path", "rec.sf"))}, dir.Path()), CORVANE_OK);
    // Compares frame by frame and not only the joined bytes, so a wrongly placed record boundary
    // would fail too.
    EXPECT_EQ(player.tapped[kSourceId], generated);
  }
}

// Counters 2 and 3 share the time 1040: two records due at the same moment must both be played, in
// file order.
TEST(RecordingFlowTest, PacedPlaybackFollowsTheRecordedTimesOnTheFlowClock) {
  TempDir dir;
  MakeRecording(R"({"format": "signalframe", "records": [
      {"counter": 1, "timestamp": 1000}, {"counter": 2, "timestamp": 1040}, {"counter": 3, "timestamp": 1040},
      {"counter": 4, "timestamp": 5000}]})",
                dir.File("rec.sf"));
  // The numerator scales the recorded times. With 2, 1000 and 1040 become 2000 and 2080, and 5000
  // becomes 10000.
  for (const int32_t numerator : {1, 2}) {
    Host player;
    ASSERT_EQ(player.Run({SourceNode(NodeParameters()
                                         .Set("Path", "rec.sf")
                                         .Set(ParameterHelper::kSyncNumeratorKey, numerator)
                                         .Set(ParameterHelper::kSyncOffsetKey, 0))},
                         dir.Path()),
              CORVANE_OK);
    std::vector<uint32_t> counters;
    std::vector<uint64_t> timestamps;
    for (const auto& frame : player.tapped[kSourceId]) {
      // The expected times are read from the played frames themselves, so playback must put the
      // scaled time into the frame and not merely wait for it.
      counters.push_back(ReadSignalFrame(frame)->counter());
      timestamps.push_back(ReadSignalFrame(frame)->timestamp());
    }
    EXPECT_EQ(counters, (std::vector<uint32_t>{1, 2, 3, 4}));
    const uint64_t n = static_cast<uint64_t>(numerator);
    EXPECT_EQ(timestamps, (std::vector<uint64_t>{1000 * n, 1040 * n, 1040 * n, 5000 * n}));
  }
}

// The directory does not exist, so the file cannot be opened. In asynchronous mode the open fails
// on the writer thread, and the run must still return the same error code.
TEST(RecordingFlowTest, AFailedRecordingEndsTheRunWithAnError) {
  for (const bool async : {false, true}) {
    TempDir dir;
    LogCapture log;
    Host recorder;
    EXPECT_EQ(recorder.Run({GeneratorNode(5),
                            SinkNode(NodeParameters().Set("Path", "missing/rec.sf").Set("WriteAsync", async))},
                           dir.Path()),
              CORVANE_ERROR_FILE)
        << "async " << async;
    const auto errors = log.At(LogLevel::Error);
    ASSERT_FALSE(errors.empty());
    // rfind from position 0 tests for a prefix. Only the last error is checked, as others may be
    // logged before it.
    EXPECT_EQ(errors.back().rfind("File error: ", 0), 0u) << errors.back();
  }
}

TEST(RecordingFlowTest, ACorruptRecordEndsPlaybackCleanly) {
  TempDir dir;
  MakeRecording(R"({"format": "signalframe", "records": [
      {"counter": 1, "timestamp": 1000}, {"counter": 2, "timestamp": 2000, "corrupt": true},
      {"counter": 3, "timestamp": 3000}]})",
                dir.File("rec.sf"));
  LogCapture log;
  Host player;
  // A damaged record is the end of the recording, not a failure of the run: the status stays OK,
  // the cause is logged as a warning, and the intact third record is not played.
  EXPECT_EQ(player.Run({SourceNode(NodeParameters().Set("Path", "rec.sf"))}, dir.Path()), CORVANE_OK);
  EXPECT_EQ(player.tapped[kSourceId].size(), 1u);
  // The first record takes 40 bytes, so the corrupt one starts at byte 40.
  EXPECT_EQ(log.At(LogLevel::Warning),
            std::vector<std::string>{"Invalid signal frame record at byte 40 of '" + dir.File("rec.sf") +
                                     "', playback ends"});
}
