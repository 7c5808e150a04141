// Flows from outside through the C interface: flows that used to take the
// host down, every frame node written in place, failed loads, stopping a
// looping partition, frame alignment, and seeded mutations of valid flows
// and recordings. Each gives a result code; none aborts (this runs under the
// sanitizers).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/Schema.h"
#include "Core/SignalFrameHelper.h"
#include "Serializer/ParameterFile.h"
#include "corvane/corvane.h"
#include "schema/LinearFlow_generated.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;
using Bytes = std::vector<uint8_t>;

namespace {

// Four blocks of 4 GiB.
const std::vector<uint32_t> kSixteenGiB(4, 0xffffffffu);

constexpr uint32_t kJ5 = 1526011000;
constexpr uint32_t kBbiqFloat32 = 0x781ac48b;

// Keeps returning Continue, as a loop body that never ends its loop.
class EndlessNode : public FlowNode {
 public:
  using FlowNode::FlowNode;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override {
    // The output slot gets a whole valid frame on each pass, so the endless loop is the only
    // unusual thing about this node.
    frames[output].CopyFrom(frames[inputs[0]].GetBuffer());
    return ProcessResult::Continue;
  }
};
CORVANE_REGISTER_NODE(EndlessNode, "hardeningEndless");

struct NodeSpec {
  // Flags come in as a 32-bit value so that combinations such as NodeFlagRoot | NodeFlagTap can be
  // passed in braces; they are narrowed to one byte here, and bits above the eighth would be lost.
  NodeSpec(std::string nodeType, std::vector<uint32_t> inputSlots, uint32_t outputSlot, uint32_t nodeFlags = 0,
           std::string parameterText = {})
      : type(std::move(nodeType)),
        inputs(std::move(inputSlots)),
        output(outputSlot),
        flags(static_cast<uint8_t>(nodeFlags)),
        parameters(std::move(parameterText)) {}

