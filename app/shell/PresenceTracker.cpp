/*
 * Turns presence records into a shown state, a keep timer and frame numbers relative to the run. A
 * record has to reach updatePresenceTimerState before setState: the timer starts only while the
 * stored state is still Presence, which marks the moment presence ends.
 */
#include "PresenceTracker.h"

#include <QDateTime>
#include <algorithm>
#include <climits>

namespace Halvex {

namespace {

// Seconds as a timer interval, held to what a timer takes.
int milliseconds(double seconds) {
  return static_cast<int>(std::clamp(seconds * 1000.0, 0.0, static_cast<double>(INT_MAX)));
}

}  // namespace

PresenceTracker::PresenceTracker(QObject* parent) : QObject(parent) {
  m_presenceTimer.setSingleShot(true);
  // Its remaining time is counted down on screen.
  m_presenceTimer.setTimerType(Qt::PreciseTimer);
}

void PresenceTracker::updatePresenceTimerState(const ZEVData& record, double timeout) {
  if (timeout == 0.0) {
    return;
  }
  if (record.state == PresenceState::Presence) {
    // Renewed by each presence record that gets here, so timeoutChanged can measure from the last
    // one.
    m_lastPresenceTime = QDateTime::currentMSecsSinceEpoch();
    m_presenceTimer.stop();
  } else if (record.state == PresenceState::NoPresence && isPresence() && !m_presenceTimer.isActive()) {
    m_presenceTimer.start(milliseconds(timeout));
  }
}

void PresenceTracker::timeoutChanged(double timeout) {
  if (isPresence()) {
    m_presenceTimer.setInterval(milliseconds(timeout));
    return;
  }
  // With presence last seen 10 s ago, a new timeout of 30 s leaves 20 s to run, even when the
  // timer had already expired.
  const double remaining = timeout * 1000.0 - static_cast<double>(QDateTime::currentMSecsSinceEpoch() - m_lastPresenceTime);
  if (remaining > 0) {
    m_presenceTimer.start(milliseconds(remaining / 1000.0));
  } else {
    m_presenceTimer.stop();
    m_presenceTimer.setInterval(milliseconds(timeout));
  }
}

void PresenceTracker::setState(PresenceState state) {
  if (state != m_state) {
    m_state = state;
    Q_EMIT stateChanged();
  }
}

void PresenceTracker::setSequenceNumber(int number) {
  if (number == m_sequenceNumber) {
    return;
  }
  // Frame counters wrap around: count in unsigned arithmetic.
  if (m_sequenceNumber == 0) {
    // A first number of 500 gives the offset 499, so 502 later shows as 3.
    m_sequenceOffset = static_cast<int>(static_cast<unsigned>(number) - 1u);
    m_sequenceNumber = 1;
  } else {
    m_sequenceNumber = static_cast<int>(static_cast<unsigned>(number) - static_cast<unsigned>(m_sequenceOffset));
  }
  Q_EMIT sequenceNumberChanged();
}

}  // namespace Halvex
