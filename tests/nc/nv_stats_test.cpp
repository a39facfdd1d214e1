/*
 * Exercises NvStatsCalculator the way the cancellers drive it. For each frame the helpers reset
 * the energies and sums, add each hop's voice and noise energy, then call updateStats with the
 * detector probability. The tests check how energies map to statistics and that hop energies are
 * summed per frame. They also check the 20-frame noise-intensity windows, the talk-time hangover,
 * the detector time counters, and that session statistics are held back until a frame is
 * published.
 */
#include "murel_nv_stats_calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using MUREL::Audio::NoiseCancellation::NvStats::NoiseVoiceStats;
using MUREL::Audio::NoiseCancellation::NvStats::NvStatsCalculator;

// Energy whose statistic (b = 15, c = 0.5) is exactly `stat`.
double energyForStat(double stat) {
    // Inverse of stat = 15·log10(1 + e·(10^(100/15) − 1)/0.5), so stat 100 needs energy 0.5 and
    // stat 0 needs energy 0.
    return (std::pow(10.0, stat / 15.0) - 1.0) * 0.5 / (std::pow(10.0, 100.0 / 15.0) - 1.0);
}

// One frame with a single hop, following the cancellers' calling protocol.
void runFrame(NvStatsCalculator& calc, double voiceEnergy, double noiseEnergy, double probability,
              bool publish = true) {
    // Both resets come first; the energies then written into the record are added to the frame
    // sums by updateSumStats.
    calc.resetEnergies();
    calc.resetSumEnergies();
    auto& record = calc.getStats();
    record.voice = voiceEnergy;
    record.noise = noiseEnergy;
    record.csdProbability = probability;
    calc.updateSumStats();
    record.csdProbability = probability;
    calc.updateStats(publish);
}

// Twenty frames make one noise and talk window, 200 ms at 10 ms frames; probability -1 leaves the
// detector off.
void runWindow(NvStatsCalculator& calc, double voiceEnergy, double noiseEnergy) {
    for (int i = 0; i < 20; ++i) runFrame(calc, voiceEnergy, noiseEnergy, -1.0);
}

TEST(NvStatsTest, EnergiesMapToStatistics) {
    struct Case {
        double energy;
        int stat;  // after truncation, as the processor reports it
    } cases[] = {{0.0, 0}, {0.5, 100}, {3.0, 100}, {0.001, 59}, {0.1, 89}};
    for (const auto& c : cases) {
        NvStatsCalculator calc(10);
        runFrame(calc, c.energy, c.energy, -1.0);
        EXPECT_EQ(static_cast<int>(calc.getStats().voice), c.stat) << c.energy;
        EXPECT_EQ(static_cast<int>(calc.getStats().noise), c.stat) << c.energy;
    }
}

TEST(NvStatsTest, HopEnergiesAreSummedOverTheFrame) {
    NvStatsCalculator calc(20);
    calc.resetEnergies();
    calc.resetSumEnergies();
    for (int hop = 0; hop < 2; ++hop) {
        calc.getStats().voice = 0.25;
        calc.getStats().noise = 0.0005;
        calc.updateSumStats();
    }
    // Two hops of 0.25 sum to 0.5, which maps to 100, and the noise sum of 0.001 maps to 59.
    EXPECT_DOUBLE_EQ(calc.getSumStats().voice, 0.5);
    calc.getStats().csdProbability = -1.0;
    calc.updateStats(true);
    EXPECT_EQ(calc.getStats().voice, 100.0);
    EXPECT_EQ(static_cast<int>(calc.getStats().noise), 59);

    // A frame without hops keeps last frame's sums and repeats its statistics.
    calc.resetEnergies();
    calc.getStats().csdProbability = -1.0;
    calc.updateStats(true);
    EXPECT_EQ(calc.getStats().voice, 100.0);
}

