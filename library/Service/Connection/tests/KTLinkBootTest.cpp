// Booting the KT40 target: start words, chunking of the image on each line
// mode, the check of the loaded image, the stress test and the interface choice.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/Errors.h"
#include "KTLinkTestSupport.h"
#include "Nodes/File/tests/LogCapture.h"

namespace Halvex::Testing {
namespace {

using Corvane::LogLevel;
using Corvane::Testing::LogCapture;

// Board word the tests read back to see how far a boot got: it holds the upper half of the start
// word after a boot and 0 while nothing was written.
constexpr uint32_t kBootAddressWord = 0x78000014;

TEST_F(KTLinkTest, BootsAnImageFromEitherLoadWindow) {
  // The second start word has a non-zero lower half on purpose: 0x1000ABCD must end up as boot
  // address 0x10000000, so a link that wrote the start word unmasked would fail here.
  for (const uint32_t startWord : {0x08000000u, 0x1000ABCDu}) {
    SCOPED_TRACE(startWord);
    AttachBoard();
    auto params = Params();
    // The file name is the only place in this test where 2.0.1 appears, and FirmwareVersion() is
    // expected to return just that part.
    params.firmwarePath = WriteFirmware(FirmwareImage(startWord, 1000), "j9_fw_2.0.1.bin");
    LogCapture log;
    CorvaneKTConnection connection(params);
    const auto info = log.At(LogLevel::Info);
    EXPECT_NE(std::find(info.begin(), info.end(), "Selected interface: edf35aba"), info.end());
    EXPECT_NE(std::find(info.begin(), info.end(), "Target has booted"), info.end());
    EXPECT_EQ(connection.FirmwareVersion(), "2.0.1");
    EXPECT_EQ(board->Statistics().boots, 1u);
    EXPECT_EQ(board->Word(kBootAddressWord), startWord & 0xFFFF0000u);
    EXPECT_TRUE(board->FirmwareRunning());
  }
}

TEST_F(KTLinkTest, RefusesImagesItCannotPlace) {
  struct Row {
    const char* name;
    std::vector<uint8_t> image;
    const char* error;
  };
  // The first row misses the accepted 0x0800 upper half by one. The five-byte row is refused
  // although its first four bytes, read little-endian, give 0x10000000, which would lie in a
  // window: the start word is not taken from them alone.
  const Row rows[] = {
      {"start word above the window", FirmwareImage(0x08010000, 64), "Bad FW _start address"},
      {"start word in no window", FirmwareImage(0x20000000, 64), "Bad FW _start address"},
      {"shorter than its start word", {0, 0, 0, 0x10, 0}, "Bad FW _start address"},
      {"empty", {}, "Bad FW _start address"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    AttachBoard();
    auto params = Params();
    params.firmwarePath = WriteFirmware(row.image);
    // Built twice because ErrorOf yields only the text: the first attempt checks the exception's
    // type, the second its message. The write check below covers both.
    EXPECT_THROW(CorvaneKTConnection{params}, Corvane::FlowConfigurationError);
    EXPECT_EQ(ErrorOf([&] { CorvaneKTConnection{params}; }), row.error);
    EXPECT_TRUE(board->ImageWrites().empty()) << "nothing was written";
  }
}

// Only a regular file of at most 1 MiB is read: a device never ends, a FIFO
// without writer never answers.
TEST_F(KTLinkTest, ReadsTheImageOnlyFromARegularFileOfBoundedSize) {
  // The empty image is written only to learn the folder, which then holds the FIFO and also serves
  // as the directory row.
  const auto folder = WriteFirmware({}).parent_path();
  const std::string fifo = (folder / "fw_fifo.bin").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte over the limit, 1048577, so an off-by-one in the size check shows.
  const std::string large = WriteFirmware(FirmwareImage(0x08000000, 1024 * 1024 + 1), "fw_large.bin").string();
  const std::pair<std::string, std::string> rows[] = {
      {"/nonexistent/fw_1.0.bin", "No such file or directory: /nonexistent/fw_1.0.bin"},
      {folder.string(), "Is a directory: " + folder.string()},
      {fifo, "not a regular file: " + fifo},
      {"/dev/zero", "not a regular file: /dev/zero"},
      {large, "larger than 1048576 bytes: " + large},
  };
  for (const auto& [path, reason] : rows) {
    SCOPED_TRACE(path);
    AttachBoard();
    auto params = Params();
    params.firmwarePath = path;
    EXPECT_THROW(CorvaneKTConnection{params}, Corvane::FlowConfigurationError);
    EXPECT_EQ(ErrorOf([&] { CorvaneKTConnection{params}; }), "Could not find FW: " + reason);
    EXPECT_TRUE(board->ImageWrites().empty()) << "nothing was written";
  }
}

// 0xFFFC data bytes per quad transfer; a single-line transfer carries its
// 4 header bytes within the bridge's 16-bit size, so 0xFFF8 there.
TEST_F(KTLinkTest, WritesALargeImageInChunksTheBridgeCanCarry) {
  struct Row {
    const char* interfaceName;
    size_t first;
  };
  for (const Row& row : {Row{"QSPI", 65532}, Row{"SPI", 65528}}) {
    SCOPED_TRACE(row.interfaceName);
    AttachBoard();
    auto params = Params(row.interfaceName);
    // 70000 bytes need two chunks in either mode: 65532 + 4468 on quad lines, 65528 + 4472 on a
    // single line.
    params.firmwarePath = WriteFirmware(FirmwareImage(0x08000000, 70000));
    CorvaneKTConnection connection(params);
    const auto writes = board->ImageWrites();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].address, 0x08000000u);
    EXPECT_EQ(writes[0].length, row.first);
    // The second chunk must start where the first ended, without gap or overlap.
    EXPECT_EQ(writes[1].address, 0x08000000u + row.first);
    EXPECT_EQ(writes[1].length, 70000 - row.first);
    EXPECT_EQ(board->Statistics().boots, 1u);
  }
}

TEST_F(KTLinkTest, AnImageThatReadsBackWrongIsNeverStarted) {
  Kt40Options options;
  options.faults.bootBitErrorEvery = 500;
  AttachBoard(options);
  EXPECT_EQ(ErrorOf([&] { CorvaneKTConnection{Params()}; }), "FW image loaded doesnt match file");
  // The comparison has to come before the boot address is written; otherwise the target could
  // start a damaged image.
  EXPECT_EQ(board->Word(kBootAddressWord), 0u) << "no boot address written";
  EXPECT_EQ(board->Statistics().boots, 0u);
}

TEST_F(KTLinkTest, StressTestCountsTheWordsThatReadBackWrong) {
  LogCapture log;
  Kt40Options options;
  options.faults.bootBitErrorEvery = 100000;  // 8 patterns x 10 passes x 16380 words read
  AttachBoard(options);
  auto params = Params("SPI");
  params.stressTest = true;
  // 8 x 10 x 16380 is 1310400 words, and one error per 100000 of them gives 13.
  EXPECT_EQ(ErrorOf([&] { CorvaneKTConnection{params}; }), "Stress test failed with 13 errors");
  const auto debug = log.At(LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "Performing (Q)SPI stress test"), debug.end());
  // One pattern reads 163800 words, more than the 100000 between two errors, so each of the 8
  // meets at least one and has something to report.
  EXPECT_EQ(std::count_if(debug.begin(), debug.end(),
                          [](const std::string& line) { return line.rfind("SpiStressTest: test ", 0) == 0; }),
            8) << "each pattern reports its own errors";
}

