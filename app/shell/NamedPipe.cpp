/*
 * Streams raw frames to another process through a named pipe without ever waiting for the reader.
 * open() creates the path, and the write end is opened only when a frame arrives and a reader
 * exists. Frames that find no room are dropped whole, while the rest of a partly written frame
 * stays in m_unwritten and goes out before anything newer, so the reader's framing holds. Losing
 * the reader or failing to write closes the descriptor, and a later frame tries to open it again;
 * close() also removes the path.
 */
#include "NamedPipe.h"

#include <QDebug>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Halvex {

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The largest capacity an unprivileged process may give a pipe.
int largestPipeCapacity() {
  // Read once per process; 1 MiB is assumed when the file can't be read or holds no positive
  // number.
  static const int largest = [] {
    int value = 0;
    if (FILE* limit = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
      if (std::fscanf(limit, "%d", &value) != 1) {
        value = 0;
      }
      std::fclose(limit);
    }
    return value > 0 ? value : 1 << 20;
  }();
  return largest;
}

}  // namespace

NamedPipe::NamedPipe(QObject* parent) : QObject(parent) {}

NamedPipe::~NamedPipe() { close(); }

bool NamedPipe::open(const QString& name) {
  if (name.isEmpty()) {
    return false;
  }
  m_path = name.toLocal8Bit();
  // Owner-only: the frames are the user's data; an existing path of any
  // kind makes this fail, so nothing else is ever written through it.
  if (::mkfifo(m_path.constData(), 0600) != 0) {
    qWarning().noquote() << QString("Can't create named pipe %1: %2").arg(QString::fromLocal8Bit(m_path), systemError(errno));
    return false;
  }
  // Applies to the whole process. Without it, writing after the reader has left would end the
  // program; now write() fails with EPIPE, which writeUnwritten handles.
  std::signal(SIGPIPE, SIG_IGN);
  // Marks the path as made by this object; close() removes it only then, so a file that was
  // already there survives a failed open.
  m_created = true;
  m_skipped = 0;
  m_unreported = 0;
  m_sinceReport.invalidate();
  qInfo().noquote() << QString("Creating named pipe %1").arg(name);
  return true;
}

void NamedPipe::newRawData(std::vector<uint8_t> data) {
  if (!m_created || (m_descriptor == -1 && !openForWriting())) {
    return;
  }
  if (readerGone()) {
    // As a write would have failed with a broken pipe: the frame is lost,
    // the next one opens the pipe again.
    closeDescriptor();
    return;
  }
  // The rest of the previous frame has to go first. If some of it remains, or the write fails, the
  // new frame is dropped rather than mixed into the old one.
  if (!m_unwritten.empty() && (!writeUnwritten() || !m_unwritten.empty())) {
    skip();
    return;
  }
  if (!fits(data.size())) {
    skip();
    return;
  }
  m_unwritten = std::move(data);
  // Tells a frame that was not taken at all from one taken in part. If 4096 of 10000 bytes were
  // written, the other 5904 must follow later; if none were, the whole frame can be dropped
  // unseen.
  const size_t size = m_unwritten.size();
  if (!writeUnwritten()) {
    return;
  }
  // The pipe fills by page slots, not bytes: a full one takes nothing.
  if (m_unwritten.size() == size) {
    m_unwritten.clear();
    skip();
    return;
  }
  reportSkipped(false);
}

// True means the descriptor is still usable, not that everything was written: a full pipe (EAGAIN)
// leaves m_unwritten unchanged. On false the descriptor is closed and the rest discarded.
bool NamedPipe::writeUnwritten() {
  const ssize_t written = ::write(m_descriptor, m_unwritten.data(), m_unwritten.size());
  if (written >= 0) {
    m_unwritten.erase(m_unwritten.begin(), m_unwritten.begin() + written);
    return true;
  }
  const int error = errno;
  if (error == EAGAIN) {
    return true;
  }
  if (error != EPIPE) {
    qWarning().noquote() << QString("Error while writing to named pipe %1: %2")
                                .arg(QString::fromLocal8Bit(m_path), systemError(error));
  }
  // The reader sees an end of file and starts its framing over.
  closeDescriptor();
  return false;
}

