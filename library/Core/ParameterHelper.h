#pragma once
// Read access to a parameter buffer: one size-prefixed ParameterSet, owned by
// the caller of SetParameters and valid only during that call. Lookups are
// binary searches into the buffer; views point into it; nothing here
// allocates except GetString and the Read* copies. Absence is never an error:
// a missing section or parameter gives a null reference and an empty view.
//
//   using namespace Halvex::Corvane::literals;
//   const auto section = ParameterHelper::OwnSection(parameters, sections);
//   ParameterHelper::ReadScalar(section["Gain"_id], gain_);      // float, if given
//   section["BufferSize"_id].TryGet(bufferSize_);               // Int32, range-checked
//   name_ = ParameterHelper::GetString(section["Name"_id], name_);
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/numeric/conversion/cast.hpp>
#include <gsl/span>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/Schema.h"

namespace Halvex::Corvane::ParameterHelper {

// "EnableDebug": the switch of a node's debug output, read by many nodes.
inline constexpr uint32_t kEnableDebugKey = Fnv1a("EnableDebug");

// How each readable element type is stored. Bool elements are handed out as
// their stored bytes: any non-zero byte is true, and a byte other than 0 or 1
// read as a C++ bool would be undefined.
template <typename T>
struct Element;

template <>
struct Element<bool> {
  using Type = uint8_t;
  static constexpr Serialization::DataType kType = Serialization::DataType::Bool;
  static auto Data(const Serialization::VariantArray& value) { return value.bool_data(); }
};
template <>
struct Element<uint8_t> {
  using Type = uint8_t;
  static constexpr Serialization::DataType kType = Serialization::DataType::UInt8;
  static auto Data(const Serialization::VariantArray& value) { return value.uint8_data(); }
};
template <>
struct Element<uint32_t> {
  using Type = uint32_t;
  static constexpr Serialization::DataType kType = Serialization::DataType::UInt32;
  static auto Data(const Serialization::VariantArray& value) { return value.uint32_data(); }
};
template <>
struct Element<int32_t> {
  using Type = int32_t;
  static constexpr Serialization::DataType kType = Serialization::DataType::Int32;
  static auto Data(const Serialization::VariantArray& value) { return value.int32_data(); }
};
template <>
struct Element<float> {
  using Type = float;
  static constexpr Serialization::DataType kType = Serialization::DataType::Float32;
  static auto Data(const Serialization::VariantArray& value) { return value.float_data(); }
};

// Typed view into the buffer; empty is (0, null).
template <typename T>
using View = gsl::span<const typename Element<T>::Type>;

namespace detail {
void ReportTypeMismatch(Serialization::DataType stored, Serialization::DataType expected);
void ReportSizeMismatch(std::size_t expected, std::size_t actual);
[[noreturn]] void ThrowOutOfRange(int32_t value, const char* reason);
}  // namespace detail

// One parameter's value, or null.
class ParameterRef {
 public:
  ParameterRef() = default;
  explicit ParameterRef(const Serialization::VariantArray* value) : value_(value) {}

  const Serialization::VariantArray* Value() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }

  // Element `index` of an Int32 value, converted to T. False, with `target`
  // untouched, when there is no such Int32 element (other types are not
  // read, even where they would fit). A value outside T's range is logged and
  // refused with FlowConfigurationError.
  template <typename T>
  bool TryGet(T& target, uint32_t index = 0) const;

 private:
  const Serialization::VariantArray* value_ = nullptr;
};

// One section of a parameter buffer, or null.
class SectionRef {
 public:
  SectionRef() = default;
  explicit SectionRef(const Serialization::ParameterSection* section) : section_(section) {}

  const Serialization::ParameterSection* Section() const { return section_; }
  explicit operator bool() const { return section_ != nullptr; }

  ParameterRef operator[](uint32_t key) const;
  // Hashes the name at every call; loops should keep the key.
  ParameterRef operator[](const char* name) const { return (*this)[Fnv1a(name)]; }

 private:
  const Serialization::ParameterSection* section_ = nullptr;
};

// The set inside a size-prefixed buffer; null when the buffer is too short to hold one.
const Serialization::ParameterSet* GetParameterSet(gsl::span<const uint8_t> buffer);
// A section with a fixed key (Core/FixedParameterKeys.h) is found under its name's hash too.
SectionRef FindSection(gsl::span<const uint8_t> buffer, uint32_t sectionKey);
// The section a node reads its own parameters from: the first entry of its
// section list (null for a node message, whose list is empty).
SectionRef OwnSection(gsl::span<const uint8_t> buffer, gsl::span<const ParameterSection> sections);
// As OwnSection, but a node message (empty section list) gives its first section.
SectionRef OwnOrMessageSection(gsl::span<const uint8_t> buffer, gsl::span<const ParameterSection> sections);

