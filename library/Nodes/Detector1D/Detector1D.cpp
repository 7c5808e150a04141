#include "Nodes/Detector1D/Detector1D.h"

#include <algorithm>
#include <boost/numeric/conversion/cast.hpp>
#include <cmath>
#include <limits>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/DSP/BasebandArray.h"
#include "Core/ParameterHelper.h"
#include "Nodes/DSP/PiecewiseInterpolator.h"
#include "Nodes/DSP/RangeBins.h"

namespace Halvex::Corvane {
namespace {

constexpr uint32_t kUseNormalizationKey = Fnv1a("UseNormalization");
constexpr uint32_t kNormalizationFactorKey = Fnv1a("NormalizationFactor");
constexpr uint32_t kMaxNumDetectionsKey = Fnv1a("MaxNumDetections");
constexpr uint32_t kMaxNumClustersKey = Fnv1a("MaxNumClusters");
constexpr uint32_t kSensitivityLevelKey = Fnv1a("SensitivityLevel");
constexpr uint32_t kMKey = Fnv1a("M");
constexpr uint32_t kNKey = Fnv1a("N");
constexpr uint32_t kSkipFramesKey = 0x5f335449;
constexpr uint32_t kUseMofNKey = 0x9f20a411;
constexpr uint32_t kThresholdsKey = 0x2384d077;
constexpr uint32_t kThresholdRangesKey = 0xa0967ed8;

constexpr uint32_t kSignalCluster = 3217114957u;
constexpr uint32_t kArrayNodeletId = 118236533u;
constexpr uint32_t kArrayThresholdingPd1 = 1172875112u;
constexpr uint32_t kArrayClusterPd1 = 1625584073u;
constexpr uint32_t kArrayThresholdPerBin = 3308802387u;
constexpr uint32_t kArrayPowerPerBin = 3501619502u;
constexpr uint32_t kArrayRangePerBin = 4259009524u;

// Both limits are ranges, not bins. Interpolate turns them into the first and last bin once the
// geometry is known.
constexpr float kRangeLimitLow = 0.0f;
constexpr float kRangeLimitHigh = 999.9f;

constexpr const char* kMissingArrayText =
    "Detector1D expected signal SIGNAL_SEMANTIC_J5 / ARRAY_SEMANTIC_BBIQ_FLOAT32.";

// A table's shape as written, a value without shape being one row of its data.
std::vector<uint16_t> TableShape(ParameterHelper::ParameterRef parameter) {
  const Serialization::VariantArray* value = parameter.Value();
  const auto shape = VectorSpan(value->shape());
  if (!shape.empty()) {
    return {shape.begin(), shape.end()};
  }
  const auto* data = value->float_data();
  // The length saturates instead of wrapping. A flat value of 65541 elements would otherwise wrap
  // to 5 columns and pass the size limit in ReadTable; at 65535 it is refused. Absent float data
  // gives length 0.
  return {static_cast<uint16_t>(data == nullptr ? 0 : std::min<std::size_t>(data->size(), UINT16_MAX))};
}

// Splits a row-major float array into one row per sensitivity level. With shape {2, 3}, row 0
// takes values 0 to 2 and row 1 takes values 3 to 5. Values beyond rows times columns are ignored.
BreakpointTable ReadTable(ParameterHelper::ParameterRef parameter) {
  const std::vector<uint16_t> shape = TableShape(parameter);
  if (shape.empty() || shape.size() > 2) {
    throw FlowProcessError("Detector1D threshold tables must have one or two dimensions.");
  }
  const std::size_t rows = shape.size() == 1 ? 1 : shape[0];
  const std::size_t columns = shape.back();
  // This has to precede the filling below, because the table and its rows are static vectors with
  // exactly these capacities.
  if (rows > kMaxSensitivityLevels || columns > kMaxBreakpoints) {
    throw FlowProcessError("Detector1D threshold tables hold at most 10 levels of 10 breakpoints.");
  }
  const auto values = ParameterHelper::GetArray<float>(parameter);
  // Keeps the iterator arithmetic below inside the array when the shape promises more than the
  // data holds.
  if (values.size() < rows * columns) {
    throw FlowProcessError("Detector1D threshold table holds fewer values than its shape.");
  }
  BreakpointTable table;
  for (std::size_t row = 0; row < rows; ++row) {
    table.emplace_back(values.begin() + row * columns, values.begin() + (row + 1) * columns);
  }
  return table;
}

}  // namespace

// Breakpoints are moved into distances without the range offset, because bin i lies at i *
// binLength on that axis; the offset is added back for the reported range. With offset 1 and bin
// length 0.5, a breakpoint at 3 moves to 2, which is bin 4, and rangePerBin[4] is 3 again. Both
// per-bin vectors get lastBin + 1 entries.
void Detector1D::SensitivityLevel::Interpolate(const BreakpointRow& rangeRow, const BreakpointRow& thresholdRow,
                                               int lastBin, int firstBin, const frameConfig& geometry) {
  ranges.clear();
  for (const float range : rangeRow) {
    ranges.push_back(range - geometry.rangeOffset);
  }
  thresholds = thresholdRow;
  const piecewise_interpolator table({ranges.begin(), ranges.end()}, {thresholds.begin(), thresholds.end()});
  thresholdsPerBin.clear();
  rangePerBin.clear();
  for (int i = 0; i <= lastBin; ++i) {
    const float x = static_cast<float>(i) * geometry.binLength;
    const float y = table.genY(x);
    // The table is evaluated in dB and only the result becomes a linear power ratio, so 20 dB
    // gives 100. Bins before firstBin get NaN rather than being left out, which keeps the vector
    // index equal to the bin number.
    thresholdsPerBin.push_back(i < firstBin ? std::numeric_limits<float>::quiet_NaN() : std::pow(10.0f, y / 10.0f));
    rangePerBin.push_back(x + geometry.rangeOffset);
  }
}

void Detector1D::BuildUp() {
  CORVANE_LOG(LogLevel::Info) << "buildup Detector1D";
  CheckSettings();
}

void Detector1D::CheckSettings() const {
  // numeric_cast throws on a negative index instead of letting it wrap to a large unsigned number.
  // An empty threshold table is refused too, since level 0 is then already out of range.
  const auto level = boost::numeric_cast<uint32_t>(configuration_.sensitivityLevelIndex);
  if (level >= configuration_.thresholds.size()) {
    throw FlowProcessError("Invalid SensitivityLevel.");
  }
  const auto n = boost::numeric_cast<uint32_t>(configuration_.N);
  if (n > Algorithms::ThresholdingModule1D::kMaxWindow) {
    throw FlowProcessError("Specified N in Detector1D is bigger than maximum allowed size of buffer.");
  }
  if (configuration_.N < configuration_.M) {
    throw FlowProcessError("Invalid M/N configuration in Detector1D: M > N.");
  }
}

void Detector1D::SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                               gsl::span<const ParameterSection> sections) {
  // Sections are applied in the order listed, so tables from a later section replace those of an
  // earlier one.
  for (const ParameterSection& entry : sections) {
    ReadSection(ParameterHelper::FindSection(parameters, entry.sectionKey));
  }
}

