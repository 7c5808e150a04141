// What every test of this executable needs before it runs: ONNX Runtime
// found where the build put it (unless the environment names another), and
// LeakSanitizer told about the runtime's own start-up allocation.
#include <cstdlib>

namespace {

const bool kRuntimeNamed = setenv("CORVANE_ONNXRUNTIME", CORVANE_ONNXRUNTIME_LIBRARY, 0) == 0;

}  // namespace

// ONNX Runtime 1.30 leaves 14 bytes from its own start-up, with no caller of
// ours on the stack. What the node creates through the runtime is checked by
// the inference node's no-growth test instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so.1\n"; }
