#pragma once
// Test helpers for single nodes: frame slots, frames written and read back,
// parameter delivery, captured log lines and a fake runner that records what
// nodes publish.
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/FlowNode.h"
#include "Core/FlowRunner.h"
#include "Core/FrameConfig.h"
#include "Core/Hash.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/SignalFrameHelper.h"
#include "Core/tests/ParameterHelperTestSet.h"

namespace Halvex::Corvane::testing {

// Ids as the frames of the radar sources carry them.
constexpr uint32_t kRadarJ5 = 1526011000;
constexpr uint32_t kRadarJ9 = 1576343857;
constexpr uint32_t kBasebandFloat = 0x781ac48b;
constexpr uint32_t kBasebandInt32 = 0x1aa79bac;
constexpr uint32_t kBasebandInt16 = 0x96a24eb2;

// The section every test node reads its parameters from.
constexpr uint32_t kNodeSection = Fnv1a("NodeUnderTest");
inline const ParameterSection kNodeSections[] = {{0, kNodeSection}};

inline std::vector<uint8_t> Bytes(SignalFrame& slot) {
  const auto buffer = slot.GetBuffer();
  return {buffer.begin(), buffer.end()};
}

inline std::vector<uint8_t> Bytes(flatbuffers::FlatBufferBuilder& fbb) {
  return {fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize()};
}

// A slot that was written before but holds no frame now (a zero-size frame).
inline void MakeEmpty(SignalFrame& slot) {
  WriteSignalFrame(slot, [](flatbuffers::FlatBufferBuilder& fbb) { return Serialization::CreateSignalFrame(fbb); });
  slot.builder.Clear();
}

// A J5 baseband frame: values hold the I row, then the Q row.
inline void WriteBaseband(SignalFrame& slot, uint32_t counter, uint64_t timestamp, const std::vector<float>& values,
                          const frameConfig* geometry = nullptr) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = geometry != nullptr ? createStateChanges(fbb, *geometry) : StateChangesOffset{};
    return BuildSignalFrame(fbb, {2, values.size() / 2}, counter, timestamp, kRadarJ5, kBasebandFloat, values,
                            stateChanges);
  });
}

template <typename T>
void WriteArray(SignalFrame& slot, uint32_t counter, uint64_t timestamp, uint32_t signal, uint32_t array,
                const std::vector<uint16_t>& shape, const std::vector<T>& values) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame(fbb, ArrayShape(shape), counter, timestamp, signal, array, values);
  });
}

// A float array whose shape may promise more values than it holds, as a
// damaged frame from outside may (the library's builders refuse to write it).
inline void WriteUncheckedArray(SignalFrame& slot, uint32_t signal, uint32_t array, const std::vector<uint16_t>& shape,
                                const std::vector<float>& values) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto data = Serialization::CreateVariantArrayDirect(fbb, Serialization::DataType::Float32, &shape, nullptr,
                                                              nullptr, nullptr, &values);
    const auto arrays = fbb.CreateVector(std::vector{Serialization::CreateSignalArray(fbb, array, data)});
    const auto signals = fbb.CreateVector(std::vector{Serialization::CreateSignal(fbb, signal, arrays)});
    return Serialization::CreateSignalFrame(fbb, 1, 1, 0, 0, signals);
  });
}

// A frame of one signal whose arrays are written as given, with the raw
// generated API, so that shapes and element types can be anything.
inline void WriteRawFrame(SignalFrame& slot, uint32_t signal,
                          const std::vector<std::pair<uint32_t, ValueBuilder>>& arrays, uint32_t counter = 1,
                          uint64_t timestamp = 1, const frameConfig* geometry = nullptr) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    const auto stateChanges = geometry != nullptr ? createStateChanges(fbb, *geometry) : StateChangesOffset{};
    std::vector<flatbuffers::Offset<Serialization::SignalArray>> entries;
    for (const auto& [semantic, value] : arrays) {
      entries.push_back(Serialization::CreateSignalArray(fbb, semantic, value(fbb)));
    }
    const auto signals = fbb.CreateVector(
        std::vector{Serialization::CreateSignal(fbb, signal, fbb.CreateVector(entries))});
    return Serialization::CreateSignalFrame(fbb, counter, timestamp, 0, stateChanges, signals);
  });
}

template <typename T>
std::vector<T> ReadValues(SignalFrame& slot, uint32_t signal, uint32_t array) {
  const auto [shape, data] = GetSignalHelper<T>(ReadSignalFrame(slot), signal, array);
  const auto values = VectorSpan(data);
  return {values.begin(), values.end()};
}

