/*
 * Exercises the byte ring on its own and then the writer thread built around such a queue: order
 * of records, waiting producers, shutdown and the way an error travels back. Collector takes the
 * place of the file. Its gate can park the writer thread inside the callback, so the queue behind
 * it fills on demand. Collected records are compared after Stop has returned, because by then the
 * writer has handed out what was queued.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "Core/Errors.h"
#include "LogCapture.h"
#include "Nodes/File/AsyncFileWriter.h"
#include "Nodes/File/BufferQueue.h"

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::Testing;
using namespace std::chrono_literals;

namespace {

using Record = std::vector<unsigned char>;

Record MakeRecord(size_t size, unsigned char fill) { return Record(size, fill); }

// Collects what the writer thread hands out; can hold it back.
class Collector {
 public:
  // The lambda captures this, so the collector must outlive the writer. Declaring it before the
  // writer ensures that, as locals are destroyed in reverse order.
  FileWriter<unsigned char>::Callback Callback() {
    return [this](gsl::span<const unsigned char> record) {
      std::unique_lock<std::mutex> lock(mutex_);
      // The wait gives up mutex_ while the gate is shut, so Release and Records can still lock it.
      released_.wait(lock, [this] { return open_; });
      records_.emplace_back(record.begin(), record.end());
    };
  }
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  std::vector<Record> Records() {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  // Guarded by mutex_. It starts open, so a test that doesn't call Hold never parks the writer.
  bool open_ = true;
  std::vector<Record> records_;
};

}  // namespace

TEST(BufferQueueTest, RecordsWrapAroundTheRingInOrder) {
  BufferQueue queue(4, 2);  // 8 bytes
  // Pop appends, so after three pops this holds the three records end to end.
  std::vector<uint8_t> out;
  const uint8_t a[] = {1, 2, 3, 4, 5};
  const uint8_t b[] = {6, 7, 8};
  const uint8_t c[] = {9, 10, 11, 12, 13, 14};
  queue.Push(a, a + 5);
  queue.Push(b, b + 3);  // fills the ring exactly
  EXPECT_EQ(queue.Pop(out), 5u);
  // Pushes five of the six bytes of c: 3 bytes still queued plus 5 fill the 8 again, and 14 must
  // not turn up in the output.
  queue.Push(c, c + 5);  // wraps: 0 free at the end after b, 5 at the front
  EXPECT_EQ(queue.Pop(out), 3u);
  EXPECT_EQ(queue.Pop(out), 5u);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  const uint8_t tooMany[9] = {};
  EXPECT_THROW(queue.Push(tooMany, tooMany + 9), BufferQueueFullError);
  // The product 2^80 wraps to 0 in 64 bits, so the constructor has to detect the overflow instead
  // of building an empty ring.
  EXPECT_THROW(BufferQueue(uint64_t{1} << 40, uint64_t{1} << 40), std::length_error);
}

TEST(BufferQueueTest, CloseHandsOutWhatIsQueuedCancelDropsIt) {
  const uint8_t a[] = {1, 2};
  std::vector<uint8_t> out;
  BufferQueue closed(8, 1);
  closed.Push(a, a + 2);
  closed.Close();
  EXPECT_THROW(closed.Push(a, a + 2), OperationCancelledError);
  // Close refuses new records at once but still hands out the queued one; the pop after that
  // throws.
  EXPECT_EQ(closed.Pop(out), 2u);
  EXPECT_THROW(closed.Pop(out), OperationCancelledError);

  BufferQueue cancelled(8, 1);
  cancelled.Push(a, a + 2);
  cancelled.Cancel();
  EXPECT_THROW(cancelled.Pop(out), OperationCancelledError);
}

TEST(AsyncFileWriterTest, AFullQueueMakesTheProducerWaitAndEveryRecordArrivesOnceInOrder) {
  Collector collector;
  AsyncFileWriter writer(collector.Callback(), 16, 4);  // 64 bytes
  collector.Hold();
  std::vector<Record> sent;
  // Four records make 80 bytes, so the last one fits only after the writer thread has taken the
  // first out of the queue.
  for (unsigned char i = 0; i < 4; ++i) {
    sent.push_back(MakeRecord(20, i));
    writer.Write(sent.back());
  }
  // One record is held in the callback, 60 of 64 bytes are queued: the
  // next record waits for room.
  sent.push_back(MakeRecord(20, 4));
  // Needs its own thread, since this one has to open the gate. The task reads sent by reference,
  // so sent must not change before blocked.get().
  auto blocked = std::async(std::launch::async, [&] { writer.Write(sent.back()); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  collector.Release();
  blocked.get();
  for (unsigned char i = 5; i < 40; ++i) {
    // Sizes run from 1 to 17 bytes (i = 16 gives 17, i = 17 gives 1), so records meet the end of
    // the ring at varying offsets.
    sent.push_back(MakeRecord(1 + i % 17, i));
    writer.Write(sent.back());
  }
  writer.Stop();
  EXPECT_EQ(collector.Records(), sent);
}

TEST(AsyncFileWriterTest, StopWritesEverythingQueuedBeforeItReturns) {
  Collector collector;
  AsyncFileWriter writer(collector.Callback(), 64, 16);
  collector.Hold();
  // 640 of 1024 bytes: no Write has to wait although the gate is shut.
  for (unsigned char i = 0; i < 10; ++i) {
    writer.Write(MakeRecord(64, i));
  }
  auto stopping = std::async(std::launch::async, [&] { writer.Stop(); });
  EXPECT_EQ(stopping.wait_for(20ms), std::future_status::timeout);
  collector.Release();
  stopping.get();
  EXPECT_EQ(collector.Records().size(), 10u);
  EXPECT_THROW(writer.Write(MakeRecord(1, 0)), OperationCancelledError);

  // Start after Stop makes the writer accept records again.
  writer.Start();
  writer.Write(MakeRecord(3, 9));
  writer.Stop();
  EXPECT_EQ(collector.Records().back(), MakeRecord(3, 9));
}

TEST(AsyncFileWriterTest, ARecordLargerThanTheQueueIsRefusedAtOnce) {
  Collector collector;
  AsyncFileWriter writer(collector.Callback(), 8, 2);
  writer.Write(MakeRecord(16, 1));  // exactly the capacity
  try {
    // Waiting would never end here, as 17 bytes don't fit even into an empty queue.
    writer.Write(MakeRecord(17, 2));
    FAIL() << "accepted";
  } catch (const FlowProcessError& error) {
    EXPECT_STREQ(error.what(), "Record of 17 bytes exceeds the write queue of 16 bytes");
  }
  writer.Stop();
  EXPECT_EQ(collector.Records(), std::vector<Record>{MakeRecord(16, 1)});
}

TEST(AsyncFileWriterTest, AFailureOfTheWriterThreadIsLoggedAndReachesTheProducer) {
  LogCapture log;
  std::atomic<int> calls{0};
  AsyncFileWriter writer(
      [&](gsl::span<const unsigned char>) {
        if (++calls == 3) {
          throw FlowProcessError("Could not write to file.");
        }
      },
      4, 2);
  // The producer waits for room on a full queue when the thread fails; it
  // must be woken with the error instead of waiting for ever.
  bool failed = false;
  // The queue holds one record of 8 bytes. Which Write meets the error depends on timing, so the
  // loop tries up to 100.
  for (int i = 0; i < 100 && !failed; ++i) {
    try {
      writer.Write(MakeRecord(8, 0));
    } catch (const FlowProcessError& error) {
      EXPECT_STREQ(error.what(), "Could not write to file.");
      failed = true;
    }
  }
  EXPECT_TRUE(failed);
  // The thread hands out nothing more after its failure.
  EXPECT_EQ(calls, 3);
  EXPECT_NO_THROW(writer.Stop());  // reported once
  EXPECT_EQ(log.At(LogLevel::Error), std::vector<std::string>{"Could not write to file."});
}

TEST(AsyncFileWriterTest, AFailureOnTheLastRecordIsReportedByStop) {
  LogCapture log;
  AsyncFileWriter writer([](gsl::span<const unsigned char>) { throw FileError("No space left on device", "/rec"); },
                         64, 2);
  writer.Write(MakeRecord(8, 0));
  // No later Write exists that could carry the error, so Stop has to throw it.
  EXPECT_THROW(writer.Stop(), FileError);
}
