// J5Source: registration, settings, chip configuration and the node's lifecycle.
#include "Nodes/J5Source/J5Source.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

#include "ChipInterface/J5/J5Host.h"
#include "Core/Errors.h"
#include "Core/FixedList.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterBuilder.h"
#include "Core/ProcessPriority.h"
#include "Nodes/J5Common/ChipJ5.h"

namespace Halvex::Corvane {
namespace {

using namespace literals;
using ParameterHelper::GetArray;
using ParameterHelper::GetScalar;
using ParameterHelper::ParameterRef;
using ParameterHelper::SectionRef;

// One class serves all three names. The registered name does not choose the bus;
// OpenAndConfigureChip takes that from the Interface setting.
CORVANE_REGISTER_NODE_WITH_ID(J5Source, J5Source::kTypeId, "j5Source");
CORVANE_REGISTER_NODE_WITH_ID(J5Source, J5Source::kTypeIdSpi, "j5Source_spi");
CORVANE_REGISTER_NODE_WITH_ID(J5Source, J5Source::kTypeIdI2c, "j5Source_i2c");

constexpr uint32_t kNumberFormatKey = "NumberFormat"_id;
constexpr uint32_t kInterfaceKey = "Interface"_id;
constexpr uint32_t kConnectionKey = "Connection"_id;
constexpr uint32_t kAddressKey = "Address"_id;
constexpr uint32_t kSclkSpeedKey = "SCLKSpeedHZ"_id;
constexpr uint32_t kAsynchronousKey = "Asynchronous"_id;
constexpr uint32_t kQueueTimeoutKey = 2713881152;  // fixed; also found under its name's hash
constexpr uint32_t kReportIntervalKey = "ReportInterval"_id;
constexpr uint32_t kStateChangeIntervalKey = "StateChangeInterval"_id;
constexpr uint32_t kSteadyTimestampsKey = 1466404929;  // fixed; also found under its name's hash
constexpr uint32_t kSensorModuleKey = "SensorModule"_id;
constexpr uint32_t kFrameAreaOffsetKey = "FrameAreaOffset"_id;
constexpr uint32_t kGetRegsPerFrameKey = "GetRegsPerFrame"_id;
constexpr uint32_t kSetRegsKey = "SetRegs"_id;

constexpr const char* kFt4222 = "FT4222";
constexpr const char* kLinuxNative = "Linux Native";
// Marks a SetRegs register as belonging to the XIF bank; the bit is removed before the write, so
// 0x85 addresses XIF register 0x05.
constexpr uint8_t kXifBit = 0x80;
constexpr int32_t kAlternativeIrqPin = 4;

// Turns any non-zero driver status into an exception that names the setting. In BuildUp that leads
// to the release of the chip; on a running node it goes straight to the caller of SetParameters.
void check(const std::string& what, int status) {
  if (status != 0) {
    throw std::runtime_error("J5Driver gave status " + std::to_string(status) + " when setting " + what);
  }
}

// Both bounds count as inside: Outside(3, 0, 3) is false.
bool Outside(int32_t value, int32_t low, int32_t high) { return value < low || value > high; }

// First string of a String value; nothing when absent, of another type or empty.
std::optional<std::string> FirstString(ParameterRef parameter) {
  const auto* value = parameter.Value();
  if (value == nullptr || value->type() != Serialization::DataType::String || value->string_data() == nullptr ||
      value->string_data()->size() == 0) {
    return std::nullopt;
  }
  return value->string_data()->Get(0)->str();
}

// The shape of a parameter value, empty when it has none.
gsl::span<const uint16_t> ShapeOf(ParameterRef parameter) {
  // The value is dereferenced unchecked, so call this only once the parameter is known to have
  // one; both callers first test that GetArray returned elements.
  const auto* shape = parameter.Value()->shape();
  if (shape == nullptr) return {};
  return {shape->data(), shape->size()};
}

}  // namespace

J5Source::J5Source(const uint32_t& nodeId) : FlowNode(nodeId) { ResetState(); }

J5Source::~J5Source() {
  // The reader has to end before the driver it reads from is closed, and destroying a std::thread
  // that is still joinable would end the process. After a TearDown both steps find nothing to do.
  StopReader();
  if (driver_ != nullptr) j5driver_host_deinit(driver_);
}

void J5Source::ResetState() {
  // Puts back the "not given" markers that the setters later test for. It takes no lock and
  // overwrites the driver pointer without closing it, so the reader must be joined and the chip
  // released beforehand.
  numberFormat_ = NumberFormat::Float;
  sampleId_ = 0;
  driver_ = nullptr;
  dacMin_ = dacMax_ = -1;
  // Frame area limits may be negative, so -1 cannot mark a missing one; -1000 does, and
  // SetFrameAreaEnd tests against -999.
  frameAreaStart_ = frameAreaEnd_ = -1000.0f;
  interface_.clear();
  address_ = -1;
  fps_ = -1.0f;
  txPower_ = prfDivisor_ = iterations_ = pulsesPerStep_ = centerFreq_ = downConversion_ = bytesPerCounter_ = -1;
  sensorModule_ = SensorModule::NotSet;
  lastBinCount_ = -1;
  lastReadSize_ = 0;
  pendingSetRegs_.clear();
  regsPerFrame_.clear();
  applied_ = false;
  firstFrame_ = true;
  asynchronous_ = false;
  queueTimeoutMs_ = std::numeric_limits<int32_t>::max();
  stopReading_ = false;
  frameQueue_.clear();
  queueBytes_ = 0;
  droppedFrames_ = 0;
  statCount_ = 0;
  for (float& moment : statMoments_) moment = 0.0f;
}

// --- Parameters ---

void J5Source::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                             gsl::span<const ParameterSection> sections) {
  // The node's own sections; with just one, "ChipJ5" is read after it.
  FixedList<uint32_t, 2> keys;
  for (const ParameterSection& entry : sections) keys.push_back(entry.sectionKey);
  // Being read second, "ChipJ5" wins where both sections give the same setting. With two sections
  // named by the flow, only those two are read.
  if (sections.size() == 1) keys.push_back(kChipJ5Section);
  if (keys.empty()) return;  // a node message: nothing here reads one
  // Held for the whole buffer, including the driver calls that the setters make once the chip is
  // open.
  std::lock_guard<std::mutex> settings(settingsMutex_);
  for (const uint32_t key : keys) {
    if (const SectionRef section = ParameterHelper::FindSection(parameters, key)) ReadSection(section);
  }
}

