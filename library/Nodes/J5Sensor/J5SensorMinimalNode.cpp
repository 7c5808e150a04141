/*
 * Turns stored settings into calls on the j5sensor library and the module's answers into signal
 * frames. SetParameters only fills members; the configuration blob, range and sensitivity reach
 * the module at the next BuildUp. BuildUp has to succeed before Process runs, because it starts
 * the module and fills the identity that recording frames send as state changes. Process takes one
 * of two paths by run mode, and both leave their result in frameCount_ and presence_ before
 * writing the frame. TearDown and a failed start share one release path.
 */
#include "Nodes/J5Sensor/J5SensorMinimalNode.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ChipInterface/J5Sensor/chipinterface.h"
#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/ParameterBuilder.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Core/WallClock.h"
#include "Nodes/J5Common/ChipJ5.h"

namespace Halvex::Corvane {

// Empty until a Connection word names an interface. Unlike connection_, BuildUp does not demand a
// value here.
std::optional<ChipInterface::InterfaceType> J5SensorMinimalNode::interfaceType_;

namespace {

using namespace literals;
using Serialization::DataType;

constexpr uint32_t kConfigurationKey = "Configuration"_id;
constexpr uint32_t kConnectionKey = "Connection"_id;
constexpr uint32_t kRunModeKey = "RunMode"_id;
constexpr uint32_t kFrameRateKey = "FrameRate"_id;
constexpr uint32_t kSensitivityLevelKey = "SensitivityLevel"_id;
constexpr uint32_t kRangeKey = "Range_cm"_id;

// Module identity: the section of the module-info message and of the state changes.
constexpr uint32_t kDetectorSection = "detector"_id;
constexpr uint32_t kChipRevisionIdKey = "ChipRevisionID"_id;
constexpr uint32_t kFirmwareVersionKey = "FirmwareVersion"_id;
constexpr uint32_t kAlgorithmCommitHashKey = "AlgorithmCommitHash"_id;
constexpr uint32_t kAlgorithmVariantHashKey = "AlgorithmVariantHash"_id;
constexpr uint32_t kAlgorithmVariantNameKey = "AlgorithmVariantName"_id;
constexpr uint32_t kAlgorithmVersionKey = "AlgorithmVersion"_id;

// Output frames.
constexpr uint32_t kSignalRadarJ5 = 1526011000;
constexpr uint32_t kArrayBbiqInt16 = "bbiq_int16"_id;
constexpr uint32_t kSignalHumanPresence = "human_presence"_id;
constexpr uint32_t kArrayNodeName = 118236533;
constexpr uint32_t kArrayHumanPresence = 2975019891;

// Longest wait for the interrupt in recording mode, three seconds, after which ReadReport tries a
// read anyway.
constexpr uint32_t kRecordingInterruptTimeoutUs = 3000000;
// A starting size only; a FlatBufferBuilder grows when its content needs more.
constexpr size_t kBuilderSize = 1024;

using ParameterOffset = flatbuffers::Offset<Serialization::Parameter>;

// In this helper and the two below, the value is an argument and so is complete before the
// Parameter table begins. FlatBuffers does not allow one table to be built inside another that is
// still open.
ParameterOffset UInt32Parameter(flatbuffers::FlatBufferBuilder& fbb, uint32_t key, uint32_t value) {
  return Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, key,
                                                                   Serialization::CreateUInt32Scalar(fbb, value));
}
ParameterOffset Int32Parameter(flatbuffers::FlatBufferBuilder& fbb, uint32_t key, int32_t value) {
  return Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, key, CreateInt32Scalar(fbb, value));
}
ParameterOffset StringParameter(flatbuffers::FlatBufferBuilder& fbb, uint32_t key, const std::string& value) {
  return Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, key, CreateStringScalar(fbb, value));
}

