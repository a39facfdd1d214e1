/*
 * Keeps per-frame voice and noise statistics and session-long time counters for the noise
 * canceller. updateSumStats adds the current energies into running sums, and updateStats turns
 * those sums into stat values and tallies detector time for the frame. Every windowFrames frames,
 * updateStats also closes a noise window and a voice window, which add to the intensity buckets
 * and to talk time. Session counters grow in a working copy and reach the published record only
 * when updateStats is called with publish set.
 */
#include "murel_nv_stats_calculator.h"

#include "murel_fp_common.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {
namespace NvStats {

namespace {

// energyTransformToStat parameters: each factor of ten in energy adds about
// kStatScale; kStatReference and above map to 100.
constexpr int kStatScale = 15;
constexpr float kStatReference = 0.5f;

}  // namespace

NoiseVoiceStats::NoiseVoiceStats() {
    // All four intensities are inserted up front, so lookups of any of them find an entry from the
    // start.
    noiseIntensityTimeMs.max_load_factor(1.0f);
    for (auto k : {NoNoise, LowNoise, MediumNoise, HighNoise}) {
        noiseIntensityTimeMs[k] = 0;
    }
}

NvStatsCalculator::NvStatsCalculator(size_t frameDurationMs) : frameDurationMs(frameDurationMs) {}

void NvStatsCalculator::resetEnergies() {
    current.voice = 0.0;
    current.noise = 0.0;
    current.csdProbability = 0.0;
}

void NvStatsCalculator::resetSumEnergies() {
    sum.voice = 0.0;
    sum.noise = 0.0;
    sum.csdProbability = 0.0;
}

void NvStatsCalculator::updateSumStats() {
    sum.voice += current.voice;
    sum.noise += current.noise;
    sum.csdProbability += current.csdProbability;
}

void NvStatsCalculator::updateStats(bool publish) {
    // The sums, not the current frame's values, are converted, so the stats reflect whatever was
    // accumulated since the last resetSumEnergies.
    current.voice = FpCommon::energyTransformToStat(sum.voice, kStatScale, kStatReference);
    current.noise = FpCommon::energyTransformToStat(sum.noise, kStatScale, kStatReference);

    noiseSum += current.noise;
    ++noiseFrameCount;

    const auto frameMs = static_cast<uint32_t>(frameDurationMs);
    const double p = current.csdProbability;
    // Each frame adds its duration to exactly one counter: a negative probability counts as off,
    // above 0.5 as positive, and 0 through 0.5 as negative.
    if (p < 0.0) {
        working.csdOffTimeMs += frameMs;
    } else if (p > 0.5) {
        working.csdPositiveTimeMs += frameMs;
    } else {
        working.csdNegativeTimeMs += frameMs;
    }

    // Windows close on every windowFrames-th frame; for example, with 50-frame windows of 10 ms
    // frames, each close credits 500 ms.
    if (noiseFrameCount % windowFrames == 0) {
        closeNoiseWindow();
    }

    voiceSum += current.voice;
    ++voiceFrameCount;
    if (voiceFrameCount % windowFrames == 0) {
        closeVoiceWindow();
    }

    if (publish) {
        // When publish is false, the record keeps the totals from the last publish.
        current.sessionStats = working;
    }
}

void NvStatsCalculator::closeNoiseWindow() {
    // The window mean is truncated to an integer and compared against inclusive upper limits;
    // anything above highNoiseLimit stays HighNoise.
    const auto mean = static_cast<size_t>(noiseSum / static_cast<double>(windowFrames));
    noiseSum = 0.0;
    NoiseVoiceStats::NoiseIntensity intensity = NoiseVoiceStats::HighNoise;
    if (mean <= lowNoiseLimit) {
        intensity = NoiseVoiceStats::NoNoise;
    } else if (mean <= mediumNoiseLimit) {
        intensity = NoiseVoiceStats::LowNoise;
    } else if (mean <= highNoiseLimit) {
        intensity = NoiseVoiceStats::MediumNoise;
    }
    working.noiseIntensityTimeMs[intensity] += static_cast<uint32_t>(windowFrames * frameDurationMs);
}

void NvStatsCalculator::closeVoiceWindow() {
    const auto mean = static_cast<size_t>(voiceSum / static_cast<double>(windowFrames));
    voiceSum = 0.0;
    const auto windowMs = static_cast<uint32_t>(windowFrames * frameDurationMs);
    // A window at or above the threshold resets the hangover; after that, up to maxHangover
    // consecutive quieter windows are handled by the branch below, and later ones add nothing.
    if (mean >= voiceThreshold) {
        hangoverCount = 0;
        working.talkTimeMs += windowMs;
    } else if (hangoverCount < maxHangover) {
        // Short pauses inside speech count as talk time; leading silence does not.
        ++hangoverCount;
        if (working.talkTimeMs != 0) {
            working.talkTimeMs += windowMs;
        }
    }
}

}  // namespace NvStats
}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