// Reads one section, leaving a setting as it was when its key is absent or has another type.
// Before BuildUp the setters only store and check values; on an open chip they also write each one
// at once, in the order below. The first bad value throws and ends the reading there.
void J5Source::ReadSection(SectionRef section) {
  if (const auto format = FirstString(section[kNumberFormatKey])) {
    // An unknown word is stored as Invalid and not reported here; OpenAndConfigureChip rejects it.
    numberFormat_ = *format == "Float"      ? NumberFormat::Float
                    : *format == "RawBytes" ? NumberFormat::RawBytes
                                            : NumberFormat::Invalid;
  }
  if (const auto word = FirstString(section[kInterfaceKey])) interface_ = *word;
  if (const auto word = FirstString(section[kConnectionKey])) connection_ = *word;
  ParameterHelper::ReadScalar(section[kAddressKey], address_);
  ParameterHelper::ReadScalar(section[kSclkSpeedKey], sclkSpeedHz_);
  if (const auto on = GetScalar<bool>(section[kAsynchronousKey])) asynchronous_ = *on;
  ParameterHelper::ReadScalar(section[kQueueTimeoutKey], queueTimeoutMs_);
  ParameterHelper::ReadScalar(section[kReportIntervalKey], reportInterval_);
  if (const auto interval = GetScalar<float>(section[kStateChangeIntervalKey])) stateChangeInterval_ = *interval;
  if (const auto steady = GetScalar<bool>(section[kSteadyTimestampsKey])) steadyTimestamps_ = *steady;
  if (const auto module = FirstString(section[kSensorModuleKey])) SetSensorModule(module);
  if (const auto value = GetScalar<int32_t>(section[kCenterFreqKey])) SetCenterFreq(value);
  if (const auto value = GetScalar<int32_t>(section[kTxPowerKey])) SetTXPower(value);
  if (const auto value = GetScalar<int32_t>(section[kPrfDivisorKey])) SetPRFDivisor(value);
  const ParameterRef dacRange = section[kDacRangeKey];
  if (const auto from = GetScalar<int32_t>(dacRange)) {
    // The lower end goes first so that SetDACRangeTo compares the new pair: on an open chip {100,
    // 50} fails there, before dac_max is written.
    SetDACRangeFrom(from);
    if (dacRange.Value()->int32_data()->size() >= 2) SetDACRangeTo(dacRange.Value()->int32_data()->Get(1));
  }
  if (const auto value = GetScalar<float>(section[kFrameAreaOffsetKey])) SetFrameAreaOffset(value);
  const ParameterRef frameArea = section[kFrameAreaKey];
  if (const auto start = GetScalar<float>(frameArea)) {
    // The start is only stored; SetFrameAreaEnd sends both limits together.
    SetFrameAreaStart(start);
    if (frameArea.Value()->float_data()->size() >= 2) SetFrameAreaEnd(frameArea.Value()->float_data()->Get(1));
  }
  if (const auto value = GetScalar<float>(section[kFpsKey])) SetFPS(value);
  if (const auto value = GetScalar<int32_t>(section[kIterationsKey])) SetIterations(value);
  if (const auto value = GetScalar<int32_t>(section[kPulsesPerStepKey])) SetPulsesPerStep(value);
  if (const auto value = GetScalar<int32_t>(section[kDownConversionKey])) SetDownConversion(value);
  if (const auto value = GetScalar<int32_t>(section[kBytesPerCounterKey])) SetBytesPerCounter(value);
  AddRegsPerFrame(section[kGetRegsPerFrameKey]);
  SetSetRegs(section[kSetRegsKey]);
}

