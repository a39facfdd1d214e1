/*
 * Checks the vector and matrix kernels against values worked out by hand. The element-wise VML
 * kernels are compared with plain scalar arithmetic. The matrix and vector operation classes are
 * checked both for their results and for the exact invalid-parameter exception each bad argument
 * raises. The non-optimized extension ops are tested on edge values: signed zero, NaN, large
 * inputs, a zero divisor and an empty mean. Every test builds its own inputs, so none shares state
 * with another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "murel_blas.h"
#include "murel_exceptions.h"
#include "murel_vml.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::BLAS::IBlasMatrixOps;
using MUREL::BLAS::MklMatrixOps;
using MUREL::BLAS::MklVectorOps;
using MUREL::BLAS::NonOptimizedVectorExtOps;
using MUREL::COMMON::TavikInvalidParameterException;
using cfloat = std::complex<float>;

TEST(VmlTest, KernelsHandleTailsAndInPlaceOutput) {
    // 37 elements: not a multiple of any vector width, so the scalar tail runs too.
    const int n = 37;
    // b cycles through 1 to 5, so the division case never divides by zero and the results can be
    // compared for exact equality.
    std::vector<float> a(n), b(n);
    for (int i = 0; i < n; ++i) {
        a[i] = static_cast<float>(i) - 10.f;
        b[i] = static_cast<float>(i % 5) + 1.f;
    }
    // Each kernel is paired with its scalar reference. vsSqr takes one input, so its wrapper
    // ignores the second operand to fit the shared signature.
    struct Case {
        const char* name;
        std::function<void(int, const float*, const float*, float*)> fn;
        std::function<float(float, float)> ref;
    } cases[] = {
        {"add", MUREL::BLAS::vsAdd, [](float x, float y) { return x + y; }},
        {"sub", MUREL::BLAS::vsSub, [](float x, float y) { return x - y; }},
        {"mul", MUREL::BLAS::vsMul, [](float x, float y) { return x * y; }},
        {"div", MUREL::BLAS::vsDiv, [](float x, float y) { return x / y; }},
        {"sqr", [](int k, const float* x, const float*, float* r) { MUREL::BLAS::vsSqr(k, x, r); },
         [](float x, float) { return x * x; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One extra slot holds a sentinel, -7, that must survive, proving that no kernel writes
        // past n.
        std::vector<float> out(n + 1, -7.f);
        c.fn(n, a.data(), b.data(), out.data());
        for (int i = 0; i < n; ++i) EXPECT_EQ(out[i], c.ref(a[i], b[i])) << i;
        EXPECT_EQ(out[n], -7.f);  // nothing written past n
        // Output aliasing the first input must still give the reference result, so each element
        // has to be read before it is overwritten.
        std::vector<float> inPlace = a;
        c.fn(n, inPlace.data(), b.data(), inPlace.data());
        for (int i = 0; i < n; ++i) EXPECT_EQ(inPlace[i], c.ref(a[i], b[i])) << i;
    }
}

// Each case breaks exactly one rule and expects the matching message. In row-major gemv with m = 2
// and n = 3, lda must be at least n, so 2 fails; column-major with m = 4 needs lda of at least m,
// so 3 fails. For row-major sgemm with m = 2, n = 4 and k = 3, an untransposed A needs lda of at
// least k and a transposed A at least m. B needs ldb of at least n, or k when transposed, and C
// needs ldc of at least n; in column-major, C needs at least m. A null pointer is reported before
// any dimension check.
TEST(MklMatrixOpsTest, LeadingDimensionAndNullChecks) {
    MklMatrixOps ops;
    std::vector<float> buf(64, 1.f);
    const float* p = buf.data();
    float* q = buf.data();
    using L = IBlasMatrixOps;
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { ops.sgemv(L::RowMajor, L::NoTrans, 2, 3, 1.f, nullptr, 3, p, 0.f, q); },
         "MklMatrixOps::sgemv: nullptr passed as argument"},
        {[&] { ops.sgemv(L::RowMajor, L::NoTrans, 2, 3, 1.f, p, 2, p, 0.f, q); },
         "MklMatrixOps::sgemv: lda < std::max(1, n)"},
        {[&] { ops.sgemv(L::ColumnMajor, L::NoTrans, 4, 3, 1.f, p, 3, p, 0.f, q); },
         "MklMatrixOps::sgemv: lda < std::max(1, m)"},
        {[&] { ops.sgemm(L::RowMajor, L::NoTrans, L::NoTrans, 2, 2, 2, 1.f, p, 2, p, 2, 0.f,
                         nullptr, 2); },
         "MklMatrixOps::sgemm: nullptr passed as argument"},
        {[&] { ops.sgemm(L::RowMajor, L::NoTrans, L::NoTrans, 2, 4, 3, 1.f, p, 2, p, 4, 0.f, q,
                         4); },
         "MklMatrixOps::sgemm: lda < std::max(1, k)"},
        {[&] { ops.sgemm(L::RowMajor, L::Trans, L::NoTrans, 2, 4, 3, 1.f, p, 1, p, 4, 0.f, q, 4); },
         "MklMatrixOps::sgemm: lda < std::max(1, m)"},
        {[&] { ops.sgemm(L::RowMajor, L::NoTrans, L::NoTrans, 2, 4, 3, 1.f, p, 3, p, 3, 0.f, q,
                         4); },
         "MklMatrixOps::sgemm: ldb < std::max(1, n)"},
        {[&] { ops.sgemm(L::RowMajor, L::NoTrans, L::Trans, 2, 4, 3, 1.f, p, 3, p, 2, 0.f, q, 4); },
         "MklMatrixOps::sgemm: ldb < std::max(1, k)"},
        {[&] { ops.sgemm(L::RowMajor, L::NoTrans, L::NoTrans, 2, 4, 3, 1.f, p, 3, p, 4, 0.f, q,
                         3); },
         "MklMatrixOps::sgemm: ldc < std::max(1, n)"},
        {[&] { ops.sgemm(L::ColumnMajor, L::NoTrans, L::NoTrans, 2, 4, 3, 1.f, p, 2, p, 3, 0.f, q,
                         1); },
         "MklMatrixOps::sgemm: ldc < std::max(1, m)"},
    };
    for (const auto& c : cases) expectThrowsWith<TavikInvalidParameterException>(c.call, c.text);
}

// The column-major product: y is the row sums, 1 + 3 + 5 = 9 and 2 + 4 + 6 = 12.
TEST(MklMatrixOpsTest, ColumnMajorGemvAndGemm) {
    MklMatrixOps ops;
    using L = IBlasMatrixOps;
    // Column-major 2 x 3: [[1, 3, 5], [2, 4, 6]].
    const std::vector<float> A{1, 2, 3, 4, 5, 6};
    const std::vector<float> x{1, 1, 1};
    std::vector<float> y(2);
    ops.sgemv(L::ColumnMajor, L::NoTrans, 2, 3, 1.f, A.data(), 2, x.data(), 0.f, y.data());
    EXPECT_EQ(y, (std::vector<float>{9.f, 12.f}));
    std::vector<float> C(4, 1.f);
    // A * A^T with beta = 1: [[35, 44], [44, 56]] + 1.
    ops.sgemm(L::ColumnMajor, L::NoTrans, L::Trans, 2, 2, 3, 1.f, A.data(), 2, A.data(), 2, 1.f,
              C.data(), 2);
    // Row dot products give 1 + 9 + 25 = 35, 2 + 12 + 30 = 44 and 4 + 16 + 36 = 56. Beta = 1 adds
    // the ones already in C, and the symmetric result reads the same in either storage order.
    EXPECT_EQ(C, (std::vector<float>{36.f, 45.f, 45.f, 57.f}));
}

TEST(MklVectorOpsTest, DotProductAndNullChecks) {
    MklVectorOps ops;
    const std::vector<float> x{1, 2, 3, 4}, y{4, 3, 2, 1};
    double r = 0.0;
    // 1·4 + 2·3 + 3·2 + 4·1 = 20. With stride 2 and n = 2, only elements 0 and 2 are used: 1·4 +
    // 3·2 = 10.
    ops.blasSdot(4, x.data(), 1, y.data(), 1, &r);
    EXPECT_EQ(r, 20.0);
    ops.blasSdot(2, x.data(), 2, y.data(), 2, &r);
    EXPECT_EQ(r, 1.0 * 4 + 3.0 * 2);
    float out[4];
    ops.blasVsSub(4, x.data(), y.data(), out);
    EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{-3, -1, 1, 3}));
    ops.blasVsDiv(4, x.data(), y.data(), out);
    EXPECT_EQ(out[3], 4.f);
    // A zero stride and a null result pointer both raise the same nullptr message as a null
    // vector.
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { ops.blasSdot(4, x.data(), 0, y.data(), 1, &r); },
         "MklVectorOps::blasSdot: nullptr passed as argument"},
        {[&] { ops.blasSdot(4, x.data(), 1, y.data(), 1, nullptr); },
         "MklVectorOps::blasSdot: nullptr passed as argument"},
        {[&] { ops.blasVsSqr(nullptr, 4, out); }, "MklVectorOps::blasVsSqr: nullptr passed as argument"},
        {[&] { ops.blasVsAdd(4, x.data(), nullptr, out); },
         "MklVectorOps::blasVsAdd: nullptr passed as argument"},
        {[&] { ops.blasVsSub(4, x.data(), y.data(), nullptr); },
         "MklVectorOps::blasVsSub: nullptr passed as argument"},
        {[&] { ops.blasVsMul(4, nullptr, y.data(), out); },
         "MklVectorOps::blasVsMul: nullptr passed as argument"},
        {[&] { ops.blasVsDiv(4, x.data(), nullptr, out); },
         "MklVectorOps::blasVsDiv: nullptr passed as argument"},
    };
    for (const auto& c : cases) expectThrowsWith<TavikInvalidParameterException>(c.call, c.text);
}

// The remainder takes the divisor's sign: -1 against 3 gives 2, and 1 against -3 gives 1 -
// (-3)·(-1) = -2. A divisor of 0 or -0 throws, since -0 compares equal to zero.
TEST(VectorExtOpsTest, TorchRemainderTakesTheDivisorsSign) {
    NonOptimizedVectorExtOps ops;
    EXPECT_EQ(ops.torchRemainder(-1.f, 3.f), 2.f);
    EXPECT_EQ(ops.torchRemainder(1.f, -3.f), -2.f);
    EXPECT_EQ(ops.torchRemainder(7.5f, 2.f), 1.5f);
    expectThrowsWith<TavikInvalidParameterException>([&] { ops.torchRemainder(1.f, 0.f); },
                                                     "NonOptimizedVectorExtOps::torchRemainder: b == 0");
    expectThrowsWith<TavikInvalidParameterException>([&] { ops.torchRemainder(1.f, -0.f); },
                                                     "NonOptimizedVectorExtOps::torchRemainder: b == 0");
}

// ReLU maps -2 to 0 but passes -0 and NaN through unchanged. Tanh and sigmoid must reach exactly 1
// at 400 without overflowing. The exponent with size 1 writes only out[0], and the mean of {3,
// 400} is 201.5. An empty mean throws rather than divide by zero.
TEST(VectorExtOpsTest, ActivationsAndSpecialValues) {
    NonOptimizedVectorExtOps ops;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float in[5] = {-2.f, -0.f, nan, 3.f, 400.f};
    float out[5];
    ops.affectVectorByRelu(in, 5, out);
    EXPECT_EQ(out[0], 0.f);
    EXPECT_TRUE(std::signbit(out[1]));  // -0.0 passes unchanged
    EXPECT_TRUE(std::isnan(out[2]));
    EXPECT_EQ(out[3], 3.f);
    ops.affectVectorByTanh(in, 5, out);
    EXPECT_FLOAT_EQ(out[0], std::tanh(-2.f));
    EXPECT_EQ(out[4], 1.f);  // no overflow for large inputs
    ops.affectVectorBySigmoid(in, 5, out);
    EXPECT_FLOAT_EQ(out[0], 1.f / (1.f + std::exp(2.f)));
    EXPECT_EQ(out[4], 1.f);
    ops.vectorExponent(in, 1, out);
    EXPECT_FLOAT_EQ(out[0], std::exp(-2.f));
    EXPECT_EQ(ops.vectorMean(in + 3, 2), 201.5f);
    expectThrowsWith<TavikInvalidParameterException>([&] { ops.vectorMean(in, 0); },
                                                     "NonOptimizedVectorExtOps::vectorMean: size 0 passed as argument");
}

// (1+2i)(3-i) = 3 + 5i - 2i² = 5 + 5i, and (-i)(2+2i) = 2 - 2i. The angle of -i is -π/2, and
// e^(iπ) comes out near -1. The int16 form scales each sample by its gain, so -32768 · 0.5 =
// -16384.
TEST(VectorExtOpsTest, ComplexAndIntegerForms) {
    NonOptimizedVectorExtOps ops;
    const cfloat a[2] = {{1.f, 2.f}, {0.f, -1.f}};
    const cfloat b[2] = {{3.f, -1.f}, {2.f, 2.f}};
    cfloat c[2];
    ops.vectorPlusVector(a, 2, b, c);
    EXPECT_EQ(c[0], cfloat(4.f, 1.f));
    ops.vectorMulVector(a, 2, b, c);
    EXPECT_EQ(c[0], cfloat(5.f, 5.f));
    EXPECT_EQ(c[1], cfloat(2.f, -2.f));
    float angle[2];
    ops.vectorAngle(a, 2, angle);
    EXPECT_FLOAT_EQ(angle[1], -static_cast<float>(M_PI) / 2.f);
    const cfloat z[1] = {{0.f, static_cast<float>(M_PI)}};
    ops.vectorExponent(z, 1, c);
    EXPECT_NEAR(c[0].real(), -1.f, 1e-6f);
    const int16_t s[3] = {-32768, 2, 32767};
    const float g[3] = {0.5f, 0.25f, 1.f};
    float out[3];
    ops.vectorMulVector(s, 3, g, out);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{-16384.f, 0.5f, 32767.f}));
}

// Each call passes one null pointer and must throw its own message before it reads or writes
// anything.
TEST(VectorExtOpsTest, NullArgumentsAreRejectedBeforeAnyWork) {
    NonOptimizedVectorExtOps ops;
    float out[1];
    const float a[1] = {1.f};
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { ops.vectorMean(nullptr, 1); },
         "NonOptimizedVectorExtOps::vectorMean: nullptr passed as argument"},
        {[&] { ops.vectorPlusScalar(a, 1, 1.f, nullptr); },
         "NonOptimizedVectorExtOps::vectorPlusalpha: nullptr passed as argument"},
        {[&] { ops.vectorExponent(static_cast<const cfloat*>(nullptr), 1, nullptr); },
         "NonOptimizedVectorExtOps::vectorExponent: (complex) nullptr passed as argument"},
        {[&] { ops.affectVecAByReluAddVecB(a, 1, nullptr, out); },
         "NonOptimizedVectorExtOps::affectVecAByReluAddVecB: nullptr passed as argument"},
        {[&] { ops.vectorSymmetricSumWithCoefficient(a, 1, nullptr, a, out); },
         "NonOptimizedVectorExtOps::vectorSymmetricSumWithCoefficient: nullptr passed as argument"},
    };
    for (const auto& c : cases) expectThrowsWith<TavikInvalidParameterException>(c.call, c.text);
}

}  // namespace
