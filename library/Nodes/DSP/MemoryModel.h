#pragma once
// Where record blocks and scratch buffers come from. A platform may place the
// three regions (default 1, fast 2, slow 3) in different memories; on the
// host every region is the C heap. Region 0 means a plain array allocation
// for the float helpers; getMemory with 0 or above 3 gives null.
#include <complex>
#include <cstddef>
#include <cstdint>

enum MemoryRegion : uint32_t {
  MEMORY_PLAIN_ARRAY = 0,
  MEMORY_DEFAULT = 1,
  MEMORY_FAST = 2,
  MEMORY_SLOW = 3,
};

class AbstractMemoryModel {
 public:
  virtual ~AbstractMemoryModel() = default;

  virtual bool has_fast_memory() = 0;
  virtual void* get_fast_memory(std::size_t size) = 0;
  virtual void return_fast_memory(void* pointer) = 0;
  virtual void* get_default_memory(std::size_t size) = 0;
  virtual void return_default_memory(void* pointer) = 0;
  virtual void* get_slow_memory(std::size_t size) = 0;
  virtual void return_slow_memory(void* pointer) = 0;
  virtual float* getFloatMem(std::size_t count, uint32_t memoryModel) = 0;
  virtual void returnFloatMem(float* pointer, uint32_t memoryModel) = 0;
  virtual std::complex<float>* getComplexFloatMem(std::size_t count, uint32_t memoryModel) = 0;
  virtual void returnComplexFloatMem(std::complex<float>* pointer, uint32_t memoryModel) = 0;
  virtual std::size_t get_heap_memory_available_default() = 0;
  virtual std::size_t get_heap_memory_available_slow() = 0;
  virtual std::size_t get_heap_memory_available_fast() = 0;
  virtual void* getMemory(std::size_t size, uint32_t memoryModel) = 0;
  virtual void freeMemory(void* pointer, uint32_t memoryModel) = 0;
};

class MemoryModelHost : public AbstractMemoryModel {
 public:
  bool has_fast_memory() override { return false; }
  void* get_fast_memory(std::size_t size) override;
  void return_fast_memory(void* pointer) override;
  void* get_default_memory(std::size_t size) override;
  void return_default_memory(void* pointer) override;
  void* get_slow_memory(std::size_t size) override;
  void return_slow_memory(void* pointer) override;
  float* getFloatMem(std::size_t count, uint32_t memoryModel) override;
  void returnFloatMem(float* pointer, uint32_t memoryModel) override;
  std::complex<float>* getComplexFloatMem(std::size_t count, uint32_t memoryModel) override;
  void returnComplexFloatMem(std::complex<float>* pointer, uint32_t memoryModel) override;
  std::size_t get_heap_memory_available_default() override { return 0; }
  std::size_t get_heap_memory_available_slow() override { return 0; }
  std::size_t get_heap_memory_available_fast() override { return 0; }
  void* getMemory(std::size_t size, uint32_t memoryModel) override;
  void freeMemory(void* pointer, uint32_t memoryModel) override;
};

// The process's one memory model, created on first use (safe if threads
// race on that call) and kept until exit.
AbstractMemoryModel* getMemModel();