TEST(NvStatsTest, NoiseWindowClasses) {
    struct Case {
        double meanStat;
        NoiseVoiceStats::NoiseIntensity intensity;
    } cases[] = {
        {0.0, NoiseVoiceStats::NoNoise},      {2.9, NoiseVoiceStats::NoNoise},
        {25.9, NoiseVoiceStats::LowNoise},    {50.0, NoiseVoiceStats::MediumNoise},
        {51.0, NoiseVoiceStats::HighNoise},   {100.0, NoiseVoiceStats::HighNoise},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meanStat);
        NvStatsCalculator calc(10);
        // 19 frames close no window.
        for (int i = 0; i < 19; ++i) runFrame(calc, 0.0, energyForStat(c.meanStat), -1.0);
        for (const auto& kv : calc.getStats().sessionStats.noiseIntensityTimeMs)
            EXPECT_EQ(kv.second, 0u);
        runFrame(calc, 0.0, energyForStat(c.meanStat), -1.0);
        const auto& times = calc.getStats().sessionStats.noiseIntensityTimeMs;
        ASSERT_EQ(times.size(), 4u);
        // Only the 20th frame closes the window, crediting its 200 ms to the class of the mean
        // statistic: 2.9 still counts as no noise, 50 as medium and 51 as high.
        for (const auto& kv : times) EXPECT_EQ(kv.second, kv.first == c.intensity ? 200u : 0u);
    }
}

TEST(NvStatsTest, TalkTimeHangover) {
    NvStatsCalculator calc(10);
    const double quiet = 0.0;
    const double speech = energyForStat(60.0);
    for (int w = 0; w < 3; ++w) runWindow(calc, quiet, 0.0);
    EXPECT_EQ(calc.getStats().sessionStats.talkTimeMs, 0u);  // leading silence is not talk

    runWindow(calc, speech, 0.0);
    EXPECT_EQ(calc.getStats().sessionStats.talkTimeMs, 200u);
    // After the speech window, four quiet windows still add 200 ms each; from the fifth on, talk
    // time stops growing.
    const uint32_t expected[] = {400, 600, 800, 1000, 1000, 1000};
    for (uint32_t e : expected) {
        runWindow(calc, quiet, 0.0);
        EXPECT_EQ(calc.getStats().sessionStats.talkTimeMs, e);
    }
    // Speech re-arms the hangover.
    runWindow(calc, speech, 0.0);
    runWindow(calc, quiet, 0.0);
    // 1000 ms, plus the speech window, plus one hangover window of 200 ms each.
    EXPECT_EQ(calc.getStats().sessionStats.talkTimeMs, 1400u);
}

TEST(NvStatsTest, DetectorTimes) {
    NvStatsCalculator calc(15);
    // Each 15 ms frame is counted once: -1 as detector off, above 0.5 as positive, and 0.5 or
    // below, NaN included, as negative.
    const double probabilities[] = {-1.0, 0.5, 0.0, 0.51, 1.0,
                                    std::numeric_limits<double>::quiet_NaN()};
    for (double p : probabilities) runFrame(calc, 0.0, 0.0, p);
    const auto& s = calc.getStats().sessionStats;
    EXPECT_EQ(s.csdOffTimeMs, 15u);
    EXPECT_EQ(s.csdNegativeTimeMs, 45u);  // 0.5, 0.0 and NaN
    EXPECT_EQ(s.csdPositiveTimeMs, 30u);
}

TEST(NvStatsTest, SessionStatisticsOnlyMoveWhenPublished) {
    NvStatsCalculator calc(10);
    for (int i = 0; i < 40; ++i) runFrame(calc, energyForStat(80.0), 0.001, 0.9, false);
    const auto& s = calc.getStats().sessionStats;
    EXPECT_EQ(s.talkTimeMs, 0u);
    EXPECT_EQ(s.csdPositiveTimeMs, 0u);
    EXPECT_EQ(s.noiseIntensityTimeMs.at(NoiseVoiceStats::HighNoise), 0u);
    EXPECT_EQ(static_cast<int>(calc.getStats().noise), 59);  // per-frame statistics still change

    // This published frame releases what was held back: 41 positive frames give 410 ms, and the
    // two complete 20-frame windows give 400 ms of talk and of high noise.
    runFrame(calc, energyForStat(80.0), 0.001, 0.9, true);
    EXPECT_EQ(s.talkTimeMs, 400u);
    EXPECT_EQ(s.csdPositiveTimeMs, 410u);
    EXPECT_EQ(s.noiseIntensityTimeMs.at(NoiseVoiceStats::HighNoise), 400u);
}

}  // namespace
