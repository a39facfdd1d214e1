/*
 * Turns the working-rate samples of one hop into network features. analyse windows the samples and
 * takes the FFT. features then rescales the magnitudes towards a target level given by the level
 * tracker, squares the bins in range, reduces them to bands, takes logarithms and normalises them
 * over a rolling window of feature frames. features reads the spectrum that analyse left, so
 * analyse must run first for each hop. The feature window starts with frameCount frames of zeros,
 * and each later call consumes one frame for each frame it pushes.
 */
#include "murel_fp_feature_front_end.h"

#include <cmath>

#include "murel_fp_common.h"

namespace MUREL {
namespace FpCommon {

namespace {

size_t bandFeatureCount(const FeatureFrontEndSettings& s) {
    const size_t bins = s.filterRangeEnd - s.filterRangeStart;
    // Band count from the reducer's layout: 480 bins at compress rate 3 give 480 x 5 / 16 = 150.
    return bins * (s.compressRate + 2) / (size_t{1} << (s.compressRate + 1));
}

}  // namespace

FeatureFrontEnd::FeatureFrontEnd(const FeatureFrontEndSettings& settings_, std::shared_ptr<BLAS::MurelBlas> blas_)
    : settings(settings_),
      blas(std::move(blas_)),
      bands(bandFeatureCount(settings)),
      energyTracker_(10, static_cast<size_t>(4000.0 / static_cast<double>(settings.workingFrameDuration)),
                     settings.energyTrackerThreshold),
      fft_(settings.window.size(), 1),
      // History of three seconds of hops.
      level(10, (3 * settings.workingSampleRate) / settings.step, settings.rescaleEnergyFloor,
            settings.amplitude * settings.amplitude, settings.freezeHighEnergy, settings.freezeLowEnergy),
      spectrum_(settings.window.size() / 2 + 1),
      featureWindow((5 * settings.frameCount + 5) * (settings.filterRangeEnd - settings.filterRangeStart) + 1) {
    featureWindow.pushZeros(settings.frameCount * bands);
    if (settings.levelReleaseHalfLife > 0.0f) {
        const double hopSeconds =
            static_cast<double>(settings.step) / static_cast<double>(settings.workingSampleRate);
        // Per-hop release factor 2^(-hop / halfLife). For example, 16 ms hops with a half-life of
        // 1 s give about 0.989.
        level.setIdleRelease(std::pow(2.0, -hopSeconds / static_cast<double>(settings.levelReleaseHalfLife)));
    }
}

void FeatureFrontEnd::analyse(const float* samples, std::vector<float>& windowed) {
    windowed.assign(samples, samples + settings.window.size());
    blas->vectorMultVector(windowed, settings.window, windowed);
    if (settings.energyTrackerEnabled) {
        energyTracker_.setCurrentData(windowed);
    }
    fft_.computeForward(windowed, spectrum_);
}

bool FeatureFrontEnd::frozen(const float* samples) {
    if (!(settings.freezeHighEnergy > 0.0f && settings.freezeLowEnergy > 0.0f)) {
        return false;
    }
    return level.getFreezeStatus(samples, settings.window.size());
}

void FeatureFrontEnd::features(const float* samples, std::vector<float>& out) {
    float gain = 1.0f;
    if (settings.rescale) {
        const float e = level.setCurrentData(samples, settings.window.size());
        // Near-silent hops keep gain 1 rather than dividing by a vanishing energy.
        if (e > 1e-6f) {
            gain = settings.amplitude / std::sqrt(e);
        }
    }
    calcRescaleAbsAndFiltr(spectrum_, out, gain, settings.filterRangeStart, settings.filterRangeEnd);
    vectorSizeReducer(out, settings.compressRate);
    calcLogPlusConst(out, settings.lpsEps);
    normalise(out);
}

void FeatureFrontEnd::normalise(std::vector<float>& values) {
    const size_t f = values.size();
    featureWindow.consume(f);
    if (settings.primeWithSilence && !primed) {
        if (settings.frameCount >= 2) {
            const size_t older = (settings.frameCount - 1) * f;
            featureWindow.consume(older);
            // log(0 + lpsEps) is what a zero power becomes after calcLogPlusConst.
            const float silence = std::log(0.0f + settings.lpsEps);
            for (size_t i = 0; i < older; ++i) {
                featureWindow.push(&silence, 1);
            }
        }
        primed = true;
    }
    featureWindow.push(values);
    calcMinusMuDivSd(values, featureWindow, settings.mean, settings.deviation);
}

}  // namespace FpCommon
}  // namespace MUREL
