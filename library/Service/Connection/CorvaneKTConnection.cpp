/*
 * Boots a target over SPI and then trades messages with it through fixed addresses in its memory.
 * Construction opens the bus, optionally tests it, loads the firmware and compares it with what
 * reads back; SetCallbacks then probes the target to choose between mailbox and ring reception and
 * starts two threads. The sender thread takes queued sends in order and waits for the host mailbox
 * to be free before it writes. The receiver thread copies messages out, frees their place in the
 * target and passes them to DispatchMessage, which keeps set-up replies and log lines and hands
 * the rest to the callback. Both threads use the bus and the link state under mutex_, while the
 * send queue and the pause count have mutexes of their own.
 */
#include "Service/Connection/CorvaneKTConnection.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/ProcessPriority.h"
#include "Core/RegularFile.h"
#include "ftdi/WantedDevice.h"

using Halvex::ChipInterface;
using Halvex::QSpiChipInterface;
using Halvex::Corvane::LogLevel;

namespace {

// Target memory map.
constexpr uint32_t kTargetMailbox = 0x60000000;
constexpr uint32_t kHostMailbox = 0x60000014;
// The word right behind the 16 message bytes of the host mailbox (0x60000014 + 16). The host sets
// it with each message, and zero means that the mailbox may be written again.
constexpr uint32_t kHostFlag = 0x60000024;
constexpr uint32_t kOtpRecord = 0x200003E4;
constexpr uint32_t kStressArea = 0x10000000;
constexpr uint32_t kBootControl = 0x71000004;
constexpr uint32_t kBootAddress = 0x78000014;
// Firmware images are a few kB; the bound keeps a device or a huge file
// from being read into memory.
constexpr size_t kMaxFirmwareBytes = 1024 * 1024;

// Interface names are compared by hash: the constructor hashes the configured name the same way
// and LinesFor matches the result against these.
constexpr uint32_t kSpiId = Halvex::Corvane::Fnv1a("SPI");
constexpr uint32_t kQSpiId = Halvex::Corvane::Fnv1a("QSPI");
constexpr uint32_t kI2cId = Halvex::Corvane::Fnv1a("I2C");

constexpr size_t kAddressBytes = 4;
// With the 4 address bytes in front, a full chunk fills the 65536 bytes of writeBuffer_ exactly.
// Both chunk limits must stay multiples of four: a full chunk then needs no padding, which would
// otherwise spill over the start of the next one.
constexpr size_t kQuadChunk = 0xFFFC;
// A single-line transfer also carries its 4 header bytes within 16 bits.
constexpr size_t kSingleChunk = 0xFFF8;
constexpr size_t kBounceBytes = 65536;
// A flag word, 8 header bytes, then 8 bytes that hold either the payload itself or, for a longer
// one, its address in target memory.
constexpr size_t kMailboxBytes = 20;
constexpr size_t kShortMessage = 16;
constexpr uint32_t kMaxMailboxPayload = 4096;
// Ring sizes are counted in 4-byte words, so this is 65536 bytes, the size given to ringBuffer_.
constexpr uint32_t kMaxRingWords = 16384;
// 65520 bytes, which stays below both chunk limits, so a pass of the test is one write and one
// read.
constexpr size_t kStressWords = 16380;
constexpr uint8_t kDefaultIrqPin = 10;
constexpr uint8_t kBufferAddressType = 4;
constexpr uint8_t kLongMessageType = 5;
constexpr uint8_t kLogLineType = 7;
constexpr uint8_t kIrqSetupType = 0xC5;
constexpr auto kMailboxPoll = std::chrono::milliseconds(5);
constexpr unsigned kMailboxWarnPasses = 100;
constexpr auto kGiveUp = std::chrono::milliseconds(CorvaneKTConnection::kGiveUpMilliseconds);

constexpr const char* kCommunicationFailure = "Communication failure";

uint32_t Le32(const uint8_t* bytes) { return ReadHXRPCLittleEndian32(bytes); }

// Mirrors the bit order within a byte: bit 0 moves to bit 7 and so on, so 0x08 becomes 0x10 and
// 0x01 becomes 0x80.
uint8_t ReversedBits(uint8_t byte) {
  uint8_t result = 0;
  for (int bit = 0; bit < 8; ++bit)
    if (byte & (1u << bit)) result = static_cast<uint8_t>(result | (0x80u >> bit));
  return result;
}

// 13 becomes 16, while 16 and 0 stay as they are.
size_t RoundUp4(size_t length) { return (length + 3) / 4 * 4; }

// Sleeps with the link let go: the other thread and the interrupt may take it meanwhile.
template <typename Duration>
void SleepUnlocked(std::unique_lock<std::mutex>& link, Duration duration) {
  // The lock is held again on return, but anything it guards may have changed during the sleep, so
  // callers must read such state afresh.
  link.unlock();
  std::this_thread::sleep_for(duration);
  link.lock();
}

void WarnCommunicationFailure() { CORVANE_LOG(LogLevel::Warning) << kCommunicationFailure; }

// The part of the file name after its last underscore, without the extension: "image_1.2.bin"
// gives "1.2". A name without an underscore is returned whole, less its extension.
std::string VersionFromFileName(const std::filesystem::path& path) {
  const std::string stem = path.stem().string();
  const auto underscore = stem.rfind('_');
  return underscore == std::string::npos ? stem : stem.substr(underscore + 1);
}

// Maps the start word of an image to the base of the 64 KiB region it points into: 0x100001C1
// gives 0x10000000. An address outside both regions is a configuration error, thrown before the
// target is touched by the load.
uint32_t LoadAddressFor(uint32_t startWord) {
  if (startWord >= 0x10000000 && startWord <= 0x1000FFFF) return 0x10000000;
  if (startWord >= 0x08000000 && startWord <= 0x0800FFFF) return 0x08000000;
  throw Halvex::Corvane::FlowConfigurationError("Bad FW _start address");
}

QSpiChipInterface::SpiLineNumber LinesFor(uint32_t interfaceId) {
  if (interfaceId == kQSpiId) {
    CORVANE_LOG(LogLevel::Debug) << "Interface communication: QSPI";
    return QSpiChipInterface::SpiLineNumber::Quad;
  }
  if (interfaceId == kSpiId) {
    CORVANE_LOG(LogLevel::Debug) << "Interface communication SPI";
    return QSpiChipInterface::SpiLineNumber::Single;
  }
  if (interfaceId == kI2cId) throw std::runtime_error("I2C is not implemented yet!");
  throw std::runtime_error("Wrong communication interface, must be one of the following \"SPI\", \"QSPI\", \"I2C\" ");
}

}  // namespace

