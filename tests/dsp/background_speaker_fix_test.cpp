#include "murel_dsp_background_speaker_fix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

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
        {10, 20, 15, 1e-3f},                   // attenuating ramp: -30 dB
        {10, 5, 11, std::pow(10.0f, 1.2f)},    // shipped settings: +12 dB
        {10, 20, 9, 1.0f},                     // below the ramp's start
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
