#include "murel_vml.h"

// Plain loops over contiguous buffers: the compiler vectorises them (this file
// is built with the dynamic vectoriser cost model, see cmake/extra.cmake).

namespace MUREL {
namespace BLAS {

void vsSqr(int n, const float* a, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] * a[i];
    }
}

void vsAdd(int n, const float* a, const float* b, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] + b[i];
    }
}

void vsSub(int n, const float* a, const float* b, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] - b[i];
    }
}

void vsMul(int n, const float* a, const float* b, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] * b[i];
    }
}

void vsDiv(int n, const float* a, const float* b, float* r) {
    for (int i = 0; i < n; ++i) {
        r[i] = a[i] / b[i];
    }
}

}  // namespace BLAS
}  // namespace MUREL
