/*
 * Finds and loads the ONNX Runtime library once per process and hands out its function table.
 * LoadedApi and LoadedVersion go through LoadedRuntime, which calls Load under a lock while
 * nothing is loaded; Load opens the library, asks it for the table, tests it and creates the
 * environment before it stores the result. Failures on this way are thrown as
 * FlowConfigurationError, whereas Check turns the error status of a later runtime call into a
 * RuntimeError.
 */
#include "Nodes/ML/OnnxRuntimeApi.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include <boost/dll/shared_library.hpp>
#include <boost/filesystem.hpp>

#include "Core/Errors.h"
#include "Core/Log.h"
#include "Nodes/ML/OnnxRuntimeInstalled.h"

namespace Halvex::Corvane::Ort {
namespace {

// The slot of each entry we call, as the runtime orders its table.
#define CORVANE_ORT_SLOT(name, slot) static_assert(offsetof(Api, name) == (slot) * sizeof(void*), #name)
// The table is reached by position, so an entry declared in the wrong place would call a different
// function with the wrong arguments. These checks stop the build instead: with pointers of 8 bytes
// CreateSession, slot 7, must lie at offset 56.
CORVANE_ORT_SLOT(CreateStatus, 0);
CORVANE_ORT_SLOT(GetErrorCode, 1);
CORVANE_ORT_SLOT(GetErrorMessage, 2);
CORVANE_ORT_SLOT(CreateEnv, 3);
CORVANE_ORT_SLOT(CreateSession, 7);
CORVANE_ORT_SLOT(Run, 9);
CORVANE_ORT_SLOT(CreateSessionOptions, 10);
CORVANE_ORT_SLOT(SetIntraOpNumThreads, 24);
CORVANE_ORT_SLOT(SetInterOpNumThreads, 25);
CORVANE_ORT_SLOT(SessionGetInputCount, 30);
CORVANE_ORT_SLOT(SessionGetOutputCount, 31);
CORVANE_ORT_SLOT(SessionGetInputTypeInfo, 33);
CORVANE_ORT_SLOT(SessionGetOutputTypeInfo, 34);
CORVANE_ORT_SLOT(SessionGetInputName, 36);
CORVANE_ORT_SLOT(SessionGetOutputName, 37);
CORVANE_ORT_SLOT(CreateTensorAsOrtValue, 48);
CORVANE_ORT_SLOT(CreateTensorWithDataAsOrtValue, 49);
CORVANE_ORT_SLOT(GetTensorMutableData, 51);
CORVANE_ORT_SLOT(CastTypeInfoToTensorInfo, 55);
CORVANE_ORT_SLOT(GetOnnxTypeFromTypeInfo, 56);
CORVANE_ORT_SLOT(GetTensorElementType, 60);
CORVANE_ORT_SLOT(GetDimensionsCount, 61);
CORVANE_ORT_SLOT(GetDimensions, 62);
CORVANE_ORT_SLOT(CreateCpuMemoryInfo, 69);
CORVANE_ORT_SLOT(AllocatorFree, 76);
CORVANE_ORT_SLOT(GetAllocatorWithDefaultOptions, 78);
CORVANE_ORT_SLOT(ReleaseEnv, 92);
CORVANE_ORT_SLOT(ReleaseStatus, 93);
CORVANE_ORT_SLOT(ReleaseMemoryInfo, 94);
CORVANE_ORT_SLOT(ReleaseSession, 95);
CORVANE_ORT_SLOT(ReleaseValue, 96);
CORVANE_ORT_SLOT(ReleaseTypeInfo, 98);
CORVANE_ORT_SLOT(ReleaseSessionOptions, 100);
CORVANE_ORT_SLOT(TensorAt, 143);
CORVANE_ORT_SLOT(SetLanguageProjection, 145);
#undef CORVANE_ORT_SLOT

constexpr char kLibraryName[] = "libonnxruntime.so.1";
constexpr char kLibraryVariable[] = "CORVANE_ONNXRUNTIME";

namespace fs = boost::filesystem;

// Just its address is used: dladdr looks up which loaded library contains it.
void LibraryAnchor() {}

// The folder libCorvane was loaded from, or empty.
std::string ThisLibraryFolder() {
  Dl_info info{};
  // dladdr answers 0 when it fails, unlike most C calls. The file name it gives may be relative,
  // hence the absolute path below.
  if (dladdr(reinterpret_cast<void*>(&LibraryAnchor), &info) == 0 || info.dli_fname == nullptr) {
    return {};
  }
  return fs::absolute(fs::path(info.dli_fname).parent_path()).string();
}

bool IsRegularFile(const std::string& path) {
  boost::system::error_code error;
  // The overload with an error code makes a missing or unreadable path answer false instead of
  // throwing.
  return !path.empty() && fs::is_regular_file(path, error);
}

// A null api marks the runtime as not loaded yet. The table comes from the library, so the library
// has to stay open as long as api is used.
struct Runtime {
  boost::dll::shared_library library;
  const Api* api = nullptr;
  const char* version = nullptr;
};

[[noreturn]] void Refuse(const std::string& reason) {
  throw FlowConfigurationError("ONNX Runtime not available: " + reason);
}

// The self-test: the API version this node is written against, and a
// status that comes back with the code and message it was made with.
void SelfTest(const Runtime& runtime) {
  const Api& api = *runtime.api;
  Status* status = api.CreateStatus(ErrorCode::InvalidArgument, "corvane self-test");
  if (status == nullptr) {
    Refuse("the status round trip failed");
  }
  // The message belongs to the status, so it is compared before ReleaseStatus.
  const bool same = api.GetErrorCode(status) == ErrorCode::InvalidArgument &&
                    std::strcmp(api.GetErrorMessage(status), "corvane self-test") == 0;
  api.ReleaseStatus(status);
  if (!same) {
    Refuse("the status round trip failed");
  }
}

// Works on local objects and assigns runtime last. If a step throws, runtime.api is still null,
// the next caller tries again, and the local library object closes what it opened.
void Load(Runtime& runtime) {
  boost::dll::shared_library library;
  const fs::path file =
      OpenRuntimeLibrary(RuntimePlacesFor(std::getenv(kLibraryVariable), ThisLibraryFolder()), library);
  if (!library.has("OrtGetApiBase")) {
    Refuse(file.string() + " has no OrtGetApiBase");
  }
  const ApiBase* base = library.get<const ApiBase*()>("OrtGetApiBase")();
  if (base == nullptr) {
    Refuse(file.string() + " gave no API base");
  }
  // The runtime answers null for an API version it does not know, as an older library would for
  // this one.
  const Api* api = base->GetApi(kApiVersion);
  if (api == nullptr) {
    Refuse(file.string() + " (version " + base->GetVersionString() + ") does not offer API version 10");
  }
  Runtime loaded{std::move(library), api, base->GetVersionString()};
  SelfTest(loaded);
  // The runtime keeps one environment for all who ask, and leaves some of it
  // behind each time the last one is released: held here, nodes made and
  // destroyed with every flow only count references to it.
  Env* env = nullptr;
  // env is deliberately left without a ReleaseEnv: giving it back here would drop the reference
  // that keeps the environment alive.
  Status* status = api->CreateEnv(LoggingLevel::Warning, "", &env);
  if (status != nullptr || env == nullptr) {
    if (status != nullptr) {
      api->ReleaseStatus(status);
    }
    Refuse(file.string() + ": no environment");
  }
  CORVANE_LOG(LogLevel::Info) << "ONNX Runtime " << loaded.version << " loaded from " << file.string();
  runtime = std::move(loaded);
}

Runtime& LoadedRuntime() {
  static std::mutex mutex;
  // Never unloaded: sessions of other nodes may live until the process ends.
  static Runtime& runtime = *new Runtime;
  // Held over both the check and Load, so nodes made at the same time on different threads load
  // the library once.
  const std::lock_guard<std::mutex> lock(mutex);
  if (runtime.api == nullptr) {
    Load(runtime);  // a failure is tried again by the next node made
  }
  return runtime;
}

}  // namespace

// Lists where to look, without touching the disk. With an unknown library folder just the place
// named by the caller remains.
RuntimePlaces RuntimePlacesFor(const char* named, const std::string& libraryFolder) {
  if (libraryFolder.empty()) {
    return {named != nullptr ? named : "", "", ""};
  }
  const fs::path folder = fs::path(libraryFolder).lexically_normal();
  const fs::path inTree = folder.lexically_relative(fs::path(kBuildTree).lexically_normal());
  // The relative path starts with ".." when the folder lies outside the build tree: for a tree /b,
  // the folder /b/lib gives "lib" and /c gives "../c". It is empty when the two paths cannot be
  // related, which has to be ruled out before begin() is read.
  const bool inBuildTree = !inTree.empty() && *inTree.begin() != "..";
  return {named != nullptr ? named : "", (folder / kLibraryName).string(), inBuildTree ? kInstalledRuntime : ""};
}

// Tries the named library, then the one beside this library, then the installed one, then the
// system's search path. Returns what was loaded, for use in messages.
std::string OpenRuntimeLibrary(const RuntimePlaces& places, boost::dll::shared_library& library) {
  const auto mode = boost::dll::load_mode::rtld_lazy | boost::dll::load_mode::rtld_local;
  boost::system::error_code error;
  // A named library is binding: if it fails to load, no other place is tried, so a wrong setting
  // is reported and not hidden by another copy.
  if (!places.named.empty()) {
    library.load(places.named, mode, error);
    if (error) {
      Refuse(places.named + " (named by " + kLibraryVariable + "): " + error.message());
    }
    return places.named;
  }
  for (const std::string* candidate : {&places.beside, &places.installed}) {
    // A place without the file is skipped, but a file that is there and fails to load ends the
    // search with its own error.
    if (IsRegularFile(*candidate)) {
      library.load(*candidate, mode, error);
      if (error) {
        Refuse(*candidate + ": " + error.message());
      }
      return *candidate;
    }
  }
  // Passes the bare file name with search_system_folders, which leaves finding it to the system's
  // loader.
  library.load(kLibraryName, mode | boost::dll::load_mode::search_system_folders, error);
  if (error) {
    std::string tried = std::string(kLibraryName) + " not found: " + kLibraryVariable + " is not set";
    for (const std::string* candidate : {&places.beside, &places.installed}) {
      if (!candidate->empty()) {
        tried += ", no " + *candidate;
      }
    }
    Refuse(tried + ", and the system's library path has none. scripts/install-deps in the source tree installs it"
                   " (or name the library in " + kLibraryVariable + ")");
  }
  return kLibraryName;
}

// The reference stays valid until the process ends, as the runtime is never unloaded. The first
// call does the loading and may throw.
const Api& LoadedApi() { return *LoadedRuntime().api; }

const char* LoadedVersion() { return LoadedRuntime().version; }

// Takes over the status: a null one means success, any other is released here, so the caller must
// not use it again. Code and message are copied first, because the message text goes away with the
// status.
void Check(const Api& api, Status* status) {
  if (status == nullptr) {
    return;
  }
  const auto code = static_cast<int32_t>(api.GetErrorCode(status));
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  throw RuntimeError(code, message);
}

}  // namespace Halvex::Corvane::Ort
