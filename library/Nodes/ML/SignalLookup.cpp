#include "Nodes/ML/SignalLookup.h"

namespace Halvex::Corvane::SignalLookup {

const Serialization::Signal* FindSignal(const Serialization::SignalFrame* frame, uint32_t semantic) {
  const auto* signals = frame != nullptr ? frame->signals() : nullptr;
  return signals != nullptr ? signals->LookupByKey(semantic) : nullptr;
}

const Serialization::VariantArray* FindArray(const Serialization::Signal* signal, uint32_t semantic) {
  const auto* arrays = signal != nullptr ? signal->arrays() : nullptr;
  if (arrays == nullptr) {
    return nullptr;
  }
  const Serialization::SignalArray* array = arrays->LookupByKey(semantic);
  for (flatbuffers::uoffset_t i = 0; array == nullptr && i < arrays->size(); ++i) {
    if (arrays->Get(i)->semantic() == semantic) {
      array = arrays->Get(i);
    }
  }
  return array != nullptr ? array->data() : nullptr;
}

}  // namespace Halvex::Corvane::SignalLookup