// Everything up to the booted target happens here on the calling thread. The bus is used without
// mutex_, which is possible because the sender and receiver threads do not exist before
// SetCallbacks.
CorvaneKTConnection::CorvaneKTConnection(const Halvex::Corvane::ConnectionParams& params)
    : irqPin_(params.irqPin.value_or(kDefaultIrqPin)),
      busSpeed_(params.busSpeed),
      interfaceId_(Halvex::Corvane::Fnv1a(params.interface)),
      bootWaitMicroseconds_(params.bootWaitMicroseconds),
      writeBuffer_(kAddressBytes + kQuadChunk),
      readBuffer_(kBounceBytes),
      messageBuffer_(kHXRPCHeaderSize + kMaxMailboxPayload) {
  if (!Halvex::Corvane::RaiseProcessPriority()) {
    CORVANE_LOG(LogLevel::Warning) << "J5Source: SetPriority(HIGH) failed. Might cause jitter/framedrops.";
  }
  try {
    CORVANE_LOG(LogLevel::Info) << "Selected interface: " << std::hex << interfaceId_ << std::dec;
    const auto lines = LinesFor(interfaceId_);
    // Has to be set before LoadFirmware: the transfer loops advance by this amount.
    chunkLimit_ = lines == QSpiChipInterface::SpiLineNumber::Single ? kSingleChunk : kQuadChunk;
    Halvex::Ftdi::AnnounceWantedDevice(Halvex::Ftdi::WantedDevice::Kt40Board);
    // The bus starts at 6 MHz, so the firmware is loaded at that speed; UpdateBusSpeed may raise
    // it later.
    chipInterface_ = Halvex::CreateQSpiChipInterface<ChipInterface::InterfaceType::FT4222>(
        ChipInterface::BusClockFrequency::Hz6000000, QSpiChipInterface::ClockPolarity::Low,
        QSpiChipInterface::ClockPhase::Trailing, QSpiChipInterface::TriggerEdge::Falling,
        ChipInterface::TriggerMode::Level, 0, lines);
    chipInterface_->SetInterruptCallback([this] { OnTargetInterrupt(); });
    LoadFirmware(params.firmwarePath, params.stressTest);
  } catch (...) {
    // No destructor runs for a failed construction: undo the priority here.
    chipInterface_.reset();
    Halvex::Corvane::RestoreProcessPriority();
    throw;
  }
}

// Stops both threads, joins them and then fails what is still queued, so no completion callback is
// lost. The order matters: once the threads are joined, nobody else takes sends from the queue.
CorvaneKTConnection::~CorvaneKTConnection() {
  Halvex::Corvane::RestoreProcessPriority();
  if (running_) {
    // The flag is changed without a lock, so each mutex is taken and let go once before its
    // condition is notified. A thread that had just seen the old value is then already waiting and
    // gets the notification; without this it could miss it and the join would hang.
    running_ = false;
    { std::lock_guard<std::mutex> lock(sendMutex_); }
    sendCondition_.notify_all();
    { std::lock_guard<std::mutex> lock(mutex_); }
    linkCondition_.notify_all();
    { std::lock_guard<std::mutex> lock(pauseMutex_); }
    pauseCondition_.notify_all();
    // A Start that gave up early leaves running_ set but no threads, hence the joinable checks.
    if (senderThread_.joinable()) senderThread_.join();
    if (receiverThread_.joinable()) receiverThread_.join();
  }
  // Also reached when SetCallbacks was never called: sends queued until then complete with false.
  EndSender();
  // The bus goes first: its interrupt callback reaches this object.
  chipInterface_.reset();
}

// Taken from the firmware file's name in LoadFirmware, not asked from the target.
std::string CorvaneKTConnection::FirmwareVersion() { return firmwareVersion_; }

// --- Bus access -------------------------------------------------------------