flatbuffers::Offset<Serialization::ParameterSection> Section(flatbuffers::FlatBufferBuilder& fbb, uint32_t key,
                                                              std::vector<ParameterOffset>& parameters) {
  // CreateVectorOfSortedTables sorts the offsets by key in place, which is why the vector comes by
  // non-const reference. Callers may add parameters in any order, and readers can find them by
  // binary search.
  return Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      fbb, key, fbb.CreateVectorOfSortedTables(&parameters));
}

std::string Hex8(uint32_t value) {
  // Eight digits and the terminating zero. Leading zeros are kept, so 0x1a2b becomes "00001a2b".
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

std::string StatusText(int status) { return j5sensor_convert_error_to_string(static_cast<int8_t>(status)); }

uint32_t ReadU32(const uint8_t* bytes) {
  // Little-endian whatever the host: the bytes 1, 2, 0, 0 give 513. The top byte is widened to
  // unsigned before the shift, since a value of 128 or more moved up by 24 bits does not fit a
  // signed int.
  return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

}  // namespace

std::optional<std::string> J5SensorMinimalNode::FirstString(ParameterHelper::ParameterRef parameter) {
  const auto* value = parameter.Value();
  // The type is tested before string_data is used, and the size before Get(0), which needs at
  // least one element.
  if (value == nullptr || value->type() != DataType::String || value->string_data() == nullptr ||
      value->string_data()->size() == 0) {
    return std::nullopt;
  }
  return value->string_data()->Get(0)->str();
}

void J5SensorMinimalNode::ApplyInterfaceWord(const std::string& word, const char* key) {
  // Hashing the word lets the accepted spellings be case labels. Only the listed ones match, so
  // "sPI" throws. A bus word sets connection_ and an interface word sets interfaceType_; neither
  // touches the other, so giving both takes two words, for example from two sections or two calls.
  switch (Fnv1a(word)) {
    case "I2C"_id:
    case "i2c"_id:
    case "I2c"_id:
      connection_ = ChipInterface::BusKind::I2C;
      return;
    case "SPI"_id:
    case "spi"_id:
    case "Spi"_id:
      connection_ = ChipInterface::BusKind::SPI;
      return;
    case "FT4222"_id:
    case "ft4222"_id:
    case "Ft4222"_id:
      interfaceType_ = ChipInterface::InterfaceType::FT4222;
      return;
    case "LinuxNative"_id:
    case "linuxnative"_id:
    case "LINUXNATIVE"_id:
      interfaceType_ = ChipInterface::InterfaceType::LinuxNative;
      return;
    default:
      throw FlowConfigurationError(std::string("J5Sensor.") + key + " " + word + " is invalid");
  }
}

void J5SensorMinimalNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                        gsl::span<const ParameterSection> sections) {
  // Sections are applied in list order, so a later one overrides an earlier one for the same key.
  // Sections not found in the buffer are skipped, and a key that is absent leaves its member as it
  // was.
  for (const auto& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    if (!section) {
      continue;
    }
    // The blob may come as bytes or as 32-bit words. A value of another type is ignored and the
    // earlier blob stays.
    if (const auto* value = section[kConfigurationKey].Value()) {
      if (value->type() == DataType::UInt8) {
        const auto bytes = ParameterHelper::GetArray<uint8_t>(section[kConfigurationKey]);
        configuration_.assign(bytes.begin(), bytes.end());
      } else if (value->type() == DataType::Int32) {
        const auto words = ParameterHelper::GetArray<int32_t>(section[kConfigurationKey]);
        // The words are taken over byte for byte in host order: 3 words become 12 bytes.
        configuration_.resize(words.size() * sizeof(int32_t));
        // memcpy must not be given a null pointer even for a length of zero, and an empty array
        // may have one.
        if (!words.empty()) std::memcpy(configuration_.data(), words.data(), configuration_.size());
      }
    }
    if (const auto word = FirstString(section[kConnectionKey])) {
      ApplyInterfaceWord(*word, "Connection");
    }
    if (const auto mode = FirstString(section[kRunModeKey])) {
      if (*mode == "Normal" || *mode == "normal") {
        runMode_ = kRunModeNormal;
      } else if (*mode == "Recording" || *mode == "recording") {
        runMode_ = kRunModeRecording;
      } else {
        throw FlowConfigurationError("J5Sensor.RunMode " + *mode + " is invalid");
      }
    }
    ParameterHelper::ReadScalar(section[kFrameRateKey], frameRate_);
    // Both keys set the same member, and FPS is read second: FrameRate 10 with FPS 20 in one
    // section gives 20.
    ParameterHelper::ReadScalar(section[kFpsKey], frameRate_);
    ParameterHelper::ReadScalar(section[kSensitivityLevelKey], sensitivityLevel_);
    ParameterHelper::ReadScalar(section[kRangeKey], rangeCm_);
  }
}