// Appends to the list rather than replacing it, so registers given in both sections add up. The
// value must be a flat vector: { 0x10, 0x11 } has shape {2} and adds two registers, while a nested
// list has two dimensions and is refused.
void J5Source::AddRegsPerFrame(ParameterRef value) {
  const auto registers = GetArray<uint32_t>(value);
  if (registers.empty()) return;
  const auto shape = ShapeOf(value);
  // The shape is stored apart from the data, so it is checked against the element count before it
  // bounds the loop.
  if (shape.size() != 1 || shape[0] > registers.size()) {
    throw FlowConfigurationError(
        "Invalid GetRegsPerFrame: should be key vector (GetRegsPerFrame = { 0xREG1, 0xREG2, 0xREG3 };)");
  }
  for (std::size_t i = 0; i < shape[0]; ++i) {
    if (registers[i] > 255) throw FlowConfigurationError("GetRegsPerFrame reg outside of range");
    regsPerFrame_.push_back(static_cast<uint8_t>(registers[i]));
  }
}

// --- Chip settings ---

void J5Source::SetSensorModule(const std::optional<std::string>& value) {
  // Shows the pattern of the setters that follow: a given value is stored, and whatever is stored
  // then goes to the chip, but only while applied_ is true. ApplySettings passes no value to send
  // what was collected earlier. An empty word means "not set", which differs from an unknown one.
  if (value) {
    sensorModule_ = value->empty()                   ? SensorModule::NotSet
                    : *value == "J5MA"                ? SensorModule::J5MA
                    : *value == "J5MB"                ? SensorModule::J5MB
                    : *value == "J5MC"                ? SensorModule::J5MC
                    : *value == "OtherIRQOnGPIO4Module" ? SensorModule::OtherIRQOnGPIO4Module
                                                      : SensorModule::Unknown;
  }
  if (!applied_) return;
  if (interface_ == "SPI" && sensorModule_ == SensorModule::NotSet) {
    CORVANE_LOG(LogLevel::Warning) << "J5Source: SensorModule is not set, this might hang";
  }
  // These modules have their interrupt on another pin than the driver's default, so the pin must
  // be set before frames are awaited. For the other modules the driver's choice stays.
  if (sensorModule_ == SensorModule::J5MC || sensorModule_ == SensorModule::OtherIRQOnGPIO4Module) {
    check("set_irq_pin", j5driver_set_irq_pin(driver_, kAlternativeIrqPin));
  }
  // Reported only with the chip open, so a misspelt module name surfaces in BuildUp and not while
  // the parameters are read.
  if (sensorModule_ == SensorModule::Unknown) throw FlowConfigurationError("Unknown SensorModule value.");
}

