/*
 * Plays the target chip at the far end of an SPI link, on top of a plain memory. SpiSingle and
 * SpiMulti hand calls to Transaction, which checks the command and reads or writes memory_;
 * HostWrote then turns writes to boot, mailbox and ring addresses into actions. Host messages go
 * to firmware_, its answers queue in outbox_, and Deliver moves them into the ring or mailbox and
 * sets the interrupt line. The public calls and the scheduled tasks take mutex_, while the other
 * private helpers expect it to be held. A task whose generation_ is out of date does nothing.
 */
#include "Kt40Board.h"

#include <algorithm>
#include <cstring>

namespace Halvex::Emulation {
namespace {

constexpr size_t kCommandBytes = 4;
// One flag word followed by a 16-byte message: 8 bytes of header and up to 8 of payload.
constexpr size_t kMailboxBytes = 20;
constexpr size_t kHostMailboxMessage = 16;
constexpr uint8_t kLongMessage = 5;
constexpr uint8_t kData = 1;
constexpr size_t kFramesWaiting = 4;

bool Overlaps(uint32_t address, size_t length, uint32_t start, size_t size) {
  // Half-open ranges, so ranges that merely touch do not overlap. The sums are 64-bit because a
  // range near the top of the address space would wrap in 32.
  return uint64_t{address} < uint64_t{start} + size && uint64_t{start} < uint64_t{address} + length;
}

// The start word the boot ROM finds at bytes 2 to 5 of an image: each byte
// stored with its bit order reversed.
uint32_t StartWord(const uint8_t* bytes) {
  uint8_t plain[4];
  for (int i = 0; i < 4; ++i) plain[i] = MirroredKt40Byte(bytes[i]);
  return Kt40Le32(plain);
}

}  // namespace

// faults_ copies from options_, since the parameter has been moved from; this needs options_ to be
// declared before faults_.
Kt40Board::Kt40Board(Kt40Options options) : options_(std::move(options)), faults_(options_.faults) {
  ringWords_ = std::min(options_.ringWords, kMaxRingWords);
}

void Kt40Board::SetFaults(const Kt40Faults& faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  // failAt is compared with the running call count, so a call number already passed has an effect
  // only together with failOnwards.
  faults_ = faults;
}

std::vector<Kt40Board::ImageWrite> Kt40Board::ImageWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return imageWrites_;
}

Kt40Board::Counts Kt40Board::Statistics() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return counts_;
}

std::vector<Kt40Request> Kt40Board::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The record lives in the firmware object: it is empty before the first start and lost at
  // power-down or the next start.
  return firmware_ ? firmware_->Requests() : std::vector<Kt40Request>{};
}

bool Kt40Board::FirmwareRunning() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

uint8_t Kt40Board::InterruptPin() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return firmware_ ? firmware_->InterruptPin() : 0;
}

uint32_t Kt40Board::Word(uint32_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Raw memory, without the sample id record and the read faults that ReadTarget lays over it.
  return memory_.ReadWord(address);
}

std::pair<uint32_t, uint32_t> Kt40Board::RingIndices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return {readIndex_, writeIndex_};
}

void Kt40Board::Attached(FtdiSim::PeripheralHost& host) {
  std::lock_guard<std::mutex> lock(mutex_);
  Peripheral::Attached(host);
  powered_ = host.ChipEnabled();
  lineLow_ = true;  // so that the release below drives the line
  SetLineLow(false);
}

void Kt40Board::Detached() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++generation_;
  Peripheral::Detached();
}

void Kt40Board::ChipEnableChanged(bool high) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (high == powered_) return;
  if (!high) PowerDown();
  powered_ = high;
}

// Chip enable low resets the target: the firmware stops and its RAM is lost.
void Kt40Board::PowerDown() {
  // A boot or frame task that still runs after this finds its generation out of date and returns.
  // Counters, faults and the list of image writes survive the power-down.
  ++generation_;
  if (host_) host_->CancelTasks();
  firmware_.reset();
  outbox_.Clear();
  memory_.Clear();
  running_ = halted_ = false;
  bootAddress_ = 0;
  mailboxFull_ = lengthGarbled_ = framePacing_ = false;
  SetLineLow(false);
}