void CorvaneKTConnection::WriteTarget(uint32_t address, const uint8_t* first, size_t firstLength,
                                      const uint8_t* second, size_t secondLength) {
  const size_t total = firstLength + secondLength;
  uint8_t* data = writeBuffer_.data() + kAddressBytes;
  for (size_t offset = 0; offset < total; offset += chunkLimit_) {
    const size_t chunk = std::min(chunkLimit_, total - offset);
    const size_t fromFirst = offset < firstLength ? std::min(chunk, firstLength - offset) : 0;
    if (fromFirst) std::memcpy(data, first + offset, fromFirst);
    if (chunk > fromFirst) std::memcpy(data + fromFirst, second + (offset + fromFirst - firstLength), chunk - fromFirst);
    // Transfers are whole words, so a block whose length is not a multiple of four also writes up
    // to 3 zero bytes behind its end in target memory.
    const size_t padded = RoundUp4(chunk);
    std::fill_n(data + chunk, padded - chunk, 0);
    WriteHXRPCLittleEndian32(writeBuffer_.data(), address + static_cast<uint32_t>(offset));
    // The length passed counts the data alone, without the 4 address bytes in front of it.
    chipInterface_->Transfer(writeBuffer_.data(), padded, nullptr, 0);
  }
}

void CorvaneKTConnection::WriteWord(uint32_t address, uint32_t value) {
  uint8_t bytes[4];
  WriteHXRPCLittleEndian32(bytes, value);
  WriteTarget(address, bytes, sizeof bytes);
}

// Handles a single transfer: `length` must not exceed chunkLimit_, which ReadTargetMemory ensures.
// The same buffer first carries the address and then the data read, and the rounded-up tail stays
// in it, so `bytes` needs room for `length` bytes only.
void CorvaneKTConnection::ReadTarget(uint32_t address, uint8_t* bytes, size_t length) {
  WriteHXRPCLittleEndian32(readBuffer_.data(), address);
  chipInterface_->Transfer(nullptr, 0, readBuffer_.data(), RoundUp4(length));
  std::memcpy(bytes, readBuffer_.data(), length);
}

// Turns bus exceptions into a result code. After -1 the chunks before the failed one are already
// in `bytes`. A length of 0 makes no transfer and succeeds, which the ring reader relies on.
int CorvaneKTConnection::ReadTargetMemory(uint32_t address, uint8_t* bytes, size_t length) {
  try {
    for (size_t offset = 0; offset < length; offset += chunkLimit_)
      ReadTarget(address + static_cast<uint32_t>(offset), bytes + offset, std::min(chunkLimit_, length - offset));
  } catch (const std::exception&) {
    return -1;
  }
  return 0;
}

// On failure `value` keeps what the caller put there.
bool CorvaneKTConnection::TryReadWord(uint32_t address, uint32_t& value) {
  uint8_t bytes[4];
  if (ReadTargetMemory(address, bytes, sizeof bytes) != 0) return false;
  value = Le32(bytes);
  return true;
}

// --- Boot ---------------------------------------------------------------------

void CorvaneKTConnection::LoadFirmware(const std::filesystem::path& path, bool stressTest) {
  // The test overwrites memory from 0x10000000 on, which is also a load address, so it has to run
  // before the image is written.
  if (stressTest) {
    CORVANE_LOG(LogLevel::Debug) << "Performing (Q)SPI stress test";
    if (const unsigned errors = RunStressTest())
      throw std::runtime_error("Stress test failed with " + std::to_string(errors) + " errors");
    CORVANE_LOG(LogLevel::Debug) << "(Q)SPI stress test complete";
  }
  std::vector<uint8_t> image;
  try {
    image = Halvex::Corvane::ReadRegularFile(path.string(), kMaxFirmwareBytes);
  } catch (const Halvex::Corvane::FileError& error) {
    throw Halvex::Corvane::FlowConfigurationError(std::string("Could not find FW: ") + error.what());
  }
  firmwareVersion_ = VersionFromFileName(path);
  // The start word sits at bytes 2 to 5: a shorter file has none.
  if (image.size() < 6) throw Halvex::Corvane::FlowConfigurationError("Bad FW _start address");
  uint8_t startBytes[4];
  // The image stores this word with the bits of each byte mirrored. File bytes 00 00 00 08 become
  // 00 00 00 10, which read little-endian is 0x10000000.
  for (int i = 0; i < 4; ++i) startBytes[i] = ReversedBits(image[2 + i]);
  const uint32_t loadAddress = LoadAddressFor(Le32(startBytes));

  // Power-cycles the chip enable with 10 ms on either side, so that loading starts from a fresh
  // chip.
  chipInterface_->SetChipEnabled(false);
  chipInterface_->WaitUs(10000);
  chipInterface_->SetChipEnabled(true);
  chipInterface_->WaitUs(10000);
  // An error here is not final: the comparison further down decides whether the image arrived.
  try {
    WriteWord(kBootControl, 1);
  } catch (const std::exception&) {
  }
  try {
    WriteTarget(loadAddress, image.data(), image.size());
  } catch (const std::exception&) {
    // The read-back below finds what is missing.
  }
  std::vector<uint8_t> loaded(image.size(), 0);
  ReadTargetMemory(loadAddress, loaded.data(), loaded.size());
  if (loaded != image) throw std::runtime_error("FW image loaded doesnt match file");
  // Comes after the comparison, so the control word set to 1 above goes back to 0 only for a
  // verified image whose load address has been written.
  try {
    WriteWord(kBootAddress, loadAddress);
    WriteWord(kBootControl, 0);
  } catch (const std::exception&) {
  }
  WaitForBoot();
}

