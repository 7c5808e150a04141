/*
 * Resolves a semantic first among a frame's signals and then among one signal's arrays, with one
 * search template serving both levels. Null input gives null output, so a caller can pass on a
 * failed lookup and test the result.
 */
#include "Nodes/ML/SignalLookup.h"

namespace Halvex::Corvane::SignalLookup {
namespace {

template <typename Table>
const Table* FindBySemantic(const flatbuffers::Vector<flatbuffers::Offset<Table>>* tables, uint32_t semantic) {
  if (tables == nullptr) {
    return nullptr;
  }
  const Table* found = tables->LookupByKey(semantic);
  // Runs only after the binary search has missed, and stops at the first match.
  for (flatbuffers::uoffset_t i = 0; found == nullptr && i < tables->size(); ++i) {
    if (tables->Get(i)->semantic() == semantic) {
      found = tables->Get(i);
    }
  }
  return found;
}

}  // namespace

const Serialization::Signal* FindSignal(const Serialization::SignalFrame* frame, uint32_t semantic) {
  return frame != nullptr ? FindBySemantic(frame->signals(), semantic) : nullptr;
}

const Serialization::VariantArray* FindArray(const Serialization::Signal* signal, uint32_t semantic) {
  const Serialization::SignalArray* array = signal != nullptr ? FindBySemantic(signal->arrays(), semantic) : nullptr;
  return array != nullptr ? array->data() : nullptr;
}

}  // namespace Halvex::Corvane::SignalLookup
