// The sensor node's parameters, words, configuration file, variant names and
// the checks BuildUp makes before it contacts the module.
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "J5SensorNodeTestSupport.h"

using namespace Halvex;
using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

namespace {

const FlowContext kNoContext{};

// The finished buffer is held in a local because SetParameters only receives a view of it.
void Apply(J5SensorNode& node, const TestParameterSet& parameters, const FlowContext& context = kNoContext) {
  const auto bytes = parameters.Finish();
  node.SetParameters(context, bytes, kNodeSections);
}

// Turns a configuration error into its text, so that one comparison checks both failure and
// message. An exception of another type is not caught here and fails the test.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const FlowConfigurationError& error) {
    return error.what();
  }
  return "no error";
}

TEST(J5SensorNodeTest, RegisteredUnderItsFixedIdAndItsName) {
  // Both ids must lead to a factory for the same class, and the factory must hand its argument on
  // as the node's id.
  for (uint32_t typeId : {1287930151u, Fnv1a("J5Sensor")}) {
    const auto* factory = NodeRegistryNative::Instance().Find(typeId);
    ASSERT_NE(factory, nullptr) << typeId;
    const auto node = (*factory)(5);
    EXPECT_NE(dynamic_cast<J5SensorNode*>(node.get()), nullptr);
    EXPECT_EQ(node->id, 5u);
  }
  // The test keys are written as numbers, so hashing the names here ties them to the names a flow
  // uses.
  for (const auto& [name, key] : std::vector<std::pair<const char*, uint32_t>>{
           {"Configuration", kConfiguration}, {"ConfigurationPath", kConfigurationPath}, {"Connection", kConnection},
           {"Interface", kInterface}, {"RunMode", kRunMode}, {"FrameRate", kFrameRate}, {"FPS", kFps},
           {"SensitivityLevel", kSensitivityLevel}, {"Range_cm", kRange}, {"human_presence", kHumanPresenceSignal},
           {"detector", kDetector}, {"bbiq_int16", kBbiqInt16}}) {
    EXPECT_EQ(Fnv1a(name), key) << name;
  }
}

