#pragma once
// A cursor over size-prefixed FlatBuffers buffers placed back to back, as
// parameter files and the parameter vectors of a linear flow hold them.
// Every item is verified before it becomes current.
#include <cstdint>
#include <stdexcept>

#include <flatbuffers/flatbuffers.h>
#include <gsl/span>

#include "Core/Schema.h"

namespace Halvex::Corvane {

template <typename Root>
class FBEnumerator {
 public:
  explicit FBEnumerator(gsl::span<const uint8_t> bytes) : remaining_(bytes) {}

  // False at the end; up to four trailing bytes are ignored.
  bool MoveNext() {
    constexpr size_t prefix = sizeof(flatbuffers::uoffset_t);
    if (remaining_.size() <= prefix) {
      return false;
    }
    // 64-bit so that a length word near 2^32 cannot wrap into a short item.
    const uint64_t length = uint64_t{flatbuffers::ReadScalar<flatbuffers::uoffset_t>(remaining_.data())} + prefix;
    if (length > remaining_.size()) {
      throw std::runtime_error("FB buffer is incomplete");
    }
    const auto item = remaining_.first(static_cast<size_t>(length));
    auto verifier = Serialization::MakeVerifier(item.data(), item.size());
    if (!verifier.template VerifySizePrefixedBuffer<Root>(nullptr)) {
      throw std::runtime_error("FB buffer verify failed");
    }
    current_ = item;
    remaining_ = remaining_.subspan(item.size());
    return true;
  }

  // The current item, length word included.
  gsl::span<const uint8_t> Current() const { return current_; }

 private:
  gsl::span<const uint8_t> remaining_;
  gsl::span<const uint8_t> current_;
};

using ParameterSetEnumerator = FBEnumerator<Serialization::ParameterSet>;

}  // namespace Halvex::Corvane
