#pragma once
// Reading tapped frames with the program's own schema readers. Every tapped
// buffer is verified once (frameFromTap); the readers below then only look
// things up.
#include <cstddef>
#include <cstdint>

#include "frames/ParameterSet_generated.h"
#include "frames/SignalFrame_generated.h"

namespace Halvex {

namespace S = Serialization;

constexpr uint32_t fnv1a(const char* text) {
  uint32_t hash = 0x811c9dc5u;
  for (; *text != '\0'; ++text) {
    hash = (hash ^ static_cast<uint8_t>(*text)) * 16777619u;
  }
  return hash;
}

// The frame of a size-prefixed SignalFrame buffer whose length word matches
// its size and whose tables, and nested state changes, are well-formed;
// null otherwise.
const S::SignalFrame* frameFromTap(const uint8_t* data, size_t size);

// The first signal of the frame with the semantic, or null.
const S::Signal* getSignal(const S::SignalFrame* frame, uint32_t semantic);

// The nested state changes of a verified frame, or null.
const S::ParameterSet* getStateChanges(const S::SignalFrame* frame);

// The vector of a VariantArray that holds element type T (its type field is
// not consulted); null when absent.
template <typename T>
const flatbuffers::Vector<T>* arrayValues(const S::VariantArray& array);
template <>
inline const flatbuffers::Vector<int32_t>* arrayValues(const S::VariantArray& array) {
  return array.int32_data();
}
template <>
inline const flatbuffers::Vector<uint32_t>* arrayValues(const S::VariantArray& array) {
  return array.uint32_data();
}
template <>
inline const flatbuffers::Vector<float>* arrayValues(const S::VariantArray& array) {
  return array.float_data();
}
template <>
inline const flatbuffers::Vector<int16_t>* arrayValues(const S::VariantArray& array) {
  return array.int16_data();
}
template <>
inline const flatbuffers::Vector<uint16_t>* arrayValues(const S::VariantArray& array) {
  return array.uint16_data();
}

// Values of element type T of the first array of the signal with the
// semantic; null when the array, its VariantArray or that vector is missing.
template <typename T>
const flatbuffers::Vector<T>* findArrayData(const S::Signal* signal, uint32_t semantic);

// Parameter lookups by key or by name (hashed) over one ParameterSet.
class SectionRef {
 public:
  explicit SectionRef(const S::ParameterSection* section) : m_section(section) {}
  const S::VariantArray* operator[](uint32_t key) const;
  const S::VariantArray* operator[](const char* name) const { return (*this)[fnv1a(name)]; }

 private:
  const S::ParameterSection* m_section;
};

class ParameterHelper {
 public:
  explicit ParameterHelper(const S::ParameterSet* set) : m_set(set) {}
  SectionRef operator[](uint32_t key) const { return SectionRef(findSection(m_set, key)); }
  SectionRef operator[](const char* name) const { return (*this)[fnv1a(name)]; }

  static const S::ParameterSection* findSection(const S::ParameterSet* set, uint32_t key);
  static const S::Parameter* findParameter(const S::ParameterSection* section, uint32_t key);

 private:
  const S::ParameterSet* m_set;
};

}  // namespace Halvex
