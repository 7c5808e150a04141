/*
 * Layers file loading, start-up checks, process priority and logging over J5SensorMinimalNode,
 * whose own step each lifecycle override calls for the module work. SetParameters lets the base
 * read the buffer first and then applies the interface word and the file named there. BuildUp
 * refuses a missing interface or connection before the base BuildUp runs, and undoes the priority
 * change if the base throws. Process and TearDown run the base step first, then log or restore the
 * priority. The pending-interrupt flag and the chip instance are globals shared with the interrupt
 * thread.
 */
#include "Nodes/J5Sensor/J5SensorNode.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include <boost/filesystem.hpp>

#include "ChipInterface/J5Sensor/ChipInterfaceGlue.h"
#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ProcessPriority.h"
#include "Core/RegularFile.h"

namespace Halvex::Corvane {
namespace {

using namespace literals;

constexpr uint32_t kInterfaceKey = "Interface"_id;
constexpr uint32_t kConfigurationPathKey = "ConfigurationPath"_id;
// A module's configuration blob is a few kilobytes.
constexpr std::size_t kMaxConfigurationFileBytes = 1024 * 1024;

// Algorithm variants by the hash the module reports.
const std::pair<uint32_t, std::string> kVariants[] = {
    {0, "Invalid algorithm (hash is 0)"},
    {1779363475, "Occupancy_J5MC"},
    {228621049, "Proximity_Indoor_J5MC"},
    {1445907048, "Proximity_LowPower_J5MC_1FPS"},
    {1972164059, "Proximity_LowPower_J5MC_2FPS"},
    {4019048762, "Proximity_NoWalkTest_J5MC"},
    {4227259250, "Proximity_Outdoor_J5MC"},
};

CORVANE_REGISTER_NODE_WITH_ID(J5SensorNode, J5SensorNode::kTypeId, "J5Sensor");

}  // namespace

// A linear search, with 0 as an entry of its own so that it reads differently from a hash that is
// not listed. For example 1779363475 (0x6a0eee93 in the log) gives "Occupancy_J5MC", while 5 falls
// through to the last return.
std::string J5SensorNode::VariantHashToString(uint32_t variantHash) {
  for (const auto& [hash, name] : kVariants) {
    if (hash == variantHash) return name;
  }
  return "Unknown algorithm";
}

void J5SensorNode::SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                                 gsl::span<const ParameterSection> sections) {
  // The base must go first: it reads the inline Configuration bytes, which the file loaded below
  // then replaces.
  J5SensorMinimalNode::SetParameters(context, parameters, sections);
  for (const auto& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    if (!section) continue;
    if (const auto word = FirstString(section[kInterfaceKey])) {
      ApplyInterfaceWord(*word, "Interface");
    }
    if (const auto path = FirstString(section[kConfigurationPathKey])) {
      LoadConfigurationFile(context, *path);
      // Reached only if the load did not throw, so a file that cannot be read never replaces the
      // blob held so far.
      configuration_ = configurationFile_;
    }
  }
}

void J5SensorNode::LoadConfigurationFile(const FlowContext& context, const std::string& pathText) {
  std::string path = pathText;
  // Flows may write Windows separators; "algorithms\blob.bin" becomes "algorithms/blob.bin" before
  // it is resolved against the flow's directory.
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::string resolved = ResolvePath(path, context.rootDirectory);
  // With an error code passed in, status() reports a failure through its result instead of
  // throwing, so a path that cannot be examined gets the same text as an absent one.
  boost::system::error_code error;
  const auto status = boost::filesystem::status(resolved, error).type();
  if (status == boost::filesystem::status_error || status == boost::filesystem::file_not_found) {
    throw FlowConfigurationError("The path " + resolved + " does not exist");
  }
  try {
    // Assigned only after a complete read; a FileError leaves the earlier bytes in place and is
    // rethrown as a configuration error.
    configurationFile_ = ReadRegularFile(resolved, kMaxConfigurationFileBytes);
  } catch (const FileError& error) {
    throw FlowConfigurationError(std::string("J5Sensor.ConfigurationPath cannot be read: ") + error.what());
  }
}

void J5SensorNode::BuildUp() {
  {
    // Drops an interrupt left pending by an earlier run, so that this run does not take it for its
    // own.
    std::lock_guard<std::mutex> lock(chipinterface_interrupt_mutex);
    chipinterface_interrupt_pending = false;
  }
  if (!interfaceType_) {
    throw FlowConfigurationError("J5Sensor.Interface is not set");
  }
  if (!connection_) {
    throw FlowConfigurationError("J5Sensor.Connection is not set");
  }
  if (runMode_ == kRunModeRecording) {
    // Failing to raise the priority only costs timing quality, so the recording goes on with a
    // warning.
    if (!RaiseProcessPriority()) {
      CORVANE_LOG(LogLevel::Warning) << "J5Sensor node: Could not increase process priority of Corvane. The "
                                        "recording may suffer from jitter and frame drops.";
    }
  }
  try {
    J5SensorMinimalNode::BuildUp();
  } catch (...) {
    RestoreProcessPriority();  // no TearDown follows a failed BuildUp
    throw;
  }
  if (runMode_ == kRunModeNormal && chipinterface_instance) {
    // From now on the line is polled; the callback goes under the lock the
    // interrupt thread holds while it runs callbacks.
    chipinterface_instance->SetInterruptCallback({});
  }
  // The streams below are built only when Debug lines are wanted.
  if (LogEnabled(LogLevel::Debug)) {
    std::ostringstream sampleId;
    sampleId << std::hex;
    // Pads to eight hex digits, so an id of 0x1F prints as 0000001f.
    sampleId.width(8);
    sampleId.fill('0');
    sampleId << sampleId_;
    std::ostringstream revision;
    revision << std::hex << chipRevisionId_;
    CORVANE_LOG(LogLevel::Debug) << "J5 Firmware version: " << firmwareVersion_ << ", Algorithm version: "
                                 << algorithmVersion_ << ", Algorithm commit hash: " << algorithmCommitHash_
                                 << ", Algorithm variant hash: " << algorithmVariantHash_
                                 << ", Algorithm variant name: " << VariantHashToString(info_->algorithm_variant_hash)
                                 << ", Sample Id: " << sampleId.str() << ", Chip revision Id: " << revision.str();
  }
}

ProcessResult J5SensorNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  const ProcessResult result = J5SensorMinimalNode::Process(frames, inputs, output);
  // Multiplying before the integer division keeps the precision: 1000 ticks give 192000 / 3375 =
  // 56, whereas 192 / 3375 on its own would be 0.
  CORVANE_LOG(LogLevel::Debug) << "Frame: " << frameCount_ << ", Presence: " << presence_[0]
                               << ", Bin: " << presence_[1] << ", Power: " << presence_[3]
                               << ", delay: " << static_cast<uint32_t>(delayTicks_) * 192u / 3375u;
  return result;
}

void J5SensorNode::TearDown() {
  J5SensorMinimalNode::TearDown();
  RestoreProcessPriority();
}

}  // namespace Halvex::Corvane
