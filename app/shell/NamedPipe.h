#pragma once
// The frame stream: every tapped frame, as the library handed it over,
// written into a named pipe (FIFO) that other programs read. Never blocks:
// without a reader, or with a slow one, frames are dropped whole, so a
// reader always sees complete frames. A frame the pipe took only in part is
// finished before the next one starts.
#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <cstdint>
#include <vector>

namespace Halvex {

class NamedPipe : public QObject {
  Q_OBJECT

 public:
  explicit NamedPipe(QObject* parent = nullptr);
  ~NamedPipe() override;

  // Creates the FIFO (owner-only); false, with a warning, when that fails,
  // also when something already exists at the path.
  bool open(const QString& name);
  bool isOpen() const { return m_created; }
  // Frames dropped since the pipe was opened because the reader was too
  // slow or a frame could never fit the pipe; reported at most once a second.
  uint64_t skippedFrames() const { return m_skipped; }

 public Q_SLOTS:
  void newRawData(std::vector<uint8_t> data);
  void close();

 private:
  bool openForWriting();
  void closeDescriptor();
  // The last reader has closed its end.
  bool readerGone() const;
  // Room for the frame in the pipe, raising its capacity when it is too small.
  bool fits(size_t size);
  // Writes what the pipe takes of m_unwritten; false on an error that
  // closed the descriptor.
  bool writeUnwritten();
  void skip();
  // The count of skipped frames not yet reported, when a second has passed
  // since the last report or `now` is set.
  void reportSkipped(bool now);

  QByteArray m_path;
  int m_descriptor = -1;
  bool m_created = false;
  uint64_t m_skipped = 0;
  uint64_t m_unreported = 0;
  QElapsedTimer m_sinceReport;
  // The rest of a frame the pipe took only in part.
  std::vector<uint8_t> m_unwritten;
};

}  // namespace Halvex
