#pragma once
// The part of ONNX Runtime's C interface (API version 10) the inference node
// uses, declared here because the runtime ships without a header, and the
// loader that finds the runtime library when the first inference node is
// made. libCorvane runs without the runtime; only that node needs it.
//
// The function table is a struct of pointers whose order the runtime fixes:
// every slot up to the last one named here is counted, and the slots we do
// not call are kept as opaque placeholders.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include <boost/dll/shared_library.hpp>

namespace Halvex::Corvane::Ort {

struct Env;
struct Status;
struct Session;
struct SessionOptions;
struct MemoryInfo;
struct Value;
struct TypeInfo;
struct TensorTypeAndShapeInfo;
struct Allocator;
struct RunOptions;

enum class ErrorCode : int32_t { Ok = 0, Fail = 1, InvalidArgument = 2, NoSuchFile = 3 };
enum class LoggingLevel : int32_t { Verbose = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4 };
enum class ElementType : int32_t { Undefined = 0, Float = 1, Int64 = 7 };
enum class OnnxType : int32_t { Unknown = 0, Tensor = 1, Sequence = 2, Map = 3, Opaque = 4, SparseTensor = 5, Optional = 6 };
enum class AllocatorType : int32_t { Device = 0, Arena = 1 };
enum class MemType : int32_t { Default = 0 };
enum class LanguageProjection : int32_t { C = 0, Cpp = 1 };

constexpr uint32_t kApiVersion = 10;

using Unused = void (*)();

struct Api {
  Status* (*CreateStatus)(ErrorCode code, const char* message);                              // 0
  ErrorCode (*GetErrorCode)(const Status* status);                                           // 1
  const char* (*GetErrorMessage)(const Status* status);                                      // 2
  Status* (*CreateEnv)(LoggingLevel level, const char* logId, Env** out);                    // 3
  Unused unused4to6[3];
  Status* (*CreateSession)(const Env* env, const char* modelPath, const SessionOptions* options,
                           Session** out);  // 7
  Unused unused8;
  Status* (*Run)(Session* session, const RunOptions* runOptions, const char* const* inputNames,
                 const Value* const* inputs, size_t inputCount, const char* const* outputNames, size_t outputCount,
                 Value** outputs);                                                 // 9
  Status* (*CreateSessionOptions)(SessionOptions** out);                           // 10
  Unused unused11to23[13];
  Status* (*SetIntraOpNumThreads)(SessionOptions* options, int threads);           // 24
  Status* (*SetInterOpNumThreads)(SessionOptions* options, int threads);           // 25
  Unused unused26to29[4];
  Status* (*SessionGetInputCount)(const Session* session, size_t* out);            // 30
  Status* (*SessionGetOutputCount)(const Session* session, size_t* out);           // 31
  Unused unused32;
  Status* (*SessionGetInputTypeInfo)(const Session* session, size_t index, TypeInfo** out);   // 33
  Status* (*SessionGetOutputTypeInfo)(const Session* session, size_t index, TypeInfo** out);  // 34
  Unused unused35;
  Status* (*SessionGetInputName)(const Session* session, size_t index, Allocator* allocator, char** out);   // 36
  Status* (*SessionGetOutputName)(const Session* session, size_t index, Allocator* allocator, char** out);  // 37
  Unused unused38to47[10];
  Status* (*CreateTensorAsOrtValue)(Allocator* allocator, const int64_t* shape, size_t shapeLength,
                                    ElementType type, Value** out);  // 48
  Status* (*CreateTensorWithDataAsOrtValue)(const MemoryInfo* info, void* data, size_t dataBytes, const int64_t* shape,
                                            size_t shapeLength, ElementType type, Value** out);  // 49
  Unused unused50;
  Status* (*GetTensorMutableData)(Value* value, void** out);  // 51
  Unused unused52to54[3];
  Status* (*CastTypeInfoToTensorInfo)(const TypeInfo* info, const TensorTypeAndShapeInfo** out);  // 55
  Status* (*GetOnnxTypeFromTypeInfo)(const TypeInfo* info, OnnxType* out);                       // 56
  Unused unused57to59[3];
  Status* (*GetTensorElementType)(const TensorTypeAndShapeInfo* info, ElementType* out);        // 60
  Status* (*GetDimensionsCount)(const TensorTypeAndShapeInfo* info, size_t* out);               // 61
  Status* (*GetDimensions)(const TensorTypeAndShapeInfo* info, int64_t* values, size_t count);  // 62
  Unused unused63to68[6];
  Status* (*CreateCpuMemoryInfo)(AllocatorType type, MemType memType, MemoryInfo** out);  // 69
  Unused unused70to75[6];
  Status* (*AllocatorFree)(Allocator* allocator, void* pointer);  // 76
  Unused unused77;
  Status* (*GetAllocatorWithDefaultOptions)(Allocator** out);  // 78
  Unused unused79to91[13];
  void (*ReleaseEnv)(Env* env);                          // 92
  void (*ReleaseStatus)(Status* status);                 // 93
  void (*ReleaseMemoryInfo)(MemoryInfo* info);           // 94
  void (*ReleaseSession)(Session* session);              // 95
  void (*ReleaseValue)(Value* value);                    // 96
  Unused unused97;
  void (*ReleaseTypeInfo)(TypeInfo* info);               // 98
  Unused unused99;
  void (*ReleaseSessionOptions)(SessionOptions* options);  // 100
  Unused unused101to142[42];
  // Not called by the node: a landmark the self-test uses to check the count of the slots before it.
  Status* (*TensorAt)(Value* value, const int64_t* location, size_t locationLength, void** out);  // 143
  Unused unused144;
  Status* (*SetLanguageProjection)(const Env* env, LanguageProjection projection);  // 145
};

struct ApiBase {
  const Api* (*GetApi)(uint32_t version);
  const char* (*GetVersionString)();
};

// A failed runtime call: the runtime's message and error code.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int32_t code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int32_t Code() const noexcept { return code_; }

 private:
  int32_t code_;
};

// Where the runtime library is looked for, in this order; an empty entry is
// not looked at.
struct RuntimePlaces {
  // The file CORVANE_ONNXRUNTIME names: when given, the only place.
  std::string named;
  // libonnxruntime.so.1 beside libCorvane.
  std::string beside;
  // The copy scripts/install-deps installed into the tree this library was
  // built from; looked at only by the library in its build tree.
  std::string installed;
};

// The places a libCorvane loaded from `libraryFolder` (empty: unknown) looks
// in, `named` being CORVANE_ONNXRUNTIME (null when not set).
RuntimePlaces RuntimePlacesFor(const char* named, const std::string& libraryFolder);

// The first of `places` that holds a file, else the dynamic loader's search
// by name; returns the file it tried last, or throws FlowConfigurationError
// naming every place tried and how to install the runtime.
std::string OpenRuntimeLibrary(const RuntimePlaces& places, boost::dll::shared_library& library);

// The loaded runtime's function table, loading it on first use from the
// places above. A runtime that cannot be loaded, or that fails the self-test
// (API version 10, a status round trip), is a FlowConfigurationError naming
// the cause.
const Api& LoadedApi();
// The loaded runtime's version text ("1.30.0").
const char* LoadedVersion();

// Raises a failed status as RuntimeError (releasing it); nothing for success.
void Check(const Api& api, Status* status);

}  // namespace Halvex::Corvane::Ort