void J5Source::SetCenterFreq(std::optional<int32_t> value) {
  if (value) centerFreq_ = *value;
  if (!applied_) return;
  // A negative value is the marker from ResetState, so a frequency that was never given stops
  // BuildUp here.
  if (centerFreq_ < 0) throw FlowConfigurationError("Missing ChipJ5.CenterFreq");
  check("center_frequency", j5driver_set_tx_center_frequency(driver_, centerFreq_));
}

void J5Source::SetTXPower(std::optional<int32_t> value) {
  if (value) {
    txPower_ = *value;
    if (Outside(txPower_, 0, 3)) throw FlowConfigurationError("TXPower must be between 0 and 3 inclusive.");
  }
  if (!applied_) return;
  // TXPower is optional: without one the driver's current value is read, kept in the member and
  // written back, so txPower_ holds the real setting afterwards.
  if (txPower_ < 0) {
    int power = 0;
    j5driver_get_tx_power(driver_, &power);
    txPower_ = power;
    CORVANE_LOG(LogLevel::Debug) << "Using default TXPower: " << txPower_;
  }
  check("txpower", j5driver_set_tx_power(driver_, txPower_));
}

void J5Source::SetPRFDivisor(std::optional<int32_t> value) {
  if (value) prfDivisor_ = *value;
  if (!applied_) return;
  // The range is tested only here, so one message covers both a missing divisor (-1) and one that
  // does not fit the byte passed below.
  if (Outside(prfDivisor_, 0, 255)) throw FlowConfigurationError("Missing or invalid ChipJ5.PRFDivisor");
  check("prf", j5driver_set_prf_div(driver_, static_cast<uint8_t>(prfDivisor_)));
}

void J5Source::SetDACRangeFrom(std::optional<int32_t> value) {
  if (value) {
    dacMin_ = *value;
    if (Outside(dacMin_, 0, 2047)) throw FlowConfigurationError("Invalid DACRange");
  }
  if (!applied_) return;
  // Both ends are needed even though only the lower one is written, so half a range is refused
  // before the chip is changed.
  if (dacMin_ < 0 || dacMax_ < 0) throw FlowConfigurationError("Missing ChipJ5.DACRange");
  check("dac_min", j5driver_set_dac_min(driver_, static_cast<uint16_t>(dacMin_)));
}

void J5Source::SetDACRangeTo(std::optional<int32_t> value) {
  if (value) {
    dacMax_ = *value;
    if (Outside(dacMax_, 0, 2047)) throw FlowConfigurationError("Invalid DACRange");
  }
  if (!applied_) return;
  if (dacMin_ < 0 || dacMax_ < 0) throw FlowConfigurationError("Missing ChipJ5.DACRange");
  // Comparing has to wait until both ends are known, which is why it is done here and not when
  // either value is stored.
  if (dacMin_ > dacMax_) throw FlowConfigurationError("Invalid DACRange, min larger than max");
  check("dac_max", j5driver_set_dac_max(driver_, static_cast<uint16_t>(dacMax_)));
}

void J5Source::SetFrameAreaOffset(std::optional<float> value) {
  if (value) frameAreaOffset_ = *value;
  if (!applied_) return;
  // The offset is in metres; the limits themselves, -100 and 100, are accepted.
  if (frameAreaOffset_ < -100.0f || frameAreaOffset_ > 100.0f) {
    throw FlowConfigurationError("J5Source: Suspicious frame area offset [m]");
  }
  check("frame_area_offset", j5driver_set_frame_area_offset(driver_, frameAreaOffset_));
}

void J5Source::SetFrameAreaStart(std::optional<float> value) {
  // Nothing is sent from here, because the driver takes start and end in one call.
  if (value) frameAreaStart_ = *value;
}