// Goes by time alone: nothing is read from the target here, so the configured wait has to cover
// its start-up.
void CorvaneKTConnection::WaitForBoot() {
  chipInterface_->WaitUs(bootWaitMicroseconds_);
  CORVANE_LOG(LogLevel::Info) << "Target has booted";
}

// Runs eight word patterns over the bus and adds up their mismatches. The constant ones hold or
// alternate the bits; the travelling ones move a single bit with the word index, so word 33 of
// "travelling one" is 1 << 1, that is 2.
unsigned CorvaneKTConnection::RunStressTest() {
  struct Pattern {
    const char* name;
    uint32_t (*word)(size_t);
  };
  static constexpr Pattern kPatterns[] = {
      {"zero", [](size_t) { return 0x00000000u; }},
      {"one", [](size_t) { return 0xFFFFFFFFu; }},
      {"toggle", [](size_t) { return 0xAAAAAAAAu; }},
      {"flipped toggle", [](size_t) { return 0x55555555u; }},
      {"A5 pattern", [](size_t) { return 0xA5A5A5A5u; }},
      {"5A pattern", [](size_t) { return 0x5A5A5A5Au; }},
      {"travelling one", [](size_t i) { return 1u << (i % 32); }},
      {"travelling zero", [](size_t i) { return ~(1u << (i % 32)); }},
  };
  std::vector<uint32_t> pattern(kStressWords, 0);
  std::vector<uint32_t> readBack(kStressWords, 0);
  unsigned total = 0;
  for (const auto& entry : kPatterns) {
    for (size_t i = 0; i < kStressWords; ++i) pattern[i] = entry.word(i);
    total += SpiStressTest(entry.name, pattern, readBack);
  }
  return total;
}

unsigned CorvaneKTConnection::SpiStressTest(const char* name, const std::vector<uint32_t>& pattern,
                                            std::vector<uint32_t>& readBack) {
  std::vector<uint8_t> bytes(pattern.size() * 4);
  // Words are laid out little-endian here and decoded the same way in the comparison below, so the
  // result does not depend on the byte order of the host.
  for (size_t i = 0; i < pattern.size(); ++i) WriteHXRPCLittleEndian32(bytes.data() + 4 * i, pattern[i]);
  unsigned count = 0;
  for (int pass = 0; pass < 10; ++pass) {
    try {
      WriteTarget(kStressArea, bytes.data(), bytes.size());
    } catch (const std::exception&) {
      WarnCommunicationFailure();
      return 0;
    }
    // readBack is filled as raw bytes, which is why its elements go through Le32 before they are
    // compared.
    if (ReadTargetMemory(kStressArea, reinterpret_cast<uint8_t*>(readBack.data()), bytes.size()) != 0) {
      WarnCommunicationFailure();
      return 0;
    }
    for (size_t i = 0; i < pattern.size(); ++i)
      count += Le32(reinterpret_cast<const uint8_t*>(&readBack[i])) != pattern[i];
  }
  if (count != 0) {
    CORVANE_LOG(LogLevel::Debug) << "SpiStressTest: test " << name << " generated " << count << " errors";
  }
  return count;
}

// --- Device questions ---------------------------------------------------------

uint32_t CorvaneKTConnection::GetDeviceID() {
  uint8_t record[12] = {};
  int result;
  {
    // The bus is shared with the sender and receiver threads once they run. The mutex is not
    // recursive, so this must not be called from the message callback, which runs with it held.
    std::lock_guard<std::mutex> lock(mutex_);
    result = ReadTargetMemory(kOtpRecord, record, sizeof record);
  }
  if (result != 0) {
    // 0 names no device, so no trim record is taken for a record not read.
    WarnCommunicationFailure();
    return 0;
  }
  uint64_t value = 0;
  // Bytes 2 to 9 of the record form a little-endian 64-bit number whose last three decimal digits
  // are not part of the id: 40 4B 4C 00 and four more zero bytes are 5000000, giving the id 5000.
  for (int i = 0; i < 8; ++i) value |= uint64_t{record[2 + i]} << (8 * i);
  const auto id = static_cast<uint32_t>(value / 1000);
  CORVANE_LOG(LogLevel::Debug) << "SampleId from OTP: 0x" << std::hex << id << "\n";
  CORVANE_LOG(LogLevel::Info) << "SampleId from OTP: " << id << "\n";
  return id;
}

// Does nothing on quad lines, and on a single line only a configured speed of exactly 15000000 is
// accepted; otherwise the bus stays at 6 MHz.
void CorvaneKTConnection::UpdateBusSpeed() {
  if (interfaceId_ != kSpiId) return;
  if (busSpeed_ != 15000000) {
    CORVANE_LOG(LogLevel::Debug)
        << "Requirements to update bus speed not met, verify you are configured in SPI @15MHz";
    return;
  }
  CORVANE_LOG(LogLevel::Debug) << "Set QSPI frequency to 15MhZ";
  // Keeps the clock from changing in the middle of another thread's transfer.
  std::lock_guard<std::mutex> lock(mutex_);
  chipInterface_->SetBusClockFrequency(ChipInterface::BusClockFrequency::Hz15000000);
}

// --- Start and sending ----------------------------------------------------------

