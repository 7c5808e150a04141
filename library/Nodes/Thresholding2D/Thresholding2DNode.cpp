/*
 * Pairs a range-Doppler power row with the noise row of the same range bin, has the module pick
 * the cells that stand out, and writes them as one frame. Settings come in through SetParameters;
 * the threshold table is built later, in Process, when an input first brings a valid geometry.
 * From then on a call gathers spans into the input buffers in Rows, checks them, runs the module
 * and turns its list into floats. Without noise values or a geometry a call ends in Break and
 * writes nothing, while malformed or mismatched rows throw.
 */
#include "Nodes/Thresholding2D/Thresholding2DNode.h"

#include <string>
#include <vector>

#include <boost/numeric/conversion/cast.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/NodeSizeInfo.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Nodes/DSP/RangeBins.h"
#include "Nodes/FrameStorageBuffer/FrameStorageSemantics.h"
#include "Nodes/NoiseMap2D/NoiseMapSemantics.h"
#include "Nodes/RangeDoppler/RangeDopplerSemantics.h"
#include "Nodes/Thresholding2D/Thresholding2DSemantics.h"

namespace Halvex::Corvane {
namespace {

// A fixed key: also found under the hash of "dBVec".
constexpr uint32_t kDbVecKey = 1409029589;
constexpr uint32_t kRangeVecKey = Fnv1a("RangeVec");
constexpr uint32_t kStrideDopplerKey = Fnv1a("Stride_Doppler");
constexpr uint32_t kStrideRangeKey = Fnv1a("Stride_Range");
constexpr uint32_t kMaxPerRangeBinKey = Fnv1a("MaxNumDetsPerRangeBin");
constexpr uint32_t kMaxDetectionsKey = Fnv1a("MaxNumDetections");

// Ranges in metres, offset included; initialise() turns them into the first and last examined bin.
constexpr float kRangeLimitLow = -999.9f;
constexpr float kRangeLimitHigh = 999.9f;

// N is deduced from the capacity of the target, so the limit follows the member's declared size.
// An empty array keeps the breakpoints set before.
template <std::size_t N>
void ReadBreakpoints(ParameterHelper::ParameterRef parameter, boost::container::static_vector<float, N>& target,
                     const char* name) {
  const auto values = ParameterHelper::GetArray<float>(parameter);
  if (values.empty()) {
    return;
  }
  if (values.size() > N) {
    throw FlowConfigurationError(std::string("thresholding2D: ") + name + " holds " + std::to_string(values.size()) +
                                 " breakpoints, at most " + std::to_string(N) + " are allowed");
  }
  target.assign(values.begin(), values.end());
}

// The first value of an Int32 array, or nothing when it is absent or empty.
const int32_t* FirstRangeBin(const Serialization::SignalFrame& frame, uint32_t signal) {
  const auto [shape, data] = GetSignalHelper<int32_t>(&frame, signal, ARRAY_SEMANTIC_RANGEBIN_INT32);
  return data == nullptr || data->size() == 0 ? nullptr : data->data();
}

}  // namespace

// Settings build up over sections and calls, a later section overriding an earlier one.
// Breakpoints are only stored here and reach the module through initialise(), whereas strides and
// limits are handed over at once.
void Thresholding2DNode::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                                       gsl::span<const ParameterSection> sections) {
  rdHelper_.updateForNode(sections, parameters);
  using ParameterHelper::ReadScalar;
  // Strides are taken only once they are known to be usable, so that a
  // refused value does not stay behind and fail every later call.
  int32_t rangeStride = rangeStride_;
  int32_t dopplerStride = dopplerStride_;
  for (const ParameterSection& entry : sections) {
    const auto section = ParameterHelper::FindSection(parameters, entry.sectionKey);
    if (!section) {
      continue;
    }
    ReadBreakpoints(section[kDbVecKey], dBVec_, "dBVec");
    ReadBreakpoints(section[kRangeVecKey], rangeVec_, "RangeVec");
    ReadScalar(section[kStrideDopplerKey], dopplerStride);
    ReadScalar(section[kStrideRangeKey], rangeStride);
    ReadScalar(section[kMaxPerRangeBinKey], maxDetectionsPerRangeBin_);
    ReadScalar(section[kMaxDetectionsKey], maxDetections_);
  }
  module_.setStride(rangeStride, dopplerStride);
  rangeStride_ = rangeStride;
  dopplerStride_ = dopplerStride;
  // Not checked here: a negative limit is refused by a numeric_cast once a row is thresholded.
  module_.setMaxDetections(maxDetections_, maxDetectionsPerRangeBin_);
}

