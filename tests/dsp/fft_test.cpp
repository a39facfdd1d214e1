/*
 * Checks the Fft wrapper and the FFT transform object against a direct O(n^2) DFT computed in
 * double precision. Parameterised tests cover forward, inverse and round-trip results for a set of
 * even lengths. Fixed cases check an impulse and a constant, and the messages and exception types
 * for bad construction and wrong input sizes. They also check that only the vector form of the
 * transform object's inverse divides by n.
 */
#include <cmath>
#include <functional>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "murel_assert.h"
#include "murel_dsp_fft.h"
#include "murel_dsp_kiss_fft.h"
#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;
using ::testing::AllOf;
using ::testing::HasSubstr;

using MUREL::COMMON::TavikAssertException;
using MUREL::COMMON::TavikException;
using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::DSP::FFT;
using MUREL::DSP::Fft;
using Complex = std::complex<float>;

// Double-precision pi keeps the reference transforms' own error well below the float errors being
// measured.
constexpr double kPi = 3.14159265358979323846;

// Uniform samples in [-1, 1) from a fixed seed, so a failure repeats exactly.
std::vector<float> randomSignal(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) {
        v = dist(gen);
    }
    return x;
}

// Reference forward transform: it computes only bins 0..n/2, since the rest of a real signal's
// spectrum mirrors them.
std::vector<std::complex<double>> directForward(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        std::complex<double> sum = 0.0;
        for (size_t t = 0; t < n; ++t) {
            // Reducing k * t modulo n first keeps the phase in [0, 2pi) before the conversion to
            // double. For n = 960, k = 480 and t = 959, the product 460320 becomes 480, a phase of
            // -pi.
            const double phase = -2.0 * kPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            sum += static_cast<double>(x[t]) * std::polar(1.0, phase);
        }
        out[k] = sum;
    }
    return out;
}

// Inverse of a Hermitian half spectrum, divided by n.
std::vector<double> directInverse(const std::vector<Complex>& spectrum, size_t n) {
    std::vector<double> out(n);
    for (size_t t = 0; t < n; ++t) {
        double sum = 0.0;
        for (size_t k = 0; k < n; ++k) {
            // Bins past n/2 are rebuilt as conjugates of their mirror, so for n = 8, bin 5 is
            // conj(spectrum[3]).
            const std::complex<double> bin =
                k <= n / 2 ? std::complex<double>(spectrum[k])
                           : std::conj(std::complex<double>(spectrum[n - k]));
            const double phase = 2.0 * kPi * static_cast<double>((k * t) % n) / static_cast<double>(n);
            sum += (bin * std::polar(1.0, phase)).real();
        }
        out[t] = sum / static_cast<double>(n);
    }
    return out;
}

class FftSizeTest : public ::testing::TestWithParam<size_t> {};

TEST_P(FftSizeTest, ForwardMatchesDirectDft) {
    const size_t n = GetParam();
    Fft fft(n, 1);
    // Seeding with n gives each size a different signal.
    const std::vector<float> x = randomSignal(n, static_cast<unsigned>(n));
    std::vector<Complex> spectrum;
    fft.computeForward(x, spectrum);

    ASSERT_EQ(spectrum.size(), n / 2 + 1);
    const auto expected = directForward(x);
    // Float error in a sum of n terms grows with n, so the bound scales with it: 2e-6 * 960 =
    // 1.92e-3 for the largest size.
    const double tolerance = 2e-6 * static_cast<double>(n);
    for (size_t k = 0; k <= n / 2; ++k) {
        EXPECT_NEAR(spectrum[k].real(), expected[k].real(), tolerance) << "bin " << k;
        EXPECT_NEAR(spectrum[k].imag(), expected[k].imag(), tolerance) << "bin " << k;
    }
}

