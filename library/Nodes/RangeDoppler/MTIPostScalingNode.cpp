/*
 * Multiplies range-Doppler power, in place, by one weight per Doppler bin, the inverse of a short
 * filter's power response. SetParameters only stores the settings; the first power row fixes the
 * FFT length, and initialise then computes the weights once from the filter coefficients. Process
 * scales the power row of each frame with them and, if asked to, passes the power map to scaleMap,
 * which uses the same weights in a different bin order.
 */
#include "Nodes/RangeDoppler/MTIPostScalingNode.h"

#include <string>

#include "CmsisDsp.h"
#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/DSP/MapArray.h"
#include "Nodes/NodeSizeInfo.h"
#include "Nodes/RangeDoppler/ComplexFft.h"
#include "Nodes/RangeDoppler/RangeDopplerSemantics.h"

namespace Halvex::Corvane {
namespace {

using RegisterParameter::paramType;

// The float values of an array of a frame the node may change in place.
float* WritableFloats(const Serialization::VariantArray& array) {
  // The vector pointer is followed without a test, so the array must hold float data; Process
  // makes sure of that before it calls scaleMap.
  return const_cast<Serialization::VariantArray&>(array).mutable_float_data()->data();
}

}  // namespace

template <std::size_t FFTSIZE>
void MTIPostScalingNode<FFTSIZE>::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                                gsl::span<const ParameterSection> sections) {
  // The registerParam_2D calls take no buffer argument, so the buffer is set for them here. It is
  // cleared at the end because the span only refers to the caller's memory.
  parameterBuffer = parameters;
  for (const ParameterSection& entry : sections) {
    registerParam_2D<int>(entry.sectionKey, "MtiFilterMaxIndexSaturation", paramType::Int, "i", 1, 1,
                          {&maxIndexSaturation_}, "bins 0..n and N-n..N-1 get the weight of bin n");
    getVector<float>(entry.sectionKey, "MTIFilterCoeffsVec", coefficients_, parameters);
    registerParam_2D<bool>(entry.sectionKey, "OutputRangeDoppler2D", paramType::Bool, "b", 1, 1,
                           {&outputRangeDoppler2D_}, "also scale the power map");
  }
  parameterBuffer = {};
}

// Builds the weights for one FFT length. The result is stored and the flag set only at the end, so
// a throw on the way leaves the node uninitialised and the next frame tries again.
template <std::size_t FFTSIZE>
void MTIPostScalingNode<FFTSIZE>::initialise(std::size_t fftLength) {
  if constexpr (FFTSIZE != 0) {
    if (fftLength != FFTSIZE) {
      throw FlowConfigurationError(
          "fftsize in parameter file not matching specified mtipostscaling node with fftsize=" +
          std::to_string(FFTSIZE));
    }
  }
  // h[i] = c_i as a complex sequence, transformed to H[k] and squared.
  std::vector<float> weights(2 * fftLength, 0.0f);
  // At most four coefficients exist; the rest of the sequence stays zero. For coefficients 1, -1
  // the squared response is 4·sin²(πk/N), which at N = 16 is 0 for bin 0, 2 for bin 4 and 4 for
  // bin 8.
  for (std::size_t i = 0; i < coefficients_.size() && i < fftLength; ++i) {
    weights[2 * i] = coefficients_[i];
  }
  Algorithms::ForwardFft<FFTSIZE>(fftLength, weights.data());
  // Works in place: result k goes to index k while its pair is read from 2k and 2k + 1, so no pair
  // is overwritten before it is used. Afterwards only the first fftLength values are meaningful.
  arm_cmplx_mag_squared_f32(weights.data(), weights.data(), static_cast<uint32_t>(fftLength));

  const int64_t saturation = maxIndexSaturation_;
  // The limit keeps the two held ranges apart. At N = 16 the largest index is 7, which covers bins
  // 0..7 and 9..15 and leaves bin 8 with its own weight.
  if (saturation >= static_cast<int64_t>(fftLength / 2)) {
    throw FlowConfigurationError("MtiFilterMaxIndexSaturation in mtipostscaling node too big, must be <fftsize/2");
  }
  for (std::size_t k = 0; k < fftLength; ++k) {
    weights[k] = 1.0f / weights[k];
  }
  // Only a non-negative index selects a weight; a negative one disables the saturation.
  if (saturation >= 0) {
    const auto n = static_cast<std::size_t>(saturation);
    // Index 0 borrows from bin 1, because bin 0 may have no finite weight: coefficients that add
    // up to zero give H[0] = 0. With 1, -1 and N = 16, index 0 gives bin 0 the weight 6.57 of bin
    // 1, and index 2 gives bins 0, 1, 2, 14 and 15 the weight 1.71 of bin 2.
    const float held = weights[n != 0 ? n : 1];
    for (std::size_t k = 0; k <= n; ++k) {
      weights[k] = held;
    }
    // The mirrored bins hold the negative Doppler side; for index 0 there are none.
    for (std::size_t k = fftLength - n; n > 0 && k < fftLength; ++k) {
      weights[k] = held;
    }
  }
  // Drops the unused second half of the complex buffer, so that weights_.size() is the FFT length
  // Process and scaleMap compare against.
  weights.resize(fftLength);
  weights_ = std::move(weights);
  initialised_ = true;
}

