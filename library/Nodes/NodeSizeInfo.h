#pragma once
// The size record a node unit exports for tools that inspect the library:
// for every registered name "{SizeInfo:" + the node object's size as seven
// decimal digits + ":" + the name + "}", concatenated in registration order,
// as one constant text in read-only data.
//
//   CORVANE_SIZE_INFO(size_info_myNode, SizeInfo::Record<sizeof(MyNode)>("myNode"),
//                     SizeInfo::Record<sizeof(MyNode<16>)>("myNode_16"));
#include <cstddef>

namespace Halvex::Corvane::SizeInfo {

// A zero-terminated text of N - 1 characters.
template <std::size_t N>
struct Text {
  char chars[N];
};

template <std::size_t Size, std::size_t L>
constexpr Text<L + 19> Record(const char (&name)[L]) {
  static_assert(Size < 10000000, "seven digits");
  constexpr char kHead[] = "{SizeInfo:";
  Text<L + 19> text{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < sizeof(kHead) - 1; ++i) {
    text.chars[at++] = kHead[i];
  }
  std::size_t divisor = 1000000;
  for (int digit = 0; digit < 7; ++digit, divisor /= 10) {
    text.chars[at++] = static_cast<char>('0' + (Size / divisor) % 10);
  }
  text.chars[at++] = ':';
  for (std::size_t i = 0; i + 1 < L; ++i) {
    text.chars[at++] = name[i];
  }
  text.chars[at++] = '}';
  text.chars[at] = '\0';
  return text;
}

template <std::size_t A, std::size_t B>
constexpr Text<A + B - 1> Concat(const Text<A>& a, const Text<B>& b) {
  Text<A + B - 1> text{};
  for (std::size_t i = 0; i + 1 < A; ++i) {
    text.chars[i] = a.chars[i];
  }
  for (std::size_t i = 0; i < B; ++i) {
    text.chars[A - 1 + i] = b.chars[i];
  }
  return text;
}

template <std::size_t A>
constexpr Text<A> Concat(const Text<A>& a) {
  return a;
}

template <std::size_t A, typename... Rest>
constexpr auto Concat(const Text<A>& a, const Rest&... rest) {
  return Concat(a, Concat(rest...));
}

}  // namespace Halvex::Corvane::SizeInfo

// Defines the exported constant `symbol` (C linkage) holding the records.
#define CORVANE_SIZE_INFO(symbol, ...)                                                         \
  extern "C" {                                                                                 \
  extern const decltype(::Halvex::Corvane::SizeInfo::Concat(__VA_ARGS__)) symbol;              \
  }                                                                                            \
  constexpr decltype(::Halvex::Corvane::SizeInfo::Concat(__VA_ARGS__)) symbol =                \
      ::Halvex::Corvane::SizeInfo::Concat(__VA_ARGS__)