void Thresholding2DNode::initialise() {
  CheckFrameConfig(geometry_, "thresholding2D");
  const int32_t firstBin = BinOfRange(kRangeLimitLow, geometry_);
  const int32_t lastBin = BinOfRange(kRangeLimitHigh, geometry_);
  std::vector<float> ranges;
  // The table is evaluated at bin × binLength, which counts from bin 0, so the offset is taken off
  // each breakpoint. With offset -1100 and bin length 1, a breakpoint at -999 becomes 101 and lies
  // at bin 101.
  for (const float range : rangeVec_) {
    ranges.push_back(range - geometry_.rangeOffset);
  }
  module_.setThresholds(firstBin, lastBin, geometry_.binLength, ranges, {dBVec_.begin(), dBVec_.end()});
  CORVANE_LOG(LogLevel::Debug) << "initialised thresholding node: " << id;
}

// A frame without power values is accepted with the span left empty, so that Process can choose
// between Break and an error once it has seen the noise frame.
void Thresholding2DNode::populateRangeDopplerVector(const Serialization::SignalFrame& frame, Rows& rows) const {
  const int32_t* rangeBin = FirstRangeBin(frame, SIGNAL_SEMANTIC_RANGEDOPPLER);
  if (rangeBin == nullptr) {
    throw FlowProcessError("bad rangebin data");
  }
  rows.rdRangeBin = *rangeBin;
  const auto [shape, power] = GetSignalHelper<float>(&frame, SIGNAL_SEMANTIC_RANGEDOPPLER, ARRAY_SEMANTIC_RD_POWER);
  rows.power = VectorSpan(power);
  if (rows.power.empty()) {
    return;
  }
  const auto fftSize = static_cast<std::size_t>(rdHelper_.fftSize);
  // The second dimension is the row length. It must equal the FFT size, because the Doppler
  // intervals are checked against that size and then index this row.
  if (shape == nullptr || shape->size() < 2 || shape->Get(1) != fftSize || rows.power.size() < fftSize) {
    throw FlowProcessError("fftsize error");
  }
  rows.power = rows.power.first(fftSize);
}

void Thresholding2DNode::populateNoiseMapVector(const Serialization::SignalFrame& frame, Rows& rows) const {
  const int32_t* rangeBin = FirstRangeBin(frame, SIGNAL_SEMANTIC_NOISEMAP);
  if (rangeBin == nullptr) {
    throw FlowProcessError("bad noisemap data");
  }
  rows.noiseRangeBin = *rangeBin;
  const auto indices = VectorSpan(
      GetSignalHelper<uint32_t>(&frame, SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_DOPPLERIDX).second);
  if (indices.empty()) {
    throw FlowProcessError("missing doppler idx vector from noisemap");
  }
  // The intervals index the power row; they must lie within it.
  const auto fftSize = static_cast<uint32_t>(rdHelper_.fftSize);
  // The length test guards the element reads, and with each pair ascending it is enough to hold
  // the upper ends below fftSize. For 64 cells {1, 31, 32, 63} passes, while an end of 64 fails.
  if (indices.size() < 4 || indices[0] > indices[1] || indices[2] > indices[3] || indices[1] >= fftSize ||
      indices[3] >= fftSize) {
    throw FlowProcessError("noisemap doppler intervals do not lie within the fftsize");
  }
  rows.intervals = {indices[0], indices[1], indices[2], indices[3]};
  const auto [shape, noise] = GetSignalHelper<float>(&frame, SIGNAL_SEMANTIC_NOISEMAP, ARRAY_SEMANTIC_NOISEMAP_DATA);
  rows.noise = VectorSpan(noise);
  // Not an error: Process answers a frame without noise values with Break.
  if (rows.noise.empty()) {
    return;
  }
  // One value for each cell of both inclusive intervals: {1, 31, 32, 63} needs 31 + 32 = 63.
  const std::size_t needed =
      std::size_t{rows.intervals.NegativeCount()} + std::size_t{rows.intervals.PositiveCount()};
  if (shape == nullptr || shape->size() < 2 || rows.noise.size() < needed) {
    throw FlowProcessError("noisemap data shorter than its doppler intervals");
  }
}