void CorvaneKTConnection::Send(const uint8_t* header, size_t header_len, const uint8_t* payload, size_t payload_len,
                               SendDone done) {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    // Sends made before the threads start are accepted too and wait in the queue for the sender
    // thread.
    if (senderState_ != SenderState::Ended) {
      sendQueue_.push_back({header, payload, static_cast<uint32_t>(header_len), static_cast<uint32_t>(payload_len),
                            std::move(done)});
      sendCondition_.notify_one();
      return;
    }
  }
  // Runs on the caller's thread before Send returns, with sendMutex_ already let go, so the
  // callback may itself call Send.
  done(false);
}

void CorvaneKTConnection::Send(const uint8_t* data, size_t len, SendDone done) {
  Send(data, len, nullptr, 0, std::move(done));
}

void CorvaneKTConnection::SetCallbacks(MessageCallback on_message, CloseCallback on_close) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_message_ = std::move(on_message);
    on_close_ = std::move(on_close);
  }
  // Set after the callbacks are stored and before the threads exist: both threads leave their
  // loops when they find it false, and the receiver may dispatch a message at once.
  running_ = true;
  Start();
}

// Picks the receive method from the first word of the target mailbox, starts the threads and sends
// the two set-up requests. A bus failure on the way ends the sender and returns quietly, so later
// sends report false; only a version mismatch throws.
void CorvaneKTConnection::Start() {
  uint32_t word = 0;
  bool read;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    read = TryReadWord(kTargetMailbox, word);
  }
  if (!read) {
    WarnCommunicationFailure();
    EndSender();
    return;
  }
  // These three values are taken as an ordinary mailbox. Any other value is the address of a
  // 16-byte information structure, which selects the ring.
  if (word == 0 || word == 1 || word == 0xFFFFFFFF) {
    StartThreads(false, 0);
  } else {
    // Bytes 0 and 1 hold the structure's version, 2 to 4 the version of the host-to-target
    // transport, 5 to 7 that of the target-to-host one, and 8 to 11 the address of the ring
    // descriptor. Only the major numbers, expected to be 1, 1 and 0, are checked.
    uint8_t info[16];
    int result;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      result = ReadTargetMemory(word, info, sizeof info);
    }
    if (result != 0) {
      WarnCommunicationFailure();
      EndSender();
      return;
    }
    std::string problem;
    if (info[0] != 1) {
      problem = "Error interpreting info struct, expected version 1.*, got version " + std::to_string(info[0]) + "." +
                std::to_string(info[1]);
    } else if (info[2] != 1) {
      problem = "Error checking host input transport version, expected 1.*.*, got version " +
                std::to_string(info[2]) + "." + std::to_string(info[3]) + "." + std::to_string(info[4]);
    } else if (info[5] != 0) {
      problem = "Error checking host sending transport version, expected 0.*.*, got version " +
                std::to_string(info[5]) + "." + std::to_string(info[6]) + "." + std::to_string(info[7]);
    }
    if (!problem.empty()) {
      CORVANE_LOG(LogLevel::Error) << problem;
      EndSender();
      throw std::runtime_error("KTConnection info struct error");
    }
    StartThreads(true, Le32(info + 8));
  }
  static constexpr uint8_t kBufferAddressRequest[kShortMessage] = {0x08, 0x00, 0x00, kBufferAddressType};
  // The pin number is the first payload byte, right behind the 8 header bytes.
  uint8_t irqSetup[kShortMessage] = {0x08, 0x00, 0x00, kIrqSetupType, 0, 0, 0, 0, irqPin_};
  // Both requests must be made without holding mutex_: SimpleSend waits for the sender thread,
  // which needs that mutex to write. The replies arrive in DispatchMessage, where one ends polling
  // and the other supplies the receive buffer that SendLong needs.
  SimpleSend(irqSetup);
  SimpleSend(kBufferAddressRequest);
}

void CorvaneKTConnection::StartThreads(bool ring, uint32_t descriptor) {
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    senderState_ = SenderState::Running;
  }
  senderThread_ = std::thread([this] { SendThread(); });
  if (ring)
    receiverThread_ = std::thread([this, descriptor] { RingReceiveThread(descriptor); });
  else
    receiverThread_ = std::thread([this] { MailboxReceiveThread(); });
}

// Sends 16 bytes and blocks until they are written or have failed. The wait also keeps the
// caller's message and the locals captured by reference alive until the callback has run. Calling
// it on the sender thread would wait for itself.
bool CorvaneKTConnection::SimpleSend(const uint8_t* message) {
  std::mutex doneMutex;
  std::condition_variable doneCondition;
  bool finished = false;
  bool succeeded = false;
  Send(message, kShortMessage, [&](bool ok) {
    std::lock_guard<std::mutex> lock(doneMutex);
    finished = true;
    succeeded = ok;
    // Notified with the lock held, so the waiting function cannot return and destroy the condition
    // while it is still being used.
    doneCondition.notify_all();
  });
  std::unique_lock<std::mutex> lock(doneMutex);
  doneCondition.wait(lock, [&] { return finished; });
  return succeeded;
}

