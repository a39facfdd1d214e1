#include "murel_vml.h"

#include "murel_vector_clones.h"

// Plain loops over contiguous buffers: the compiler vectorises them (this file
// is built with the dynamic vectoriser cost model, see cmake/extra.cmake), once per
// instruction set of murel_vector_clones.h.

namespace MUREL {
namespace BLAS {

MUREL_VECTOR_CLONES void vsSqr(int n, const float* a, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] * a[i];
    }
}

MUREL_VECTOR_CLONES void vsAdd(int n, const float* a, const float* b, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] + b[i];
    }
}

MUREL_VECTOR_CLONES void vsSub(int n, const float* a, const float* b, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] - b[i];
    }
}

MUREL_VECTOR_CLONES void vsMul(int n, const float* a, const float* b, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] * b[i];
    }
}

MUREL_VECTOR_CLONES void vsDiv(int n, const float* a, const float* b, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] / b[i];
    }
}

}  // namespace BLAS
}  // namespace MUREL
