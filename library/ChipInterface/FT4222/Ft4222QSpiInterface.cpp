/*
 * Carries register and data traffic over an FT4222 SPI master with one, two or four data lines.
 * The constructor picks a clock row, starts the master and then sets the line width, which is kept
 * because it later decides the header, the bridge call and the data conversion. A transfer runs
 * its read part and then its write part; each turns the leading address bytes of the caller's
 * buffer into a four-byte wire header. Both parts share one outgoing buffer, so they cannot run at
 * the same time on one object.
 */
#include "ChipInterface/FT4222/Ft4222QSpiInterface.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "ChipInterface/FT4222/Ft4222Status.h"
#include "Core/Log.h"

namespace Halvex {

using Corvane::LogLevel;

namespace {

struct ClockRow {
  ChipInterface::BusClockFrequency frequency;
  FT4222_ClockRate rate;
  FT4222_SPIClock divisor;
  const char* rateText;
  const char* divisorText;
};

using F = ChipInterface::BusClockFrequency;
// The bus clock is the system clock over the divisor: 80 MHz / 64 = 1.25 MHz, and 60 MHz / 64 =
// 937.5 kHz for the entry named 940000. Frequencies without a row are refused by SelectClock.
constexpr ClockRow kClockTable[] = {
    {F::Hz940000, SYS_CLK_60, CLK_DIV_64, "  FTDI clock rate: 60MHz ", "  FTDI clock divisor: 64 "},
    {F::Hz1250000, SYS_CLK_80, CLK_DIV_64, "  FTDI clock rate: 80MHz ", "  FTDI clock divisor: 64MHz "},
    {F::Hz2500000, SYS_CLK_80, CLK_DIV_32, "  FTDI clock rate: 80MHz ", "  FTDI clock divisor: 32 "},
    {F::Hz5000000, SYS_CLK_80, CLK_DIV_16, "  FTDI clock rate: 80MHz ", "  FTDI clock divisor: 16 "},
    {F::Hz6000000, SYS_CLK_24, CLK_DIV_4, "  FTDI clock rate: 24MHz ", "  FTDI clock divisor: 4 "},
    {F::Hz7500000, SYS_CLK_60, CLK_DIV_8, "  FTDI clock rate: 60MHz ", "  FTDI clock divisor: 8 "},
    {F::Hz10000000, SYS_CLK_80, CLK_DIV_8, "  FTDI clock rate: 80MHz ", "  FTDI clock divisor: 8 "},
    {F::Hz12000000, SYS_CLK_48, CLK_DIV_4, "  FTDI clock rate: 48MHz ", "  FTDI clock divisor: 4 "},
    {F::Hz15000000, SYS_CLK_60, CLK_DIV_4, "  FTDI clock rate: 60MHz ", "  FTDI clock divisor: 4 "},
    {F::Hz20000000, SYS_CLK_80, CLK_DIV_4, "  FTDI clock rate: 80MHz ", "  FTDI clock divisor: 4 "},
};

// Mirrors the bit order in three swaps: nibbles, then bit pairs, then neighbouring bits. For
// example 0x16 becomes 0x61, then 0x94, then 0x68.
uint8_t ReverseBits(uint8_t byte) {
  byte = static_cast<uint8_t>((byte & 0xF0) >> 4 | (byte & 0x0F) << 4);
  byte = static_cast<uint8_t>((byte & 0xCC) >> 2 | (byte & 0x33) << 2);
  return static_cast<uint8_t>((byte & 0xAA) >> 1 | (byte & 0x55) << 1);
}

// The shift works on an int, so the cast is what drops the upper bits: 0x3A gives 0x3A3, cut to
// 0xA3.
uint8_t SwapNibbles(uint8_t byte) { return static_cast<uint8_t>(byte >> 4 | byte << 4); }

constexpr size_t kHeaderBytes = 4;

}  // namespace

// Address bytes 0, 1 and 3 fill the low 24 bits, with the two lowest bits cleared and bit 0 then
// marking a write. Bits 24 and 25 are set for more than 4 data bytes, bit 26 for dual or quad
// lines. A quad write of 8 bytes with address bytes 0x14, 0x20, 0x00, 0xF0 gives 0x07F02015.
uint32_t QSpiHeader(const uint8_t* a, size_t length, bool write, QSpiChipInterface::SpiLineNumber lines) {
  uint32_t header = (a[0] & 0xFCu) | (write ? 1u : 0u);
  header |= uint32_t{a[1]} << 8;
  header |= uint32_t{a[3]} << 16;
  if (length > 4) header |= 3u << 24;
  if (lines != QSpiChipInterface::SpiLineNumber::Single) header |= 1u << 26;
  return header;
}

// The header 0x07F02015 leaves as 0xA8, 0x04, 0x0F, 0xE0: lowest byte first, each one mirrored.
// The caller provides room for four bytes.
void PutQSpiHeader(uint32_t header, uint8_t* wire) {
  for (size_t i = 0; i < kHeaderBytes; ++i) wire[i] = ReverseBits(static_cast<uint8_t>(header >> (8 * i)));
}

void ConvertQSpiData(uint8_t* data, size_t length, QSpiChipInterface::SpiLineNumber lines) {
  // Rounds down to whole words: of 10 bytes the first 8 are converted and the last 2 stay as they
  // are. Dual mode matches neither branch below and leaves the data unchanged.
  const size_t wholeWords = length / 4 * 4;
  if (lines == QSpiChipInterface::SpiLineNumber::Single)
    std::transform(data, data + wholeWords, data, ReverseBits);
  else if (lines == QSpiChipInterface::SpiLineNumber::Quad)
    std::transform(data, data + wholeWords, data, SwapNibbles);
}

Ft4222QSpiInterface::Ft4222QSpiInterface(BusClockFrequency frequency, ClockPolarity polarity, ClockPhase phase,
                                         TriggerEdge edge, TriggerMode mode, unsigned long instance,
                                         SpiLineNumber lines)
    : Ft4222Interface(BusKind::QSPI, mode, instance) {
  // Must come first, since the clock and master set-up below read the two fields it fills.
  SelectClock(frequency);
  CheckFt4222Status(FT4222_SetClock(data_handle, FTClockRate_), "FT4222_SetClock(data_handle, FTClockRate_)");
  // The master starts in quad mode whatever width was asked for; SetLines at the end of the
  // constructor switches it to the requested one.
  CheckFt4222Status(
      FT4222_SPIMaster_Init(data_handle, SPI_IO_QUAD, FTSpiClockDiv_,
                            polarity == ClockPolarity::Low ? CLK_IDLE_LOW : CLK_IDLE_HIGH,
                            phase == ClockPhase::Trailing ? CLK_TRAILING : CLK_LEADING,
                            GetSlaveSelectOutputForInstance(instance)),
      "FT4222_SPIMaster_Init(data_handle, SPI_IO_QUAD, FTSpiClockDiv_, ((clkPolarity == ClockPolarity::Low) ? "
      "CLK_IDLE_LOW : CLK_IDLE_HIGH), ((clkPhase == ClockPhase::Trailing) ? CLK_TRAILING : CLK_LEADING), "
      "GetSlaveSelectOutputForInstance(instance))");
  CheckFt4222Status(FT4222_SPI_SetDrivingStrength(data_handle, DS_4MA, DS_4MA, DS_4MA),
                    "FT4222_SPI_SetDrivingStrength(data_handle, DS_4MA, DS_4MA, DS_4MA)");
  const bool rising = edge == TriggerEdge::Rising;
  // In level mode the edge argument selects the active level instead: Rising means high, Falling
  // means low.
  if (mode != TriggerMode::Level)
    SetUpGpio(rising ? GPIO_TRIGGER_RISING : GPIO_TRIGGER_FALLING,
              "FT4222_SetInterruptTrigger(gpio_->gpio_handle, ((trigEdge == TriggerEdge::Rising) ? "
              "GPIO_TRIGGER_RISING : GPIO_TRIGGER_FALLING))");
  else
    SetUpGpio(rising ? GPIO_TRIGGER_LEVEL_HIGH : GPIO_TRIGGER_LEVEL_LOW,
              "FT4222_SetInterruptTrigger(gpio_->gpio_handle, ((trigEdge == TriggerEdge::Rising) ? "
              "GPIO_TRIGGER_LEVEL_HIGH : GPIO_TRIGGER_LEVEL_LOW))");
  SetLines(lines);
}

void Ft4222QSpiInterface::SelectClock(BusClockFrequency wanted) {
  const auto row = std::find_if(std::begin(kClockTable), std::end(kClockTable),
                                [wanted](const ClockRow& r) { return r.frequency == wanted; });
  // Throws before either clock field is touched, so an unknown frequency leaves the previous
  // selection in place.
  if (row == std::end(kClockTable))
    throw std::runtime_error("Wrong QSPI frequency, check BusClockFrequency available values");
  FTClockRate_ = row->rate;
  FTSpiClockDiv_ = row->divisor;
  CORVANE_LOG(LogLevel::Debug) << "QSPI clock configuration ";
  CORVANE_LOG(LogLevel::Debug) << row->rateText;
  CORVANE_LOG(LogLevel::Debug) << row->divisorText;
}

void Ft4222QSpiInterface::SetLines(SpiLineNumber lines) {
  static constexpr FT4222_SPIMode kModes[] = {SPI_IO_SINGLE, SPI_IO_DUAL, SPI_IO_QUAD};
  // The enum value doubles as the index into kModes. The unsigned cast turns a negative value into
  // a large one, so the single upper check covers both ends before the array is read.
  const auto index = static_cast<uint32_t>(lines);
  if (index > 2) throw std::runtime_error("Invalid Spi mode");
  lineNumber = lines;
  const FT4222_SPIMode ftmode = kModes[index];
  CheckFt4222Status(FT4222_SPIMaster_SetLines(data_handle, ftmode), "FT4222_SPIMaster_SetLines(data_handle, ftmode)");
}

void Ft4222QSpiInterface::SetBusClockFrequency(BusClockFrequency wanted) {
  SelectClock(wanted);
  CheckFt4222Status(FT4222_SetClock(data_handle, FTClockRate_), "FT4222_SetClock(data_handle, FTClockRate_)");
}

void Ft4222QSpiInterface::Transfer(const uint8_t* write, size_t writeLength, uint8_t* read, size_t readLength) {
  // A failed read throws, and the write part is then not sent.
  if (readLength) ReadPart(read, readLength);
  if (writeLength) WritePart(write, writeLength);
}

void Ft4222QSpiInterface::ReadPart(uint8_t* read, size_t readLength) {
  uint8_t header[kHeaderBytes];
  // The header has to be built before the bridge call, because the read data overwrites the
  // address bytes in the same buffer. The buffer therefore needs at least 4 bytes even for a
  // shorter read.
  PutQSpiHeader(QSpiHeader(read, readLength, false, lineNumber), header);
  FT4222_STATUS status;
  long long received = 0;
  if (lineNumber == SpiLineNumber::Single) {
    // Single-line mode is one full-duplex exchange: 4 header bytes go out, then zeros clock in the
    // data. What arrives during the header is dropped, so a read of 8 bytes exchanges 12 and keeps
    // the last 8.
    outgoing_.assign(kHeaderBytes + readLength, 0);
    std::copy_n(header, kHeaderBytes, outgoing_.begin());
    incoming_.resize(outgoing_.size());
    uint16 transferred = 0;
    status = FT4222_SPIMaster_SingleReadWrite(data_handle, incoming_.data(), outgoing_.data(),
                                              static_cast<uint16>(outgoing_.size()), &transferred, true);
    // Signed arithmetic matters here: fewer than 4 transferred bytes give a negative count, which
    // cannot match the length. The 16-bit count also means that reads above 65531 bytes always end
    // in the exception below.
    received = static_cast<long long>(transferred) - static_cast<long long>(kHeaderBytes);
    if (status == FT4222_OK && received == static_cast<long long>(readLength))
      std::copy_n(incoming_.begin() + kHeaderBytes, readLength, read);
  } else {
    uint32 sizeOfRead = 0;
    // The four header bytes go out on a single line even in dual or quad mode; only the data phase
    // uses the wider bus. The data lands directly in the caller's buffer.
    status = FT4222_SPIMaster_MultiReadWrite(data_handle, read, header, kHeaderBytes, 0,
                                             static_cast<uint16>(readLength), &sizeOfRead);
    received = sizeOfRead;
  }
  if (status != FT4222_OK || received != static_cast<long long>(readLength))
    throw std::runtime_error("Error reading data over FT4222:QSPI");
  // Runs only after the length check, so a short read is never converted.
  ConvertQSpiData(read, readLength, lineNumber);
}

void Ft4222QSpiInterface::WritePart(const uint8_t* write, size_t writeLength) {
  std::vector<uint8_t>& image = outgoing_;
  // The frame is assembled in a member buffer because the conversion works in place and the
  // caller's data is const.
  image.resize(kHeaderBytes + writeLength);
  PutQSpiHeader(QSpiHeader(write, writeLength, true, lineNumber), image.data());
  // The caller's first four bytes are replaced by the header, so the data starts at offset 4 on
  // both sides. With a writeLength of 8, `write` must hold 12 bytes and the frame is 12 bytes
  // long.
  std::copy_n(write + kHeaderBytes, writeLength, image.begin() + kHeaderBytes);
  ConvertQSpiData(image.data() + kHeaderBytes, writeLength, lineNumber);
  FT4222_STATUS status;
  if (lineNumber == SpiLineNumber::Single) {
    uint16 sent = 0;
    status = FT4222_SPIMaster_SingleWrite(data_handle, image.data(), static_cast<uint16>(image.size()), &sent, true);
  } else {
    uint32 sizeOfRead = 0;
    // Sends the 4 header bytes on one line, then the data on two or four, and asks for no bytes
    // back, hence the null read buffer.
    status = FT4222_SPIMaster_MultiReadWrite(data_handle, nullptr, image.data(), kHeaderBytes,
                                             static_cast<uint16>(writeLength), 0, &sizeOfRead);
  }
  if (status != FT4222_OK) throw std::runtime_error("Error writing data over FT4222:QSPI");
}

}  // namespace Halvex