void Kt40Board::SpiSingle(const uint8_t* tx, uint8_t* rx, size_t size, bool) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (size < kCommandBytes) {
    ++counts_.badCommands;
    return;
  }
  const auto command = DecodeKt40Command(tx);
  const size_t length = size - kCommandBytes;
  // The command decides the direction. One that does not decode goes down the read path, where
  // Transaction counts it as bad. The first four bytes of rx are left untouched.
  if (command && command->write)
    lastCallFailed_ = !Transaction(tx, tx + kCommandBytes, length, nullptr, 0, 1);
  else
    lastCallFailed_ = !Transaction(tx, nullptr, 0, rx + kCommandBytes, length, 1);
}

void Kt40Board::SpiMulti(const uint8_t* singleTx, size_t singleCount, const uint8_t* multiTx, size_t multiTxCount,
                         uint8_t* multiRx, size_t multiRxCount, unsigned lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The command must be exactly the single-line part, and the data after it may go only one way.
  if (singleCount != kCommandBytes || (multiTxCount && multiRxCount)) {
    ++counts_.badCommands;
    return;
  }
  lastCallFailed_ = !Transaction(singleTx, multiTx, multiTxCount, multiRx, multiRxCount, lines);
}

bool Kt40Board::SpiCallFailed() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Reading clears the result, so a failure is reported once; a later transaction also overwrites
  // it.
  const bool failed = lastCallFailed_;
  lastCallFailed_ = false;
  return failed;
}

// One bus transaction; false when the board lets the call fail.
bool Kt40Board::Transaction(const uint8_t* commandBytes, const uint8_t* written, size_t writeLength, uint8_t* read,
                            size_t readLength, unsigned lines) {
  // Counted before power and command are checked, so failAt also counts malformed commands and
  // calls made while the chip is off.
  ++counts_.calls;
  const auto command = DecodeKt40Command(commandBytes);
  const size_t length = command && command->write ? writeLength : readLength;
  if (CallFails(command ? *command : Kt40Command{}, length)) return false;
  if (!powered_) return true;  // nobody answers: the bus reads idle
  // The command's flags must match the transfer: longTransfer is set for 5 bytes or more and clear
  // for 4 or fewer, and a write needs data. A mismatch is only counted; the bus call itself
  // succeeds and the read buffer stays as it was.
  if (!command || command->multiLine != (lines != 1) || command->longTransfer != (length > 4) ||
      command->write != (writeLength > 0)) {
    ++counts_.badCommands;
    return true;
  }
  if (command->write) {
    counts_.bytesWritten += writeLength;
    // The conversion works in place, so it needs a copy of the caller's const data.
    scratch_.assign(written, written + writeLength);
    ConvertKt40Data(scratch_.data(), writeLength, lines);
    // Memory is updated before HostWrote, whose handlers read the new words back from it.
    memory_.Write(command->address, scratch_.data(), writeLength);
    if (halted_ && command->address != kBootAddress && command->address != kBootControl)
      imageWrites_.push_back({command->address, writeLength});
    HostWrote(command->address, writeLength);
  } else {
    ReadTarget(command->address, read, readLength);
    ConvertKt40Data(read, readLength, lines);
  }
  return true;
}

bool Kt40Board::CallFails(const Kt40Command& command, size_t length) {
  const auto& faults = faults_;
  // With failAt 5 only call 5 fails, or call 5 and those after it with failOnwards; 0 turns this
  // off.
  if (faults.failAt &&
      (counts_.calls == faults.failAt || (faults.failOnwards && counts_.calls > faults.failAt)))
    return true;
  if (command.write) return false;
  if (faults.payloadFails && Overlaps(command.address, length, kPayloadArea, kReceiveBufferSize)) {
    // This fault fires once, so a repeated read succeeds, whereas otpFails lasts until the faults
    // are replaced.
    faults_.payloadFails = false;
    return true;
  }
  return faults.otpFails && Overlaps(command.address, length, kOtpRecord, 12);
}

