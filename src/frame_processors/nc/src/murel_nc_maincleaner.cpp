#include "murel_nc_maincleaner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "murel_assert.h"
#include "murel_dsp_window_functions.h"
#include "murel_exceptions.h"
#include "murel_fp_common.h"
#include "murel_inference_engine.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

namespace {

using COMMON::TavikInvalidConfigurationException;
using COMMON::TavikRuntimeErrorException;

constexpr const char* kSourceFile = "src/frame_processors/nc/src/murel_nc_maincleaner";
constexpr float kSampleScale = 3.0517578125e-05f;  // 1 / 32768

// The configuration comes from a model container. Sizes that do not fit together would make
// the hop loop read or write outside its buffers, so they are refused before anything is
// sized from them.
const NCConfiguration& checked(const NCConfiguration& c, const Params& p) {
    auto fail = [](const std::string& what) {
        throw TavikInvalidConfigurationException("MainCleaner::MainCleaner: " + what);
    };
    // Generous bounds: far beyond any speech model, small enough that nothing sized from
    // them can exhaust memory.
    if (c.step <= 0 || c.step > 16384 || c.frameCount < 1 || c.frameCount > 64 || c.compressRate < 0 ||
        c.compressRate > 16) {
        fail("step, frameCount and compressRate are out of range.");
    }
    const size_t step = static_cast<size_t>(c.step);
    if (p.workingFrameSize != 2 * step) {
        fail("the working frame must hold two steps.");
    }
    const auto& r = c.rescaleRange;
    if (r.filterRangeEnd <= r.filterRangeStart || r.filterRangeEnd > p.workingFrameSize / 2 + 1 ||
        r.coefficientNumber < static_cast<int32_t>(r.filterRangeEnd)) {
        fail("the filter range does not fit the spectrum.");
    }
    if (p.workingInputFrameSize == 0 || p.workingInputFrameSize > 8 * step) {
        fail("the stream frame does not fit the working frame.");
    }
    // A shorter delay hands out samples whose second window has not been added yet.
    if (p.delaySize < FpCommon::minimumOverlapAddDelay(p.workingInputFrameSize, step)) {
        fail("a delay of " + std::to_string(p.delaySize) + " samples is too short for the hops.");
    }
    return c;
}

size_t bandCount(const NCConfiguration& c) {
    const size_t bins = c.rescaleRange.filterRangeEnd - c.rescaleRange.filterRangeStart;
    return bins * static_cast<size_t>(c.compressRate + 2) / (size_t{1} << (c.compressRate + 1));
}

std::vector<float> vorbisWindow(size_t n) {
    std::vector<float> w(n);
    DSP::WindowFunctions::generateVorbisWindowVector(n, w.data(), w.size());
    return w;
}

void checkFp32(const INFER::Tensor& tensor) {
    if (tensor.info.precision == INFER::TensorPrecision::FP32) {
        return;
    }
    if (tensor.info.precision == INFER::TensorPrecision::FP16) {
        throw TavikRuntimeErrorException("FP16 models are not supported on this platform.");
    }
    throw TavikRuntimeErrorException(
        "Noise cancelling networks only support float32 and float16 precisions.");
}

RingtoneDetection::RingtoneConfiguration detectorSettings(const DetectorConfig& d, int32_t windowFuncName) {
    RingtoneDetection::RingtoneConfiguration s;
    s.skipFrameThreshold = 0.0f;
    s.skipFrame = false;
    s.cutRefEn = d.energyThresholdCut.cutRefEn;
    s.energyThresholdCutEnabled = d.energyThresholdCut.enable;
    s.filterRangeStart = d.rescaleRange.filterRangeStart;
    s.filterRangeEnd = d.rescaleRange.filterRangeEnd;
    s.coefficientNumber = d.rescaleRange.coefficientNumber;
    s.en = d.rescaleRange.en;
    s.ampl = d.rescaleRange.ampl;
    s.rescale = d.rescaleRange.rescale;
    s.normalizationParams.weight_MU = d.normalizationParams.weight_MU;
    s.normalizationParams.weight_SD = d.normalizationParams.weight_SD;
    s.workingSampleRate = d.workingSampleRate;
    s.workingFrameDuration = d.workingFrameDuration;
    s.step = d.step;
    s.compressRate = d.compressRate;
    s.lpsEps = d.lpsEps;
    s.frameCount = d.frameCount;
    s.windowFuncName = windowFuncName;
    return s;
}

RingtoneDetection::Params detectorGeometry(const DetectorConfig& d) {
    RingtoneDetection::Params p;
    p.workingSampleRate = static_cast<size_t>(d.workingSampleRate);
    p.workingFrameDuration = static_cast<size_t>(d.workingFrameDuration);
    p.workingFrameSize = static_cast<size_t>(static_cast<double>(d.workingSampleRate) *
                                             static_cast<double>(d.workingFrameDuration) / 1000.0);
    return p;
}

size_t positiveSize(int32_t v, const char* what) {
    if (v <= 0) {
        throw TavikInvalidConfigurationException(std::string("MainCleaner::MainCleaner: ") + what +
                                                 " must be positive.");
    }
    return static_cast<size_t>(v);
}

}  // namespace

