#pragma once
// Drives one node without a runner: parameter buffers built entry by entry,
// a flow clock that keeps its sync points, and a small slot array.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/ParameterBuilder.h"
#include "Core/Schema.h"

namespace Halvex::Corvane::Testing {

// One section of parameters, written as a size-prefixed ParameterSet.
class NodeParameters {
 public:
  // The lambda keeps its own copy of the value, because the writer runs only in Build, when the
  // caller's argument may be gone.
  NodeParameters& Set(const char* name, const std::string& value) {
    return Add(name, [value](flatbuffers::FlatBufferBuilder& fbb) {
      const uint16_t shape[] = {1};
      return CreateTypedVariantArray<std::string>(fbb, gsl::span<const std::string>(&value, 1), shape);
    });
  }
  // Without this overload a string literal would pick the bool one, as pointer to bool is a
  // built-in conversion and beats the conversion to std::string.
  NodeParameters& Set(const char* name, const char* value) { return Set(name, std::string(value)); }
  NodeParameters& Set(const char* name, bool value) {
    return Add(name, [value](flatbuffers::FlatBufferBuilder& fbb) {
      const uint8_t data[] = {static_cast<uint8_t>(value)};
      const uint16_t shape[] = {1};
      return CreateTypedVariantArray<bool>(fbb, data, shape);
    });
  }
  NodeParameters& Set(const char* name, std::vector<int32_t> values) {
    return Add(name, [values](flatbuffers::FlatBufferBuilder& fbb) {
      // The shape element has 16 bits, so a list may hold at most 65535 values.
      const uint16_t shape[] = {static_cast<uint16_t>(values.size())};
      return CreateTypedVariantArray<int32_t>(fbb, values, shape);
    });
  }
  NodeParameters& Set(const char* name, int32_t value) { return Set(Fnv1a(name), value); }
  // For parameters whose keys are fixed numbers rather than name hashes.
  NodeParameters& Set(uint32_t key, int32_t value) {
    return Add(key, [value](flatbuffers::FlatBufferBuilder& fbb) {
      const uint16_t shape[] = {1};
      return CreateTypedVariantArray<int32_t>(fbb, gsl::span<const int32_t>(&value, 1), shape);
    });
  }
  NodeParameters& SetUInt32(uint32_t key, uint32_t value) {
    return Add(key, [value](flatbuffers::FlatBufferBuilder& fbb) {
      const uint16_t shape[] = {1};
      return CreateTypedVariantArray<uint32_t>(fbb, gsl::span<const uint32_t>(&value, 1), shape);
    });
  }

  // Runs the stored writers on a fresh builder, so one object can be built more than once and
  // under different section keys.
  std::vector<uint8_t> Build(uint32_t sectionKey) const {
    flatbuffers::FlatBufferBuilder fbb;
    std::vector<flatbuffers::Offset<Serialization::Parameter>> parameters;
    for (const auto& entry : entries_) {
      // FlatBuffers needs children finished before their parent is started, so each value is
      // written before its parameter, and all parameters before the section.
      parameters.push_back(
          Serialization::CreateKeyedTable<Serialization::Parameter>(fbb, entry.first, entry.second(fbb)));
    }
    // Sorts the parameters by key, which lookup by binary search relies on; entries may therefore
    // be added in any order.
    const auto section = Serialization::CreateKeyedTable<Serialization::ParameterSection>(
        fbb, sectionKey, fbb.CreateVectorOfSortedTables(&parameters));
    fbb.FinishSizePrefixed(CreateParameterMessage(fbb, 0, section));
    // Copies the bytes out, size prefix included, because the builder frees its buffer on return.
    return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
  }

 private:
  using Writer = std::function<flatbuffers::Offset<Serialization::VariantArray>(flatbuffers::FlatBufferBuilder&)>;
  NodeParameters& Add(const char* name, Writer writer) { return Add(Fnv1a(name), std::move(writer)); }
  NodeParameters& Add(uint32_t key, Writer writer) {
    entries_.emplace_back(key, std::move(writer));
    return *this;
  }
  // Kept in the order of the Set calls. Setting a key twice adds a second entry and does not
  // replace the first.
  std::vector<std::pair<uint32_t, Writer>> entries_;
};

constexpr uint32_t kNodeSection = Fnv1a("Node");

// Hands `parameters` to the node as its own section (named "Node").
inline void Configure(FlowNode& node, const NodeParameters& parameters, const std::string& root = "") {
  // Static storage keeps the list valid after the call returns. Its key must be the one given to
  // Build below.
  static const ParameterSection sections[] = {{0, kNodeSection}};
  FlowContext context;
  context.rootDirectory = root;
  node.SetParameters(context, parameters.Build(kNodeSection), sections);
}

// Delivers a node message: no context, no section list.
inline void SendMessage(FlowNode& node, const NodeParameters& message) {
  node.SetParameters({}, message.Build(Fnv1a("Message")), {});
}

// The runner's clock as far as nodes see it: pending sync points, oldest first out.
class TestClock : public FlowClock {
 public:
  // Needs at least one pending sync point: front() on an empty vector is undefined.
  uint64_t NextTimestamp() override {
    const uint64_t next = pending.front();
    pending.erase(pending.begin());
    return next;
  }
  uint32_t FrameCounter() override { return 0; }
  // Keeps the list sorted and free of duplicates: adding 1040, 1000 and 1040 leaves 1000, 1040, so
  // two requests for one time give a single tick.
  void AddSyncPoint(uint64_t timestamp) override {
    pending.push_back(timestamp);
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
  }
  std::vector<uint64_t> pending;
};

// One object plays both roles, so Events() returns itself. Published data is dropped and reported
// as delivered.
class TestServices : public FlowServices, public FlowEvents {
 public:
  FlowEvents& Events() override { return *this; }
  FlowClock& Clock() override { return clock; }
  IFlowSharedMemory& SharedMemory() override { throw std::logic_error("no shared memory in node tests"); }
  bool Publish(uint32_t, gsl::span<const uint8_t>) override { return true; }
  void PublishMessage(FlowNode*, gsl::span<const uint8_t>) override {}

  TestClock clock;
};

}  // namespace Halvex::Corvane::Testing