std::string J5SensorMinimalNode::VariantHashToString(uint32_t) { return "not implemented"; }

void J5SensorMinimalNode::BuildUp() {
  frameCount_ = 0;
  // These checks come before the first library call, so throwing from them leaves no module to
  // release.
  if (configuration_.empty()) {
    throw FlowConfigurationError("Algorithm configuration is not set");
  }
  if (!connection_) {
    throw FlowConfigurationError("J5Sensor.Connection is not set");
  }
  if (runMode_ == kRunModeNormal) {
    NormalPeriodMicroseconds();  // refuses a frame rate that gives no period
  }
  // The library keeps pointers into the blob until TearDown.
  runningConfiguration_ = configuration_;
  // connection_ was checked above, so it can be dereferenced; a bus that is not SPI is I2C. The
  // library gets the running copy, not configuration_, which SetParameters may resize during the
  // run.
  const int initialised = *connection_ == ChipInterface::BusKind::SPI
                              ? j5sensor_initialize_spi(runningConfiguration_.data(), runningConfiguration_.size())
                              : j5sensor_initialize_i2c(runningConfiguration_.data(), runningConfiguration_.size());
  if (initialised != J5SENSOR_OK) {
    CORVANE_LOG(LogLevel::Warning) << "Error: " << StatusText(j5sensor_get_last_error());
    throw FlowConfigurationError("Failed to initialize J5 - " + StatusText(initialised));
  }
  // A node whose BuildUp failed is never torn down: let go of the module
  // and the bridge here, or they stay held for the rest of the process.
  try {
    ConfigureAndStart();
  } catch (...) {
    try {
      ReleaseModule();
    } catch (...) {  // the first failure is the one to report
    }
    // The inner handler has ended here, so this rethrows the failure of ConfigureAndStart and not
    // one from the release.
    throw;
  }
}

void J5SensorMinimalNode::ConfigureAndStart() {
  // Zero or less means that no range was asked for. The module's own value is then read back, so
  // that the state changes report the range in force. Sensitivity below follows the same rule.
  if (rangeCm_ > 0) {
    const int status = j5sensor_set_range_cm(static_cast<uint16_t>(rangeCm_));
    if (status != J5SENSOR_OK) throw FlowConfigurationError("Failed to set range - " + StatusText(status));
  } else {
    rangeCm_ = j5sensor_get_range_cm();
  }
  if (sensitivityLevel_ > 0) {
    const int status = j5sensor_set_sensitivity_level(static_cast<uint8_t>(sensitivityLevel_));
    if (status != J5SENSOR_OK) throw FlowConfigurationError("Failed to set sensitivity - " + StatusText(status));
  } else {
    sensitivityLevel_ = j5sensor_get_sensitivity_level();
  }
  info_ = j5sensor_get_info();
  // CopyIdentity and BuildStateChanges dereference info_ without a check of their own, so a null
  // must stop the start here.
  if (info_ == nullptr) {
    throw FlowConfigurationError("Failed to extract J5 firmware information - " +
                                 StatusText(j5sensor_get_last_error()));
  }
  // The order matters: PublishIdentity sends the members that CopyIdentity fills. The message goes
  // out before the module starts, so it has been sent even if the start then fails.
  CopyIdentity();
  PublishIdentity();
  StartModule();
}

