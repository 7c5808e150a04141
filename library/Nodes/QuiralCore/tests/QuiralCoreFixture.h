#ifndef QUIRAL_CORE_FIXTURE_H
#define QUIRAL_CORE_FIXTURE_H
// One state record with its parameter block, and the process-wide blocks
// cleared, as every core test starts from.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "Nodes/QuiralCore/quiral_core.h"

namespace QuiralTest {

inline void ClearSharedBlocks() {
  std::memset(QUIRAL_baseband_data, 0, sizeof QUIRAL_baseband_data);
  std::memset(QUIRAL_power_data, 0, sizeof QUIRAL_power_data);
  std::memset(QUIRAL_Debug, 0, sizeof QUIRAL_Debug);
  rangedoppler_active = 0;
}

class CoreFixture : public ::testing::Test {
 protected:
  CoreFixture() : state(new quiral_v2_state{}), params(new quiral_parameters_t{}) {
    ClearSharedBlocks();
    state->parameters = params.get();
  }

  // Writes one frame's inputs and runs it through the host road.
  void RunFrame(const quiral_sample_t (&input)[QUIRAL_NUM_BINS], uint32_t presence, uint32_t slot = 1) {
    state->active_slot = slot;
    state->presence_state = presence;
    std::memcpy(state->input, input, sizeof input);
    quiral_prepare_process(state.get());
    quiral_process_host(state.get());
  }

  std::unique_ptr<quiral_v2_state> state;
  std::unique_ptr<quiral_parameters_t> params;
};

}  // namespace QuiralTest

#endif
