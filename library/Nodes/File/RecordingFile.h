#pragma once
// The output file of a recording, written through a buffered stream with a
// buffer of kBufferSize bytes. A write to a pipe whose reader has gone fails
// with EPIPE like any failed write; SIGPIPE never reaches the host. Split
// files are created exclusively so that no existing recording is ever
// truncated; a named pipe is created with owner-only access and never
// replaces a file that is not a pipe.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include <gsl/span>

namespace Halvex::Corvane {

class RecordingFile {
 public:
  static constexpr std::size_t kBufferSize = std::size_t{1} << 20;

  RecordingFile() = default;
  ~RecordingFile();
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Creates or truncates `path`.
  void OpenTruncating(const std::string& path);
  // Creates a new file: `path`, or when that exists `path` with "_1", "_2",
  // ... before its extension. Returns the name taken.
  std::string OpenNew(const std::string& path);
  // Opens the named pipe at `path`, creating it (mode 0600) when missing.
  void OpenPipe(const std::string& path);

  bool IsOpen() const { return file_ != nullptr; }
  // One record in one write; false when the stream failed (errno tells why).
  bool Write(gsl::span<const uint8_t> bytes);
  bool Flush();
  bool Failed() const { return failed_; }
  // Bytes written to the current file.
  uint64_t Position() const { return position_; }
  // Flushes and closes; false when the last bytes could not be written.
  bool Close();

 private:
  void Adopt(int descriptor, const std::string& path);

  std::FILE* file_ = nullptr;
  // The stream's buffer, kept from file to file.
  std::unique_ptr<char[]> buffer_;
  uint64_t position_ = 0;
  bool failed_ = false;
};

}  // namespace Halvex::Corvane
