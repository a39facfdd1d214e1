#pragma once

#include <cstddef>
#include <vector>

namespace MUREL {
namespace DSP {

// Compares the short-term energy with the long-term energy of loud frames and
// derives a gain in [0, 1] that fades out frames far below the speech level.
class EnThreshold {
public:
    // shortLength and longLength must be at least 1 (TavikInvalidParameterException otherwise).
    EnThreshold(size_t shortLength, size_t longLength, float threshold);

    // Returns the new gain.
    float setCurrentData(const std::vector<float>& frame);
    // Applies the last gain; always returns true.
    bool applyEnThreshold(std::vector<float>& frame) const;

    float getGain() const { return gain; }

private:
    size_t shortLength;
    size_t longLength;
    double threshold;
    // Fixed-size rings standing for sliding windows: the slot at the head is
    // the oldest value and is overwritten by the newest.
    std::vector<double> shortWindow;
    std::vector<double> longWindow;
    size_t shortHead = 0;
    size_t longHead = 0;
    double shortSum = 0.0;
    double longSum = 0.0;
    size_t longCount = 0;
    float gain = 1.0f;
};

}  // namespace DSP
}  // namespace MUREL
