/*
 * Adapts IBlasVectorOps to the element-wise kernels of murel_vml.h and to cblas_sdot. Each method
 * rejects null pointers with TavikInvalidParameterException, narrows the count to int and forwards
 * the call. createBlasVectorOps gives MklVectorOps as the default element-wise back end.
 */
#include <cblas.h>

#include "murel_blas.h"
#include "murel_exceptions.h"
#include "murel_vml.h"

namespace MUREL {
namespace BLAS {

namespace {

using COMMON::TavikInvalidParameterException;

void requireNonNull(bool ok, const char* message) {
    if (!ok) {
        throw TavikInvalidParameterException(message);
    }
}

int toInt(size_t v) { return static_cast<int>(v); }

}  // namespace

void MklVectorOps::blasVsSqr(const float* a, size_t n, float* out) {
    requireNonNull(a && out, "MklVectorOps::blasVsSqr: nullptr passed as argument");
    // The kernel allows the output to alias the input, so squaring in place works.
    vsSqr(toInt(n), a, out);
}

void MklVectorOps::blasVsAdd(size_t n, const float* a, const float* b, float* out) {
    requireNonNull(a && b && out, "MklVectorOps::blasVsAdd: nullptr passed as argument");
    vsAdd(toInt(n), a, b, out);
}

void MklVectorOps::blasVsSub(size_t n, const float* a, const float* b, float* out) {
    requireNonNull(a && b && out, "MklVectorOps::blasVsSub: nullptr passed as argument");
    vsSub(toInt(n), a, b, out);
}

void MklVectorOps::blasVsMul(size_t n, const float* a, const float* b, float* out) {
    requireNonNull(a && b && out, "MklVectorOps::blasVsMul: nullptr passed as argument");
    vsMul(toInt(n), a, b, out);
}

void MklVectorOps::blasVsDiv(size_t n, const float* a, const float* b, float* out) {
    requireNonNull(a && b && out, "MklVectorOps::blasVsDiv: nullptr passed as argument");
    vsDiv(toInt(n), a, b, out);
}

void MklVectorOps::blasSdot(size_t n, const float* x, int incx, const float* y, int incy,
                            double* result) {
    // Zero strides are refused by the same check, under the null-pointer message. The dot product
    // is computed in float by the provider and only then widened to double.
    requireNonNull(x && y && result && incx != 0 && incy != 0,
                   "MklVectorOps::blasSdot: nullptr passed as argument");
    *result = static_cast<double>(cblas_sdot(toInt(n), x, incx, y, incy));
}

std::shared_ptr<IBlasVectorOps> createBlasVectorOps() { return std::make_shared<MklVectorOps>(); }

}  // namespace BLAS
}  // namespace MUREL
