/*
 * libCorvane: load signal-processing flows and run them frame by frame.
 *
 * Every function that can fail returns an int: 0 on success, or one of the
 * CORVANE_ERROR_* codes below; the reason is sent to the log function at
 * level 0 (Error). No exception leaves this interface.
 *
 * A handle is used from one thread at a time. corvane_run blocks that
 * thread; the tap, frame-input and stop functions are called on it. The log
 * function may be called from any thread of the library.
 */
#ifndef CORVANE_CORVANE_H
#define CORVANE_CORVANE_H

#include <stddef.h>
#include <stdint.h>

#define CORVANE_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

enum {
  CORVANE_OK = 0,
  CORVANE_ERROR_UNSPECIFIED = -1,
  CORVANE_ERROR_BAD_KIND = -2,       /* unsupported element kind, or an array without data */
  CORVANE_ERROR_NULL_HANDLE = -3,    /* a NULL handle */
  CORVANE_ERROR_LOGGER_CONFLICT = -4, /* another log function was installed before */
  CORVANE_ERROR_CONFIGURATION = -6,  /* bad configuration or unloadable flow */
  CORVANE_ERROR_FILE = -7,
  CORVANE_ERROR_NOT_FOUND = -8
};

/* Results a frame-input function returns (and nodes report). */
enum {
  CORVANE_CONTINUE = 0,
  CORVANE_BREAK = 1,
  CORVANE_END_OF_DATA = 2,
  CORVANE_END_OF_SUBGRAPH_DATA = 3,
  CORVANE_SUBGRAPH_BREAK = 4
};

/* Element kinds of arrays (the DataType of the frame schema). */
enum {
  CORVANE_KIND_BOOL = 0,
  CORVANE_KIND_UINT32 = 1,
  CORVANE_KIND_INT32 = 2,
  CORVANE_KIND_FLOAT32 = 3,
  CORVANE_KIND_DOUBLE = 4,
  CORVANE_KIND_COMPLEX_FLOAT = 5, /* two float32 per element */
  CORVANE_KIND_UINT8 = 6,
  CORVANE_KIND_STRING = 7,
  CORVANE_KIND_UINT16 = 8,
  CORVANE_KIND_INT16 = 9
};

typedef struct corvane_context corvane_context;

/* Log levels: 0 Error, 1 Warning, 2 Info, 3 Debug, 4-6 Debug1-3, 7 all.
 * text is NUL-terminated and ends with a line end. */
typedef void (*corvane_log_function)(void* user, uint32_t level, const char* text);

/* Returns 1 to stop a run; any other value lets it go on. */
typedef int (*corvane_stop_function)(void* user);

typedef struct corvane_host_services {
  /* Receives the finished output frame of every tap node: id is the tap
   * node's id, data/size its size-prefixed SignalFrame buffer (length word
   * included), valid only during the call. Return 0 to accept; anything
   * else ends the run as end of data. May be NULL. */
  int (*tap)(void* user, uint32_t id, const uint8_t* data, size_t size);
  /* Called by every frameInput node with its id: set *data and *size to one
   * size-prefixed SignalFrame (kept valid until the call returns) and
   * return a CORVANE_CONTINUE..CORVANE_SUBGRAPH_BREAK result. May be NULL. */
  int (*frame_input)(void* user, uint32_t id, const uint8_t** data, size_t* size);
} corvane_host_services;

/* Handle and services */
/* NULL when the handle cannot be made (the reason is logged). */
CORVANE_API corvane_context* corvane_create(void);
/* Tears down nodes still built, then frees the handle, also when a node
 * fails to tear down (that failure is logged and returned). */
CORVANE_API int corvane_delete(corvane_context* handle);
/* Process-wide. NULL stops logging; a different non-NULL function than the
 * first one ever installed is refused with CORVANE_ERROR_LOGGER_CONFLICT. */
CORVANE_API int corvane_set_logger(corvane_log_function function, void* user);
CORVANE_API int corvane_set_host_services(corvane_context* handle, const corvane_host_services* services, void* user);
/* Writes major, minor and patch into version[0..2]. */
CORVANE_API int corvane_get_version(int32_t* version);

