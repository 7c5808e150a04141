#include "Nodes/File/RecordingFile.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <ctime>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>

#include "Core/Errors.h"

namespace Halvex::Corvane {

namespace {

constexpr mode_t kFileMode = 0644;
constexpr mode_t kPipeMode = 0600;
constexpr int kMaxNameAttempts = 10000;

std::string NumberedName(const std::string& path, int number) {
  const boost::filesystem::path file(path);
  const std::string extension = file.extension().string();
  return path.substr(0, path.size() - extension.size()) + "_" + std::to_string(number) + extension;
}

// Blocks SIGPIPE on this thread while a stream call may write, and takes
// back a SIGPIPE raised meanwhile, so that a pipe without reader fails the
// write with EPIPE instead of ending the process.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    // One pending before us belongs to someone else and stays pending.
    alreadyPending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
  }
  ~SigpipeBlocked() {
    const int error = errno;
    if (!alreadyPending_) {
      const timespec noWait{};
      while (::sigtimedwait(&pipeSet_, nullptr, &noWait) == SIGPIPE) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    errno = error;
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipeSet_;
  sigset_t previous_;
  bool alreadyPending_ = false;
};

}  // namespace

RecordingFile::~RecordingFile() {
  if (file_ != nullptr) {
    const SigpipeBlocked blocked;
    std::fclose(file_);
  }
}

void RecordingFile::OpenTruncating(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (descriptor < 0) {
    throw FileError(std::strerror(errno), path);
  }
  Adopt(descriptor, path);
}

std::string RecordingFile::OpenNew(const std::string& path) {
  std::string name = path;
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    const int descriptor = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (descriptor >= 0) {
      Adopt(descriptor, name);
      return name;
    }
    if (errno != EEXIST) {
      throw FileError(std::strerror(errno), name);
    }
    name = NumberedName(path, attempt);
  }
  throw FileError("No free file name", path);
}

void RecordingFile::OpenPipe(const std::string& path) {
  if (::mkfifo(path.c_str(), kPipeMode) != 0 && errno != EEXIST) {
    throw FileError(std::strerror(errno), path);
  }
  // Without O_CREAT and O_TRUNC an existing regular file is left untouched;
  // it is refused below. Opening for writing waits for a reader.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (descriptor < 0) {
    throw FileError(std::strerror(errno), path);
  }
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISFIFO(status.st_mode)) {
    ::close(descriptor);
    throw FileError("Exists and is not a named pipe", path);
  }
  Adopt(descriptor, path);
}

void RecordingFile::Adopt(int descriptor, const std::string& path) {
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    throw FileError(std::strerror(error), path);
  }
  if (!buffer_) {
    buffer_ = std::make_unique<char[]>(kBufferSize);
  }
  // Large writes: the default buffer of a few KiB costs a system call per record.
  std::setvbuf(file, buffer_.get(), _IOFBF, kBufferSize);
  file_ = file;
  position_ = 0;
  failed_ = false;
}

bool RecordingFile::Write(gsl::span<const uint8_t> bytes) {
  // Most records only fill the buffer: no signal masks for them.
  std::optional<SigpipeBlocked> blocked;
  if (__fpending(file_) + bytes.size() >= kBufferSize) {
    blocked.emplace();
  }
  if (failed_ || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    failed_ = true;
    return false;
  }
  position_ += bytes.size();
  return true;
}

bool RecordingFile::Flush() {
  const SigpipeBlocked blocked;
  if (failed_ || std::fflush(file_) != 0) {
    failed_ = true;
  }
  return !failed_;
}

bool RecordingFile::Close() {
  if (file_ == nullptr) {
    return true;
  }
  const bool flushed = Flush();
  const SigpipeBlocked blocked;
  const bool closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return flushed && closed;
}

}  // namespace Halvex::Corvane
