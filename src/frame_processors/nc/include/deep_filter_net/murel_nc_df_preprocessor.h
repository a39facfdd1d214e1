#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "deep_filter_net/murel_nc_df_config_reader.h"
#include "murel_blas.h"
#include "murel_dsp_fft.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

// Running mean of the normalised energies of recent loud frames, oldest first. The
// sum is updated per push and recomputed exactly every nCalculateSum pushes, which
// bounds the drift of the incremental updates.
class RescaledCoeffBuffer {
public:
    // Largest maxBufferSize accepted: the energies are held in one block sized at
    // construction, and a container must not be able to ask for unbounded memory.
    static constexpr size_t kMaxBufferSizeLimit = size_t{1} << 20;

    // Throws TavikInvalidParameterException for maxBufferSize 0 or above the limit,
    // initialBufferSize above maxBufferSize, or nCalculateSum 0.
    explicit RescaledCoeffBuffer(const RescaledCoeffParams& params);

    void push(float energy);
    float getMean() const;
    size_t size() const { return count; }

private:
    const RescaledCoeffParams* params;
    // A ring over a block of maxBufferSize values: dropping the oldest is constant time
    // and a push never allocates.
    std::vector<float> energies;
    size_t head = 0;   // index of the oldest energy
    size_t count = 0;  // energies held
    size_t pushCounter = 0;
    float sum = 0.0f;
};

// One analysis hop: the window's spectrum and the network's two inputs.
struct DfFeatures {
    std::vector<std::complex<float>> spectrum;  // frameLength / 2 + 1 bins, not normalised
    std::vector<float> logPower;                // frameLength / 2 + 1 values of the normalised spectrum
    std::vector<float> lowBins;                 // re, im of the first ndDf normalised bins
};

class DfPreprocessor {
public:
    // params.frameLength must already be the working frame length. Throws
    // TavikInvalidParameterException for ndDf beyond the spectrum and the buffer's errors.
    explicit DfPreprocessor(const DfPreprocessorParams& params);

    DfFeatures process(const std::vector<float>& window);
    // Same into the caller's buffers, which keep their storage from hop to hop.
    void process(const std::vector<float>& window, DfFeatures& features);

    // Pushes the window's energy when it is loud enough and returns 1 / sqrt(mean energy).
    float computeRescaledCoeff(const std::vector<float>& window);
    DfFeatures calcFeatures(const std::vector<float>& window, float coeff);
    void calcFeatures(const std::vector<float>& window, float coeff, DfFeatures& features);

private:
    DfPreprocessorParams params;
    std::shared_ptr<BLAS::MurelBlas> blas;
    DSP::Fft fft;
    std::vector<float> analysisWindow;
    std::unique_ptr<RescaledCoeffBuffer> rescaleBuffer;
    std::vector<float> windowed;  // scratch: the window times the analysis window
};

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