void J5Source::SetFrameAreaEnd(std::optional<float> value) {
  if (value) frameAreaEnd_ = *value;
  if (!applied_) return;
  // Testing against -999 leaves a margin around the -1000 marker, so no exact float comparison is
  // needed.
  if (frameAreaStart_ < -999.0f || frameAreaEnd_ < -999.0f) throw FlowConfigurationError("Missing ChipJ5.FrameArea");
  // A long area is only warned about and still sent: 0.5 to 10.5 spans 10.0, which is over 9.88.
  if (frameAreaEnd_ - frameAreaStart_ > 9.88f) {
    CORVANE_LOG(LogLevel::Warning) << "J5Source: Too large frame area";
  }
  check("frame_area", j5driver_set_frame_area(driver_, frameAreaStart_, frameAreaEnd_));
}

void J5Source::SetIterations(std::optional<int32_t> value) {
  if (value) iterations_ = *value;
  if (!applied_) return;
  if (iterations_ < 0) throw FlowConfigurationError("Missing ChipJ5.Iterations");
  check("iterations", j5driver_set_iterations(driver_, static_cast<uint8_t>(iterations_)));
}

void J5Source::SetPulsesPerStep(std::optional<int32_t> value) {
  if (value) {
    pulsesPerStep_ = *value;
    // The bounds are those of the 16-bit argument below, so the cast cannot lose bits.
    if (Outside(pulsesPerStep_, 0, 65535)) throw FlowConfigurationError("Invalid ChipJ5.PulsesPerStep");
  }
  if (!applied_) return;
  if (pulsesPerStep_ < 0) throw FlowConfigurationError("Missing ChipJ5.PulsesPerStep");
  check("pps", j5driver_set_pulses_per_step(driver_, static_cast<uint16_t>(pulsesPerStep_)));
}

void J5Source::SetDownConversion(std::optional<int32_t> value) {
  if (value) {
    downConversion_ = *value;
    if (Outside(downConversion_, 0, 1)) throw FlowConfigurationError("Invalid ChipJ5.DownConversion");
  }
  if (!applied_) return;
  // The test is repeated because the value may never have been given; -1 would otherwise count as
  // "on" in the comparison with 0 below.
  if (Outside(downConversion_, 0, 1)) throw FlowConfigurationError("Missing ChipJ5.DownConversion");
  check("downconversion", j5driver_set_downconversion(driver_, downConversion_ != 0));
}

void J5Source::SetBytesPerCounter(std::optional<int32_t> value) {
  if (value) {
    bytesPerCounter_ = *value;
    if (Outside(bytesPerCounter_, 0, 255)) throw FlowConfigurationError("Invalid ChipJ5.BytesPerCounter");
  }
  if (!applied_) return;
  if (bytesPerCounter_ < 0) throw FlowConfigurationError("Missing ChipJ5.BytesPerCounter");
  check("bytes_per_counter", j5driver_set_bytes_per_counter(driver_, static_cast<uint8_t>(bytesPerCounter_)));
}

void J5Source::SetFPS(std::optional<float> value) {
  if (value) {
    fps_ = *value;
    // The small tolerance lets a rounding error just below zero pass as 0, while the -1 marker is
    // still caught. A rate of 0 is valid.
    if (fps_ < -FLT_EPSILON) throw FlowConfigurationError("Invalid ChipJ5.FPS: Negative");
    if (fps_ > 1000000.0f) throw FlowConfigurationError("Invalid ChipJ5.FPS: Unrealistic");
  }
  if (!applied_) return;
  if (fps_ < -FLT_EPSILON) throw FlowConfigurationError("Missing ChipJ5.FPS");
  check("fps", j5driver_set_fps(driver_, fps_));
}

