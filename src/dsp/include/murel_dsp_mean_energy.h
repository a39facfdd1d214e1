#pragma once

#include <cstddef>
#include <vector>

namespace MUREL {
namespace DSP {

// Running mean of the energies of frames loud enough to count, and a
// hysteresis deciding whether the signal is quiet enough to be "frozen".
// Frame energy is the mean square of the samples, in double.
class MeanEnergy {
public:
    // historyLength must be at least 1 (TavikInvalidParameterException otherwise).
    // count is accepted for the callers' sake; nothing depends on it.
    MeanEnergy(size_t count, size_t historyLength, float threshold, float initialEnergy, float unfreezeEnergy,
               float freezeEnergy);

    // Returns the new frozen state. Call before setCurrentData on the same frame.
    bool getFreezeStatus(const float* frame, size_t n);
    // Returns the running mean energy of the accepted frames.
    float setCurrentData(const float* frame, size_t n);

    // Lets the history forget a loud past in silence. In every frame that is not accepted
    // (frozen, or below the threshold), or that is 20 dB or more below the running mean,
    // each value above the initial energy moves towards it: its excess is multiplied by
    // `factor` (0 <= factor <= 1; 0 drops it at once). Without this, a brief loud event
    // keeps the mean high for as long as the silence or faint floor after it lasts, and the
    // speech that follows is rescaled as if it were faint. 1, the default, keeps every value.
    void setIdleRelease(double factor);

private:
    void release();

    size_t historyLength;
    double threshold;
    std::vector<double> history;  // capacity historyLength, reserved up front
    double sum;
    double initialEnergy;
    double idleRelease = 1.0;
    size_t writeIndex = 0;
    bool frozen = false;
    double lastEnergy = 0.0;
    float unfreezeEnergy;
    float freezeEnergy;
};

}  // namespace DSP
}  // namespace MUREL
