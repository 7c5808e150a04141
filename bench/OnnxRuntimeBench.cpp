// The "onnxRuntime" node's Process per frame against a bare C-API Run loop
// on the same model and the same input, in the same run (aim: the node at
// most 1.3 times the bare loop). The bare loop binds its tensors once; the
// node wraps the frame's data per frame and writes the output frame. Models:
// the path's classifier head (softmax over an [n, 1] input) for n = 8 and
// n = 4096. The models are made by the tests' make_model.py.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Core/Errors.h"
#include "Core/Hash.h"
#include "Core/NodeRegistry.h"
#include "Core/ParameterHelper.h"
#include "Core/SignalFrameHelper.h"
#include "Core/tests/ParameterHelperTestSet.h"
#include "Nodes/ML/MLIds.h"
#include "Nodes/ML/OnnxRuntimeApi.h"

namespace {

using namespace Halvex::Corvane;
using namespace Halvex::Corvane::testing;

// Times one softmax model two ways on equal input: through the node's Process, and through the
// runtime's C API alone. Model makes the model file once per size and Input fills the same values
// for both, so the two times for one size can be compared. The node is driven by hand, from
// SetParameters and BuildUp through Process to TearDown, over two frame slots. The runtime library
// is named in the environment during static initialisation, before main; a value already set there
// is kept.
const bool kRuntimeNamed = setenv("CORVANE_ONNXRUNTIME", CORVANE_ONNXRUNTIME_LIBRARY, 0) == 0;
// The input frame carries these hashes while the node's parameters carry the names themselves, so
// the strings in both places must stay equal.
constexpr uint32_t kSignal = Fnv1a("ML_PRE");
constexpr uint32_t kArray = Fnv1a("ML_HIGH");
constexpr uint32_t kSection = Fnv1a("onnx");

// The script runs once per size and process; later calls reuse the path. References into a
// std::map stay valid when other sizes are added, so the returned one can be kept.
const std::string& Model(int64_t n) {
  static std::map<int64_t, std::string> made;
  auto& path = made[n];
  if (path.empty()) {
    path = (std::filesystem::temp_directory_path() / ("corvane-bench-softmax-" + std::to_string(n) + ".onnx")).string();
    const std::string command = std::string("'") + CORVANE_PYTHON3 + "' '" + CORVANE_ML_MODEL_SCRIPT + "' softmax '" +
                                path + "' " + std::to_string(n);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_model.py failed");
  }
  return path;
}

std::vector<float> Input(int64_t n) {
  std::vector<float> values(static_cast<std::size_t>(n));
  // Repeats seven values from -0.3 to 0.3: index 0 gives -0.3, index 3 about 0, and index 7 -0.3
  // again.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i % 7) * 0.1f - 0.3f;
  return values;
}

void OnnxNode_Process(benchmark::State& state) {
  const int64_t n = state.range(0);
  const ParameterSection sections[] = {{0, kSection}};
  // The node publishes nothing, so it runs without flow services.
  FlowNodePtr node = (*NodeRegistryNative::Instance().Find(Fnv1a("onnxRuntime")))(1);
  TestParameterSet set;
  set.Set(kSection, MLIds::kPathKey, StringValue({Model(n)}))
      .Set(kSection, MLIds::kInputSignalSemanticsKey, StringValue({"ML_PRE"}))
      .Set(kSection, MLIds::kInputArraySemanticsKey, StringValue({"ML_HIGH"}))
      .Set(kSection, MLIds::kOutputSignalSemanticKey, StringValue({"ML_OUT"}))
      .Set(kSection, MLIds::kOutputArraySemanticsKey, StringValue({"ML_P"}));
  node->SetParameters(FlowContext{}, set.Finish(), sections);
  node->BuildUp();
  std::vector<SignalFrame> frames(2);
  const std::vector<float> input = Input(n);
  WriteSignalFrame(frames[0], [&](flatbuffers::FlatBufferBuilder& fbb) {
    return BuildSignalFrame(fbb, {n, 1}, 1, 1, kSignal, kArray, input);
  });
  // No flow runner has produced this frame, so its status is set by hand. Process then reads slot
  // 0 and writes slot 1 in each iteration.
  frames[0].SetStatus(ProcessResult::Continue);
  const uint32_t inputs[] = {0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(node->Process(frames, inputs, 1));
  }
  node->TearDown();
}

void OnnxBare_Run(benchmark::State& state) {
  const int64_t n = state.range(0);
  const Ort::Api& api = Ort::LoadedApi();
  Ort::Env* env = nullptr;
  Ort::Check(api, api.CreateEnv(Ort::LoggingLevel::Warning, "", &env));
  Ort::SessionOptions* options = nullptr;
  Ort::Check(api, api.CreateSessionOptions(&options));
  // One thread for each kind of parallelism, so that Run computes on the calling thread without a
  // pool.
  Ort::Check(api, api.SetIntraOpNumThreads(options, 1));
  Ort::Check(api, api.SetInterOpNumThreads(options, 1));
  Ort::Session* session = nullptr;
  Ort::Check(api, api.CreateSession(env, Model(n).c_str(), options, &session));
  Ort::MemoryInfo* memory = nullptr;
  Ort::Check(api, api.CreateCpuMemoryInfo(Ort::AllocatorType::Device, Ort::MemType::Default, &memory));
  std::vector<float> input = Input(n);
  std::vector<float> output(3);
  const int64_t inputShape[] = {n, 1};
  const int64_t outputShape[] = {1, 3};
  Ort::Value* in = nullptr;
  Ort::Value* out = nullptr;
  // The tensors wrap the vectors' memory instead of copying it, so neither vector may be resized
  // or destroyed before the values are released. Sizes are in bytes: 8 floats are 32.
  Ort::Check(api, api.CreateTensorWithDataAsOrtValue(memory, input.data(), input.size() * sizeof(float), inputShape, 2,
                                                     Ort::ElementType::Float, &in));
  Ort::Check(api, api.CreateTensorWithDataAsOrtValue(memory, output.data(), output.size() * sizeof(float),
                                                     outputShape, 2, Ort::ElementType::Float, &out));
  const char* inputNames[] = {"x"};
  const char* outputNames[] = {"p"};
  for (auto _ : state) {
    // out already holds a tensor, so Run writes its result straight into output.
    Ort::Check(api, api.Run(session, nullptr, inputNames, &in, 1, outputNames, 1, &out));
    benchmark::DoNotOptimize(output.data());
  }
  api.ReleaseValue(in);
  api.ReleaseValue(out);
  api.ReleaseMemoryInfo(memory);
  api.ReleaseSession(session);
  api.ReleaseSessionOptions(options);
  api.ReleaseEnv(env);
}

// No ratio is printed: divide the two times for the same size, so 5.2 us over 4 us is 1.3, the
// limit of the aim.
BENCHMARK(OnnxBare_Run)->Arg(8)->Arg(4096);
BENCHMARK(OnnxNode_Process)->Arg(8)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