// Works in two steps: new pairs are checked and queued, then the queue is written if the chip is
// open. ApplySettings passes an empty reference, which skips the first step and flushes what was
// queued before BuildUp.
void J5Source::SetSetRegs(ParameterRef setRegs) {
  const auto data = GetArray<uint32_t>(setRegs);
  if (!data.empty()) {
    const auto shape = ShapeOf(setRegs);
    // Several pairs arrive as shape {n, 2}, but a single pair may come as a flat vector of shape
    // {2}, which counts as one pair and not as two registers.
    const bool pairs = shape.size() == 2 && shape[1] == 2;
    const bool onePair = shape.size() == 1 && shape[0] == 2;
    const std::size_t count = pairs ? shape[0] : onePair ? 1 : 0;
    if ((!pairs && !onePair) || 2 * count > data.size()) {
      throw FlowConfigurationError(
          "Invalid SetRegs: should be key/value map (SetRegs = { 0xKEY1, 0xVAL1 }, {0xKEY2, 0xVAL2};)");
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (data[2 * i] > 255) throw FlowConfigurationError("SetRegs reg outside of range");
      if (data[2 * i + 1] > 255) throw FlowConfigurationError("SetRegs value outside of range");
      // Packs the register into the low byte and the value into the high byte: { 0x12, 0x34 }
      // becomes 0x3412. The two checks above guarantee that neither part spills into the other.
      pendingSetRegs_.push_back(static_cast<uint16_t>(data[2 * i] + 256 * data[2 * i + 1]));
    }
  }
  if (!applied_) return;
  // Written in the order given, so a later pair for the same register wins.
  for (const uint16_t entry : pendingSetRegs_) {
    const auto reg = static_cast<uint8_t>(entry & 0xFF);
    const auto value = static_cast<uint8_t>(entry >> 8);
    if (reg & kXifBit) {
      check("set_xif", j5driver_set_xif_register(driver_, static_cast<uint8_t>(reg - kXifBit), value));
    } else {
      check("set_pif", j5driver_set_pif_register(driver_, reg, value));
    }
  }
  // Emptied after the last write, so the next call does not write the same registers again.
  pendingSetRegs_.clear();
}

// --- Lifecycle ---

void J5Source::BuildUp() {
  CORVANE_LOG(LogLevel::Debug) << "J5Source::BuildUp()";
  // Raised before the chip is opened, and therefore handed back in the catch block as well as in
  // TearDown.
  if (!RaiseProcessPriority()) {
    CORVANE_LOG(LogLevel::Warning) << "J5Source: SetPriority(HIGH) failed. Might cause jitter/framedrops.";
  }
  try {
    OpenAndConfigureChip();
  } catch (...) {
    // No TearDown follows a failed BuildUp.
    ReleaseChip();
    RestoreProcessPriority();
    throw;
  }
}

void J5Source::OpenAndConfigureChip() {
  // Here Connection names the adapter and Interface the bus, the other way round from the J5Sensor
  // node's usual words. Both are compared exactly, so "spi" is refused. All these checks come
  // before the chip is opened.
  if (connection_ != kLinuxNative && connection_ != kFt4222) throw FlowConfigurationError("Missing J5Source connection");
  if (interface_ != "SPI" && interface_ != "I2C") throw FlowConfigurationError("Missing J5Source interface");
  if (numberFormat_ == NumberFormat::Invalid) {
    throw FlowConfigurationError("Invalid NumberFormat, must be \"Float\" or \"RawBytes\"");
  }
  // The address is required for both buses, although only the I2C call receives it.
  if (Outside(address_, 0, 255)) throw FlowConfigurationError("Missing J5Source address");
  const bool spi = interface_ == "SPI";
  if (spi && sclkSpeedHz_ < 0) throw FlowConfigurationError("Missing J5Source SCLKSpeedHZ");

  const bool ft4222 = connection_ == kFt4222;
  const auto type = ft4222 ? ChipInterface::InterfaceType::FT4222 : ChipInterface::InterfaceType::LinuxNative;
  const auto speed = static_cast<uint32_t>(sclkSpeedHz_);
  driver_ = spi ? j5driver_host_spi_init(type, speed)
                : j5driver_host_i2c_init(type, speed, static_cast<uint8_t>(address_));
  // The message is put together from adapter and bus, for example "j5_ft4222_spi_init failed".
  if (driver_ == nullptr) {
    throw std::runtime_error(std::string(ft4222 ? "j5_ft4222_" : "j5_rpi_") + (spi ? "spi" : "i2c") +
                             "_init failed");
  }
  // Read first because PublishChipInfo sends the id, and does so before any setting can fail.
  check("get_sample_id", j5driver_get_sample_id(driver_, &sampleId_));
  PublishChipInfo();
  // Must come before ApplySettings: while the flag is false the setters return without writing to
  // the chip.
  applied_ = true;
  ApplySettings();
  if (stateChangeInterval_) {
    // Whole frames per interval, cut down and kept within 32 bits: 10 frames per second times 2.5
    // s is 25, stored as a reload of 24. A product below one gives 0 instead of wrapping round.
    const double frames = std::trunc(static_cast<double>(fps_) * static_cast<double>(*stateChangeInterval_));
    const auto n = static_cast<uint32_t>(std::clamp(frames, 0.0, static_cast<double>(UINT32_MAX)));
    stateChangeReload_ = n == 0 ? 0 : n - 1;
    stateChangeCountdown_ = 0;
  }
  if (asynchronous_) {
    // Both flags are set before the thread exists, so it cannot see values from an earlier run.
    // The thread comes last, when nothing after it can throw and leave it running.
    stopReading_ = false;
    readerResult_ = false;
    readerThread_ = std::thread([this] { readerResult_ = ReadFramesThread(); });
  }
}

