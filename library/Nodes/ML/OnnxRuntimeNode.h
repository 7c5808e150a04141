#pragma once
// "onnxRuntime": runs an ONNX model on float arrays of the input frame and
// writes the model's configured outputs as float arrays. Graph inputs beyond
// the configured ones are recurrent states, fed with the matching extra graph
// outputs of the previous Process call. Input tensors wrap the frame's own
// data and the state buffers: a run copies no input.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <flatbuffers/flatbuffers.h>

#include "Core/FlowNode.h"
#include "Core/Schema.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/ML/OnnxRuntimeApi.h"

namespace Halvex::Corvane {

class OnnxRuntimeNode : public FlowNode {
 public:
  static constexpr uint32_t kTypeId = MLIds::kOnnxType;
  static constexpr std::size_t kMaxOutputs = 10;
  static constexpr std::size_t kMaxOutputDimensions = 9;

  // Loads ONNX Runtime on first use: FlowConfigurationError when it is missing.
  explicit OnnxRuntimeNode(uint32_t nodeId);
  ~OnnxRuntimeNode() override;
  OnnxRuntimeNode(const OnnxRuntimeNode&) = delete;
  OnnxRuntimeNode& operator=(const OnnxRuntimeNode&) = delete;

  void SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                     gsl::span<const ParameterSection> sections) override;
  void BuildUp() override;
  ProcessResult Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) override;
  void TearDown() override;

 private:
  struct Port {
    char* name = nullptr;  // owned by the runtime's default allocator
    std::vector<int64_t> shape;
    std::size_t elements = 0;
    Ort::Value* tensor = nullptr;
    // A state port's tensors over its buffer in each state set, made at build-up.
    Ort::Value* stateTensors[2] = {nullptr, nullptr};
  };

  void Check(Ort::Status* status) const { Ort::Check(api_, status); }
  template <typename T>
  // `object` is the call's out argument, read once the call has filled it.
  T* Checked(Ort::Status* status, T* const& object) const;
  void ReleaseSession();
  void ReleaseTables();
  void BuildTables();
  Port& DescribePort(std::size_t index, bool input);
  void Replace(Ort::Value*& tensor, float* data, const Port& port);
  void BindInputs(const Serialization::SignalFrame* frame);
  void WriteOutputs(SignalFrame& slot, const Serialization::SignalFrame* frame);
  std::size_t ConfiguredInputs() const { return inputSignals_ ? inputSignals_->size() : 1; }
  std::size_t StateCount() const { return inputs_.size() - ConfiguredInputs(); }

  const Ort::Api& api_;
  std::string modelPath_;
  Ort::Allocator* allocator_ = nullptr;
  Ort::Env* env_ = nullptr;
  Ort::Session* session_ = nullptr;
  Ort::MemoryInfo* memoryInfo_ = nullptr;
  std::vector<Port> inputs_;
  std::vector<Port> outputs_;
  int32_t intraOpThreads_ = 1;
  int32_t interOpThreads_ = 1;
  int stateSet_ = 0;  // outputs go to this set, inputs come from the other
  std::vector<std::vector<float>> states_[2];
  // Run's argument lists, kept beside the ports.
  std::vector<const char*> inputNames_;
  std::vector<const char*> outputNames_;
  std::vector<Ort::Value*> inputTensors_;
  std::vector<Ort::Value*> outputTensors_;
  std::vector<uint32_t> outputArrays_;
  uint32_t outputSignal_ = 0;
  std::optional<std::vector<uint32_t>> inputSignals_;
  std::optional<std::vector<uint32_t>> inputArrays_;
  std::vector<flatbuffers::Offset<Serialization::SignalArray>> arrayOffsets_;
  std::size_t builtInputs_ = 0;
  std::size_t builtOutputs_ = 0;
};

}  // namespace Halvex::Corvane
