#include "murel_fp_hop_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "murel_assert.h"
#include "murel_dsp_fft.h"
#include "murel_fp_common.h"

namespace {

namespace Fp = MUREL::FpCommon;

std::vector<float> unread(const Fp::HopFifo& fifo) { return {fifo.data(), fifo.data() + fifo.size()}; }

// Hops of 2 samples: the output FIFO starts with the delay, each window's first half
// completes the open half of the window before it, and a frame is taken from the oldest end.
TEST(FpHopLoopTest, FifoPrimesOverlapAddsAndHandsOutFrames) {
    Fp::HopFifo input(2, 2);
    EXPECT_EQ(unread(input), (std::vector<float>{0, 0}));
    EXPECT_FALSE(input.holdsWindow());
    input.push({1, 2});
    ASSERT_TRUE(input.holdsWindow());
    input.advance();
    EXPECT_EQ(unread(input), (std::vector<float>{1, 2}));

    Fp::HopFifo output(2, 3);
    output.overlapAdd({1, 2, 3, 4});
    EXPECT_EQ(unread(output), (std::vector<float>{0, 1, 2, 3, 4}));
    output.overlapAdd({10, 20, 30, 40});
    EXPECT_EQ(unread(output), (std::vector<float>{0, 1, 2, 13, 24, 30, 40}));
    EXPECT_EQ(std::vector<float>(output.lastWindow(), output.lastWindow() + 4), (std::vector<float>{13, 24, 30, 40}));

    std::vector<float> frame;
    output.take(frame, 3);
    EXPECT_EQ(frame, (std::vector<float>{0, 1, 2}));
    output.drop(1);
    EXPECT_EQ(unread(output), (std::vector<float>{24, 30, 40}));
    output.restart(2);
    EXPECT_EQ(unread(output), (std::vector<float>{0, 0}));

    // A window of the wrong length, or a frame longer than what is held, is an assertion.
    EXPECT_THROW(output.overlapAdd({1, 2, 3}), MUREL::COMMON::TavikAssertException);
    EXPECT_THROW(output.take(frame, 10), MUREL::COMMON::TavikAssertException);
}

// Analysis and synthesis with the Vorbis window at 50 % overlap give the input back as late as
// the output FIFO's priming (one hop here): the squared window halves add up to one.
TEST(FpHopLoopTest, VorbisAnalysisAndSynthesisReconstructTheDelayedInput) {
    const size_t step = 8;
    const std::vector<float> window = Fp::vorbisWindow(2 * step);
    const auto blas = MUREL::BLAS::MurelBlas::create();
    const Fp::HopSynthesis synthesis(window, blas);
    MUREL::DSP::Fft fft(2 * step, 1);

    Fp::HopFifo input(step, step);
    Fp::HopFifo output(step, step);
    std::vector<float> signal(10 * step);
    for (size_t i = 0; i < signal.size(); ++i) signal[i] = std::sin(0.3f * static_cast<float>(i)) * 1000.0f;

    std::vector<float> windowed(2 * step);
    std::vector<std::complex<float>> spectrum;
    std::vector<float> hop;
    std::vector<float> out;
    for (size_t start = 0; start < signal.size(); start += step) {
        input.push(std::vector<float>(signal.begin() + static_cast<std::ptrdiff_t>(start),
                                      signal.begin() + static_cast<std::ptrdiff_t>(start + step)));
        while (input.holdsWindow()) {
            blas->vectorMultVector(std::vector<float>(input.data(), input.data() + 2 * step), window, windowed);
            fft.computeForward(windowed, spectrum);
            synthesis.synthesize(fft, spectrum, hop);
            output.overlapAdd(hop);
            input.advance();
        }
        std::vector<float> frame;
        output.take(frame, step);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    for (size_t k = 0; k < out.size(); ++k) {
        const float want = k >= step ? signal[k - step] : 0.0f;
        EXPECT_NEAR(out[k], want, 0.05f) << k;
    }
}

}  // namespace