void Kt40Board::ReadTarget(uint32_t address, uint8_t* bytes, size_t length) {
  memory_.Read(address, bytes, length);
  // One-time-programmable record: bytes 2 to 9 hold the sample id x 1000.
  uint8_t otp[12] = {0x4B, 0x54};
  // Widened before multiplying: an id of 5,000,000 gives 5,000,000,000, which does not fit in 32
  // bits.
  const uint64_t value = uint64_t{options_.sampleId} * 1000;
  for (int i = 0; i < 8; ++i) otp[2 + i] = static_cast<uint8_t>(value >> (8 * i));
  for (size_t i = 0; i < length; ++i)
    if (address + i >= kOtpRecord && address + i < kOtpRecord + sizeof otp) bytes[i] = otp[address + i - kOtpRecord];
  if (lengthGarbled_ && address == kTargetMailbox && length >= 8) {
    // Only the first read of a message is garbled. Memory keeps the right length, so reading again
    // finds it.
    lengthGarbled_ = false;
    bytes[4] = bytes[5] = 0xFF;  // 65535 and more: as while its clock is being reconfigured
  }
  const uint32_t every = running_ ? faults_.messageBitErrorEvery : faults_.bootBitErrorEvery;
  for (size_t word = 0; word < length / 4; ++word) {
    ++wordsRead_;
    // Flips one bit in the copy being read, at a place that moves on. With every = 100, word 100
    // gets bit 4 of byte 1 flipped and word 200 bit 0 of byte 2.
    if (every && wordsRead_ % every == 0) bytes[word * 4 + wordsRead_ / every % 4] ^= 1u << (wordsRead_ % 8);
  }
}

void Kt40Board::HostWrote(uint32_t address, size_t length) {
  // Boot control comes first because it may stop the firmware. After a release running_ stays
  // false until the boot delay is over, so mailbox and ring writes before then have no effect.
  if (Overlaps(address, length, kBootControl, 4)) BootControl(memory_.ReadWord(kBootControl));
  if (!running_) return;
  if (Overlaps(address, length, kHostFlag, 4) && memory_.ReadWord(kHostFlag) != 0) TakeHostMailbox();
  if (Ring()) {
    if (Overlaps(address, length, kRingDescriptor + 8, 4)) {
      const uint32_t index = memory_.ReadWord(kRingDescriptor + 8);
      // An index outside the ring is dropped, and Deliver writes the last good one back to the
      // descriptor.
      if (index < ringWords_) readIndex_ = index;
      Deliver(true);
    }
  } else if (Overlaps(address, length, kTargetMailbox, 4) && memory_.ReadWord(kTargetMailbox) == 0 && mailboxFull_) {
    // A zero in the flag word is the host's sign that it has taken the message. The mailbox is
    // wiped and the next message, if one waits, moves in.
    mailboxFull_ = false;
    const uint8_t empty[kMailboxBytes] = {};
    memory_.Write(kTargetMailbox, empty, sizeof empty);
    Deliver(true);
  }
}

// Control word 1 holds the core; 0 with a boot address set starts the image
// there, when its start word lies in the 64 KiB the address opens.
void Kt40Board::BootControl(uint32_t value) {
  if (value == 1) {
    // Each hold starts a new list of image writes.
    imageWrites_.clear();
    halted_ = true;
    running_ = false;
    return;
  }
  if (value != 0 || !halted_) return;
  halted_ = false;
  bootAddress_ = memory_.ReadWord(kBootAddress);
  uint8_t image[6];
  memory_.Read(bootAddress_, image, sizeof image);
  // With a boot address of 0x10000, start words from 0x10000 to 0x1FFFF are accepted. Testing for
  // a lower start word first keeps the unsigned subtraction from wrapping. A rejected image leaves
  // the core neither held nor running, so the host must write 1 again before another try.
  const uint32_t start = StartWord(image + 2);
  if (bootAddress_ == 0 || start < bootAddress_ || start - bootAddress_ > 0xFFFF) return;
  ++counts_.boots;
  const uint64_t generation = ++generation_;
  if (host_) host_->CallAfter(kBootMicroseconds, [this, generation] { StartFirmware(generation); });
}

