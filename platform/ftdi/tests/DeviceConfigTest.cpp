/*
 * Checks how a text becomes a DeviceConfig, from an empty text through valid words to refused
 * ones, and tries the number parser by itself. The kind "testchip" is registered during static
 * initialisation, before any test runs, so the parser knows its name and its word "testfault".
 * Refusals are compared as whole messages, which makes their wording part of what is tested.
 */
#include <gtest/gtest.h>

#include "ftdi/sim/DeviceConfig.h"
#include "ftdi/sim/Peripheral.h"

using namespace Halvex::FtdiSim;

namespace {
// A kind with a word of its own, as the emulated devices register them.
const PeripheralRegistrar registrar({"testchip", {"testfault"}, [](const DeviceConfig&) {
                                       return std::make_shared<Peripheral>();
                                     }});
}  // namespace

TEST(DeviceConfig, ReadsTheBridgeWordsAndThePeripheralsOwn) {
  // Spaces at both ends are part of the check, as is the one address given in hex.
  const auto config =
      DeviceConfig::Parse("  device=testchip bus=i2c mode=1 address=0x2C scene=stand seed=17 speed=8 foreign=2 "
                          "testfault=crc ");
  EXPECT_TRUE(config.problems.empty());
  EXPECT_EQ(config.device, "testchip");
  EXPECT_EQ(config.bus, "i2c");
  EXPECT_EQ(config.mode, 1);
  EXPECT_EQ(config.address, 0x2C);
  EXPECT_EQ(config.scene, "stand");
  EXPECT_EQ(config.seed, 17u);
  EXPECT_EQ(config.speed, 8u);
  EXPECT_EQ(config.foreignDevices, 2u);
  EXPECT_EQ(config.Word("testfault"), "crc");
  EXPECT_EQ(config.Word("absent", "dflt"), "dflt");
}

TEST(DeviceConfig, EmptyTextMeansNoDevice) {
  const auto config = DeviceConfig::Parse("");
  EXPECT_EQ(config.device, "none");
  EXPECT_TRUE(config.problems.empty());
}

TEST(DeviceConfig, RejectedWordsAreNamedAndTheRestStillApplies) {
  struct Case {
    const char* text;
    const char* problem;
  };
  const Case cases[] = {
      {"colour=red", "CORVANE_DEVICE: unknown word \"colour=red\""},
      {"verbose", "CORVANE_DEVICE: unknown word \"verbose\""},
      {"=3", "CORVANE_DEVICE: unknown word \"=3\""},
      {"device=j9", "CORVANE_DEVICE: bad value in \"device=j9\""},
      {"bus=usb", "CORVANE_DEVICE: bad value in \"bus=usb\""},
      {"mode=2", "CORVANE_DEVICE: bad value in \"mode=2\""},
      {"address=0x80", "CORVANE_DEVICE: bad value in \"address=0x80\""},
      {"address=12abc", "CORVANE_DEVICE: bad value in \"address=12abc\""},
      {"scene=dance", "CORVANE_DEVICE: bad value in \"scene=dance\""},
      {"seed=-1", "CORVANE_DEVICE: bad value in \"seed=-1\""},
      {"speed=0", "CORVANE_DEVICE: bad value in \"speed=0\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Valid words follow the wrong one: a parser that stopped at the first problem would miss
    // them. For "device=j9" this also shows that a later valid word for the same key is taken.
    const auto config = DeviceConfig::Parse(std::string(c.text) + " device=testchip seed=5");
    // Ends the test on a wrong count, so the index below cannot run past the list.
    ASSERT_EQ(config.problems.size(), 1u);
    EXPECT_EQ(config.problems[0], c.problem);
    EXPECT_EQ(config.device, "testchip");
    EXPECT_EQ(config.seed, 5u);
  }
}

TEST(DeviceConfig, UnsignedNumbersAreDecimalOrHex) {
  EXPECT_EQ(ParseUnsigned("42"), 42u);
  EXPECT_EQ(ParseUnsigned("0x2a"), 42u);
  EXPECT_EQ(ParseUnsigned("0X2A"), 42u);
  // "0x" has no digits after its prefix, and the last text has twenty decimal digits, one more
  // than the parser takes.
  for (const char* bad : {"", "0x", "-1", "+1", "4 2", "0x1g", "99999999999999999999"})
    EXPECT_FALSE(ParseUnsigned(bad)) << bad;
}
