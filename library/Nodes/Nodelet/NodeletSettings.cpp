/*
 * Reads serialized parameters into two targets: the fields of the rw_config_t block, and
 * NodeletSettings for what the block has no direct place for. ReadNodeletParameters selects the
 * sections, ReadSection goes through the keys of one section, and the small helpers look up, check
 * and narrow single values. A missing key leaves its target as it was, so the values present
 * before the call act as defaults. A refusal throws in the middle of this work and does not undo
 * earlier assignments.
 */
#include "Nodes/Nodelet/NodeletSettings.h"

#include <string>
#include <string_view>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/ParameterHelper.h"
#include "Core/SemanticIds.h"
#include "Nodes/Nodelet/NodeletIds.h"

namespace Halvex::Corvane::Nodelet {

namespace {

using ParameterHelper::ParameterRef;
using ParameterHelper::SectionRef;

// Divisors of the nodelets are 8-bit fields: powers of two up to 128.
constexpr int32_t kLargestWeight = 128;
constexpr uint8_t kDetectorOccupancyWindow = 15;

// The fixed id wins when a section holds the parameter under both ids.
ParameterRef Lookup(const SectionRef& section, Key key) {
  if (key.fixed != key.hashed) {
    if (const ParameterRef fixed = section[key.fixed]) {
      return fixed;
    }
  }
  return section[key.hashed];
}

std::optional<int32_t> Int32Value(const SectionRef& section, Key key) {
  return ParameterHelper::GetScalar<int32_t>(Lookup(section, key));
}

// All Int32 elements of a value; empty for another type (silently).
gsl::span<const int32_t> Int32Elements(const SectionRef& section, Key key) {
  const auto* value = Lookup(section, key).Value();
  if (value == nullptr || value->type() != Serialization::DataType::Int32 || value->int32_data() == nullptr) {
    return {};
  }
  // The span points into the parameter buffer and is valid only as long as that buffer.
  return {value->int32_data()->data(), value->int32_data()->size()};
}

// Semantics are configured by name and turned into an id here. Only the first string counts; a
// missing key, another type or an empty list gives no value, and the caller then keeps the
// semantic it has.
std::optional<uint32_t> SemanticByName(const SectionRef& section, Key key) {
  const auto* value = Lookup(section, key).Value();
  if (value == nullptr || value->type() != Serialization::DataType::String || value->string_data() == nullptr ||
      value->string_data()->size() == 0) {
    return std::nullopt;
  }
  const auto* text = value->string_data()->Get(0);
  return SemanticIdOf(std::string_view(text->c_str(), text->size()));
}

[[noreturn]] void Refuse(const std::string& message) { throw FlowConfigurationError(message); }

// A power of two has a single bit set, which the mask with value - 1 clears: 8 & 7 is 0, but 6 & 5
// is 4. The test for a positive value comes first because 0 would pass the mask and the smallest
// int32_t cannot be decremented.
bool IsPowerOfTwo(int32_t value) { return value > 0 && (value & (value - 1)) == 0; }

// A divisor field: a non-zero power of two that fits the byte.
uint8_t Divisor(int32_t value, const char* name) {
  if (!IsPowerOfTwo(value)) {
    Refuse(std::string(name) + " is not a power of two: " + std::to_string(value));
  }
  // 256 is a power of two as well, but would be stored in the byte as 0, which no divisor may be.
  if (value > kLargestWeight) {
    Refuse(std::string(name) + " is larger than " + std::to_string(kLargestWeight) + ": " + std::to_string(value));
  }
  return static_cast<uint8_t>(value);
}

// The value cut to the bits of its field, as the firmware layout stores it;
// a value the field cannot hold is named in a warning rather than wrapped
// silently (once per key and call: `warned`).
template <typename Field>
Field Fit(int32_t value, Key key, bool& warned) {
  const auto stored = static_cast<Field>(value);
  // Casting back reveals the loss: 300 in a uint8_t becomes 44, and -1 becomes 255, neither equal
  // to the input.
  if (static_cast<int32_t>(stored) != value && !warned) {
    warned = true;
    CORVANE_LOG(LogLevel::Warning) << key.name << " value " << value << " does not fit its " << sizeof(Field) * 8
                                   << "-bit field and is stored as " << static_cast<int32_t>(stored);
  }
  return stored;
}

// For single values: the flag is fresh in each call, so each misfit gets its own warning.
template <typename Field>
Field Fit(int32_t value, Key key) {
  bool warned = false;
  return Fit<Field>(value, key, warned);
}

// A value too large for the byte is cut with a warning here, whereas Divisor refuses it.
void ReadByte(const SectionRef& section, Key key, uint8_t& target) {
  if (const auto value = Int32Value(section, key)) {
    target = Fit<uint8_t>(*value, key);
  }
}

// An array into the block: exactly `size` elements when any are given.
template <typename Byte, std::size_t size>
void ReadBytes(const SectionRef& section, Key key, Byte (&target)[size], const char* countText,
               const char* configuredText) {
  const auto elements = Int32Elements(section, key);
  if (elements.empty()) {
    return;
  }
  // A list of another length is refused before the first write, so the target is never a mix of
  // new and old elements.
  if (elements.size() != size) {
    Refuse(std::string(countText) + std::to_string(size) + ". " + configuredText + std::to_string(elements.size()));
  }
  // Shared by all elements, so one array gives at most one warning, which names its first misfit.
  bool warned = false;
  for (std::size_t k = 0; k < size; ++k) {
    target[k] = Fit<Byte>(elements[k], key, warned);
  }
}

void ReadThresholdRows(const SectionRef& section, NodeletSettings& settings) {
  const ParameterRef parameter = Lookup(section, kDetectorThresholds);
  const auto elements = ParameterHelper::GetArray<int32_t>(parameter);
  if (elements.empty()) {
    return;
  }
  const auto* shape = parameter.Value()->shape();
  // Also guards the modulo below, which would otherwise divide by zero.
  if (shape == nullptr || shape->size() < 2 || shape->Get(1) == 0) {
    Refuse("DetectorThresholds needs the shape [levels, bins] with at least one bin");
  }
  const std::size_t rowLength = shape->Get(1);
  // The old rows are dropped only now, after the checks, so that a missing parameter or a refused
  // shape leaves them in place.
  settings.thresholdRows.clear();
  bool warned = false;
  // Cuts the flat list into rows: with the shape [3, 4], new rows start at elements 0, 4 and 8.
  // The element count decides how many rows there are, not the first dimension, so 10 elements
  // would leave a last row of 2, which DetectorSettings::BuildUp refuses when it expects 4 bins.
  for (std::size_t k = 0; k < elements.size(); ++k) {
    if (k % rowLength == 0) {
      settings.thresholdRows.emplace_back();
    }
    // Rows keep the bits of the block's unsigned 16-bit thresholds.
    const uint16_t threshold = Fit<uint16_t>(elements[k], kDetectorThresholds, warned);
    settings.thresholdRows.back().push_back(static_cast<int16_t>(threshold));
  }
}

// The keys can be read in any order but for one pair: IIRWeightA has to come before IIRWeightB,
// whose limit it is.
void ReadSection(const SectionRef& section, rw_config_t& block, NodeletSettings& settings) {
  if (const auto id = SemanticByName(section, kInputSignalSemantic)) {
    settings.inputSignalSemantic = id;
  }
  if (const auto id = SemanticByName(section, kInputArraySemantic)) {
    settings.inputArraySemantic = id;
  }
  if (const auto value = Int32Value(section, kRangeBins)) {
    settings.rangeBins = *value;
    block.RangeBins = static_cast<uint8_t>(*value);
  }
  if (const auto value = Int32Value(section, kDecimFactor)) {
    block.DecimFactor = Divisor(*value, "Range decimation factor");
  }
  if (const auto value = Int32Value(section, kNormFactor)) {
    // The cast to unsigned lets one comparison catch both ends: 256 is too large, and -1 turns
    // into 4294967295.
    if (static_cast<uint32_t>(*value) > UINT8_MAX) {
      Refuse("Normalization factor is not uint8: " + std::to_string(*value));
    }
    if (*value == 0) {
      Refuse("Normalization factor must not be 0");
    }
    block.NormFactor = static_cast<uint8_t>(*value);
  }
  ReadBytes(section, kDecimFilter, block.DecimFilter,
            "Number of range decimation filter coefficients in 8051 static configuration: ",
            "Number of configured coefficients: ");
  ReadByte(section, kRefBin, block.RefBin);
  if (const auto value = Int32Value(section, kEnable)) {
    // Any non-zero number switches this on, so 2 is stored like 1 and needs no range check.
    block.Enable = *value != 0;
  }
  if (const auto value = Int32Value(section, kStaticRemovalWeightFactor)) {
    block.StaticRemovalWeightFactor = Divisor(*value, "DC removal weight factor");
  }
  if (const auto value = Int32Value(section, kIIRWeightA)) {
    block.IIRWeightA = Divisor(*value, "IIR Smoothing weight A");
  }
  if (const auto value = Int32Value(section, kIIRWeightB)) {
    // The limit is the A now in the block, set just above or, without that key, left from before.
    // With A = 16, the values 0 to 16 pass; a negative one becomes a large unsigned number and is
    // refused.
    if (static_cast<uint32_t>(*value) > block.IIRWeightA) {
      Refuse("IIR Smoothing weight B needs to be an int8 value between 0 and A = " + std::to_string(block.IIRWeightA));
    }
    block.IIRWeightB = static_cast<uint8_t>(*value);
  }
  ReadByte(section, kStaticRemovalInitFrames, block.StaticRemovalInitFrames);
  ReadByte(section, kIIRInitFilter, block.IIRInitFilter);
  ReadByte(section, kStaticRemovalSampleShift, block.StaticRemovalSampleShift);
  ReadByte(section, kFirstRangeBin, block.detector.FirstRangeBin);
  ReadByte(section, kLastRangeBin, block.detector.LastRangeBin);
  ReadByte(section, kSensitivityLevel, settings.sensitivityLevel);
  // Level and rows are not compared here, since they may come from different sections;
  // DetectorSettings does so once everything has been read.
  ReadThresholdRows(section, settings);
  if (const auto value = Int32Value(section, kFirstRangeAllowed)) {
    settings.firstRangeAllowed = *value;
  }
  if (const auto value = Int32Value(section, kLastRangeAllowed)) {
    settings.lastRangeAllowed = *value;
  }
  if (const auto value = Int32Value(section, kRangeCm)) {
    settings.requestedRange = *value;
  }
  const auto table = ParameterHelper::GetArray<int32_t>(Lookup(section, kRangeLookUpTable));
  if (!table.empty()) {
    // A new table replaces the old one as a whole; without this its entries would be appended and
    // the range search would still meet the old ones first.
    settings.rangeTable.clear();
    bool warned = false;
    for (const int32_t range : table) {
      settings.rangeTable.push_back(Fit<int16_t>(range, kRangeLookUpTable, warned));
    }
  }
  ReadBytes(section, kM, block.M, "Number of M elements in 8051 static configuration: ", "Number of configured M: ");
  ReadBytes(section, kN, block.N, "Number of N elements in 8051 static configuration: ", "Number of configured N: ");
  ReadByte(section, kAppLogicNearBin, block.AppLogicNearBin);
  ReadByte(section, kAppLogicApproachBins, block.AppLogicApproachBins);
  ReadByte(section, kDetectorOccupancyM, block.DetectorOccupancyM);
  if (const auto value = Int32Value(section, kDetectorOccupancyN)) {
    // Refused rather than passed through Fit, which would store 257 as 1, a value inside the
    // permitted interval.
    if (*value < 1 || *value > kDetectorOccupancyWindow) {
      Refuse("DetectorOccupancyN must be 1 to " + std::to_string(kDetectorOccupancyWindow) + ": " +
             std::to_string(*value));
    }
    block.DetectorOccupancyN = static_cast<uint8_t>(*value);
  }
  ReadByte(section, kAppLogicOccupancyRangeMargin, block.AppLogicOccupancyRangeMargin);
  ReadBytes(section, kAppLogicOccupancyM, block.AppLogicOccupancyM,
            "Number of AppLogicOccupancyM elements in 8051 static configuration: ",
            "Number of configured AppLogicOccupancyM: ");
  ReadBytes(section, kAppLogicOccupancyN, block.AppLogicOccupancyN,
            "Number of AppLogicOccupancyN elements in 8051 static configuration: ",
            "Number of configured AppLogicOccupancyN: ");
}

}  // namespace

void ReadNodeletParameters(gsl::span<const uint8_t> parameters, gsl::span<const ParameterSection> sections,
                           rw_config_t& block, NodeletSettings& settings) {
  const SectionRef wrapper = ParameterHelper::FindSection(parameters, kWrapperSection);
  if (wrapper) {
    // This flag is all that is read from the wrapper's own section here; without the section or
    // the key, applyStateChanges keeps its value.
    if (const auto apply = ParameterHelper::GetScalar<bool>(Lookup(wrapper, kApplyStateChanges))) {
      settings.applyStateChanges = *apply;
    }
  }
  // The order of `sections` matters: when two of them hold the same key, the later one overwrites
  // the earlier. A section that the parameters do not contain is skipped without an error.
  for (const ParameterSection& entry : sections) {
    if (const SectionRef section = ParameterHelper::FindSection(parameters, entry.sectionKey)) {
      ReadSection(section, block, settings);
    }
  }
}

}  // namespace Halvex::Corvane::Nodelet
