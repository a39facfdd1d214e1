#include "murel_dsp_background_speaker_fix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "murel_dsp_window_functions.h"
#include "murel_exceptions.h"

namespace {

using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::DSP::BackgroundSpeakerFix;

// Window with energy 4 (four ones); a frame of energy 4e has normalised energy e.
const std::vector<float> kWindow(4, 1.0f);

std::vector<float> frameOfNormalisedEnergy(float e) { return std::vector<float>(4, std::sqrt(e)); }

// Normalised energy m that puts the level distance at L for a background b:
// L = 10 log10(b / (1 + m)).
float energyForDistance(float background, float distanceDb) {
    return background / std::pow(10.0f, distanceDb / 10.0f) - 1.0f;
}

TEST(BackgroundSpeakerFixTest, QuietDistanceLeavesFrameAndBackground) {
    BackgroundSpeakerFix fix(10, 5, 40, 2, 2, true, 30, kWindow);
    std::vector<float> frame = frameOfNormalisedEnergy(1.0f);  // m = 1, L = -3.01 dB
    const std::vector<float> original = frame;
    EXPECT_TRUE(fix.frameCompute(frame));
    EXPECT_EQ(frame, original);
    EXPECT_FLOAT_EQ(fix.getBackground(), 1.0f);
    EXPECT_EQ(fix.getWindowLength(), 40u);
}

TEST(BackgroundSpeakerFixTest, RampInDecibels) {
    struct Case {
        float cutStart;
        float cutEnd;
        float distance;
        float gain;
    };
    const Case cases[] = {
        {10, 20, 15, 1e-3f},                    // attenuating ramp: -30 dB
        {10, 20, 30, 1e-12f},                   // and on past the ramp's end: -120 dB
        {10, 5, 10.2f, std::pow(10.0f, 0.24f)}, // shipped settings: +2.4 dB
        // +12 dB would lift the frame (11 dB below the background) above the background:
        // the boost stops where the frame's energy reaches it, at (bg / e)^(1/2).
        {10, 5, 11, std::sqrt(1e6f / energyForDistance(1e6f, 11))},
        {10, 20, 9, 1.0f},                      // below the ramp's start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // A one-frame window makes the mean the newest frame's energy alone.
        // Positive distances need a background above 1 + m, so a fast tracker
        // is first driven up by a run of loud frames.
        BackgroundSpeakerFix fix(c.cutStart, c.cutEnd, 1, 1, 1.0f, false, 1000, kWindow);
        // utteranceLen 1 at 1000 ms frames: a = 1 / (-2000 / 1000) + 1 = 0.5.
        for (int i = 0; i < 60; ++i) {
            std::vector<float> loud = frameOfNormalisedEnergy(1e6f);
            fix.frameCompute(loud);
        }
        const float background = fix.getBackground();
        ASSERT_NEAR(background, 1e6f, 1.0f);
        std::vector<float> frame = frameOfNormalisedEnergy(energyForDistance(background, c.distance));
        const float before = frame[0];
        fix.frameCompute(frame);
        EXPECT_NEAR(frame[0] / before, c.gain, c.gain * 1e-3f);
    }
}

// With cutStartDB above cutEndDB the ramp boosts without limit (12 dB per dB). A boost stops
// at the lowest of the ramp's span (60 dB), the background level and full scale, and never
// turns into an attenuation.
TEST(BackgroundSpeakerFixTest, BoostStopsAtSpanBackgroundAndFullScale) {
    struct Case {
        const char* name;
        float background;  // normalised energy the tracker is first driven to
        std::vector<float> frame;
        float (*gain)(float background);  // expected, given the background the frame meets
    };
    const Case cases[] = {
        // e = 1e-12: the background allows about 1e9, full scale 3e10: the span's 10^6 holds.
        {"faint frame: the ramp's span", 1e6f, std::vector<float>(4, 1e-6f), [](float) { return 1e6f; }},
        // e = 100: the background allows (b / 100)^(1/2), about 87; full scale 3276.
        {"floor: the background level", 1e6f, std::vector<float>(4, 10.0f),
         [](float b) { return std::sqrt(b / 100.0f); }},
        // e = 2.25e6 against about 7.5e8: the background allows about 18, full scale 10.9.
        {"impulse: full scale", 1e9f, {0.0f, 3000.0f, 0.0f, 0.0f}, [](float) { return 32767.0f / 3000.0f; }},
        {"digital silence stays silent", 1e6f, std::vector<float>(4, 0.0f), [](float) { return 0.0f; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A two-frame window behind a quiet frame: the recent level lies far below the
        // background, so the ramp asks for hundreds of dB.
        BackgroundSpeakerFix fix(10, 5, 2, 2, 1.0f, false, 1000, kWindow);
        for (int i = 0; i < 60; ++i) {
            std::vector<float> loud = frameOfNormalisedEnergy(c.background);
            fix.frameCompute(loud);
        }
        std::vector<float> quiet(4, 0.0f);
        fix.frameCompute(quiet);
        const float gain = c.gain(fix.getBackground());
        std::vector<float> frame = c.frame;
        fix.frameCompute(frame);
        for (size_t i = 0; i < frame.size(); ++i) {
            ASSERT_TRUE(std::isfinite(frame[i]));
            EXPECT_NEAR(frame[i], c.frame[i] * gain, std::fabs(c.frame[i] * gain) * 1e-4f);
        }
    }
}

// The usual settings over a 480-sample analysis window: 4 s of noise at -12 dBFS, 1 s of digital
// silence, 4 s of a floor at -70 dBFS, then the noise again. The floor lies some 60 dB below the
// background, where the ramp asks for hundreds of dB; every frame comes out finite, inside the
// 16-bit range and no louder than the background, and the returning noise is not attenuated.
TEST(BackgroundSpeakerFixTest, UsualSettingsStayFiniteAfterLoudSpeech) {
    std::vector<float> window(480);
    MUREL::DSP::WindowFunctions::generateVorbisWindowVector(window.size(), window.data(), window.size());
    BackgroundSpeakerFix fix(10, 5, 40, 2, 2, true, 30, window);
    std::mt19937 rng(3);
    std::normal_distribution<float> dist(0.0f, 1.0f);
    const float loud = 32768.0f * std::pow(10.0f, -12.0f / 20.0f);
    const float faint = 32768.0f * std::pow(10.0f, -70.0f / 20.0f);
    double reference = 0.0;  // the window's energy: the stage's unit
    for (float w : window) reference += static_cast<double>(w) * w;
    size_t boosted = 0;
    for (int f = 0; f < 320; ++f) {
        const float amplitude = f < 133 ? loud : (f < 166 ? 0.0f : (f < 300 ? faint : loud));
        std::vector<float> frame(window.size());
        for (size_t i = 0; i < frame.size(); ++i) frame[i] = amplitude * dist(rng) * window[i];
        double before = 0.0;
        for (float x : frame) before += static_cast<double>(x) * x;
        fix.frameCompute(frame);
        double after = 0.0;
        for (float x : frame) {
            ASSERT_TRUE(std::isfinite(x)) << "frame " << f;
            after += static_cast<double>(x) * x;
        }
        if (f >= 133 && f < 300) {
            for (float x : frame) ASSERT_LE(std::fabs(x), 32767.0f) << "frame " << f;
        }
        if (f >= 166 && f < 300) {
            boosted += after > 4.0 * before;
            EXPECT_LE(after / reference, fix.getBackground() * 1.001) << "frame " << f;
        }
        if (f >= 300) {
            EXPECT_GE(after, before) << "frame " << f;
        }
    }
    EXPECT_GT(boosted, 100u);  // the floor is boosted, within the limits
}

TEST(BackgroundSpeakerFixTest, AdaptiveWindowShrinksAndGrowsWithinBounds) {
    BackgroundSpeakerFix fix(10, 5, 40, 2, 2, true, 30, kWindow);
    // Silent frames keep m near 0 and the background at 1: L is about 0 dB,
    // below cutEndDB, so the window stays full.
    std::vector<float> silent(4, 0.0f);
    fix.frameCompute(silent);
    EXPECT_EQ(fix.getWindowLength(), 40u);

    BackgroundSpeakerFix shrinking(-20, -10, 40, 38, 2, true, 30, kWindow);
    // L is about -3 dB > cutEndDB -10 every frame here.
    for (int i = 0; i < 10; ++i) {
        std::vector<float> frame = frameOfNormalisedEnergy(1.0f);
        shrinking.frameCompute(frame);
    }
    EXPECT_EQ(shrinking.getWindowLength(), 38u);  // stops at runMinLen

    // A NaN frame makes L NaN: no gain change and the window grows back.
    std::vector<float> nanFrame(4, std::numeric_limits<float>::quiet_NaN());
    shrinking.frameCompute(nanFrame);
    EXPECT_EQ(shrinking.getWindowLength(), 39u);
}

TEST(BackgroundSpeakerFixTest, WindowOfTenShrinksByTen) {
    BackgroundSpeakerFix fix(-20, -10, 40, 2, 2, true, 30, kWindow);
    for (int i = 0; i < 10; ++i) {
        std::vector<float> frame = frameOfNormalisedEnergy(1.0f);
        fix.frameCompute(frame);
    }
    EXPECT_EQ(fix.getWindowLength(), 30u);
}

TEST(BackgroundSpeakerFixTest, UndefinedSettingsAreRefused) {
    struct Case {
        float cutStart, cutEnd;
        size_t runFrameCount, runMinLen;
    };
    const Case cases[] = {
        {10, 5, 0, 0},   // no history
        {10, 5, 40, 0},  // an empty window
        {10, 5, 40, 41}, // window could shrink past zero
        {10, 10, 40, 2}, // infinite slope
    };
    for (const Case& c : cases) {
        EXPECT_THROW(BackgroundSpeakerFix(c.cutStart, c.cutEnd, c.runFrameCount, c.runMinLen, 2, true, 30, kWindow),
                     TavikInvalidParameterException);
    }
}

}  // namespace
