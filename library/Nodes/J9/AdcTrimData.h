#pragma once
// Per-device ADC clock and duty-cycle trims of a J9 chip, read from the
// "DeviceID000".."DeviceID099" sections of a parameter file.
#include <cstdint>
#include <map>

#include "Core/FixedList.h"

namespace Halvex::Corvane {

constexpr std::size_t kMaxSliceTrims = 16;
using SliceTrims = FixedList<int32_t, kMaxSliceTrims>;

struct AdcTrimData {
  int32_t adc_clk_ph180_delay_range = 0;
  int32_t adc_clk_ph0_delay_range = 0;
  int32_t adc_clk_ph180_rise_delay = 0;
  int32_t adc_clk_ph180_fall_delay = 0;
  int32_t adc_clk_ph0_rise_delay = 0;
  int32_t adc_clk_ph0_fall_delay = 0;
  int32_t adc0_th_duty_cycle_trim = 0;
  int32_t adc1_th_duty_cycle_trim = 0;
  SliceTrims adc0_slice_gain;
  SliceTrims adc1_slice_gain;
  SliceTrims adc0_slice_offset;
  SliceTrims adc1_slice_offset;
};

// By device (sample) id.
using AdcTrimTable = std::map<int32_t, AdcTrimData>;

}  // namespace Halvex::Corvane
