/*
 * Bridges IBlasMatrixOps to the CBLAS interface. Each call checks for null pointers and for
 * leading dimensions too small for the layout, maps the layout and transpose enums to CBLAS
 * values, narrows sizes to int and forwards with unit vector strides. createBlasMatrixOps hands
 * out MklMatrixOps as the default matrix back end.
 */
#include <cblas.h>

#include <algorithm>

#include "murel_blas.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace BLAS {

namespace {

using COMMON::TavikInvalidParameterException;

CBLAS_ORDER toCblas(IBlasMatrixOps::MatrixLayout layout) {
    return layout == IBlasMatrixOps::RowMajor ? CblasRowMajor : CblasColMajor;
}

// Any value other than Trans or ConjTrans maps to CblasNoTrans.
CBLAS_TRANSPOSE toCblas(IBlasMatrixOps::MatrixTranspose trans) {
    switch (trans) {
        case IBlasMatrixOps::Trans:
            return CblasTrans;
        case IBlasMatrixOps::ConjTrans:
            return CblasConjTrans;
        default:
            return CblasNoTrans;
    }
}

// Counts reach the provider as its 32-bit integer type.
int toInt(size_t v) { return static_cast<int>(v); }

}  // namespace

void MklMatrixOps::sgemv(MatrixLayout layout, MatrixTranspose trans, size_t m, size_t n,
                         float alpha, const float* A, size_t lda, const float* x, float beta,
                         float* y) {
    if (A == nullptr || x == nullptr || y == nullptr) {
        throw TavikInvalidParameterException("MklMatrixOps::sgemv: nullptr passed as argument");
    }
    // lda is the stored row width for row-major and the column height for column-major; e.g. a
    // row-major 2x3 A needs lda >= 3.
    if (layout == RowMajor) {
        if (lda < std::max<size_t>(1, n)) {
            throw TavikInvalidParameterException("MklMatrixOps::sgemv: lda < std::max(1, n)");
        }
    } else if (lda < std::max<size_t>(1, m)) {
        throw TavikInvalidParameterException("MklMatrixOps::sgemv: lda < std::max(1, m)");
    }
    // x and y are read with stride 1, so each must be contiguous. Their lengths follow from trans:
    // n and m untransposed, swapped when transposed.
    cblas_sgemv(toCblas(layout), toCblas(trans), toInt(m), toInt(n), alpha, A, toInt(lda), x, 1,
                beta, y, 1);
}

void MklMatrixOps::sgemm(MatrixLayout layout, MatrixTranspose transA, MatrixTranspose transB,
                         size_t m, size_t n, size_t k, float alpha, const float* A, size_t lda,
                         const float* B, size_t ldb, float beta, float* C, size_t ldc) {
    if (A == nullptr || B == nullptr || C == nullptr) {
        throw TavikInvalidParameterException("MklMatrixOps::sgemm: nullptr passed as argument");
    }
    const bool rowMajor = layout == RowMajor;
    // A is stored k wide when it is row-major and untransposed, or column-major and transposed,
    // and m wide otherwise. E.g. row-major NoTrans with m=2 and k=3 needs lda >= 3.
    if ((rowMajor && transA == NoTrans) || (!rowMajor && transA != NoTrans)) {
        if (lda < std::max<size_t>(1, k)) {
            throw TavikInvalidParameterException("MklMatrixOps::sgemm: lda < std::max(1, k)");
        }
    } else if (lda < std::max<size_t>(1, m)) {
        throw TavikInvalidParameterException("MklMatrixOps::sgemm: lda < std::max(1, m)");
    }
    // Same rule for B, whose stored width is n or k.
    if ((rowMajor && transB == NoTrans) || (!rowMajor && transB != NoTrans)) {
        if (ldb < std::max<size_t>(1, n)) {
            throw TavikInvalidParameterException("MklMatrixOps::sgemm: ldb < std::max(1, n)");
        }
    } else if (ldb < std::max<size_t>(1, k)) {
        throw TavikInvalidParameterException("MklMatrixOps::sgemm: ldb < std::max(1, k)");
    }
    // C is never transposed: its stride is bounded by n for row-major and by m for column-major.
    if (rowMajor) {
        if (ldc < std::max<size_t>(1, n)) {
            throw TavikInvalidParameterException("MklMatrixOps::sgemm: ldc < std::max(1, n)");
        }
    } else if (ldc < std::max<size_t>(1, m)) {
        throw TavikInvalidParameterException("MklMatrixOps::sgemm: ldc < std::max(1, m)");
    }
    cblas_sgemm(toCblas(layout), toCblas(transA), toCblas(transB), toInt(m), toInt(n), toInt(k),
                alpha, A, toInt(lda), B, toInt(ldb), beta, C, toInt(ldc));
}

std::shared_ptr<IBlasMatrixOps> createBlasMatrixOps() { return std::make_shared<MklMatrixOps>(); }

}  // namespace BLAS
}  // namespace MUREL
