// The KT40 radar configuration of the J9 host source: the target loads its
// flow, then takes every radar setting, one HXRPC call each, in a fixed
// order; the ADC trims come from the per-device sections of the parameters.
#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/ParameterBuilder.h"
#include "schema/RpcReply_generated.h"
#include "Nodes/J9/DeviceSections.h"
#include "Nodes/J9/J9HostSource.h"
#include "Service/Connection/HXRPCMethod.h"

namespace Halvex::Corvane {
namespace {

using ParameterHelper::GetScalar;

// Section that loadParameter files each setting under, whatever per-device section a trim was read
// from.
constexpr uint32_t kRadarSourceSection = Fnv1a("RadarSource");
// 0x8000 is 32768, used for each slice when the parameters give no gain.
constexpr int32_t kDefaultSliceGain = 0x8000;

// Every Int32 value of an array key; another type is logged and gives none.
void ReadTrims(ParameterHelper::SectionRef section, const char* key, SliceTrims& target) {
  for (const int32_t value : ParameterHelper::GetArray<int32_t>(section[key])) {
    // Values are appended, so the target has to start empty, as the lists of a new record do.
    target.push_back(value);
  }
}

}  // namespace

// Returns the status of the call, which is still kPending if the time runs out first. Both callers
// accept only 0, so they treat a silent target like one that reports an error.
template <typename T>
uint8_t J9HostSourceBase::AwaitEnd(HXRPCCall<T>& call) {
  // A target may answer before it ends the call: its replies are read until
  // the trailer comes, within one read time-out.
  using Clock = std::chrono::steady_clock;
  // Fixed once before the first read, so that a target which keeps answering can't stretch the
  // wait: with a time-out of 1000 ms and a reply after 300 ms, the next read gets about 700 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs_);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Past the deadline the rest is negative, and -5 cast straight to uint32_t would ask for a
    // wait of 4294967291 ms, hence the clamp to 0.
    call.Read(static_cast<uint32_t>(std::max<int64_t>(left, 0)));
    const uint8_t status = call.Stream().Status();
    // The rest was measured before the read, so even a call that is out of time gets one last read
    // with a time-out of 0 before its status is returned.
    if (status != HXRPCStream::kPending || left <= 0) {
      return status;
    }
  }
}

// Needs adcTrims_ filled by readADCTrimData, as the trims are looked up by the ID of the connected
// device. Each step waits for its answer and throws on failure; settings already sent by then are
// not taken back here.
void J9HostSourceBase::configureKT40Parameters() {
  // Written as a negated comparison so that a NaN is refused too; fps_ <= kUnsetFps would let it
  // through.
  if (!(fps_ > kUnsetFps)) {
    throw FlowConfigurationError("FPS not set from parameterfile");
  }
  {
    // A root table whose one integer field holds its default, so stores nothing.
    flatbuffers::FlatBufferBuilder fbb(64);
    fbb.Finish(flatbuffers::Offset<void>(fbb.EndTable(fbb.StartTable())));
    const auto call = client_->Call<Serialization::Bool>(HXRPCMethod::LoadFlow, fbb.GetBufferPointer(), fbb.GetSize());
    const uint8_t status = AwaitEnd(*call);
    if (status != 0) {
      throw std::runtime_error("Couldn't load flow on KT40, status: " + std::to_string(status));
    }
  }
  CORVANE_LOG(LogLevel::Info) << "Setting FPS to " << fps_;
  loadParameter<float>("FPS", &fps_, 1);
  // Bool parameters are handed over as uint8_t storage, so the flag is first turned into a 0 or 1
  // that has an address to pass.
  const uint8_t doRadarConfig = doRadarConfig_ ? 1 : 0;
  loadParameter<bool>("DoRadarConfig", &doRadarConfig, 1);

  // The ID must equal the device ID key of one section, or the lookup below fails the
  // configuration.
  sampleId_ = static_cast<int32_t>(connection_->GetDeviceID());
  const auto record = adcTrims_.find(sampleId_);
  if (record == adcTrims_.end()) {
    throw FlowConfigurationError("sample_id = " + std::to_string(sampleId_) + " not found in the parfile");
  }
  // A copy, because default gains may be filled in below and the stored record should keep its
  // empty lists.
  AdcTrimData trims = record->second;

  CORVANE_LOG(LogLevel::Debug3) << "Setting ADC clock trim";
  // The pointers lead into the local copy and into members, so the table is only good within this
  // call. The settings go out in the order listed.
  const std::pair<const char*, const int32_t*> settings[] = {
      {"AdcClkPh180DelayRange", &trims.adc_clk_ph180_delay_range},
      {"AdcClkPh0DelayRange", &trims.adc_clk_ph0_delay_range},
      {"AdcClkPh180RiseDelay", &trims.adc_clk_ph180_rise_delay},
      {"AdcClkPh180FallDelay", &trims.adc_clk_ph180_fall_delay},
      {"AdcClkPh0RiseDelay", &trims.adc_clk_ph0_rise_delay},
      {"AdcClkPh0FallDelay", &trims.adc_clk_ph0_fall_delay},
      {"Adc0ThDutyCycleTrim", &trims.adc0_th_duty_cycle_trim},
      {"Adc1ThDutyCycleTrim", &trims.adc1_th_duty_cycle_trim},
      {"PulsePeriod", &pulsePeriod_},
      {"MframesPerPulse", &mframesPerPulse_},
      {"PulsesPerIteration", &pulsesPerIteration_},
      {"IterationsPerFrame", &iterationsPerFrame_},
      {"TxPower", &txPower_},
      {"InterleavedFrames", &interleavedFrames_},
  };
  for (const auto& [name, value] : settings) {
    loadParameter<int32_t>(name, value, 1);
  }

  // An empty adc0 list puts both converters on the default, kMaxSliceTrims entries each.
  if (trims.adc0_slice_gain.empty()) {
    CORVANE_LOG(LogLevel::Debug3) << "Setting default adc slice gain";
    trims.adc0_slice_gain.assign(kMaxSliceTrims, kDefaultSliceGain);
    trims.adc1_slice_gain.assign(kMaxSliceTrims, kDefaultSliceGain);
  }
  loadParameter<int32_t>("Adc0SliceGain", trims.adc0_slice_gain.data(), trims.adc0_slice_gain.size());
  loadParameter<int32_t>("Adc1SliceGain", trims.adc1_slice_gain.data(), trims.adc1_slice_gain.size());
  CORVANE_LOG(LogLevel::Debug) << "Load parameters done.";
}