  std::string type;
  std::vector<uint32_t> inputs;
  uint32_t output;
  uint8_t flags;
  std::string parameters;  // ".par" text of the node's own section
};

// The index keeps names apart when a type occurs twice: a syncBuffer in second place becomes
// "syncBuffer.n1". LinearFlow uses this one name for the node id, the section key and the heading
// of the parameter text, so the three have to stay equal.
std::string NodeName(const NodeSpec& fixture, size_t index) { return fixture.type + ".n" + std::to_string(index); }

// Packs the specs, in the order given, into one partition that covers them all. frameCount must be
// above the highest slot a spec uses, so slots 0 and 1 need 2. The result has no size prefix,
// unlike the frames from RadarFrame. Nothing is checked here, which lets tests build flows that
// the loader has to refuse.
Bytes LinearFlow(const std::vector<NodeSpec>& specs, uint32_t frameCount, bool loop = false,
                 const std::vector<uint32_t>& sharedBlockSizes = {}) {
  S::LinearFlowT flow;
  flow.frameCount = frameCount;
  for (size_t index = 0; index < specs.size(); ++index) {
    const auto& fixture = specs[index];
    auto node = std::make_unique<S::FlowNodeT>();
    node->name = NodeName(fixture, index);
    node->id = Fnv1a(node->name);
    node->type = fixture.type;
    node->flags = fixture.flags;
    node->inputFrames = fixture.inputs;
    node->outputFrame = fixture.output;
    // This hash must match the "[name]" heading of the parameter text below, or the node would not
    // find its own parameters.
    node->sections.emplace_back(0, Fnv1a(node->name));
    if (!fixture.parameters.empty()) {
      node->parameters = Parameter::ParseParameterText("[" + node->name + "]\n" + fixture.parameters);
    }
    flow.nodes.push_back(std::move(node));
  }
  flow.partitions.emplace_back(0, static_cast<uint64_t>(specs.size()), loop);
  for (uint32_t id = 0; id < sharedBlockSizes.size(); ++id) {
    // Block ids are the positions in the list. Only the sizes are written into the flow, so asking
    // for 16 GiB costs the test itself no memory.
    flow.memoryBlocks.emplace_back(id, sharedBlockSizes[id], 8, 0);
  }
  flatbuffers::FlatBufferBuilder fbb;
  fbb.Finish(S::LinearFlow::Pack(fbb, &flow));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// A J5 baseband frame of 2 x 8 values announcing its geometry.
Bytes RadarFrame(uint32_t counter) {
  flatbuffers::FlatBufferBuilder fbb;
  frameConfig config;
  config.numberOfBins = 8;
  std::vector<float> values(16);
  for (size_t i = 0; i < values.size(); ++i) {
    // The content depends on the counter alone: frame 2 holds 200 to 215 and has timestamp 1020. A
    // test can therefore rebuild the expected bytes from the counter of a frame it received.
    values[i] = static_cast<float>(counter * 100 + i);
  }
  fbb.FinishSizePrefixed(BuildSignalFrame(fbb, {2, 8}, counter, 1000 + 10 * counter, kJ5, kBbiqFloat32, values,
                                          createStateChanges(fbb, config)));
  return Bytes(fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
}

// A code missing from this list fails the tests, so a new result code of the C interface has to be
// added here.
bool IsResultCode(int code) {
  return code == CORVANE_OK || code == CORVANE_ERROR_UNSPECIFIED || code == CORVANE_ERROR_BAD_KIND ||
         code == CORVANE_ERROR_CONFIGURATION || code == CORVANE_ERROR_FILE || code == CORVANE_ERROR_NOT_FOUND;
}

// One handle with a host that feeds radar frames, checks and keeps every
// tapped frame, and stops a run after `maxStops` questions.
class Host {
 public:
  Host() {
    handle = corvane_create();
    const corvane_host_services services{&Tap, &Input};
    // The callbacks get this object's address back as their user pointer, which is why a Host can
    // be neither copied nor moved.
    corvane_set_host_services(handle, &services, this);
  }
  ~Host() { corvane_delete(handle); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int Parse(const Bytes& flow) { return corvane_parse_flow_linear(handle, flow.data(), flow.size()); }
  // Clears only the tapped frames and the stop budget. The misaligned and unverifiable flags, the
  // question count and the input counter carry on over all runs of a host, so a second run
  // continues with the next frame number instead of 0.
  int Run(int maxStops = 20) {
    stopsLeft = maxStops;
    tapped.clear();
    return corvane_run(handle, &Stop, this);
  }

  corvane_context* handle = nullptr;
  std::vector<Bytes> tapped;
  bool misaligned = false;
  bool unverifiable = false;
  int stopsLeft = 0;
  int stopQuestions = 0;
  uint32_t nextCounter = 0;
  // Backs the pointer handed out by Input, so it has to live on after the callback returns. The
  // next call replaces its content.
  Bytes input;

 private:
  static int Tap(void* user, uint32_t, const uint8_t* data, size_t size) {
    auto& host = *static_cast<Host*>(user);
    // FlatBuffers reads 64-bit fields such as the timestamp straight from the buffer, so a frame
    // must start on an 8-byte boundary. The flags are only ever set, never cleared, so one bad
    // frame among many still shows at the end.
    host.misaligned |= reinterpret_cast<uintptr_t>(data) % 8 != 0;
    host.unverifiable |= !S::VerifySizePrefixedSignalFrameBuffer({data, size});
    // Tests look at the frames after the run, so the bytes are copied and not just pointed to.
    host.tapped.emplace_back(data, data + size);
    return 0;
  }
  static int Input(void* user, uint32_t, const uint8_t** data, size_t* size) {
    auto& host = *static_cast<Host*>(user);
    host.input = RadarFrame(host.nextCounter++);
    *data = host.input.data();
    *size = host.input.size();
    return CORVANE_CONTINUE;
  }
  static int Stop(void* user) {
    auto& host = *static_cast<Host*>(user);
    ++host.stopQuestions;
    // The budget is compared before it is lowered: with maxStops 5, five questions are answered
    // with 0 and the sixth with 1.
    return host.stopsLeft-- <= 0 ? 1 : 0;
  }
};

class TempFile {
 public:
  explicit TempFile(const std::string& name) {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvane-hardening-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside pattern itself, so afterwards pattern holds the name of
    // the directory it made.
    directory_ = ::mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    path_ = (std::filesystem::path(directory_) / name).string();
  }
  ~TempFile() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  const std::string& Path() const { return path_; }
  void Write(const Bytes& bytes) const {
    // Opening truncates the file, so each call replaces the earlier content. The temporary stream
    // is closed at the end of the statement, and the bytes are in the file before a flow is loaded
    // from it.
    std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
  }

 private:
  std::string directory_;
  std::string path_;
};

TEST(FlowHardeningTest, FlowsThatOnceCrashedTheHostGiveResultCodes) {
  const NodeSpec input{"frameInput", {}, 1, NodeFlagRoot};
  const struct {
    const char* name;
    Bytes flow;
    int loaded;
  } cases[] = {
      {"frameDecimator without input", LinearFlow({{"frameDecimator", {}, 1, NodeFlagRoot}}, 2), -6},
      {"identity without input", LinearFlow({{"identity", {}, 1, NodeFlagRoot}}, 2), -6},
      {"frameConfigurator without input", LinearFlow({{"frameConfigurator", {}, 1, NodeFlagRoot}}, 2), -6},
      {"syncGate without input", LinearFlow({input, {"syncGate", {}, 2}}, 3), -6},
      {"16 GiB of shared memory", LinearFlow({input}, 2, false, kSixteenGiB), -6},
      {"just over 1 GiB of shared memory", LinearFlow({input}, 2, false, {1u << 30}), -6},
      {"syncBuffer in place", LinearFlow({input, {"syncBuffer", {1}, 1, NodeFlagTap}}, 2), CORVANE_OK},
  };
  for (const auto& fixture : cases) {
    // A new host for each case, so that no flow loaded earlier can stand in for a refused one.
    Host host;
    EXPECT_EQ(host.Parse(fixture.flow), fixture.loaded) << fixture.name;
    // Runs even when the load was refused: a handle without a flow must also answer with a result
    // code.
    EXPECT_TRUE(IsResultCode(host.Run())) << fixture.name;
    EXPECT_FALSE(host.misaligned || host.unverifiable) << fixture.name;
  }
}

TEST(FlowHardeningTest, EveryFrameNodeWorksInPlace) {
  // Each node reads and writes slot 1, after frameInput has written it.
  const struct {
    const char* type;
    std::string parameters;
    // Where this is false the node may change or hold back frames, and only the result code,
    // alignment and validity are checked.
    bool forwards;  // the tapped frames are the input frames
  } cases[] = {
      {"frameDecimator", "", true},
      {"identity", "RangeBins = 8;\nRangeOffset = 0.5;\nBinLength = 0.25;", true},
      {"frameConfigurator", "RangeBins = 8;\nRangeOffset = 0.5;\nBinLength = 0.25;\nApplyFrameConfig = true;",
       false},
      {"checkSequenceNumber", "", true},
      {"syncBuffer", "", false},
      {"syncGate", "SyncBufferNode = \"none\";", true},
      {"wait", "WaitMS = 1;\nMode = \"Continue\";", true},
      {"FrameImputation",
       "Enable = true;\nStartAtUpdateNumber = 1;\nGarbageThreshold = 100000.0;\nZeroDataThreshold = 0.001;", false},
      {"FloatFixedPointConverter", "ConversionType = 1;\nIterations = 1;\nPulsesPerStep = 1;\nScaleDivisor = 1.0;",
       false},
      {"MultiChannelRadarDataTransformer", "", false},
      {"FrameRateDecimator", "", false},
      {"SignalFrameBuffer", "BufferSizeFrames = 2;", false},
  };
  for (const auto& fixture : cases) {
    Host host;
    const Bytes flow = LinearFlow(
        {{"frameInput", {}, 1, NodeFlagRoot}, {fixture.type, {1}, 1, NodeFlagTap, fixture.parameters}}, 2);
    ASSERT_EQ(host.Parse(flow), CORVANE_OK) << fixture.type;
    EXPECT_TRUE(IsResultCode(host.Run(6))) << fixture.type;
    EXPECT_FALSE(host.misaligned) << fixture.type;
    EXPECT_FALSE(host.unverifiable) << fixture.type;
    if (fixture.forwards) {
      // Without this check, a node that put out nothing would pass the loop below unseen.
      ASSERT_FALSE(host.tapped.empty()) << fixture.type;
      for (const auto& frame : host.tapped) {
        // The expected frame is chosen by its counter and not by its position, so a node may skip
        // frames as long as those it passes on are unchanged byte for byte.
        const uint32_t counter = S::GetSizePrefixedSignalFrame(frame.data())->counter();
        EXPECT_EQ(frame, RadarFrame(counter)) << fixture.type;
      }
    }
  }
}

TEST(FlowHardeningTest, InPlaceFrameConfiguratorAndSyncBufferKeepTheirInput) {
  Host configured;
  ASSERT_EQ(configured.Parse(LinearFlow({{"frameInput", {}, 1, NodeFlagRoot},
                                         {"frameConfigurator", {1}, 1, NodeFlagTap,
                                          "RangeBins = 8;\nRangeOffset = 0.5;\nBinLength = 0.25;\n"
                                          "ApplyFrameConfig = true;"}},
                                        2)),
            CORVANE_OK);
  ASSERT_EQ(configured.Run(3), CORVANE_OK);
  ASSERT_GE(configured.tapped.size(), 2u);
  const auto* first = S::GetSizePrefixedSignalFrame(configured.tapped[0].data());
  EXPECT_EQ(first->counter(), 0u);
  const auto [shape, data] = GetSignalHelper<float>(first, kJ5, kBbiqFloat32);
  ASSERT_NE(data, nullptr);
  // Frame 0 holds 0 * 100 + i, so 0 to 15 shows that writing the output over its own input left
  // the samples intact.
  EXPECT_EQ(std::vector<float>(data->begin(), data->end()), std::vector<float>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                                                                 11, 12, 13, 14, 15}));

  Host synced;
  ASSERT_EQ(synced.Parse(LinearFlow({{"frameInput", {}, 1, NodeFlagRoot}, {"syncBuffer", {1}, 1, NodeFlagTap}}, 2)),
            CORVANE_OK);
  ASSERT_EQ(synced.Run(4), CORVANE_OK);
  // Every frame comes out one cycle late, whole.
  ASSERT_GE(synced.tapped.size(), 3u);
  for (size_t i = 0; i < synced.tapped.size(); ++i) {
    // In place, the held frame is written over the slot that has just received the new one. Unless
    // the new frame is saved first, the counters would not run 0, 1, 2 without a gap.
    EXPECT_EQ(S::GetSizePrefixedSignalFrame(synced.tapped[i].data())->counter(), i);
  }
}

TEST(FlowHardeningTest, AFailedLoadKeepsTheLoadedFlowRunnable) {
  Host host;
  const Bytes good =
      LinearFlow({{"frameInput", {}, 1, NodeFlagRoot}, {"frameDecimator", {1}, 2, NodeFlagTap}}, 3);
  ASSERT_EQ(host.Parse(good), CORVANE_OK);
  // Each flow fails for a different reason: an unknown node type, a missing input, too much shared
  // memory and a parameter value that the node refuses.
  const Bytes bad[] = {
      LinearFlow({{"frameInput", {}, 1, NodeFlagRoot}, {"noSuchNodeType", {1}, 2, NodeFlagTap}}, 3),
      LinearFlow({{"frameDecimator", {}, 1, NodeFlagRoot}}, 2),
      LinearFlow({{"frameInput", {}, 1, NodeFlagRoot}}, 2, false, kSixteenGiB),
      LinearFlow({{"frameInput", {}, 1, NodeFlagRoot}, {"syncBuffer", {1}, 2, 0, "SyncDenominator = 0;"}}, 3),
  };
  for (const auto& flow : bad) {
    EXPECT_NE(host.Parse(flow), CORVANE_OK);
    ASSERT_EQ(host.Run(3), CORVANE_OK);
    // Run empties the list first, so these three frames come from this run alone. The last three
    // bad flows tap no node, so had one of them replaced the good flow, the count would be 0.
    EXPECT_EQ(host.tapped.size(), 3u);
  }
}

TEST(FlowHardeningTest, TheHostCanStopALoopThatNeverEnds) {
  Host host;
  ASSERT_EQ(host.Parse(LinearFlow({{"hardeningEndless", {0}, 1, NodeFlagRoot}}, 2, true)), CORVANE_OK);
  EXPECT_EQ(host.Run(5), CORVANE_OK);
  // Five questions are answered with 0 and the sixth with 1. The partition never ends by itself,
  // so the question has to be asked between its passes and not just between cycles. Being stopped
  // this way counts as success.
  EXPECT_EQ(host.stopQuestions, 6);
}

// A single cycle has no stop function: its loop passes are bounded (it once
// never returned), and the handle stays usable.
TEST(FlowHardeningTest, OneCycleEndsALoopThatNeverBreaksWithAnError) {
  std::string lastLog;
  // Each message overwrites the one before, so the check below needs the pass limit to be the last
  // thing logged by the failing cycle.
  OutputToFunction::Set([&lastLog](LogLevel, const char* text) { lastLog = text; });
  Host host;
  ASSERT_EQ(host.Parse(LinearFlow({{"hardeningEndless", {0}, 1, NodeFlagRoot}}, 2, true)), CORVANE_OK);
  ASSERT_EQ(corvane_initialize_flow(host.handle), CORVANE_OK);
  EXPECT_EQ(corvane_run_flow_once(host.handle), CORVANE_ERROR_UNSPECIFIED);
  EXPECT_NE(lastLog.find("looping partition 0 did not end within 100000 passes"), std::string::npos) << lastLog;
  // A second try must meet the same limit again, which shows that the first failure left the flow
  // initialized and usable.
  EXPECT_EQ(corvane_run_flow_once(host.handle), CORVANE_ERROR_UNSPECIFIED);
  EXPECT_EQ(corvane_cleanup_flow(host.handle), CORVANE_OK);
  EXPECT_EQ(host.Run(3), CORVANE_OK);  // corvane_run keeps its stop function and no bound
  // The log function refers to the local lastLog and must not outlive it.
  OutputToFunction::Clear();
}

TEST(FlowHardeningTest, PlayedRecordsReachTheTapAligned) {
  // Records of 20 bytes: packed in the file, every other one starts off an
  // 8-byte boundary.
  TempFile recording("small.sf");
  Bytes bytes;
  for (uint32_t counter = 0; counter < 8; ++counter) {
    flatbuffers::FlatBufferBuilder fbb;
    fbb.FinishSizePrefixed(S::CreateSignalFrame(fbb, counter));
    bytes.insert(bytes.end(), fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  }
  // The total divided by the eight records is their average size. With a multiple of 8 the packed
  // records could all lie on 8-byte boundaries already, and the test would show nothing. With 20
  // bytes the remainder is 4.
  ASSERT_NE(bytes.size() / 8 % 8, 0u);
  recording.Write(bytes);
  Host host;
  ASSERT_EQ(host.Parse(LinearFlow({{"fileSource", {0}, 1, NodeFlagRoot | NodeFlagTap,
                                    "Path = \"" + recording.Path() + "\";"}},
                                  2)),
            CORVANE_OK);
  ASSERT_EQ(host.Run(), CORVANE_OK);
  // The default budget of 20 leaves room for more than eight records, so exactly 8 also shows that
  // the source does not start over at the end of the file.
  EXPECT_EQ(host.tapped.size(), 8u);
  EXPECT_FALSE(host.misaligned);
  EXPECT_FALSE(host.unverifiable);
}

// Seeded mutations: random bytes overwritten, bytes dropped, bytes repeated.
std::vector<Bytes> Mutations(const Bytes& valid, uint32_t seed, int count) {
  // The standard fixes the sequence of mt19937, and only plain remainders are taken from it, no
  // library distributions. A seed therefore gives the same mutations everywhere, and a failure can
  // be repeated.
  std::mt19937 random(seed);
  std::vector<Bytes> mutations;
  for (int i = 0; i < count; ++i) {
    Bytes mutated = valid;
    const int edits = 1 + static_cast<int>(random() % 4);
    // Dropping bytes can leave nothing over, and the remainder by a size of 0 would be undefined.
    // With one to four edits, a result is at most four bytes longer or shorter than the valid
    // input.
    for (int edit = 0; edit < edits && !mutated.empty(); ++edit) {
      const size_t at = random() % mutated.size();
      switch (random() % 3) {
        case 0: mutated[at] = static_cast<uint8_t>(random()); break;
        case 1: mutated.erase(mutated.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default: mutated.insert(mutated.begin() + static_cast<std::ptrdiff_t>(at), mutated[at]); break;
      }
    }
    mutations.push_back(std::move(mutated));
  }
  return mutations;
}

TEST(FlowHardeningTest, MutatedLinearFlowsGiveResultCodes) {
  const Bytes valid = LinearFlow({{"frameInput", {}, 1, NodeFlagRoot},
                                  {"frameDecimator", {1}, 2, 0, "DecimationFactor = 2;"},
                                  {"syncBuffer", {2}, 2, NodeFlagTap},
                                  {"checkSequenceNumber", {1}, 3, NodeFlagTap}},
                                 4);
  Host host;
  // One host takes all 300 flows. A refused one leaves the last loaded flow in place, so the run
  // below exercises either the mutation or its predecessor.
  for (const auto& flow : Mutations(valid, 16, 300)) {
    const int loaded = host.Parse(flow);
    EXPECT_TRUE(IsResultCode(loaded)) << loaded;
    // The small stop budget also ends a flow whose mutation has turned its partition into an
    // endless loop.
    EXPECT_TRUE(IsResultCode(host.Run(3)));
  }
}

TEST(FlowHardeningTest, MutatedXmlFlowsGiveResultCodes) {
  const std::string text = R"(<?xml version="1.0"?>
<graph>
  <processing defaultImpl="CPP">
    <frameInput/>
    <frameDecimator tapOutput="true"/>
    <syncBuffer.s processInplace="true" tapOutput="true"/>
  </processing>
  <connections>
    <frameInput to="frameDecimator"/>
    <frameDecimator to="syncBuffer.s"/>
  </connections>
</graph>
)";
  TempFile file("flow.xml");
  Host host;
  file.Write(Bytes(text.begin(), text.end()));
  // The unchanged text has to load and tap frames first; otherwise the mutations might all be
  // refused for a reason of their own and prove little.
  ASSERT_EQ(corvane_load_flow(host.handle, file.Path().c_str(), nullptr, 0, nullptr), CORVANE_OK);
  ASSERT_EQ(host.Run(3), CORVANE_OK);
  EXPECT_FALSE(host.tapped.empty());
  for (const auto& mutated : Mutations(Bytes(text.begin(), text.end()), 26, 200)) {
    file.Write(mutated);
    EXPECT_TRUE(IsResultCode(corvane_load_flow(host.handle, file.Path().c_str(), nullptr, 0, nullptr)));
    EXPECT_TRUE(IsResultCode(host.Run(3)));
  }
}

TEST(FlowHardeningTest, MutatedRecordingsGiveResultCodes) {
  Bytes valid;
  for (uint32_t counter = 0; counter < 6; ++counter) {
    const auto frame = RadarFrame(counter);
    valid.insert(valid.end(), frame.begin(), frame.end());
  }
  TempFile recording("mutated.sf");
  Host host;
  for (const char* format : {"signalframe", "radarframe", "baseband_iq", "baseband_float"}) {
    const Bytes flow = LinearFlow({{"fileSource", {0}, 1, NodeFlagRoot | NodeFlagTap,
                                    "Path = \"" + recording.Path() + "\";\nFormat = \"" + format + "\";"}},
                                  2);
    // The seed is the same for each format, so all four readers meet the same 40 damaged
    // recordings.
    for (const auto& mutated : Mutations(valid, 13, 40)) {
      recording.Write(mutated);
      // The flow itself is valid, so loading must succeed whatever the recording contains. Damage
      // may only show in the result of the run.
      ASSERT_EQ(host.Parse(flow), CORVANE_OK);
      EXPECT_TRUE(IsResultCode(host.Run(10))) << format;
      // Even from a damaged recording, a frame that reaches the tap has to be aligned and pass
      // verification.
      EXPECT_FALSE(host.misaligned || host.unverifiable) << format;
    }
  }
}

}  // namespace
