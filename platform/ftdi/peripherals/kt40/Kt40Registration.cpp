// `device=kt40`: the emulated KT40 target board on port A, with its
// `kt...` words (Kt40Options.h).
#include <memory>

#include "Kt40Board.h"
#include "ftdi/sim/DeviceConfig.h"

namespace Halvex::Emulation {
namespace {

// CreateKt40 looks up these words and the registrar is given the same list, so a word missing here
// does not reach ApplyKt40Word.
const char* const kWords[] = {"ktmode", "ktsample", "ktframes", "ktpace", "ktring", "ktringat",
                              "ktfail", "ktbits",   "ktmsgbits", "ktfault"};

std::shared_ptr<FtdiSim::Peripheral> CreateKt40(const FtdiSim::DeviceConfig& config) {
  Kt40Options options;
  options.seed = config.seed;
  for (const char* key : kWords) {
    const auto word = config.words.find(key);
    // A bad value does not end the loop, so one run reports all bad words. Bridge::Configure then
    // finds new problems and drops the board built here.
    if (word != config.words.end() && !ApplyKt40Word(options, word->first, word->second))
      FtdiSim::ReportConfigurationProblem("CORVANE_DEVICE: bad value in \"" + word->first + "=" + word->second +
                                          "\"");
  }
  return std::make_shared<Kt40Board>(options);
}

const FtdiSim::PeripheralRegistrar registrar({"kt40", {std::begin(kWords), std::end(kWords)}, CreateKt40});

}  // namespace
}  // namespace Halvex::Emulation