// Sends one setting as a message holding one section with one parameter, keyed by the hash of its
// name. It returns only once the target has ended the call with status 0, so two settings are
// never under way together from here.
template <typename T>
void J9HostSourceBase::loadParameter(const char* name, const typename VariantElement<T>::Stored* values,
                                     std::size_t count) {
  flatbuffers::FlatBufferBuilder fbb(1024);
  // The count is narrowed to 16 bits and must not exceed 65535. A scalar travels as an array of
  // shape {1}.
  const uint16_t shape[] = {static_cast<uint16_t>(count)};
  const auto value = CreateTypedVariantArray<T>(fbb, {values, count}, shape);
  // FlatBuffers are built from the inside out: value, parameter, section and message each need the
  // offset of the one before.
  auto parameter = Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, Fnv1a(name), value);
  const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
      fbb, kRadarSourceSection, fbb.CreateVectorOfSortedTables(&parameter, 1));
  fbb.FinishSizePrefixed(CreateParameterMessage(fbb, 0, section));
  const auto call = client_->Call<Serialization::Void>(HXRPCMethod::SetParameter, fbb.GetBufferPointer(), fbb.GetSize());
  if (AwaitEnd(*call) != 0) {
    throw std::runtime_error(std::string("Couldn't set parameter ") + name);
  }
}

// Collects one record per device section for configureKT40Parameters to choose from. The map is
// not emptied here, so reading the same sections twice without clearing it ends in the duplicate
// error.
void J9HostSourceBase::readADCTrimData(gsl::span<const uint8_t> parameters) {
  ForEachDeviceSection(parameters, [this](const std::string& name, ParameterHelper::SectionRef section) {
    const auto deviceId = GetScalar<int32_t>(section[kDeviceIdKey]);
    // An ID of 0 is refused like an absent one, so no record is ever stored under 0.
    if (!deviceId || *deviceId == 0) {
      throw FlowConfigurationError("missing deviceID in adctrim section for section=" + name);
    }
    if (adcTrims_.count(*deviceId) != 0) {
      throw FlowConfigurationError("deviceID = " + std::to_string(*deviceId) + " already exists");
    }
    AdcTrimData record;
    // Pairs each key with the field it fills; the pointers lead into the record, which therefore
    // moves into the map only after the last read.
    const std::pair<const char*, int32_t*> values[] = {
        {"adc_clk_ph180_delay_range", &record.adc_clk_ph180_delay_range},
        {"adc_clk_ph0_delay_range", &record.adc_clk_ph0_delay_range},
        {"adc_clk_ph180_rise_delay", &record.adc_clk_ph180_rise_delay},
        {"adc_clk_ph180_fall_delay", &record.adc_clk_ph180_fall_delay},
        {"adc_clk_ph0_rise_delay", &record.adc_clk_ph0_rise_delay},
        {"adc_clk_ph0_fall_delay", &record.adc_clk_ph0_fall_delay},
        {"adc0_th_duty_cycle_trim", &record.adc0_th_duty_cycle_trim},
        {"adc1_th_duty_cycle_trim", &record.adc1_th_duty_cycle_trim},
    };
    for (const auto& [key, target] : values) {
      ParameterHelper::ReadScalar(section[key], *target);
    }
    ReadTrims(section, "adc0_slice_gain", record.adc0_slice_gain);
    ReadTrims(section, "adc1_slice_gain", record.adc1_slice_gain);
    ReadTrims(section, "adc0_slice_offset", record.adc0_slice_offset);
    ReadTrims(section, "adc1_slice_offset", record.adc1_slice_offset);
    adcTrims_.emplace(*deviceId, std::move(record));
  });
}

}  // namespace Halvex::Corvane
