/*
 * Plain-loop implementation of IVectorExtOps: each public method throws
 * TavikInvalidParameterException on a null pointer and then runs a loop. The simple arithmetic
 * loops sit in anonymous-namespace helpers built once per instruction set by MUREL_VECTOR_CLONES.
 * Exponentials, angles, complex products, sigmoid and tanh run inline through the standard math
 * functions. Complex arrays reach the helpers as interleaved real and imaginary floats. Except for
 * vectorMean, a zero count writes nothing.
 */
#include <cmath>

#include "murel_blas.h"
#include "murel_exceptions.h"
#include "murel_vector_clones.h"

namespace MUREL {
namespace BLAS {

namespace {

using COMMON::TavikInvalidParameterException;

// Despite its name, it checks any condition passed in and throws with the caller's message when
// that condition is false.
void requireNonNull(bool ok, const char* message) {
    if (!ok) {
        throw TavikInvalidParameterException(message);
    }
}


// The arithmetic loops, one per instruction set (murel_vector_clones.h); the methods
// below check their arguments and call them.
MUREL_VECTOR_CLONES void plusScalar(const float* a, size_t n, float s, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = a[i] + s;
}

// Also serves the single-coefficient vectorMulBySymmetricCoefficient, with factor 1 - c.
MUREL_VECTOR_CLONES void mulScalar(const float* a, size_t n, float s, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = a[i] * s;
}

// n counts complex values, so the loop runs over 2n floats.
MUREL_VECTOR_CLONES void plusComplex(const float* a, size_t n, const float* b, float* out) {
    // Complex sums are sums of the interleaved parts.
    for (size_t i = 0; i < 2 * n; ++i) out[i] = a[i] + b[i];
}

// Each 16-bit integer converts to float exactly before the product.
MUREL_VECTOR_CLONES void mulInt16(const int16_t* a, size_t n, const float* b, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<float>(a[i]) * b[i];
}

MUREL_VECTOR_CLONES void mulComplexByReal(const float* a, size_t n, const float* b, float* out) {
    for (size_t i = 0; i < n; ++i) {
        // Both parts are computed before either is stored, so out may be the same array as a.
        const float re = a[2 * i] * b[i];
        const float im = a[2 * i + 1] * b[i];
        out[2 * i] = re;
        out[2 * i + 1] = im;
    }
}

// Per element, out = c*a + (1-c)*b, so c = 1 takes a and c = 0 takes b; e.g. a=4, b=8, c=0.25 give
// 1 + 6 = 7.
MUREL_VECTOR_CLONES void symmetricSum(const float* a, size_t n, const float* c, const float* b, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = (1.0f - c[i]) * b[i] + a[i] * c[i];
}

MUREL_VECTOR_CLONES void symmetricSumOne(const float* a, size_t n, float c, const float* b, float* out) {
    // 1 - c is computed once for the whole vector.
    const float rest = 1.0f - c;
    for (size_t i = 0; i < n; ++i) out[i] = b[i] * rest + a[i] * c;
}

// Scales each a[i] by 1 - c[i]: c = 0.2 and a = 5 give 4.
MUREL_VECTOR_CLONES void mulSymmetric(const float* a, size_t n, const float* c, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = (1.0f - c[i]) * a[i];
}

MUREL_VECTOR_CLONES void relu(const float* a, size_t n, float* out) {
    // Written so that NaN and -0.0 pass unchanged.
    for (size_t i = 0; i < n; ++i) out[i] = 0.0f > a[i] ? 0.0f : a[i];
}

// Where a[i] is negative the ReLU term is 0 and only b[i] remains. A NaN in a fails the test and
// gives NaN.
MUREL_VECTOR_CLONES void reluAdd(const float* a, size_t n, const float* b, float* out) {
    for (size_t i = 0; i < n; ++i) out[i] = a[i] < 0.0f ? b[i] : a[i] + b[i];
}

}  // namespace

float NonOptimizedVectorExtOps::torchRemainder(float a, float b) {
    if (b == 0.0f) {
        throw TavikInvalidParameterException("NonOptimizedVectorExtOps::torchRemainder: b == 0");
    }
    // a - floor(a / b) * b gives a result with b's sign, unlike std::fmod: a = -7 and b = 3 give
    // floor(-2.33) = -3, and -7 + 9 = 2.
    return a - std::floor(a / b) * b;
}

float NonOptimizedVectorExtOps::vectorMean(const float* a, size_t n) {
    requireNonNull(a, "NonOptimizedVectorExtOps::vectorMean: nullptr passed as argument");
    if (n == 0) {
        throw TavikInvalidParameterException(
            "NonOptimizedVectorExtOps::vectorMean: size 0 passed as argument");
    }
    // A float accumulator drifts visibly over long vectors.
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        sum += a[i];
    }
    // The double sum is narrowed to float before the division by n: {1, 2, 4} gives 7 / 3, about
    // 2.3333.
    return static_cast<float>(sum) / static_cast<float>(n);
}

void NonOptimizedVectorExtOps::vectorExponent(const float* a, size_t n, float* out) {
    requireNonNull(a && out, "NonOptimizedVectorExtOps::vectorExponent: nullptr passed as argument");
    for (size_t i = 0; i < n; ++i) {
        out[i] = std::exp(a[i]);
    }
}

void NonOptimizedVectorExtOps::vectorExponent(const complex* a, size_t n, complex* out) {
    requireNonNull(a && out,
                   "NonOptimizedVectorExtOps::vectorExponent: (complex) nullptr passed as argument");
    for (size_t i = 0; i < n; ++i) {
        // std::exp of a complex value is e^re * (cos im + i sin im).
        out[i] = std::exp(a[i]);
    }
}

void NonOptimizedVectorExtOps::vectorAngle(const complex* a, size_t n, float* out) {
    requireNonNull(a && out, "NonOptimizedVectorExtOps::vectorAngle: nullptr passed as argument");
    for (size_t i = 0; i < n; ++i) {
        // atan2(imag, real) gives the argument in [-pi, pi], using the signs of both parts to pick
        // the quadrant.
        out[i] = std::atan2(a[i].imag(), a[i].real());
    }
}

void NonOptimizedVectorExtOps::vectorPlusScalar(const float* a, size_t n, float s, float* out) {
    requireNonNull(a && out, "NonOptimizedVectorExtOps::vectorPlusalpha: nullptr passed as argument");
    plusScalar(a, n, s, out);
}

void NonOptimizedVectorExtOps::vectorMulScalar(const float* a, size_t n, float s, float* out) {
    requireNonNull(a && out, "NonOptimizedVectorExtOps::vectorMulScalar: nullptr passed as argument");
    mulScalar(a, n, s, out);
}

void NonOptimizedVectorExtOps::vectorPlusVector(const complex* a, size_t n, const complex* b,
                                                complex* out) {
    requireNonNull(a && b && out,
                   "NonOptimizedVectorExtOps::vectorPlusVector: nullptr passed as argument");
    // The casts rely on each complex value being laid out as a real float followed by an imaginary
    // float.
    plusComplex(reinterpret_cast<const float*>(a), n, reinterpret_cast<const float*>(b),
                reinterpret_cast<float*>(out));
}

void NonOptimizedVectorExtOps::vectorMulVector(const int16_t* a, size_t n, const float* b,
                                               float* out) {
    requireNonNull(a && b && out,
                   "NonOptimizedVectorExtOps::vectorMulVector: nullptr passed as argument");
    mulInt16(a, n, b, out);
}

void NonOptimizedVectorExtOps::vectorMulVector(const complex* a, size_t n, const float* b,
                                               complex* out) {
    requireNonNull(a && b && out,
                   "NonOptimizedVectorExtOps::vectorMulVector: nullptr passed as argument");
    mulComplexByReal(reinterpret_cast<const float*>(a), n, b, reinterpret_cast<float*>(out));
}

void NonOptimizedVectorExtOps::vectorMulVector(const complex* a, size_t n, const complex* b,
                                               complex* out) {
    requireNonNull(a && b && out,
                   "NonOptimizedVectorExtOps::vectorMulVector: nullptr passed as argument");
    // Full complex product, (ar*br - ai*bi) + (ar*bi + ai*br)i, rather than one of the interleaved
    // helpers.
    for (size_t i = 0; i < n; ++i) {
        out[i] = a[i] * b[i];
    }
}

void NonOptimizedVectorExtOps::vectorSymmetricSumWithCoefficient(const float* a, size_t n,
                                                                 const float* c, const float* b,
                                                                 float* out) {
    requireNonNull(a && c && b && out,
                   "NonOptimizedVectorExtOps::vectorSymmetricSumWithCoefficient: nullptr passed as "
                   "argument");
    symmetricSum(a, n, c, b, out);
}

void NonOptimizedVectorExtOps::vectorSymmetricSumWithCoefficient(const float* a, size_t n, float c,
                                                                 const float* b, float* out) {
    requireNonNull(a && b && out,
                   "NonOptimizedVectorExtOps::vectorSymmetricSumWithCoefficient: nullptr passed as "
                   "argument");
    symmetricSumOne(a, n, c, b, out);
}

void NonOptimizedVectorExtOps::vectorMulBySymmetricCoefficient(const float* a, size_t n,
                                                               const float* c, float* out) {
    requireNonNull(a && c && out,
                   "NonOptimizedVectorExtOps::vectorMulBySymmetricCoefficient: nullptr passed as "
                   "argument");
    mulSymmetric(a, n, c, out);
}

void NonOptimizedVectorExtOps::vectorMulBySymmetricCoefficient(const float* a, size_t n, float c,
                                                               float* out) {
    requireNonNull(a && out,
                   "NonOptimizedVectorExtOps::vectorMulBySymmetricCoefficient: nullptr passed as "
                   "argument");
    // The single-coefficient form reuses the scalar loop with factor 1 - c; e.g. c = 0.2 scales
    // every element by 0.8.
    mulScalar(a, n, 1.0f - c, out);
}

void NonOptimizedVectorExtOps::affectVectorByRelu(const float* a, size_t n, float* out) {
    requireNonNull(a && out,
                   "NonOptimizedVectorExtOps::affectVectorByRelu: nullptr passed as argument");
    relu(a, n, out);
}

void NonOptimizedVectorExtOps::affectVecAByReluAddVecB(const float* a, size_t n, const float* b,
                                                       float* out) {
    requireNonNull(a && b && out,
                   "NonOptimizedVectorExtOps::affectVecAByReluAddVecB: nullptr passed as argument");
    reluAdd(a, n, b, out);
}

void NonOptimizedVectorExtOps::affectVectorBySigmoid(const float* a, size_t n, float* out) {
    requireNonNull(a && out,
                   "NonOptimizedVectorExtOps::affectVectorBySigmoid: nullptr passed as argument");
    for (size_t i = 0; i < n; ++i) {
        // Computed in double and narrowed: a = 0 gives 0.5. For a very negative a, exp overflows
        // to infinity, so the result is 0 rather than NaN.
        out[i] = static_cast<float>(1.0 / (std::exp(-static_cast<double>(a[i])) + 1.0));
    }
}

void NonOptimizedVectorExtOps::affectVectorByTanh(const float* a, size_t n, float* out) {
    requireNonNull(a && out,
                   "NonOptimizedVectorExtOps::affectVectorByTanh: nullptr passed as argument");
    for (size_t i = 0; i < n; ++i) {
        // The library tanh: (e^2a - 1) / (e^2a + 1) overflows to NaN above a ~ 354.9.
        out[i] = static_cast<float>(std::tanh(static_cast<double>(a[i])));
    }
}

}  // namespace BLAS
}  // namespace MUREL
