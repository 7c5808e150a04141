#pragma once
// "DigitalBeamformer": one beam from the receive channels of a J9 baseband
// frame (Float32 [channels, 2, bins] under SIGNAL_SEMANTIC_RADAR_J9). Each
// active channel's I/Q row is multiplied by the complex steering weight of
// the frame's transmitter and the channel's position, and the products are
// summed into a J5 baseband frame [2, bins] that also carries the masks and
// the node's BeamIndex. The weights are converted once, on the first frame
// whose state changes hold the geometry; frames before it give Break.
#include <bitset>
#include <cstddef>
#include <cstdint>

#include <boost/container/static_vector.hpp>

#include "Core/FlowNode.h"
#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Core/ParameterHelper.h"
#include "Nodes/J9/J9Semantics.h"

namespace Halvex::Corvane {

constexpr uint32_t ARRAY_SEMANTIC_BEAMINDEX = Fnv1a("beamindex");

class DigitalBeamformer : public FlowNode {
 public:
  static constexpr std::size_t kMaxWeights = MAX_J9_TX_CHANNELS * MAX_J9_RX_CHANNELS;
  using Table = boost::container::static_vector<float, kMaxWeights>;
  using TxBits = std::bitset<MAX_J9_TX_CHANNELS>;
  using RxBits = std::bitset<MAX_J9_RX_CHANNELS>;

  using FlowNode::FlowNode;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;

  // Turns the steering tables (degrees and amplitudes, Tx-major rows of
  // `channels`) into complex weights for `numTx` transmitters, once. Tables
  // shorter than numTx x channels are refused with FlowProcessError.
  void initialise(int32_t numTx, std::size_t channels);
  // out[0, 2n) = the I row, then the Q row, of the sum of the channels set
  // in `rx`, channel r being the r-th block of `in` (n I values, then n Q
  // values) times the weight of transmitter `tx` and channel r. The caller
  // has checked tx and rx against the converted weights and the frame.
  void doProcessing(const float* in, float* out, std::size_t tx, RxBits rx, std::size_t n) const;
  // Accumulates one channel times the weight re + j im into the output rows.
  static void doBeamforming(const float* inI, const float* inQ, float* outI, float* outQ, std::size_t n, float re,
                            float im);

 private:
  void ReadSection(ParameterHelper::SectionRef section);
  // The transmitter of a frame, refused unless the converted weights cover
  // it and every active channel, and the frame holds a row for each of them.
  std::size_t CheckedTransmitter(TxBits tx, RxBits rx, std::size_t frameRows) const;

  bool initialised_ = false;
  bool stateChangesWritten_ = false;
  frameConfig geometry_;
  int32_t numTxChannels_ = 0;
  int32_t beamIndex_ = 0;
  // As configured; kept apart from the weights so that later parameter
  // applications cannot land in the converted values.
  Table steeringPhase_;
  Table steeringAmp_;
  // Fixed at initialisation: [transmitter][channel] weights, Tx-major rows of weightWidth_.
  Table weightRe_;
  Table weightIm_;
  std::size_t weightRows_ = 0;
  std::size_t weightWidth_ = 0;
};

}  // namespace Halvex::Corvane
