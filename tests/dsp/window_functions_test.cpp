/*
 * Checks the Hanning and Vorbis window generators: exact values for tiny windows, the Vorbis
 * squared-sum property and symmetry about N/2, Hanning symmetry with zero ends, and bad sizes or a
 * null output. Both the pointer-plus-size form and the vector form of the generators are used.
 * Each rejected call must raise an assertion that names the generator and points at its source
 * file.
 */
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "murel_assert.h"
#include "murel_dsp_window_functions.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::COMMON::TavikAssertException;
using MUREL::DSP::WindowFunctions;

constexpr double kPi = 3.14159265358979323846;

// Hanning of size 5 is zero at both ends and peaks at index 2. Vorbis of size 4 is zero only at
// index 0 and peaks at index 2, so it is symmetric about N/2 rather than (N-1)/2.
TEST(WindowFunctionsTest, SmallWindowsHaveTheirClosedFormValues) {
    std::vector<float> hanning(5);
    WindowFunctions::generateHanningWindowVector(5, hanning.data(), hanning.size());
    const float expectedHanning[] = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_NEAR(hanning[i], expectedHanning[i], 1e-7) << i;
    }

    std::vector<float> vorbis(4);
    WindowFunctions::generateVorbisWindowVector(vorbis);
    const float r = static_cast<float>(std::sin(kPi / 4.0));
    const float expectedVorbis[] = {0.0f, r, 1.0f, r};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(vorbis[i], expectedVorbis[i], 1e-7) << i;
    }
}

// Overlap-add resynthesis with 50 % hops relies on the squared window summing to one.
TEST(WindowFunctionsTest, VorbisSquaresSumToOneAcrossHalfShift) {
    for (size_t n : {4u, 320u, 480u, 640u, 960u}) {
        std::vector<float> w(n);
        WindowFunctions::generateVorbisWindowVector(n, w.data(), w.size());
        // A zero first sample and a peak at n/2 fix the Vorbis window's period as n, not n - 1.
        EXPECT_EQ(w[0], 0.0f);
        EXPECT_FLOAT_EQ(w[n / 2], 1.0f);
        for (size_t i = 0; i < n / 2; ++i) {
            // Each first-half sample squared plus its partner n/2 later must be one within 1e-6.
            // For n = 4 that is 0 + 1, then r² + r² = 1/2 + 1/2.
            ASSERT_NEAR(w[i] * w[i] + w[i + n / 2] * w[i + n / 2], 1.0f, 1e-6) << n << " " << i;
        }
        // Sample index i, not i + 0.5: the window is symmetric about N/2.
        for (size_t i = 1; i < n / 2; ++i) {
            ASSERT_FLOAT_EQ(w[i], w[n - i]) << n << " " << i;
        }
    }
}

TEST(WindowFunctionsTest, HanningIsSymmetricWithZeroEnds) {
    std::vector<float> w(960);
    WindowFunctions::generateHanningWindowVector(w.size(), w.data(), w.size());
    // Unlike Vorbis, Hanning is symmetric about (N-1)/2, so the last sample is zero too and w[i]
    // matches w[N-1-i].
    EXPECT_NEAR(w.front(), 0.0f, 1e-7);
    EXPECT_NEAR(w.back(), 0.0f, 1e-7);
    for (size_t i = 0; i < w.size(); ++i) {
        ASSERT_NEAR(w[i], w[w.size() - 1 - i], 1e-6) << i;
    }
}

TEST(WindowFunctionsTest, BadSizesAreAssertions) {
    std::vector<float> buffer(8);
    std::vector<float> one(1);
    struct Case {
        std::function<void()> call;
        const char* expression;
        const char* function;
    };
    // The rejected calls are a one-sample window, an output length different from the window size,
    // and a null output pointer. Each is paired with the expression text and reporting function it
    // must carry.
    const Case cases[] = {
        {[&] { WindowFunctions::generateHanningWindowVector(1, buffer.data(), 1); },
         "Window size must be greater than 1", "generateHanningWindowVector"},
        {[&] { WindowFunctions::generateVorbisWindowVector(one); },
         "Window size must be greater than 1", "generateVorbisWindowVector"},
        {[&] { WindowFunctions::generateHanningWindowVector(8, buffer.data(), 7); },
         "Window size must be equal to output size", "generateHanningWindowVector"},
        {[&] { WindowFunctions::generateVorbisWindowVector(8, buffer.data(), 4); },
         "Window size must be equal to output size", "generateVorbisWindowVector"},
        {[&] { WindowFunctions::generateVorbisWindowVector(8, nullptr, 8); },
         "Output pointer must not be null", "generateVorbisWindowVector"},
    };
    for (const Case& c : cases) {
        // Besides the message, the callback checks that the assertion records the generator as its
        // function and the window source as its file.
        expectThrowsWith<TavikAssertException>(c.call, c.expression, [&c](const TavikAssertException& e) {
            EXPECT_EQ(e.getInfo().function, c.function);
            EXPECT_NE(e.getInfo().file.find("murel_dsp_window_functions"), std::string::npos);
        });
    }
}

}  // namespace
