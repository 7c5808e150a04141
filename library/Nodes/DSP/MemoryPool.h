#pragma once
// A fixed-capacity pool of records and the intrusive lists through which the
// records pass from pool to module to consumer and back, without allocation
// after the pool is filled. Records chain through their first member `next`
// (and doubly linked ones through `prev`); a list never owns its records:
// each record is at any time in exactly one place, its pool's free chain or
// one list, and goes back to its pool when its consumer is done with it.
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "Nodes/DSP/MemoryModel.h"

namespace memory_pool_detail {

template <typename T>
T* Next(const T* record) {
  return static_cast<T*>(record->next);
}

}  // namespace memory_pool_detail

template <typename T>
struct SinglyLinkedList_inv_xt {
  uint32_t count = 0;
  T* head = nullptr;
  T* tail = nullptr;

  bool empty() const { return count == 0; }
  void append(T* record) {
    if (count == 0) {
      head = record;
    } else {
      tail->next = record;
    }
    tail = record;
    ++count;
  }
  // Forgets the records (they must have been handed on).
  void clear() {
    count = 0;
    head = nullptr;
    tail = nullptr;
  }
};

template <typename T>
struct LinkedList_inv_xt {
  uint32_t count = 0;
  T* head = nullptr;
  T* tail = nullptr;

  bool empty() const { return count == 0; }
  void append(T* record) {
    if (count == 0) {
      head = record;
    } else {
      tail->next = record;
      record->prev = tail;
    }
    tail = record;
    ++count;
  }
  // The first record, unlinked; null when empty.
  T* popFront() {
    if (count == 0) {
      return nullptr;
    }
    T* const record = head;
    if (count == 1) {
      head = nullptr;
      tail = nullptr;
    } else {
      head = memory_pool_detail::Next(record);
      head->prev = nullptr;
    }
    --count;
    record->next = nullptr;
    record->prev = nullptr;
    return record;
  }
  // Takes one record of this list out of it, wherever it stands.
  void unlink(T* record) {
    T* const before = static_cast<T*>(record->prev);
    T* const after = memory_pool_detail::Next(record);
    if (before != nullptr) {
      before->next = after;
    } else {
      head = after;
    }
    if (after != nullptr) {
      after->prev = before;
    } else {
      tail = before;
    }
    --count;
    record->next = nullptr;
    record->prev = nullptr;
  }
  // Moves every record of `other` behind this list's tail; `other` ends empty.
  void splice(LinkedList_inv_xt& other) {
    if (other.count == 0) {
      return;
    }
    if (count == 0) {
      head = other.head;
    } else {
      tail->next = other.head;
      other.head->prev = tail;
    }
    tail = other.tail;
    count += other.count;
    other.clear();
  }
  void clear() {
    count = 0;
    head = nullptr;
    tail = nullptr;
  }
};

// The free chain of a pool: records leave from the head and come back at
// the tail, so a record given back is the last to be handed out again.
template <typename T>
struct RecordFreeList {
  uint32_t freeCount = 0;
  T* head = nullptr;
  T* tail = nullptr;

  // A free record, or null when the pool is exhausted.
  T* take() {
    T* const record = head;
    if (record == nullptr) {
      return nullptr;
    }
    if (head == tail) {
      tail = nullptr;
    }
    head = memory_pool_detail::Next(record);
    --freeCount;
    record->next = nullptr;
    return record;
  }

  // One record whose next link is null.
  void giveBack(T* record) {
    if (freeCount == 0) {
      head = record;
    } else {
      tail->next = record;
    }
    tail = record;
    ++freeCount;
  }

  // Every record of a list (singly or doubly linked); the list ends empty.
  template <typename List>
  void giveBackAll(List& list) {
    if (list.count != 0) {
      if (freeCount != 0) {
        tail->next = list.head;
      } else {
        head = list.head;
      }
      tail = list.tail;
      tail->next = nullptr;
      freeCount += list.count;
    }
    list.clear();
  }

 protected:
  // Pushes a newly built record at the head.
  void addBuilt(T* record) {
    if (freeCount == 0) {
      tail = record;
    }
    record->next = head;
    head = record;
    ++freeCount;
  }

  static T* Construct(T* place) {
    if constexpr (std::is_constructible_v<T, std::nullptr_t>) {
      return new (place) T(nullptr);
    } else {
      return new (place) T();
    }
  }
};

template <typename T>
class MemoryPool_linkedlist : public RecordFreeList<T> {
  static_assert(std::is_trivially_destructible_v<T>, "pooled records are dropped without destruction");

 public:
  uint32_t memoryModel = 0;
  uint32_t capacity = 0;

  // A pool of `records` free records in region `region`; the header comes
  // from default memory. Release with destroy.
  static MemoryPool_linkedlist* create(uint32_t records, uint32_t region) {
    MemoryPool_linkedlist* pool = createEmpty();
    try {
      pool->fill(records, region);
    } catch (...) {
      destroy(pool);
      throw;
    }
    return pool;
  }

  // A header without records.
  static MemoryPool_linkedlist* createEmpty() {
    void* memory = getMemModel()->getMemory(sizeof(MemoryPool_linkedlist), MEMORY_DEFAULT);
    if (memory == nullptr) {
      throw std::bad_alloc();
    }
    return new (memory) MemoryPool_linkedlist();
  }

  static void destroy(MemoryPool_linkedlist* pool) {
    if (pool == nullptr) {
      return;
    }
    getMemModel()->freeMemory(pool->block_, pool->memoryModel);
    getMemModel()->freeMemory(pool, MEMORY_DEFAULT);
  }

  // Gives an empty header its records, built in address order and each
  // pushed at the head: the first record is the tail, the last the head.
  void fill(uint32_t records, uint32_t region) {
    if (block_ != nullptr) {
      throw std::logic_error("memory pool filled twice");
    }
    if (records != 0) {
      block_ = static_cast<T*>(getMemModel()->getMemory(std::size_t{records} * sizeof(T), region));
      if (block_ == nullptr) {
        throw std::bad_alloc();
      }
    }
    memoryModel = region;
    capacity = records;
    for (uint32_t i = 0; i < records; ++i) {
      this->addBuilt(this->Construct(block_ + i));
    }
  }

 private:
  // The records' memory, released with the pool.
  T* block_ = nullptr;
};

// A pool whose N records live inside the object that holds it, for modules
// that must not allocate at all. Built like MemoryPool_linkedlist: the last
// record is the head. Not copyable: the chain points into the object.
template <typename T, std::size_t N>
class FixedRecordPool : public RecordFreeList<T> {
  static_assert(std::is_trivially_destructible_v<T>, "pooled records are dropped without destruction");

 public:
  static constexpr std::size_t kCapacity = N;

  FixedRecordPool() {
    for (std::size_t i = 0; i < N; ++i) {
      this->addBuilt(this->Construct(reinterpret_cast<T*>(&storage_[i])));
    }
  }
  FixedRecordPool(const FixedRecordPool&) = delete;
  FixedRecordPool& operator=(const FixedRecordPool&) = delete;

 private:
  std::aligned_storage_t<sizeof(T), alignof(T)> storage_[N];
};