void J5SensorMinimalNode::CopyIdentity() {
  sampleId_ = info_->sample_id;
  chipRevisionId_ = info_->chip_revision_id;
  // snprintf cuts a version text longer than 15 characters instead of writing past the array.
  char version[16];
  std::snprintf(version, sizeof version, "%u.%u.%u", info_->algorithm_version[0], info_->algorithm_version[1],
                info_->algorithm_version[2]);
  algorithmVersion_ = version;
  firmwareVersion_ = Hex8(info_->firmware_version);
  algorithmCommitHash_ = Hex8(info_->algorithm_commit_hash);
  algorithmVariantHash_ = Hex8(info_->algorithm_variant_hash);
}

void J5SensorMinimalNode::StartModule() {
  // Comes last in ConfigureAndStart, so range and sensitivity are set before the algorithm runs. A
  // throw from here passes through the release in BuildUp.
  const int status =
      runMode_ == kRunModeRecording ? j5sensor_start_recording_mode() : j5sensor_start_normal_mode();
  if (status != J5SENSOR_OK) {
    throw FlowConfigurationError("Failed to start the algorithm on the J5 - " + StatusText(status));
  }
}

// Parameters of the ChipJ5 section, the variant name only in state changes.
static std::vector<ParameterOffset> IdentityParameters(flatbuffers::FlatBufferBuilder& fbb, uint32_t sampleId,
                                                       uint32_t chipRevisionId, const std::string& firmwareVersion,
                                                       const std::string& commitHash, const std::string& variantHash,
                                                       const std::string& algorithmVersion) {
  // Section sorts the offsets later, so the order here does not matter. They belong to the fbb
  // that was passed in and cannot be used with another builder.
  return {UInt32Parameter(fbb, kSampleIdKey, sampleId),
          UInt32Parameter(fbb, kChipRevisionIdKey, chipRevisionId),
          StringParameter(fbb, kFirmwareVersionKey, firmwareVersion),
          StringParameter(fbb, kAlgorithmCommitHashKey, commitHash),
          StringParameter(fbb, kAlgorithmVariantHashKey, variantHash),
          StringParameter(fbb, kAlgorithmVersionKey, algorithmVersion)};
}

void J5SensorMinimalNode::PublishIdentity() {
  flatbuffers::FlatBufferBuilder fbb(kBuilderSize);
  auto parameters = IdentityParameters(fbb, sampleId_, chipRevisionId_, firmwareVersion_, algorithmCommitHash_,
                                       algorithmVariantHash_, algorithmVersion_);
  const auto section = Section(fbb, kChipJ5Section, parameters);
  Serialization::FinishSizePrefixed(fbb, CreateParameterMessage(fbb, kChipInfoSemantic, section));
  // The span points into the local builder, whose memory ends with this method.
  services->Events().PublishMessage(this, {fbb.GetBufferPointer(), fbb.GetSize()});
}

