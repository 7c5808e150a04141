#pragma once
// Shared by the nodelet tests: a zeroed, attached configuration block and
// sample records built from the fields the nodelets use.
#include <cstdint>
#include <cstring>

#include "Nodes/Nodelet/algorithms/nodelet.h"

namespace NodeletTest {

struct Config {
  rw_config_t block{};
  Config() { rw_config_attach(&block); }
  Config(const Config&) = delete;
  rw_config_t* operator->() { return &block; }
  const rw_config_t* get() const { return &block; }
  void Thresholds(uint16_t value) {
    for (auto& threshold : block.detector.detector_thresholds) {
      threshold = value;
    }
  }
};

inline nodelet_sample_t Sample(uint8_t bin, int16_t i = 0, int16_t q = 0) {
  nodelet_sample_t sample{};
  sample.range_bin = bin;
  sample.i = i;
  sample.q = q;
  return sample;
}

inline bool SameBytes(const nodelet_sample_t& a, const nodelet_sample_t& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace NodeletTest
