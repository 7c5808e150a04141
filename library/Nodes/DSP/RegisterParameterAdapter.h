#pragma once
// Declarative parameter reads: a node names section, key and target, and the
// value is copied into the target at once when the buffer being applied holds
// it. Nothing is kept per registration, so a node repeats its registrations
// in every SetParameters call and each buffer updates exactly what it holds.
//
//   parameterBuffer = parameters;
//   registerParam<float>("Tracker.Gate", paramType::Float, "i", 2, gate_, "gate size");
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/static_vector.hpp>
#include <gsl/span>

#include "Core/Hash.h"
#include "Core/ParameterHelper.h"

namespace Halvex::Corvane::RegisterParameter {

// Describes a registered value to callers; the adapter does not read it.
enum class paramType : int32_t {
  Bool = 2,
  Int = 3,
  Float = 5,
};

// Opaque descriptor handed to callbacks; the adapter always passes null.
struct paramObj;
using Callback = std::function<void(paramObj*)>;

// "Section.Key" -> ("Section", "Key"), split at the first dot; both empty without a dot.
std::pair<std::string, std::string> SplitSectionKey(const std::string& combinedName);

namespace detail {

// Elements [start, start + length) of a value hold the requested row.
struct RowWindow {
  uint64_t start = 0;
  uint64_t length = 0;
};

// The row of a [rows, cols] value; row 0 of any other shape is its first
// 1000 elements, and other rows of those are refused with a runtime error.
RowWindow SelectRow(const Serialization::VariantArray& value, uint32_t sectionKey, const char* keyName,
                    uint32_t row);
void ReportColumnOverflow(uint32_t sectionKey, const char* keyName);

}  // namespace detail

class Adapter {
 public:
  // Fills R rows of C elements, row r from row r of the value. T is bool, int or float.
  template <typename T>
  void registerParam_2D(uint32_t sectionKey, const char* keyName, paramType, const char* /*format*/, uint32_t rows,
                        uint32_t cols, const std::vector<T*>& rowTargets, const char* /*description*/,
                        const Callback& callback = {}) const {
    for (uint32_t row = 0; row < rows; ++row) {
      getVector<T>(sectionKey, keyName, rowTargets.at(row), row, cols, callback);
    }
  }

  // The same, with section and key given as "Section.Key".
  template <typename T>
  void registerParam_2D(const char* combinedName, paramType type, const char* format, uint32_t rows, uint32_t cols,
                        const std::vector<T*>& rowTargets, const char* description,
                        const Callback& callback = {}) const {
    const auto [sectionName, keyName] = SplitSectionKey(combinedName);
    registerParam_2D<T>(Fnv1a(sectionName), keyName.c_str(), type, format, rows, cols, rowTargets, description,
                        callback);
  }

  template <typename T>
  void registerParam(uint32_t sectionKey, const char* keyName, paramType type, const char* format, uint32_t cols,
                     T* target, const char* description) const {
    registerParam_2D<T>(sectionKey, keyName, type, format, 1, cols, {target}, description);
  }

  template <typename T>
  void registerParam(const char* combinedName, paramType type, const char* format, uint32_t cols, T* target,
                     const char* description) const {
    registerParam_2D<T>(combinedName, type, format, 1, cols, {target}, description);
  }

  // Reads row `row` of a parameter of the held buffer into `cols` elements
  // of `target`; surplus elements are logged and dropped. The callback runs
  // whenever the value has elements of T's type.
  template <typename T>
  void getVector(uint32_t sectionKey, const char* keyName, T* target, uint32_t row, uint32_t cols,
                 const Callback& callback) const {
    const auto parameter = ParameterHelper::FindSection(parameterBuffer, sectionKey)[keyName];
    const auto view = ParameterHelper::GetArray<T>(parameter);
    if (view.empty()) {
      return;
    }
    const detail::RowWindow window = detail::SelectRow(*parameter.Value(), sectionKey, keyName, row);
    for (uint64_t i = 0; i < window.length && window.start + i < view.size(); ++i) {
      if (i < cols) {
        target[i] = static_cast<T>(view[window.start + i]);
      } else {
        detail::ReportColumnOverflow(sectionKey, keyName);
      }
    }
    if (callback) {
      callback(nullptr);
    }
  }

  // Replaces the container's contents with every element of a parameter of
  // `buffer` when it holds at least one of the container's type; otherwise
  // (also for another type) leaves it as it was, silently. A bounded
  // container that is too small throws its out-of-capacity error.
  template <typename T>
  static void getVector(uint32_t sectionKey, const char* keyName, std::vector<T>& target,
                        gsl::span<const uint8_t> buffer, const Callback& callback = {}) {
    ReadAll(sectionKey, keyName, target, buffer, callback);
  }

  template <typename T, std::size_t N>
  static void getVector(uint32_t sectionKey, const char* keyName, boost::container::static_vector<T, N>& target,
                        gsl::span<const uint8_t> buffer, const Callback& callback = {}) {
    ReadAll(sectionKey, keyName, target, buffer, callback);
  }

  template <typename T>
  static void getVector(const char* sectionName, const char* keyName, std::vector<T>& target,
                        gsl::span<const uint8_t> buffer, const Callback& callback = {}) {
    ReadAll(Fnv1a(sectionName), keyName, target, buffer, callback);
  }

  // The parameter buffer being applied; the deriving node sets it in
  // SetParameters before registering. Not owned.
  gsl::span<const uint8_t> parameterBuffer;

 private:
  template <typename Container>
  static void ReadAll(uint32_t sectionKey, const char* keyName, Container& target, gsl::span<const uint8_t> buffer,
                      const Callback& callback) {
    if (!ParameterHelper::ReplaceWithElements(ParameterHelper::FindSection(buffer, sectionKey)[keyName], target)) {
      return;
    }
    if (callback) {
      callback(nullptr);
    }
  }
};

}  // namespace Halvex::Corvane::RegisterParameter
