/*
 * Gates frames by energy. setCurrentData compares a short-window mean energy with the mean of a
 * long window that only takes frames above a threshold, then sets a gain: 0, a squared ramp, or 1.
 * applyEnThreshold multiplies a frame by the gain from the latest setCurrentData, so that call
 * comes first.
 */
#include "murel_dsp_en_threshold.h"

#include <algorithm>

#include "murel_exceptions.h"

namespace MUREL {
namespace DSP {

namespace {

constexpr double kLowDivisor = 80.0;   // at or below mean / 80 the frame is muted
constexpr double kHighDivisor = 15.0;  // at or above mean / 15 it passes unchanged

double meanSquare(const std::vector<float>& frame) {
    double sum = 0.0;
    for (float sample : frame) {
        const double x = sample;
        sum += x * x;
    }
    return sum / static_cast<double>(frame.size());
}

}  // namespace

EnThreshold::EnThreshold(size_t shortLength, size_t longLength, float threshold)
    : shortLength(shortLength), longLength(longLength), threshold(threshold) {
    if (shortLength == 0 || longLength == 0) {
        throw COMMON::TavikInvalidParameterException("EnThreshold::EnThreshold: window lengths must be at least 1");
    }
    shortWindow.assign(shortLength, 0.0);
    longWindow.assign(longLength, 0.0);
}

float EnThreshold::setCurrentData(const std::vector<float>& frame) {
    const double e = meanSquare(frame);
    // Each entry is divided by shortLength, so shortSum is the short-window mean once the window
    // has filled.
    const double s = e / static_cast<double>(shortLength);

    shortSum += s - shortWindow[shortHead];
    shortWindow[shortHead] = s;
    shortHead = (shortHead + 1) % shortLength;

    // The threshold is compared with the scaled value s, not with e.
    if (s >= threshold) {
        // longCount stops at longLength, so longSum / longCount is the mean of the frames stored.
        if (longCount != longLength) {
            ++longCount;
        }
        longSum += e - longWindow[longHead];
        longWindow[longHead] = e;
        longHead = (longHead + 1) % longLength;
    }

    if (longCount == 0) {
        gain = 1.0f;
    } else {
        const double count = static_cast<double>(longCount);
        // For a long mean of 80: lo = 1 and hi ≈ 5.33. A shortSum of 3.17 gives ramp 0.5 and gain
        // 0.25.
        const double lo = longSum / (count * kLowDivisor);
        const double hi = longSum / (count * kHighDivisor);
        if (lo < shortSum && shortSum < hi) {
            const double ramp = (shortSum - lo) / (hi - lo);
            gain = static_cast<float>(ramp * ramp);
        }
        if (shortSum <= lo) {
            gain = 0.0f;
        }
        if (shortSum >= hi) {
            gain = 1.0f;
        }
    }
    return gain;
}

bool EnThreshold::applyEnThreshold(std::vector<float>& frame) const {
    // Exact comparisons hold because the gain is set to exactly 1 or 0 in those cases.
    if (gain == 1.0f) {
        return true;
    }
    if (gain == 0.0f) {
        std::fill(frame.begin(), frame.end(), 0.0f);
        return true;
    }
    for (float& sample : frame) {
        sample *= gain;
    }
    return true;
}

}  // namespace DSP
}  // namespace MUREL
