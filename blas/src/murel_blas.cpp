/*
 * Front end for the numeric kernels: each method checks its arguments, throws
 * TavikInvalidParameterException through check when they are wrong, and hands raw pointers to one
 * of three back ends held as shared pointers. BLAS-style element-wise calls go to vectorOps, sgemv
 * and sgemm go to matrixOps, and means, scalar ops, coefficient blends and activations go to
 * extOps. The three-argument create() returns nullptr if any back end is missing, so every object
 * it builds has all three set. Vector-based overloads resize out to the input's size before
 * calling a back end.
 */
#include "murel_blas.h"

#include <cmath>
#include <cstring>
#include <utility>

#include "murel_exceptions.h"

namespace MUREL {
namespace BLAS {

namespace {

using COMMON::TavikInvalidParameterException;

// Shared guard for the argument checks below: a false condition becomes
// TavikInvalidParameterException with the given message, so a failed check stops the method before
// any back end is called.
void check(bool ok, const char* message) {
    if (!ok) {
        throw TavikInvalidParameterException(message);
    }
}

}  // namespace

MurelBlas::MurelBlas(std::shared_ptr<IBlasMatrixOps> matrixOps,
                     std::shared_ptr<IBlasVectorOps> vectorOps,
                     std::shared_ptr<IVectorExtOps> extOps)
    : matrixOps(std::move(matrixOps)), vectorOps(std::move(vectorOps)), extOps(std::move(extOps)) {}

// Default set: matrix and element-wise ops come from the factory functions, and
// NonOptimizedVectorExtOps is the plain-loop extension back end.
std::shared_ptr<MurelBlas> MurelBlas::create() {
    auto matrix = createBlasMatrixOps();
    auto vector = createBlasVectorOps();
    std::shared_ptr<IVectorExtOps> ext = std::make_shared<NonOptimizedVectorExtOps>();
    return create(matrix, vector, ext);
}

std::shared_ptr<MurelBlas> MurelBlas::create(const std::shared_ptr<IBlasMatrixOps>& matrixOps,
                                             const std::shared_ptr<IBlasVectorOps>& vectorOps,
                                             const std::shared_ptr<IVectorExtOps>& extOps) {
    // A missing back end gives nullptr, not an exception, so callers must test the result.
    if (!matrixOps || !vectorOps || !extOps) {
        return nullptr;
    }
    return std::shared_ptr<MurelBlas>(new MurelBlas(matrixOps, vectorOps, extOps));
}

float MurelBlas::vectorMean(const std::vector<float>& a) {
    check(!a.empty(), "MurelBlas::vectorMean: input vector is empty");
    return extOps->vectorMean(a.data(), a.size());
}

float MurelBlas::vectorRMS(const std::vector<float>& a) {
    check(!a.empty(), "MurelBlas::vectorRMS: input vector is empty");
    // Squares go into a scratch vector of the same size, so a is left unchanged.
    std::vector<float> squares(a.size());
    vectorSquare(a.data(), a.size(), squares.data(), squares.size());
    const float mean = extOps->vectorMean(squares.data(), squares.size());
    // The mean of the squares is rooted and 1e-6 is added, so an all-zero input returns 0.000001
    // rather than 0. For {3, 4}: squares {9, 16}, mean 12.5, result about 3.5355 + 0.000001.
    return std::sqrt(mean) + 0.000001f;
}

void MurelBlas::vectorSquare(const float* a, size_t n, float* out, size_t m) {
    check(a != nullptr && out != nullptr, "MurelBlas::vectorSquare: nullptr passed as argument");
    // The output may be longer than the input; only its first n entries are written.
    check(m >= n, "MurelBlas::vectorSquare: output vector size is less than input");
    vectorOps->blasVsSqr(a, n, out);
}

void MurelBlas::vectorPlusScalar(const std::vector<float>& a, float s, std::vector<float>& out) {
    // Resized first, so an empty input yields an empty output and extOps, which rejects null data,
    // is never called with it.
    out.resize(a.size());
    if (!a.empty()) {
        extOps->vectorPlusScalar(a.data(), a.size(), s, out.data());
    }
}

void MurelBlas::vectorMultScalar(const std::vector<float>& a, float s, std::vector<float>& out) {
    out.resize(a.size());
    if (!a.empty()) {
        extOps->vectorMulScalar(a.data(), a.size(), s, out.data());
    }
}

void MurelBlas::vectorPlusVector(const float* a, size_t n, const float* b, size_t m, float* out,
                                 size_t k) {
    check(a != nullptr && b != nullptr && out != nullptr,
          "MurelBlas::vectorPlusVector: nullptr passed as argument");
    // All three lengths must match exactly; unlike vectorSquare, a longer output is refused.
    check(n == m && m == k, "MurelBlas::vectorPlusVector: sizes of input vectors are not equal");
    vectorOps->blasVsAdd(n, a, b, out);
}

void MurelBlas::vectorPlusVector(const std::vector<float>& a, const std::vector<float>& b,
                                 std::vector<float>& out) {
    // out takes a's size before b is checked. An empty a therefore returns an empty out whatever
    // b's size, and a mismatched b leaves out already resized when the check throws.
    out.resize(a.size());
    if (a.empty()) {
        return;
    }
    check(b.size() == a.size(), "MurelBlas::vectorPlusVector: sizes of input vectors are not equal");
    vectorOps->blasVsAdd(a.size(), a.data(), b.data(), out.data());
}

void MurelBlas::vectorMultVector(const std::vector<float>& a, const std::vector<float>& b,
                                 std::vector<float>& out) {
    out.resize(a.size());
    if (a.empty()) {
        return;
    }
    check(b.size() == a.size(), "MurelBlas::vectorMultVector: sizes of input vectors are not equal");
    vectorOps->blasVsMul(a.size(), a.data(), b.data(), out.data());
}

void MurelBlas::vectorMultVector(const std::vector<complex>& a, const std::vector<float>& b,
                                 std::vector<complex>& out) {
    out.resize(a.size());
    if (a.empty()) {
        return;
    }
    check(b.size() == a.size(), "MurelBlas::vectorMultVector: sizes of input vectors are not equal");
    // Both parts of each complex a[i] are scaled by the real b[i].
    extOps->vectorMulVector(a.data(), a.size(), b.data(), out.data());
}

void MurelBlas::vectorSymmetricSumWithCoefficient(const std::vector<float>& a,
                                                  const std::vector<float>& coef,
                                                  const std::vector<float>& b,
                                                  std::vector<float>& out) {
    // A one-entry coef is applied to every element; otherwise coef must match a and b in length.
    // E.g. a={4}, b={8}, coef={0.25} gives 0.25*4 + 0.75*8 = 7.
    const bool single = coef.size() == 1;
    const bool sizesOk =
        single ? a.size() == b.size() : (a.size() == b.size() && a.size() == coef.size());
    check(sizesOk, "MurelBlas::vectorSymmetricSumWithCoefficient: incorrect vectors' size.");
    out.resize(a.size());
    // Empty vectors may have no storage, which the element-wise back end would reject.
    if (a.empty()) {
        return;
    }
    if (single) {
        extOps->vectorSymmetricSumWithCoefficient(a.data(), a.size(), coef[0], b.data(), out.data());
    } else {
        extOps->vectorSymmetricSumWithCoefficient(a.data(), a.size(), coef.data(), b.data(),
                                                  out.data());
    }
}

void MurelBlas::vectorMultiplyBySymmetricCoefficient(const float* a, size_t n, const float* coef,
                                                     size_t m, float* out, size_t k) {
    check(a != nullptr && coef != nullptr && out != nullptr,
          "MurelBlas::vectorMultiplyBySymmetricCoefficient: nullptr passed as argument");
    // The output length must equal n, and coef holds either n entries or one entry shared by all.
    // Each result is (1 - c) * a, e.g. c = 0.2 and a = 5 give 4.
    check(k == n && (m == n || m == 1),
          "MurelBlas::vectorMultiplyBySymmetricCoefficient: incorrect vectors' size.");
    if (m == 1) {
        extOps->vectorMulBySymmetricCoefficient(a, n, coef[0], out);
    } else {
        extOps->vectorMulBySymmetricCoefficient(a, n, coef, out);
    }
}

void MurelBlas::matMul(const float* A, size_t aRows, size_t aCols, bool transA, const float* B,
                       size_t bRows, size_t bCols, bool transB, const float* C, size_t cRows,
                       size_t cCols, float* D, size_t dRows, size_t dCols) {
    // Every dimension of A and B must be nonzero. D's dimensions are then forced nonzero by the
    // shape check below.
    check(aRows != 0 && aCols != 0 && bRows != 0 && bCols != 0,
          "MurelBlas::matMul: matrices should not be empty.");
    check(A != nullptr && B != nullptr && D != nullptr,
          "MurelBlas::matMul: matrices' should be specified.");
    // k is the inner dimension of op(A) * op(B), read from A's stored shape: its row count when A
    // is transposed, its column count otherwise. op(B) must have k rows.
    const size_t k = transA ? aRows : aCols;
    check(k == (transB ? bCols : bRows), "MurelBlas::matMul: incorrect matrices' dimensions.");
    // D must have op(A)'s rows and op(B)'s columns; e.g. a 2x3 A with transA and a 2x4 B give k =
    // 2 and a 3x4 D.
    check(dRows == (transA ? aCols : aRows) && dCols == (transB ? bRows : bCols),
          "MurelBlas::matMul: incorrect output matrix's dimensions.");
    float beta = 0.0f;
    // With a bias, C is copied into D and beta becomes 1, so the provider computes D = op(A) *
    // op(B) + C. memmove allows C and D to overlap, and when C is D the bias is already in place.
    if (C != nullptr) {
        check(cRows == dRows && cCols == dCols,
              "MurelBlas::matMul: incorrect bias matrix's dimensions.");
        if (C != D) {
            std::memmove(D, C, dRows * dCols * sizeof(float));
        }
        beta = 1.0f;
    }
    const float alpha = 1.0f;
    using Ops = IBlasMatrixOps;
    // Single-row or single-column results use sgemv. The row case is tested first, so a 1x1 result
    // takes it. E.g. a 1x3 A and a 3x4 B run sgemv with Trans over B, reading A as x of length 3
    // and writing 4 values.
    if (dRows == 1) {
        // A row vector times op(B) is op(B)^T times that vector.
        matrixOps->sgemv(Ops::RowMajor, transB ? Ops::NoTrans : Ops::Trans, bRows, bCols, alpha, B,
                         bCols, A, beta, D);
    } else if (dCols == 1) {
        // A column result is op(A) times B read as a length-k vector; e.g. a 2x3 A and a 3x1 B
        // give sgemv over A with y = D of length 2.
        matrixOps->sgemv(Ops::RowMajor, transA ? Ops::Trans : Ops::NoTrans, aRows, aCols, alpha, A,
                         aCols, B, beta, D);
    } else {
        // General case: the leading dimensions are the stored row widths aCols, bCols and dCols of
        // the row-major arrays, whatever the transpose flags.
        matrixOps->sgemm(Ops::RowMajor, transA ? Ops::Trans : Ops::NoTrans,
                         transB ? Ops::Trans : Ops::NoTrans, dRows, dCols, k, alpha, A, aCols, B,
                         bCols, beta, D, dCols);
    }
}

void MurelBlas::affectV1ByReluAddV2(std::vector<float>& a, std::vector<float>& b,
                                    std::vector<float>& out) {
    check(a.size() == b.size(), "MurelBlas::affectV1ByReluAddV2: incorrect vectors' size.");
    check(!a.empty(), "MurelBlas::affectV1ByReluAddV2: vectors should not be empty.");
    out.resize(a.size());
    extOps->affectVecAByReluAddVecB(a.data(), a.size(), b.data(), out.data());
}

void MurelBlas::affectVectorBySigmoid(const std::vector<float>& a, std::vector<float>& out) {
    // Empty input is an error here, while the scalar and vector-sum methods accept it and return
    // an empty output.
    check(!a.empty(), "MurelBlas::affectVectorBySigmoid: empty vector.");
    out.resize(a.size());
    extOps->affectVectorBySigmoid(a.data(), a.size(), out.data());
}

}  // namespace BLAS
}  // namespace MUREL
