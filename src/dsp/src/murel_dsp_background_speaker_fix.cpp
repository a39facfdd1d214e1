#include "murel_dsp_background_speaker_fix.h"

#include <algorithm>
#include <cmath>

#include "murel_exceptions.h"

namespace MUREL {
namespace DSP {

BackgroundSpeakerFix::BackgroundSpeakerFix(float cutStartDB, float cutEndDB, size_t runFrameCount,
                                           size_t runMinLen, float utteranceLen, bool varWindMode, size_t frameMs,
                                           const std::vector<float>& window)
    : cutStartDB(cutStartDB),
      cutEndDB(cutEndDB),
      runFrameCount(runFrameCount),
      runMinLen(runMinLen),
      varWindMode(varWindMode),
      windowLength(runFrameCount) {
    if (runFrameCount == 0) {
        throw COMMON::TavikInvalidParameterException(
            "BackgroundSpeakerFix::BackgroundSpeakerFix: runFrameCount must be at least 1");
    }
    if (runMinLen == 0 || runMinLen > runFrameCount) {
        throw COMMON::TavikInvalidParameterException(
            "BackgroundSpeakerFix::BackgroundSpeakerFix: runMinLen must be between 1 and runFrameCount");
    }
    if (cutStartDB == cutEndDB) {
        throw COMMON::TavikInvalidParameterException(
            "BackgroundSpeakerFix::BackgroundSpeakerFix: cutStartDB and cutEndDB must differ");
    }
    history.assign(runFrameCount, 1.0);
    smoothing = 1.0f / ((utteranceLen * -2000.0f) / static_cast<float>(frameMs)) + 1.0f;
    double energy = 0.0;
    for (float w : window) {
        energy += static_cast<double>(w) * static_cast<double>(w);
    }
    referenceEnergy = static_cast<float>(energy);
}

bool BackgroundSpeakerFix::frameCompute(std::vector<float>& frame) {
    double frameEnergy = 0.0;
    for (float sample : frame) {
        frameEnergy += static_cast<double>(sample) * static_cast<double>(sample);
    }
    const float e = static_cast<float>(frameEnergy) / referenceEnergy;

    history[historyHead] = static_cast<double>(e);
    historyHead = (historyHead + 1) % runFrameCount;

    // The newest windowLength values, oldest of them first; the newest sits
    // just before historyHead.
    float windowSum = 0.0f;
    size_t index = (historyHead + runFrameCount - windowLength) % runFrameCount;
    for (size_t i = 0; i < windowLength; ++i) {
        windowSum += static_cast<float>(history[index]);
        index = index + 1 == runFrameCount ? 0 : index + 1;
    }
    const float m = windowSum / static_cast<float>(windowLength);

    const float levelDistance = 10.0f * std::log10(background / (1.0f + m));

    float gainDb = 0.0f;
    if (levelDistance >= cutStartDB) {
        gainDb = (levelDistance - cutStartDB) * rampDb / (cutEndDB - cutStartDB);
    }
    if (levelDistance < cutStartDB) {
        background = m * (1.0f - smoothing) + background * smoothing;
    }
    if (varWindMode) {
        if (levelDistance > cutEndDB) {
            if (windowLength > runMinLen) {
                --windowLength;
            }
        } else if (windowLength < runFrameCount) {
            ++windowLength;
        }
    }

    float gain = std::pow(10.0f, std::min(gainDb, std::fabs(rampDb)) / 10.0f);
    if (gain > 1.0f) {
        gain = boundedBoost(frame, e, gain);
    }
    for (float& sample : frame) {
        sample *= gain;
    }
    return true;
}

// With cutStartDB above cutEndDB the ramp is a boost that grows without limit with the level
// distance (12 dB per dB with the usual settings): after loud speech a faint floor lies 50 dB
// and more below the background and would be raised past the float range (0 x inf is NaN in a
// silent frame) or, short of that, to full-scale noise. A boost therefore stops at the lowest
// of three limits:
// - the ramp's own span, |rampDb| (applied by the caller), which keeps the power finite;
// - the background level: a quiet stretch is raised at most to the level it is compared with
//   (its energy e x gain^2 stays at or below the background), never above it;
// - full scale: no sample of the frame is pushed out of the 16-bit range.
// A boost never turns into an attenuation: a frame already at or above a limit is left as it
// is. An attenuating ramp is not bounded; its gain only tends to 0.
float BackgroundSpeakerFix::boundedBoost(const std::vector<float>& frame, float e, float gain) const {
    if (e > 0.0f) {
        gain = std::min(gain, std::sqrt(background / e));
    }
    float peak = 0.0f;
    for (float sample : frame) {
        peak = std::max(peak, std::fabs(sample));
    }
    if (peak > 0.0f) {
        gain = std::min(gain, kFullScale / peak);
    }
    return std::max(gain, 1.0f);
}

}  // namespace DSP
}  // namespace MUREL
