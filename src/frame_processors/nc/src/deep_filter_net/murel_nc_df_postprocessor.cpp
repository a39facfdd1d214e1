/*
 * Turns a spectrum, plus the network's mask and deep-filter coefficients, back into a windowed
 * time-domain frame. Each call masks every bin, then runs a complex filter over the lowest
 * numFreqs bins of the current frame and the last dfOrder - 1 masked frames. It blends the masked
 * and filtered results by the suppression level, then inverts and windows the result through the
 * FFT and synthesis members. A second pass, with the raw mask, full suppression and its own
 * history, yields the signal used for energy statistics. A detected ringtone skips all of this and
 * leaves both histories untouched.
 */
#include "deep_filter_net/murel_nc_df_postprocessor.h"

#include <algorithm>
#include <string>

#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_fp_common.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

namespace {

constexpr const char* kSourceFile = "src/frame_processors/nc/src/deep_filter_net/murel_nc_df_postprocessor";

}  // namespace

// Shapes the filter cannot handle are rejected before anything is sized. With frameLength 960 the
// spectrum has 481 bins, so numFreqs may be at most 481. dfOrder 5 with numFreqs 96 gives two
// histories of 4 x 96 = 384 zeroed complex values each.
DfPostprocessor::DfPostprocessor(const DfPostprocessorParams& params)
    : _params(params),
      fft(params.frameLength, 1),
      synthesis(FpCommon::vorbisWindow(params.frameLength), BLAS::MurelBlas::create()),
      _specSize(params.frameLength / 2 + 1) {
    // The histories hold dfOrder - 1 frames.
    if (_params.dfOrder == 0) {
        throw COMMON::TavikInvalidParameterException("DfPostprocessor::DfPostprocessor: dfOrder should be >= 1.");
    }
    if (_params.dfOrder > kMaxDfOrder) {
        throw COMMON::TavikInvalidParameterException("DfPostprocessor::DfPostprocessor: dfOrder should be <= " +
                                                     std::to_string(kMaxDfOrder) + ".");
    }
    if (_params.numFreqs > _specSize) {
        throw COMMON::TavikInvalidParameterException(
            "DfPostprocessor::DfPostprocessor: numFreqs should be <= than frameLength / 2 + 1.");
    }
    const size_t historySize = (_params.dfOrder - 1) * _params.numFreqs;
    history.assign(historySize, {0.0f, 0.0f});
    energyHistory.assign(historySize, {0.0f, 0.0f});

    // The per-frame scratch vectors are reserved once, up front.
    unblendedMask.reserve(_specSize);
    filtered.reserve(_specSize);
    filteredForEnergy.reserve(_specSize);
    dfWindow.reserve(_params.dfOrder * _params.numFreqs);
    deepFiltered.reserve(_specSize);
}

// Convenience form that returns a fresh output instead of reusing the caller's buffers.
DfPostprocessorOutput DfPostprocessor::process(const std::vector<std::complex<float>>& spectrum,
                                               std::vector<float>& mask,
                                               const std::vector<std::complex<float>>& coefficients,
                                               bool ringtoneDetected, float level, bool skipPerFrameStats) {
    DfPostprocessorOutput output;
    process(spectrum, mask, coefficients, ringtoneDetected, level, skipPerFrameStats, output);
    return output;
}

void DfPostprocessor::process(const std::vector<std::complex<float>>& spectrum, std::vector<float>& mask,
                              const std::vector<std::complex<float>>& coefficients, bool ringtoneDetected,
                              float level, bool skipPerFrameStats, DfPostprocessorOutput& output) {
    // Ringtone frames are resynthesised from the untouched spectrum, and mask, coefficients and
    // level are ignored. Neither history advances, so after the ringtone the filter resumes with
    // the frames stored before it.
    if (ringtoneDetected) {
        synthesis.synthesize(fft, spectrum, output.postProcessed);
        if (skipPerFrameStats) {
            // An empty energy signal stands for skipped statistics.
            output.postProcessedForEnergyCalc.clear();
        } else {
            output.postProcessedForEnergyCalc.assign(output.postProcessed.begin(), output.postProcessed.end());
        }
        return;
    }
    // The blend changes mask in place, and the caller sees that change through the reference, so
    // the raw mask is saved first for the energy pass.
    unblendedMask.assign(mask.begin(), mask.end());
    FpCommon::blendTowardsUnity(mask, level);
    // Main path: blended mask, requested level, main history.
    applyDfOperation(spectrum, mask, coefficients, history, level, filtered);
    if (filtered.size() != _specSize) {
        COMMON::handleAssert("DfPostprocessor::process: Invalid input size of complex data.", kSourceFile, 75,
                             "process");
    }
    // Without statistics the energy history does not advance, so it only ever holds frames that
    // had statistics.
    if (skipPerFrameStats) {
        output.postProcessedForEnergyCalc.clear();
    } else {
        // At level 100 the low bins carry the deep filter alone and the rest carry the raw mask.
        // This is the fully suppressed reference the energies are measured on.
        applyDfOperation(spectrum, unblendedMask, coefficients, energyHistory, 100.0f, filteredForEnergy);
        if (filteredForEnergy.size() != _specSize) {
            COMMON::handleAssert(
                "DfPostprocessor::process: Invalid input size of complex data for energy calculation.", kSourceFile,
                85, "process");
        }
        synthesis.inverse(fft, filteredForEnergy, output.postProcessedForEnergyCalc);
        if (output.postProcessedForEnergyCalc.size() != _params.frameLength) {
            COMMON::handleAssert("DfPostprocessor::process: Invalid ifft result size for energy calculation.",
                                 kSourceFile, 91, "process");
        }
        synthesis.applyWindow(output.postProcessedForEnergyCalc);
    }
    // Both passes go through the same inverse transform and window, so the two signals line up
    // sample for sample.
    synthesis.inverse(fft, filtered, output.postProcessed);
    if (output.postProcessed.size() != _params.frameLength) {
        COMMON::handleAssert("DfPostprocessor::process: Invalid ifft result size.", kSourceFile, 96, "process");
    }
    synthesis.applyWindow(output.postProcessed);
}

