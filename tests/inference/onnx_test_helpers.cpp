// Sanitizer settings for the ONNX Runtime tests. The sanitizer runtimes find these
// hooks by name, so they must stay visible.

// ONNX Runtime 1.29 leaks one 14-byte block per environment it creates and
// releases (seen with a bare CreateEnv/ReleaseEnv pair). The library creates one
// environment per process; LeakSanitizer ignores blocks allocated inside ONNX
// Runtime and keeps watching everything else.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\n";
}

// ONNX Runtime is not instrumented: ThreadSanitizer sees the memory it allocates,
// frees and copies, but not the synchronisation that orders those accesses, and
// reports its internal hand-offs between concurrent Run calls (memory allocated
// on one thread, freed on another). Races whose stacks pass through ONNX Runtime
// are therefore ignored; races between our own accesses are still reported, and
// the concurrency test checks every thread's results against the reference.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
    return "race:libonnxruntime.so.1\n";
}
