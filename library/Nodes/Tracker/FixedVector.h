#pragma once
// Inline vectors and tables of the tracker. Indexing a mutable vector at or
// beyond its size grows it to that index + 1 (new elements value-initialised),
// so per-mode and per-node tables fill as they are written; an index at or
// beyond the capacity is refused with std::out_of_range, as is any other
// write past the capacity. A read-only vector never grows: reading beyond
// its size is refused the same way.
#include <cstddef>
#include <initializer_list>
#include <stdexcept>

#include <boost/container/static_vector.hpp>

namespace mht {

[[noreturn]] inline void ThrowBeyondCapacity() {
  throw std::out_of_range("index beyond the capacity of a fixed-capacity vector");
}
[[noreturn]] inline void ThrowBeyondSize() { throw std::out_of_range("index beyond the size of a fixed-capacity vector"); }

template <typename T, std::size_t N>
class FixedVector {
  using Storage = boost::container::static_vector<T, N>;

 public:
  using value_type = T;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  FixedVector() = default;
  FixedVector(std::size_t count, const T& value) { resize(count, value); }
  FixedVector(std::initializer_list<T> values) {
    for (const T& value : values) {
      push_back(value);
    }
  }

  static constexpr std::size_t capacity() { return N; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }

  T& operator[](std::size_t i) {
    if (i >= items_.size()) {
      resize(i + 1);
    }
    return items_[i];
  }
  const T& operator[](std::size_t i) const { return at(i); }
  // Checked against the size, never grows.
  const T& at(std::size_t i) const {
    if (i >= items_.size()) {
      ThrowBeyondSize();
    }
    return items_[i];
  }

  void push_back(const T& value) {
    if (items_.size() == N) {
      ThrowBeyondCapacity();
    }
    items_.push_back(value);
  }
  void resize(std::size_t count, const T& value = T()) {
    if (count > N) {
      ThrowBeyondCapacity();
    }
    items_.resize(count, value);
  }
  // Removes element i; the later elements move down one place.
  void erase(std::size_t i) {
    if (i >= items_.size()) {
      ThrowBeyondSize();
    }
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  void clear() { items_.clear(); }

  T* data() { return items_.data(); }
  const T* data() const { return items_.data(); }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  friend bool operator==(const FixedVector& a, const FixedVector& b) { return a.items_ == b.items_; }
  friend bool operator!=(const FixedVector& a, const FixedVector& b) { return !(a == b); }

 private:
  Storage items_;
};

// R rows of up to C elements; table[r][c] is row r, element c.
template <typename T, std::size_t R, std::size_t C>
using FixedTable = FixedVector<FixedVector<T, C>, R>;

// A full R x C table of one value.
template <typename T, std::size_t R, std::size_t C>
FixedTable<T, R, C> FilledTable(const T& value) {
  return FixedTable<T, R, C>(R, FixedVector<T, C>(C, value));
}

}  // namespace mht
