/*
 * Exercises the MurelBlas facade through its public calls: matrix products are checked against a
 * row-major reference that accumulates in double, for every mix of transposes and vector shapes,
 * with and without a bias that may alias the output. Each test builds its own facade with
 * MurelBlas::create(), and error cases go through expectThrowsWith, which checks both the
 * exception type and its exact message. A gmock matrix back end injected through the
 * three-argument create shows which CBLAS call the facade picks. The later tests cover mean and
 * RMS, the element-wise vector helpers, and the order in which the vector forms validate and size
 * their output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "murel_blas.h"
#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::BLAS::IBlasMatrixOps;
using MUREL::BLAS::IBlasVectorOps;
using MUREL::BLAS::IVectorExtOps;
using MUREL::BLAS::MurelBlas;
using MUREL::BLAS::NonOptimizedVectorExtOps;
using MUREL::COMMON::TavikInvalidParameterException;
using ::testing::_;
using ::testing::Eq;

// Row-major reference product: D = op(A) op(B) (+ C).
std::vector<float> reference(const std::vector<float>& A, size_t aRows, size_t aCols, bool tA,
                             const std::vector<float>& B, size_t bRows, size_t bCols, bool tB,
                             const std::vector<float>* C) {
    // m and n are the rows of op(A) and the columns of op(B), and k is the shared length; for
    // {3,2,true} the result is m=2, k=3. Callers must pass matching inner sizes, because nothing
    // here checks them.
    const size_t m = tA ? aCols : aRows, k = tA ? aRows : aCols, n = tB ? bRows : bCols;
    std::vector<float> D(m * n);
    for (size_t i = 0; i < m; ++i)
        for (size_t j = 0; j < n; ++j) {
            // The bias seeds a double accumulator so that the whole sum is rounded to float only
            // once, at the store below.
            double s = C ? (*C)[i * n + j] : 0.0;
            for (size_t p = 0; p < k; ++p) {
                // Element (i,p) of op(A); when A is transposed it is read from row p, column i of
                // the stored aRows x aCols array.
                const float a = tA ? A[p * aCols + i] : A[i * aCols + p];
                // Element (p,j) of op(B); when B is transposed it is read from stored row j,
                // column p.
                const float b = tB ? B[j * bCols + p] : B[p * bCols + j];
                s += static_cast<double>(a) * b;
            }
            D[i * n + j] = static_cast<float>(s);
        }
    return D;
}

std::vector<float> ramp(size_t n, float scale) {
    std::vector<float> v(n);
    // The values cycle through -3..3 times scale, so i=10 gives (10%7)-3=0. Small integers times
    // 0.5, -0.25 or 2 keep every product exact in float.
    for (size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>(static_cast<int>(i % 7) - 3);
    return v;
}

TEST(MurelBlasMatMulTest, MatchesReferenceOnEveryRoad) {
    struct Case {
        size_t aRows, aCols;
        bool tA;
        size_t bRows, bCols;
        bool tB;
        bool withBias;
    } cases[] = {
        {1, 3, false, 3, 4, false, false},  // row vector, gemv on B transposed
        {1, 3, false, 4, 3, true, true},    // row vector with transposed B
        {3, 1, true, 3, 4, false, true},    // transposed column is a row
        {2, 3, false, 3, 1, false, true},   // column result, gemv on A
        {3, 2, true, 3, 1, false, false},   // column result, transposed A
        {2, 3, false, 3, 4, false, true},   // gemm
        {3, 2, true, 4, 3, true, false},    // gemm, both transposed
        {1, 5, false, 5, 1, false, true},   // 1 x 1 result
    };
    auto blas = MurelBlas::create();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.aRows << "x" << c.aCols << (c.tA ? "T" : "") << " * "
                                        << c.bRows << "x" << c.bCols << (c.tB ? "T" : ""));
        const auto A = ramp(c.aRows * c.aCols, 0.5f);
        const auto B = ramp(c.bRows * c.bCols, -0.25f);
        // Output shape follows the transposes; for {3,2,true,4,3,true} it gives dRows=2 and
        // dCols=4.
        const size_t dRows = c.tA ? c.aCols : c.aRows, dCols = c.tB ? c.bRows : c.bCols;
        const auto C = ramp(dRows * dCols, 2.f);
        // The fill of 1000 makes any path that adds into D instead of overwriting it fail the
        // comparison.
        std::vector<float> D(dRows * dCols, 1000.f);  // prior contents must be ignored
        // The bias dimensions are always passed as the output's, even when the bias pointer is
        // null.
        blas->matMul(A.data(), c.aRows, c.aCols, c.tA, B.data(), c.bRows, c.bCols, c.tB,
                     c.withBias ? C.data() : nullptr, dRows, dCols, D.data(), dRows, dCols);
        const auto expected =
            reference(A, c.aRows, c.aCols, c.tA, B, c.bRows, c.bCols, c.tB, c.withBias ? &C : nullptr);
        // Each element gets its own tolerance, and the index is streamed so a failure names the
        // element.
        for (size_t i = 0; i < D.size(); ++i) EXPECT_NEAR(D[i], expected[i], 1e-4f) << i;
    }
}

// B is the identity, so D = A + D; getting {11,22,33,44} means the old D was read as bias before
// being overwritten.
TEST(MurelBlasMatMulTest, BiasEqualToOutputAccumulates) {
    auto blas = MurelBlas::create();
    const std::vector<float> A{1, 2, 3, 4}, B{1, 0, 0, 1};
    std::vector<float> D{10, 20, 30, 40};
    blas->matMul(A.data(), 2, 2, false, B.data(), 2, 2, false, D.data(), 2, 2, D.data(), 2, 2);
    EXPECT_EQ(D, (std::vector<float>{11, 22, 33, 44}));
}

// Each call breaks exactly one rule: zero aRows, a null B, aCols 3 against bRows 4, a 4x2 output
// for a 2x4 product, and a 4x2 bias.
TEST(MurelBlasMatMulTest, ArgumentErrors) {
    auto blas = MurelBlas::create();
    std::vector<float> buf(64, 1.f);
    const float* p = buf.data();
    float* d = buf.data();
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { blas->matMul(p, 0, 3, false, p, 3, 4, false, nullptr, 0, 0, d, 0, 4); },
         "MurelBlas::matMul: matrices should not be empty."},
        {[&] { blas->matMul(p, 2, 3, false, nullptr, 3, 4, false, nullptr, 0, 0, d, 2, 4); },
         "MurelBlas::matMul: matrices' should be specified."},
        {[&] { blas->matMul(p, 2, 3, false, p, 4, 3, false, nullptr, 0, 0, d, 2, 3); },
         "MurelBlas::matMul: incorrect matrices' dimensions."},
        {[&] { blas->matMul(p, 2, 3, false, p, 3, 4, false, nullptr, 0, 0, d, 4, 2); },
         "MurelBlas::matMul: incorrect output matrix's dimensions."},
        {[&] { blas->matMul(p, 2, 3, false, p, 3, 4, false, p, 4, 2, d, 2, 4); },
         "MurelBlas::matMul: incorrect bias matrix's dimensions."},
    };
    for (const auto& c : cases) expectThrowsWith<TavikInvalidParameterException>(c.call, c.text);
}

// Records sgemv and sgemm calls so that a test can assert which one the facade issues and with
// what arguments.
class MockMatrixOps : public IBlasMatrixOps {
public:
    MOCK_METHOD(void, sgemv,
                (MatrixLayout, MatrixTranspose, size_t, size_t, float, const float*, size_t,
                 const float*, float, float*),
                (override));
    MOCK_METHOD(void, sgemm,
                (MatrixLayout, MatrixTranspose, MatrixTranspose, size_t, size_t, size_t, float,
                 const float*, size_t, const float*, size_t, float, float*, size_t),
                (override));
};

TEST(MurelBlasMatMulTest, OneByOneResultTakesTheRowVectorRoad) {
    auto mock = std::make_shared<MockMatrixOps>();
    // Only the matrix back end is mocked; the vector ops are real and the extension ops are the
    // non-optimized ones.
    auto blas = MurelBlas::create(mock, MUREL::BLAS::createBlasVectorOps(),
                                  std::make_shared<NonOptimizedVectorExtOps>());
    const std::vector<float> A{1, 2, 3}, B{4, 5, 6};
    float D = 0.f;
    // A 1x3 times 3x1 product goes out as one sgemv: B is seen as a row-major 3x1 matrix (lda 1),
    // transposed, times A as the vector, with beta 0 writing straight into D.
    EXPECT_CALL(*mock, sgemv(Eq(IBlasMatrixOps::RowMajor), Eq(IBlasMatrixOps::Trans), 3u, 1u,
                             1.f, B.data(), 1u, A.data(), 0.f, &D));
    EXPECT_CALL(*mock, sgemm).Times(0);
    blas->matMul(A.data(), 1, 3, false, B.data(), 3, 1, false, nullptr, 0, 0, &D, 1, 1);
}

// Create reports a null matrix back end or a null extension back end by returning nullptr rather
// than throwing.
TEST(MurelBlasTest, CreateRejectsMissingBackEnd) {
    auto m = MUREL::BLAS::createBlasMatrixOps();
    auto v = MUREL::BLAS::createBlasVectorOps();
    std::shared_ptr<IVectorExtOps> e = std::make_shared<NonOptimizedVectorExtOps>();
    EXPECT_EQ(MurelBlas::create(m, v, nullptr), nullptr);
    EXPECT_EQ(MurelBlas::create(nullptr, v, e), nullptr);
    EXPECT_NE(MurelBlas::create(m, v, e), nullptr);
}

TEST(MurelBlasTest, MeanAndRms) {
    auto blas = MurelBlas::create();
    // RMS adds 1e-6 after the root: sqrt((9+16)/2)+0.000001. EXPECT_EQ requires this exact float
    // expression, and a zero input yields just the 1e-6.
    EXPECT_EQ(blas->vectorRMS({3.f, 4.f}), std::sqrt(12.5f) + 0.000001f);
    EXPECT_EQ(blas->vectorRMS({0.f}), 0.000001f);
    // A float accumulator would drift to about 0.10096 here.
    EXPECT_EQ(blas->vectorMean(std::vector<float>(1000000, 0.1f)), 0.1f);
    expectThrowsWith<TavikInvalidParameterException>([&] { blas->vectorMean({}); },
                                                     "MurelBlas::vectorMean: input vector is empty");
    expectThrowsWith<TavikInvalidParameterException>([&] { blas->vectorRMS({}); },
                                                     "MurelBlas::vectorRMS: input vector is empty");
}

TEST(MurelBlasTest, ElementWiseOperations) {
    auto blas = MurelBlas::create();
    std::vector<float> out{99.f};
    // An empty input resizes the output to empty, so the earlier 99 does not survive.
    blas->vectorPlusScalar({}, 1.f, out);
    EXPECT_TRUE(out.empty());
    blas->vectorPlusScalar({1.f, 2.f}, 0.5f, out);
    EXPECT_EQ(out, (std::vector<float>{1.5f, 2.5f}));
    blas->vectorMultScalar({1.f, -2.f}, 3.f, out);
    EXPECT_EQ(out, (std::vector<float>{3.f, -6.f}));
    blas->vectorPlusVector({1.f, 2.f, 3.f}, {10.f, 20.f, 30.f}, out);
    EXPECT_EQ(out, (std::vector<float>{11.f, 22.f, 33.f}));
    blas->vectorMultVector({1.f, 2.f, 3.f}, {10.f, 20.f, 30.f}, out);
    EXPECT_EQ(out, (std::vector<float>{10.f, 40.f, 90.f}));
    std::vector<std::complex<float>> cout;
    // Each complex element is scaled by the real value at the same index: (1+2i)*2 = 2+4i and
    // (-3+4i)*0.5 = -1.5+2i.
    blas->vectorMultVector({{1.f, 2.f}, {-3.f, 4.f}}, {2.f, 0.5f}, cout);
    EXPECT_EQ(cout, (std::vector<std::complex<float>>{{2.f, 4.f}, {-1.5f, 2.f}}));
    // The expected values fit out[i] = c[i]*a[i] + (1-c[i])*b[i]: 0.25*4 + 0.75*8 = 7, and with
    // c=1 the second element keeps a's 2.
    blas->vectorSymmetricSumWithCoefficient({4.f}, {0.25f}, {8.f}, out);
    EXPECT_EQ(out, (std::vector<float>{7.f}));
    blas->vectorSymmetricSumWithCoefficient({4.f, 2.f}, {0.25f, 1.f}, {8.f, 6.f}, out);
    EXPECT_EQ(out, (std::vector<float>{7.f, 2.f}));
    std::vector<float> a{-1.f, 0.f, 2.f}, b{5.f, 5.f, 5.f};
    // Negatives in the first vector are clamped to zero before the second is added: {0+5, 0+5,
    // 2+5}.
    blas->affectV1ByReluAddV2(a, b, out);
    EXPECT_EQ(out, (std::vector<float>{5.f, 5.f, 7.f}));
    // sigmoid(0) is exactly 0.5, and sigmoid(100) rounds to 1.0f in float.
    blas->affectVectorBySigmoid({0.f, 100.f}, out);
    EXPECT_EQ(out, (std::vector<float>{0.5f, 1.f}));
    float sq[3];
    const float in[3] = {1.f, -2.f, 3.f};
    blas->vectorSquare(in, 3, sq, 3);
    EXPECT_EQ(std::vector<float>(sq, sq + 3), (std::vector<float>{1.f, 4.f, 9.f}));
    float sum[3];
    // The same array may be passed as both inputs.
    blas->vectorPlusVector(in, 3, in, 3, sum, 3);
    EXPECT_EQ(std::vector<float>(sum, sum + 3), (std::vector<float>{2.f, -4.f, 6.f}));
}

TEST(MurelBlasTest, SymmetricCoefficientScaling) {
    auto blas = MurelBlas::create();
    const float a[3] = {2.f, 4.f, 8.f};
    const float one[1] = {0.25f};
    const float each[3] = {0.f, 0.5f, 1.f};
    float out[3];
    // A single coefficient is applied to every element as a*(1-c): 2*0.75 = 1.5. With three
    // coefficients each element uses its own, so 8*(1-1) = 0.
    blas->vectorMultiplyBySymmetricCoefficient(a, 3, one, 1, out, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{1.5f, 3.f, 6.f}));
    blas->vectorMultiplyBySymmetricCoefficient(a, 3, each, 3, out, 3);
    EXPECT_EQ(std::vector<float>(out, out + 3), (std::vector<float>{2.f, 2.f, 0.f}));
    // A coefficient count that is neither 1 nor the input length is rejected.
    expectThrowsWith<TavikInvalidParameterException>(
        [&] { blas->vectorMultiplyBySymmetricCoefficient(a, 3, each, 2, out, 3); },
        "MurelBlas::vectorMultiplyBySymmetricCoefficient: incorrect vectors' size.");
}

TEST(MurelBlasTest, VectorArgumentErrors) {
    auto blas = MurelBlas::create();
    const float a[2] = {1.f, 2.f};
    float out[2];
    std::vector<float> v2{1.f, 2.f}, v3{1.f, 2.f, 3.f}, empty, res;
    struct Case {
        std::function<void()> call;
        const char* text;
    } cases[] = {
        {[&] { blas->vectorSquare(nullptr, 2, out, 2); },
         "MurelBlas::vectorSquare: nullptr passed as argument"},
        {[&] { blas->vectorSquare(a, 2, out, 1); },
         "MurelBlas::vectorSquare: output vector size is less than input"},
        {[&] { blas->vectorPlusVector(a, 2, nullptr, 2, out, 2); },
         "MurelBlas::vectorPlusVector: nullptr passed as argument"},
        {[&] { blas->vectorPlusVector(a, 2, a, 2, out, 1); },
         "MurelBlas::vectorPlusVector: sizes of input vectors are not equal"},
        {[&] { blas->vectorPlusVector(v2, v3, res); },
         "MurelBlas::vectorPlusVector: sizes of input vectors are not equal"},
        {[&] { blas->vectorMultVector(v3, v2, res); },
         "MurelBlas::vectorMultVector: sizes of input vectors are not equal"},
        {[&] { blas->vectorSymmetricSumWithCoefficient(v2, v2, v3, res); },
         "MurelBlas::vectorSymmetricSumWithCoefficient: incorrect vectors' size."},
        {[&] { blas->vectorSymmetricSumWithCoefficient(v2, v3, v2, res); },
         "MurelBlas::vectorSymmetricSumWithCoefficient: incorrect vectors' size."},
        {[&] { blas->vectorMultiplyBySymmetricCoefficient(a, 2, nullptr, 1, out, 2); },
         "MurelBlas::vectorMultiplyBySymmetricCoefficient: nullptr passed as argument"},
        {[&] { blas->affectV1ByReluAddV2(v2, v3, res); },
         "MurelBlas::affectV1ByReluAddV2: incorrect vectors' size."},
        {[&] { blas->affectV1ByReluAddV2(empty, empty, res); },
         "MurelBlas::affectV1ByReluAddV2: vectors should not be empty."},
        {[&] { blas->affectVectorBySigmoid(empty, res); },
         "MurelBlas::affectVectorBySigmoid: empty vector."},
    };
    // The messages are compared in full, so any change to their wording breaks these cases.
    for (const auto& c : cases) expectThrowsWith<TavikInvalidParameterException>(c.call, c.text);
    // The vector forms size the output before they compare the second input.
    std::vector<float> sized;
    EXPECT_THROW(blas->vectorPlusVector(v3, v2, sized), TavikInvalidParameterException);
    EXPECT_EQ(sized.size(), 3u);
}

}  // namespace
