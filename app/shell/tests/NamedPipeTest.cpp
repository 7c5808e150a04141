// The frame stream through a real FIFO, with a reader thread of the test.
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "MessageLog.h"
#include "NamedPipe.h"

namespace Halvex {
namespace {

using Testing::MessageLog;
using Frame = std::vector<uint8_t>;

// A size-prefixed frame of `size` bytes in all: length word, then a pattern.
Frame frameOf(size_t size, uint8_t seed) {
  Frame frame(size);
  const uint32_t length = static_cast<uint32_t>(size - 4);
  std::memcpy(frame.data(), &length, 4);
  for (size_t i = 4; i < size; ++i) {
    frame[i] = static_cast<uint8_t>(seed + i * 7);
  }
  return frame;
}

// The reading end of the FIFO, as another program would hold it.
class Reader {
 public:
  explicit Reader(const QByteArray& path) : m_descriptor(::open(path.constData(), O_RDONLY | O_NONBLOCK)) {
    EXPECT_NE(m_descriptor, -1) << std::strerror(errno);
  }
  ~Reader() { closeEnd(); }
  void closeEnd() {
    if (m_descriptor != -1) {
      ::close(m_descriptor);
      m_descriptor = -1;
    }
  }

  // Reads until `count` whole frames arrived or 5 s passed; a frame's bytes
  // must be exactly what was written.
  std::vector<Frame> frames(size_t count) {
    std::vector<Frame> whole;
    for (int waited = 0; whole.size() < count && waited < 5000;) {
      uint8_t chunk[65536];
      const ssize_t got = ::read(m_descriptor, chunk, sizeof chunk);
      if (got > 0) {
        m_pending.insert(m_pending.end(), chunk, chunk + got);
      } else {
        QThread::msleep(1);
        ++waited;
      }
      while (m_pending.size() >= 4) {
        uint32_t length = 0;
        std::memcpy(&length, m_pending.data(), 4);
        if (m_pending.size() < length + 4u) {
          break;
        }
        whole.emplace_back(m_pending.begin(), m_pending.begin() + length + 4);
        m_pending.erase(m_pending.begin(), m_pending.begin() + length + 4);
      }
    }
    return whole;
  }

  size_t leftover() const { return m_pending.size(); }