MainCleaner::MainCleaner(const Params& params_, const NCConfiguration& configuration_,
                         const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& nc,
                         const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& vad,
                         const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& csd)
    : configuration(checked(configuration_, params_)),
      params(params_),
      fftSize(params_.workingFrameSize),
      step(static_cast<size_t>(configuration_.step)),
      inputFifo(10 * step + 1),
      outputFifo(10 * step + 1),
      resultSize(params_.workingInputFrameSize),
      window(vorbisWindow(fftSize)),
      enThreshold(10, static_cast<size_t>(4000.0 / static_cast<double>(params_.workingFrameDuration)),
                  configuration.energyThresholdCut.cutRefEn),
      enThresholdEnabled(configuration.energyThresholdCut.enable),
      fft(fftSize, 1),
      filterRangeStart(configuration.rescaleRange.filterRangeStart),
      filterRangeEnd(configuration.rescaleRange.filterRangeEnd),
      meanEnergy(10, (3 * params_.workingSampleRate) / step, configuration.rescaleRange.en,
                 configuration.rescaleRange.ampl * configuration.rescaleRange.ampl,
                 configuration.znr.freezeHighEnThr, configuration.znr.freezeLowEnThr),
      coefficientNumber(configuration.rescaleRange.coefficientNumber),
      smoothCoef(configuration.smoothCoef),
      backgroundSpeakerFix(configuration.backgroundSpeakerFix.cutStartDB,
                           configuration.backgroundSpeakerFix.cutEndDB,
                           static_cast<size_t>(configuration.backgroundSpeakerFix.runFrameCount),
                           static_cast<size_t>(configuration.backgroundSpeakerFix.runMinLen),
                           configuration.backgroundSpeakerFix.utteranceLen,
                           configuration.backgroundSpeakerFix.varWindMode, params_.workingFrameDuration,
                           window),
      spectrum(fftSize / 2 + 1),
      featureWindow((5 * static_cast<size_t>(configuration.frameCount) + 5) *
                        (filterRangeEnd - filterRangeStart) +
                    1),
      blas(BLAS::MurelBlas::create()) {
    if (configuration.csdEnabled) {
        csdWindow = vorbisWindow(2 * positiveSize(configuration.csdConfig.step, "csdConfig.step"));
    }
    network = INFER::InferenceEngine::getInstance().loadNetwork(nc);
    if (configuration.vadEnabled) {
        initVad(configuration, vad);
    }
    if (configuration.csdEnabled) {
        initCsd(configuration, csd);
    }
    inputFifo.pushZeros(step);
    outputFifo.pushZeros(params.delaySize);
    featureWindow.pushZeros(static_cast<size_t>(configuration.frameCount) * bandCount(configuration));
    statsCalculator = std::make_unique<NvStats::NvStatsCalculator>(params.inputFrameDuration);

    const size_t bins = static_cast<size_t>(coefficientNumber);
    gains.reserve(bins);
    previousGains.reserve(bins);
    mask.reserve(bins);
    inverseGains.reserve(bins);
    maskedSpectrum.reserve(spectrum.size());
    resynthesis.reserve(fftSize);
    energyScratch.reserve(fftSize);
}

void MainCleaner::initVad(const NCConfiguration& c,
                          const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& vad) {
    const size_t vadStep = positiveSize(c.vadConfig.step, "vadConfig.step");
    const size_t vadRate = positiveSize(c.vadConfig.workingSampleRate, "vadConfig.workingSampleRate");
    // The VAD FIFO receives one stream frame per call and gives up one VAD step per hop; a
    // detector hop of another duration than the canceller's would starve or overfill it.
    if (vadStep * params.workingSampleRate != step * vadRate) {
        throw TavikInvalidConfigurationException(
            "MainCleaner::initVad: the detector hop must last as long as the canceller hop.");
    }
    vadFifo = std::make_unique<Containers::CyclicBlockData>(10 * vadStep + 1);
    vadResampler = std::make_unique<DSP::Resampler>(params.workingSampleRate, vadRate,
                                                    DSP::Resampler::Mono, DSP::Resampler::Q2);
    vadDetector = std::make_unique<RingtoneDetection::MainCleaner>(detectorGeometry(c.vadConfig),
                                                                   detectorSettings(c.vadConfig, 0), vad);
    vadFifo->pushZeros(vadStep);
}