void Detector1D::ReadSection(ParameterHelper::SectionRef section) {
  if (!section) {
    return;
  }
  using ParameterHelper::ReadScalar;
  ReadScalar(section[kUseNormalizationKey], configuration_.useNormalization);
  ReadScalar(section[kNormalizationFactorKey], configuration_.normalizationFactor);
  ReadScalar(section[kMaxNumDetectionsKey], configuration_.maxDetections);
  ReadScalar(section[kMaxNumClustersKey], configuration_.maxClusters);
  ReadScalar(section[ParameterHelper::kEnableDebugKey], configuration_.debug);
  ReadScalar(section[kSkipFramesKey], configuration_.skipFrames);
  int32_t level = 0;
  if (ReadScalar(section[kSensitivityLevelKey], level)) {
    // The parameter counts levels from 1 and the index from 0: 3 becomes 2, while 0 and negative
    // values become 0. The upper end is not clamped here; with two table rows, level 3 gives index
    // 2, which CheckSettings refuses.
    configuration_.sensitivityLevelIndex = level < 1 ? 0 : level - 1;
  }
  ReadScalar(section[kUseMofNKey], configuration_.useMofN);
  ReadScalar(section[kMKey], configuration_.M);
  ReadScalar(section[kNKey], configuration_.N);

  const auto thresholds = section[kThresholdsKey];
  const auto ranges = section[kThresholdRangesKey];
  if (!thresholds && !ranges) {
    return;
  }
  // Tables come in pairs, so one without the other is an error. The presence tests must stay
  // first, because TableShape dereferences the value.
  if (!thresholds || !ranges || TableShape(thresholds) != TableShape(ranges)) {
    throw FlowProcessError("The thresholds and their corresponding range arrays must have an equal shape.");
  }
  // Both tables are read into locals before either is stored, so an exception from the second
  // leaves the previous pair in place. The scalar settings above have already been applied by
  // then.
  BreakpointTable thresholdTable = ReadTable(thresholds);
  BreakpointTable rangeTable = ReadTable(ranges);
  configuration_.thresholds = std::move(thresholdTable);
  configuration_.ranges = std::move(rangeTable);
}