// May be called repeatedly: a later call finds the queue empty. The queue is swapped out under the
// lock and the callbacks run without it, so a callback that calls Send gets its false at once
// instead of blocking on the mutex.
void CorvaneKTConnection::EndSender() {
  std::deque<QueuedSend> dropped;
  {
    std::lock_guard<std::mutex> lock(sendMutex_);
    senderState_ = SenderState::Ended;
    dropped.swap(sendQueue_);
  }
  for (auto& send : dropped) send.done(false);
}

// Takes one send at a time, so messages leave in the order they were queued. The first send that
// fails ends the thread for good: it gets its false first, then EndSender fails the ones behind it
// in order.
void CorvaneKTConnection::SendThread() {
  for (;;) {
    QueuedSend send;
    {
      std::unique_lock<std::mutex> lock(sendMutex_);
      sendCondition_.wait(lock, [this] { return !sendQueue_.empty() || !running_; });
      if (!running_) return;  // the destructor fails what is queued
      send = std::move(sendQueue_.front());
      sendQueue_.pop_front();
    }
    std::unique_lock<std::mutex> link(mutex_);
    bool sent = false;
    try {
      // 8 header and 8 payload bytes still fit the mailbox; one payload byte more takes the route
      // through the target's receive buffer.
      sent = send.headerLength + send.payloadLength <= kShortMessage ? SendShort(send, link) : SendLong(send, link);
    } catch (const std::exception&) {
      WarnCommunicationFailure();
    }
    // The bus is let go before the callback runs, so slow code there does not hold up receiving.
    link.unlock();
    send.done(sent);
    if (!sent) {
      EndSender();
      return;
    }
  }
}

// The rest of the 16 bytes is sent as zeros, so nothing of an earlier message stays behind in the
// mailbox.
bool CorvaneKTConnection::SendShort(const QueuedSend& send, std::unique_lock<std::mutex>& link) {
  if (WaitForMailbox(link) != Wait::Ready) return false;
  uint8_t message[kShortMessage] = {};
  std::memcpy(message, send.header, send.headerLength);
  if (send.payloadLength) std::memcpy(message + send.headerLength, send.payload, send.payloadLength);
  WriteHostMailbox(message);
  return true;
}

bool CorvaneKTConnection::SendLong(const QueuedSend& send, std::unique_lock<std::mutex>& link) {
  // A target that never announced its receive buffer cannot take long messages.
  if (!linkCondition_.wait_for(link, kGiveUp, [this] { return receiveBufferKnown_ || !running_; })) {
    WarnCommunicationFailure();
    return false;
  }
  if (!running_) return false;
  // Makes the next AcknowledgeTarget look at the host flag before writing, so that it does not
  // replace the descriptor sent below while the target has yet to take it.
  acknowledged_ = false;
  // Waiting comes before the data is written, not just before the descriptor: a descriptor still
  // in the mailbox may point to this same buffer, whose contents would change under it.
  if (WaitForMailbox(link) != Wait::Ready) return false;
  // Header and payload go out as one block, without joining them first.
  WriteTarget(receiveBufferAddress_, send.header, send.headerLength, send.payload, send.payloadLength);
  // Written after the data, so the target finds the complete message when it sees the descriptor.
  // The buffer's address goes in bytes 8 to 11.
  uint8_t descriptor[kShortMessage] = {0x08, 0x00, 0x00, kLongMessageType};
  WriteHXRPCLittleEndian32(descriptor + 8, receiveBufferAddress_);
  WriteHostMailbox(descriptor);
  return true;
}

// Puts the 16 message bytes and the flag behind them into one 20-byte block, so a message and its
// flag go out in the same transfer.
void CorvaneKTConnection::WriteHostMailbox(const uint8_t* message16) {
  uint8_t mailbox[kShortMessage + 4];
  std::memcpy(mailbox, message16, kShortMessage);
  WriteHXRPCLittleEndian32(mailbox + kShortMessage, 0xFFFFFFFF);
  WriteTarget(kHostMailbox, mailbox, sizeof mailbox);
}

// Waits for the target to take the previous host message; gives up (and so
// ends the sender) when the flag stays set for kGiveUpMilliseconds.
CorvaneKTConnection::Wait CorvaneKTConnection::WaitForMailbox(std::unique_lock<std::mutex>& link) {
  const auto deadline = std::chrono::steady_clock::now() + kGiveUp;
  for (unsigned passes = 0;;) {
    uint32_t flag = 0;
    if (!TryReadWord(kHostFlag, flag)) {
      WarnCommunicationFailure();
      return Wait::Failed;
    }
    // Checked before running_ and the deadline, so a mailbox that is free counts as ready even
    // during shutdown or after a late wake-up.
    if (flag == 0) return Wait::Ready;
    if (!running_) return Wait::Stopped;
    if (std::chrono::steady_clock::now() >= deadline) {
      WarnCommunicationFailure();
      return Wait::Failed;
    }
    SleepUnlocked(link, kMailboxPoll);
    // Printed once per wait, after the 101st sleep of 5 ms, that is after at least 505 ms. The
    // wait itself goes on until the deadline.
    if (++passes == kMailboxWarnPasses + 1)
      std::cerr << "Waited more than 500 ms without being able to send message." << std::endl;
  }
}

// --- Receiving ----------------------------------------------------------------

