/*
 * Supports the adapter's templates with the parts that need no element type: splitting combined
 * names, locating a row inside a flat value, and logging surplus columns.
 */
#include "Nodes/DSP/RegisterParameterAdapter.h"

#include <stdexcept>

#include <boost/throw_exception.hpp>

#include "Core/Log.h"

namespace Halvex::Corvane::RegisterParameter {

// Later dots stay in the key: "A.b.c" gives ("A", "b.c").
std::pair<std::string, std::string> SplitSectionKey(const std::string& combinedName) {
  const auto dot = combinedName.find('.');
  if (dot == std::string::npos) {
    return {};
  }
  return {combinedName.substr(0, dot), combinedName.substr(dot + 1)};
}

namespace detail {

// Unshaped and non-2D values give their first elements as row 0.
constexpr uint64_t kFirstRowLimit = 1000;

RowWindow SelectRow(const Serialization::VariantArray& value, uint32_t sectionKey, const char* keyName,
                    uint32_t row) {
  const auto* shape = value.shape();
  if (shape != nullptr && shape->size() == 2) {
    const uint64_t cols = shape->Get(1);
    // Row 2 of a [4, 3] value starts at element 6 and spans 3. The row is not compared with the
    // row count; getVector stops at the end of the data.
    return {row * cols, cols};
  }
  if (row == 0) {
    return {0, kFirstRowLimit};
  }
  if (shape == nullptr || shape->size() == 0) {
    CORVANE_LOG(LogLevel::Error) << "Parameter " << sectionKey << "." << keyName << ": has no shape.";
    BOOST_THROW_EXCEPTION(std::runtime_error("Tried to get row > 1 of non-shaped parameter."));
  }
  CORVANE_LOG(LogLevel::Error) << "Parameter " << sectionKey << "." << keyName << ": expected 2D.";
  BOOST_THROW_EXCEPTION(std::runtime_error("Tried to get row > 0 of non-2D parameter"));
}

void ReportColumnOverflow(uint32_t sectionKey, const char* keyName) {
  // getVector calls this per surplus element, so 5 columns read into 3 log two warnings.
  CORVANE_LOG(LogLevel::Warning) << "Parameter " << sectionKey << "." << keyName
                                 << " has more columns than target, ignoring overflow.";
}

}  // namespace detail

}  // namespace Halvex::Corvane::RegisterParameter