// The output index is unnamed because the result stays in the input frame. A second run over the
// same frame would apply the weights twice.
template <std::size_t FFTSIZE>
ProcessResult MTIPostScalingNode<FFTSIZE>::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                                   SignalFrameIndex) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  const FloatArrayView row = FindFloatArray(
      frames[inputs[0]], SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER,
      "mtiPostScaling expected signal SIGNAL_SEMANTIC_RANGEDOPPLER / SIGNAL_SEMANTIC_RANGEDOPPLER see Semantics.h");
  // One row of N bins is expected, shape {1, N}; N then selects or must match the weights.
  if (row.shape.size() != 2 || row.shape[0] != 1) {
    throw FlowProcessError("bad float data");
  }
  const std::size_t fftLength = row.shape[1];
  if (!initialised_) {
    initialise(fftLength);
    CORVANE_LOG(LogLevel::Warning) << "initialised mtiPostScalingNode: " << id;
  }
  // Every row must be as long as the weights.
  if (fftLength != weights_.size()) {
    throw FlowProcessError("mtiPostScaling: power row does not match the FFT size of the first frame");
  }
  arm_mult_f32(row.values.data(), weights_.data(), row.values.data(), static_cast<uint32_t>(fftLength));

  if (outputRangeDoppler2D_) {
    const auto [mapShape, mapData] =
        GetSignalHelper<float>(row.frame, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER_2D);
    // A frame without a map, or with an empty one, is no error; only its power row is scaled.
    if (mapData != nullptr && mapData->size() != 0) {
      scaleMap(*FindVariantArray(row.frame, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER_2D));
    }
  }
  return ProcessResult::Continue;
}

template <std::size_t FFTSIZE>
void MTIPostScalingNode<FFTSIZE>::scaleMap(const Serialization::VariantArray& map) {
  const auto* shape = map.shape();
  // Checked before any value is changed, since a different row length would pair bins with the
  // wrong weights.
  if (shape == nullptr || shape->size() < 2 || shape->Get(1) != weights_.size()) {
    throw FlowProcessError("mtiPostScaling: power map rows do not match the FFT size of the first frame");
  }
  // Rows are Doppler-centred: their first half holds bins N/2..N-1.
  const std::size_t half = weights_.size() / 2;
  const std::size_t rowLength = 2 * half;
  const std::size_t rows = WholeMapRows(map, rowLength);
  float* values = WritableFloats(map);
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = values + r * rowLength;
    // The weights are in natural FFT order, so the halves are swapped. At N = 16 column 0 gets
    // weight 8 and column 8, zero Doppler, gets weight 0.
    arm_mult_f32(row, weights_.data() + half, row, static_cast<uint32_t>(half));
    arm_mult_f32(row + half, weights_.data(), row + half, static_cast<uint32_t>(half));
  }
}

// The member templates are defined in this file, so each length must be instantiated here. A new
// length also needs a transform instance in CfftInstance, a registration and a size record.
template class MTIPostScalingNode<0>;
template class MTIPostScalingNode<16>;
template class MTIPostScalingNode<32>;
template class MTIPostScalingNode<64>;
template class MTIPostScalingNode<128>;
template class MTIPostScalingNode<256>;
template class MTIPostScalingNode<512>;
template class MTIPostScalingNode<1024>;
template class MTIPostScalingNode<2048>;
template class MTIPostScalingNode<4096>;

// The plain name takes its length from the first frame; the numbered ones refuse a first frame of
// another length.
CORVANE_REGISTER_NODE(MTIPostScalingNode<0>, "mtiPostScaling");
CORVANE_REGISTER_NODE(MTIPostScalingNode<16>, "mtiPostScaling_16");
CORVANE_REGISTER_NODE(MTIPostScalingNode<32>, "mtiPostScaling_32");
CORVANE_REGISTER_NODE(MTIPostScalingNode<64>, "mtiPostScaling_64");
CORVANE_REGISTER_NODE(MTIPostScalingNode<128>, "mtiPostScaling_128");
CORVANE_REGISTER_NODE(MTIPostScalingNode<256>, "mtiPostScaling_256");
CORVANE_REGISTER_NODE(MTIPostScalingNode<512>, "mtiPostScaling_512");
CORVANE_REGISTER_NODE(MTIPostScalingNode<1024>, "mtiPostScaling_1024");
CORVANE_REGISTER_NODE(MTIPostScalingNode<2048>, "mtiPostScaling_2048");
CORVANE_REGISTER_NODE(MTIPostScalingNode<4096>, "mtiPostScaling_4096");

// Each record pairs the object size of one instantiation with the name it is registered under.
CORVANE_SIZE_INFO(size_info_mtiPostScaling, SizeInfo::Record<sizeof(MTIPostScalingNode<0>)>("mtiPostScaling"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<16>)>("mtiPostScaling_16"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<32>)>("mtiPostScaling_32"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<64>)>("mtiPostScaling_64"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<128>)>("mtiPostScaling_128"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<256>)>("mtiPostScaling_256"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<512>)>("mtiPostScaling_512"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<1024>)>("mtiPostScaling_1024"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<2048>)>("mtiPostScaling_2048"),
                  SizeInfo::Record<sizeof(MTIPostScalingNode<4096>)>("mtiPostScaling_4096"));

}  // namespace Halvex::Corvane