void Kt40Board::StartFirmware(uint64_t generation) {
  // Runs as a scheduled task and takes the lock itself, so it must not be called with mutex_ held.
  // running_ and firmware_ are set under the same lock, which is why TakeHostMailbox can use
  // firmware_ unchecked.
  std::lock_guard<std::mutex> lock(mutex_);
  if (generation != generation_ || !powered_) return;
  running_ = true;
  firmware_ = std::make_unique<Kt40Firmware>(options_);
  outbox_.Clear();
  memory_.WriteWord(kHostFlag, 0);
  using Transport = Kt40Options::Transport;
  uint8_t mailbox[kMailboxBytes] = {};
  if (options_.transport == Transport::MailboxErased) std::fill(std::begin(mailbox), std::end(mailbox), 0xFF);
  memory_.Write(kTargetMailbox, mailbox, sizeof mailbox);
  if (Ring()) {
    const auto& faults = faults_;
    // Bytes 8 to 11 carry the descriptor's address, low byte first; the faults only raise version
    // numbers.
    const uint8_t info[16] = {static_cast<uint8_t>(faults.infoVersion ? 2 : 1),
                              0,
                              static_cast<uint8_t>(faults.inputVersion ? 2 : 1),
                              0,
                              0,
                              static_cast<uint8_t>(faults.sendVersion ? 1 : 0),
                              0,
                              0,
                              static_cast<uint8_t>(kRingDescriptor),
                              static_cast<uint8_t>(kRingDescriptor >> 8),
                              static_cast<uint8_t>(kRingDescriptor >> 16),
                              static_cast<uint8_t>(kRingDescriptor >> 24)};
    memory_.Write(kInfoStructure, info, sizeof info);
    memory_.WriteWord(kTargetMailbox, kInfoStructure);
    // Equal indices mean an empty ring, wherever it starts. A start near the end makes an early
    // message wrap.
    readIndex_ = writeIndex_ = options_.ringStart % ringWords_;
    memory_.WriteWord(kRingDescriptor, kRingBase);
    // The fault changes only the announced size; the board goes on using ringWords_.
    memory_.WriteWord(kRingDescriptor + 4, faults.ringTooLarge ? 0x10000 : ringWords_);
    WriteRingIndices();
  } else if (options_.transport == Transport::Mailbox) {
    firmware_->Boot("2.0", outbox_);
    Deliver(false);
  }
}

void Kt40Board::TakeHostMailbox() {
  uint8_t message[kHostMailboxMessage];
  memory_.Read(kHostMailbox, message, sizeof message);
  // The message has been copied out by now, so clearing the flag lets the host fill the mailbox
  // again.
  if (!faults_.stuckFlag) memory_.WriteWord(kHostFlag, 0);
  const uint32_t length = Kt40PayloadLength(message);
  if (message[3] == kLongMessage) {
    ++counts_.longMessages;
    // A long message carries only an address here. The full message lies there with its own
    // header, and one too large for the receive buffer is dropped.
    const uint32_t address = Kt40Le32(message + 8);
    uint8_t header[8];
    memory_.Read(address, header, sizeof header);
    const size_t size = 8 + Kt40PayloadLength(header);
    if (size > kReceiveBufferSize) return;
    message_.resize(size);
    memory_.Read(address, message_.data(), size);
    firmware_->Take(message_.data(), size, kReceiveBuffer, outbox_);
  } else if (8 + length <= sizeof message) {
    firmware_->Take(message, 8 + length, kReceiveBuffer, outbox_);
  }
  TopUpFrames();
  Deliver(false);
}

void Kt40Board::Deliver(bool taken) {
  // The line is released first, so that if more is waiting the host sees a new falling edge.
  if (taken) SetLineLow(false);
  if (Ring()) {
    for (;;) {
      if (firmware_ && options_.freeRunning) TopUpFrames();
      // A message leaves the outbox only once it is posted; one that does not fit stays in front
      // and keeps the order.
      if (outbox_.Size() == 0 || !PostToRing()) break;
      outbox_.Pop();
    }
    WriteRingIndices();
    SetLineLow(readIndex_ != writeIndex_);
  } else {
    if (firmware_ && options_.freeRunning) TopUpFrames();
    if (!mailboxFull_ && outbox_.Size() > 0 && PostToMailbox()) outbox_.Pop();
    SetLineLow(mailboxFull_);
  }
}

