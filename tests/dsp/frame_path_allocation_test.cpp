// The per-frame path must not allocate once its buffers are sized.
#include <cmath>
#include <complex>
#include <vector>

#include <gtest/gtest.h>

#include "murel_dsp_fft.h"
#include "murel_dsp_resampler.h"
#include "support/allocation_counter.h"

namespace {

// Three stages run every frame: a forward and backward transform of 960 samples, then the first
// 480 samples resampled to 320 and back to 480.
TEST(FramePathAllocationTest, WarmedUpTransformsAndResamplersDoNotAllocate) {
    MUREL::DSP::Fft fft(960, 1);
    MUREL::DSP::Resampler down(480, 320, MUREL::DSP::Resampler::Mono, MUREL::DSP::Resampler::Q2);
    MUREL::DSP::Resampler up(320, 480, MUREL::DSP::Resampler::Mono, MUREL::DSP::Resampler::Q2);
    std::vector<float> signal(960);
    for (size_t i = 0; i < signal.size(); ++i) {
        signal[i] = 1000.0f * std::sin(0.07f * static_cast<float>(i));
    }
    const std::vector<float> frame(signal.begin(), signal.begin() + 480);
    std::vector<std::complex<float>> spectrum;
    std::vector<float> back;
    std::vector<float> working;
    std::vector<float> restored;

    // Each stage writes into the same output vector on every call, and the downsampler's output
    // feeds the upsampler.
    auto runFrame = [&] {
        fft.computeForward(signal, spectrum);
        fft.computeBackward(spectrum, back);
        down.resample(frame, working);
        up.resample(working, restored);
    };
    // Three warm-up frames size the outputs and take the resamplers past their first call before
    // anything is counted.
    for (int i = 0; i < 3; ++i) {
        runFrame();
    }

    // Fifty more frames must make no allocation at all.
    EXPECT_EQ(murel_test::allocationsOf([&] {
                  for (int i = 0; i < 50; ++i) {
                      runFrame();
                  }
              }),
              0);
}

}  // namespace
