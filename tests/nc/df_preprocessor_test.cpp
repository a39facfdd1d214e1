/*
 * Tests DfPreprocessor, which turns a frame of frameLength samples into network features and keeps
 * a rescale coefficient driven by loud frames. computeRescaledCoeff pushes a frame's mean-square
 * energy into a bounded buffer when it reaches energyThreshold. It then returns sqrt(trainVolume /
 * mean of the buffer). calcFeatures windows and transforms a frame, applying a given coefficient,
 * and process runs the whole path. Constructor limits and their exact messages are also checked.
 */
#include "deep_filter_net/murel_nc_df_preprocessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "murel_dsp_fft.h"
#include "murel_dsp_window_functions.h"
#include "murel_exceptions.h"

namespace {

using MUREL::Audio::NoiseCancellation::DfPreprocessor;
using MUREL::Audio::NoiseCancellation::DfPreprocessorParams;
using MUREL::COMMON::TavikInvalidParameterException;

constexpr double kPi = 3.14159265358979323846;

// trainVolume 1 and a 16-sample frame: a constant window of amplitude a has energy a².
DfPreprocessorParams params(size_t initial, size_t max, size_t ndDf = 4, size_t nCalculateSum = 3) {
    DfPreprocessorParams p;
    p.rescaledCoeffParams.trainVolume = 1.0f;
    p.rescaledCoeffParams.initialBufferSize = initial;
    p.rescaledCoeffParams.maxBufferSize = max;
    p.rescaledCoeffParams.energyThreshold = 0.5f;
    p.rescaledCoeffParams.nCalculateSum = nCalculateSum;
    p.frameLength = 16;
    p.ndDf = ndDf;
    return p;
}

std::vector<float> constant(float amplitude) { return std::vector<float>(16, amplitude); }

TEST(DfPreprocessor, RescaleCoefficientFollowsTheLoudWindowsOnly) {
    struct Case {
        const char* what;
        size_t initial, max;
        std::vector<float> amplitudes;  // one window each; energy = amplitude²
        float expected;                 // coefficient after the last window
    };
    // The buffer starts as `initial` zeros followed by one entry of 1, and holds at most `max`
    // values, dropping the oldest. For example, with max 2: {1}, then 4 gives {1, 4}, then 16
    // gives {4, 16}, mean 10. With max 3, energies 1, 4, 9, 1, 4, 9, 4 end at {4, 9, 4}, mean 17 /
    // 3.
    const Case cases[] = {
        {"buffer holds the start value 1", 0, 1, {0.0f}, 1.0f},
        {"a loud window of energy 4 replaces it", 0, 1, {2.0f}, 0.5f},
        {"zeros, zeros, 1: mean 1/3", 2, 3, {0.0f}, std::sqrt(3.0f)},
        {"quiet windows leave the level", 0, 4, {2.0f, 0.1f, 0.0f}, 1.0f / std::sqrt(2.5f)},
        {"the oldest energy leaves a full buffer", 0, 2, {2.0f, 4.0f}, 1.0f / std::sqrt(10.0f)},
        {"many pushes through the periodic recount", 0, 3, {1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f, 2.0f},
         1.0f / std::sqrt((4.0f + 9.0f + 4.0f) / 3.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DfPreprocessor pre(params(c.initial, c.max));
        float coeff = 0.0f;
        for (float a : c.amplitudes) coeff = pre.computeRescaledCoeff(constant(a));
        EXPECT_NEAR(coeff, c.expected, 1e-6f);
    }
}

TEST(DfPreprocessor, RefusesParametersOutOfRange) {
    struct Case {
        const char* what;
        DfPreprocessorParams p;
        const char* message;
    };
    // 2^40 is far above the limit of 1048576.
    DfPreprocessorParams hugeBuffer = params(0, size_t{1} << 40);
    const Case cases[] = {
        {"maxBufferSize 0", params(0, 0), "RescaledCoeffBuffer::RescaledCoeffBuffer:: maxBufferSize should be >= 1."},
        {"initial above max", params(3, 2),
         "RescaledCoeffBuffer::RescaledCoeffBuffer: initialBufferSize should be <= than maxBufferSize."},
        {"nCalculateSum 0", params(0, 2, 4, 0), "RescaledCoeffBuffer::RescaledCoeffBuffer: nCalculateSum should be >= 1."},
        {"ndDf one past the spectrum", params(0, 2, 10),
         "DfPreprocessor::DfPreprocessor: ndDf should be <= than frameLength / 2 + 1."},
        {"unbounded buffer", hugeBuffer, "RescaledCoeffBuffer::RescaledCoeffBuffer: maxBufferSize should be <= 1048576."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            DfPreprocessor pre(c.p);
            ADD_FAILURE() << "accepted";
        } catch (const TavikInvalidParameterException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // ndDf equal to the bin count, 9, is the largest accepted.
    EXPECT_NO_THROW(DfPreprocessor(params(0, 2, 9)));  // ndDf = frameLength / 2 + 1
}

TEST(DfPreprocessor, FeaturesAreTheScaledSpectrumOfTheWindowedFrame) {
    // ndDf 0 gives empty lowBins, while 9 covers every bin.
    for (size_t ndDf : {0u, 3u, 9u}) {
        SCOPED_TRACE(ndDf);
        DfPreprocessor pre(params(0, 4, ndDf));
        std::vector<float> window(16);
        // Three cycles of a sine of amplitude 3 over the 16 samples.
        for (size_t i = 0; i < window.size(); ++i) window[i] = 3.0f * static_cast<float>(std::sin(2 * kPi * 3 * i / 16.0));
        const float coeff = 0.25f;
        const auto f = pre.calcFeatures(window, coeff);

        std::vector<float> vorbis(16);
        MUREL::DSP::WindowFunctions::generateVorbisWindowVector(vorbis);
        std::vector<float> windowed(16);
        for (size_t i = 0; i < 16; ++i) windowed[i] = window[i] * vorbis[i];
        std::vector<std::complex<float>> spectrum;
        MUREL::DSP::Fft(16, 1).computeForward(windowed, spectrum);

        ASSERT_EQ(f.spectrum.size(), 9u);
        ASSERT_EQ(f.logPower.size(), 9u);
        ASSERT_EQ(f.lowBins.size(), 2 * ndDf);
        for (size_t k = 0; k < 9; ++k) {
            // spectrum is the raw transform of the Vorbis-windowed frame; the coefficient applies
            // only to logPower and lowBins.
            EXPECT_EQ(f.spectrum[k], spectrum[k]);  // not normalised
            const double power = std::norm(std::complex<double>(spectrum[k]) * 0.25);
            // logPower is 10 × the natural log of |coeff × X|² + 1e-9.
            EXPECT_NEAR(f.logPower[k], 10.0 * std::log(power + 1e-9), 1e-3);
        }
        for (size_t k = 0; k < ndDf; ++k) {
            // lowBins interleave the real and imaginary parts of the first ndDf bins, each scaled
            // by coeff.
            EXPECT_EQ(f.lowBins[2 * k], spectrum[k].real() * coeff);
            EXPECT_EQ(f.lowBins[2 * k + 1], spectrum[k].imag() * coeff);
        }
    }
}

TEST(DfPreprocessor, SilenceAndWrongLengths) {
    DfPreprocessor pre(params(0, 4));
    const auto silent = pre.process(std::vector<float>(16, 0.0f));
    // For silence every bin's power is 0, so logPower is 10 × ln(1e-9), about −207.2.
    for (float v : silent.logPower) EXPECT_NEAR(v, -207.2, 0.05);
    for (float v : silent.lowBins) EXPECT_EQ(v, 0.0f);

    try {
        // calcFeatures needs exactly frameLength samples, so 15 is refused.
        pre.calcFeatures(std::vector<float>(15, 1.0f), 1.0f);
        ADD_FAILURE() << "accepted a short window";
    } catch (const TavikInvalidParameterException& e) {
        EXPECT_STREQ(e.what(), "DfPreprocessor::calcFeatures: input.size() should be equal to frameLength.");
    }
}

}  // namespace
