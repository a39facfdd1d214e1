#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "murel_blas.h"
#include "murel_cyclic_block_data.h"
#include "murel_dsp_en_threshold.h"
#include "murel_dsp_fft.h"
#include "murel_dsp_mean_energy.h"

namespace MUREL {
namespace FpCommon {

// Settings of the feature front end, from a canceller's or a detector's configuration.
struct FeatureFrontEndSettings {
    std::vector<float> window;  // analysis window; its length N is the FFT size (two hops)
    size_t step = 0;            // hop in samples
    size_t workingSampleRate = 0;
    size_t workingFrameDuration = 0;  // ms
    size_t filterRangeStart = 0;      // first bin used
    size_t filterRangeEnd = 0;        // end of the bins used (exclusive)
    size_t compressRate = 0;          // band-reduction exponent
    float lpsEps = 0.0f;              // added before the logarithm
    size_t frameCount = 1;            // feature frames the network sees at once
    std::vector<float> mean;          // per-band normalisation
    std::vector<float> deviation;
    bool rescale = false;             // level rescaling towards amplitude
    float amplitude = 0.0f;
    float rescaleEnergyFloor = 0.0f;  // least hop energy that enters the level history
    float freezeHighEnergy = 0.0f;    // level tracker freezing; off unless both are positive
    float freezeLowEnergy = 0.0f;
    // Half-life (s) with which the level history lets go of a louder past; which hops
    // release it is MeanEnergy::setIdleRelease's rule. 0 or less keeps it for good.
    float levelReleaseHalfLife = 0.0f;
    bool energyTrackerEnabled = false;
    float energyTrackerThreshold = 0.0f;
    // The first normalisation fills the older frames with the features of silence instead of
    // the zeros the window starts with.
    bool primeWithSilence = false;
};

// The spectral front end shared by the native canceller and the probability detector:
// window -> FFT -> level rescale -> band reduction -> log -> normalisation over the last
// frameCount hops. Buffers are sized at construction; a hop allocates nothing.
class FeatureFrontEnd {
public:
    FeatureFrontEnd(const FeatureFrontEndSettings& settings, std::shared_ptr<BLAS::MurelBlas> blas);

    // Windows the N samples at `samples` into `windowed`, feeds the energy tracker (when on)
    // and transforms them into spectrum().
    void analyse(const float* samples, std::vector<float>& windowed);
    // The level tracker's freeze decision on the raw samples; false when freezing is off.
    bool frozen(const float* samples);
    // Band features of the last analysed hop, normalised over the window of feature frames:
    // frameCount x bandCount() values, oldest frame first (the network input).
    void features(const float* samples, std::vector<float>& out);

    const std::vector<std::complex<float>>& spectrum() const { return spectrum_; }
    DSP::Fft& fft() { return fft_; }
    DSP::EnThreshold& energyTracker() { return energyTracker_; }
    const std::vector<float>& window() const { return settings.window; }
    size_t frameSize() const { return settings.window.size(); }
    size_t bandCount() const { return bands; }

private:
    void normalise(std::vector<float>& values);

    FeatureFrontEndSettings settings;
    std::shared_ptr<BLAS::MurelBlas> blas;
    size_t bands;
    DSP::EnThreshold energyTracker_;
    DSP::Fft fft_;
    DSP::MeanEnergy level;
    std::vector<std::complex<float>> spectrum_;
    Containers::CyclicBlockData featureWindow;
    bool primed = false;
};

}  // namespace FpCommon
}  // namespace MUREL
