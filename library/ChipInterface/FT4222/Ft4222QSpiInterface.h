#pragma once
// Quad-SPI kind of ChipInterface: selectable bus clock, single, dual or quad
// data lines, and a 32-bit command header in front of every transaction,
// built from the four address bytes at the start of each buffer.
#include <vector>

#include "ChipInterface/FT4222/BasicFt4222Interface.h"

namespace Halvex {

class Ft4222QSpiInterface : public Ft4222Interface<QSpiChipInterface> {
 public:
  Ft4222QSpiInterface(BusClockFrequency frequency, ClockPolarity polarity, ClockPhase phase, TriggerEdge edge,
                      TriggerMode mode, unsigned long instance, SpiLineNumber lines);

  // Changes the system clock only; the divisor set at construction stays.
  void SetBusClockFrequency(BusClockFrequency frequency) override;
  // `write` holds 4 address bytes and then writeLength data bytes; `read`
  // holds the 4 address bytes of the read and receives readLength bytes.
  // The read part runs first; each part with a zero length is skipped.
  void Transfer(const uint8_t* write, size_t writeLength, uint8_t* read, size_t readLength) override;

 private:
  void SelectClock(BusClockFrequency frequency);
  void SetLines(SpiLineNumber lines);
  void ReadPart(uint8_t* read, size_t readLength);
  void WritePart(const uint8_t* write, size_t writeLength);

  SpiLineNumber lineNumber = SpiLineNumber::Quad;
  FT4222_ClockRate FTClockRate_ = SYS_CLK_60;
  FT4222_SPIClock FTSpiClockDiv_ = CLK_NONE;
  // Kept between transfers so that a frame read allocates nothing.
  std::vector<uint8_t> outgoing_;
  std::vector<uint8_t> incoming_;
};

// The command header H of one part, and its four wire bytes (least
// significant byte first, each byte's bit order reversed).
uint32_t QSpiHeader(const uint8_t* addressBytes, size_t length, bool write, QSpiChipInterface::SpiLineNumber lines);
void PutQSpiHeader(uint32_t header, uint8_t* wire);
// The data conversion of the line mode, over the whole 32-bit words of `data`.
void ConvertQSpiData(uint8_t* data, size_t length, QSpiChipInterface::SpiLineNumber lines);

}  // namespace Halvex
