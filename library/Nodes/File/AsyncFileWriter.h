#pragma once
// Writes records on a thread of its own, so the flow thread does not wait
// for the disk while the bounded queue has room. Nothing accepted is lost:
// Stop writes what is queued before it returns, and a failure of the writer
// thread reaches the producer as an exception.
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "Nodes/File/BufferQueue.h"
#include "Nodes/File/FileWriter.h"

namespace Halvex::Corvane {

class AsyncFileWriter : public FileWriter<unsigned char> {
 public:
  // The queue holds blockSize x blockCount bytes; the writer thread starts here.
  AsyncFileWriter(Callback callback, uint64_t blockSize, uint64_t blockCount);
  ~AsyncFileWriter() override;

  // Queues a copy of the record. Throws FlowProcessError for a record larger
  // than the queue, and the writer thread's error once it has failed.
  void Write(gsl::span<const unsigned char> record) override;
  // Writes everything queued, ends the writer thread and rethrows its
  // failure if no Write has reported it yet.
  void Stop() override;
  // Starts a writer thread again after Stop.
  void Start() override;

 private:
  void Run();
  void Finish();
  void ThrowFailure();

  uint64_t blockSize_;
  BufferQueue queue_;
  std::thread thread_;
  std::mutex failureMutex_;
  std::exception_ptr failure_;
  bool failureReported_ = false;
};

}  // namespace Halvex::Corvane
