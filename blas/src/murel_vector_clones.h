#pragma once

// Element-wise loops are built twice: for AVX2 (eight floats per instruction) and for the
// x86-64 baseline (four). The dynamic loader picks the version for the processor at hand,
// so the library still runs on any x86-64. Without FMA in the list the AVX2 version does
// the same roundings as the baseline one: results are identical, element by element.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__ELF__)
#define MUREL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MUREL_VECTOR_CLONES
#endif
