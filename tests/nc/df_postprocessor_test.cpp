/*
 * Tests DfPostprocessor::process, which takes one hop's spectrum, a per-bin mask, and deep-filter
 * coefficients for the lowest numFreqs bins over dfOrder frames. It returns the windowed inverse
 * transform of the filtered spectrum. The postprocessor keeps a history of past frames between
 * calls, so several tests feed hops in order and check later outputs against earlier inputs. The
 * level argument blends the caller's mask towards one in place, a ringtone flag passes the
 * spectrum through, and a true last flag leaves the energy output empty. Expected outputs use the
 * same Fft and Vorbis window.
 */
#include "deep_filter_net/murel_nc_df_postprocessor.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <string>
#include <vector>

#include "murel_dsp_fft.h"
#include "murel_dsp_window_functions.h"
#include "murel_exceptions.h"

namespace {

using MUREL::Audio::NoiseCancellation::DfPostprocessor;
using MUREL::Audio::NoiseCancellation::DfPostprocessorParams;
using MUREL::COMMON::TavikInvalidParameterException;
using Spectrum = std::vector<std::complex<float>>;

constexpr size_t kFrame = 16;
// A 16-sample frame gives 16 / 2 + 1 = 9 bins.
constexpr size_t kBins = kFrame / 2 + 1;

// Parameters in the order frameLength, numFreqs, dfOrder.
DfPostprocessorParams params(size_t numFreqs, size_t dfOrder) { return {kFrame, numFreqs, dfOrder}; }

Spectrum randomSpectrum(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-100.0f, 100.0f);
    Spectrum s(kBins);
    for (auto& x : s) x = {d(rng), d(rng)};
    // The first and last bins are made real, as in the spectrum of a real signal; the fixed seed
    // makes each spectrum repeatable.
    s[0].imag(0.0f);
    s[kBins - 1].imag(0.0f);
    return s;
}

// What the postprocessor must return for a given output spectrum: its windowed inverse.
std::vector<float> synthesised(const Spectrum& s) {
    std::vector<float> out;
    MUREL::DSP::Fft(kFrame, 1).computeBackward(s, out);
    std::vector<float> w(kFrame);
    MUREL::DSP::WindowFunctions::generateVorbisWindowVector(w);
    for (size_t i = 0; i < kFrame; ++i) out[i] *= w[i];
    return out;
}

// Coefficients that pick bin k of frame `pick` (0 oldest) with weight `gain`.
Spectrum pickFrame(size_t numFreqs, size_t dfOrder, size_t pick, float gain = 1.0f) {
    Spectrum c(numFreqs * dfOrder);
    // Coefficients are laid out frame by frame, numFreqs per frame. With numFreqs 4 and dfOrder 3,
    // pick 2 sets indices 8 to 11 (the current frame), and pick 0 sets indices 0 to 3 (the
    // oldest).
    for (size_t k = 0; k < numFreqs; ++k) c[pick * numFreqs + k] = gain;
    return c;
}

TEST(DfPostprocessor, SpectrumPassesUnchangedAtLevelZeroAndWithIdentityFilterAtFullLevel) {
    const Spectrum x = randomSpectrum(1);
    {
        SCOPED_TRACE("level 0, any mask and coefficients");
        DfPostprocessor post(params(4, 3));
        std::vector<float> mask(kBins, 0.3f);
        const auto out = post.process(x, mask, pickFrame(4, 3, 0, 7.0f), false, 0.0f, true);
        // At level 0 the spectrum comes out as given, although the mask is 0.3 and the oldest
        // frame carries weight 7; neither the mask nor the coefficients change the output.
        EXPECT_EQ(out.postProcessed, synthesised(x));
        // With the last argument true, the energy output is left empty.
        EXPECT_TRUE(out.postProcessedForEnergyCalc.empty());
        EXPECT_EQ(mask, std::vector<float>(kBins, 1.0f));  // blended towards 1 in place
    }
    {
        SCOPED_TRACE("level 100, mask of ones, current-frame coefficients");
        DfPostprocessor post(params(4, 3));
        // Three hops, so the identity holds both while the history is filling and once it is full.
        for (unsigned hop = 0; hop < 3; ++hop) {
            const Spectrum xs = randomSpectrum(10 + hop);
            std::vector<float> mask(kBins, 1.0f);
            const auto out = post.process(xs, mask, pickFrame(4, 3, 2), false, 100.0f, false);
            EXPECT_EQ(out.postProcessed, synthesised(xs));
            EXPECT_EQ(out.postProcessedForEnergyCalc, synthesised(xs));
        }
    }
}

