#include "murel_dsp_background_speaker_fix.h"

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

    const float gain = std::pow(10.0f, gainDb / 10.0f);
    for (float& sample : frame) {
        sample *= gain;
    }
    return true;
}

}  // namespace DSP
}  // namespace MUREL
