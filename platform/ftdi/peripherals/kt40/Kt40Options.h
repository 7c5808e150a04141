#pragma once
// What the emulated KT40 board shows, from its CORVANE_DEVICE words or set
// by a test:
//   ktmode=ring|mailbox|mailbox0|mailboxff  how the target sends: a ring
//       buffer behind an information structure, or its mailbox, with the
//       start word 1 (a boot log line waiting), 0, or 0xFFFFFFFF (erased)
//   ktsample=<n>   sample id in the one-time-programmable record
//   ktframes=<n>   frames per stream before it ends normally (0: until cancelled)
//   ktpace=fps|free  frames at the FPS setting in frame time, or as fast as taken
//   ktring=<words> ktringat=<index>  ring size and the index both start at
//   ktfail=<n> | ktfail=<n>-   bus call n fails (counted from 1), or every call from n on
//   ktbits=<n>     every n-th word read before the firmware runs has a bit flipped
//   ktmsgbits=<n>  the same for words read while it runs
//   ktfault=<name,...>  stuckflag, ringsize, ringindex, ringoverrun,
//       longlength, shortaddress, otp, payload, infoversion, inputversion, sendversion
#include <cstdint>
#include <string>

namespace Halvex::Emulation {

struct Kt40Faults {
  bool stuckFlag = false;         // the host mailbox flag is never cleared
  bool ringTooLarge = false;      // the ring descriptor claims 65536 words
  bool ringIndexOutside = false;  // the write index points past the ring
  bool ringOverrun = false;       // a ring message claims more bytes than were written
  bool longLength = false;        // the first read of each mailbox message shows a length over 4096
  bool shortAddress = false;      // the receive buffer address comes with a 2-byte payload
  bool otpFails = false;          // reads of the OTP record fail on the bus
  bool payloadFails = false;      // the first read of a mailbox message's payload fails on the bus
  bool infoVersion = false;       // information structure version 2.0
  bool inputVersion = false;      // host input transport 2.0.0
  bool sendVersion = false;       // host sending transport 1.0.0
  uint64_t failAt = 0;            // 0: no bus call fails
  bool failOnwards = false;
  uint32_t bootBitErrorEvery = 0;
  uint32_t messageBitErrorEvery = 0;

  // Applies "name,name"; false for an unknown name ("none" is no fault).
  bool SetNames(const std::string& names);
};

struct Kt40Options {
  enum class Transport { Ring, Mailbox, MailboxQuiet, MailboxErased };
  static constexpr uint32_t kDefaultSampleId = 1263809584;  // "0KT4"

  Transport transport = Transport::Ring;
  uint32_t sampleId = kDefaultSampleId;
  uint32_t seed = 0;  // the breathing and noise of the scene (`seed=`)
  uint32_t frames = 0;
  bool freeRunning = false;
  uint32_t ringWords = 16384;
  uint32_t ringStart = 0;
  Kt40Faults faults;
};

// Reads one `kt...` word into `options`; false for a bad value.
bool ApplyKt40Word(Kt40Options& options, const std::string& key, const std::string& value);

}  // namespace Halvex::Emulation