StateChangesOffset J5SensorMinimalNode::BuildStateChanges(flatbuffers::FlatBufferBuilder& fbb) {
  // State changes are a finished buffer of their own inside the frame, so they need a separate
  // builder; only the final bytes are copied into fbb.
  flatbuffers::FlatBufferBuilder nested(kBuilderSize);
  auto identity = IdentityParameters(nested, sampleId_, chipRevisionId_, firmwareVersion_, algorithmCommitHash_,
                                     algorithmVariantHash_, algorithmVersion_);
  // Reads info_, which is set from BuildUp until ReleaseModule, so this method may run only
  // between the two.
  identity.push_back(
      StringParameter(nested, kAlgorithmVariantNameKey, VariantHashToString(info_->algorithm_variant_hash)));
  // These are the values in force: ConfigureAndStart has replaced unset ones with those read from
  // the module.
  std::vector<ParameterOffset> detector{Int32Parameter(nested, kSensitivityLevelKey, sensitivityLevel_),
                                        Int32Parameter(nested, kRangeKey, rangeCm_)};
  std::vector<flatbuffers::Offset<Serialization::ParameterSection>> sections{
      Section(nested, kChipJ5Section, identity), Section(nested, kDetectorSection, detector)};
  // Sections are sorted by key as well, for the same lookup as the parameters within them.
  nested.FinishSizePrefixed(
      Serialization::CreateParameterSet(nested, nested.CreateVectorOfSortedTables(&sections), 0));
  return NestStateChanges(fbb, {nested.GetBufferPointer(), nested.GetSize()}, nested.GetBufferMinAlignment());
}

uint32_t J5SensorMinimalNode::NormalPeriodMicroseconds() const {
  // 32 frames per second give 31250 microseconds. A rate of 0 gives infinity in floating point,
  // which the check below refuses.
  const double period = 1000000.0 / frameRate_;
  // A rate of 0 or less (or one so small that the period leaves 32 bits)
  // would make every frame wait without bound.
  if (!(frameRate_ > 0.0f) || !(period <= UINT32_MAX)) {
    throw FlowConfigurationError("J5Sensor.FrameRate " + std::to_string(frameRate_) + " is invalid");
  }
  return static_cast<uint32_t>(period);
}

ProcessResult J5SensorMinimalNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan, SignalFrameIndex output) {
  if (runMode_ == kRunModeNormal) {
    ProcessNormal(frames[output]);
  } else {
    ProcessRecording(frames[output]);
  }
  // The node never reports the end of the data by itself; a run ends from outside or by an
  // exception.
  return ProcessResult::Continue;
}

void J5SensorMinimalNode::ProcessNormal(SignalFrame& output) {
  // The wait comes first, so even the first frame arrives one period late. The period is worked
  // out anew for each frame, so a changed frame rate applies from the next call, and an unusable
  // one throws here.
  chipinterface_wait_us(NormalPeriodMicroseconds());
  // In normal mode the node counts by itself: BuildUp sets 0, so the first frame is number 1.
  // Recording mode takes the number from the module's report.
  ++frameCount_;
  int state = 0;
  chipinterface_get_interrupt_state(&state);
  // The line is active low: state 0 means presence and gives 1. The other four entries stay 0 in
  // this mode, but keep the 1 by 5 shape that recording mode also writes.
  presence_ = {state == 0 ? 1 : 0, 0, 0, 0, 0};
  const std::array<uint32_t, 1> nodeId{id};
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrameMultiArray<uint32_t, int32_t>(fbb, frameCount_, MillisecondsSinceEpoch(), 0,
                                                         kSignalHumanPresence, kArrayNodeName, {1}, nodeId,
                                                         kArrayHumanPresence, {1, 5}, presence_);
  });
}

// The report of this frame; the interrupt that announces it may be missed
// while the module still answers.
size_t J5SensorMinimalNode::ReadReport() {
  const bool interrupted = chipinterface_wait_for_interrupt(kRecordingInterruptTimeoutUs) == 0;
  // After an interrupt, an exception from the read goes to the caller unchanged; only after a
  // timeout is it turned into the FlowProcessError below.
  if (interrupted) {
    return j5sensor_get_sensor_data(report_.data(), report_.size());
  }
  // Every timed-out wait reads once: a module that answers keeps the run
  // going, however many interrupts in a row it misses.
  try {
    const size_t read = j5sensor_get_sensor_data(report_.data(), report_.size());
    CORVANE_LOG(LogLevel::Warning) << "Missed an interrupt, but the J5 remains responsive. "
                                   << "This indicates a problem in the chip interface implementation. Proceeding...";
    // A short read is not an exception; it is returned as it is, and the size check in
    // ProcessRecording refuses it.
    return read;
  } catch (...) {
    throw FlowProcessError("J5 did not trigger an interrupt in-time and does no longer respond.");
  }
}

