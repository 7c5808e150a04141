/*
 * Runs an ONNX model over float arrays taken from input frames and writes the results as one
 * signal into the output frame. SetParameters merges the configuration, BuildUp turns it into a
 * session and two port tables, Process binds, runs and writes, and TearDown drops the session. The
 * tables own the port names and tensors and keep the graph's order: configured ports first,
 * recurrent state ports after them. State values live in two buffer sets that swap roles between
 * calls. Process needs a successful BuildUp first, and another one after the length of a
 * configured list changes.
 */
#include "Nodes/ML/OnnxRuntimeNode.h"

#include <algorithm>
#include <memory>
#include <sstream>
#include <thread>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/RegularFile.h"
#include "Core/SignalFrameHelper.h"
#include "Nodes/ML/MLParameters.h"
#include "Nodes/ML/SignalLookup.h"

namespace Halvex::Corvane {
namespace {

using namespace ParameterHelper;

// Frames store each dimension in 16 bits.
constexpr int64_t kDimensionLimit = 65536;
// The most float elements one tensor may hold: a frame holds at most 2 GiB.
constexpr uint64_t kMaxElements = (uint64_t{1} << 31) / sizeof(float);

// Scope guard for a runtime handle. The release function comes from the table loaded at run time,
// so it is passed along with the pointer at construction.
template <typename T>
using Owned = std::unique_ptr<T, void (*)(T*)>;

std::string PortText(bool input) { return input ? "input" : "output"; }

// Completes the sentence "ONNX model input x is ..., not a tensor" in DescribePort. The default
// also takes kinds this enum does not list; Unknown gives "of unknown kind 0".
std::string OnnxTypeText(Ort::OnnxType type) {
  switch (type) {
    case Ort::OnnxType::Tensor:
      return "a tensor";
    case Ort::OnnxType::Sequence:
      return "a sequence";
    case Ort::OnnxType::Map:
      return "a map";
    case Ort::OnnxType::Opaque:
      return "an opaque value";
    case Ort::OnnxType::SparseTensor:
      return "a sparse tensor";
    case Ort::OnnxType::Optional:
      return "an optional value";
    default:
      return "of unknown kind " + std::to_string(static_cast<int32_t>(type));
  }
}

// A thread count the runtime may be given: its pools are made at session
// creation, so a count in the thousands ends the host, and 0 or less would
// leave the choice to the runtime.
int32_t CheckedThreadCount(const char* key, int32_t count) {
  // hardware_concurrency may return 0 when the count is not known; the floor of 1 then leaves 1 as
  // the one accepted value. With 8 hardware threads, 0 and 9 are both refused.
  const int32_t hardwareThreads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  if (count < 1 || count > hardwareThreads) {
    throw FlowConfigurationError(std::string(key) + " " + std::to_string(count) + " is outside 1 ... " +
                                 std::to_string(hardwareThreads) + " (the hardware threads of this machine)");
  }
  return count;
}

}  // namespace

// Turns a call that creates an object into that object or an exception. The pointer is taken by
// reference because the call that fills it is another argument of the same expression: by value,
// it could be copied while still null, before the runtime has written it. A success status with a
// null object is raised as a failure too.
template <typename T>
T* OnnxRuntimeNode::Checked(Ort::Status* status, T* const& object) const {
  Check(status);
  if (object == nullptr) {
    throw Ort::RuntimeError(static_cast<int32_t>(Ort::ErrorCode::Fail), "Allocation failure");
  }
  return object;
}

// LoadedApi throws before any handle exists when the runtime cannot be loaded. The default
// allocator belongs to the runtime, so it is kept but not released; the environment is owned by
// the node.
OnnxRuntimeNode::OnnxRuntimeNode(uint32_t nodeId) : FlowNode(nodeId), api_(Ort::LoadedApi()) {
  Ort::Allocator* allocator = nullptr;
  allocator_ = Checked(api_.GetAllocatorWithDefaultOptions(&allocator), allocator);
  Ort::Env* env = nullptr;
  env_ = Checked(api_.CreateEnv(Ort::LoggingLevel::Warning, "", &env), env);
  try {
    Check(api_.SetLanguageProjection(env_, Ort::LanguageProjection::Cpp));
  } catch (...) {
    // The destructor does not run for an object whose constructor threw, so the environment has to
    // be released here.
    api_.ReleaseEnv(env_);
    throw;
  }
}

// Order matters: the session was created in the environment, so the environment goes last.
OnnxRuntimeNode::~OnnxRuntimeNode() {
  ReleaseTables();
  ReleaseSession();
  api_.ReleaseEnv(env_);
}

void OnnxRuntimeNode::ReleaseSession() {
  if (session_ != nullptr) {
    api_.ReleaseSession(session_);
    session_ = nullptr;
  }
}

// Frees what DescribePort, BuildTables and Replace put into the tables and resets them to empty,
// so it may run repeatedly or on a half-built table. Names go back through the allocator that
// produced them; a port that lacks a given tensor holds null there, which is skipped.
void OnnxRuntimeNode::ReleaseTables() {
  for (std::vector<Port>* ports : {&inputs_, &outputs_}) {
    for (Port& port : *ports) {
      // Also runs from the destructor: a failed free is dropped, not raised.
      if (port.name != nullptr) {
        if (Ort::Status* status = api_.AllocatorFree(allocator_, port.name)) {
          api_.ReleaseStatus(status);
        }
      }
      for (Ort::Value* tensor : {port.tensor, port.stateTensors[0], port.stateTensors[1]}) {
        if (tensor != nullptr) {
          api_.ReleaseValue(tensor);
        }
      }
    }
    ports->clear();
  }
  // The state tensors wrap these buffers without owning them, so the buffers go after the tensors.
  // With stateSet_ back at 0, the next build starts by reading set 1 and writing set 0.
  states_[0].clear();
  states_[1].clear();
  stateSet_ = 0;
  if (memoryInfo_ != nullptr) {
    api_.ReleaseMemoryInfo(memoryInfo_);
    memoryInfo_ = nullptr;
  }
}

// The values stored here take effect at different times. The model path and thread counts are used
// at the next BuildUp, while signal and array ids are read during Process, so a new list of the
// same length acts on the next frame without a rebuild.
void OnnxRuntimeNode::SetParameters(const FlowContext& context, gsl::span<const uint8_t> parameters,
                                    gsl::span<const ParameterSection> sections) {
  // Read into copies: a refused configuration leaves the one held.
  std::string modelPath = modelPath_;
  auto inputSignals = inputSignals_;
  auto inputArrays = inputArrays_;
  uint32_t outputSignal = outputSignal_;
  auto outputArrays = outputArrays_;
  const SectionRef section = OwnSection(parameters, sections);
  if (section) {
    const std::string path = GetString(section[MLIds::kPathKey], "");
    // An empty path counts as not given and keeps the one held. Backslashes are turned first, so
    // models\net.onnx and models/net.onnx resolve alike.
    if (!path.empty()) {
      std::string slashed = path;
      std::replace(slashed.begin(), slashed.end(), '\\', '/');
      modelPath = ResolvePath(slashed, context.rootDirectory);
    }
    // A later delivery replaces the lists it names.
    if (auto signals = MLParameters::ReadSemantics(section[MLIds::kInputSignalSemanticsKey])) {
      inputSignals = std::move(signals);
    }
    if (auto arrays = MLParameters::ReadSemantics(section[MLIds::kInputArraySemanticsKey])) {
      inputArrays = std::move(arrays);
    }
    if (const auto signal = MLParameters::ReadSemantic(section[MLIds::kOutputSignalSemanticKey])) {
      outputSignal = *signal;
    }
    if (auto arrays = MLParameters::ReadSemantics(section[MLIds::kOutputArraySemanticsKey])) {
      outputArrays = std::move(*arrays);
    }
  }
  // The lists are read in parallel, signal j with array j, so one alone has no meaning. Both may
  // be absent: BindInputs then takes the ids from a frame.
  if (inputSignals.has_value() != inputArrays.has_value()) {
    throw FlowConfigurationError("Input Signal and Array semantic need to both be specified");
  }
  // Two arrays of one signal need that signal named twice: signals {5, 5} with arrays {1, 2}.
  if (inputSignals && inputSignals->size() != inputArrays->size()) {
    std::ostringstream text;
    text << "Number of input signal and array semantics not equal: " << inputSignals->size()
         << " != " << inputArrays->size();
    throw FlowConfigurationError(text.str());
  }
  // Zero stands for "not set", so the output signal cannot have the id 0.
  if (outputSignal == 0) {
    throw FlowConfigurationError("OutputSignalSemantic is empty");
  }
  if (outputArrays.empty()) {
    throw FlowConfigurationError("OutputArraySemantics is empty");
  }
  if (outputArrays.size() > kMaxOutputs) {
    throw FlowConfigurationError("OutputArraySemantics is larger than " + std::to_string(kMaxOutputs));
  }
  modelPath_ = std::move(modelPath);
  inputSignals_ = std::move(inputSignals);
  inputArrays_ = std::move(inputArrays);
  outputSignal_ = outputSignal;
  outputArrays_ = std::move(outputArrays);
  int32_t intraOpThreads = intraOpThreads_;
  int32_t interOpThreads = interOpThreads_;
  ReadScalar(section[MLIds::kIntraOpNumThreadsKey], intraOpThreads);
  ReadScalar(section[MLIds::kInterOpNumThreadsKey], interOpThreads);
  intraOpThreads_ = CheckedThreadCount("IntraOpNumThreads", intraOpThreads);
  interOpThreads_ = CheckedThreadCount("InterOpNumThreads", interOpThreads);
}

// Appends the description of one graph port to its table and returns it. Callers must go through
// the indices from 0 upwards, since the position in the table stands for the graph index. The
// reference holds until the next port is appended to the same table, which may move the entries.
OnnxRuntimeNode::Port& OnnxRuntimeNode::DescribePort(std::size_t index, bool input) {
  char* name = nullptr;
  Checked(input ? api_.SessionGetInputName(session_, index, allocator_, &name)
                : api_.SessionGetOutputName(session_, index, allocator_, &name),
          name);
  // From here on the name belongs to the table, whatever fails below.
  Port& port = (input ? inputs_ : outputs_).emplace_back();
  port.name = name;
  Ort::TypeInfo* info = nullptr;
  const Owned<Ort::TypeInfo> typeInfo(Checked(input ? api_.SessionGetInputTypeInfo(session_, index, &info)
                                                    : api_.SessionGetOutputTypeInfo(session_, index, &info),
                                              info),
                                      api_.ReleaseTypeInfo);
  // A view into typeInfo, not a handle of its own: it is not released, and typeInfo must outlive
  // its last use below.
  const Ort::TensorTypeAndShapeInfo* tensorInfo = nullptr;
  Check(api_.CastTypeInfoToTensorInfo(typeInfo.get(), &tensorInfo));
  // For a port that is no tensor the cast succeeds but yields null, so the status alone does not
  // tell.
  if (tensorInfo == nullptr) {
    Ort::OnnxType kind = Ort::OnnxType::Unknown;
    Check(api_.GetOnnxTypeFromTypeInfo(typeInfo.get(), &kind));
    throw FlowConfigurationError("ONNX model " + PortText(input) + " " + port.name + " is " + OnnxTypeText(kind) +
                                 ", not a tensor");
  }
  Ort::ElementType type = Ort::ElementType::Undefined;
  Check(api_.GetTensorElementType(tensorInfo, &type));
  if (type != Ort::ElementType::Float) {
    throw FlowConfigurationError("Only ONNX models with float " + PortText(input) + " tensor are supported");
  }
  std::size_t count = 0;
  Check(api_.GetDimensionsCount(tensorInfo, &count));
  // WriteOutputs copies an output shape into a fixed array of this length. Input shapes are just
  // compared, so they have no such limit.
  if (!input && count > kMaxOutputDimensions) {
    throw FlowConfigurationError("ONNX model output " + std::string(port.name) + " has more than " +
                                 std::to_string(kMaxOutputDimensions) + " dimensions");
  }
  // Sized first, because GetDimensions writes count values into it. A scalar has count 0, an empty
  // shape and 1 element.
  port.shape.resize(count);
  Check(api_.GetDimensions(tensorInfo, port.shape.data(), count));
  // Only fixed dimensions that a frame can carry: a symbolic one reads as a
  // negative number and would match no array.
  port.elements = 1;
  for (const int64_t dimension : port.shape) {
    if (dimension < 0 || dimension >= kDimensionLimit) {
      throw FlowConfigurationError("ONNX model " + PortText(input) + " " + port.name +
                                   " needs fixed dimensions below 65536");
    }
    // Checked after each factor so that the product cannot wrap: before a step it is at most
    // 536870912 (2^29) and the factor is below 2^16, which stays under 2^45. A shape of 1 x 3 x
    // 224 x 224 gives 150528; 65535 x 65535 is refused at the second factor. A dimension of 0 is
    // accepted and gives 0 elements.
    port.elements *= static_cast<std::size_t>(dimension);
    if (port.elements > kMaxElements) {
      throw FlowConfigurationError("ONNX model " + PortText(input) + " " + port.name + " is too large");
    }
  }
  return port;
}

// Any failure while building releases both tables and session, so a later Process reports that
// there is no session instead of running on leftovers of an earlier build.
void OnnxRuntimeNode::BuildUp() {
  if (modelPath_.empty()) {
    throw FlowConfigurationError("No ONNX model file specified");
  }
  // The runtime opens the model itself and would wait for ever on a FIFO:
  // whatever is there must be a regular file. A missing file stays the
  // runtime's own error.
  CheckRegularFileOrMissing(modelPath_);
  try {
    BuildTables();
  } catch (...) {
    // Half-built tables must not reach Process.
    ReleaseTables();
    ReleaseSession();
    throw;
  }
}

// Builds in dependency order: session, memory info, port descriptions, output tensors, states,
// then the flat arrays handed to Run. It may be called again without a TearDown, as it drops the
// old tables first and replaces the old session once the new one exists.
void OnnxRuntimeNode::BuildTables() {
  ReleaseTables();
  Ort::SessionOptions* rawOptions = nullptr;
  const Owned<Ort::SessionOptions> options(Checked(api_.CreateSessionOptions(&rawOptions), rawOptions),
                                           api_.ReleaseSessionOptions);
  Check(api_.SetIntraOpNumThreads(options.get(), intraOpThreads_));
  Check(api_.SetInterOpNumThreads(options.get(), interOpThreads_));
  Ort::Session* session = nullptr;
  Checked(api_.CreateSession(env_, modelPath_.c_str(), options.get(), &session), session);
  ReleaseSession();
  session_ = session;
  Ort::MemoryInfo* memoryInfo = nullptr;
  // Describes plain CPU memory. Replace needs it for every tensor laid over a buffer, so it must
  // exist before the states are bound below.
  memoryInfo_ = Checked(api_.CreateCpuMemoryInfo(Ort::AllocatorType::Device, Ort::MemType::Default, &memoryInfo),
                        memoryInfo);

  std::size_t graphInputs = 0;
  std::size_t graphOutputs = 0;
  Check(api_.SessionGetInputCount(session_, &graphInputs));
  Check(api_.SessionGetOutputCount(session_, &graphOutputs));
  // More graph inputs than configured ones are allowed: the surplus is taken as states.
  if (graphInputs < ConfiguredInputs()) {
    std::ostringstream text;
    text << "Incorrect number of inputs, number of graph inputs: " << graphInputs
         << ". Number of configured inputs: " << ConfiguredInputs();
    throw FlowConfigurationError(text.str());
  }
  if (graphOutputs < outputArrays_.size()) {
    std::ostringstream text;
    text << "Incorrect number of outputs, number of graph outputs: " << graphOutputs
         << ". Number of configured outputs: " << outputArrays_.size();
    throw FlowConfigurationError(text.str());
  }
  for (std::size_t i = 0; i < graphInputs; ++i) {
    DescribePort(i, true);
  }
  for (std::size_t i = 0; i < graphOutputs; ++i) {
    Port& port = DescribePort(i, false);
    // Configured outputs get a tensor with memory of its own, reused for each run. State outputs
    // are laid over the state buffers further down instead.
    if (i < outputArrays_.size()) {
      Ort::Value* tensor = nullptr;
      port.tensor = Checked(api_.CreateTensorAsOrtValue(allocator_, port.shape.data(), port.shape.size(),
                                                        Ort::ElementType::Float, &tensor),
                            tensor);
    }
  }
  const std::size_t states = StateCount();
  if (states > 0) {
    CORVANE_LOG(LogLevel::Info) << "Found more graph inputs than configured inputs. Assuming " << states
                                << " input and output states";
  }
  // The subtraction is unsigned and cannot wrap, since fewer graph outputs than configured ones
  // were refused above. With 1 configured input of 3 and 1 configured output of 3, there are 2
  // states on both sides.
  if (graphOutputs - outputArrays_.size() != states) {
    std::ostringstream text;
    text << "Number of output states != number of input states: " << graphOutputs - outputArrays_.size()
         << " != " << states;
    throw FlowConfigurationError(text.str());
  }
  for (auto& set : states_) {
    set.reserve(states);
  }
  // States are paired by position, not by name: the first surplus input belongs to the first
  // surplus output. Their element counts must agree but their shapes may differ, such as 1 x 128
  // and 128, because each tensor is created with the shape of its own port.
  for (std::size_t j = 0; j < states; ++j) {
    Port& output = outputs_[outputArrays_.size() + j];
    // The state input is bound over a buffer sized by its output: a larger input would be read past it.
    Port& input = inputs_[ConfiguredInputs() + j];
    if (input.elements != output.elements) {
      throw FlowConfigurationError(std::string("ONNX model state input ") + input.name + " and state output " +
                                   output.name + " differ in size");
    }
    for (std::size_t set = 0; set < 2; ++set) {
      // One zero-filled buffer is wrapped twice, as the output's tensor and as the input's. What a
      // run writes into this set is thus what a later run reads from it, with no copying, and the
      // first run starts from zeros.
      float* buffer = states_[set].emplace_back(output.elements, 0.0f).data();
      Replace(output.stateTensors[set], buffer, output);
      Replace(input.stateTensors[set], buffer, input);
    }
  }
  // These hold borrowed pointers to the names in the tables, in graph order. Names and tensors
  // must line up by index, as Run matches them by position.
  inputNames_.clear();
  outputNames_.clear();
  for (const Port& port : inputs_) inputNames_.push_back(port.name);
  for (const Port& port : outputs_) outputNames_.push_back(port.name);
  inputTensors_.assign(inputs_.size(), nullptr);
  outputTensors_.assign(outputs_.size(), nullptr);
  arrayOffsets_.reserve(outputArrays_.size());
  // Process compares the configuration with these counts, because its tensor indices hold just for
  // the lengths used here.
  builtInputs_ = ConfiguredInputs();
  builtOutputs_ = outputArrays_.size();
}

// The tables stay until the next build or the destructor; the null session is what stops Process.
void OnnxRuntimeNode::TearDown() { ReleaseSession(); }

// Lays a tensor of the port's shape over existing memory. The data must hold port.elements floats
// and outlive the tensor's use. The new tensor is created before the old one is released, so a
// failure leaves the old one in place.
void OnnxRuntimeNode::Replace(Ort::Value*& tensor, float* data, const Port& port) {
  Ort::Value* created = nullptr;
  Checked(api_.CreateTensorWithDataAsOrtValue(memoryInfo_, data, port.elements * sizeof(float), port.shape.data(),
                                              port.shape.size(), Ort::ElementType::Float, &created),
          created);
  // The tensor it replaces only wrapped memory it does not own.
  if (tensor != nullptr) {
    api_.ReleaseValue(tensor);
  }
  tensor = created;
}

// Points the configured input tensors at the values of this frame. They are valid only as long as
// the frame's memory, so this must run again before each Run.
void OnnxRuntimeNode::BindInputs(const Serialization::SignalFrame* frame) {
  if (!inputSignals_) {
    const auto* signals = frame != nullptr ? frame->signals() : nullptr;
    const Serialization::Signal* first = signals != nullptr && signals->size() > 0 ? signals->Get(0) : nullptr;
    const auto* arrays = first != nullptr ? first->arrays() : nullptr;
    if (arrays == nullptr || arrays->size() == 0) {
      throw FlowProcessError("ONNXRuntime: the input frame holds no array");
    }
    // The ids found are kept as if they had been configured, so later frames are searched for this
    // signal and array rather than for whatever comes first in them.
    inputSignals_ = std::vector<uint32_t>{first->semantic()};
    inputArrays_ = std::vector<uint32_t>{arrays->Get(0)->semantic()};
  }
  for (std::size_t j = 0; j < inputSignals_->size(); ++j) {
    const uint32_t signalId = (*inputSignals_)[j];
    const uint32_t arrayId = (*inputArrays_)[j];
    const Serialization::Signal* signal = SignalLookup::FindSignal(frame, signalId);
    if (signal == nullptr) {
      throw FlowProcessError("ONNXRuntime: Signal: " + std::to_string(signalId) + " not found");
    }
    const Serialization::VariantArray* array = SignalLookup::FindArray(signal, arrayId);
    if (array == nullptr) {
      throw FlowProcessError("ONNXRuntime: Array: " + std::to_string(arrayId) + " not found");
    }
    if (array->type() != Serialization::DataType::Float32) {
      throw FlowProcessError("ONNXRuntime: Only float input is supported");
    }
    const Port& port = inputs_[j];
    const auto shape = VectorSpan(array->shape());
    // Both ranges are given with their ends, so the number of dimensions must match too: 3 x 224
    // does not pass for 1 x 3 x 224, although the element count is the same.
    if (!std::equal(shape.begin(), shape.end(), port.shape.begin(), port.shape.end(),
                    [](uint16_t got, int64_t expected) { return got == expected; })) {
      std::ostringstream text;
      text << "ONNXRuntime: Input signalframe shape and ONNX model input tensor shape mismatch. Expected: [";
      for (const int64_t dimension : port.shape) text << dimension << ",";
      text << "]. Got: ";
      for (const uint16_t dimension : shape) text << dimension << ",";
      text << "]";
      throw FlowProcessError(text.str());
    }
    // The shape matches, but a damaged frame may still hold fewer values.
    const auto values = VectorSpan(array->float_data());
    if (values.size() < port.elements) {
      throw FlowProcessError("ONNXRuntime: Input array holds fewer values than its shape");
    }
    // Wraps the frame's own values; the runtime only reads its inputs.
    Replace(inputs_[j].tensor, const_cast<float*>(values.data()), port);
  }
}

// Copies the configured outputs into a new frame that carries the input frame's counter and
// timestamp. State outputs are left out. The parts are built from the inside out, because a
// FlatBuffers vector or table must be finished before another that refers to it is begun.
void OnnxRuntimeNode::WriteOutputs(SignalFrame& slot, const Serialization::SignalFrame* frame) {
  WriteSignalFrame(slot, [&](flatbuffers::FlatBufferBuilder& fbb) {
    arrayOffsets_.clear();
    for (std::size_t i = 0; i < outputArrays_.size(); ++i) {
      const Port& port = outputs_[i];
      void* data = nullptr;
      Check(api_.GetTensorMutableData(port.tensor, &data));
      uint16_t dimensions[kMaxOutputDimensions];
      for (std::size_t d = 0; d < port.shape.size(); ++d) {
        // Neither the cast nor the index can go wrong: DescribePort refused dimensions of 65536
        // and above and outputs with more than kMaxOutputDimensions of them.
        dimensions[d] = static_cast<uint16_t>(port.shape[d]);
      }
      const auto shape = fbb.CreateVector(dimensions, port.shape.size());
      const auto values = fbb.CreateVector(static_cast<const float*>(data), port.elements);
      const auto array = Corvane::detail::MakeVariantArray(fbb, Serialization::DataType::Float32, shape,
                                                  Serialization::VariantArray::VT_FLOAT_DATA, values.o);
      arrayOffsets_.push_back(Serialization::CreateKeyedTable<Serialization::SignalArray>(fbb, outputArrays_[i], array));
    }
    // In configured order, as the model's consumers expect them.
    const auto arrays = fbb.CreateVector(arrayOffsets_);
    const auto signal = Serialization::CreateSignal(fbb, outputSignal_, arrays);
    const auto signals = fbb.CreateVector(&signal, 1);
    return Serialization::CreateSignalFrame(fbb, frame->counter(), frame->timestamp(), 0, 0, signals);
  });
}

// Returns Break when no input slot had the status Continue; the output slot is then not written.
// Failures in binding or running are thrown.
ProcessResult OnnxRuntimeNode::Process(SignalFrameSpan frames, SignalFrameIndexSpan inputs, SignalFrameIndex output) {
  if (session_ == nullptr) {
    throw FlowProcessError("ONNXRuntime: no session, BuildUp has not run");
  }
  // The tables were built for the lists held then; a later configuration waits for the next build-up.
  if (ConfiguredInputs() != builtInputs_ || outputArrays_.size() != builtOutputs_) {
    throw FlowProcessError("ONNXRuntime: inputs or outputs configured anew since BuildUp");
  }
  bool ran = false;
  for (const uint32_t index : inputs) {
    SignalFrame& slot = frames[index];
    if (slot.Status() != ProcessResult::Continue) {
      continue;
    }
    const Serialization::SignalFrame* frame = ReadSignalFrame(slot);
    BindInputs(frame);
    // Counted after BindInputs, which may just have filled in the input lists. State ports begin
    // at these offsets in both arrays.
    const std::size_t configuredInputs = ConfiguredInputs();
    const std::size_t configuredOutputs = outputArrays_.size();
    for (std::size_t i = 0; i < configuredInputs; ++i) inputTensors_[i] = inputs_[i].tensor;
    for (std::size_t i = 0; i < configuredOutputs; ++i) outputTensors_[i] = outputs_[i].tensor;
    // States are read from one set and written to the other.
    for (std::size_t j = 0; j < StateCount(); ++j) {
      inputTensors_[configuredInputs + j] = inputs_[configuredInputs + j].stateTensors[1 - stateSet_];
      outputTensors_[configuredOutputs + j] = outputs_[configuredOutputs + j].stateTensors[stateSet_];
    }
    // The output tensors are passed in already allocated, so the runtime writes into them rather
    // than creating new ones. That is how the new states land in their buffers.
    Check(api_.Run(session_, nullptr, inputNames_.data(), inputTensors_.data(), inputTensors_.size(),
                   outputNames_.data(), outputNames_.size(), outputTensors_.data()));
    WriteOutputs(frames[output], frame);
    ran = true;
  }
  if (!ran) {
    return ProcessResult::Break;  // nothing ran: the states stay where they are
  }
  // Starting at 0, the first call reads set 1 and writes set 0; the next reads set 0 and writes
  // set 1. The swap comes last, so a call that throws leaves the set it read from as the source
  // for the next call.
  stateSet_ = 1 - stateSet_;
  return ProcessResult::Continue;
}

CORVANE_REGISTER_NODE(OnnxRuntimeNode, "onnxRuntime");

}  // namespace Halvex::Corvane
