#pragma once
// The crossing test and the strongest-first selection that the thresholding
// modules share. The crossings of one range bin wait in a min-heap on power
// (the weakest on top), so that dropping the weakest when a cap is reached
// costs O(log k); the row's survivors then leave strongest first.
#include <algorithm>

#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/RDMapCoord.h"

namespace strongest_crossings_detail {

inline bool Stronger(const RDMapCoordBase* a, const RDMapCoordBase* b) { return a->getPower() > b->getPower(); }

}  // namespace strongest_crossings_detail

// A cell crosses unless the threshold exceeds power / noise, so that a NaN
// ratio (0 / 0, or a noise value not known) counts as a crossing.
inline bool IsCrossing(float threshold, float power, float noise) { return !(threshold > power / noise); }

// Adds a crossing's record to the row's heap.
template <typename Heap>
void PushCrossing(Heap& heap, RDMapCoordBase* record) {
  heap.push_back(record);
  std::push_heap(heap.begin(), heap.end(), strongest_crossings_detail::Stronger);
}

// Gives the weakest record of the heap back to the pool.
template <typename Heap>
void DropWeakestCrossing(Heap& heap, RecordFreeList<RDMapCoordBase>& pool) {
  std::pop_heap(heap.begin(), heap.end(), strongest_crossings_detail::Stronger);
  RDMapCoordBase* const weakest = heap.back();
  heap.pop_back();
  weakest->next = nullptr;
  pool.giveBack(weakest);
}

// Appends the heap's records to the list, strongest first, and empties it.
template <typename Heap>
void AppendStrongestFirst(Heap& heap, SinglyLinkedList_inv_xt<RDMapCoordBase>& list) {
  // Sorting a heap under "stronger" leaves it strongest first.
  std::sort_heap(heap.begin(), heap.end(), strongest_crossings_detail::Stronger);
  for (RDMapCoordBase* record : heap) {
    record->next = nullptr;
    list.append(record);
  }
  heap.clear();
}