void J5SensorMinimalNode::ProcessRecording(SignalFrame& output) {
  const size_t bins = j5sensor_get_number_of_radar_bins();
  const size_t size = j5sensor_get_max_sensor_data_size_recording_mode();
  // Sizes the buffer for a full report and clears what the previous frame left, so the read below
  // has room for all the bytes it is told about.
  report_.assign(size, 0);
  // The fixed offsets used below hold only for a complete report, so a partial one ends the call
  // before anything is decoded or written.
  if (ReadReport() != size) {
    throw FlowProcessError("Failed to read recording data from J5." + StatusText(j5sensor_get_last_error()));
  }
  // Multi-byte values in the report are little-endian and not aligned: the frame number is at
  // bytes 2 to 5, another 32-bit value at 13 to 16, the presence byte at 18, and the samples start
  // at 19.
  frameCount_ = ReadU32(&report_[2]);
  // Frames 0 and 1 both carry the state changes. The number comes from the module, so they are
  // sent again whenever its count starts over.
  const bool withStateChanges = frameCount_ <= 1;
  if (withStateChanges) {
    CORVANE_LOG(LogLevel::Debug) << "Sending stateChange for FrameCount: " << frameCount_;
  }
  std::vector<int16_t> iq(2 * bins);
  // The report stores two 16-bit values per bin side by side, while the output wants two rows, all
  // first values and then all second ones. With 3 bins, bin 1 is read from bytes 23 and 25 and
  // goes to iq[1] and iq[4]. memcpy is used because these offsets are odd and an int16_t must not
  // be read there directly.
  for (size_t i = 0; i < bins; ++i) {
    std::memcpy(&iq[i], &report_[19 + 4 * i], 2);
    std::memcpy(&iq[bins + i], &report_[21 + 4 * i], 2);
  }
  // Entry 0 is the presence byte and entry 3 the 32-bit value from byte 13; the rest stay 0.
  presence_ = {report_[18], 0, 0, static_cast<int32_t>(ReadU32(&report_[13])), 0};
  const std::array<uint32_t, 1> nodeId{id};
  WriteSignalFrame(output, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // The state changes are written to fbb before the signals, and all of them before the frame
    // that refers to them. An empty offset leaves the field out.
    const StateChangesOffset stateChanges = withStateChanges ? BuildStateChanges(fbb) : StateChangesOffset{};
    SignalList signals;
    AppendSignal<int16_t>(signals, fbb, kSignalRadarJ5, kArrayBbiqInt16, {2, bins}, iq);
    AppendSignal<uint32_t, int32_t>(signals, fbb, kSignalHumanPresence, kArrayNodeName, {1}, nodeId,
                                    kArrayHumanPresence, {1, 5}, presence_);
    return BuildSignalFrameFromSignals(fbb, frameCount_, MillisecondsSinceEpoch(), stateChanges, signals);
  });
  // Little-endian again: the bytes 0x10 and 0x01 give 272. The value is kept in the member and
  // does not go into the frame.
  delayTicks_ = static_cast<uint16_t>(report_[6] | report_[7] << 8);
}

void J5SensorMinimalNode::TearDown() { ReleaseModule(); }

void J5SensorMinimalNode::ReleaseModule() {
  // Dropped before the library shuts down, so the node keeps no pointer to the library's data
  // beyond the session.
  info_ = nullptr;
  // A library that could not let go still points into the blob.
  if (j5sensor_deinitialize() == J5SENSOR_OK) {
    runningConfiguration_.clear();
  }
}

}  // namespace Halvex::Corvane
