/*
 * Opens and reads files while turning away directories, FIFOs and devices. ReadRegularFile gets
 * its descriptor from OpenRegularFile, which tests the opened descriptor rather than the path, so
 * the file tested is the file read. CheckRegularFileOrMissing applies the same type test to a path
 * without opening it. A local guard closes the descriptor when an exception leaves either of the
 * first two.
 */
#include "Core/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "Core/Errors.h"

namespace Halvex::Corvane {

namespace {

class Descriptor {
 public:
  explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return descriptor_; }
  int Release() {
    const int descriptor = descriptor_;
    // The -1 keeps the destructor from closing a descriptor that now belongs to the caller.
    descriptor_ = -1;
    return descriptor;
  }

 private:
  int descriptor_;
};

// FileError naming the path unless `status` is a regular file's.
void RefuseAllButRegular(const struct stat& status, const std::string& path) {
  if (S_ISDIR(status.st_mode)) {
    throw FileError(std::strerror(EISDIR), path);
  }
  if (!S_ISREG(status.st_mode)) {
    throw FileError("not a regular file", path);
  }
}

}  // namespace

int OpenRegularFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO returns at once and can be refused.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) {
    throw FileOpenError(std::strerror(errno), path);
  }
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) {
    throw FileError(std::strerror(errno), path);
  }
  RefuseAllButRegular(status, path);
  // O_NONBLOCK was needed only for the open; it is cleared here with the other status flags kept.
  const int flags = ::fcntl(file.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw FileError(std::strerror(errno), path);
  }
  return file.Release();
}

std::vector<uint8_t> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
  Descriptor file(OpenRegularFile(path));
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  while (true) {
    const ssize_t count = ::read(file.Get(), chunk, sizeof chunk);
    // A signal arrived before any byte was read, so the read is simply repeated.
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0) {
      throw FileError(std::strerror(errno), path);
    }
    if (count == 0) {
      return bytes;
    }
    // Checked as it grows: the file may grow while it is read.
    if (bytes.size() + static_cast<std::size_t>(count) > maxBytes) {
      // Exactly maxBytes still passes: with a limit of 100000, chunks of 65536 and 34464 bytes are
      // accepted, one more byte throws.
      throw FileError("larger than " + std::to_string(maxBytes) + " bytes", path);
    }
    bytes.insert(bytes.end(), chunk, chunk + count);
  }
}

void CheckRegularFileOrMissing(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    RefuseAllButRegular(status, path);
  }
}

}  // namespace Halvex::Corvane