// Changes the module's records in place, so it must run just once after each runThresholding(); a
// second pass would move the indices again.
void Thresholding2DNode::serialiseThresholdingList() {
  const auto n = boost::numeric_cast<uint16_t>(rdHelper_.fftSize);
  detectionRows_.clear();
  for (RDMapCoordBase* crossing = module_.crossings().head; crossing != nullptr; crossing = crossing->next) {
    const int col = crossing->getCol();
    // Swaps the halves of the row so that index n/2 becomes 0: with n = 64, 40 becomes 8 and 3
    // becomes 35.
    crossing->setCol(boost::numeric_cast<int16_t>(col < n / 2 ? col + n / 2 : col - n / 2));
    for (const float value : {static_cast<float>(crossing->getRow()), static_cast<float>(crossing->getCol()),
                              crossing->getPower(), crossing->getNoisePwr()}) {
      // Cannot overflow: the module has 60 records, and the vector has room for 60 × 4 floats.
      detectionRows_.push_back(value);
    }
  }
}

ProcessResult Thresholding2DNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs,
                                          SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  Rows rows;
  // Overwritten by each input, so the output carries the values of the last one.
  uint32_t counter = 0;
  uint64_t timestamp = 0;
  for (const SignalFrameIndex index : inputs) {
    const Serialization::SignalFrame* frame = ReadSignalFrame(frames[index]);
    if (frame == nullptr || frame->signals() == nullptr || frame->signals()->size() == 0) {
      return ProcessResult::Break;
    }
    counter = frame->counter();
    timestamp = frame->timestamp();
    // The first geometry that initialises without an error is kept; later state changes are not
    // read.
    if (!geometry_.valid) {
      geometry_ = ReadFrameConfig(GetStateChanges(frame));
      if (geometry_.valid) {
        try {
          initialise();
        } catch (...) {
          geometry_.valid = false;  // the next frame tries again rather than running unsized
          throw;
        }
      }
    }
    // The first signal alone decides how the frame is used, so the two inputs may come in either
    // order.
    const uint32_t semantic = frame->signals()->Get(0)->semantic();
    if (semantic == SIGNAL_SEMANTIC_RANGEDOPPLER) {
      populateRangeDopplerVector(*frame, rows);
    } else if (semantic == SIGNAL_SEMANTIC_NOISEMAP) {
      populateNoiseMapVector(*frame, rows);
    } else {
      return ProcessResult::Break;
    }
  }
  // Tested before the power row, so that a missing power row is an error only when there is noise
  // to compare it with.
  if (rows.noise.empty() || !geometry_.valid) {
    return ProcessResult::Break;
  }
  if (rows.power.empty()) {
    throw FlowProcessError("empty rangedoppler vector call to thresholding");
  }
  // Both bins have been read by now, since a non-empty row comes from a frame whose bin was
  // required.
  if (rows.rdRangeBin != rows.noiseRangeBin) {
    throw FlowProcessError("rangebin from rd and nmap different");
  }
  const auto rangeBin = boost::numeric_cast<uint32_t>(rows.rdRangeBin);
  // A bin that the module skips leaves an empty list, which is still written, as a frame with no
  // rows.
  module_.runThresholding(rows.power.data(), rows.noise.data(), rows.intervals, rangeBin);
  serialiseThresholdingList();

  // Named locals, because the array entries below hold spans to them while the frame is built.
  const uint32_t nodeId = id;
  const int32_t bin = rows.rdRangeBin;
  WriteSignalFrame(frames[output], [&](flatbuffers::FlatBufferBuilder& fbb) {
    // The geometry goes out with the first written frame; geometryWritten_ carries that fact from
    // call to call.
    const auto stateChanges = FirstFrameStateChanges(fbb, geometry_, geometryWritten_);
    return BuildSignalFrameMultiArray(
        fbb, counter, timestamp, stateChanges, SIGNAL_SEMANTIC_THRESHOLDING2D,
        ArrayEntry<uint32_t>{ARRAY_SEMANTIC_NODELET_ID, {1}, gsl::span<const uint32_t>(&nodeId, 1)},
        ArrayEntry<int32_t>{ARRAY_SEMANTIC_RANGEBIN_INT32, {1}, gsl::span<const int32_t>(&bin, 1)},
        ArrayEntry<float>{ARRAY_SEMANTIC_THRESHOLDING_LIST,
                          {detectionRows_.size() / kCrossingRowLength, kCrossingRowLength},
                          detectionRows_});
  });
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(Thresholding2DNode, "thresholding2D");
CORVANE_SIZE_INFO(size_info_thresholding2D, SizeInfo::Record<sizeof(Thresholding2DNode)>("thresholding2D"));

}  // namespace Halvex::Corvane
