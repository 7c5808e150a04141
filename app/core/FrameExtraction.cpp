/*
 * Builds presence records and decibel curves from the signals and arrays of a frame. Each builder
 * first finds its signal by semantic, then its arrays with a minimum length, and gives up with an
 * empty result before it reads an element. The cluster curves go through a shared range axis,
 * which drops some bins and remembers how many, so that the other arrays can be lined up with it.
 * The nodelet curves are filtered bin by bin in one loop instead. Results are copies and do not
 * point into the frame.
 */
#include "FrameExtraction.h"

#include <QDebug>
#include <cmath>

#include "Core/SaturatingCast.h"
#include "FrameSemantics.h"

namespace Halvex {

using namespace Semantics;
using Corvane::SaturatingCast;

namespace {

// The values of an array when it holds at least `least` of them.
template <typename T>
const flatbuffers::Vector<T>* arrayOfAtLeast(const S::Signal* signal, uint32_t semantic, flatbuffers::uoffset_t least) {
  // Callers pass the highest index they read plus one, so their later Get calls with fixed indices
  // stay inside the array.
  const auto* values = findArrayData<T>(signal, semantic);
  return values != nullptr && values->size() >= least ? values : nullptr;
}

// Fills the fields that the three record builders share; distance and confidence are left to them,
// as their sources and units differ.
ZEVData stampedRecord(const S::SignalFrame& frame, bool presence) {
  ZEVData record;
  record.state = presence ? PresenceState::Presence : PresenceState::NoPresence;
  record.timestamp = frame.timestamp();
  record.sequenceNumber = static_cast<int32_t>(frame.counter());
  return record;
}

// One point per kept range value, y = 10 log10 of the value of the array
// that lines up with it; empty when the array is missing or too short.
QVector<QPointF> decibelPoints(const S::Signal* cluster, uint32_t semantic, const RangeAxis& range) {
  QVector<QPointF> points;
  if (range.values.empty()) {
    return points;
  }
  // The array must cover the dropped bins too, since it is indexed by original bin number. With
  // ranges -0.1, 0 and 0.1, skipped is 1 and point 0 takes element 1; this holds as long as the
  // dropped bins come before the kept ones.
  const auto* values = arrayOfAtLeast<float>(cluster, semantic, range.skipped + range.values.size());
  if (values == nullptr) {
    return points;
  }
  points.reserve(static_cast<int>(range.values.size()));
  for (size_t i = 0; i < range.values.size(); ++i) {
    // A value of 100 becomes 20 dB and 0.001 becomes -30 dB.
    const float level = std::log10(values->Get(static_cast<flatbuffers::uoffset_t>(range.skipped + i)));
    points.append(QPointF(range.values[i], 10.0 * static_cast<double>(level)));
  }
  return points;
}

// Callers keep 0 away from this, as its logarithm is minus infinity; 1 gives 0 dB and 1000 gives
// 30 dB.
double decibels(uint32_t value) { return 10.0 * std::log10(static_cast<double>(value)); }

}  // namespace

// The distance is widened to double before it is multiplied by 10, so a large centimetre value
// cannot overflow int32_t and is saturated afterwards; 150 becomes 1500.
std::optional<ZEVData> humanPresenceRecord(const S::SignalFrame* frame) {
  const auto* signal = getSignal(frame, SIGNAL_SEMANTIC_HUMAN_PRESENCE);
  if (signal == nullptr) {
    qWarning().noquote() << "No SIGNAL_SEMANTIC_HUMAN_PRESENCE found";
    return std::nullopt;
  }
  // Four elements are needed because index 3 is read below; element 2 is not used.
  const auto* values = arrayOfAtLeast<int32_t>(signal, ARRAY_SEMANTIC_HUMAN_PRESENCE, 4);
  if (values == nullptr) {
    qWarning().noquote() << "No array ARRAY_SEMANTIC_HUMAN_PRESENCE found";
    return std::nullopt;
  }
  // The frame can be dereferenced here: getSignal returns null for a null frame, which has already
  // ended the function.
  ZEVData record = stampedRecord(*frame, values->Get(0) != 0);
  // Element 1 is the range in centimetres; records hold millimetres.
  record.distance = SaturatingCast<int32_t>(static_cast<double>(values->Get(1)) * 10.0);
  record.confidence = values->Get(3);
  return record;
}

// Needs both arrays before it builds anything, so a frame with a state but no confidence gives no
// record.
std::optional<ZEVData> presence3Record(const S::SignalFrame* frame) {
  const auto* signal = getSignal(frame, SIGNAL_SEMANTIC_PRESENCE3);
  if (signal == nullptr) {
    qWarning().noquote() << "No SIGNAL_SEMANTIC_PRESENCE3 found";
    return std::nullopt;
  }
  // Index 2 is the distance and index 3 the state, hence the minimum of four.
  const auto* presence = arrayOfAtLeast<float>(signal, ARRAY_SEMANTIC_PRESENCESINGLE, 4);
  if (presence == nullptr) {
    qWarning().noquote() << "No array ARRAY_SEMANTIC_PRESENCESINGLE found";
    return std::nullopt;
  }
  const auto* confidence = arrayOfAtLeast<float>(signal, ARRAY_SEMANTIC_PRESENCE_CONFIDENCE, 1);
  if (confidence == nullptr) {
    qWarning().noquote() << "No array ARRAY_SEMANTIC_PRESENCE_CONFIDENCE found";
    return std::nullopt;
  }
  // A NaN state is not 0: it counts as presence.
  ZEVData record = stampedRecord(*frame, !(presence->Get(3) == 0.0f));
  // The factor of 1000 brings the value to the millimetres of the record: 1.5 becomes 1500, and
  // results outside int32_t are saturated.
  record.distance = SaturatingCast<int32_t>(presence->Get(2) * 1000.0f);
  record.confidence = SaturatingCast<int32_t>(confidence->Get(0));
  return record;
}

std::optional<ZEVData> quiralStateRecord(const S::SignalFrame* frame) {
  const auto* signal = getSignal(frame, SIGNAL_SEMANTIC_QUIRAL_STATE);
  if (signal == nullptr) {
    qWarning().noquote() << "No SIGNAL_SEMANTIC_QUIRAL_STATE found";
    return std::nullopt;
  }
  // [detector counter, state] and [distance in metres, confidence in percent].
  const auto* state = arrayOfAtLeast<uint32_t>(signal, ARRAY_SEMANTIC_QUIRAL_STATE, 2);
  const auto* values = arrayOfAtLeast<float>(signal, ARRAY_SEMANTIC_QUIRAL_STATES_FLOAT, 2);
  if (state == nullptr || values == nullptr) {
    qWarning().noquote() << "No arrays ARRAY_SEMANTIC_QUIRAL_STATE and StatesFloat found";
    return std::nullopt;
  }
  // Only element 1 decides presence; the counter in element 0 is not copied, and the record's
  // sequence number comes from the frame.
  ZEVData record = stampedRecord(*frame, state->Get(1) == 3 || state->Get(1) == 4);
  record.distance = SaturatingCast<int32_t>(values->Get(0) * 1000.0f);
  record.confidence = SaturatingCast<int32_t>(values->Get(1));
  return record;
}

// Keeps the order of the bins. A missing array gives an empty axis with skipped at 0, which
// decibelPoints in turn answers with no points.
RangeAxis getRangePoints(const S::Signal* cluster) {
  RangeAxis range;
  const auto* values = findArrayData<float>(cluster, ARRAY_SEMANTIC_RANGE_PER_BIN);
  if (values == nullptr) {
    return range;
  }
  for (const float value : *values) {
    // NaN fails this comparison as well and is counted as skipped. Zero is kept, and 0.25 becomes
    // 25.
    if (value >= 0.0f) {
      range.values.push_back(static_cast<float>(static_cast<double>(value) * 100.0));
    } else {
      ++range.skipped;
    }
  }
  return range;
}

QVector<QPointF> getThresholdPoints(const S::Signal* cluster, const RangeAxis& range) {
  return decibelPoints(cluster, ARRAY_SEMANTIC_THRESHOLD_PER_BIN, range);
}

QVector<QPointF> getPowerPoints(const S::Signal* cluster, const RangeAxis& range) {
  return decibelPoints(cluster, ARRAY_SEMANTIC_POWER_PER_BIN, range);
}

// The axis is built once and handed to both curves, so their points share the same x values and
// count.
std::optional<PowerCurves> clusterPowerCurves(const S::SignalFrame* frame) {
  const auto* cluster = getSignal(frame, SIGNAL_SEMANTIC_CLUSTER);
  if (cluster == nullptr) {
    return std::nullopt;
  }
  const RangeAxis range = getRangePoints(cluster);
  PowerCurves curves;
  curves.thresholds = getThresholdPoints(cluster, range);
  // An empty axis ends here too, because it yields no threshold points. That keeps front() and
  // back() below from being called on an empty vector.
  if (curves.thresholds.isEmpty()) {
    return std::nullopt;
  }
  curves.powers = getPowerPoints(cluster, range);
  if (curves.powers.isEmpty()) {
    return std::nullopt;
  }
  curves.rangeStart = range.values.front();
  curves.rangeEnd = range.values.back();
  curves.count = static_cast<int>(range.values.size());
  return curves;
}

// Walks the bins once and appends to both curves together, so point k of one belongs to the same
// bin as point k of the other.
std::optional<PowerCurves> nodeletPowerCurves(const S::SignalFrame* frame) {
  const auto* signal = getSignal(frame, SIGNAL_SEMANTIC_HUMAN_PRESENCE);
  // The signal may be null here; findArrayData then returns null and the function ends without
  // curves.
  const auto* power = findArrayData<uint32_t>(signal, ARRAY_SEMANTIC_NODELET_POWER);
  if (power == nullptr || power->size() == 0) {
    return std::nullopt;
  }
  // The detector sends its whole range table and thresholds for every range
  // bin; the curves cover the bins it has power values for.
  const flatbuffers::uoffset_t n = power->size();
  const auto* range = arrayOfAtLeast<int16_t>(signal, ARRAY_SEMANTIC_NODELET_RANGE, n);
  const auto* threshold = arrayOfAtLeast<uint16_t>(signal, ARRAY_SEMANTIC_THRESHOLD_PER_BIN, n);
  if (range == nullptr || threshold == nullptr) {
    return std::nullopt;
  }
  const auto* limitArray = findArrayData<int16_t>(signal, ARRAY_SEMANTIC_NODELET_RANGE_LIMIT);
  // 0 stands for no limit. An array with any other length than one is treated like a missing one.
  int16_t limit = limitArray != nullptr && limitArray->size() == 1 ? limitArray->Get(0) : 0;

  PowerCurves curves;
  for (flatbuffers::uoffset_t i = 0; i < n; ++i) {
    // A range equal to the limit is still kept: with a limit of 300, ranges 100, 200, 300 and 400
    // give three bins. The loop ends at the first range beyond it, so later bins are not looked at
    // even if they are nearer.
    if (limit != 0 && static_cast<float>(range->Get(i)) > static_cast<float>(limit)) {
      break;
    }
    // Of two equal neighbouring ranges the later bin is used.
    if (i + 1 < n && range->Get(i + 1) == range->Get(i)) {
      // With ranges 100, 100, 200 this moves from bin 0 to bin 1, so power and threshold both come
      // from bin 1. The test of i + 1 against n keeps the look ahead inside the arrays.
      ++i;
    }
    // A bin without a threshold is left out of both curves, which keeps them equally long and
    // keeps 0 away from the logarithm.
    if (threshold->Get(i) != 0) {
      const double x = range->Get(i);
      // A power of 0 is drawn at 0 dB, the same height as a power of 1, and its bin stays in the
      // curve.
      curves.powers.append(QPointF(x, power->Get(i) == 0 ? 0.0 : decibels(power->Get(i))));
      curves.thresholds.append(QPointF(x, decibels(threshold->Get(i))));
    }
  }
  if (curves.thresholds.isEmpty()) {
    return std::nullopt;
  }
  // Without a limit the axis ends at the last bin with a power value, even if that bin was left
  // out for its zero threshold. n is at least 1 here, so n - 1 cannot wrap.
  if (limit == 0) {
    limit = range->Get(n - 1);
  }
  // The start is the first kept point, which can lie beyond the first bin's range when leading
  // bins have no threshold.
  curves.rangeStart = static_cast<float>(curves.thresholds.front().x());
  curves.rangeEnd = static_cast<float>(limit);
  curves.count = curves.thresholds.size();
  return curves;
}

std::shared_ptr<std::vector<float>> rangeDopplerBlock(const S::SignalFrame* frame) {
  const auto* values = findArrayData<float>(getSignal(frame, SIGNAL_SEMANTIC_RANGEDOPPLER), ARRAY_SEMANTIC_RD_POWER_2D);
  if (values == nullptr) {
    return nullptr;
  }
  // The copy lets the map outlive the buffer of the frame. An array with no elements gives an
  // empty vector, not null.
  return std::make_shared<std::vector<float>>(values->begin(), values->end());
}

}  // namespace Halvex