// Needs geometry_ to be set. Only the selected level is built; the others keep empty per-bin
// vectors.
void Detector1D::Interpolate() {
  const int lastBin = BinOfRange(kRangeLimitHigh, geometry_);
  const int firstBin = BinOfRange(kRangeLimitLow, geometry_);
  binInterval_ = {firstBin, lastBin};
  const auto level = static_cast<std::size_t>(configuration_.sensitivityLevelIndex);
  levels_[level].Interpolate(configuration_.ranges.at(level), configuration_.thresholds.at(level), lastBin, firstBin,
                             geometry_);
}

void Detector1D::initialise() {
  // Must come first: it bounds the level by the number of table rows, at most 10, which also keeps
  // the index into levels_ valid.
  CheckSettings();
  // Fills the per-bin vectors and binInterval_ that the module is given below.
  Interpolate();
  const SensitivityLevel& level = levels_[configuration_.sensitivityLevelIndex];
  module_.initialize(level.rangePerBin, level.thresholdsPerBin, configuration_.maxDetections,
                     configuration_.maxClusters, configuration_.debug, binInterval_, configuration_.useMofN,
                     static_cast<uint32_t>(configuration_.M), static_cast<uint32_t>(configuration_.N));
  // Detection rows are reserved only for debug output. The max with 0 matters because a negative
  // count converted to size_t would become a huge reservation.
  if (configuration_.debug) {
    detectionRows_.reserve(static_cast<std::size_t>(std::max(configuration_.maxDetections, 0)) *
                           Algorithms::ThresholdingModule1D::kDetectionRowWidth);
  }
  clusterRows_.reserve(static_cast<std::size_t>(std::max(configuration_.maxClusters, 0)) *
                       Algorithms::ThresholdingModule1D::kClusterRowWidth);
  CORVANE_LOG(LogLevel::Debug) << "initialised Detector1D node: " << id;
}