TEST(J5SensorNodeTest, WordsSetTheBusOrTheInterfaceType) {
  // An empty error marks a word that must be accepted. Case does not matter ("Spi",
  // "linuxnative"), but a trailing space does, since words are not trimmed. Interface and
  // Connection each take a bus word as well as an interface type.
  const struct {
    uint32_t key;
    std::string word;
    std::string error;
  } cases[] = {
      {kConnection, "Spi", ""},
      {kConnection, "i2c", ""},
      {kInterface, "SPI", ""},
      {kConnection, "FT4222", ""},
      {kInterface, "linuxnative", ""},
      {kConnection, "SPI ", "J5Sensor.Connection SPI  is invalid"},
      {kConnection, "", "J5Sensor.Connection  is invalid"},
      {kInterface, "ft-4222", "J5Sensor.Interface ft-4222 is invalid"},
      {kRunMode, "Event", "J5Sensor.RunMode Event is invalid"},
      {kRunMode, "", "J5Sensor.RunMode  is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // A fresh node for each case keeps the bus or run mode set by one word out of the next case.
    ExposedSensorNode node(1);
    const std::string error = ErrorOf([&] { Apply(node, OwnSection({{c.key, StringValue({c.word})}})); });
    EXPECT_EQ(error, c.error.empty() ? "no error" : c.error);
  }
  ExposedSensorNode node(1);
  // The words are crossed on purpose: the interface type comes under Connection and the bus under
  // Interface, and each must still reach its own member.
  Apply(node, OwnSection({{kConnection, StringValue({"FT4222"})}, {kInterface, StringValue({"Spi"})}}));
  EXPECT_EQ(node.connection_, ChipInterface::BusKind::SPI);
  // The interface type is a static member, so it outlives this node and is visible to the tests
  // that follow.
  EXPECT_EQ(J5SensorNode::interfaceType_, ChipInterface::InterfaceType::FT4222);
  Apply(node, OwnSection({{kRunMode, StringValue({"normal"})}}));
  EXPECT_EQ(node.runMode_, 1);
}

TEST(J5SensorNodeTest, ValuesKeepTheirDefaultsUnlessGivenWithTheirType) {
  ExposedSensorNode node(1);
  EXPECT_EQ(node.runMode_, 2);
  EXPECT_EQ(node.frameRate_, 32.0f);
  // SensitivityLevel and RunMode come with the wrong type here and must be ignored without an
  // error, while the other three values are taken.
  Apply(node, OwnSection({{kFrameRate, FloatValue({10})}, {kFps, FloatValue({20})}, {kRange, Int32Value({180})},
                          {kSensitivityLevel, FloatValue({3})}, {kRunMode, Int32Value({1})}}));
  EXPECT_EQ(node.frameRate_, 20.0f) << "FPS wins over FrameRate";
  EXPECT_EQ(node.rangeCm_, 180);
  EXPECT_EQ(node.sensitivityLevel_, 0) << "a Float32 level is not read";
  EXPECT_EQ(node.runMode_, 2);

  Apply(node, OwnSection({{kConfiguration, Int32Value({0x04030201, 5, -1})}}));
  // Each Int32 is laid out as four bytes, lowest first: 0x04030201 gives 1, 2, 3, 4, then 5 gives
  // 5, 0, 0, 0, and -1 gives four bytes of 0xFF, twelve in all.
  EXPECT_EQ(node.configuration_, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  Apply(node, OwnSection({{kConfiguration, FloatValue({1.0f})}}));
  EXPECT_EQ(node.configuration_.size(), 12u) << "other types are ignored";
  Apply(node, OwnSection({{kConfiguration, UInt8Value({9, 8})}}));
  EXPECT_EQ(node.configuration_, (std::vector<uint8_t>{9, 8}));
  Apply(node, OwnSection({{kConfiguration, UInt8Value({})}}));
  EXPECT_TRUE(node.configuration_.empty()) << "an empty array empties the blob";

  // A node message (no section list) changes nothing.
  const auto message = OwnSection({{kRange, Int32Value({10})}}).Finish();
  node.SetParameters(kNoContext, message, {});
  EXPECT_EQ(node.rangeCm_, 180);
}

TEST(J5SensorNodeTest, ConfigurationFileIsResolvedAgainstTheFlowDirectory) {
  // The process id in the name keeps test processes that run at the same time out of each other's
  // directory.
  const auto directory = std::filesystem::temp_directory_path() / ("j5sensor-node-" + std::to_string(getpid()));
  std::filesystem::create_directories(directory / "algorithms");
  std::ofstream(directory / "algorithms" / "blob.bin", std::ios::binary) << "file bytes";
  const FlowContext context{directory.string(), {}};

  ExposedSensorNode node(1);
  // The path is relative and uses a backslash, so finding the file needs both the separator change
  // and the flow's directory.
  Apply(node,
        OwnSection({{kConfiguration, UInt8Value({1, 2})}, {kConfigurationPath, StringValue({"algorithms\\blob.bin"})}}),
        context);
  EXPECT_EQ(std::string(node.configuration_.begin(), node.configuration_.end()), "file bytes")
      << "the file wins over the bytes in the same section";

  const std::string missing = (directory / "algorithms" / "none.bin").string();
  EXPECT_EQ(ErrorOf([&] { Apply(node, OwnSection({{kConfigurationPath, StringValue({"algorithms/none.bin"})}}), context); }),
            "The path " + missing + " does not exist");
  // "file bytes" is 10 characters long, so this size shows that the failed load replaced nothing.
  EXPECT_EQ(node.configuration_.size(), 10u) << "the blob read before stays";

  // Only regular files of at most 1 MiB: a FIFO without writer once blocked
  // for ever, /dev/zero ran out of memory, a directory read as a stream error.
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
  {
    std::ofstream large(directory / "large.bin", std::ios::binary);
    // Seeking to 1048576 and writing one byte makes a file of 1048577 bytes, just one over the
    // limit. The inner scope closes the stream, so the full size is on disk before the node looks
    // at it.
    large.seekp(1024 * 1024);
    large.put('x');
  }
  // These paths all exist, so they pass the node's existence check and are turned down by the read
  // itself; the reason and path come from that error, the prefix from the node.
  const struct {
    std::string path;
    std::string reason;
  } refused[] = {
      {(directory / "fifo").string(), "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {(directory / "algorithms").string(), "Is a directory"},
      {(directory / "large.bin").string(), "larger than 1048576 bytes"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(ErrorOf([&] { Apply(node, OwnSection({{kConfigurationPath, StringValue({c.path})}}), context); }),
              "J5Sensor.ConfigurationPath cannot be read: " + c.reason + ": " + c.path);
  }
  // None of the refused files has changed the blob.
  EXPECT_EQ(node.configuration_.size(), 10u);

  Apply(node, OwnSection({{kConfiguration, UInt8Value({7})}}), context);
  EXPECT_EQ(node.configuration_, std::vector<uint8_t>{7}) << "a later buffer's bytes replace the file's";
  std::filesystem::remove_all(directory);
}

TEST(J5SensorNodeTest, VariantNames) {
  J5SensorNode node(1);
  EXPECT_EQ(node.VariantHashToString(0), "Invalid algorithm (hash is 0)");
  EXPECT_EQ(node.VariantHashToString(1779363475), "Occupancy_J5MC");
  EXPECT_EQ(node.VariantHashToString(4227259250u), "Proximity_Outdoor_J5MC");
  // A hash that is not in the table gives a text rather than an error.
  EXPECT_EQ(node.VariantHashToString(5), "Unknown algorithm");
}

TEST(J5SensorNodeTest, BuildUpNeedsInterfaceConnectionConfigurationAndAFrameRate) {
  // The static interface type may still hold a value from an earlier test, which would hide the
  // first check.
  J5SensorNode::interfaceType_.reset();
  ExposedSensorNode node(1);
  // Each step supplies just what the previous message asked for, which pins the order of the
  // checks: interface, connection, configuration, frame rate.
  EXPECT_EQ(ErrorOf([&] { node.BuildUp(); }), "J5Sensor.Interface is not set");
  Apply(node, OwnSection({{kInterface, StringValue({"FT4222"})}}));
  EXPECT_EQ(ErrorOf([&] { node.BuildUp(); }), "J5Sensor.Connection is not set");
  // The Float32 configuration is ignored, so the blob still counts as missing although its key is
  // present.
  Apply(node, OwnSection({{kConnection, StringValue({"I2C"})}, {kConfiguration, FloatValue({1})}}));
  EXPECT_EQ(ErrorOf([&] { node.BuildUp(); }), "Algorithm configuration is not set");
  // The frame rate is tested with the run mode set to Normal; the single configuration byte is
  // enough to get past the check for a missing blob.
  Apply(node, OwnSection({{kConfiguration, UInt8Value({1})}, {kRunMode, StringValue({"Normal"})},
                          {kFrameRate, FloatValue({0})}}));
  EXPECT_EQ(ErrorOf([&] { node.BuildUp(); }), "J5Sensor.FrameRate 0.000000 is invalid");
  Apply(node, OwnSection({{kFrameRate, FloatValue({-3})}}));
  EXPECT_NE(ErrorOf([&] { node.BuildUp(); }), "no error");
  // TearDown is called here on a node whose BuildUp never succeeded, and must get through that
  // without throwing.
  node.TearDown();
}

}  // namespace
