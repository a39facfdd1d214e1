#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {
namespace NvStats {

// Session statistics: time in ms spent talking, per noise class and per state
// of the secondary detector.
struct NoiseVoiceStats {
    enum NoiseIntensity : int32_t { NoNoise = 0, LowNoise = 1, MediumNoise = 2, HighNoise = 3 };

    NoiseVoiceStats();

    uint32_t talkTimeMs = 0;
    // Always holds the four classes.
    std::unordered_map<NoiseIntensity, uint32_t> noiseIntensityTimeMs;
    uint32_t csdPositiveTimeMs = 0;  // detector probability above 0.5
    uint32_t csdNegativeTimeMs = 0;  // 0 to 0.5, or not a number
    uint32_t csdOffTimeMs = 0;       // no detector (probability below 0)
};

// The canceller writes energies (mean squared samples scaled by 1/32768) into
// voice and noise and the detector probability into csdProbability; after
// NvStatsCalculator::updateStats voice and noise hold 0..100 statistics.
struct NvStatsRecord {
    double voice = 0.0;
    double noise = 0.0;
    double csdProbability = 0.0;
    NoiseVoiceStats sessionStats;
};

// Turns a canceller's per-hop energies into per-frame statistics and windowed
// session statistics (noise class per window, talk time with a hangover).
//
// Per frame that is not skipped: resetEnergies() (and resetSumEnergies() when
// at least one hop runs); per hop write current energies then updateSumStats();
// then set the frame's mean detector probability (-1 without detector) and call
// updateStats(publish).
class NvStatsCalculator {
public:
    explicit NvStatsCalculator(size_t frameDurationMs);

    void resetEnergies();
    void resetSumEnergies();
    NvStatsRecord& getStats() { return current; }
    NvStatsRecord& getSumStats() { return sum; }
    void updateSumStats();
    // End-of-frame update; publish copies the session statistics into the
    // current record.
    void updateStats(bool publish);

private:
    void closeNoiseWindow();
    void closeVoiceWindow();

    const size_t windowFrames = 20;
    const size_t voiceThreshold = 36;
    const size_t maxHangover = 4;
    const size_t lowNoiseLimit = 2;
    const size_t mediumNoiseLimit = 25;
    const size_t highNoiseLimit = 50;
    double noiseSum = 0.0;
    size_t noiseFrameCount = 0;
    double voiceSum = 0.0;
    size_t voiceFrameCount = 0;
    size_t hangoverCount = 0;
    NoiseVoiceStats working;
    NvStatsRecord current;
    NvStatsRecord sum;
    size_t frameDurationMs;
};

}  // namespace NvStats
}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
