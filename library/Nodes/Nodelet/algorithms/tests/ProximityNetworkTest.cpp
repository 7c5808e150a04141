/*
 * Checks the small recurrent network against fixed reference values, first layer by layer and then
 * through the nodelet that wraps it. Features pass a dense layer, the result and the previous
 * hidden state each pass a layer of their own, and their sum becomes the new hidden state. That
 * state is global, so calls influence each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "NodeletTestSupport.h"
#include "Nodes/Nodelet/algorithms/proximity_minimal_nn.h"

namespace {

using Bytes = std::vector<int>;

// Widened to int so that values compare with plain literals and print as numbers.
Bytes Of(const int8_t* values, size_t count) { return Bytes(values, values + count); }

// The hidden state is module data: every test starts from the state at load.
class ProximityNetwork : public ::testing::Test {
 protected:
  void SetUp() override { std::fill(std::begin(srnn_1_h), std::end(srnn_1_h), int8_t(-1)); }
};

TEST_F(ProximityNetwork, ZeroFeaturesKeepTheRestingState) {
  const int8_t features[5] = {0, 0, 0, 0, 0};
  EXPECT_EQ(run_model(features), -1);
  EXPECT_EQ(Of(srnn_1_h, 6), Bytes(6, -1));
}

// The buffers hold 16 values although the layers fill only 11 and 6. The recurrent layer sees six
// equal inputs of -1 and gives six times 10.
TEST_F(ProximityNetwork, LayersGiveTheReferenceValues) {
  const int8_t features[5] = {10, 20, 30, 40, 50};
  int8_t dense[16] = {};
  int8_t input[16] = {};
  int8_t recurrent[16] = {};
  fully_connected(&dense_1, features, dense);
  EXPECT_EQ(Of(dense, 11), (Bytes{-56, -24, -128, -128, -92, -128, -35, -79, 100, -41, -128}));
  fully_connected(&srnn_1_Wx, dense, input);
  EXPECT_EQ(Of(input, 6), (Bytes{49, 18, -18, -68, -48, 43}));
  fully_connected(&srnn_1_Wh, srnn_1_h, recurrent);
  EXPECT_EQ(Of(recurrent, 6), Bytes(6, 10));
  int8_t hidden[6];
  vec_add_vec(&srnn_1_add, input, recurrent, hidden);
  EXPECT_EQ(Of(hidden, 6), (Bytes{126, 126, 38, -128, -128, 126}));
}

TEST_F(ProximityNetwork, HiddenStateCarriesAcrossCallsAndInstances) {
  // Two instances share the network: the second continues the first's state.
  proximity_minimal_nn_context_t first{}, second{};
  NodeletTest::Config config;
  for (proximity_minimal_nn_context_t* ctx : {&first, &second}) {
    proximity_minimal_nn_set_parameters(ctx, config.get());
    proximity_minimal_nn_prepare_frame(ctx, config.get());
  }
  // Both calls get the same features, yet the third value goes from 38 to 32: the second instance
  // starts from the state the first one left. State kept per instance would give 38 twice.
  const std::vector<std::pair<proximity_minimal_nn_context_t*, Bytes>> calls = {
      {&first, {126, 126, 38, -128, -128, 126}},
      {&second, {126, 126, 32, -128, -128, 126}},
  };
  for (const auto& [ctx, hidden] : calls) {
    nodelet_sample_t sample = NodeletTest::Sample(4);
    const int8_t features[5] = {10, 20, 30, 40, 50};
    std::copy(std::begin(features), std::end(features), sample.features);
    sample.detection_power = 77;
    proximity_minimal_nn_process(ctx, config.get(), &sample);
    EXPECT_EQ(+sample.features[0], 126);
    EXPECT_EQ(Of(sample.features + 1, 4), (Bytes{20, 30, 40, 50}));
    EXPECT_EQ(+sample.detection_power, 77u);
    EXPECT_EQ(Of(srnn_1_h, 6), hidden);
  }
}

}  // namespace
