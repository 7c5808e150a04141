#pragma once
// What the presence records of a run add up to: the presence shown, the
// presence-keep timer that holds the display on for the chosen timeout after
// presence ends, and frame numbers counted from the run's first record.
#include <QObject>
#include <QTimer>

#include "ZEVData.h"

namespace Halvex {

class PresenceTracker : public QObject {
  Q_OBJECT

 public:
  explicit PresenceTracker(QObject* parent = nullptr);

  PresenceState state() const { return m_state; }
  bool isPresence() const { return m_state == PresenceState::Presence; }
  // Presence, or the keep timer still running after it.
  bool timeoutState() const { return isPresence() || m_presenceTimer.isActive(); }
  // Milliseconds left on the keep timer; -1 when it is not running.
  int remainingTime() const { return m_presenceTimer.remainingTime(); }
  int sequenceNumber() const { return m_sequenceNumber; }

  // Starts or stops the keep timer for a new record (before its state is taken).
  void updatePresenceTimerState(const ZEVData& record, double timeout);
  // The user moved the timeout: the timer keeps the time since presence ended.
  void timeoutChanged(double timeout);
  void stopTimer() { m_presenceTimer.stop(); }
  void setState(PresenceState state);
  // The first number of a run shows as 1, the next ones relative to it.
  void setSequenceNumber(int number);
  // A new run: its first record starts the numbering again (no notification).
  void restartNumbering() { m_sequenceNumber = 0; }

 Q_SIGNALS:
  void stateChanged();
  void sequenceNumberChanged();

 private:
  PresenceState m_state = PresenceState::Unknown;
  int m_sequenceNumber = 0;
  int m_sequenceOffset = 0;
  QTimer m_presenceTimer;
  qint64 m_lastPresenceTime = 0;
};

}  // namespace Halvex