// The event is taken when the wait ends, not when it starts: an interrupt that
// came while the last one was handled (the lock is let go while it sleeps)
// must wake the next wait rather than be cleared unseen.
bool CorvaneKTConnection::WaitForTargetEvent(std::unique_lock<std::mutex>& link) {
  // Until the target confirms the interrupt set-up, the receiver spins. Giving up the lock for a
  // moment on each round lets the sender thread and the interrupt callback get at it.
  if (pollingMode_) {
    link.unlock();
    sched_yield();
    link.lock();
  } else {
    linkCondition_.wait(link, [this] { return !running_ || targetEvent_; });
  }
  targetEvent_ = false;
  return running_;
}

void CorvaneKTConnection::OnTargetInterrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  targetEvent_ = true;
  // The condition is shared: the receiver waits on it for events and SendLong for the receive
  // buffer. Waking a single thread could pick the one whose condition has not changed.
  linkCondition_.notify_all();
}

// Handles one message per event: look at the mailbox, fetch the payload, clear the flag word,
// acknowledge, dispatch. A failed look ends the thread; an unreadable payload costs that message
// alone.
void CorvaneKTConnection::MailboxReceiveThread() {
  enum class Found { Nothing, Empty, Message };
  std::unique_lock<std::mutex> link(mutex_);
  uint8_t mailbox[kMailboxBytes];
  uint32_t length = 0;
  // One look at the target mailbox, again while its length is implausible.
  const auto look = [&]() -> std::optional<Found> {
    for (;;) {
      if (ReadTargetMemory(kTargetMailbox, mailbox, sizeof mailbox) != 0) return std::nullopt;
      const auto all = [&mailbox](uint8_t value) {
        return std::all_of(std::begin(mailbox), std::end(mailbox), [value](uint8_t b) { return b == value; });
      };
      // A mailbox of nothing but zeros or nothing but ones holds no message. It is told apart from
      // a merely cleared flag word because the loop below then sleeps 5 ms before looking again.
      if (all(0x00) || all(0xFF)) return Found::Empty;
      if (Le32(mailbox) == 0) return Found::Nothing;
      length = ReadHXRPCPayloadLength(mailbox + 4);
      if (length <= kMaxMailboxPayload) return Found::Message;
      std::cerr << "Weirdly long length " << length
                << " found. Assuming RTC was reconfigured. Waiting 10 ms for stable communication." << std::endl;
      SleepUnlocked(link, std::chrono::milliseconds(10));
      if (!running_) return Found::Nothing;
    }
  };
  while (WaitForTargetEvent(link)) {
    const auto found = look();
    if (!found) {
      WarnCommunicationFailure();
      return;
    }
    if (*found == Found::Empty) SleepUnlocked(link, kMailboxPoll);  // an interrupt meanwhile wakes the next wait
    if (*found != Found::Message) continue;
    // The payload lands in a buffer of 4096 bytes: the length check above keeps it there.
    std::memcpy(messageBuffer_.data(), mailbox + 4, kHXRPCHeaderSize);
    bool payloadRead = true;
    // Up to 8 payload bytes sit in the mailbox itself from byte 12 on. For a longer payload, bytes
    // 12 to 15 hold its address in target memory.
    if (length <= 8)
      std::memcpy(messageBuffer_.data() + kHXRPCHeaderSize, mailbox + 12, length);
    else
      payloadRead = ReadTargetMemory(Le32(mailbox + 12), messageBuffer_.data() + kHXRPCHeaderSize, length) == 0;
    try {
      // The flag is cleared only after the payload has been copied, because the target may reuse
      // the mailbox and the payload's memory from then on.
      WriteWord(kTargetMailbox, 0);
    } catch (const std::exception&) {
    }
    AcknowledgeTarget();
    if (payloadRead)
      DispatchMessage(messageBuffer_.data(), kHXRPCHeaderSize + length);
    else
      WarnCommunicationFailure();  // a message whose payload was not read is dropped, never passed on half-read
    AwaitResume(link);
  }
}