/* Flow loading: each load replaces the flow of the handle. */
CORVANE_API int corvane_parse_flow_linear(corvane_context* handle, const uint8_t* data, size_t size);
CORVANE_API int corvane_load_flow_linear(corvane_context* handle, const char* path);
/* XML flow graphs. Variables are "name=value" or "scope.name=value"
 * definitions; an augment file (or NULL) or include files with the node ids
 * they attach to add Pre and Post flows. corvane_load_flow takes a path that
 * does not end in ".xml" as a linear flow file. */
CORVANE_API int corvane_load_flow(corvane_context* handle, const char* path, const char* const* variables,
                                  size_t variableCount, const char* augmentPath);
CORVANE_API int corvane_load_flow_with_includes(corvane_context* handle, const char* path,
                                                const char* const* variables, size_t variableCount,
                                                const char* const* includes, size_t includeCount,
                                                const char* const* attachIds, size_t attachCount);
/* Writes the linear flow file and/or the DOT file (either path may be NULL)
 * of an XML flow without loading it. */
CORVANE_API int corvane_convert_flow(corvane_context* handle, const char* path, const char* const* variables,
                                     size_t variableCount, const char* augmentPath, const char* linearFlowPath,
                                     const char* dotPath);
CORVANE_API int corvane_convert_flow_with_includes(corvane_context* handle, const char* path,
                                                   const char* const* variables, size_t variableCount,
                                                   const char* const* includes, size_t includeCount,
                                                   const char* const* attachIds, size_t attachCount,
                                                   const char* linearFlowPath, const char* dotPath);

/* Parameters: size-prefixed ParameterSet buffers, one or several back to
 * back, applied in order. */
CORVANE_API int corvane_set_parameters(corvane_context* handle, const uint8_t* data, size_t size);
/* A ".par" text file, or a ".parb"/".parfb" (or any other) binary file. */
CORVANE_API int corvane_set_parameters_from_file(corvane_context* handle, const char* path);
/* Applies one value. kind is CORVANE_KIND_UINT32, _INT32, _FLOAT32, _UINT8
 * (count elements) or _STRING (data is one NUL-terminated string). A NULL
 * shape means the one-dimensional shape [count]. */
CORVANE_API int corvane_set_parameter_array(corvane_context* handle, uint32_t messageSemantic, uint32_t sectionKey,
                                            uint32_t parameterKey, int16_t kind, const uint16_t* shape,
                                            size_t dimensionCount, const void* data, size_t count);
CORVANE_API int corvane_get_parameter_array(corvane_context* handle, uint32_t messageSemantic, uint32_t sectionKey,
                                            uint32_t parameterKey, int16_t* type, const uint16_t** shape,
                                            size_t* dimensionCount, const void** data, size_t* count);

/* Running: corvane_run blocks until the stop function returns 1 or a source
 * reports end of data. The other three split one run into steps;
 * corvane_run_flow_once needs corvane_initialize_flow first; a looping
 * partition that has not ended after 100000 passes of one such call fails it
 * with an error naming the partition. Loading a flow ends a run in steps. */
CORVANE_API int corvane_run(corvane_context* handle, corvane_stop_function shouldStop, void* user);
CORVANE_API int corvane_initialize_flow(corvane_context* handle);
CORVANE_API int corvane_run_flow_once(corvane_context* handle);
CORVANE_API int corvane_cleanup_flow(corvane_context* handle);

/* Frame readers over a size-prefixed SignalFrame as a tap delivers it. The
 * results point into the frame; nothing is copied. shape and dimensionCount
 * are written only when both are given. With a non-zero size the frame is
 * checked first: one too short for its length word, or malformed, gives
 * CORVANE_ERROR_NOT_FOUND. A size of 0 reads the frame unchecked. */
CORVANE_API int corvane_get_frame_array(const uint8_t* frame, size_t size, uint32_t signalSemantic,
                                        uint32_t arraySemantic, int16_t* type, const uint16_t** shape,
                                        size_t* dimensionCount, const void** data, size_t* count);
CORVANE_API int corvane_get_frame_statechange_parameter_array(const uint8_t* frame, size_t size,
                                                              uint32_t messageSemantic, uint32_t sectionKey,
                                                              uint32_t parameterKey, int16_t* type,
                                                              const uint16_t** shape, size_t* dimensionCount,
                                                              const void** data, size_t* count);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_CORVANE_H */
