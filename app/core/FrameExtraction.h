#pragma once
// What the interface shows, taken out of tapped frames: presence records
// and power-versus-range curves. Every function takes a verified frame (or
// null) and never reads outside an array: an array shorter than what is
// read counts as missing.
#include <QPointF>
#include <QVector>
#include <memory>
#include <optional>
#include <vector>

#include "FrameReaders.h"
#include "ZEVData.h"

namespace Halvex {

// Range values of a cluster frame kept for the plot (metres × 100, from 0 on)
// and how many were dropped.
struct RangeAxis {
  std::vector<float> values;
  unsigned skipped = 0;
};

struct PowerCurves {
  float rangeStart = 0.0f;
  float rangeEnd = 0.0f;
  int count = 0;
  QVector<QPointF> thresholds;
  QVector<QPointF> powers;
};

// A record from a human-presence frame (J5 sensor, nodelet and simple app
// logic); none, with a warning, when the signal or its array is missing.
std::optional<ZEVData> humanPresenceRecord(const S::SignalFrame* frame);
// A record from a presence3 frame of the presence combiner; none, with a
// warning, when the signal or one of its two arrays is missing.
std::optional<ZEVData> presence3Record(const S::SignalFrame* frame);
// A record from a state frame of the Quiral state machine (presence in its
// states 3 and 4); none, with a warning, when the signal or an array is missing.
std::optional<ZEVData> quiralStateRecord(const S::SignalFrame* frame);

RangeAxis getRangePoints(const S::Signal* cluster);
QVector<QPointF> getThresholdPoints(const S::Signal* cluster, const RangeAxis& range);
QVector<QPointF> getPowerPoints(const S::Signal* cluster, const RangeAxis& range);
// Curves of a cluster frame; none when any of its arrays is missing.
std::optional<PowerCurves> clusterPowerCurves(const S::SignalFrame* frame);
// Curves of a nodelet detector frame over its first n bins, n being the
// number of power values; none when an array is missing or too short, or no
// bin has a threshold.
std::optional<PowerCurves> nodeletPowerCurves(const S::SignalFrame* frame);

// A copy of the range-Doppler map of a frame, or none.
std::shared_ptr<std::vector<float>> rangeDopplerBlock(const S::SignalFrame* frame);

}  // namespace Halvex
