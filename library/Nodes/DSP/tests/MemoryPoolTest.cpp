/*
 * Checks the fixed-size record pool, the linked lists that carry its records, and the memory model
 * for plain arrays. A record leaves the pool through take with its link cleared, can then be
 * threaded into a list through its own next and prev pointers, and returns through giveBack or, as
 * a whole list, through giveBackAll. Because the links live in the record, it can be in only one
 * chain at a time, and many checks here verify that links are cleared when it moves.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Nodes/DSP/ClusteringDetection.h"
#include "Nodes/DSP/MemoryModel.h"
#include "Nodes/DSP/MemoryPool.h"
#include "Nodes/DSP/RDMapCoord.h"

namespace {

using CoordPool = MemoryPool_linkedlist<RDMapCoordBase>;

// Releases a pool at the end of a test, also when an assertion fails.
template <typename T>
struct PoolGuard {
  // Some tests end with records still taken out, so destroy also has to cope with a pool that is
  // not full again.
  ~PoolGuard() { MemoryPool_linkedlist<T>::destroy(pool); }
  MemoryPool_linkedlist<T>* pool;
};

TEST(MemoryPoolTest, TakeAndGiveBackCycleThroughAFixedSetOfRecords) {
  PoolGuard<RDMapCoordBase> guard{CoordPool::create(3, MEMORY_DEFAULT)};
  CoordPool& pool = *guard.pool;
  EXPECT_EQ(pool.capacity, 3u);
  EXPECT_EQ(pool.freeCount, 3u);

  // The last record built is the head: records leave in reverse address order.
  std::vector<RDMapCoordBase*> taken;
  for (int i = 0; i < 3; ++i) {
    taken.push_back(pool.take());
    ASSERT_NE(taken.back(), nullptr);
    EXPECT_TRUE(taken.back()->isEmpty());
    EXPECT_EQ(taken.back()->next, nullptr);
  }
  // A difference of exactly 1 shows that the records lie next to each other in one array.
  EXPECT_EQ(taken[0] - taken[1], 1);
  EXPECT_EQ(taken[1] - taken[2], 1);
  // An exhausted pool answers null and does not grow, so callers have to check the result.
  EXPECT_EQ(pool.take(), nullptr);
  EXPECT_EQ(pool.freeCount, 0u);
  EXPECT_EQ(pool.tail, nullptr);

  pool.giveBack(taken[1]);
  EXPECT_EQ(pool.take(), taken[1]);
  EXPECT_EQ(pool.take(), nullptr);

  // A whole list goes back behind the records still free.
  pool.giveBack(taken[0]);
  SinglyLinkedList_inv_xt<RDMapCoordBase> list;
  list.append(taken[2]);
  list.append(taken[1]);
  pool.giveBackAll(list);
  // The list must be left empty, otherwise it would still reach records that the pool may hand out
  // again.
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(pool.freeCount, 3u);
  // taken[0] was already free and comes first; then the list follows in its own order, 2 before 1.
  EXPECT_EQ(pool.take(), taken[0]);
  EXPECT_EQ(pool.take(), taken[2]);
  EXPECT_EQ(pool.take(), taken[1]);
  EXPECT_EQ(pool.take(), nullptr);

  // Into an exhausted pool the list becomes the free chain.
  list.append(taken[1]);
  pool.giveBackAll(list);
  EXPECT_EQ(pool.head, taken[1]);
  EXPECT_EQ(pool.tail, taken[1]);
  EXPECT_EQ(pool.freeCount, 1u);
  EXPECT_EQ(pool.take(), taken[1]);
  // An empty list changes nothing.
  pool.giveBackAll(list);
  EXPECT_EQ(pool.take(), nullptr);
}

TEST(MemoryPoolTest, ClusterRecordsAreBuiltWithoutAMapAndListedBothWays) {
  PoolGuard<clusteringDetection> guard{MemoryPool_linkedlist<clusteringDetection>::create(3, MEMORY_SLOW)};
  LinkedList_inv_xt<clusteringDetection> list;
  clusteringDetection* records[3];
  for (auto*& record : records) {
    record = guard.pool->take();
    ASSERT_NE(record, nullptr);
    // A pooled cluster starts without a map, unlike those built directly from one.
    EXPECT_EQ(record->map, nullptr);
    list.append(record);
  }
  EXPECT_EQ(list.count, 3u);
  EXPECT_EQ(records[1]->prev, records[0]);
  EXPECT_EQ(records[1]->next, records[2]);
  EXPECT_EQ(list.head->prev, nullptr);
  EXPECT_EQ(list.tail->next, nullptr);

  // Removal is first in, first out. It clears the link of the removed record and the prev of the
  // new head, so the record can go straight back to the pool.
  EXPECT_EQ(list.popFront(), records[0]);
  EXPECT_EQ(records[0]->next, nullptr);
  EXPECT_EQ(list.head, records[1]);
  EXPECT_EQ(records[1]->prev, nullptr);
  guard.pool->giveBack(records[0]);
  EXPECT_EQ(list.popFront(), records[1]);
  EXPECT_EQ(list.popFront(), records[2]);
  EXPECT_EQ(list.tail, nullptr);
  EXPECT_EQ(list.popFront(), nullptr);
}

TEST(MemoryPoolTest, RecordsUnlinkFromAnyPlaceAndListsSpliceWhole) {
  PoolGuard<clusteringDetection> guard{MemoryPool_linkedlist<clusteringDetection>::create(5, MEMORY_DEFAULT)};
  LinkedList_inv_xt<clusteringDetection> first;
  LinkedList_inv_xt<clusteringDetection> second;
  clusteringDetection* records[5];
  // Records 0 to 2 go to the first list, 3 and 4 to the second.
  for (int i = 0; i < 5; ++i) {
    records[i] = guard.pool->take();
    (i < 3 ? first : second).append(records[i]);
  }
  // Walks the list from both ends, since a wrong prev pointer would not show in a forward walk.
  // The backward walk inserts at the front, so both vectors can be compared with the same expected
  // order.
  const auto expectOrder = [](const LinkedList_inv_xt<clusteringDetection>& list,
                              std::vector<clusteringDetection*> expected) {
    ASSERT_EQ(list.count, expected.size());
    std::vector<clusteringDetection*> forward;
    for (auto* r = list.head; r != nullptr; r = static_cast<clusteringDetection*>(r->next)) forward.push_back(r);
    std::vector<clusteringDetection*> backward;
    for (auto* r = list.tail; r != nullptr; r = static_cast<clusteringDetection*>(r->prev)) backward.insert(backward.begin(), r);
    EXPECT_EQ(forward, expected);
    EXPECT_EQ(backward, expected);
  };

  // Middle, head and tail of one list; the unlinked record carries no links.
  first.unlink(records[1]);
  EXPECT_EQ(records[1]->next, nullptr);
  EXPECT_EQ(records[1]->prev, nullptr);
  expectOrder(first, {records[0], records[2]});
  first.unlink(records[0]);
  expectOrder(first, {records[2]});
  first.unlink(records[2]);
  expectOrder(first, {});
  EXPECT_EQ(first.head, nullptr);
  EXPECT_EQ(first.tail, nullptr);

  // Into an empty list, then behind a non-empty one; an empty list adds nothing.
  first.splice(second);
  expectOrder(first, {records[3], records[4]});
  expectOrder(second, {});
  // Records 1 and 0 were unlinked above and can therefore join another list; the swapped order
  // shows that splice keeps the order of its source.
  second.append(records[1]);
  second.append(records[0]);
  first.splice(second);
  expectOrder(first, {records[3], records[4], records[1], records[0]});
  first.splice(second);
  expectOrder(first, {records[3], records[4], records[1], records[0]});
  // Unlinking the last spliced record shows that the tail and the prev links moved across with the
  // splice.
  first.unlink(records[0]);
  expectOrder(first, {records[3], records[4], records[1]});
  EXPECT_EQ(records[1]->next, nullptr);
}

TEST(MemoryModelTest, RegionsAndPlainArrays) {
  AbstractMemoryModel* model = getMemModel();
  // Repeated calls return the same shared model.
  EXPECT_EQ(model, getMemModel());
  EXPECT_FALSE(model->has_fast_memory());
  EXPECT_EQ(model->getMemory(16, 0), nullptr);
  EXPECT_EQ(model->getMemory(16, 4), nullptr);
  // Freeing a null pointer has to be harmless.
  model->freeMemory(nullptr, 4);
  for (const uint32_t region : {MEMORY_PLAIN_ARRAY, MEMORY_DEFAULT, MEMORY_FAST, MEMORY_SLOW}) {
    // The fast region also yields an array although the model reports no fast memory.
    float* values = model->getFloatMem(8, region);
    ASSERT_NE(values, nullptr) << region;
    values[7] = 1.0f;  // the sanitizers see the size
    // Each array goes back through the function for its element type, with the region it was
    // requested from.
    model->returnFloatMem(values, region);
    auto* complex = model->getComplexFloatMem(4, region);
    complex[3] = {1.0f, 2.0f};
    model->returnComplexFloatMem(complex, region);
  }
  EXPECT_EQ(model->get_heap_memory_available_default(), 0u);
}

}  // namespace