void MainCleaner::initCsd(const NCConfiguration& c,
                          const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& csd) {
    const size_t csdRate = positiveSize(c.csdConfig.workingSampleRate, "csdConfig.workingSampleRate");
    csdResampler = std::make_unique<DSP::Resampler>(params.workingSampleRate, csdRate,
                                                    DSP::Resampler::Mono, DSP::Resampler::Q2);
    csdDetector = std::make_unique<RingtoneDetection::MainCleaner>(detectorGeometry(c.csdConfig),
                                                                   detectorSettings(c.csdConfig, 3), csd);
}

double MainCleaner::meanSquare(const float* samples, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const float x = samples[i] * kSampleScale;
        sum += static_cast<double>(x) * static_cast<double>(x);
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

std::optional<std::vector<float>> MainCleaner::cleanNoise(std::vector<float>& frame) {
    if (frame.size() != resultSize) {
        throw COMMON::TavikInvalidParameterException("MainCleaner::cleanNoise: the frame must hold " +
                                                     std::to_string(resultSize) + " samples.");
    }
    const bool stats = !perFrameConfiguration.skipPerFrameStats;

    skipCurrentFrame = false;
    if (configuration.skipFrame.skip && !frame.empty()) {
        const auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
        skipCurrentFrame = std::max(std::fabs(*lo), std::fabs(*hi)) > configuration.skipFrame.threshold;
    }

    inputFifo.push(frame);
    if (configuration.vadEnabled) {
        vadResampler->resample(frame, resampled);
        vadFifo->push(resampled);
    }
    if (stats) {
        statsCalculator->resetEnergies();
        if (inputFifo.size() >= 2 * step) {
            statsCalculator->resetSumEnergies();
        }
    }

    size_t hops = 0;
    hopsInLastCall = 0;
    while (inputFifo.size() >= 2 * step) {
        ++hopsInLastCall;
        frame.clear();
        if (configuration.vadEnabled) {
            MUREL_ASSERT(vadFifo->size() >= 2 * static_cast<size_t>(configuration.vadConfig.step),
                         "Invalid VAD buffer size");
            std::optional<float> p = vadDetector->mainCleaner(vadFifo->data(), frame);
            vadFifo->consume(static_cast<size_t>(configuration.vadConfig.step));
            if (p.has_value() && *p >= 0.5f) {
                frame.clear();
                preProcess(inputFifo.data(), frame);
                infer(frame);
                postProcess(frame);
            } else {
                frame.assign(2 * step, 0.0f);
                if (stats) {
                    auto& record = statsCalculator->getStats();
                    record.noise = meanSquare(inputFifo.data(), 2 * step);
                    record.voice = 0.0;
                }
            }
        } else {
            preProcess(inputFifo.data(), frame);
            infer(frame);
            postProcess(frame);
        }
        if (stats) {
            statsCalculator->updateSumStats();
            ++hops;
        }
        inputFifo.consume(step);

        outputFifo.pushZeros(step);
        MUREL_ASSERT(frame.size() == 2 * step && outputFifo.size() >= 2 * step, "Invalid output size");
        float* overlap = outputFifo.data() + (outputFifo.size() - 2 * step);
        for (size_t i = 0; i < 2 * step; ++i) {
            overlap[i] += frame[i];
        }
    }

    MUREL_ASSERT(outputFifo.size() >= resultSize, "Invalid output size");
    frame.assign(outputFifo.data(), outputFifo.data() + resultSize);
    outputFifo.consume(resultSize);

    if (stats) {
        auto& record = statsCalculator->getStats();
        if (!configuration.csdEnabled) {
            record.csdProbability = -1.0;
        } else {
            auto& sum = statsCalculator->getSumStats();
            if (hops >= 2) {
                sum.csdProbability /= static_cast<double>(hops);
            }
            record.csdProbability = sum.csdProbability;
        }
        statsCalculator->updateStats(perFrameConfiguration.publishSessionStats);
    }
    return frame;
}

bool MainCleaner::preProcess(const float* samples, std::vector<float>& features) {
    frozen = false;
    features.assign(samples, samples + fftSize);
    blas->vectorMultVector(features, window, features);
    if (enThresholdEnabled) {
        enThreshold.setCurrentData(features);
    }
    fft.computeForward(features, spectrum);

    if (configuration.znr.freezeHighEnThr > 0.0f && configuration.znr.freezeLowEnThr > 0.0f) {
        frozen = meanEnergy.getFreezeStatus(samples, fftSize);
        if (frozen) {
            features.assign(step, 0.0f);
            FpCommon::vectorSizeReducer(features, static_cast<size_t>(configuration.compressRate));
            std::fill(features.begin(), features.end(), 0.0f);
            if (hopObserver) {
                hopObserver(features, true);
            }
            return true;
        }
    }

    float gain = 1.0f;
    if (configuration.rescaleRange.rescale) {
        const float e = meanEnergy.setCurrentData(samples, fftSize);
        if (e > 1e-6f) {
            gain = configuration.rescaleRange.ampl / std::sqrt(e);
        }
    }
    FpCommon::calcRescaleAbsAndFiltr(spectrum, features, gain, filterRangeStart, filterRangeEnd);
    FpCommon::vectorSizeReducer(features, static_cast<size_t>(configuration.compressRate));
    FpCommon::calcLogPlusConst(features, configuration.lpsEps);
    normalize(features);
    if (hopObserver) {
        hopObserver(features, false);
    }
    return true;
}

void MainCleaner::normalize(std::vector<float>& features) {
    const size_t f = features.size();
    featureWindow.consume(f);
    if (!featureWindowPrimed) {
        if (configuration.frameCount >= 2) {
            const size_t older = static_cast<size_t>(configuration.frameCount - 1) * f;
            featureWindow.consume(older);
            const float floorValue = std::log(0.0f + configuration.lpsEps);
            for (size_t i = 0; i < older; ++i) {
                featureWindow.push(&floorValue, 1);
            }
        }
        featureWindowPrimed = true;
    }
    featureWindow.push(features);
    FpCommon::calcMinusMuDivSd(features, featureWindow, configuration.normalizationParams.weight_MU,
                               configuration.normalizationParams.weight_SD);
}

bool MainCleaner::infer(std::vector<float>& data) {
    if (frozen) {
        return true;
    }
    if (skipCurrentFrame) {
        data.assign(configuration.normalizationParams.weight_MU.size(), 1.0f);
        return true;
    }
    auto& inputs = network->getInputs();
    auto& outputs = network->getOutputs();
    if (!((inputs.size() == 2 && outputs.size() == 2) || (inputs.size() == 1 && outputs.size() == 1))) {
        COMMON::handleAssert("Invalid input sizes.", kSourceFile, 556, "infer");
    }
    if (inputs[0].getName() != "Input") {
        COMMON::handleAssert("Invalid input name.", kSourceFile, 557, "infer");
    }
    if (outputs[0].getName() != "Output") {
        COMMON::handleAssert("Invalid output name.", kSourceFile, 558, "infer");
    }
    INFER::Tensor& input = inputs[0];
    if (input.isDynamic()) {
        network->reshapeTensor(input, {1, static_cast<int64_t>(data.size())});
    }
    checkFp32(input);
    // The network comes from a container: its buffers must hold what is copied in and out.
    if (input.data == nullptr || input.info.totalNumberOfElements() < static_cast<int64_t>(data.size())) {
        throw TavikRuntimeErrorException("MainCleaner::infer: the network takes " +
                                         std::to_string(input.info.totalNumberOfElements()) +
                                         " inputs, the features are " + std::to_string(data.size()) + ".");
    }
    std::memcpy(input.data, data.data(), data.size() * sizeof(float));
    network->evaluate();

    const INFER::Tensor& output = outputs[0];
    if (output.info.shape.size() < 2 || output.info.shape[1] <= 0 || output.data == nullptr ||
        output.info.totalNumberOfElements() != output.info.shape[1]) {
        throw TavikRuntimeErrorException("MainCleaner::infer: the network output is not one row of gains.");
    }
    data.resize(static_cast<size_t>(output.info.shape[1]), 0.0f);
    checkFp32(output);
    std::memcpy(data.data(), output.data, data.size() * sizeof(float));
    return true;
}

bool MainCleaner::postProcess(std::vector<float>& data) {
    const auto& cfg = perFrameConfiguration;
    const bool classify = configuration.csdEnabled && !cfg.skipPerFrameStats;
    std::vector<float>& g = gains;
    g.assign(data.begin(), data.end());

    FpCommon::vectorSizeEnlarger(g, static_cast<size_t>(configuration.compressRate));
    if (classify) {
        mask.resize(g.size());
        for (size_t i = 0; i < g.size(); ++i) {
            mask[i] = 1.0f - g[i];
        }
        FpCommon::calcRmAddNulls(mask, filterRangeStart, filterRangeEnd, coefficientNumber);
    }
    FpCommon::calcRmAddNulls(g, filterRangeStart, filterRangeEnd, coefficientNumber);
    if (configuration.smoothRmModify) {
        FpCommon::calcRmSmoothModify(1.0, 3.0, 0.05, g);
    } else {
        FpCommon::calcRmPow(g, 2.0f, 0, 0);
    }
    if (classify) {
        for (float& m : mask) {
            m = std::pow(m, configuration.csdConfig.rmPower);
        }
    }
    if (configuration.highFreqSmooth) {
        FpCommon::calcRmPow(g, 2.0f, g.size() / 2, 0);
    }
    if (!(smoothCoef == 1.0f) && !previousGains.empty()) {
        FpCommon::calcRmSmooth(previousGains, g, coefficientNumber, smoothCoef);
    }
    std::swap(gains, previousGains);
    std::vector<float>& hopGains = previousGains;

    if (configuration.enableRmThreshold) {
        FpCommon::applyRmThreshold(hopGains, configuration.rmThreshold);
    }
    if (enThresholdEnabled) {
        enThreshold.applyEnThreshold(hopGains);
    }

    if (!cfg.skipPerFrameStats) {
        auto& record = statsCalculator->getStats();
        blas->vectorMultVector(spectrum, hopGains, maskedSpectrum);
        fft.computeBackward(maskedSpectrum, energyScratch);
        record.voice = meanSquare(energyScratch.data(), energyScratch.size());
        inverseGains.resize(hopGains.size());
        for (size_t i = 0; i < hopGains.size(); ++i) {
            inverseGains[i] = 1.0f - hopGains[i];
        }
        blas->vectorMultVector(spectrum, inverseGains, maskedSpectrum);
        fft.computeBackward(maskedSpectrum, energyScratch);
        record.noise = meanSquare(energyScratch.data(), energyScratch.size());
    }

    const float level = cfg.suppressionLevel;
    if (level < 99.99999f) {
        const float a = level / 100.0f;
        const float b = (100.0f - level) / 100.0f;
        for (float& x : hopGains) {
            x = x * a + b;
        }
    }

    std::vector<float>& out = resynthesis;
    if (cfg.ringtoneDetected) {
        fft.computeBackward(spectrum, out);
    } else {
        blas->vectorMultVector(spectrum, hopGains, maskedSpectrum);
        fft.computeBackward(maskedSpectrum, out);
    }
    if (cfg.applyBackgroundSpeakerFix) {
        backgroundSpeakerFix.frameCompute(out);
    }
    if (configuration.volumeUp.apply) {
        FpCommon::inplaceVolumeUp(out, configuration.volumeUp.perc);
    }
    blas->vectorMultVector(out, window, out);

    if (classify) {
        blas->vectorMultVector(spectrum, mask, maskedSpectrum);
        fft.computeBackward(maskedSpectrum, energyScratch);
        csdResampler->resample(energyScratch, resampled);
        if (resampled.size() != csdWindow.size()) {
            throw TavikRuntimeErrorException(
                "MainCleaner::postProcess: the classifier window does not match its resampled hop.");
        }
        blas->vectorMultVector(resampled, csdWindow, resampled);
        const size_t s = static_cast<size_t>(configuration.csdConfig.step);
        if (csdBuffer.empty()) {
            csdBuffer = resampled;
        } else {
            if (s < csdBuffer.size()) {
                for (size_t j = 0; j < resampled.size() - s && j < csdBuffer.size() - s; ++j) {
                    csdBuffer[s + j] += resampled[j];
                }
            }
            std::optional<float> p = csdDetector->mainCleaner(csdBuffer.data(), detectorScratch);
            statsCalculator->getStats().csdProbability = static_cast<double>(p.value());
            csdBuffer.erase(csdBuffer.begin(), csdBuffer.begin() + static_cast<std::ptrdiff_t>(std::min(s, csdBuffer.size())));
            csdBuffer.insert(csdBuffer.end(), resampled.begin() + static_cast<std::ptrdiff_t>(std::min(s, resampled.size())),
                             resampled.end());
        }
    }
    if (configuration.clipFix.apply) {
        FpCommon::applyClipFix(out, configuration.clipFix.point);
    }
    data.assign(out.begin(), out.end());
    return true;
}

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
