// The FT4222 specialisations of the chip-interface factories.
#include "ChipInterface/FT4222/Ft4222I2cInterface.h"
#include "ChipInterface/FT4222/Ft4222QSpiInterface.h"
#include "ChipInterface/FT4222/Ft4222SpiInterface.h"

namespace Halvex {

// Each factory builds the concrete FT4222 interface and hands it over as a unique_ptr to its
// abstract bus type, whose virtual destructor lets the caller's pointer destroy the whole object;
// if a constructor throws, the exception passes through and no interface is returned.
template <>
std::unique_ptr<I2cChipInterface> CreateI2cChipInterface<ChipInterface::InterfaceType::FT4222>(
    unsigned long busSpeed, unsigned char address) {
  return std::make_unique<Ft4222I2cInterface>(busSpeed, address);
}

template <>
std::unique_ptr<SpiChipInterface> CreateSpiChipInterface<ChipInterface::InterfaceType::FT4222>(
    unsigned long busSpeed, unsigned long instance) {
  return std::make_unique<Ft4222SpiInterface>(busSpeed, instance);
}

// Polarity, phase, edge and mode are distinct enum classes, so swapping them here would not
// compile.
template <>
std::unique_ptr<QSpiChipInterface> CreateQSpiChipInterface<ChipInterface::InterfaceType::FT4222>(
    ChipInterface::BusClockFrequency frequency, QSpiChipInterface::ClockPolarity polarity,
    QSpiChipInterface::ClockPhase phase, QSpiChipInterface::TriggerEdge edge, ChipInterface::TriggerMode mode,
    unsigned long instance, QSpiChipInterface::SpiLineNumber lines) {
  return std::make_unique<Ft4222QSpiInterface>(frequency, polarity, phase, edge, mode, instance, lines);
}

}  // namespace Halvex
