// `device=j5chip`: the emulated J5 chip on port A, wired for the `bus` word,
// answering I2C at the `address` word, showing the `scene` word's scene with
// the `seed` word's noise; `j5fault=<name,...>` sets its faults.
#include <memory>

#include "J5Chip.h"
#include "ftdi/sim/DeviceConfig.h"

namespace Halvex::FtdiSim {
namespace {

std::shared_ptr<Peripheral> CreateJ5Chip(const DeviceConfig& config) {
  J5Chip::Options options;
  options.bus = config.bus == "i2c" ? J5Chip::Bus::I2c : J5Chip::Bus::Spi;
  options.i2cAddress = config.address.value_or(J5Chip::kDefaultI2cAddress);
  const std::string faults = config.Word("j5fault", "none");
  if (auto parsed = J5ChipFaults::Parse(faults))
    options.faults = *parsed;
  else
    ReportConfigurationProblem("CORVANE_DEVICE: bad value in \"j5fault=" + faults + "\"");
  if (auto scene = J5Scene::Parse(config.scene))
    options.scene = *scene;
  else
    ReportConfigurationProblem("CORVANE_DEVICE: bad value in \"scene=" + config.scene + "\"");
  options.seed = config.seed;
  return std::make_shared<J5Chip>(options);
}

const PeripheralRegistrar registrar({"j5chip", {"j5fault"}, CreateJ5Chip});

}  // namespace
}  // namespace Halvex::FtdiSim