ProcessResult Detector1D::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (inputs.empty()) {
    return ProcessResult::Break;
  }
  SignalFrame& input = frames[inputs[0]];
  if (!geometry_.valid) {
    const frameConfig geometry = ReadFrameConfig(GetStateChanges(ReadSignalFrame(input)));
    if (!geometry.valid) {
      return ProcessResult::Break;
    }
    // The per-bin tables are sized from the geometry: refuse counts no J5
    // frame can have before building them.
    CheckJ5BinCount(geometry);
    // Stored only after the bin count has been accepted, so a refused geometry leaves the node
    // waiting and the next frame is examined afresh. Once stored, the geometry of later frames is
    // no longer read.
    geometry_ = geometry;
    initialise();
  }
  // Counting stops once the skipped frames are behind.
  if (frameCounter_ < configuration_.skipFrames) {
    // Only frames that arrive with the geometry known are counted, including the one that supplied
    // it. With skipFrames at 2, that frame and the next give Break and the third is processed.
    ++frameCounter_;
    return ProcessResult::Break;
  }
  const FloatArrayView array =
      FindFloatArray(input, SIGNAL_SEMANTIC_RADAR_J5, ARRAY_SEMANTIC_BBIQ_FLOAT32, kMissingArrayText);
  const std::size_t bins = IQRowLength(array);
  power_.resize(bins);
  const float* i = array.values.data();
  const float* q = i + bins;
  for (std::size_t bin = 0; bin < bins; ++bin) {
    const float p = q[bin] * q[bin] + i[bin] * i[bin];
    // The factor scales the power, not the amplitude: I = 3 and Q = 4 give 25, and a factor of 0.5
    // makes that 12.5.
    power_[bin] = configuration_.useNormalization ? p * configuration_.normalizationFactor : p;
  }
  // The two counts are the numbers of rows that WriteOutput puts into the array shapes.
  module_.runThresholding(power_, detectionRows_, clusterRows_, detectionCount_, clusterCount_);
  WriteOutput(frames[output], *array.frame);
  return ProcessResult::Continue;
}

// Counter and timestamp are taken over from the input frame, so the output can be matched to it.
void Detector1D::WriteOutput(SignalFrame& slot, const Serialization::SignalFrame& input) {
  using Algorithms::ThresholdingModule1D;
  const uint32_t nodeIds[] = {id};
  const ArrayEntry<uint32_t> nodeId{kArrayNodeletId, {1}, nodeIds};
  const ArrayEntry<float> clusters{
      kArrayClusterPd1, {clusterCount_, ThresholdingModule1D::kClusterRowWidth}, clusterRows_};
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    // State changes are built before the frame itself, since a FlatBuffers table cannot be started
    // while another is under construction.
    const auto stateChanges = FirstFrameStateChanges(fbb, geometry_, stateChangesWritten_);
    if (!configuration_.debug) {
      return BuildSignalFrameMultiArray(fbb, input.counter(), input.timestamp(), stateChanges, kSignalCluster, nodeId,
                                        clusters);
    }
    const SensitivityLevel& level = levels_[configuration_.sensitivityLevelIndex];
    // The clusters are passed third here but second in the plain frame, so a reader should find
    // them by array id and not by position.
    return BuildSignalFrameMultiArray(
        fbb, input.counter(), input.timestamp(), stateChanges, kSignalCluster, nodeId,
        ArrayEntry<float>{
            kArrayThresholdingPd1, {detectionCount_, ThresholdingModule1D::kDetectionRowWidth}, detectionRows_},
        clusters, ArrayEntry<float>{kArrayThresholdPerBin, {level.thresholdsPerBin.size()}, level.thresholdsPerBin},
        ArrayEntry<float>{kArrayPowerPerBin, {power_.size()}, power_},
        ArrayEntry<float>{kArrayRangePerBin, {level.rangePerBin.size()}, level.rangePerBin});
  });
}

template <>
FlowNode* CreateNodeByTypeId<kDetector1DTypeId>(uint32_t nodeId,
                                                const FlowNodeConfiguration<kDetector1DTypeId>& configuration) {
  // The node keeps its own copy of the configuration, and the caller takes ownership of the
  // returned pointer.
  return new Detector1D(nodeId, configuration);
}

// Registers the node under the same text that the header hashes into kDetector1DTypeId.
CORVANE_REGISTER_NODE(Detector1D, "Detector1D");

}  // namespace Halvex::Corvane