TEST_P(FftSizeTest, InverseMatchesDirectDftAndIsNormalised) {
    const size_t n = GetParam();
    Fft fft(n, 1);
    const std::vector<float> re = randomSignal(n / 2 + 1, 7);
    // Distinct seeds make the real and imaginary parts differ.
    const std::vector<float> im = randomSignal(n / 2 + 1, 8);
    std::vector<Complex> spectrum(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        spectrum[k] = Complex(re[k], im[k]);
    }
    // Bins 0 and N/2 of a real signal are real.
    spectrum.front().imag(0.0f);
    spectrum.back().imag(0.0f);

    std::vector<float> signal;
    fft.computeBackward(spectrum, signal);

    ASSERT_EQ(signal.size(), n);
    const auto expected = directInverse(spectrum, n);
    for (size_t t = 0; t < n; ++t) {
        EXPECT_NEAR(signal[t], expected[t], 1e-5) << "sample " << t;
    }
}

TEST_P(FftSizeTest, RoundTripReturnsSignal) {
    const size_t n = GetParam();
    Fft fft(n, 1);
    const std::vector<float> x = randomSignal(n, 99);
    std::vector<Complex> spectrum;
    std::vector<float> back;
    // Twice: the plans' work buffers must not leak state between frames.
    for (int pass = 0; pass < 2; ++pass) {
        fft.computeForward(x, spectrum);
        fft.computeBackward(spectrum, back);
        ASSERT_EQ(back.size(), n);
        for (size_t t = 0; t < n; ++t) {
            ASSERT_NEAR(back[t], x[t], 1e-5) << "sample " << t;
        }
    }
}

// Only even lengths are used, since construction refuses odd ones such as 7 and 961. The set mixes
// powers of two with lengths like 30, 480 and 960.
INSTANTIATE_TEST_SUITE_P(EvenSizes, FftSizeTest,
                         ::testing::Values<size_t>(2, 8, 30, 256, 320, 480, 512, 640, 960));

TEST(FftTest, ImpulseAndConstant) {
    Fft fft(8, 1);
    std::vector<Complex> spectrum;
    // A unit impulse at t = 0 has every bin exactly 1 + 0i. The inverse must return the impulse,
    // which shows that the vector inverse divides by n = 8.
    fft.computeForward({1, 0, 0, 0, 0, 0, 0, 0}, spectrum);
    ASSERT_EQ(spectrum.size(), 5u);
    for (const Complex& bin : spectrum) {
        EXPECT_EQ(bin, Complex(1.0f, 0.0f));
    }
    std::vector<float> impulse;
    fft.computeBackward(spectrum, impulse);
    const std::vector<float> expectedImpulse{1, 0, 0, 0, 0, 0, 0, 0};
    for (size_t t = 0; t < 8; ++t) {
        EXPECT_NEAR(impulse[t], expectedImpulse[t], 1e-7);
    }

    // All-ones input puts its whole sum, 8, in bin 0 and nothing elsewhere.
    fft.computeForward(std::vector<float>(8, 1.0f), spectrum);
    EXPECT_FLOAT_EQ(spectrum[0].real(), 8.0f);
    for (size_t k = 1; k < spectrum.size(); ++k) {
        EXPECT_NEAR(std::abs(spectrum[k]), 0.0f, 1e-6) << "bin " << k;
    }
}