// The value's data when it holds T's DataType. Another type is logged at
// Warning ("Parameter type mismatch: stored expected") and gives an empty view.
template <typename T>
View<T> GetArray(ParameterRef parameter) {
  const Serialization::VariantArray* value = parameter.Value();
  if (value == nullptr) {
    return {};
  }
  if (value->type() != Element<T>::kType) {
    detail::ReportTypeMismatch(value->type(), Element<T>::kType);
    return {};
  }
  const auto* data = Element<T>::Data(*value);
  if (data == nullptr || data->size() == 0) {
    return {};
  }
  return View<T>(data->data(), data->size());
}

// First string of a String value, else a copy of `fallback`; never logs.
std::string GetString(ParameterRef parameter, const std::string& fallback);

// Copies exactly `count` elements into `target`. False with `target`
// untouched when the value is missing, empty, of another type or of another
// length (the last two logged at Warning).
template <typename T>
bool ReadArrayParameter(ParameterRef parameter, std::size_t count, T* target) {
  const View<T> view = GetArray<T>(parameter);
  if (view.empty()) {
    return false;
  }
  if (view.size() != count) {
    detail::ReportSizeMismatch(count, view.size());
    return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    target[i] = static_cast<T>(view[i]);
  }
  return true;
}

// First element of a value of T's DataType; nothing, silently, when the value
// is missing, of another type or empty.
template <typename T>
std::optional<T> GetScalar(ParameterRef parameter) {
  const Serialization::VariantArray* value = parameter.Value();
  if (value == nullptr || value->type() != Element<T>::kType) {
    return std::nullopt;
  }
  const auto* data = Element<T>::Data(*value);
  if (data == nullptr || data->size() == 0) {
    return std::nullopt;
  }
  return static_cast<T>(data->Get(0));
}

// Sets `target` from GetScalar when it has a value; true when it did.
template <typename T>
bool ReadScalar(ParameterRef parameter, T& target) {
  if (const auto value = GetScalar<T>(parameter)) {
    target = *value;
    return true;
  }
  return false;
}

// Replaces `target` with the elements of a non-empty value of T's DataType
// (another type is logged as by GetArray); true when it did.
template <typename T>
bool ReadVector(ParameterRef parameter, std::vector<T>& target) {
  const View<T> view = GetArray<T>(parameter);
  if (view.empty()) {
    return false;
  }
  target.assign(view.begin(), view.end());
  return true;
}

// Replaces the container's contents with every element of a value of its
// element type that holds at least one; otherwise (another type too) leaves
// it, silently. True when it did. A bounded container that is too small
// throws its out-of-capacity error.
template <typename Container>
bool ReplaceWithElements(ParameterRef parameter, Container& target) {
  using T = typename Container::value_type;
  const Serialization::VariantArray* value = parameter.Value();
  if (value == nullptr || value->type() != Element<T>::kType) {
    return false;
  }
  const auto* data = Element<T>::Data(*value);
  if (data == nullptr || data->size() == 0) {
    return false;
  }
  target.clear();
  for (const auto element : *data) {
    target.push_back(static_cast<T>(element));
  }
  return true;
}

// The float list `name` (hashed here, at every call) of the section
// `sectionKey`: when it holds at least one float it replaces `target` and
// `changed` runs; otherwise nothing changes.
void FindParameterByName(gsl::span<const uint8_t> buffer, uint32_t sectionKey, const char* name,
                         std::vector<float>& target, const std::function<void()>& changed = {});

template <typename T>
bool ParameterRef::TryGet(T& target, uint32_t index) const {
  if (value_ == nullptr || value_->type() != Serialization::DataType::Int32) {
    return false;
  }
  const auto* data = value_->int32_data();
  if (data == nullptr || index >= data->size()) {
    return false;
  }
  const int32_t value = data->Get(index);
  T converted;
  try {
    converted = boost::numeric_cast<T>(value);
  } catch (const boost::numeric::bad_numeric_cast& error) {
    detail::ThrowOutOfRange(value, error.what());
  }
  target = converted;
  return true;
}

// Pacing of nodes that replay frames on the flow clock: a frame's time
// becomes SyncNumerator * ((timestamp + SyncOffset) / SyncDenominator).
struct CommonNodeOptions {
  int64_t SyncOffset = 0;
  int64_t SyncNumerator = 1;
  int64_t SyncDenominator = 1;
};

// Numerator and denominator keep fixed ids that are not hashes of their names.
constexpr uint32_t kSyncOffsetKey = Fnv1a("SyncOffset");
constexpr uint32_t kSyncNumeratorKey = 0xcacf1d3e;
constexpr uint32_t kSyncDenominatorKey = 0xe7890f37;

// Fills `options` from the Int32 pacing keys of `section`; true when any of
// them was given. Numerator and denominator change together, and only when
// one of them is not 1. A denominator of 0 or less is refused with
// FlowConfigurationError, leaving `options` untouched.
bool ReadCommonNodeOptions(CommonNodeOptions& options, SectionRef section);

}  // namespace Halvex::Corvane::ParameterHelper
