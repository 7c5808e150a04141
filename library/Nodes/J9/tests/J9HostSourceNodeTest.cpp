// The J9 host source node against the J9 target stand-in: its failures
// with their texts, the read time-outs, the trims the target receives, the
// frame stream's cancel and a node built up twice.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Core/Errors.h"
#include "Core/FixedList.h"
#include "J9TestSupport.h"
#include "Nodes/J9/J9HostSource.h"
#include "Nodes/J9/tests/ErrorOutcome.h"
#include "Nodes/tests/NodeTestSupport.h"

namespace {

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;
using Serialization::DataType;

// A sim node wired to a served peer.
struct SimSource {
  // Served puts "--serve" in front of the knobs, so a case lists just what differs from a plain
  // served target.
  explicit SimSource(std::vector<std::string> knobs = {}) : peer(Served(std::move(knobs))) {}

  // The cast is unchecked. It holds because the node is created as j9hostsourceSim, which the
  // registry test at the end proves to be a J9HostSourceBase by dynamic_cast. After Requests() the
  // pointer is null and this must not be called.
  J9HostSourceBase& Node() { return static_cast<J9HostSourceBase&>(*node.node); }
  // Drops the node (and so the link), then every request the peer saw.
  std::vector<Request> Requests() {
    // AllRequests reads until the host has closed the link, so the node has to go first or the
    // reading would wait on an open link. The node cannot be used afterwards, which is why the
    // tests call Requests() last.
    node.node.reset();
    return AllRequests(peer);
  }