TEST_F(KTLinkTest, StressTestOnACleanBusLetsTheBootGoOn) {
  LogCapture log;
  AttachBoard();
  auto params = Params();
  params.stressTest = true;
  CorvaneKTConnection connection(params);
  const auto debug = log.At(LogLevel::Debug);
  EXPECT_NE(std::find(debug.begin(), debug.end(), "(Q)SPI stress test complete"), debug.end());
  // The stress test comes on top of the normal boot and must not replace or repeat it.
  EXPECT_EQ(board->Statistics().boots, 1u);
}

TEST_F(KTLinkTest, RefusesInterfacesItDoesNotSpeak) {
  AttachBoard();
  EXPECT_EQ(ErrorOf([&] { CorvaneKTConnection{Params("I2C")}; }), "I2C is not implemented yet!");
  // Interface names are case-sensitive: "QSPI" is accepted, "qspi" is not.
  EXPECT_EQ(ErrorOf([&] { CorvaneKTConnection{Params("qspi")}; }),
            "Wrong communication interface, must be one of the following \"SPI\", \"QSPI\", \"I2C\" ");
  // A constructor that throws never gets its class's destructor run, so whatever it opened must
  // already be released by then.
  EXPECT_EQ(Bridge::Get().OpenHandleCount(), 0u);
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), 0) << "a failed construction leaves the priority as it was";
}

// Without the right to raise its priority the link warns and goes on (here
// to a bridge that is not there). Run in a child that gives up root.
TEST_F(KTLinkTest, WarnsWhenThePriorityCannotBeRaised) {
  const auto params = Params();
  Bridge::Get().Reset();
  // Giving up root cannot be undone, so it happens in a child and the later tests keep their
  // rights.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LogCapture log;
    // All three ids are changed, since a saved root id would let the process take root back.
    // Status 3 tells a refused change of ids from a failed check, which exits with 1.
    if (setresuid(65534, 65534, 65534) != 0) _exit(3);
    const bool failed = !ErrorOf([&] { CorvaneKTConnection{params}; }).empty();
    const auto warnings = log.At(LogLevel::Warning);
    const bool warned = std::find(warnings.begin(), warnings.end(),
                                  "J5Source: SetPriority(HIGH) failed. Might cause jitter/framedrops.") != warnings.end();
    // Assertions made in the child would not reach the parent's test result, so the outcome
    // travels in the exit status. _exit also skips the exit handlers and buffered output inherited
    // from the parent.
    _exit(failed && warned ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, so this is checked first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace Halvex::Testing