void NamedPipe::skip() {
  ++m_skipped;
  ++m_unreported;
  reportSkipped(false);
}

bool NamedPipe::openForWriting() {
  // O_NONBLOCK makes the open fail at once when nobody reads, where it would otherwise wait, and
  // keeps later writes from blocking. O_NOFOLLOW refuses a symbolic link at the path.
  const int descriptor = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor == -1) {
    if (errno != ENXIO) {  // ENXIO: no reader yet, the frame is lost
      qWarning().noquote() << QString("Error while opening named pipe %1: %2")
                                  .arg(QString::fromLocal8Bit(m_path), systemError(errno));
    }
    return false;
  }
  struct stat status {};
  // Checks the opened descriptor and not the path, since the path may have been replaced after
  // mkfifo.
  if (::fstat(descriptor, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    qWarning().noquote() << QString("Error while opening named pipe %1: %2")
                                .arg(QString::fromLocal8Bit(m_path), QStringLiteral("not a named pipe"));
    ::close(descriptor);
    return false;
  }
  m_descriptor = descriptor;
  qInfo().noquote() << QString("Opening named pipe %1").arg(QString::fromLocal8Bit(m_path));
  return true;
}

// POLLERR is reported even with no events requested, and the zero timeout makes this return
// immediately.
bool NamedPipe::readerGone() const {
  pollfd state{m_descriptor, 0, 0};
  return ::poll(&state, 1, 0) == 1 && (state.revents & POLLERR) != 0;
}

// With a capacity of 65536 and 60000 bytes queued, 5536 are free, so a frame of 5000 fits and one
// of 6000 is skipped. A frame larger than the capacity first tries to enlarge the pipe; the kernel
// may round up, so the returned size is used.
bool NamedPipe::fits(size_t size) {
  int capacity = ::fcntl(m_descriptor, F_GETPIPE_SZ);
  if (capacity > 0 && size > static_cast<size_t>(capacity) && size <= static_cast<size_t>(largestPipeCapacity())) {
    const int raised = ::fcntl(m_descriptor, F_SETPIPE_SZ, static_cast<int>(size));
    capacity = raised > 0 ? raised : capacity;
  }
  int queued = 0;
  if (capacity <= 0 || ::ioctl(m_descriptor, FIONREAD, &queued) != 0) {
    return true;  // nothing known: a short write closes the descriptor instead
  }
  return size <= static_cast<size_t>(capacity - queued);
}

// Limits the warning to one per second; the first loss is reported at once because the timer is
// not yet valid. `now` skips the wait, so closing does not swallow the last count.
void NamedPipe::reportSkipped(bool now) {
  constexpr qint64 kReportInterval_ms = 1000;
  if (m_unreported == 0 || (!now && m_sinceReport.isValid() && m_sinceReport.elapsed() < kReportInterval_ms)) {
    return;
  }
  qWarning().noquote() << QString("Skipped %1 frames that the reader of named pipe %2 had no room for")
                              .arg(m_unreported)
                              .arg(QString::fromLocal8Bit(m_path));
  m_unreported = 0;
  m_sinceReport.start();
}

void NamedPipe::closeDescriptor() {
  if (::close(m_descriptor) != 0) {
    qWarning().noquote() << QString("Can't close named pipe %1: %2").arg(QString::fromLocal8Bit(m_path), systemError(errno));
  }
  m_descriptor = -1;
  // The rest of a cut frame must not reach the next reader, who has to start at a frame boundary.
  m_unwritten.clear();
}

// Does nothing unless open() succeeded, so the destructor may follow an explicit close.
void NamedPipe::close() {
  if (!m_created) {
    return;
  }
  qInfo().noquote() << "Closing named pipe/fifo";
  reportSkipped(true);
  if (m_descriptor != -1) {
    closeDescriptor();
  }
  const QString path = QString::fromLocal8Bit(m_path);
  if (::unlink(m_path.constData()) == 0) {
    qInfo().noquote() << QString("Removing named pipe %1").arg(path);
  } else {
    qWarning().noquote() << QString("Can't remove named pipe %1: %2").arg(path, systemError(errno));
  }
  m_created = false;
}

}  // namespace Halvex
