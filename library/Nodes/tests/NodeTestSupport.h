#pragma once
// Test helpers for single nodes: frame slots, frames written and read back,
// parameter delivery, captured log lines and a fake runner that records what
// nodes publish.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Core/FlowNode.h"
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

// What a node sees of the runner; records messages and sync points and, like
// the runner, hands messages on to subscribed nodes.
class FakeFlowServices : public FlowServices, public FlowEvents, public FlowClock {
 public:
  FlowEvents& Events() override { return *this; }
  FlowClock& Clock() override { return *this; }
  IFlowSharedMemory& SharedMemory() override { throw std::logic_error("no shared memory in node tests"); }
  bool Publish(uint32_t, gsl::span<const uint8_t>) override { return true; }

  void PublishMessage(FlowNode* sender, gsl::span<const uint8_t> message) override {
    messages.push_back({sender, {message.begin(), message.end()}});
    for (FlowNode* subscriber : subscribers) {
      if (subscriber != sender && (subscriber->flags & NodeFlagSubscribe) != 0) {
        subscriber->SetParameters(FlowContext{}, message, {});
      }
    }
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
  std::vector<FlowNode*> subscribers;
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

}  // namespace Halvex::Corvane::testing
