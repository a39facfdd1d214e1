#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "murel_dsp_en_threshold.h"
#include "murel_dsp_mean_energy.h"
#include "murel_exceptions.h"

namespace {

using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::DSP::EnThreshold;
using MUREL::DSP::MeanEnergy;

// A two-sample frame whose mean square is `energy`.
std::vector<float> frameOfEnergy(double energy) {
    const auto x = static_cast<float>(std::sqrt(energy));
    return {x, -x};
}

TEST(MeanEnergyTest, RunningMeanOverwritesOldestOnceFull) {
    MeanEnergy tracker(10, 3, 0.5f, 2.0f, 0.0f, 0.0f);
    const double energies[] = {1, 1, 1, 0.1, 4, 4, 4};
    // History {2,1} {2,1,1} {1,1,1} (0.1 refused) {1,4,1} {1,4,4} {4,4,4}.
    const double means[] = {1.5, 4.0 / 3.0, 1, 1, 2, 3, 4};
    for (size_t i = 0; i < std::size(energies); ++i) {
        SCOPED_TRACE(i);
        auto frame = frameOfEnergy(energies[i]);
        EXPECT_NEAR(tracker.setCurrentData(frame.data(), frame.size()), means[i], 1e-6);
    }
}

TEST(MeanEnergyTest, FreezeHysteresis) {
    MeanEnergy tracker(10, 3, 0.5f, 2.0f, 0.01f, 0.001f);
    const double energies[] = {0.0005, 0.005, 0.02, 0.005, 0.0009};
    const bool expected[] = {true, true, false, false, true};
    for (size_t i = 0; i < std::size(energies); ++i) {
        SCOPED_TRACE(i);
        auto frame = frameOfEnergy(energies[i]);
        EXPECT_EQ(tracker.getFreezeStatus(frame.data(), frame.size()), expected[i]);
    }
    // With both freeze levels set, the mean reuses the energy the freeze test computed.
    const std::vector<float> loud = frameOfEnergy(4.0);
    tracker.getFreezeStatus(loud.data(), loud.size());
    const std::vector<float> silent(2, 0.0f);
    EXPECT_NEAR(tracker.setCurrentData(silent.data(), silent.size()), 3.0, 1e-6);
}

TEST(MeanEnergyTest, EmptyFrameChangesNothingAndZeroHistoryIsRefused) {
    MeanEnergy tracker(10, 2, 0.0f, 2.0f, 0.0f, 0.0f);
    EXPECT_FALSE(tracker.getFreezeStatus(nullptr, 0));
    EXPECT_FLOAT_EQ(tracker.setCurrentData(nullptr, 0), 2.0f);
    EXPECT_THROW(MeanEnergy(10, 0, 0.5f, 2.0f, 0.0f, 0.0f), TavikInvalidParameterException);
}

// A loud event followed by silence must not own the level: frames that do not enter the
// history (below the threshold, or frozen) shrink every value's excess over the initial
// energy; values at or below it stay.
TEST(MeanEnergyTest, IdleFramesReleaseALouderPast) {
    struct Case {
        const char* name;
        float unfreeze, freeze;  // freeze test on when both are positive
    };
    for (const Case& c : {Case{"below threshold", 0.0f, 0.0f}, Case{"frozen", 0.2f, 0.15f}}) {
        SCOPED_TRACE(c.name);
        MeanEnergy tracker(10, 4, 0.5f, 2.0f, c.unfreeze, c.freeze);
        tracker.setIdleRelease(0.5);
        auto feed = [&](double energy) {
            auto frame = frameOfEnergy(energy);
            if (tracker.getFreezeStatus(frame.data(), frame.size()) && c.freeze > 0.0f) {
                return std::numeric_limits<double>::quiet_NaN();  // a frozen frame stops here
            }
            return static_cast<double>(tracker.setCurrentData(frame.data(), frame.size()));
        };
        EXPECT_NEAR(feed(10.0), 6.0, 1e-6);  // {2, 10}
        EXPECT_NEAR(feed(1.0), 13.0 / 3.0, 1e-6);  // {2, 10, 1}
        feed(0.1);  // idle: {2, 6, 1}
        feed(0.1);  // idle: {2, 4, 1}
        EXPECT_NEAR(feed(1.0), 2.0, 1e-6);  // {2, 4, 1, 1}
        for (int i = 0; i < 60; ++i) {
            feed(0.0);  // long silence: back to the initial energy, quieter values kept
        }
        EXPECT_NEAR(feed(1.0), 1.25, 1e-6);  // {1, 2, 1, 1}: the oldest overwritten
    }
    // A frame 20 dB or more below the mean enters and also releases: a faint floor or a
    // talker's room noise after a loud event is silence next to it.
    MeanEnergy floor(10, 4, 0.5f, 2.0f, 0.0f, 0.0f);
    floor.setIdleRelease(0.5);
    const double steps[][2] = {{1e6, 500001.0},                      // {2, 1e6}
                               {1e4, 1010002.0 / 3.0},               // 17 dB below: {2, 1e6, 1e4}
                               {1e3, 505505.0 / 4.0}};               // 25 dB below: {2, 500001, 5001, 501}
    for (const auto& step : steps) {
        auto frame = frameOfEnergy(step[0]);
        EXPECT_NEAR(floor.setCurrentData(frame.data(), frame.size()), step[1], step[1] * 1e-6);  // float mean
    }

    MeanEnergy keeps(10, 3, 0.5f, 2.0f, 0.0f, 0.0f);  // factor 1: the history never changes
    keeps.setIdleRelease(1.0);
    auto loud = frameOfEnergy(10.0);
    auto quiet = frameOfEnergy(0.1);
    keeps.setCurrentData(loud.data(), loud.size());
    EXPECT_NEAR(keeps.setCurrentData(quiet.data(), quiet.size()), 6.0, 1e-6);
    EXPECT_THROW(keeps.setIdleRelease(1.5), TavikInvalidParameterException);
    EXPECT_THROW(keeps.setIdleRelease(std::numeric_limits<double>::quiet_NaN()), TavikInvalidParameterException);
}

TEST(EnThresholdTest, GainFollowsShortAgainstLongEnergy) {
    EnThreshold tracker(2, 4, 0.1f);
    struct Step {
        double energy;
        float gain;
    };
    const double lo = 1.0 / 80.0;
    const double hi = 1.0 / 15.0;
    const double ramp = (0.04 - lo) / (hi - lo);
    const Step steps[] = {
        {1, 1}, {1, 1}, {1, 1}, {1, 1},
        {0, 1},                                 // shortSum 0.5
        {0, 0},                                 // shortSum 0
        {0.08, static_cast<float>(ramp * ramp)},  // not accepted; shortSum 0.04
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(tracker.setCurrentData(frameOfEnergy(steps[i].energy)), steps[i].gain, 1e-5);
    }
    EXPECT_NEAR(tracker.getGain(), 0.25775, 1e-4);
}

TEST(EnThresholdTest, NoAcceptedFrameKeepsUnityGain) {
    EnThreshold tracker(3, 5, 10.0f);
    for (double energy : {0.0, 1.0, 25.0}) {
        EXPECT_EQ(tracker.setCurrentData(frameOfEnergy(energy)), 1.0f);
    }
    // An empty frame makes the short sum NaN: the gain keeps its value.
    EXPECT_EQ(tracker.setCurrentData({}), 1.0f);
    EXPECT_THROW(EnThreshold(0, 5, 1.0f), TavikInvalidParameterException);
    EXPECT_THROW(EnThreshold(5, 0, 1.0f), TavikInvalidParameterException);
}

TEST(EnThresholdTest, ApplyScalesByLastGain) {
    EnThreshold tracker(1, 1, 0.5f);
    std::vector<float> frame{4, -8};
    EXPECT_TRUE(tracker.applyEnThreshold(frame));
    EXPECT_EQ(frame, (std::vector<float>{4, -8}));

    // Long mean 1 (lo = 1/80, hi = 1/15); a quiet frame half way up the ramp gives 0.25.
    tracker.setCurrentData(frameOfEnergy(1.0));
    const double lo = 1.0 / 80.0;
    const double hi = 1.0 / 15.0;
    EXPECT_NEAR(tracker.setCurrentData(frameOfEnergy(lo + 0.5 * (hi - lo))), 0.25f, 1e-5);
    tracker.applyEnThreshold(frame);
    EXPECT_NEAR(frame[0], 1.0f, 1e-4);
    EXPECT_NEAR(frame[1], -2.0f, 1e-4);

    tracker.setCurrentData(frameOfEnergy(0.0));  // at or below lo: muted
    EXPECT_EQ(tracker.getGain(), 0.0f);
    frame = {4, -8};
    tracker.applyEnThreshold(frame);
    EXPECT_EQ(frame, (std::vector<float>{0, 0}));
}

}  // namespace