TEST(DfPostprocessor, DeepFilterCombinesTheMaskedLowBinsOfPastFrames) {
    const Spectrum a = randomSpectrum(2), b = randomSpectrum(3), c = randomSpectrum(4);
    // dfOrder 3, coefficients on the oldest frame: the low bins come from two hops back.
    DfPostprocessor post(params(4, 3));
    std::vector<Spectrum> inputs = {a, b, c};
    std::vector<Spectrum> expected(3);
    for (size_t hop = 0; hop < 3; ++hop) {
        // Expected output per hop: every bin is masked by 0.5, then the four low bins are replaced
        // by the coefficient 2i times the masked frame two hops back. That frame is a at hop 2; at
        // hops 0 and 1 it is still empty, so those bins are zero.
        expected[hop] = inputs[hop];
        for (size_t k = 0; k < kBins; ++k) expected[hop][k] *= 0.5f;  // the mask
        for (size_t k = 0; k < 4; ++k) {
            expected[hop][k] = hop < 2 ? std::complex<float>(0.0f, 0.0f) : 0.5f * a[k] * std::complex<float>(0.0f, 2.0f);
        }
    }
    for (size_t hop = 0; hop < 3; ++hop) {
        SCOPED_TRACE(hop);
        std::vector<float> mask(kBins, 0.5f);
        Spectrum coefficients = pickFrame(4, 3, 0);
        for (auto& v : coefficients) v *= std::complex<float>(0.0f, 2.0f);
        const auto out = post.process(inputs[hop], mask, coefficients, false, 100.0f, true);
        const auto want = synthesised(expected[hop]);
        for (size_t i = 0; i < kFrame; ++i) EXPECT_NEAR(out.postProcessed[i], want[i], 1e-3f);
    }

    // dfOrder 1 keeps no history: A_k = C_k × Y_k.
    DfPostprocessor single(params(4, 1));
    std::vector<float> ones(kBins, 1.0f);
    // With a mask of ones and weight 2 on the only frame, just the four low bins of a are doubled.
    Spectrum doubled = a;
    for (size_t k = 0; k < 4; ++k) doubled[k] *= 2.0f;
    const auto out = single.process(a, ones, pickFrame(4, 1, 0, 2.0f), false, 100.0f, true);
    EXPECT_EQ(out.postProcessed, synthesised(doubled));

    // numFreqs 0: only the mask acts.
    DfPostprocessor maskOnly(params(0, 3));
    std::vector<float> half(kBins, 0.5f);
    Spectrum masked = a;
    for (auto& v : masked) v *= 0.5f;
    // An empty coefficient list is accepted when numFreqs is 0.
    EXPECT_EQ(maskOnly.process(a, half, {}, false, 100.0f, true).postProcessed, synthesised(masked));
}

