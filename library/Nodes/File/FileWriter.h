#pragma once
// A writer accepts records in order and hands each one, unchanged and in
// the same order, to the write callback of its owner.
#include <functional>
#include <utility>

#include <gsl/span>

namespace Halvex::Corvane {

template <typename T>
class FileWriter {
 public:
  using Callback = std::function<void(gsl::span<const T>)>;

  explicit FileWriter(Callback callback) : callback_(std::move(callback)) {}
  virtual ~FileWriter() = default;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  virtual void Write(gsl::span<const T> record) = 0;
  // Ends writing once every record accepted so far has been written.
  virtual void Stop() {}
  virtual void Start() {}

 protected:
  Callback callback_;
};

// Writes on the caller's thread; errors of the callback reach the caller.
class SyncFileWriter : public FileWriter<unsigned char> {
 public:
  using FileWriter::FileWriter;
  void Write(gsl::span<const unsigned char> record) override { callback_(record); }
};

}  // namespace Halvex::Corvane