TEST(FftTest, ConstructionErrors) {
    struct Case {
        size_t n;
        size_t batch;
        const char* message;
    };
    // Any batch other than 1, including 0, is refused. A zero length and the odd lengths 7 and 961
    // get their own messages.
    const Case cases[] = {
        {8, 2, "KISS FFT does not support batching yet"},
        {8, 0, "KISS FFT does not support batching yet"},
        {0, 1, "Signal size must be greater than 0"},
        {7, 1, "Failed to create dfti descriptor"},
        {961, 1, "Failed to create dfti descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "N " << c.n << ", batch " << c.batch);
        expectThrowsWith<TavikInvalidParameterException>([&] { Fft fft(c.n, c.batch); }, c.message);
    }

    // A Dfti given a single dimension is refused, because initialize expects two: batch size, then
    // signal size.
    MUREL::DSP::Dfti dfti;
    expectThrowsWith<TavikInvalidParameterException>([&] { dfti.initialize({{960}}); },
                                                     "DFT must have 2 dimensions: batchSize x signalSize");
}

TEST(FftTest, WrongInputSizesAreLocatedErrors) {
    Fft fft(8, 1);
    std::vector<Complex> spectrum;
    std::vector<float> signal;
    struct Case {
        std::function<void()> call;
        const char* function;
    };
    // For n = 8, the forward call needs exactly 8 samples and the backward call exactly n/2 + 1 =
    // 5 bins. Each side is tried one short and one over.
    const Case cases[] = {
        {[&] { fft.computeForward(std::vector<float>(7), spectrum); }, "computeForward"},
        {[&] { fft.computeForward(std::vector<float>(9), spectrum); }, "computeForward"},
        {[&] { fft.computeBackward(std::vector<Complex>(4), signal); }, "computeBackward"},
        {[&] { fft.computeBackward(std::vector<Complex>(6), signal); }, "computeBackward"},
    };
    for (const Case& c : cases) {
        // Each message must name the throwing function on its own line, carry the wrong-size
        // message and mention the source file.
        expectThrowsWith<TavikException>(c.call,
                                         AllOf(HasSubstr("\nFunction: " + std::string(c.function) + "\n"),
                                               HasSubstr("\nMessage: Wrong input size"), HasSubstr("murel_dsp_fft")));
    }
}

TEST(FftTest, TransformObjectScalesOnlyTheVectorInverse) {
    // A length of 9 makes create return null instead of throwing.
    EXPECT_EQ(FFT::create(9), nullptr);
    const auto transform = FFT::create(8);
    ASSERT_NE(transform, nullptr);

    // Five unity bins are the spectrum of an impulse. The vector form returns 1 at t = 0 and the
    // pointer form returns 8, so only the vector form divides by n.
    const std::vector<Complex> spectrum(5, Complex(1.0f, 0.0f));
    std::vector<float> scaled;
    ASSERT_TRUE(transform->computeBackward(spectrum, scaled));
    std::vector<float> unscaled(8);
    ASSERT_TRUE(transform->computeBackward(spectrum.data(), spectrum.size(), unscaled.data(),
                                           unscaled.size()));
    EXPECT_NEAR(scaled[0], 1.0f, 1e-6);
    EXPECT_NEAR(unscaled[0], 8.0f, 1e-5);
    for (size_t t = 1; t < 8; ++t) {
        EXPECT_NEAR(scaled[t], 0.0f, 1e-6);
        EXPECT_NEAR(unscaled[t], 0.0f, 1e-5);
    }
}

TEST(FftTest, TransformObjectAssertsOnSizes) {
    const auto transform = FFT::create(8);
    ASSERT_NE(transform, nullptr);
    std::vector<Complex> spectrum(5);
    std::vector<float> signal(8);
    struct Case {
        std::function<void()> call;
        const char* function;
    };
    // The pointer form checks both lengths: 6 samples with 4 bins fails, and so do 8 samples with
    // 4 bins. The vector forms fail on 4 samples and on 0 or 6 bins.
    const Case cases[] = {
        {[&] { transform->computeForward(signal.data(), 6, spectrum.data(), 4); }, "computeForward"},
        {[&] { transform->computeForward(signal.data(), 8, spectrum.data(), 4); }, "computeForward"},
        {[&] { transform->computeForward(std::vector<float>(4), spectrum); }, "computeForward"},
        {[&] { transform->computeBackward(spectrum.data(), 4, signal.data(), 8); }, "computeBackward"},
        {[&] { transform->computeBackward(std::vector<Complex>(), signal); }, "computeBackward"},
        {[&] { transform->computeBackward(std::vector<Complex>(6), signal); }, "computeBackward"},
    };
    for (const Case& c : cases) {
        // Beyond the message, the assert's recorded function name must match the method that was
        // called.
        expectThrowsWith<TavikAssertException>(
            c.call, "Input size must be equal to size",
            [&c](const TavikAssertException& e) { EXPECT_EQ(e.getInfo().function, c.function); });
    }
}

}  // namespace
