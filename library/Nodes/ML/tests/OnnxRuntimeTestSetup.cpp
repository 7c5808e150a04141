// What every test of this executable needs before it runs: LeakSanitizer
// told about the runtime's own start-up allocation. (The library finds the
// runtime where scripts/install-deps put it for this build.)

// ONNX Runtime 1.30 leaves 14 bytes from its own start-up, with no caller of
// ours on the stack. What the node creates through the runtime is checked by
// the inference node's no-growth test instead.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so.1\n"; }
