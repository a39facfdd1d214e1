#pragma once

// Element-wise loops are built twice: for AVX2 (eight floats per instruction) and for the
// x86-64 baseline (four). The dynamic loader picks the version for the processor at hand,
// so the library still runs on any x86-64. Without FMA in the list the AVX2 version does
// the same roundings as the baseline one: results are identical, element by element.
//
// Sanitizer builds keep one version: the loader runs the choosing functions before the
// sanitizer runtime is up, and instrumented ones crash there.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define MUREL_SANITIZED_BUILD 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define MUREL_SANITIZED_BUILD 1
#endif

#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__) && !defined(MUREL_SANITIZED_BUILD)
#define MUREL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MUREL_VECTOR_CLONES
#endif
