// The emulated KT40 board driven by hand-made wire bytes: it reads the
// command word and data conversions of the bridge's quad-SPI link, and its
// CORVANE_DEVICE words.
#include <gtest/gtest.h>

#include <string>

#include "Kt40Board.h"
#include "tests/StillHost.h"

using namespace Halvex::Emulation;
using Halvex::FtdiSim::Testing::StillHost;

namespace {

TEST(Kt40BoardTest, ReadsTheCommandWordAndDataOfEachLineMode) {
  StillHost host;
  Kt40Board board(Kt40Options{});
  board.Attached(host);
  EXPECT_TRUE(host.line) << "the interrupt line idles released";

  // Single line, 4 bytes to 0x60000014: command A8 00 06 00, data bit-reversed.
  const uint8_t single[] = {0xA8, 0x00, 0x06, 0x00, 0x80, 0x40, 0xC0, 0x20};
  uint8_t scratch[sizeof single];
  board.SpiSingle(single, scratch, sizeof single, true);
  EXPECT_EQ(board.Word(0x60000014), 0x04030201u);

  // Quad lines, 8 bytes from 0x60000014 (bits 16 to 23 of H carry address byte 3).
  const uint8_t readCommand[] = {0x28, 0x00, 0x06, 0xE0};
  uint8_t read[8] = {};
  board.SpiMulti(readCommand, 4, nullptr, 0, read, sizeof read, 4);
  EXPECT_EQ(read[0], 0x10) << "nibbles swapped";
  EXPECT_EQ(read[3], 0x40);

  // Quad write of 8 bytes, nibble-swapped on the wire.
  const uint8_t writeCommand[] = {0xA8, 0x00, 0x06, 0xE0};
  const uint8_t data[] = {0xEF, 0xBE, 0xAD, 0xDE, 0x21, 0x43, 0x65, 0x87};
  board.SpiMulti(writeCommand, 4, data, sizeof data, nullptr, 0, 4);
  EXPECT_EQ(board.Word(0x60000014), 0xEDDAEBFEu);
  EXPECT_EQ(board.Word(0x60000018), 0x78563412u);

  // A command claiming more lines than the call used, or a long transfer for 4 bytes, is not obeyed.
  board.SpiSingle(writeCommand, scratch, 8, true);
  const uint8_t shortAsLong[] = {0xA8, 0x00, 0x06, 0xC0, 0, 0, 0, 0};
  board.SpiSingle(shortAsLong, scratch, sizeof shortAsLong, true);
  EXPECT_EQ(board.Word(0x60000014), 0xEDDAEBFEu);
  EXPECT_EQ(board.Statistics().badCommands, 2u);
  board.Detached();
}

TEST(Kt40BoardTest, DeviceWords) {
  struct Row {
    const char* key;
    const char* value;
    bool good;
  };
  const Row rows[] = {
      {"ktmode", "ring", true},          {"ktmode", "mailboxff", true},   {"ktmode", "fifo", false},
      {"ktfail", "12", true},            {"ktfail", "12-", true},         {"ktfail", "0", false},
      {"ktfail", "-", false},            {"ktsample", "0x10", true},      {"ktring", "2", false},
      {"ktfault", "otp,stuckflag", true}, {"ktfault", "otp,melted", false}, {"ktpace", "free", true},
      {"ktbits", "lots", false},
  };
  for (const auto& row : rows) {
    Kt40Options options;
    EXPECT_EQ(ApplyKt40Word(options, row.key, row.value), row.good) << row.key << "=" << row.value;
  }
  Kt40Options options;
  ASSERT_TRUE(ApplyKt40Word(options, "ktfail", "7-"));
  EXPECT_EQ(options.faults.failAt, 7u);
  EXPECT_TRUE(options.faults.failOnwards);
}

}  // namespace
