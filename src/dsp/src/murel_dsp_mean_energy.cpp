#include "murel_dsp_mean_energy.h"

#include "murel_exceptions.h"

namespace MUREL {
namespace DSP {

namespace {

// A frame this far (20 dB) below the running mean counts as silence for the release: a
// faint floor, or a talker's room noise, after a loud event or a ringtone lets it go.
constexpr double kQuietBelowLevel = 1e2;

// An empty frame gives 0 / 0 = NaN, which every comparison below rejects.
double meanSquare(const float* frame, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double x = frame[i];
        sum += x * x;
    }
    return sum / static_cast<double>(n);
}

}  // namespace

MeanEnergy::MeanEnergy(size_t count, size_t historyLength, float threshold, float initialEnergy,
                       float unfreezeEnergy, float freezeEnergy)
    : historyLength(historyLength),
      threshold(threshold),
      sum(initialEnergy),
      initialEnergy(initialEnergy),
      unfreezeEnergy(unfreezeEnergy),
      freezeEnergy(freezeEnergy) {
    static_cast<void>(count);
    if (historyLength == 0) {
        throw COMMON::TavikInvalidParameterException("MeanEnergy::MeanEnergy: history length must be at least 1");
    }
    history.reserve(historyLength);
    history.push_back(initialEnergy);
}

bool MeanEnergy::getFreezeStatus(const float* frame, size_t n) {
    const double e = meanSquare(frame, n);
    lastEnergy = e;
    if (frozen) {
        if (e >= static_cast<double>(unfreezeEnergy)) {
            frozen = false;
        }
    } else if (e <= static_cast<double>(freezeEnergy)) {
        frozen = true;
    }
    if (frozen) {
        release();  // a frozen frame never reaches setCurrentData
    }
    return frozen;
}

void MeanEnergy::setIdleRelease(double factor) {
    if (!(factor >= 0.0 && factor <= 1.0)) {
        throw COMMON::TavikInvalidParameterException(
            "MeanEnergy::setIdleRelease: release factor must be in [0, 1]");
    }
    idleRelease = factor;
}

void MeanEnergy::release() {
    if (idleRelease >= 1.0) {
        return;
    }
    sum = 0.0;
    for (double& value : history) {
        if (value > initialEnergy) {
            value = initialEnergy + (value - initialEnergy) * idleRelease;
        }
        sum += value;
    }
}

float MeanEnergy::setCurrentData(const float* frame, size_t n) {
    double e = 0.0;
    if (unfreezeEnergy > 0.0f && freezeEnergy > 0.0f) {
        e = lastEnergy;
    } else {
        e = meanSquare(frame, n);
        lastEnergy = e;
    }
    if (e >= threshold) {
        const double level = sum / static_cast<double>(history.size());
        if (history.size() < historyLength) {
            history.push_back(e);
            sum += e;
        } else {
            history[writeIndex] = e;
            writeIndex = (writeIndex + 1) % historyLength;
            // Summed afresh so that rounding does not accumulate over a long stream.
            sum = 0.0;
            for (double value : history) {
                sum += value;
            }
        }
        if (e * kQuietBelowLevel < level) {
            release();  // silence next to the level held: a faint floor after a loud event
        }
    } else {
        release();
    }
    return static_cast<float>(sum / static_cast<double>(history.size()));
}

}  // namespace DSP
}  // namespace MUREL
