/*
 * Passes records from the producer to the file callback through a bounded byte queue. Write fills
 * the queue and Run, on its own thread, drains it in blocks; a failure travels back through
 * failure_ and a cancelled queue. Finish closes the queue before joining, since the thread would
 * otherwise wait for more data.
 */
#include "Nodes/File/AsyncFileWriter.h"

#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Log.h"

namespace Halvex::Corvane {

AsyncFileWriter::AsyncFileWriter(Callback callback, uint64_t blockSize, uint64_t blockCount)
    : FileWriter(std::move(callback)), blockSize_(blockSize), queue_(blockSize, blockCount) {
  // Started in the body because Run uses failureMutex_ and failure_, which are declared after
  // thread_ and must already exist.
  thread_ = std::thread(&AsyncFileWriter::Run, this);
}

AsyncFileWriter::~AsyncFileWriter() { Finish(); }

void AsyncFileWriter::Write(gsl::span<const unsigned char> record) {
  try {
    queue_.Push(record.data(), record.data() + record.size());
  } catch (const BufferQueueFullError&) {
    throw FlowProcessError("Record of " + std::to_string(record.size()) + " bytes exceeds the write queue of " +
                           std::to_string(queue_.Capacity()) + " bytes");
  } catch (const OperationCancelledError&) {
    // The writer thread cancels the queue when it fails.
    ThrowFailure();
    // Reached once the failure has been reported; later writes get the cancellation itself.
    throw;
  }
}

void AsyncFileWriter::Stop() {
  Finish();
  ThrowFailure();
}

void AsyncFileWriter::Start() {
  // A thread that failed stays joinable until Stop, so Start has no effect before then.
  if (thread_.joinable()) {
    return;
  }
  queue_.Reopen();
  {
    std::lock_guard<std::mutex> lock(failureMutex_);
    failure_ = nullptr;
    failureReported_ = false;
  }
  thread_ = std::thread(&AsyncFileWriter::Run, this);
}

void AsyncFileWriter::Finish() {
  queue_.Close();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void AsyncFileWriter::ThrowFailure() {
  std::lock_guard<std::mutex> lock(failureMutex_);
  if (failure_ && !failureReported_) {
    failureReported_ = true;
    std::rethrow_exception(failure_);
  }
}

void AsyncFileWriter::Run() {
  std::vector<unsigned char> buffer;
  buffer.reserve(blockSize_);
  std::exception_ptr failure;
  try {
    for (;;) {
      buffer.clear();
      const auto length = queue_.Pop(buffer);
      callback_({buffer.data(), static_cast<size_t>(length)});
    }
  } catch (const OperationCancelledError&) {
    // The normal end: a closed and drained queue also leaves the loop this way.
    return;
  } catch (const std::exception& error) {
    CORVANE_LOG(LogLevel::Error) << error.what();
    failure = std::current_exception();
  } catch (...) {
    CORVANE_LOG(LogLevel::Error) << "Unknown Exception.";
    failure = std::current_exception();
  }
  {
    // Stored before Cancel, so a producer woken by it finds the cause.
    std::lock_guard<std::mutex> lock(failureMutex_);
    failure_ = failure;
  }
  // Wakes a producer waiting for room that would never come.
  queue_.Cancel();
}

}  // namespace Halvex::Corvane
