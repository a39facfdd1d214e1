#pragma once

// Element-wise single-precision vector kernels with the argument order of the
// usual vector-math libraries: count first, inputs, then the output. The output
// may alias an input.

namespace MUREL {
namespace BLAS {

void vsSqr(int n, const float* a, float* r);             // r[i] = a[i] * a[i]
void vsAdd(int n, const float* a, const float* b, float* r);  // r[i] = a[i] + b[i]
void vsSub(int n, const float* a, const float* b, float* r);  // r[i] = a[i] - b[i]
void vsMul(int n, const float* a, const float* b, float* r);  // r[i] = a[i] * b[i]
void vsDiv(int n, const float* a, const float* b, float* r);  // r[i] = a[i] / b[i]

}  // namespace BLAS
}  // namespace MUREL