inline std::vector<uint16_t> ReadShape(SignalFrame& slot, uint32_t signal, uint32_t array) {
  const auto* value = FindVariantArray(ReadSignalFrame(slot), signal, array);
  const auto shape = VectorSpan(value != nullptr ? value->shape() : nullptr);
  return {shape.begin(), shape.end()};
}

inline std::vector<float> Baseband(SignalFrame& slot) { return ReadValues<float>(slot, kRadarJ5, kBasebandFloat); }

// Collects log lines while it lives (line ends stripped).
class LogCapture {
 public:
  LogCapture() {
    OutputToFunction::Set([this](LogLevel level, const char* text) {
      std::string line(text);
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
      }
      lines.emplace_back(level, std::move(line));
    });
  }
  ~LogCapture() { OutputToFunction::Clear(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> At(LogLevel level) const {
    std::vector<std::string> texts;
    for (const auto& [lineLevel, text] : lines) {
      if (lineLevel == level) {
        texts.push_back(text);
      }
    }
    return texts;
  }

  std::vector<std::pair<LogLevel, std::string>> lines;
};

// What a node sees of the runner; records messages and sync points.
class FakeFlowServices : public FlowServices, public FlowEvents, public FlowClock {
 public:
  FlowEvents& Events() override { return *this; }
  FlowClock& Clock() override { return *this; }
  IFlowSharedMemory& SharedMemory() override { throw std::logic_error("no shared memory in node tests"); }
  bool Publish(uint32_t, gsl::span<const uint8_t>) override { return true; }

  void PublishMessage(FlowNode* sender, gsl::span<const uint8_t> message) override {
    messages.push_back({sender, {message.begin(), message.end()}});
  }

  uint64_t NextTimestamp() override { return 0; }
  uint32_t FrameCounter() override { return 0; }
  void AddSyncPoint(uint64_t timestamp) override { syncPoints.push_back(timestamp); }

  struct Message {
    FlowNode* sender;
    std::vector<uint8_t> bytes;
  };
  std::vector<Message> messages;
  std::vector<uint64_t> syncPoints;
};

// One node created through the registry under its registered name, with
// its own frame slots: inputs first, the output slot last.
class NodeUnderTest {
 public:
  explicit NodeUnderTest(const char* registeredName, uint32_t inputCount = 1, uint32_t nodeId = 77) {
    const auto* factory = NodeRegistryNative::Instance().Find(Fnv1a(registeredName));
    if (factory == nullptr) {
      throw std::logic_error(std::string("not registered: ") + registeredName);
    }
    node = (*factory)(nodeId);
    frames = std::vector<SignalFrame>(inputCount + 1);
    for (uint32_t i = 0; i < inputCount; ++i) {
      inputs.push_back(i);
    }
    output = inputCount;
    node->services = &services;
    node->inputs = inputs;
    node->output = output;
    node->sections = kNodeSections;
  }

  // Parameters of the node's own section, as a flow delivers them.
  void Configure(const TestParameterSet& parameters) {
    const auto bytes = parameters.Finish();
    node->SetParameters(context, bytes, kNodeSections);
  }
  // A node message: the same delivery without a section list.
  void Message(const std::vector<uint8_t>& bytes) { node->SetParameters(FlowContext{}, bytes, {}); }

  ProcessResult Process() { return node->Process(frames, inputs, output); }

  SignalFrame& In(uint32_t index = 0) { return frames.at(index); }
  SignalFrame& Out() { return frames.at(output); }

  FlowNodePtr node;
  std::vector<SignalFrame> frames;
  std::vector<uint32_t> inputs;
  uint32_t output = 0;
  FakeFlowServices services;
  FlowContext context;
};

// Parameters in the test node's own section.
inline TestParameterSet OwnSection(std::initializer_list<std::pair<uint32_t, ValueBuilder>> entries) {
  TestParameterSet set;
  for (const auto& [key, value] : entries) {
    set.Set(kNodeSection, key, value);
  }
  return set;
}

// --- In-memory flows on the runner ---

// A root node that plays a script of frames, one per cycle (a missing entry
// is a cycle without a frame; after the script it has nothing more), and
// notes the timestamps the runner stamped on its input frame.
class ScriptedSource : public FlowNode {
 public:
  struct Frame {
    uint32_t counter = 0;
    uint64_t timestamp = 0;
    std::vector<float> values;
    std::optional<frameConfig> geometry;
  };

  ScriptedSource(uint32_t nodeId, std::vector<std::optional<Frame>> frames)
      : FlowNode(nodeId), script(std::move(frames)) {}

  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override {
    stamps.push_back(ReadSignalFrame(frames[inputs[0]])->timestamp());
    const std::size_t cycle = played++;
    if (cycle >= script.size() || !script[cycle]) {
      return ProcessResult::Break;
    }
    const Frame& frame = *script[cycle];
    WriteBaseband(frames[output], frame.counter, frame.timestamp, frame.values,
                  frame.geometry ? &*frame.geometry : nullptr);
    return ProcessResult::Continue;
  }

  std::vector<std::optional<Frame>> script;
  std::size_t played = 0;
  std::vector<uint64_t> stamps;
};

// Publishes scheduled node messages (by cycle, counted from 0) and, with the
// subscribe flag, records every message it receives with the cycle.
class MessageProbe : public FlowNode {
 public:
  explicit MessageProbe(uint32_t nodeId) : FlowNode(nodeId) { flags = NodeFlagSubscribe; }

  void SetParameters(const FlowContext&, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override {
    if (sections.empty()) {
      received.push_back({cycle, {parameters.begin(), parameters.end()}});
    }
  }
  ProcessResult Process(SignalFrameSpan, SignalFrameIndexSpan, SignalFrameIndex) override {
    cycle = ++cycles;
    const auto scheduled = publishAt.find(cycle);
    if (scheduled != publishAt.end()) {
      services->Events().PublishMessage(this, scheduled->second);
    }
    return ProcessResult::Break;
  }

  std::map<int, std::vector<uint8_t>> publishAt;
  struct Received {
    int cycle;
    std::vector<uint8_t> bytes;
  };
  std::vector<Received> received;

 private:
  int cycles = -1;
  int cycle = -1;
};

// A flow assembled in memory: slot 0 is the runner's input frame; nodes run
// in the order added; every tap node's output frames are collected.
class InMemoryFlow {
 public:
  explicit InMemoryFlow(std::size_t slotCount) : frames(slotCount) {}

  FlowNode& Add(FlowNodePtr node, std::vector<uint32_t> inputs, uint32_t output, uint32_t flags = NodeFlagNone) {
    node->inputs = inputLists_.emplace_back(std::move(inputs));
    node->output = output;
    node->flags |= flags;
    node->sections = kNodeSections;
    nodes.push_back(std::move(node));
    return *nodes.back();
  }
  FlowNode& Add(const char* registeredName, uint32_t nodeId, std::vector<uint32_t> inputs, uint32_t output,
                uint32_t flags = NodeFlagNone) {
    return Add((*NodeRegistryNative::Instance().Find(Fnv1a(registeredName)))(nodeId), std::move(inputs), output,
               flags);
  }
  template <typename Node, typename... Args>
  Node& AddOwn(std::vector<uint32_t> inputs, uint32_t output, uint32_t flags, Args&&... args) {
    auto node = std::make_shared<Node>(std::forward<Args>(args)...);
    Node& added = *node;
    Add(std::move(node), std::move(inputs), output, flags);
    return added;
  }

  static void Configure(FlowNode& node, const TestParameterSet& parameters) {
    const auto bytes = parameters.Finish();
    node.SetParameters(FlowContext{}, bytes, node.sections);
  }
  void Partition(uint64_t first, uint64_t end, bool loop = false) { partitions.push_back({first, end, loop}); }

  void Start() {
    runner.SetFlow(frames, nodes, partitions, nullptr);
    runner.SetTap([this](uint32_t id, gsl::span<const uint8_t> bytes) {
      tapped[id].emplace_back(bytes.begin(), bytes.end());
      return true;
    });
    runner.StartRun();
  }
  ProcessResult Cycle() { return runner.RunCycle(); }

  // Counters (or timestamps) of the frames a tap node gave to the host.
  std::vector<uint64_t> TappedCounters(uint32_t id) {
    std::vector<uint64_t> counters;
    for (const auto& bytes : tapped[id]) {
      counters.push_back(ReadSignalFrame(bytes)->counter());
    }
    return counters;
  }
  std::vector<uint64_t> TappedTimestamps(uint32_t id) {
    std::vector<uint64_t> timestamps;
    for (const auto& bytes : tapped[id]) {
      timestamps.push_back(ReadSignalFrame(bytes)->timestamp());
    }
    return timestamps;
  }

  std::vector<SignalFrame> frames;
  std::vector<FlowNodePtr> nodes;
  std::vector<FlowPartitionRecord> partitions;
  std::map<uint32_t, std::vector<std::vector<uint8_t>>> tapped;
  FlowRunner runner;

 private:
  // Node input spans point in here; a deque keeps its elements in place.
  std::deque<std::vector<uint32_t>> inputLists_;
};

}  // namespace Halvex::Corvane::testing
