// The packed parameter block through its accessors: every field lands where
// its accessor reads it, multi-byte ones at odd addresses included.
#include <cstddef>
#include <cstdint>

#include "QuiralCoreFixture.h"

namespace {

using QuiralParametersTest = QuiralTest::CoreFixture;

TEST_F(QuiralParametersTest, AccessorsReadTheirOwnFieldsZeroExtended) {
  static_assert(offsetof(quiral_parameters_t, pn_corr_amp_ref) % 2 == 1, "a 16-bit field at an odd address");
  params->enableNoPresenceMinorDetections = 1;
  params->nskipbins_to_detzone = 3;
  params->pn_ref_bin = 0xfe;
  params->pn_corr_amp_ref = 0xfedc;
  params->sub_sweep[0] = {11, 0x1234, 13, 14};
  params->sub_sweep[1] = {21, 0xabcd, 23, 24};
  for (uint8_t s = 0; s < QUIRAL_NUM_STATES; ++s) {
    params->dc_estim_coeff_factor[s] = static_cast<uint8_t>(s + 2);
  }
  params->threshold[0][1][0] = 0x8001;  // state 2, major, first bin of the zone
  params->threshold[2][0][17] = 0x7002; // state 4, minor, last bin
  params->nbins_in_detzone = 0xff;
  params->run_mode = 9;

  const quiral_v2_state* s = state.get();
  EXPECT_EQ(parameters_enableNoPresenceMinorDetections(s), 1u);
  EXPECT_EQ(parameters_nskipbins_to_detzone(s), 3u);
  EXPECT_EQ(parameters_nskipbins_to_frame(s), 4u);
  EXPECT_EQ(parameters_pn_ref_bin(s), 0xfeu);
  EXPECT_EQ(parameters_pn_corr_amp_ref(s), 0xfedcu);
  EXPECT_EQ(parameters_iterations(s, 1), 21u);
  EXPECT_EQ(parameters_pps(s, 0), 0x1234u);
  EXPECT_EQ(parameters_pps(s, 1), 0xabcdu);
  EXPECT_EQ(parameters_sample_quant(s, 0), 13u);
  EXPECT_EQ(parameters_sub_sweep_number(s, 1), 24u);
  EXPECT_EQ(parameters_dc_estim_coeff_factor(s, 4), 6u);
  EXPECT_EQ(parameters_threshold(s, 2, 1, 3), 0x8001u);
  EXPECT_EQ(parameters_threshold(s, 4, 0, 20), 0x7002u);
  EXPECT_EQ(parameters_nbins_in_detzone(s), 0xffu);
  EXPECT_EQ(parameters_run_mode(s), 9u);
}

}  // namespace
