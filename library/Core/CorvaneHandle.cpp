#include "Core/CorvaneHandle.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "Core/AlignedRecord.h"
#include "Core/Errors.h"
#include "Core/FBEnumerator.h"
#include "Core/FrameInputNode.h"
#include "Core/Log.h"
#include "Core/NodeRegistry.h"
#include "Serializer/ParameterFile.h"

using namespace Halvex::Corvane;
namespace S = Halvex::Serialization;

namespace {

// Passes a looping partition may make in one corvane_run_flow_once call; a
// loop body that never breaks would otherwise hold the caller for ever.
constexpr uint64_t kRunOnceLoopPasses = 100000;

// The handle whose host function FrameInputNode::ReadFrame forwards to.
corvane_context* frameInputOwner = nullptr;

bool HasXmlExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".xml";
}

template <typename T>
corvane_context::RawData RawOf(const flatbuffers::Vector<T>* vector) {
  if (vector == nullptr) {
    return {};
  }
  return {vector->data(), vector->size(), vector->size() * sizeof(T)};
}

}  // namespace

corvane_context::corvane_context()
    : factory(std::make_unique<NodeFactoryNative>()),
      serializer(std::make_unique<LinearFlowSerializer<NodeFactoryNative>>(*factory)) {
  for (const auto& entry : NodeRegistryNative::Instance().Factories()) {
    CORVANE_LOG(LogLevel::Debug3) << "Supported node type: " << entry.first;
  }
}

corvane_context::~corvane_context() {
  if (frameInputOwner == this) {
    FrameInputNode::ReadFrame() = nullptr;
    frameInputOwner = nullptr;
  }
  SetFlow({}, {}, {}, nullptr);
}

void corvane_context::ReleaseBuiltFlow() {
  initialised = false;
  TearDown();
}

void corvane_context::parse_flow_linear(gsl::span<const uint8_t> bytes) {
  ReleaseBuiltFlow();
  serializer->LoadFromBytes(*this, bytes);
}

void corvane_context::load_flow_linear(const std::string& path) {
  std::vector<uint8_t> bytes;
  LinearFlowSerializerBase::ReadAll(bytes, path);
  parse_flow_linear(bytes);
}

void corvane_context::load_flow(const XmlFlowRequest& request) {
  if (!HasXmlExtension(request.path)) {
    if (!request.variables.empty() || request.augmentFile) {
      CORVANE_LOG(LogLevel::Warning) << "Variables and augment files apply to XML flows only; ignored for "
                                     << request.path;
    }
    load_flow_linear(request.path);
    return;
  }
  load_xml_flow(request);
}

void corvane_context::load_xml_flow(const XmlFlowRequest& request) {
  ReleaseBuiltFlow();
  LoadXmlFlow(request, *serializer, *this);
}

void corvane_context::convert_flow(const XmlFlowRequest& request, const std::optional<std::string>& linearFlowPath,
                                   const std::optional<std::string>& dotPath) {
  ConvertXmlFlow(request, *serializer, linearFlowPath, dotPath);
}

void corvane_context::set_host_services(const corvane_host_services& services, void* user) {
  hostServices = services;
  hostUser = user;
  if (services.tap != nullptr) {
    SetTap([this](uint32_t id, gsl::span<const uint8_t> bytes) {
      return hostServices.tap(hostUser, id, bytes.data(), bytes.size()) == 0;
    });
  } else {
    SetTap(nullptr);
  }
  if (services.frame_input != nullptr) {
    FrameInputNode::ReadFrame() = [this](uint32_t id, const uint8_t** data, size_t* size) {
      return hostServices.frame_input(hostUser, id, data, size);
    };
    frameInputOwner = this;
  } else {
    FrameInputNode::ReadFrame() = nullptr;
    frameInputOwner = nullptr;
  }
}

