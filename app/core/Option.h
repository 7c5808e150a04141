#pragma once
// Base of every entry of a product definition: one plain record of what was
// read, and whether the entry may be used.

namespace Halvex {

template <typename Info>
class Option {
 public:
  Option() = default;
  explicit Option(const Info& info) : m_info(info) {}
  virtual ~Option() = default;
  Option(const Option&) = default;
  Option& operator=(const Option&) = default;

  virtual bool isValid() const = 0;

  const Info& info() const { return m_info; }

 protected:
  Info m_info;
};

}  // namespace Halvex
