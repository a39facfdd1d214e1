/*
 * Declares the math layer: three abstract back-end interfaces (matrix products, vector arithmetic,
 * extra element-wise operations), one concrete class for each, and the MurelBlas facade. The
 * facade holds a shared pointer to each back end, checks arguments and output sizes, then forwards
 * to them. Shared ownership keeps each back end alive for as long as any facade still uses it.
 * Only matrix and vector back ends have factory functions here; the extra operations are served by
 * NonOptimizedVectorExtOps.
 */
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MUREL {
namespace BLAS {

// Matrix products, served by a CBLAS provider.
class IBlasMatrixOps {
public:
    // Layout tells whether elements of a row or of a column are adjacent in memory; the leading
    // dimension (lda, ldb, ldc) is the stride between those rows or columns.
    enum MatrixLayout : int32_t { RowMajor = 0, ColumnMajor = 1 };
    enum MatrixTranspose : int32_t { NoTrans = 0, Trans = 1, ConjTrans = 2 };

    // Virtual, so releasing a back end through an interface pointer runs the concrete destructor.
    virtual ~IBlasMatrixOps() = default;

    // BLAS semantics: y = alpha * op(A) * x + beta * y, where A is m by n before op is applied.
    virtual void sgemv(MatrixLayout layout, MatrixTranspose trans, size_t m, size_t n, float alpha,
                       const float* A, size_t lda, const float* x, float beta, float* y) = 0;
    // BLAS semantics: C = alpha * op(A) * op(B) + beta * C, with op(A) m by k, op(B) k by n and C
    // m by n. For example, m = 2, n = 3 and k = 4 multiply a 2x4 matrix by a 4x3 matrix into a 2x3
    // matrix.
    virtual void sgemm(MatrixLayout layout, MatrixTranspose transA, MatrixTranspose transB, size_t m,
                       size_t n, size_t k, float alpha, const float* A, size_t lda, const float* B,
                       size_t ldb, float beta, float* C, size_t ldc) = 0;
};

// Element-wise vector arithmetic and the dot product.
class IBlasVectorOps {
public:
    virtual ~IBlasVectorOps() = default;

    // Unlike its siblings, this one takes the input pointer before the count.
    virtual void blasVsSqr(const float* a, size_t n, float* out) = 0;
    virtual void blasVsAdd(size_t n, const float* a, const float* b, float* out) = 0;
    virtual void blasVsSub(size_t n, const float* a, const float* b, float* out) = 0;
    virtual void blasVsMul(size_t n, const float* a, const float* b, float* out) = 0;
    virtual void blasVsDiv(size_t n, const float* a, const float* b, float* out) = 0;
    // incx and incy are the strides between the elements used, and the sum is returned through a
    // double.
    virtual void blasSdot(size_t n, const float* x, int incx, const float* y, int incy,
                          double* result) = 0;
};

// Element-wise operations that the vector-math library does not offer.
class IVectorExtOps {
public:
    using complex = std::complex<float>;

    virtual ~IVectorExtOps() = default;

    virtual float torchRemainder(float a, float b) = 0;
    virtual float vectorMean(const float* a, size_t n) = 0;
    virtual void vectorExponent(const float* a, size_t n, float* out) = 0;
    virtual void vectorExponent(const complex* a, size_t n, complex* out) = 0;
    virtual void vectorAngle(const complex* a, size_t n, float* out) = 0;
    virtual void vectorPlusScalar(const float* a, size_t n, float s, float* out) = 0;
    virtual void vectorMulScalar(const float* a, size_t n, float s, float* out) = 0;
    virtual void vectorPlusVector(const complex* a, size_t n, const complex* b, complex* out) = 0;
    // Multiplies int16 samples by float factors, giving float results.
    virtual void vectorMulVector(const int16_t* a, size_t n, const float* b, float* out) = 0;
    virtual void vectorMulVector(const complex* a, size_t n, const float* b, complex* out) = 0;
    virtual void vectorMulVector(const complex* a, size_t n, const complex* b, complex* out) = 0;
    // (1 - c[i]) * b[i] + a[i] * c[i]
    virtual void vectorSymmetricSumWithCoefficient(const float* a, size_t n, const float* c,
                                                   const float* b, float* out) = 0;
    // Same formula as above, with one coefficient shared by all elements.
    virtual void vectorSymmetricSumWithCoefficient(const float* a, size_t n, float c,
                                                   const float* b, float* out) = 0;
    // (1 - c[i]) * a[i]
    virtual void vectorMulBySymmetricCoefficient(const float* a, size_t n, const float* c,
                                                 float* out) = 0;
    // Scalar form of (1 - c) * a[i].
    virtual void vectorMulBySymmetricCoefficient(const float* a, size_t n, float c, float* out) = 0;
    virtual void affectVectorByRelu(const float* a, size_t n, float* out) = 0;
    // a[i] < 0 ? b[i] : a[i] + b[i]
    virtual void affectVecAByReluAddVecB(const float* a, size_t n, const float* b, float* out) = 0;
    virtual void affectVectorBySigmoid(const float* a, size_t n, float* out) = 0;
    virtual void affectVectorByTanh(const float* a, size_t n, float* out) = 0;
};

// Implements the matrix interface; createBlasMatrixOps returns a back end of this interface type.
class MklMatrixOps : public IBlasMatrixOps {
public:
    void sgemv(MatrixLayout layout, MatrixTranspose trans, size_t m, size_t n, float alpha,
               const float* A, size_t lda, const float* x, float beta, float* y) override;
    void sgemm(MatrixLayout layout, MatrixTranspose transA, MatrixTranspose transB, size_t m,
               size_t n, size_t k, float alpha, const float* A, size_t lda, const float* B,
               size_t ldb, float beta, float* C, size_t ldc) override;
};

class MklVectorOps : public IBlasVectorOps {
public:
    void blasVsSqr(const float* a, size_t n, float* out) override;
    void blasVsAdd(size_t n, const float* a, const float* b, float* out) override;
    void blasVsSub(size_t n, const float* a, const float* b, float* out) override;
    void blasVsMul(size_t n, const float* a, const float* b, float* out) override;
    void blasVsDiv(size_t n, const float* a, const float* b, float* out) override;
    void blasSdot(size_t n, const float* x, int incx, const float* y, int incy,
                  double* result) override;
};

// The only declared implementation of IVectorExtOps; it overrides every operation of the
// interface.
class NonOptimizedVectorExtOps : public IVectorExtOps {
public:
    float torchRemainder(float a, float b) override;
    float vectorMean(const float* a, size_t n) override;
    void vectorExponent(const float* a, size_t n, float* out) override;
    void vectorExponent(const complex* a, size_t n, complex* out) override;
    void vectorAngle(const complex* a, size_t n, float* out) override;
    void vectorPlusScalar(const float* a, size_t n, float s, float* out) override;
    void vectorMulScalar(const float* a, size_t n, float s, float* out) override;
    void vectorPlusVector(const complex* a, size_t n, const complex* b, complex* out) override;
    void vectorMulVector(const int16_t* a, size_t n, const float* b, float* out) override;
    void vectorMulVector(const complex* a, size_t n, const float* b, complex* out) override;
    void vectorMulVector(const complex* a, size_t n, const complex* b, complex* out) override;
    void vectorSymmetricSumWithCoefficient(const float* a, size_t n, const float* c, const float* b,
                                           float* out) override;
    void vectorSymmetricSumWithCoefficient(const float* a, size_t n, float c, const float* b,
                                           float* out) override;
    void vectorMulBySymmetricCoefficient(const float* a, size_t n, const float* c,
                                         float* out) override;
    void vectorMulBySymmetricCoefficient(const float* a, size_t n, float c, float* out) override;
    void affectVectorByRelu(const float* a, size_t n, float* out) override;
    void affectVecAByReluAddVecB(const float* a, size_t n, const float* b, float* out) override;
    void affectVectorBySigmoid(const float* a, size_t n, float* out) override;
    void affectVectorByTanh(const float* a, size_t n, float* out) override;
};

// Default back ends for the parameterless MurelBlas::create.
std::shared_ptr<IBlasMatrixOps> createBlasMatrixOps();
std::shared_ptr<IBlasVectorOps> createBlasVectorOps();

// Checks arguments, sizes outputs and forwards to its three back ends. Holds no
// other state, so one facade may serve several threads.
class MurelBlas {
public:
    using complex = std::complex<float>;

    // A facade over the default back ends.
    static std::shared_ptr<MurelBlas> create();
    // Null when any back end is missing.
    static std::shared_ptr<MurelBlas> create(const std::shared_ptr<IBlasMatrixOps>& matrixOps,
                                             const std::shared_ptr<IBlasVectorOps>& vectorOps,
                                             const std::shared_ptr<IVectorExtOps>& extOps);

    float vectorMean(const std::vector<float>& a);
    // sqrt(mean(a^2)) + 1e-6
    float vectorRMS(const std::vector<float>& a);
    // Pointer form: n is the input length and m the room in out, so the facade can check that the
    // output is large enough.
    void vectorSquare(const float* a, size_t n, float* out, size_t m);
    void vectorPlusScalar(const std::vector<float>& a, float s, std::vector<float>& out);
    void vectorMultScalar(const std::vector<float>& a, float s, std::vector<float>& out);
    // n, m and k are the lengths of a, b and out, given so the facade can compare them before
    // adding.
    void vectorPlusVector(const float* a, size_t n, const float* b, size_t m, float* out, size_t k);
    void vectorPlusVector(const std::vector<float>& a, const std::vector<float>& b,
                          std::vector<float>& out);
    void vectorMultVector(const std::vector<float>& a, const std::vector<float>& b,
                          std::vector<float>& out);
    void vectorMultVector(const std::vector<complex>& a, const std::vector<float>& b,
                          std::vector<complex>& out);
    // out = (1 - coef) * b + coef * a, coef either one value or one per element.
    void vectorSymmetricSumWithCoefficient(const std::vector<float>& a,
                                           const std::vector<float>& coef,
                                           const std::vector<float>& b, std::vector<float>& out);
    // out = (1 - coef) * a, coef either one value (m = 1) or one per element.
    void vectorMultiplyBySymmetricCoefficient(const float* a, size_t n, const float* coef, size_t m,
                                              float* out, size_t k);
    // D = op(A) * op(B) (+ C when C is given). Row-major, dense. C may equal D.
    void matMul(const float* A, size_t aRows, size_t aCols, bool transA, const float* B,
                size_t bRows, size_t bCols, bool transB, const float* C, size_t cRows, size_t cCols,
                float* D, size_t dRows, size_t dCols);
    // Takes both inputs by non-const reference, unlike the other vector methods.
    void affectV1ByReluAddV2(std::vector<float>& a, std::vector<float>& b, std::vector<float>& out);
    void affectVectorBySigmoid(const std::vector<float>& a, std::vector<float>& out);

private:
    // Private, so facades are made only through create, which returns null when any back end is
    // missing.
    MurelBlas(std::shared_ptr<IBlasMatrixOps> matrixOps, std::shared_ptr<IBlasVectorOps> vectorOps,
              std::shared_ptr<IVectorExtOps> extOps);

    // Shared with whoever supplied it; the facade never replaces a back end after construction.
    std::shared_ptr<IBlasMatrixOps> matrixOps;
    std::shared_ptr<IBlasVectorOps> vectorOps;
    std::shared_ptr<IVectorExtOps> extOps;
};

}  // namespace BLAS
}  // namespace MUREL