void corvane_context::set_parameters(gsl::span<const uint8_t> bytes) {
  // Every set is checked before the first one reaches a node; they are read
  // in place, from the caller's buffer or an aligned copy of it.
  AlignedRecord aligned;
  std::vector<gsl::span<const uint8_t>> sets;
  try {
    ParameterSetEnumerator enumerator(aligned.Align(bytes));
    while (enumerator.MoveNext()) {
      sets.push_back(enumerator.Current());
    }
  } catch (const std::runtime_error& error) {
    throw FlowConfigurationError(std::string("Invalid parameter buffer: ") + error.what());
  }
  for (const auto& set : sets) {
    SetParameters(serializer->Context(), set, {});
  }
}

void corvane_context::set_parameters_from_file(const std::string& path) {
  std::vector<uint8_t> bytes;
  // ".par" text is parsed; every other file holds binary sets.
  if (!Parameter::ReadParameterFile(path, bytes)) {
    LinearFlowSerializerBase::ReadAll(bytes, path);
  }
  set_parameters(bytes);
}

void corvane_context::run(corvane_stop_function stop, void* user) {
  shouldStop = stop;
  stopUser = user;
  if (!HasFlow()) {
    TearDown();
    return;
  }
  // The host's function is asked only during this call, also when it throws.
  struct StopScope {
    FlowRunner& runner;
    ~StopScope() { runner.SetStop(nullptr); }
  } stopScope{*this};
  SetStop([this] { return shouldStop != nullptr && shouldStop(stopUser) == 1; });
  try {
    StartRun();
    ProcessResult last = ProcessResult::Continue;
    while (!StopRequested() && last != ProcessResult::EndOfData) {
      last = RunCycle();
    }
  } catch (...) {
    // A failed run leaves its nodes torn down too, so the next run builds
    // every node up again. The run's error is the one reported.
    TearDownAfterFailure();
    throw;
  }
  Clock().DiscardOldestSyncPoint();
  TearDown();
}

void corvane_context::TearDownAfterFailure() {
  // A node whose TearDown throws counts as torn down, so each pass goes on
  // with the nodes before it.
  for (;;) {
    try {
      TearDown();
      return;
    } catch (const std::exception& error) {
      CORVANE_LOG(LogLevel::Error) << "TearDown after a failed run failed: " << error.what();
    }
  }
}

void corvane_context::initialize_flow() {
  if (initialised) {
    return;
  }
  if (HasFlow()) {
    StartRun();
  }
  initialised = true;
}

void corvane_context::run_flow_once() {
  if (!initialised) {
    // Cycles over nodes that were never built up are not safe for them.
    throw std::logic_error("corvane_run_flow_once needs corvane_initialize_flow first");
  }
  if (HasFlow()) {
    // Without a stop function, only a bound ends a loop that never breaks.
    struct LoopLimitScope {
      FlowRunner& runner;
      ~LoopLimitScope() { runner.SetLoopPassLimit(0); }
    } loopLimitScope{*this};
    SetLoopPassLimit(kRunOnceLoopPasses);
    RunCycle();
  }
  Clock().DiscardOldestSyncPoint();
}

void corvane_context::cleanup_flow() {
  if (!initialised) {
    return;
  }
  TearDown();
  initialised = false;
}

corvane_context::RawData corvane_context::DataRaw(const S::VariantArray& array) {
  switch (array.type()) {
    case S::DataType::Bool: return RawOf(array.bool_data());
    case S::DataType::UInt8: return RawOf(array.uint8_data());
    case S::DataType::UInt16: return RawOf(array.uint16_data());
    case S::DataType::Int16: return RawOf(array.int16_data());
    case S::DataType::UInt32: return RawOf(array.uint32_data());
    case S::DataType::Int32: return RawOf(array.int32_data());
    case S::DataType::Float32: return RawOf(array.float_data());
    case S::DataType::Double: return RawOf(array.double_data());
    case S::DataType::ComplexFloat: {
      const auto* vector = array.complex_data();
      if (vector == nullptr) {
        return {};
      }
      return {vector->Data(), vector->size(), vector->size() * sizeof(S::ComplexFloat)};
    }
    case S::DataType::String:
      CORVANE_LOG(LogLevel::Warning) << "DataRaw() string type is not supported";
      return {};
  }
  CORVANE_LOG(LogLevel::Warning) << "DataRaw() unknown datatype";
  return {};
}
