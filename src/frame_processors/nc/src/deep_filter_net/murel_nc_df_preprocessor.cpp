/*
 * Turns a time window into the network's features while keeping a slowly adapting loudness
 * normalisation. RescaledCoeffBuffer is a ring of recent frame energies with a running sum.
 * DfPreprocessor pushes the energy of each loud enough window into it and uses 1 / sqrt of the
 * mean as a gain, then windows and transforms the frame. The spectrum is kept unscaled, while the
 * log power of every bin and the real and imaginary parts of the lowest ndDf bins come from the
 * gained values.
 */
#include "deep_filter_net/murel_nc_df_preprocessor.h"

#include <cmath>
#include <string>

#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_fp_common.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

namespace {

constexpr const char* kSourceFile = "src/frame_processors/nc/src/deep_filter_net/murel_nc_df_preprocessor";

}  // namespace

// params is kept as a pointer, so the parameter record must outlive the buffer; the preprocessor
// passes its own member copy. The first initialBufferSize slots count as zero energies, and they
// pull the mean down until they are overwritten.
RescaledCoeffBuffer::RescaledCoeffBuffer(const RescaledCoeffParams& params_) : params(&params_) {
    if (params->maxBufferSize == 0) {
        throw COMMON::TavikInvalidParameterException(
            "RescaledCoeffBuffer::RescaledCoeffBuffer:: maxBufferSize should be >= 1.");
    }
    if (params->maxBufferSize < params->initialBufferSize) {
        throw COMMON::TavikInvalidParameterException(
            "RescaledCoeffBuffer::RescaledCoeffBuffer: initialBufferSize should be <= than maxBufferSize.");
    }
    if (params->maxBufferSize > kMaxBufferSizeLimit) {
        throw COMMON::TavikInvalidParameterException(
            "RescaledCoeffBuffer::RescaledCoeffBuffer: maxBufferSize should be <= " +
            std::to_string(kMaxBufferSizeLimit) + ".");
    }
    // The push counter runs modulo nCalculateSum.
    if (params->nCalculateSum == 0) {
        throw COMMON::TavikInvalidParameterException(
            "RescaledCoeffBuffer::RescaledCoeffBuffer: nCalculateSum should be >= 1.");
    }
    energies.assign(params->maxBufferSize, 0.0f);
    count = params->initialBufferSize;
}

void RescaledCoeffBuffer::push(float energy) {
    const size_t capacity = energies.size();
    if (count > params->maxBufferSize) {
        COMMON::handleAssert("bufferLen should be <= than maxBufferSize.", kSourceFile, 110, "push");
    }
    if (count < params->initialBufferSize) {
        COMMON::handleAssert("bufferLen should be >= than initialBufferSize.", kSourceFile, 111, "push");
    }
    // On every nCalculateSum-th push, the running sum is rebuilt from the stored values before the
    // new energy is added. This stops rounding from the add-and-subtract updates from building up
    // without bound; with nCalculateSum 1 the sum is rebuilt on every push.
    if (pushCounter == 0) {
        float exact = 0.0f;
        for (size_t i = 0; i < count; ++i) {
            exact += energies[(head + i) % capacity];
        }
        sum = exact;
    }
    // While the ring is not full, the new energy is appended after the newest entry. Once full, it
    // overwrites the oldest entry at head and head moves on. Example: capacity 4 holding 1,2,3,4
    // with head 0; pushing 5 gives 5,2,3,4 with head 1, and the sum goes from 10 to 14.
    if (count < capacity) {
        sum += energy;
        energies[(head + count) % capacity] = energy;
        ++count;
    } else {
        const float oldest = energies[head];
        energies[head] = energy;
        head = (head + 1) % capacity;
        sum = sum - oldest + energy;
    }
    pushCounter = (pushCounter + 1) % params->nCalculateSum;
}

float RescaledCoeffBuffer::getMean() const {
    if (count == 0) {
        COMMON::handleAssert("RescaledCoeffBuffer::getMean(): bufferLen should be > 0.", kSourceFile, 148,
                             "getMean");
    }
    // The mean is taken over every counted entry, including the zero-filled initial ones.
    return sum / static_cast<float>(count);
}

