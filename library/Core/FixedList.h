#pragma once
// A list of fixed capacity that lives on the stack. Growing past the capacity
// throws FixedListOverflow, a std::bad_alloc whose text callers and logs
// already know from the flows' fixed-capacity lists.
#include <cstddef>
#include <new>
#include <string>
#include <utility>

#include <boost/container/static_vector.hpp>

namespace Halvex::Corvane {

class FixedListOverflow : public std::bad_alloc {
 public:
  const char* what() const noexcept override { return "boost::container::bad_alloc thrown"; }
};

// For a count checked against a fixed capacity before anything is stored:
// logs at Error level which limit `value` passed ("<what>: <value> is more
// than the limit of <limit>"), which the exception's text does not say, then
// throws FixedListOverflow.
[[noreturn]] void ThrowPastCapacity(const std::string& what, std::size_t value, std::size_t limit);

template <typename T, std::size_t Capacity>
class FixedList : public boost::container::static_vector<T, Capacity> {
  using Base = boost::container::static_vector<T, Capacity>;

 public:
  using Base::Base;

  void push_back(const T& value) {
    CheckRoom();
    Base::push_back(value);
  }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    CheckRoom();
    return Base::emplace_back(std::forward<Args>(args)...);
  }

 private:
  void CheckRoom() const {
    if (this->size() == Capacity) {
      throw FixedListOverflow();
    }
  }
};

}  // namespace Halvex::Corvane