void DfPostprocessor::validateApplyDfOperationInputs(const std::vector<std::complex<float>>& spectrum,
                                                     const std::vector<float>& mask,
                                                     const std::vector<std::complex<float>>& coefficients) const {
    if (spectrum.size() != _specSize) {
        throw COMMON::TavikInvalidParameterException("DfPostprocessor::applyDfOperation: fftCoeffs.size() != _specSize");
    }
    if (spectrum.size() != mask.size()) {
        throw COMMON::TavikInvalidParameterException(
            "DfPostprocessor::applyDfOperation: fftCoeffs.size() != mask.size().");
    }
    if (coefficients.size() != _params.dfOrder * _params.numFreqs) {
        throw COMMON::TavikInvalidParameterException(
            "DfPostprocessor::applyDfOperation: _params.dfOrder * _params.numFreqs.");
    }
}

// frames is either history or energyHistory. Each call shifts it by one frame, so each history
// must receive exactly one call per hop, in stream order.
void DfPostprocessor::applyDfOperation(const std::vector<std::complex<float>>& spectrum,
                                       const std::vector<float>& mask,
                                       const std::vector<std::complex<float>>& coefficients, History& frames,
                                       float level, std::vector<std::complex<float>>& out) {
    validateApplyDfOperationInputs(spectrum, mask, coefficients);
    const size_t numFreqs = _params.numFreqs;
    const size_t dfOrder = _params.dfOrder;

    // Every bin gets the mask first, and bins at or above numFreqs keep only this.
    out.resize(spectrum.size());
    for (size_t k = 0; k < spectrum.size(); ++k) {
        out[k] = mask[k] * spectrum[k];
    }

    // The deep filter's window: the stored frames, oldest first, then the current one.
    dfWindow.assign(frames.begin(), frames.end());
    dfWindow.insert(dfWindow.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(numFreqs));
    // With dfOrder 1 the history is empty and only the current frame is filtered. Otherwise the
    // oldest frame drops out and the current masked low bins become the newest. The window copied
    // above still holds the contents from before the shift.
    if (!frames.empty()) {
        std::copy(frames.begin() + static_cast<std::ptrdiff_t>(numFreqs), frames.end(), frames.begin());
        std::copy(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(numFreqs),
                  frames.end() - static_cast<std::ptrdiff_t>(numFreqs));
    }
    // coefficients uses the same frame-major layout as the window: entry j * numFreqs + k weights
    // bin k of frame j, oldest frame first.
    for (size_t i = 0; i < dfWindow.size(); ++i) {
        dfWindow[i] *= coefficients[i];
    }

    deepFiltered.assign(out.begin(), out.end());
    // The low bins are rebuilt as the sum of the weighted frames; all other bins keep their masked
    // values.
    std::fill(deepFiltered.begin(), deepFiltered.begin() + static_cast<std::ptrdiff_t>(numFreqs),
              std::complex<float>(0.0f, 0.0f));
    for (size_t j = 0; j < dfOrder; ++j) {
        for (size_t k = 0; k < numFreqs; ++k) {
            deepFiltered[k] += dfWindow[j * numFreqs + k];
        }
    }

    // level is a percentage. At 100 only the filtered result remains and at 0 only the masked one;
    // at 40 the result is 0.6 x masked + 0.4 x filtered. The history advances at every level.
    const std::complex<float> keep((100.0f - level) / 100.0f, 0.0f);
    const std::complex<float> take(level / 100.0f, 0.0f);
    for (size_t k = 0; k < out.size(); ++k) {
        out[k] = keep * out[k] + take * deepFiltered[k];
    }
}

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