 private:
  int m_descriptor;
  Frame m_pending;
};

class NamedPipeTest : public testing::Test {
 protected:
  QTemporaryDir folder;
  const QString path = folder.filePath("zev.fifo");
  NamedPipe pipe;
};

TEST_F(NamedPipeTest, WithoutReaderFramesAreDroppedSilentlyAndTheFifoIsOwnerOnly) {
  MessageLog log;
  ASSERT_TRUE(pipe.open(path));
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  for (int i = 0; i < 3; ++i) {
    pipe.newRawData(frameOf(64, 1));
  }
  EXPECT_EQ(log.texts(QtInfoMsg), QStringList({"Creating named pipe " + path}));
  EXPECT_TRUE(log.warnings().isEmpty());

  pipe.close();
  EXPECT_EQ(log.texts(QtInfoMsg).mid(1), QStringList({"Closing named pipe/fifo", "Removing named pipe " + path}));
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(NamedPipeTest, ExistingPathIsNeverUsed) {
  QFile leftover(path);
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.write("keep me");
  leftover.close();
  MessageLog log;
  EXPECT_FALSE(pipe.open(path));
  EXPECT_EQ(log.warnings(), QStringList({QString("Can't create named pipe %1: File exists").arg(path)}));
  pipe.newRawData(frameOf(64, 1));
  pipe.close();
  ASSERT_TRUE(leftover.open(QIODevice::ReadOnly));
  EXPECT_EQ(leftover.readAll(), "keep me");

  MessageLog quiet;
  EXPECT_FALSE(pipe.open(QString()));
  EXPECT_TRUE(quiet.messages().empty());
}

TEST_F(NamedPipeTest, ReaderGetsWholeFramesOfEverySize) {
  ASSERT_TRUE(pipe.open(path));
  Reader reader(QFile::encodeName(path));
  MessageLog log;
  for (const size_t size : {size_t{2048}, size_t{65536}, size_t{262144}}) {
    const Frame frame = frameOf(size, static_cast<uint8_t>(size));
    pipe.newRawData(frame);
    const auto received = reader.frames(1);
    ASSERT_EQ(received.size(), 1u) << size;
    EXPECT_EQ(received[0], frame);
  }
  EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(" | ").toStdString();
  EXPECT_EQ(pipe.skippedFrames(), 0u);
}

// The frames the "Skipped N frames" warnings add up to.
uint64_t reportedSkips(const MessageLog& log, const QString& path) {
  const QRegularExpression report(QString("^Skipped (\\d+) frames that the reader of named pipe %1 had no room for$")
                                      .arg(QRegularExpression::escape(path)));
  uint64_t sum = 0;
  for (const QString& warning : log.warnings()) {
    const auto match = report.match(warning);
    EXPECT_TRUE(match.hasMatch()) << warning.toStdString();
    sum += match.captured(1).toULongLong();
  }
  return sum;
}

TEST_F(NamedPipeTest, SlowReaderMissesWholeFramesOnly) {
  ASSERT_TRUE(pipe.open(path));
  Reader reader(QFile::encodeName(path));
  MessageLog log;
  const Frame frame = frameOf(20000, 3);
  for (int i = 0; i < 40; ++i) {  // far more than the pipe holds
    pipe.newRawData(frame);
  }
  EXPECT_GT(pipe.skippedFrames(), 0u);
  const size_t skipped = pipe.skippedFrames();
  const auto received = reader.frames(40 - skipped);
  EXPECT_EQ(received.size(), 40 - skipped);
  EXPECT_EQ(reader.leftover(), 0u);
  for (const auto& whole : received) {
    EXPECT_EQ(whole, frame);
  }
  pipe.newRawData(frame);
  EXPECT_EQ(reader.frames(1).size(), 1u);
  pipe.close();
  EXPECT_EQ(reportedSkips(log, path), skipped);
}

// A reader that holds the pipe open and never reads: the pipe fills by page
// slots long before its bytes do. Frames are skipped whole and counted, the
// pipe stays open, and the count is reported at most once a second (this
// once gave a warning, a close and a reopen per frame).
TEST_F(NamedPipeTest, FullPipeSkipsFramesWithoutReopeningOrAWarningEach) {
  for (const size_t size : {size_t{2100}, size_t{6000}}) {
    SCOPED_TRACE(size);
    NamedPipe full;
    ASSERT_TRUE(full.open(path));
    Reader idle(QFile::encodeName(path));
    MessageLog log;
    for (int i = 0; i < 2000; ++i) {
      full.newRawData(frameOf(size, static_cast<uint8_t>(i)));
    }
    EXPECT_GT(full.skippedFrames(), 1900u);
    EXPECT_LE(log.warnings().size(), 5);
    EXPECT_EQ(log.texts(QtInfoMsg).filter("Opening named pipe").size(), 1);
    // Once the reader drains the pipe, a frame the pipe took in part is
    // finished before the next: the reader gets whole frames only.
    auto held = idle.frames(2000 - full.skippedFrames() - 1);
    full.newRawData(frameOf(size, 0));
    const size_t whole = 2001 - full.skippedFrames();
    const auto rest = idle.frames(whole - held.size());
    held.insert(held.end(), rest.begin(), rest.end());
    EXPECT_EQ(held.size(), whole);
    EXPECT_EQ(idle.leftover(), 0u);
    for (const Frame& frame : held) {
      EXPECT_EQ(frame.size(), size);
    }
    full.close();
    EXPECT_EQ(reportedSkips(log, path), full.skippedFrames());
  }
}

TEST_F(NamedPipeTest, FrameLargerThanAnyPipeIsSkippedWhole) {
  ASSERT_TRUE(pipe.open(path));
  Reader reader(QFile::encodeName(path));
  MessageLog log;
  pipe.newRawData(frameOf(4 << 20, 1));
  EXPECT_EQ(pipe.skippedFrames(), 1u);
  const Frame small = frameOf(100, 2);
  pipe.newRawData(small);
  EXPECT_EQ(reader.frames(1), std::vector<Frame>({small}));
  EXPECT_EQ(log.warnings().size(), 1);
}

TEST_F(NamedPipeTest, ReaderThatLeavesAndComesBackStartsAtAWholeFrame) {
  ASSERT_TRUE(pipe.open(path));
  MessageLog log;
  {
    Reader first(QFile::encodeName(path));
    pipe.newRawData(frameOf(1000, 1));
    EXPECT_EQ(first.frames(1).size(), 1u);
  }
  pipe.newRawData(frameOf(1000, 2));  // lost: nobody reads
  Reader second(QFile::encodeName(path));
  const Frame next = frameOf(3000, 3);
  pipe.newRawData(next);
  pipe.newRawData(next);
  const auto received = second.frames(2);
  EXPECT_EQ(received, std::vector<Frame>({next, next}));
  EXPECT_TRUE(log.warnings().isEmpty()) << log.warnings().join(" | ").toStdString();
}

}  // namespace
}  // namespace Halvex