TEST(DfPostprocessor, MaskIsBlendedBelowFullLevelOnly) {
    struct Case {
        float level;
        float expected;  // the caller's mask value 0.2 after the call
    };
    // Below full level the mask becomes mask × level / 100 + (1 − level / 100). At 50 that is 0.2
    // × 0.5 + 0.5 = 0.6; at 99.9999 the factor is 0.999999. At 99.99999 and at 100 the mask is
    // left exactly as given.
    const Case cases[] = {{100.0f, 0.2f}, {99.99999f, 0.2f}, {99.9999f, 0.2f * 0.999999f + 0.000001f}, {50.0f, 0.6f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        DfPostprocessor post(params(4, 2));
        std::vector<float> mask(kBins, 0.2f);
        post.process(randomSpectrum(5), mask, pickFrame(4, 2, 1), false, c.level, true);
        // The EXPECT_NE shows the blend ran, even where the change is only a millionth.
        if (c.level >= 99.99999f) {
            EXPECT_EQ(mask[0], 0.2f);
        } else {
            EXPECT_NE(mask[0], 0.2f);
            EXPECT_NEAR(mask[0], c.expected, 1e-6f);
        }
    }
}

TEST(DfPostprocessor, EnergyPathUsesTheUnblendedMaskAtFullLevel) {
    DfPostprocessor post(params(4, 2));
    const Spectrum x = randomSpectrum(6);
    std::vector<float> mask(kBins, 0.25f);
    // At level 0 the main output uses the mask blended to one, while the energy output uses the
    // caller's 0.25; the coefficients pick the current frame, so the low bins pass through on both
    // paths.
    const auto out = post.process(x, mask, pickFrame(4, 2, 1), false, 0.0f, false);
    Spectrum quarter = x;
    for (auto& v : quarter) v *= 0.25f;
    EXPECT_EQ(out.postProcessed, synthesised(x));
    EXPECT_EQ(out.postProcessedForEnergyCalc, synthesised(quarter));
}

TEST(DfPostprocessor, RingtoneHopPassesTheSpectrumAndLeavesTheHistories) {
    const Spectrum a = randomSpectrum(7), ring = randomSpectrum(8), b = randomSpectrum(9);
    DfPostprocessor post(params(4, 2));
    std::vector<float> ones(kBins, 1.0f);
    // With dfOrder 2, pick 0 is the previous hop, so each output's low bins come from the hop
    // before.
    const Spectrum previous = pickFrame(4, 2, 0);  // low bins from the hop before
    post.process(a, ones, previous, false, 100.0f, false);

    std::vector<float> zeros(kBins, 0.0f);
    // A zero mask would silence the frame, so the unchanged output shows the ringtone hop ignores
    // the mask and the coefficients.
    const auto passed = post.process(ring, zeros, previous, true, 100.0f, false);
    EXPECT_EQ(passed.postProcessed, synthesised(ring));
    EXPECT_EQ(passed.postProcessedForEnergyCalc, passed.postProcessed);

    // The hop after the ringtone still sees a's low bins, on both paths.
    const auto out = post.process(b, ones, previous, false, 100.0f, false);
    Spectrum expected = b;
    // The ringtone spectrum never entered the history: b's low bins are taken from a, not from
    // ring.
    for (size_t k = 0; k < 4; ++k) expected[k] = a[k];
    EXPECT_EQ(out.postProcessed, synthesised(expected));
    EXPECT_EQ(out.postProcessedForEnergyCalc, synthesised(expected));
}

TEST(DfPostprocessor, RefusesBadSizes) {
    struct Case {
        const char* what;
        size_t bins, maskBins, coefficients;
        const char* message;
    };
    const Case cases[] = {
        {"short spectrum", kBins - 1, kBins - 1, 8, "DfPostprocessor::applyDfOperation: fftCoeffs.size() != _specSize"},
        {"short mask", kBins, kBins - 1, 8, "DfPostprocessor::applyDfOperation: fftCoeffs.size() != mask.size()."},
        {"wrong coefficient count", kBins, kBins, 7, "DfPostprocessor::applyDfOperation: _params.dfOrder * _params.numFreqs."},
    };
    // Size checks run in order: spectrum against the 9 bins, then mask against spectrum, then the
    // coefficient count against numFreqs × dfOrder = 8.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DfPostprocessor post(params(4, 2));
        std::vector<float> mask(c.maskBins, 1.0f);
        try {
            post.process(Spectrum(c.bins), mask, Spectrum(c.coefficients), false, 100.0f, false);
            ADD_FAILURE() << "accepted";
        } catch (const TavikInvalidParameterException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // Construction limits: dfOrder from 1 to 64, and numFreqs at most frameLength / 2 + 1, which
    // is 9 here.
    const struct {
        DfPostprocessorParams p;
        const char* message;
    } construction[] = {
        {params(4, 0), "DfPostprocessor::DfPostprocessor: dfOrder should be >= 1."},
        {params(kBins + 1, 2), "DfPostprocessor::DfPostprocessor: numFreqs should be <= than frameLength / 2 + 1."},
        {params(4, 65), "DfPostprocessor::DfPostprocessor: dfOrder should be <= 64."},
    };
    for (const auto& c : construction) {
        SCOPED_TRACE(c.message);
        try {
            DfPostprocessor post(c.p);
            ADD_FAILURE() << "accepted";
        } catch (const TavikInvalidParameterException& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // numFreqs equal to the bin count is allowed.
    EXPECT_NO_THROW(DfPostprocessor(params(kBins, 2)));
}

}  // namespace
