#include "murel_ringtone_maincleaner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "murel_dsp_window_functions.h"
#include "murel_exceptions.h"
#include "murel_fp_common.h"
#include "murel_inference_engine.h"

namespace MUREL {
namespace Audio {
namespace RingtoneDetection {

namespace {

using COMMON::TavikInvalidParameterException;

// Settings come from a model container: refuse those whose sizes do not fit together before
// anything is sized from them.
const RingtoneConfiguration& checked(const RingtoneConfiguration& c, const Params& p) {
    if (c.step <= 0 || c.step > 16384 || c.workingFrameDuration <= 0 || c.workingSampleRate <= 0 ||
        c.frameCount < 1 || c.frameCount > 64) {
        throw TavikInvalidParameterException(
            "MainCleaner::MainCleaner: step, working rate, frame duration and frame count must be positive.");
    }
    // A hop reads N samples while the loop only checks for 2 × step of them.
    if (p.workingFrameSize != 2 * static_cast<size_t>(c.step)) {
        throw TavikInvalidParameterException(
            "MainCleaner::MainCleaner: working frame size must be twice the step.");
    }
    if (c.filterRangeEnd <= c.filterRangeStart || c.filterRangeEnd > p.workingFrameSize / 2 + 1) {
        throw TavikInvalidParameterException("MainCleaner::MainCleaner: invalid filter range.");
    }
    if (c.compressRate < 0 || c.compressRate > 16) {
        throw TavikInvalidParameterException("MainCleaner::MainCleaner: invalid compress rate.");
    }
    return c;
}

size_t bandFeatureCount(const RingtoneConfiguration& c) {
    const size_t bins = c.filterRangeEnd - c.filterRangeStart;
    return bins * static_cast<size_t>(c.compressRate + 2) / (size_t{1} << (c.compressRate + 1));
}

std::vector<float> makeWindow(size_t n, int32_t windowFuncName) {
    std::vector<float> w(n);
    if (windowFuncName == 3) {
        DSP::WindowFunctions::generateVorbisWindowVector(n, w.data(), w.size());
    } else {
        DSP::WindowFunctions::generateHanningWindowVector(n, w.data(), w.size());
    }
    return w;
}

}  // namespace

MainCleaner::MainCleaner(const Params& params, const RingtoneConfiguration& configuration,
                         const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& inferConfiguration)
    : blas(BLAS::MurelBlas::create()),
      settings(checked(configuration, params)),
      N(params.workingFrameSize),
      inputFifo(10 * static_cast<size_t>(settings.step) + 1),
      window(makeWindow(N, settings.windowFuncName)),
      enThreshold(10, static_cast<size_t>(4000.0 / static_cast<double>(settings.workingFrameDuration)),
                  settings.cutRefEn),
      enThresholdEnabled(configuration.energyThresholdCutEnabled),
      fft(N, 1),
      filterRangeStart(configuration.filterRangeStart),
      filterRangeEnd(configuration.filterRangeEnd),
      meanEnergy(10,
                 static_cast<size_t>(3 * configuration.workingSampleRate) /
                     static_cast<size_t>(configuration.step),
                 configuration.en, configuration.ampl * configuration.ampl, 0.0f, 0.0f),
      spectrum(N / 2 + 1),
      featureWindow((5 * static_cast<size_t>(settings.frameCount) + 5) *
                        (settings.filterRangeEnd - settings.filterRangeStart) +
                    1),
      lastResult(0.0f),
      bandCount(bandFeatureCount(configuration)) {
    inputFifo.pushZeros(static_cast<size_t>(settings.step));
    featureWindow.pushZeros(static_cast<size_t>(settings.frameCount) * bandCount);
    network = INFER::InferenceEngine::getInstance().loadNetwork(inferConfiguration);
}

size_t MainCleaner::maxPushSize() const { return 8 * static_cast<size_t>(settings.step) + 2; }

std::optional<float> MainCleaner::cleanNoise(std::vector<float>& samples) {
    if (samples.size() > maxPushSize()) {
        throw TavikInvalidParameterException("MainCleaner::cleanNoise: at most " +
                                             std::to_string(maxPushSize()) +
                                             " samples can be pushed in one call.");
    }
    skipCurrentFrame = false;
    if (settings.skipFrame && !samples.empty()) {
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
        const float peak = std::max(std::fabs(*lo), std::fabs(*hi));
        skipCurrentFrame = peak > settings.skipFrameThreshold;
    }
    inputFifo.push(samples);
    const size_t step = static_cast<size_t>(settings.step);
    while (inputFifo.size() >= 2 * step) {
        samples.clear();
        preProcess(inputFifo.data(), samples);
        std::optional<float> r = infer(samples);
        lastResult = r;
        inputFifo.consume(step);
        if (!r) {
            return std::nullopt;
        }
    }
    return lastResult;
}

std::optional<float> MainCleaner::mainCleaner(const float* windowSamples, std::vector<float>& scratch) {
    preProcess(windowSamples, scratch);
    return infer(scratch);
}

bool MainCleaner::preProcess(const float* windowSamples, std::vector<float>& features) {
    features.assign(windowSamples, windowSamples + N);
    blas->vectorMultVector(features, window, features);
    if (enThresholdEnabled) {
        enThreshold.setCurrentData(features);
    }
    fft.computeForward(features, spectrum);
    float gain = 1.0f;
    if (settings.rescale) {
        const float e = meanEnergy.setCurrentData(windowSamples, N);
        if (e > 1e-6f) {
            gain = settings.ampl / std::sqrt(e);
        }
    }
    FpCommon::calcRescaleAbsAndFiltr(spectrum, features, gain, filterRangeStart, filterRangeEnd);
    FpCommon::vectorSizeReducer(features, static_cast<size_t>(settings.compressRate));
    FpCommon::calcLogPlusConst(features, settings.lpsEps);
    featureWindow.consume(features.size());
    featureWindow.push(features);
    FpCommon::calcMinusMuDivSd(features, featureWindow, settings.normalizationParams.weight_MU,
                               settings.normalizationParams.weight_SD);
    return true;
}

std::optional<float> MainCleaner::infer(std::vector<float>& features) {
    if (skipCurrentFrame) {
        features.assign(settings.normalizationParams.weight_MU.size(), 1.0f);
        return 0.0f;
    }
    auto& inputs = network->getInputs();
    auto& outputs = network->getOutputs();
    if (inputs.empty() || outputs.empty()) {
        throw COMMON::TavikRuntimeErrorException(
            "MainCleaner::infer: the detector network has no input or no output.");
    }
    network->reshapeTensor(inputs[0], {1, static_cast<int64_t>(features.size())});
    // The model comes from a container: never write past the buffer it offers.
    if (inputs[0].data == nullptr ||
        inputs[0].info.totalNumberOfElements() < static_cast<int64_t>(features.size())) {
        throw COMMON::TavikRuntimeErrorException(
            "MainCleaner::infer: the detector network input is smaller than its features.");
    }
    std::memcpy(inputs[0].data, features.data(), features.size() * sizeof(float));
    network->evaluate();
    if (outputs[0].data == nullptr || outputs[0].info.totalNumberOfElements() < 1) {
        throw COMMON::TavikRuntimeErrorException("MainCleaner::infer: the detector network gave no output.");
    }
    return *static_cast<const float*>(outputs[0].data);
}

}  // namespace RingtoneDetection
}  // namespace Audio
}  // namespace MUREL