// Copies out everything between the read and write index in one go, moves the read index, then
// dispatches the messages from the copy. The descriptor holds four words: base address, size in
// words, read index and write index. A bus error or an index outside the ring ends the thread.
void CorvaneKTConnection::RingReceiveThread(uint32_t descriptor) {
  std::unique_lock<std::mutex> link(mutex_);
  uint8_t ring[16];
  if (ReadTargetMemory(descriptor, ring, sizeof ring) != 0) {
    WarnCommunicationFailure();
    return;
  }
  const uint32_t base = Le32(ring);
  const uint32_t size = Le32(ring + 4);
  // The copy holds 65536 bytes: a larger ring cannot be read into it.
  if (size == 0 || size > kMaxRingWords) {
    WarnCommunicationFailure();
    return;
  }
  ringBuffer_.resize(size_t{kMaxRingWords} * 4);
  while (WaitForTargetEvent(link)) {
    uint32_t readIndex = 0;
    uint32_t writeIndex = 0;
    for (;;) {
      uint8_t indices[8];
      if (ReadTargetMemory(descriptor + 8, indices, sizeof indices) != 0) {
        WarnCommunicationFailure();
        return;
      }
      readIndex = Le32(indices);
      writeIndex = Le32(indices + 4);
      // Two zero indices are read again after 5 ms instead of being treated as an empty ring right
      // away.
      if (readIndex != 0 || writeIndex != 0) break;
      SleepUnlocked(link, kMailboxPoll);
      if (!running_) return;
    }
    if (readIndex == writeIndex) continue;
    // Guards the address arithmetic and the copy below: with both indices inside the ring, the two
    // parts together stay under its size and so fit ringBuffer_.
    if (readIndex >= size || writeIndex >= size) {
      WarnCommunicationFailure();
      return;
    }
    size_t received = 0;
    // The data wraps, so the part up to the end of the ring is read first. With size 100, read
    // index 90 and write index 5, that is 40 bytes, followed by 20 from the start, 60 in all. A
    // write index of 0 leaves an empty second part.
    if (writeIndex < readIndex) {
      received = size_t{size - readIndex} * 4;
      if (ReadTargetMemory(base + 4 * readIndex, ringBuffer_.data(), received) != 0) {
        WarnCommunicationFailure();
        return;
      }
      readIndex = 0;
    }
    const size_t tail = size_t{writeIndex - readIndex} * 4;
    if (ReadTargetMemory(base + 4 * readIndex, ringBuffer_.data() + received, tail) != 0) {
      WarnCommunicationFailure();
      return;
    }
    received += tail;
    try {
      // Moving the read index frees the space for the target, which is possible before dispatching
      // because the messages are already copied.
      WriteWord(descriptor + 8, writeIndex);
    } catch (const std::exception&) {
      WarnCommunicationFailure();
      return;
    }
    AcknowledgeTarget();
    // Messages start on word boundaries: a payload of 5 bytes makes 13 with the header, and the
    // next message begins 16 bytes on. Fewer bytes left than a header end the loop.
    for (size_t offset = 0; offset + kHXRPCHeaderSize <= received;) {
      const size_t length = kHXRPCHeaderSize + ReadHXRPCPayloadLength(ringBuffer_.data() + offset);
      if (length > received - offset) {
        WarnCommunicationFailure();  // runs past what was received: the rest is dropped
        break;
      }
      DispatchMessage(ringBuffer_.data() + offset, length);
      offset += RoundUp4(length);
      // A pause takes effect between messages of one batch; the remaining ones wait in ringBuffer_
      // and are dispatched after the resume.
      AwaitResume(link);
      if (!running_) return;
    }
  }
}

void CorvaneKTConnection::PauseReceiving() {
  std::lock_guard<std::mutex> lock(pauseMutex_);
  ++receivePauses_;
}

void CorvaneKTConnection::ResumeReceiving() {
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    // The count may go below zero when a resume overtakes its pause: it drops to -1, the pause
    // brings it back to 0, and the receiver does not wait.
    --receivePauses_;
  }
  pauseCondition_.notify_all();
}

// Called with the link held and returns with it held, whether or not it had to wait. While it
// waits, the sender thread can go on using the bus, and the destructor can end the wait through
// running_.
void CorvaneKTConnection::AwaitResume(std::unique_lock<std::mutex>& link) {
  std::unique_lock<std::mutex> pause(pauseMutex_);
  if (receivePauses_ <= 0) return;
  link.unlock();
  pauseCondition_.wait(pause, [this] { return receivePauses_ <= 0 || !running_; });
  // Let go before the link is taken again, to keep to the order of link first and pause second.
  pause.unlock();
  link.lock();
}

// Tells the target that its message was taken by writing an empty message to the host mailbox.
void CorvaneKTConnection::AcknowledgeTarget() {
  if (!acknowledged_) {
    uint32_t flag = 0;
    if (!TryReadWord(kHostFlag, flag)) {
      WarnCommunicationFailure();
      return;
    }
    // A host message still waits there and would be replaced by the empty one, so the
    // acknowledgement is left out this time.
    if (flag != 0) return;
  }
  static constexpr uint8_t kEmpty[kShortMessage] = {};
  try {
    WriteHostMailbox(kEmpty);
  } catch (const std::exception&) {
  }
  acknowledged_ = true;
}

// `bytes` must hold at least a whole header: byte 3 is the type, bytes 4 to 7 the id, and the
// payload follows. The link mutex is held throughout.
void CorvaneKTConnection::DispatchMessage(const uint8_t* bytes, size_t length) {
  const uint8_t type = bytes[3];
  const uint32_t id = Le32(bytes + 4);
  const uint8_t* payload = bytes + kHXRPCHeaderSize;
  const size_t payloadLength = length - kHXRPCHeaderSize;
  switch (type) {
    case kLogLineType:
      // The text carries no terminating zero, so its length bounds the output.
      std::fprintf(stderr, "KTLog(%u): %.*s\n", id, static_cast<int>(payloadLength),
                   reinterpret_cast<const char*>(payload));
      return;
    case kBufferAddressType:
      if (payloadLength < 4) {
        WarnCommunicationFailure();
        return;
      }
      receiveBufferAddress_ = Le32(payload);
      receiveBufferKnown_ = true;
      // Wakes a SendLong that waits for this address.
      linkCondition_.notify_all();
      return;
    case kIrqSetupType:
      // The target has accepted the interrupt set-up, so from the next wait on the receiver sleeps
      // until OnTargetInterrupt wakes it.
      pollingMode_ = false;
      return;
    default:
      // The callback runs with mutex_ held, so it may call Send or PauseReceiving, which use other
      // mutexes, but not GetDeviceID or UpdateBusSpeed, nor may it wait for a send to complete.
      if (on_message_) on_message_(HXRPCMessage::Build(type, id, payload, payloadLength));
      return;
  }
}
