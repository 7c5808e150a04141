#pragma once
// Finding the arrays of J5 frames for the Quiral nodes: the J5 source writes
// its signal under another id when it steadies the timestamps, and both are
// accepted.
#include <cstdint>

#include "Core/SignalFrameHelper.h"
#include "Nodes/Quiral/QuiralIds.h"

namespace Halvex::Corvane {

// The array under either J5 signal id, null when absent; an array of another
// element type than T throws "Semantic has bad datatype.".
template <typename T>
const Serialization::VariantArray* FindJ5Array(const Serialization::SignalFrame* frame, uint32_t arraySemantic) {
  if (frame == nullptr) {
    return nullptr;
  }
  const Serialization::VariantArray* array = FindVariantArray(frame, QuiralIds::kRadarJ5, arraySemantic);
  if (array == nullptr) {
    array = FindVariantArray(frame, QuiralIds::kRadarJ5Steady, arraySemantic);
  }
  if (array != nullptr && array->type() != ElementTraits<T>::type) {
    detail::ThrowBadDataType();
  }
  return array;
}

}  // namespace Halvex::Corvane