void J5Source::PublishChipInfo() {
  const uint16_t shape[] = {1};
  PublishNodeMessage(*this, stateBuilder_, kChipInfoSemantic, kChipJ5Section,
                     ParameterEntryInput<uint32_t>{kSampleIdKey, {&sampleId_, 1}, shape});
}

// Every setting in its fixed order; the frame rate last, since a rate above
// zero starts frame production.
void J5Source::ApplySettings() {
  // Sends the stored settings by calling each setter without a value. The first one that is
  // missing throws; with nothing given at all, that is CenterFreq.
  SetSensorModule(std::nullopt);
  SetCenterFreq(std::nullopt);
  SetTXPower(std::nullopt);
  SetPRFDivisor(std::nullopt);
  SetDACRangeFrom(std::nullopt);
  SetDACRangeTo(std::nullopt);
  SetFrameAreaOffset(std::nullopt);
  // This one call also covers the stored start, which is why SetFrameAreaStart does not appear
  // here.
  SetFrameAreaEnd(std::nullopt);
  SetIterations(std::nullopt);
  SetPulsesPerStep(std::nullopt);
  SetDownConversion(std::nullopt);
  SetBytesPerCounter(std::nullopt);
  SetSetRegs(ParameterRef());
  SetFPS(std::nullopt);
}

// Clearing applied_ along with the pointer keeps the setters from using a closed driver: a later
// SetParameters only stores. The caller must have stopped the reader first.
void J5Source::ReleaseChip() {
  if (driver_ != nullptr) j5driver_host_deinit(driver_);
  driver_ = nullptr;
  applied_ = false;
}

// Asks the reader thread to end, wakes its frame wait and joins it.
void J5Source::StopReader() {
  // Nothing to join in synchronous mode or after an earlier stop, so calling this twice does no
  // harm.
  if (!readerThread_.joinable()) return;
  {
    std::lock_guard<std::mutex> queue(queueMutex_);
    // Set before the reads are cancelled, so that the flag is already up when the reader wakes.
    stopReading_ = true;
  }
  // Needs the driver still open, so StopReader has to run before ReleaseChip.
  j5driver_host_cancel_reads(driver_);
  readerThread_.join();
}

void J5Source::TearDown() {
  // Noted before the join, since the thread is no longer joinable afterwards.
  const bool readerRan = readerThread_.joinable();
  StopReader();
  // The result is read only once the thread has ended. A synchronous run has no reader and so
  // never counts as failed here.
  const bool readerFailed = readerRan && !readerResult_;
  ReleaseChip();
  RestoreProcessPriority();
  ResetState();
  // Thrown last, so that the chip, the priority and the node's state are already put back when the
  // caller learns of the reader's error.
  if (readerFailed) throw FlowProcessError("J5 Driver error");
}

}  // namespace Halvex::Corvane
