#pragma once

#include <cstddef>
#include <vector>

namespace MUREL {
namespace DSP {

// Per-frame gain stage: tracks how far the recent level lies below a slowly
// adapting background level (in dB) and maps that distance to a gain through
// a linear ramp in dB. Frames are in the 16-bit sample scale. A ramp that boosts
// (cutStartDB above cutEndDB) is bounded: by the ramp's span, by the background
// level and by full scale (see boundedBoost).
class BackgroundSpeakerFix {
public:
    // Throws TavikInvalidParameterException for settings that leave the stage
    // undefined: runFrameCount 0, runMinLen 0 or above runFrameCount, equal
    // cutStartDB and cutEndDB.
    BackgroundSpeakerFix(float cutStartDB, float cutEndDB, size_t runFrameCount, size_t runMinLen,
                         float utteranceLen, bool varWindMode, size_t frameMs, const std::vector<float>& window);

    // Updates the state with the frame and scales it in place; always returns true.
    bool frameCompute(std::vector<float>& frame);

    size_t getWindowLength() const { return windowLength; }
    float getBackground() const { return background; }

private:
    static constexpr float kFullScale = 32767.0f;

    // The boost `gain` (above 1) for a frame of normalised energy e, within the limits.
    float boundedBoost(const std::vector<float>& frame, float e, float gain) const;

    float cutStartDB;
    float cutEndDB;
    size_t runFrameCount;
    size_t runMinLen;
    bool varWindMode;
    // Ring of the last runFrameCount normalised energies; historyHead is the
    // slot of the oldest value, overwritten by the next one.
    std::vector<double> history;
    size_t historyHead = 0;
    size_t windowLength;
    float background = 1.0f;
    float smoothing;
    float rampDb = -60.0f;
    float referenceEnergy;
};

}  // namespace DSP
}  // namespace MUREL
