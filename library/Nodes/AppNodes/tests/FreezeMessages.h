/*
 * Decodes a freeze message into a plain value that tests compare with ready-made expectations and
 * that GoogleTest can print. ReadFreeze copies the arrays out of the buffer, so its result stays
 * valid after the message bytes are gone.
 */
#pragma once
// The snappy tracker's noise-map freeze messages as a test reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"

namespace Halvex::Corvane::testing {

constexpr uint32_t kRangeFreezeIntervalsKey = 0xe30b0535;

// Section key and RangeFreezeIntervals (shape and values) of a message.
struct Freeze {
  uint32_t section;
  std::vector<uint16_t> shape;
  std::vector<float> values;
  bool operator==(const Freeze& other) const {
    return section == other.section && shape == other.shape && values == other.values;
  }
};

inline Freeze ReadFreeze(const std::vector<uint8_t>& bytes) {
  const auto* set = ParameterHelper::GetParameterSet(bytes);
  EXPECT_EQ(set->semantic(), 0x20f63721u);
  // Only the first section is read, so further sections would go unnoticed.
  const auto* section = set->sections()->Get(0);
  const auto* value = ParameterHelper::SectionRef(section)[kRangeFreezeIntervalsKey].Value();
  const auto shape = VectorSpan(value->shape());
  const auto values = VectorSpan(value->float_data());
  return {section->key(), {shape.begin(), shape.end()}, {values.begin(), values.end()}};
}

// Open means one row with no values, shape {1, 0}; frozen means one interval from 0 to 100. The
// section key tells the fast map from the slow one.
inline const Freeze kFastOpen{0x1178152c, {1, 0}, {}};
inline const Freeze kSlowOpen{0x51c8953f, {1, 0}, {}};
inline const Freeze kFastFrozen{0x1178152c, {1, 2}, {0.0f, 100.0f}};
inline const Freeze kSlowFrozen{0x51c8953f, {1, 2}, {0.0f, 100.0f}};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Freeze.
inline void PrintTo(const Freeze& freeze, std::ostream* out) {
  *out << std::hex << freeze.section << std::dec << " " << ::testing::PrintToString(freeze.shape) << " "
       << ::testing::PrintToString(freeze.values);
}

}  // namespace Halvex::Corvane::testing
