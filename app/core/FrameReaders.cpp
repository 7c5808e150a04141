/*
 * Checks a tapped buffer once and then finds signals, arrays and parameters in it by key.
 * frameFromTap has to come first: the other functions follow offsets without checking bounds. They
 * pass null along, so a chain of lookups needs one test at its end. The pointers they return lead
 * into the tapped buffer, which must stay alive as long as they are used.
 */
#include "FrameReaders.h"

namespace Halvex {

namespace {

constexpr size_t kLengthWord = sizeof(flatbuffers::uoffset_t);

// A size-prefixed buffer whose length word covers exactly the rest of it.
template <bool (*Verify)(flatbuffers::Verifier&)>
bool verifyExactSizePrefixed(const uint8_t* data, size_t size) {
  // The size test comes before ReadScalar so that the length word can be read at all. With a
  // four-byte word, a buffer of 100 bytes must announce 96.
  if (data == nullptr || size < 2 * kLengthWord || size >= FLATBUFFERS_MAX_BUFFER_SIZE ||
      flatbuffers::ReadScalar<flatbuffers::uoffset_t>(data) != size - kLengthWord) {
    return false;
  }
  flatbuffers::Verifier verifier(data, size);
  return Verify(verifier);
}

}  // namespace

const S::SignalFrame* frameFromTap(const uint8_t* data, size_t size) {
  if (!verifyExactSizePrefixed<S::VerifySizePrefixedSignalFrameBuffer>(data, size)) {
    return nullptr;
  }
  const auto* frame = S::GetSizePrefixedSignalFrame(data);
  const auto* changes = frame->state_changes();
  // State changes shorter than two words are not verified and do not reject the frame.
  // getStateChanges uses the same bound to return null for them, so the two bounds must change
  // together.
  if (changes != nullptr && changes->size() >= 2 * kLengthWord &&
      !verifyExactSizePrefixed<S::VerifySizePrefixedParameterSetBuffer>(changes->data(), changes->size())) {
    return nullptr;
  }
  return frame;
}

const S::Signal* getSignal(const S::SignalFrame* frame, uint32_t semantic) {
  if (frame == nullptr || frame->signals() == nullptr) {
    return nullptr;
  }
  for (const auto* signal : *frame->signals()) {
    if (signal->semantic() == semantic) {
      return signal;
    }
  }
  return nullptr;
}

const S::ParameterSet* getStateChanges(const S::SignalFrame* frame) {
  const auto* changes = frame != nullptr ? frame->state_changes() : nullptr;
  if (changes == nullptr || changes->size() < 2 * kLengthWord) {
    return nullptr;
  }
  // No check is needed here because frameFromTap has verified every nested buffer of this size.
  return S::GetSizePrefixedParameterSet(changes->data());
}

template <typename T>
const flatbuffers::Vector<T>* findArrayData(const S::Signal* signal, uint32_t semantic) {
  if (signal == nullptr || signal->arrays() == nullptr) {
    return nullptr;
  }
  for (const auto* array : *signal->arrays()) {
    if (array->semantic() == semantic) {
      // The first array with the semantic settles the result: if it holds no vector of T, later
      // arrays are not tried.
      return array->data() != nullptr ? arrayValues<T>(*array->data()) : nullptr;
    }
  }
  return nullptr;
}

// The template body is in this source file, so other files can link only against the types listed
// here. A new element type needs a line here and an arrayValues specialisation in the header.
template const flatbuffers::Vector<int32_t>* findArrayData(const S::Signal*, uint32_t);
template const flatbuffers::Vector<uint32_t>* findArrayData(const S::Signal*, uint32_t);
template const flatbuffers::Vector<float>* findArrayData(const S::Signal*, uint32_t);
template const flatbuffers::Vector<int16_t>* findArrayData(const S::Signal*, uint32_t);
template const flatbuffers::Vector<uint16_t>* findArrayData(const S::Signal*, uint32_t);

const S::VariantArray* SectionRef::operator[](uint32_t key) const {
  const auto* parameter = ParameterHelper::findParameter(m_section, key);
  return parameter != nullptr ? parameter->value() : nullptr;
}

const S::ParameterSection* ParameterHelper::findSection(const S::ParameterSet* set, uint32_t key) {
  if (set == nullptr || set->sections() == nullptr) {
    return nullptr;
  }
  // LookupByKey is a binary search and relies on the sections being stored in key order; the same
  // goes for parameters below.
  return set->sections()->LookupByKey(key);
}

const S::Parameter* ParameterHelper::findParameter(const S::ParameterSection* section, uint32_t key) {
  if (section == nullptr || section->parameters() == nullptr) {
    return nullptr;
  }
  return section->parameters()->LookupByKey(key);
}

}  // namespace Halvex
