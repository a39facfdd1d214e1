#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "deep_filter_net/murel_nc_df_config_reader.h"
#include "murel_dsp_fft.h"
#include "murel_fp_hop_loop.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

struct DfPostprocessorOutput {
    std::vector<float> postProcessed;               // cleaned, windowed frame of frameLength samples
    std::vector<float> postProcessedForEnergyCalc;  // full suppression, windowed; empty when stats are skipped
};

// Applies the network's mask and deep filter to one hop's spectrum and resynthesises
// it. Coefficients are frame-major: coefficient j * numFreqs + k weighs bin k of frame
// j, frame 0 being the oldest of the dfOrder frames and dfOrder - 1 the current one.
class DfPostprocessor {
public:
    // Largest dfOrder accepted: the frame histories are sized from it at construction.
    static constexpr size_t kMaxDfOrder = 64;

    // params.frameLength must already be the working frame length. Throws
    // TavikInvalidParameterException for dfOrder 0 or above kMaxDfOrder and for numFreqs
    // beyond the spectrum.
    explicit DfPostprocessor(const DfPostprocessorParams& params);

    // Blends `mask` in place with the level (below 99.99999). A ringtone hop is passed
    // unmasked and leaves both histories untouched.
    DfPostprocessorOutput process(const std::vector<std::complex<float>>& spectrum, std::vector<float>& mask,
                                  const std::vector<std::complex<float>>& coefficients, bool ringtoneDetected,
                                  float level, bool skipPerFrameStats);
    // Same into the caller's buffers, which keep their storage from hop to hop.
    void process(const std::vector<std::complex<float>>& spectrum, std::vector<float>& mask,
                 const std::vector<std::complex<float>>& coefficients, bool ringtoneDetected, float level,
                 bool skipPerFrameStats, DfPostprocessorOutput& output);

    void validateApplyDfOperationInputs(const std::vector<std::complex<float>>& spectrum,
                                        const std::vector<float>& mask,
                                        const std::vector<std::complex<float>>& coefficients) const;

private:
    using History = std::vector<std::complex<float>>;

    // Masks the spectrum, deep-filters its low bins over `history` and the current
    // frame, blends the two by level and writes the spectrum to `out`.
    void applyDfOperation(const std::vector<std::complex<float>>& spectrum, const std::vector<float>& mask,
                          const std::vector<std::complex<float>>& coefficients, History& history, float level,
                          std::vector<std::complex<float>>& out);

    DfPostprocessorParams _params;
    DSP::Fft fft;
    FpCommon::HopSynthesis synthesis;  // inverse FFT and Vorbis window
    // Masked low bins of the previous dfOrder - 1 frames, oldest first, numFreqs per
    // frame: one for the cleaned path, one for the full-suppression path. Kept in a
    // fixed block and shifted, so a hop never allocates.
    History history;
    History energyHistory;
    size_t _specSize;

    // Per-hop scratch.
    std::vector<float> unblendedMask;
    std::vector<std::complex<float>> filtered;
    std::vector<std::complex<float>> filteredForEnergy;
    std::vector<std::complex<float>> dfWindow;
    std::vector<std::complex<float>> deepFiltered;
};

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
