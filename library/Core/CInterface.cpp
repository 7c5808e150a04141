// The C functions of the handle, its flows, parameters and runs.
#include "Core/CInterfaceGuard.h"
#include "Core/CorvaneHandle.h"

using namespace Halvex::Corvane;

namespace {

constexpr int32_t kVersion[3] = {4, 7, 6};

// The first log function ever installed; a different one is refused.
corvane_log_function rememberedLogger = nullptr;

// Runs `body` on the handle and returns CORVANE_OK unless it throws; Guarded turns an exception
// into a logged error code, so none crosses the C boundary. The null check comes first because
// `body` gets a reference.
template <typename Body>
int WithHandle(corvane_context* handle, Body body) noexcept {
  if (handle == nullptr) {
    return CORVANE_ERROR_NULL_HANDLE;
  }
  return Guarded([&] {
    body(*handle);
    return CORVANE_OK;
  });
}

}  // namespace

extern "C" {

corvane_context* corvane_create(void) {
  corvane_context* handle = nullptr;
  Guarded([&] {
    // The assignment happens only once the constructor has finished, so a throwing constructor
    // leaves `handle` null. The caller then sees just the null; the cause is in the log.
    handle = new corvane_context();
    return CORVANE_OK;
  });
  return handle;
}

int corvane_delete(corvane_context* handle) {
  if (handle == nullptr) {
    return CORVANE_ERROR_NULL_HANDLE;
  }
  // The handle is freed even when a node fails to tear down; the failure
  // is logged and reported.
  const int result = Guarded([&] {
    // Cleared before TearDown, so the flag is down even if TearDown throws.
    handle->initialised = false;
    handle->TearDown();
    return CORVANE_OK;
  });
  delete handle;
  return result;
}

// Passing null stops the output but keeps rememberedLogger. After installing A and then null, B is
// still refused with CORVANE_ERROR_LOGGER_CONFLICT, while A may return, also with another `user`.
int corvane_set_logger(corvane_log_function function, void* user) {
  if (function == nullptr) {
    OutputToFunction::Clear();
    return CORVANE_OK;
  }
  if (rememberedLogger != nullptr && rememberedLogger != function) {
    return CORVANE_ERROR_LOGGER_CONFLICT;
  }
  rememberedLogger = function;
  // The lambda keeps `user` as a bare pointer, so what it points to must stay valid while the
  // logger is installed.
  OutputToFunction::Set([function, user](LogLevel level, const char* text) {
    function(user, static_cast<uint32_t>(level), text);
  });
  return CORVANE_OK;
}

// The record is copied into the handle and may be freed after the call, but `user` is kept as a
// pointer. To remove a hook, pass a record with that member null; a null record is an error and
// changes nothing.
int corvane_set_host_services(corvane_context* handle, const corvane_host_services* services, void* user) {
  return WithHandle(handle, [&](corvane_context& context) {
    if (services == nullptr) {
      throw std::invalid_argument("host services record is null");
    }
    context.set_host_services(*services, user);
  });
}

// `version` must have room for three values.
int corvane_get_version(int32_t* version) {
  if (version == nullptr) {
    return CORVANE_ERROR_UNSPECIFIED;
  }
  for (int i = 0; i < 3; ++i) {
    version[i] = kVersion[i];
  }
  return CORVANE_OK;
}

// The built flow is torn down before the new bytes are read, so after a failed parse the handle
// needs corvane_initialize_flow again before single cycles.
int corvane_parse_flow_linear(corvane_context* handle, const uint8_t* data, size_t size) {
  return WithHandle(handle, [&](corvane_context& context) {
    RequireData(data, size, "linear flow buffer");
    context.parse_flow_linear({data, size});
  });
}

// The file is read in full before the old flow is released, so a read that throws leaves that flow
// built.
int corvane_load_flow_linear(corvane_context* handle, const char* path) {
  return WithHandle(handle, [&](corvane_context& context) {
    RequireText(path, "linear flow path");
    context.load_flow_linear(path);
  });
}

// The extension picks the loader: ".xml" in any letter case is parsed as XML, and any other path
// is read as a linear flow, with variables and augment file ignored under a warning.
int corvane_load_flow(corvane_context* handle, const char* path, const char* const* variables,
                      size_t variableCount, const char* augmentPath) {
  return WithHandle(handle, [&](corvane_context& context) {
    RequireText(path, "flow path");
    context.load_flow({path, StringList(variables, variableCount), {}, {}, OptionalString(augmentPath)});
  });
}

// Goes straight to the XML loader, whatever the extension of `path`.
int corvane_load_flow_with_includes(corvane_context* handle, const char* path, const char* const* variables,
                                    size_t variableCount, const char* const* includes, size_t includeCount,
                                    const char* const* attachIds, size_t attachCount) {
  return WithHandle(handle, [&](corvane_context& context) {
    RequireText(path, "flow path");
    context.load_xml_flow({path, StringList(variables, variableCount), StringList(includes, includeCount),
                           StringList(attachIds, attachCount), {}});
  });
}

// Uses the handle's serializer but does not release or replace its flow.
int corvane_convert_flow(corvane_context* handle, const char* path, const char* const* variables,
                         size_t variableCount, const char* augmentPath, const char* linearFlowPath,
                         const char* dotPath) {
  return WithHandle(handle, [&](corvane_context& context) {
    RequireText(path, "flow path");
    context.convert_flow({path, StringList(variables, variableCount), {}, {}, OptionalString(augmentPath)},
                         OptionalString(linearFlowPath), OptionalString(dotPath));
  });
}

int corvane_convert_flow_with_includes(corvane_context* handle, const char* path, const char* const* variables,
                                       size_t variableCount, const char* const* includes, size_t includeCount,
                                       const char* const* attachIds, size_t attachCount,
                                       const char* linearFlowPath, const char* dotPath) {
  return WithHandle(handle, [&](corvane_context& context) {
    RequireText(path, "flow path");
    context.convert_flow({path, StringList(variables, variableCount), StringList(includes, includeCount),
                          StringList(attachIds, attachCount), {}},
                         OptionalString(linearFlowPath), OptionalString(dotPath));
  });
}

// A malformed buffer gives CORVANE_ERROR_CONFIGURATION before any node has received a set.
int corvane_set_parameters(corvane_context* handle, const uint8_t* data, size_t size) {
  return WithHandle(handle, [&](corvane_context& context) {
    RequireData(data, size, "parameter buffer");
    context.set_parameters({data, size});
  });
}

int corvane_set_parameters_from_file(corvane_context* handle, const char* path) {
  return WithHandle(handle, [&](corvane_context& context) {
    RequireText(path, "parameter file path");
    context.set_parameters_from_file(path);
  });
}

// Blocks until `shouldStop` returns exactly 1, the data ends or a node throws, and tears the nodes
// down in each case. A null `shouldStop` is allowed.
int corvane_run(corvane_context* handle, corvane_stop_function shouldStop, void* user) {
  return WithHandle(handle, [&](corvane_context& context) { context.run(shouldStop, user); });
}

// A second call before corvane_cleanup_flow does nothing and returns CORVANE_OK. If starting
// throws, the handle stays uninitialised.
int corvane_initialize_flow(corvane_context* handle) {
  return WithHandle(handle, [](corvane_context& context) { context.initialize_flow(); });
}

// Runs one cycle and needs corvane_initialize_flow first; otherwise it returns
// CORVANE_ERROR_UNSPECIFIED. The cycle's own result is not passed on, so the end of the data also
// yields CORVANE_OK.
int corvane_run_flow_once(corvane_context* handle) {
  return WithHandle(handle, [](corvane_context& context) { context.run_flow_once(); });
}

// Does nothing on a handle that is not initialised. If TearDown throws, the flag stays set, so a
// repeated call tears down again.
int corvane_cleanup_flow(corvane_context* handle) {
  return WithHandle(handle, [](corvane_context& context) { context.cleanup_flow(); });
}

}  // extern "C"