DfPreprocessor::DfPreprocessor(const DfPreprocessorParams& params_)
    : params(params_), blas(BLAS::MurelBlas::create()), fft(params_.frameLength, 1) {
    // The ndDf low bins are taken from a spectrum that has frameLength / 2 + 1 bins.
    if (params.ndDf > params.frameLength / 2 + 1) {
        throw COMMON::TavikInvalidParameterException(
            "DfPreprocessor::DfPreprocessor: ndDf should be <= than frameLength / 2 + 1.");
    }
    rescaleBuffer = std::make_unique<RescaledCoeffBuffer>(params.rescaledCoeffParams);
    // Seeding one unit energy keeps the mean above zero before any window passes the threshold.
    // With initialBufferSize 3 the first mean is 1 / 4, which gives a gain of 2.
    rescaleBuffer->push(1.0f);
    analysisWindow = FpCommon::vorbisWindow(params.frameLength);
    windowed.resize(params.frameLength);
}

DfFeatures DfPreprocessor::process(const std::vector<float>& window) {
    DfFeatures features;
    process(window, features);
    return features;
}

void DfPreprocessor::process(const std::vector<float>& window, DfFeatures& features) {
    const float coeff = computeRescaledCoeff(window);
    calcFeatures(window, coeff, features);
}

// The energy is the mean square of the window after dividing the samples by trainVolume: 960
// samples of 1000 with trainVolume 1000 give 960e6 / 1e6 / 960 = 1. Windows below energyThreshold
// are not pushed, so silence does not raise the gain. The returned gain already includes this
// window if it was pushed.
float DfPreprocessor::computeRescaledCoeff(const std::vector<float>& window) {
    float s = 0.0f;
    for (float x : window) {
        s += x * x;
    }
    const double volume = static_cast<double>(params.rescaledCoeffParams.trainVolume);
    float e = static_cast<float>(static_cast<double>(s) / (volume * volume));
    e = e / static_cast<float>(window.size());
    if (e >= params.rescaledCoeffParams.energyThreshold) {
        rescaleBuffer->push(e);
    }
    return 1.0f / std::sqrt(rescaleBuffer->getMean());
}

DfFeatures DfPreprocessor::calcFeatures(const std::vector<float>& window, float coeff) {
    DfFeatures features;
    calcFeatures(window, coeff, features);
    return features;
}

void DfPreprocessor::calcFeatures(const std::vector<float>& window, float coeff, DfFeatures& features) {
    if (window.size() != params.frameLength) {
        throw COMMON::TavikInvalidParameterException(
            "DfPreprocessor::calcFeatures: input.size() should be equal to frameLength.");
    }
    // The transform sees the windowed but unscaled frame, and the gain is applied only to the
    // features below.
    blas->vectorMultVector(window, analysisWindow, windowed);
    fft.computeForward(windowed, features.spectrum);

    const size_t bins = features.spectrum.size();
    features.logPower.resize(bins);
    features.lowBins.resize(2 * params.ndDf);
    // 1e-9 as a float, widened: the floor of the log keeps a silent bin finite.
    const double floor = static_cast<double>(1e-9f);
    for (size_t k = 0; k < bins; ++k) {
        const float re = features.spectrum[k].real() * coeff;
        const float im = features.spectrum[k].imag() * coeff;
        const float magnitude = std::hypot(re, im);
        const float power = magnitude * magnitude;
        // Natural log scaled by 10; a silent bin gives 10 x ln(1e-9), about -207.
        features.logPower[k] = static_cast<float>(10.0 * std::log(static_cast<double>(power) + floor));
        if (k < params.ndDf) {
            // Stored as interleaved real and imaginary pairs: bin k fills positions 2k and 2k + 1.
            features.lowBins[2 * k] = re;
            features.lowBins[2 * k + 1] = im;
        }
    }
}

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
