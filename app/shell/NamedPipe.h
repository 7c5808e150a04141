#pragma once
// The frame stream: every tapped frame, as the library handed it over,
// written into a named pipe (FIFO) that other programs read. Never blocks:
// without a reader, or with a slow one, frames are dropped whole, so a
// reader always sees complete frames.
#include <QByteArray>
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
  // Frames dropped since the last report because the reader was too slow
  // or a frame could never fit the pipe.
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
  void reportSkipped();

  QByteArray m_path;
  int m_descriptor = -1;
  bool m_created = false;
  uint64_t m_skipped = 0;
};

}  // namespace Halvex
