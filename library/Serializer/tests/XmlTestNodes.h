#pragma once
// Node types of the XML flow fixtures. Every node writes a trace (a UInt32
// array) into its output slot: the traces of its inputs that delivered a
// frame, then what it adds, then its own id. A tap's trace thus shows which
// nodes ran in which order and which slots were read.
//
//   "xmlSource": root; Int32 parameters frames (4), period (1), offset (0):
//                delivers on frames n with (n + offset) % period == 0,
//                Break on the others, EndOfData after `frames`.
//   "xmlStep":   appends the Int32 parameters gain and bias when given.
//   "xmlLoop":   like xmlStep; ends its loop's pass after `passes` (3) calls.
//   "xmlShared": increments a counter in shared memory block "scratch" and
//                appends it.
#include <cstdint>
#include <optional>
#include <vector>

#include "Core/FlowNode.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/Schema.h"

namespace XmlFlowTest {

namespace C = Halvex::Corvane;
namespace S = Halvex::Serialization;

constexpr uint32_t kTraceSemantic = C::Fnv1a("XML_TEST_TRACE");

inline std::vector<uint32_t> ReadTrace(gsl::span<const uint8_t> sizePrefixedFrame) {
  if (sizePrefixedFrame.size() < 8) {
    return {};
  }
  const auto* frame = flatbuffers::GetSizePrefixedRoot<S::SignalFrame>(sizePrefixedFrame.data());
  const auto* data = frame->signals()->Get(0)->arrays()->Get(0)->data()->uint32_data();
  return {data->begin(), data->end()};
}

inline void WriteTrace(C::SignalFrame& slot, const std::vector<uint32_t>& trace) {
  auto& fbb = slot.builder;
  fbb.Clear();
  const auto values = S::CreateVariantArrayDirect(fbb, S::DataType::UInt32, nullptr, nullptr, &trace);
  std::vector<flatbuffers::Offset<S::SignalArray>> arrays{S::CreateSignalArray(fbb, kTraceSemantic, values)};
  std::vector<flatbuffers::Offset<S::Signal>> signals{S::CreateSignalDirect(fbb, kTraceSemantic, &arrays)};
  fbb.FinishSizePrefixed(S::CreateSignalFrameDirect(fbb, 0, 0, nullptr, nullptr, &signals));
  slot.MarkWritten();
}

class TraceNode : public C::FlowNode {
 public:
  using FlowNode::FlowNode;

  void SetParameters(const C::FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const C::ParameterSection> sections) override {
    rootDirectory = context.rootDirectory;
    const auto section = C::ParameterHelper::OwnSection(parameters, sections);
    int32_t value = 0;
    if (section["gain"].TryGet(value)) {
      gain = value;
    }
    if (section["bias"].TryGet(value)) {
      bias = value;
    }
  }

  C::ProcessResult Process(C::SignalFrameSpan frames, C::SignalFrameIndexSpan inputs,
                           C::SignalFrameIndex output) override {
    std::vector<uint32_t> trace = InputTrace(frames, inputs);
    Append(trace);
    trace.push_back(id);
    WriteTrace(frames[output], trace);
    return C::ProcessResult::Continue;
  }

  std::optional<int32_t> gain;
  std::optional<int32_t> bias;
  std::string rootDirectory;

 protected:
  virtual void Append(std::vector<uint32_t>& trace) {
    for (const auto& value : {gain, bias}) {
      if (value) {
        trace.push_back(static_cast<uint32_t>(*value));
      }
    }
  }

  static std::vector<uint32_t> InputTrace(C::SignalFrameSpan frames, C::SignalFrameIndexSpan inputs) {
    std::vector<uint32_t> trace;
    for (const uint32_t input : inputs) {
      if (input != 0 && frames[input].Status() == C::ProcessResult::Continue) {
        const auto part = ReadTrace(frames[input].GetBuffer());
        trace.insert(trace.end(), part.begin(), part.end());
      }
    }
    return trace;
  }
};

class SourceNode : public TraceNode {
 public:
  using TraceNode::TraceNode;

  void SetParameters(const C::FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const C::ParameterSection> sections) override {
    TraceNode::SetParameters(context, parameters, sections);
    const auto section = C::ParameterHelper::OwnSection(parameters, sections);
    section["frames"].TryGet(frames_);
    section["period"].TryGet(period_);
    section["offset"].TryGet(offset_);
  }
  void BuildUp() override { count_ = 0; }

  C::ProcessResult Process(C::SignalFrameSpan frames, C::SignalFrameIndexSpan inputs,
                           C::SignalFrameIndex output) override {
    if (count_ >= frames_) {
      return C::ProcessResult::EndOfData;
    }
    const bool delivers = (count_ + offset_) % period_ == 0;
    ++count_;
    return delivers ? TraceNode::Process(frames, inputs, output) : C::ProcessResult::Break;
  }

 private:
  uint32_t frames_ = 4;
  uint32_t period_ = 1;
  uint32_t offset_ = 0;
  uint32_t count_ = 0;
};

class LoopEndNode : public TraceNode {
 public:
  using TraceNode::TraceNode;

  C::ProcessResult Process(C::SignalFrameSpan frames, C::SignalFrameIndexSpan inputs,
                           C::SignalFrameIndex output) override {
    TraceNode::Process(frames, inputs, output);
    if (++calls_ < kPasses) {
      return C::ProcessResult::Continue;
    }
    calls_ = 0;
    return C::ProcessResult::EndOfSubgraphData;
  }

  static constexpr int kPasses = 3;

 private:
  int calls_ = 0;
};

class SharedCounterNode : public TraceNode {
 public:
  using TraceNode::TraceNode;

 protected:
  void Append(std::vector<uint32_t>& trace) override {
    auto& memory = services->SharedMemory();
    const auto block = memory.Acquire(C::Fnv1a("scratch"), sizeof(uint32_t), alignof(uint32_t));
    auto* counter = reinterpret_cast<uint32_t*>(block.data());
    trace.push_back(++*counter);
    memory.Release(C::Fnv1a("scratch"));
  }
};

// Idempotent: the registry keeps the first registration of each name.
inline void RegisterNodes() {
  auto& registry = C::NodeRegistryNative::Instance();
  registry.Register(C::Fnv1a("xmlSource"), &C::CreateNode<SourceNode>);
  registry.Register(C::Fnv1a("xmlStep"), &C::CreateNode<TraceNode>);
  registry.Register(C::Fnv1a("xmlLoop"), &C::CreateNode<LoopEndNode>);
  registry.Register(C::Fnv1a("xmlShared"), &C::CreateNode<SharedCounterNode>);
}

inline std::vector<uint32_t> Ids(std::initializer_list<const char*> names) {
  std::vector<uint32_t> ids;
  for (const char* name : names) {
    ids.push_back(C::Fnv1a(name));
  }
  return ids;
}

}  // namespace XmlFlowTest
