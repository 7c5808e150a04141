#pragma once
// Reads little-endian fields one after another from a byte span, without
// copying the span.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <flatbuffers/base.h>
#include <gsl/span>

namespace Halvex::Corvane {

template <typename CharT>
class InputByteStream {
  static_assert(sizeof(CharT) == 1, "a byte stream reads single bytes");

 public:
  explicit InputByteStream(gsl::span<const uint8_t> bytes)
      : bytes_(reinterpret_cast<const CharT*>(bytes.data()), bytes.size()) {}

  template <typename T>
  T Read() {
    if (bytes_.size() - position_ < sizeof(T)) {
      throw std::out_of_range("InputByteStream: read past the end");
    }
    T value;
    std::memcpy(&value, bytes_.data() + position_, sizeof(T));
    position_ += sizeof(T);
    return flatbuffers::EndianScalar(value);
  }
  // Reads and drops `count` fields of type T.
  template <typename T>
  void Skip(size_t count = 1) {
    for (size_t i = 0; i < count; ++i) {
      Read<T>();
    }
  }
  size_t Position() const { return position_; }

 private:
  gsl::span<const CharT> bytes_;
  size_t position_ = 0;
};

}  // namespace Halvex::Corvane