bool Kt40Board::PostToMailbox() {
  const auto& message = outbox_.Front();
  const uint32_t length = Kt40PayloadLength(message.data());
  uint8_t mailbox[kMailboxBytes] = {1};
  std::memcpy(mailbox + 4, message.data(), 8);
  // Up to 8 payload bytes travel inside the mailbox; from 9 on they go to the payload area and the
  // mailbox holds its address, low byte first.
  if (length <= 8) {
    std::memcpy(mailbox + 12, message.data() + 8, length);
  } else {
    memory_.Write(kPayloadArea, message.data() + 8, length);
    for (int i = 0; i < 4; ++i) mailbox[12 + i] = static_cast<uint8_t>(kPayloadArea >> (8 * i));
  }
  memory_.Write(kTargetMailbox, mailbox, sizeof mailbox);
  mailboxFull_ = true;
  lengthGarbled_ = faults_.longLength;
  return true;
}

bool Kt40Board::PostToRing() {
  const auto& message = outbox_.Front();
  const uint32_t words = static_cast<uint32_t>((message.size() + 3) / 4);
  // One word stays free, because a full ring would otherwise look empty. With 16 words, read index
  // 14 and write index 2, (2 + 16 - 14) % 16 = 4 are used and 11 can be written.
  const uint32_t used = (writeIndex_ + ringWords_ - readIndex_) % ringWords_;
  if (words > ringWords_ - 1 - used) return false;
  scratch_.assign(message.begin(), message.end());
  scratch_.resize(size_t{words} * 4, 0);
  if (faults_.ringOverrun && !overrunDone_ && message[3] == kData) {
    overrunDone_ = true;
    scratch_[1] = static_cast<uint8_t>(scratch_[1] + 1);  // 256 bytes more than written
  }
  // With 16 words and write index 14, a message of 4 words puts 2 at the end and 2 at the start.
  const uint32_t first = std::min(words, ringWords_ - writeIndex_);
  memory_.Write(kRingBase + 4 * writeIndex_, scratch_.data(), size_t{first} * 4);
  if (first < words) memory_.Write(kRingBase, scratch_.data() + size_t{first} * 4, size_t{words - first} * 4);
  writeIndex_ = (writeIndex_ + words) % ringWords_;
  return true;
}

void Kt40Board::WriteRingIndices() {
  memory_.WriteWord(kRingDescriptor + 8, readIndex_);
  // The fault shifts only the published index, not the board's own.
  memory_.WriteWord(kRingDescriptor + 12, writeIndex_ + (faults_.ringIndexOutside ? ringWords_ : 0));
}

// Frames as fast as the host takes them: a few waiting beyond what the
// transport holds, so that the ring fills while the host reads.
void Kt40Board::TopUpFrames() {
  if (!firmware_ || !firmware_->Streaming()) return;
  if (options_.freeRunning) {
    // Stopping when no frame is produced keeps this from looping forever.
    while (firmware_->Streaming() && outbox_.Size() < kFramesWaiting)
      if (!firmware_->StreamFrame(outbox_)) break;
    return;
  }
  // One chain of timed frames at a time; without this flag each host message during streaming
  // would start another and raise the frame rate.
  if (!framePacing_) {
    framePacing_ = true;
    ScheduleFrame(generation_);
  }
}

void Kt40Board::ScheduleFrame(uint64_t generation) {
  if (!host_) return;
  // 25 frames per second give 40000 microseconds. The rate is read again for each frame.
  const auto period = static_cast<uint64_t>(1e6 / firmware_->FramesPerSecond());
  host_->CallAfter(period, [this, generation] {
    std::lock_guard<std::mutex> lock(mutex_);
    if (generation != generation_ || !firmware_ || !firmware_->Streaming()) {
      // Lets a later stream start a new chain.
      framePacing_ = false;
      return;
    }
    firmware_->StreamFrame(outbox_);
    Deliver(false);
    ScheduleFrame(generation);
  });
}

void Kt40Board::SetLineLow(bool low) {
  // Only changes reach the host. Without a host lineLow_ keeps its value.
  if (low == lineLow_ || !host_) return;
  lineLow_ = low;
  host_->SetInterruptLine(!low);
}

}  // namespace Halvex::Emulation