  // Declared before the node on purpose: members are destroyed in reverse order, so the node and
  // its link go while the peer still runs.
  J9PeerProcess peer;
  NodeUnderTest node{"j9hostsourceSim", 0};
};

// One row of the failure table. The request count tells where BuildUp stopped: LoadFlow is request
// 1 and the 18 settings of kConfigurationSettings follow as requests 2 to 19.
struct BuildCase {
  const char* name;
  std::vector<std::string> knobs;
  std::function<TestParameterSet(int port)> parameters;  // J9Parameters when none
  Kind kind;
  std::string text;
  size_t requests;  // requests the target saw
};

// The order of the configuration is pinned here. FPS is checked before a request goes out (0
// requests), then come LoadFlow (1), FPS (2) and DoRadarConfig (3), then the trim record is looked
// up, then the remaining settings go. Refusing request 5 therefore names AdcClkPh0DelayRange, and
// refusing request 19 names Adc1SliceGain.
TEST(J9HostSourceNodeTest, ConfigurationFailuresStopWhereTheyHappen) {
  // The number is kSimDeviceId. The lookup fails after three requests, so the target has already
  // taken LoadFlow, FPS and DoRadarConfig when a missing record is noticed.
  const std::string noRecord = "sample_id = 1659359474 not found in the parfile";
  const BuildCase cases[] = {
      {"FPS never set",
       {},
       [](int port) { return J9Parameters(port).Erase(kSourceSection, Fnv1a("FPS")); },
       Kind::Configuration,
       "FPS not set from parameterfile",
       0},
      {"FPS given as Int32",
       {},
       [](int port) { return J9Parameters(port).Set(kSourceSection, Fnv1a("FPS"), Int32Value({10})); },
       Kind::Configuration,
       "FPS not set from parameterfile",
       0},
      {"FPS not a number",
       {},
       [](int port) {
         // NaN compares false with every number, so a check such as "fps <= bound" would let it
         // through. It has to end as "not set", like a missing value.
         return J9Parameters(port).Set(kSourceSection, Fnv1a("FPS"), FloatValue({std::numeric_limits<float>::quiet_NaN()}));
       },
       Kind::Configuration,
       "FPS not set from parameterfile",
       0},
      {"silent target", {"--silent"}, nullptr, Kind::Runtime, "Couldn't load flow on KT40, status: 128", 1},
      {"LoadFlow ends with 1", {"--fail-call", "1:1"}, nullptr, Kind::Runtime,
       "Couldn't load flow on KT40, status: 1", 1},
      {"a setting refused", {"--fail-call", "5:3"}, nullptr, Kind::Runtime,
       "Couldn't set parameter AdcClkPh0DelayRange", 5},
      {"last setting refused", {"--fail-call", "19:9"}, nullptr, Kind::Runtime, "Couldn't set parameter Adc1SliceGain",
       19},
      {"closed during the settings", {"--close-at", "3"}, nullptr, Kind::Runtime,
       "Couldn't set parameter DoRadarConfig", 3},
      {"no DeviceID section", {}, [](int port) { return SourceParameters(port); }, Kind::Configuration, noRecord, 3},
      {"record after a gap is not read",
       {},
       [](int port) {
         // Sections 000 and 001 hold other devices and 002 is absent, so reading stops there and
         // the matching record in 003 stays unseen. Section numbers must run on without a gap.
         auto parameters = SourceParameters(port);
         DeviceTrims(parameters, kDeviceSection0, 1);
         DeviceTrims(parameters, Fnv1a("DeviceID001"), 2);
         // DeviceTrims returns a reference to the local set, but the lambda's deduced return type
         // is a plain value, so a copy leaves the function and nothing dangles.
         return DeviceTrims(parameters, Fnv1a("DeviceID003"), static_cast<int32_t>(kSimDeviceId));
       },
       Kind::Configuration,
       noRecord,
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimSource source(c.knobs);
    const int port = source.peer.Port();
    // A nullptr in the table makes an empty std::function, which tests false and selects the full
    // working parameters with this peer's port.
    source.node.Configure(c.parameters ? c.parameters(port) : J9Parameters(port));
    const auto [kind, text] = Outcome([&] { source.node.node->BuildUp(); });
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(text, c.text);
    // Comes last because it drops the node. The count catches a node that reports the right error
    // but goes on sending.
    EXPECT_EQ(source.Requests().size(), c.requests);
  }
}

// A reply consists of a value and a later trailer. With the trailer held back, a node that took
// the value as the end of the call would meet the leftover trailer in its next call.
TEST(J9HostSourceNodeTest, ARepliedCallIsReadToItsEnd) {
  // Each Bool or Void comes well before its trailer.
  SimSource source({"--trailer-delay", "40"});
  source.node.Configure(J9Parameters(source.peer.Port()));
  EXPECT_NO_THROW(source.node.node->BuildUp());
  // LoadFlow plus 18 settings. The frame stream is not among them: BuildUp does not open it.
  EXPECT_EQ(source.Requests().size(), 19u);
}

// A missing pin is noticed in BuildUp, a pin out of range already in Configure. Both must come out
// as configuration errors, where a failed connection would show up differently.
TEST(J9HostSourceNodeTest, IrqPinIsCheckedBeforeAnyConnection) {
  for (const char* name : {"j9hostsource", "j9hostsourceSim"}) {
    SCOPED_TRACE(name);
    NodeUnderTest node(name, 0);
    // Nothing listens on port 1: a connection attempt would fail otherwise.
    node.Configure(OwnSection({{Fnv1a("FPS"), FloatValue({10})}, {Fnv1a("SimPort"), Int32Value({1})}}));
    const auto [kind, text] = Outcome([&] { node.node->BuildUp(); });
    EXPECT_EQ(kind, Kind::Configuration);
    EXPECT_EQ(text, "No IRQPin configured");
  }
  // These are the nearest values outside 0 to 255, one on either side.
  for (const int32_t pin : {256, -1}) {
    SCOPED_TRACE(pin);
    // Created before the node and anew for each pin, so the single error expected below belongs to
    // this Configure.
    LogCapture log;
    NodeUnderTest node("j9hostsourceSim", 0);
    const auto [kind, text] = Outcome([&] { node.Configure(OwnSection({{Fnv1a("IRQPin"), Int32Value({pin})}})); });
    EXPECT_EQ(kind, Kind::Configuration);
    ASSERT_EQ(log.At(LogLevel::Error).size(), 1u);
    // rfind with position 0 is a "starts with" test. The name of the target type that follows the
    // prefix is left open.
    EXPECT_EQ(log.At(LogLevel::Error)[0].rfind("Parameter with value " + std::to_string(pin) +
                                                   " is out of range for target type: ",
                                               0),
              0u);
  }
}

// The time-out is two frame periods in milliseconds, rounded up, but at least 1000. At 10 FPS two
// periods are 200 ms, so 1000 holds; at 1.5 FPS they are 1333.3 ms, giving 1334. The last case
// stays just under a day (86400000 ms), and its odd digits come from the float nearest to 2.4e-5.
TEST(J9HostSourceNodeTest, SlowFrameRatesWaitTwoFramePeriods) {
  const std::pair<float, uint32_t> cases[] = {{10.0f, 1000}, {2.0f, 1000}, {1.5f, 1334},
                                              {1.0f, 2000},  {0.3f, 6667}, {2.4e-5f, 83333331}};
  for (const auto& [fps, timeout] : cases) {
    SCOPED_TRACE(fps);
    SimSource source;
    source.node.Configure(J9Parameters(source.peer.Port(), fps));
    source.node.node->BuildUp();
    EXPECT_EQ(source.Node().ReadTimeoutMs(), timeout);
  }
}

// Waits beyond a day, down to just above the "not set" bound, are refused
// before any connection (nothing listens on port 1).
TEST(J9HostSourceNodeTest, FrameRatesWaitingMoreThanADayAreRefusedBeforeTheTarget) {
  // A day has 86400000 ms, so the first rate is just over the limit. The second gives a wait that
  // no longer fits 32 bits: cut down to uint32_t before the comparison, it could pass as a short
  // one.
  const std::pair<float, const char*> cases[] = {
      {2.3e-5f, "FPS 2.3e-05 waits 86956520 ms for a frame, more than a day"},
      {1.2e-7f, "FPS 1.2e-07 waits 16666667262 ms for a frame, more than a day"}};
  for (const auto& [fps, text] : cases) {
    SCOPED_TRACE(fps);
    NodeUnderTest node("j9hostsourceSim", 0);
    node.Configure(J9Parameters(1, fps));
    // Comparing the pair checks kind and text together. Kind::Configuration also shows that the
    // refusal is not a failed connection to port 1.
    EXPECT_EQ(Outcome([&] { node.node->BuildUp(); }), std::make_pair(Kind::Configuration, std::string(text)));
  }
}

// Opening a FIFO for writing waits for a reader: metadata paths naming
// anything but a regular file are refused before any connection.
TEST(J9HostSourceNodeTest, MetadataPathsThatAreNoRegularFileAreRefusedBeforeTheTarget) {
  // The process id keeps test programs running side by side out of each other's folder.
  const std::string folder = ::testing::TempDir() + "j9meta-" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  const std::string fifo = folder + "/meta.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string metadata = "Couldn't write deviceId and firmwareVersion to file: ";
  const std::string user = "Couldn't write user metadata to file: ";
  const uint32_t metadataKey = Fnv1a("MetadataFile");
  const uint32_t userKey = 0x881be873;  // UserMetadataFile
  // Both metadata keys go through the same check but carry their own prefix. A folder is reported
  // with "Is a directory", while a FIFO and a device get "not a regular file".
  const std::tuple<uint32_t, std::string, std::string> cases[] = {
      {metadataKey, fifo, metadata + "not a regular file: " + fifo},
      {userKey, fifo, user + "not a regular file: " + fifo},
      {metadataKey, folder, metadata + "Is a directory: " + folder},
      {userKey, "/dev/null", user + "not a regular file: /dev/null"}};
  for (const auto& [key, path, text] : cases) {
    SCOPED_TRACE(path);
    NodeUnderTest node("j9hostsourceSim", 0);
    auto parameters = J9Parameters(1);
    parameters.Set(kSourceSection, key, StringValue({path}));
    node.Configure(parameters);
    EXPECT_EQ(Outcome([&] { node.node->BuildUp(); }), std::make_pair(Kind::Configuration, text));
  }
  std::filesystem::remove_all(folder);
}

// The slice gains the target receives for the trims of DeviceID000.
std::pair<Setting, Setting> SliceGainsSent(const std::function<void(TestParameterSet&)>& change) {
  // The change is applied on top of the working parameters, which hold no slice gains, so a case
  // sees just the gains it sets itself.
  SimSource source;
  auto parameters = J9Parameters(source.peer.Port());
  change(parameters);
  source.node.Configure(parameters);
  source.node.node->BuildUp();
  const auto requests = source.Requests();
  // With another number of requests the indexes below would not point at the gains. The empty pair
  // makes the caller's comparisons fail instead of reading past the end.
  if (requests.size() != 19u) return {};
  // Counted from 0, requests 17 and 18 are the last two settings, Adc0SliceGain and Adc1SliceGain.
  return {*SettingOf(requests[17]), *SettingOf(requests[18])};
}

// The two gain lists are not defaulted one by one. Without gains for ADC 0 both go out as 16 times
// 32768, even though 1, 2, 3, 4 were given for ADC 1. With gains for ADC 0 both go as they are, so
// a missing ADC 1 list is sent empty.
TEST(J9HostSourceNodeTest, SliceGainsDefaultTogetherAndOtherwiseGoAsGiven) {
  const std::vector<double> defaults(16, 32768);
  {
    const auto [gain0, gain1] = SliceGainsSent(
        [](auto& p) { p.Set(kDeviceSection0, Fnv1a("adc1_slice_gain"), Int32Value({1, 2, 3, 4})); });
    EXPECT_EQ(gain0.values, defaults);
    EXPECT_EQ(gain1.values, defaults);
  }
  {
    const auto [gain0, gain1] = SliceGainsSent(
        [](auto& p) { p.Set(kDeviceSection0, Fnv1a("adc0_slice_gain"), Int32Value({5, 6, 7})); });
    EXPECT_EQ(gain0.key, Fnv1a("Adc0SliceGain"));
    // Three values stay three: a short list is not filled up to 16.
    EXPECT_EQ(gain0.values, (std::vector<double>{5, 6, 7}));
    EXPECT_EQ(gain1.key, Fnv1a("Adc1SliceGain"));
    // The empty list is still sent, as an array of length 0, so the number of requests stays at
    // 19.
    EXPECT_EQ(gain1.shape, std::vector<uint16_t>{0});
    EXPECT_TRUE(gain1.values.empty());
  }
}

// A trim of the wrong type is no error, unlike FPS given as Int32: the node warns, goes on and
// uses an empty value.
TEST(J9HostSourceNodeTest, TrimsOfAnotherTypeAreTakenAsZeroOrEmpty) {
  LogCapture log;
  SimSource source;
  auto parameters = J9Parameters(source.peer.Port());
  parameters.Set(kDeviceSection0, Fnv1a("adc_clk_ph180_delay_range"), FloatValue({4.0f}))
      .Set(kDeviceSection0, Fnv1a("adc0_slice_gain"), FloatValue({1.0f, 2.0f}));
  source.node.Configure(parameters);
  source.node.node->BuildUp();
  const auto requests = source.Requests();
  ASSERT_EQ(requests.size(), 19u);
  // Request 3 (from 0) is AdcClkPh180DelayRange. Neither the given 4.0 nor the 1 it replaced
  // arrives.
  EXPECT_EQ(SettingOf(requests[3])->values, std::vector<double>{0});
  // The Float32 gains count as an empty list, which in turn brings in the defaults for missing ADC
  // 0 gains.
  EXPECT_EQ(SettingOf(requests[17])->values, std::vector<double>(16, 32768));
  bool mismatch = false;
  // Other warnings may be logged too, so one matching line is enough.
  for (const auto& line : log.At(LogLevel::Warning)) mismatch |= line.rfind("Parameter type mismatch: ", 0) == 0;
  EXPECT_TRUE(mismatch);
}

// These rules are enforced in Configure, so no target is needed. An id of 0, of another type or
// without values counts as missing, while -7 is accepted. Two sections may not share an id.
// Seventeen slice gains overflow their list and surface as an allocation error, whereas sixteen
// slice offsets still fit theirs.
TEST(J9HostSourceNodeTest, DeviceSectionsKeepTheirRules) {
  const struct {
    const char* name;
    std::function<void(TestParameterSet&)> change;
    Kind kind;
    std::string text;
  } cases[] = {
      {"deviceID 0", [](auto& p) { p.Set(kDeviceSection0, Fnv1a("deviceID"), Int32Value({0})); }, Kind::Configuration,
       "missing deviceID in adctrim section for section=DeviceID000"},
      {"deviceID as Float32", [](auto& p) { p.Set(kDeviceSection0, Fnv1a("deviceID"), FloatValue({3})); },
       Kind::Configuration, "missing deviceID in adctrim section for section=DeviceID000"},
      {"deviceID without values", [](auto& p) { p.Set(kDeviceSection0, Fnv1a("deviceID"), Int32Value({})); },
       Kind::Configuration, "missing deviceID in adctrim section for section=DeviceID000"},
      {"second section without deviceID",
       [](auto& p) { p.Set(Fnv1a("DeviceID001"), Fnv1a("adc0_slice_gain"), Int32Value({1})); }, Kind::Configuration,
       "missing deviceID in adctrim section for section=DeviceID001"},
      {"one device twice",
       [](auto& p) {
         p.Set(Fnv1a("DeviceID001"), Fnv1a("deviceID"), Int32Value({static_cast<int32_t>(kSimDeviceId)}));
       },
       Kind::Configuration, "deviceID = 1659359474 already exists"},
      {"17 slice gains", [](auto& p) { p.Set(kDeviceSection0, Fnv1a("adc0_slice_gain"), Int32Value(std::vector<int32_t>(17, 1))); },
       Kind::Allocation, "boost::container::bad_alloc thrown"},
      {"negative device id", [](auto& p) { p.Set(kDeviceSection0, Fnv1a("deviceID"), Int32Value({-7})); }, Kind::None,
       ""},
      {"16 slice offsets", [](auto& p) { p.Set(kDeviceSection0, Fnv1a("adc1_slice_offset"), Int32Value(std::vector<int32_t>(16, 1))); },
       Kind::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodeUnderTest node("j9hostsourceSim", 0);
    auto parameters = J9Parameters(1);
    c.change(parameters);
    const auto [kind, text] = Outcome([&] { node.Configure(parameters); });
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(text, c.text);
  }
  // The table is never cleared: the same buffer a second time repeats its devices.
  NodeUnderTest node("j9hostsourceSim", 0);
  node.Configure(J9Parameters(1));
  // Nothing in the parameters is wrong this time; the first call already entered the device, so
  // its own record now counts as the duplicate.
  const auto [kind, text] = Outcome([&] { node.Configure(J9Parameters(1)); });
  EXPECT_EQ(kind, Kind::Configuration);
  EXPECT_EQ(text, "deviceID = 1659359474 already exists");
}

// One damaged frame in a stream of three, with the error its Process call must give.
struct FrameCase {
  const char* name;
  std::vector<std::string> knobs;
  size_t failingFrame;  // the Process call (from 0) that fails
  Kind kind;
  std::string text;
};

// A bad frame costs its own Process call and nothing else: the output slot is not written, the
// stream stays open and the following frames arrive with their own counters.
TEST(J9HostSourceNodeTest, BadFramesFailTheirProcessAndLeaveTheNextAlone) {
  const std::string badType = "Semantic has bad datatype.";
  const FrameCase cases[] = {
      {"counter halves differ", {"--mutate", "mismatch@1"}, 1, Kind::Runtime, "TRX framecounter mismatch: trx0 5 != trx1 6"},
      {"no RF array", {"--mutate", "no-rf@0"}, 0, Kind::Process, kMissingRf},
      {"RF array without values", {"--mutate", "rf-empty@0"}, 0, Kind::Process, kMissingRf},
      {"RF data shorter than its shape", {"--mutate", "short-rf@0"}, 0, Kind::Process, kMissingRf},
      {"RF shape of one dimension", {"--mutate", "shape1d@0"}, 0, Kind::Process, kMissingRf},
      {"RF array of Int32", {"--mutate", "rf-int32@0"}, 0, Kind::Runtime, badType},
      {"Tx mask of Float32", {"--mutate", "tx-float@0"}, 0, Kind::Runtime, badType},
      {"Rx mask of Int32", {"--mutate", "rx-int32@1"}, 1, Kind::Runtime, badType},
      {"reply that is no table", {"--mutate", "garbage@0"}, 0, Kind::Runtime, "J9HostSource run error: 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto knobs = c.knobs;
    // Three frames leave at least one good frame after the failing one, which is at index 0 or 1.
    knobs.insert(knobs.end(), {"--frames", "3"});
    SimSource source(knobs);
    source.node.Configure(J9Parameters(source.peer.Port()));
    source.node.node->BuildUp();
    // Counts the good frames so far, not the position in the stream.
    uint32_t expected = 0;
    for (size_t frame = 0; frame < 3; ++frame) {
      // Taken before Process, so that a failing call can be shown to have written nothing.
      const int32_t writes = source.node.Out().writeCount;
      // The inner check runs when Process returns. When it throws, Outcome reports the error and
      // the check is skipped.
      const auto [kind, text] = Outcome([&] { EXPECT_EQ(source.node.Process(), ProcessResult::Continue); });
      if (frame != c.failingFrame) {
        ASSERT_EQ(kind, Kind::None) << text;
        // The counter state runs on as if the bad frame had not come.
        EXPECT_EQ(ReadSignalFrame(source.node.Out())->counter(), frame) << frame;
        // State changes travel with the first good frame alone. If frame 0 fails, frame 1 must
        // carry them and frame 2 must not; if frame 1 fails, frame 0 has already carried them.
        EXPECT_EQ(GetStateChanges(ReadSignalFrame(source.node.Out())) != nullptr, expected == 0);
        ++expected;
        continue;
      }
      EXPECT_EQ(kind, c.kind);
      EXPECT_EQ(text, c.text);
      EXPECT_EQ(source.node.Out().writeCount, writes) << "output slot untouched";
    }
    // The stream still reaches its normal end after the failure.
    EXPECT_EQ(source.node.Process(), ProcessResult::EndOfData);
  }
}

// Masks are optional, in contrast to the RF array, whose absence fails the frame. Both mask arrays
// are still written, with a single 0, so a reader of the output finds them.
TEST(J9HostSourceNodeTest, MissingMasksAreWrittenAsZero) {
  SimSource source({"--frames", "1", "--mutate", "no-masks@0"});
  source.node.Configure(J9Parameters(source.peer.Port()));
  source.node.node->BuildUp();
  ASSERT_EQ(source.node.Process(), ProcessResult::Continue);
  EXPECT_EQ(ReadValues<uint32_t>(source.node.Out(), kRadarJ9, ARRAY_SEMANTIC_RADAR_TX_MASK), std::vector<uint32_t>{0});
  EXPECT_EQ(ReadValues<uint32_t>(source.node.Out(), kRadarJ9, ARRAY_SEMANTIC_RADAR_RX_MASK), std::vector<uint32_t>{0});
}

// The first Process delivers a frame and the second meets the end. A clean end is a result,
// EndOfData, while any other end here is thrown with its status: 7 is passed on as sent, and a
// silent target gives 128, as it does for LoadFlow.
TEST(J9HostSourceNodeTest, TheEndOfTheStreamAndItsFailures) {
  const struct {
    const char* name;
    std::vector<std::string> knobs;
    Kind kind;
    std::string text;
  } cases[] = {
      {"ended normally", {"--frames", "1"}, Kind::None, ""},
      {"ended with status 7", {"--frames", "1", "--end-status", "7"}, Kind::Runtime, "J9HostSource run error: 7"},
      {"target goes silent", {"--frames", "2", "--mutate", "stall@1"}, Kind::Runtime, "J9HostSource run error: 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SimSource source(c.knobs);
    source.node.Configure(J9Parameters(source.peer.Port()));
    source.node.node->BuildUp();
    ASSERT_EQ(source.node.Process(), ProcessResult::Continue);
    const int32_t writes = source.node.Out().writeCount;
    const auto [kind, text] = Outcome([&] { EXPECT_EQ(source.node.Process(), ProcessResult::EndOfData); });
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(text, c.text);
    // Neither the end nor an error may count as a written frame.
    EXPECT_EQ(source.node.Out().writeCount, writes);
  }
}

// Whether the peer saw a cancel of the frame stream (the last request's call).
bool StreamCancelled(J9PeerProcess& peer) {
  // Type 0 is a request and type 3 a cancel. Keeping the id of the latest request means that a
  // cancel counts only if it names that call. The loop uses up the peer's messages, so AllRequests
  // would find nothing afterwards.
  uint32_t streamId = 0;
  bool cancelled = false;
  for (auto message = peer.Received(); message; message = peer.Received()) {
    if (message->type == 0) streamId = message->id;
    cancelled |= message->type == 3 && message->id == streamId;
  }
  return cancelled;
}

// A stream whose end has been read has nothing left to cancel; one still waiting for frames must
// be cancelled, or the target would go on serving it.
TEST(J9HostSourceNodeTest, TearDownCancelsOnlyAPendingStream) {
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended);
    // Pending: three frames, then nothing more and no end.
    SimSource source(ended ? std::vector<std::string>{"--frames", "1"}
                           : std::vector<std::string>{"--frames", "4", "--mutate", "stall@3"});
    source.node.Configure(J9Parameters(source.peer.Port()));
    source.node.node->BuildUp();
    ASSERT_EQ(source.node.Process(), ProcessResult::Continue);
    if (ended) {
      // Reading the end is what turns the stream from pending to finished.
      ASSERT_EQ(source.node.Process(), ProcessResult::EndOfData);
    }
    source.node.node->TearDown();
    // Closes the link, so that the reading in StreamCancelled comes to an end.
    source.node.node.reset();
    EXPECT_EQ(StreamCancelled(source.peer), !ended);
  }
}

// BuildUp is called a second time without TearDown, so it has to end the old stream and link by
// itself before it uses the new target.
TEST(J9HostSourceNodeTest, ANodeBuiltUpAgainStreamsFromItsNewTarget) {
  SimSource source({"--frames", "4", "--mutate", "stall@3"});
  source.node.Configure(J9Parameters(source.peer.Port()));
  source.node.node->BuildUp();
  ASSERT_EQ(source.node.Process(), ProcessResult::Continue);

  // Started while the first link is open, so this process could have inherited that socket; the
  // HostClosed check below covers this. Its counters start at 40 to tell its frames from those of
  // the first peer.
  J9PeerProcess second(Served({"--frames", "2", "--counters", "40,41"}));
  // Just the port changes; IRQPin, FPS and the trims stay from the first Configure. Sending the
  // full J9Parameters again would fail, because the device is already in the table.
  source.node.Configure(OwnSection({{Fnv1a("SimPort"), Int32Value({second.Port()})}}));
  source.node.node->BuildUp();
  EXPECT_TRUE(StreamCancelled(source.peer)) << "the old stream ends with its link";
  EXPECT_TRUE(source.peer.HostClosed()) << "the old link is closed, also towards processes started since";
  ASSERT_EQ(source.node.Process(), ProcessResult::Continue);
  // The first peer's next frame would carry another number, so 40 proves that the frame comes from
  // the new target.
  EXPECT_EQ(ReadSignalFrame(source.node.Out())->counter(), 40u);
  ASSERT_EQ(source.node.Process(), ProcessResult::Continue);
  EXPECT_EQ(source.node.Process(), ProcessResult::EndOfData);
  source.node.node->TearDown();
  source.node.node.reset();
  const auto requests = AllRequests(second);
  // LoadFlow, 18 settings and one StreamSignalFrames. The stream is opened by Process, once for
  // both frames, and comes last.
  ASSERT_EQ(requests.size(), 20u);
  EXPECT_EQ(requests.back().method, HXRPCMethod::StreamSignalFrames);
}

// Lookup must work both by the fixed id and by the hash of the name, since either may be used to
// ask for the node.
TEST(J9HostSourceNodeTest, BothNamesRegisterUnderTheFixedIdAndTheNameHash) {
  auto& registry = NodeRegistryNative::Instance();
  for (const auto& [id, name] : {std::pair<uint32_t, const char*>{0x85e24a3f, "j9hostsource"},
                                 std::pair<uint32_t, const char*>{0x7262228e, "j9hostsourceSim"}}) {
    SCOPED_TRACE(name);
    ASSERT_NE(registry.Find(id), nullptr);
    ASSERT_NE(registry.Find(Fnv1a(name)), nullptr);
    // Find returns a pointer to the factory, which is called here to make a real node. The
    // dynamic_cast backs the unchecked cast in SimSource::Node().
    EXPECT_NE(dynamic_cast<J9HostSourceBase*>((*registry.Find(id))(1).get()), nullptr);
  }
}

// The keys are written as numbers instead of being taken from the library, so a changed key there
// fails this test.
TEST(J9HostSourceNodeTest, TheChipSectionKeepsItsFixedKeys) {
  flatbuffers::FlatBufferBuilder fbb;
  const int32_t sampleId = 42;
  const auto changes = createStateChangesJ9(fbb, sampleId, "1.2");
  fbb.Finish(changes);
  // Two buffers are nested: the outer root is a plain byte vector, and its bytes are a
  // ParameterSet of their own with a size prefix. Each layer needs its matching root call.
  const auto* bytes = flatbuffers::GetRoot<flatbuffers::Vector<uint8_t>>(fbb.GetBufferPointer());
  const auto* set = flatbuffers::GetSizePrefixedRoot<Serialization::ParameterSet>(bytes->data());
  const auto* chip = Serialization::FindSection(set, 0x1da26946);
  ASSERT_NE(chip, nullptr);
  EXPECT_EQ(Serialization::FindParameter(chip, 0x8d78f84a)->value()->int32_data()->Get(0), 42);
  EXPECT_EQ(Serialization::FindParameter(chip, 0x00c84973)->value()->string_data()->Get(0)->str(), "1.2");
}

}  // namespace
