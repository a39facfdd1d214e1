#include "murel_nc_maincleaner.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "murel_assert.h"
#include "murel_dsp_window_functions.h"
#include "murel_exceptions.h"
#include "murel_fp_common.h"
#include "murel_fp_network_feed.h"
#include "murel_inference_engine.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

namespace {

using COMMON::TavikInvalidConfigurationException;
using COMMON::TavikRuntimeErrorException;

// Assertion records name this source and a line. The three checks of the network's layout in
// infer have fixed records (lines 556 to 558; see MUREL_ASSERT_AT); the hop loop's checks
// report the line they stand on.
constexpr const char* kSourceFile = "src/frame_processors/nc/src/murel_nc_maincleaner";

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

FpCommon::FeatureFrontEndSettings frontEndSettings(const NCConfiguration& c, const Params& p) {
    FpCommon::FeatureFrontEndSettings s;
    s.window = FpCommon::vorbisWindow(p.workingFrameSize);
    s.step = static_cast<size_t>(c.step);
    s.workingSampleRate = p.workingSampleRate;
    s.workingFrameDuration = p.workingFrameDuration;
    s.filterRangeStart = c.rescaleRange.filterRangeStart;
    s.filterRangeEnd = c.rescaleRange.filterRangeEnd;
    s.compressRate = static_cast<size_t>(c.compressRate);
    s.lpsEps = c.lpsEps;
    s.frameCount = static_cast<size_t>(c.frameCount);
    s.mean = c.normalizationParams.weight_MU;
    s.deviation = c.normalizationParams.weight_SD;
    s.rescale = c.rescaleRange.rescale;
    s.amplitude = c.rescaleRange.ampl;
    s.rescaleEnergyFloor = c.rescaleRange.en;
    s.freezeHighEnergy = c.znr.freezeHighEnThr;
    s.freezeLowEnergy = c.znr.freezeLowEnThr;
    s.levelReleaseHalfLife = c.znr.halfLifeInSec;
    s.energyTrackerEnabled = c.energyThresholdCut.enable;
    s.energyTrackerThreshold = c.energyThresholdCut.cutRefEn;
    s.primeWithSilence = true;
    return s;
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
      inputFifo(step, step),
      outputFifo(step, params_.delaySize),
      resultSize(params_.workingInputFrameSize),
      blas(BLAS::MurelBlas::create()),
      frontEnd(frontEndSettings(configuration, params_), blas),
      synthesis(frontEnd.window(), blas),
      enThresholdEnabled(configuration.energyThresholdCut.enable),
      filterRangeStart(configuration.rescaleRange.filterRangeStart),
      filterRangeEnd(configuration.rescaleRange.filterRangeEnd),
      coefficientNumber(configuration.rescaleRange.coefficientNumber),
      smoothCoef(configuration.smoothCoef),
      backgroundSpeakerFix(configuration.backgroundSpeakerFix.cutStartDB,
                           configuration.backgroundSpeakerFix.cutEndDB,
                           static_cast<size_t>(configuration.backgroundSpeakerFix.runFrameCount),
                           static_cast<size_t>(configuration.backgroundSpeakerFix.runMinLen),
                           configuration.backgroundSpeakerFix.utteranceLen,
                           configuration.backgroundSpeakerFix.varWindMode, params_.workingFrameDuration,
                           frontEnd.window()) {
    if (configuration.csdEnabled) {
        csdWindow = FpCommon::vorbisWindow(2 * positiveSize(configuration.csdConfig.step, "csdConfig.step"));
    }
    network = INFER::InferenceEngine::getInstance().loadNetwork(nc);
    if (configuration.vadEnabled) {
        initVad(configuration, vad);
    }
    if (configuration.csdEnabled) {
        initCsd(configuration, csd);
    }
    statsCalculator = std::make_unique<NvStats::NvStatsCalculator>(params.inputFrameDuration);

    const size_t bins = static_cast<size_t>(coefficientNumber);
    gains.reserve(bins);
    previousGains.reserve(bins);
    mask.reserve(bins);
    maskedSpectrum.reserve(frontEnd.spectrum().size());
    resynthesis.reserve(fftSize);
    maskedNoise.reserve(fftSize);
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

// ---- one call ----

std::optional<std::vector<float>> MainCleaner::cleanNoise(std::vector<float>& frame) {
    cleanNoiseInPlace(frame);
    return frame;
}

void MainCleaner::cleanNoiseInPlace(std::vector<float>& frame) {
    if (frame.size() != resultSize) {
        throw COMMON::TavikInvalidParameterException("MainCleaner::cleanNoise: the frame must hold " +
                                                     std::to_string(resultSize) + " samples.");
    }
    const bool stats = !perFrameConfiguration.skipPerFrameStats;
    decideSkip(frame);
    pushInput(frame, stats);

    size_t hops = 0;
    hopsInLastCall = 0;
    while (inputFifo.holdsWindow()) {
        ++hopsInLastCall;
        runHop(frame, stats);
        if (stats) {
            statsCalculator->updateSumStats();
            ++hops;
        }
        inputFifo.advance();
        outputFifo.overlapAdd(frame);
    }
    outputFifo.take(frame, resultSize);
    if (stats) {
        finishStatistics(hops);
    }
}

// A loud frame bypasses the network in every hop of its call.
void MainCleaner::decideSkip(const std::vector<float>& frame) {
    skipCurrentFrame = false;
    if (configuration.skipFrame.skip && !frame.empty()) {
        const auto [lo, hi] = std::minmax_element(frame.begin(), frame.end());
        skipCurrentFrame = std::max(std::fabs(*lo), std::fabs(*hi)) > configuration.skipFrame.threshold;
    }
}

void MainCleaner::pushInput(const std::vector<float>& frame, bool stats) {
    inputFifo.push(frame);
    if (configuration.vadEnabled) {
        vadResampler->resample(frame, resampled);
        vadFifo->push(resampled);
    }
    if (stats) {
        statsCalculator->resetEnergies();
        if (inputFifo.holdsWindow()) {
            statsCalculator->resetSumEnergies();
        }
    }
}

// One hop on the 2 x step samples at the input FIFO's read position; `hop` receives the
// windowed resynthesis. The voice-activity detector, when present, opens or closes it.
void MainCleaner::runHop(std::vector<float>& hop, bool stats) {
    hop.clear();
    if (configuration.vadEnabled) {
        MUREL_ASSERT(vadFifo->size() >= 2 * static_cast<size_t>(configuration.vadConfig.step),
                     "Invalid VAD buffer size");
        std::optional<float> p = vadDetector->mainCleaner(vadFifo->data(), hop);
        vadFifo->consume(static_cast<size_t>(configuration.vadConfig.step));
        if (!(p.has_value() && *p >= 0.5f)) {
            closedHop(hop, stats);
            return;
        }
        hop.clear();
    }
    preProcess(inputFifo.data(), hop);
    infer(hop);
    postProcess(hop);
}

// A hop the detector closed is silent whatever the level; all of its input counts as noise.
void MainCleaner::closedHop(std::vector<float>& hop, bool stats) {
    hop.assign(2 * step, 0.0f);
    if (stats) {
        auto& record = statsCalculator->getStats();
        record.noise = FpCommon::meanSquareInUnitScale(inputFifo.data(), 2 * step);
        record.voice = 0.0;
    }
}

// The frame's classifier probability is the mean over its hops; -1 without a classifier.
void MainCleaner::finishStatistics(size_t hops) {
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

// ---- one hop ----

bool MainCleaner::preProcess(const float* samples, std::vector<float>& features) {
    frozen = false;
    frontEnd.analyse(samples, features);
    frozen = frontEnd.frozen(samples);
    if (frozen) {
        // A frozen hop feeds the network nothing and leaves the feature window as it was.
        features.assign(step, 0.0f);
        FpCommon::vectorSizeReducer(features, static_cast<size_t>(configuration.compressRate));
        std::fill(features.begin(), features.end(), 0.0f);
    } else {
        frontEnd.features(samples, features);
    }
    if (hopObserver) {
        hopObserver(features, frozen);
    }
    return true;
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
        inputShape[1] = static_cast<int64_t>(data.size());
        network->reshapeTensor(input, inputShape);
    }
    checkFp32(input);
    FpCommon::evaluateNetwork(*network, {{data.data(), data.size()}}, "MainCleaner::infer");

    const INFER::Tensor& output = outputs[0];
    if (output.info.shape.size() < 2 || output.info.shape[1] <= 0 ||
        output.info.totalNumberOfElements() != output.info.shape[1]) {
        throw TavikRuntimeErrorException("MainCleaner::infer: the network output is not one row of gains.");
    }
    const FpCommon::TensorValues gainsOut =
        FpCommon::tensorValues(output, static_cast<size_t>(output.info.shape[1]), "MainCleaner::infer");
    checkFp32(output);
    data.assign(gainsOut.values, gainsOut.values + gainsOut.count);
    return true;
}

bool MainCleaner::postProcess(std::vector<float>& data) {
    const bool classify = configuration.csdEnabled && !perFrameConfiguration.skipPerFrameStats;
    expandGains(data, classify);
    shapeGains(classify);
    // From here on the hop's gains live in previousGains: the threshold, the energy cut and
    // the level blend below stay in them for the next hop's smoothing.
    std::vector<float>& hopGains = previousGains;
    if (configuration.enableRmThreshold) {
        FpCommon::applyRmThreshold(hopGains, configuration.rmThreshold);
    }
    if (enThresholdEnabled) {
        frontEnd.energyTracker().applyEnThreshold(hopGains);
    }
    if (!perFrameConfiguration.skipPerFrameStats) {
        measureVoiceAndNoise(hopGains);
    }
    FpCommon::blendTowardsUnity(hopGains, perFrameConfiguration.suppressionLevel);
    resynthesize(hopGains);
    if (classify) {
        feedClassifier();
    }
    if (configuration.clipFix.apply) {
        FpCommon::applyClipFix(resynthesis, configuration.clipFix.point);
    }
    data.assign(resynthesis.begin(), resynthesis.end());
    return true;
}

// F band gains to one gain per spectrum bin (zero outside the filter range); with the
// classifier on, its noise mask 1 - gain as well.
void MainCleaner::expandGains(const std::vector<float>& bandGains, bool classify) {
    gains.assign(bandGains.begin(), bandGains.end());
    FpCommon::vectorSizeEnlarger(gains, static_cast<size_t>(configuration.compressRate));
    if (classify) {
        mask.resize(gains.size());
        for (size_t i = 0; i < gains.size(); ++i) {
            mask[i] = 1.0f - gains[i];
        }
        FpCommon::calcRmAddNulls(mask, filterRangeStart, filterRangeEnd, coefficientNumber);
    }
    FpCommon::calcRmAddNulls(gains, filterRangeStart, filterRangeEnd, coefficientNumber);
}

// Squared (or smoothly switched) gains, the upper half squared again, smoothed over hops;
// the result becomes previousGains.
void MainCleaner::shapeGains(bool classify) {
    if (configuration.smoothRmModify) {
        FpCommon::calcRmSmoothModify(1.0, 3.0, 0.05, gains);
    } else {
        FpCommon::calcRmPow(gains, 2.0f, 0, 0);
    }
    if (classify) {
        for (float& m : mask) {
            m = std::pow(m, configuration.csdConfig.rmPower);
        }
    }
    if (configuration.highFreqSmooth) {
        FpCommon::calcRmPow(gains, 2.0f, gains.size() / 2, 0);
    }
    if (!(smoothCoef == 1.0f) && !previousGains.empty()) {
        FpCommon::calcRmSmooth(previousGains, gains, coefficientNumber, smoothCoef);
    }
    std::swap(gains, previousGains);
}

// Energies of what the gains keep and of what they take away, before the level blend, in the
// unit scale. By Parseval's theorem the mean square of a resynthesised hop is the weighted sum
// of its spectrum's squared magnitudes (bins 1 .. N/2 - 1 stand for their mirror images too),
// so neither signal has to be transformed back.
void MainCleaner::measureVoiceAndNoise(const std::vector<float>& hopGains) {
    const auto& spectrum = frontEnd.spectrum();
    const size_t bins = std::min(spectrum.size(), hopGains.size());
    double voice = 0.0;
    double noise = 0.0;
    for (size_t k = 0; k < bins; ++k) {
        const double power = static_cast<double>(std::norm(spectrum[k])) * ((k == 0 || 2 * k == fftSize) ? 1.0 : 2.0);
        const double kept = hopGains[k];
        voice += power * kept * kept;
        noise += power * (1.0 - kept) * (1.0 - kept);
    }
    const double n = static_cast<double>(fftSize);
    const double unit = FpCommon::kSampleToUnitScale;
    const double scale = unit * unit / (n * n);
    auto& record = statsCalculator->getStats();
    record.voice = voice * scale;
    record.noise = noise * scale;
}

// The masked spectrum (or, during a ringtone, the hop's own) back to windowed samples.
void MainCleaner::resynthesize(const std::vector<float>& hopGains) {
    const auto& spectrum = frontEnd.spectrum();
    std::vector<float>& out = resynthesis;
    if (perFrameConfiguration.ringtoneDetected) {
        synthesis.inverse(frontEnd.fft(), spectrum, out);
    } else {
        blas->vectorMultVector(spectrum, hopGains, maskedSpectrum);
        synthesis.inverse(frontEnd.fft(), maskedSpectrum, out);
    }
    if (perFrameConfiguration.applyBackgroundSpeakerFix) {
        backgroundSpeakerFix.frameCompute(out);
    }
    if (configuration.volumeUp.apply) {
        FpCommon::inplaceVolumeUp(out, configuration.volumeUp.perc);
    }
    synthesis.applyWindow(out);
}

// The masked noise of the hop, at the classifier's rate, overlap-added into a window of two
// classifier hops; from the second hop on the classifier runs on it.
void MainCleaner::feedClassifier() {
    blas->vectorMultVector(frontEnd.spectrum(), mask, maskedSpectrum);
    frontEnd.fft().computeBackward(maskedSpectrum, maskedNoise);
    csdResampler->resample(maskedNoise, resampled);
    if (resampled.size() != csdWindow.size()) {
        throw TavikRuntimeErrorException(
            "MainCleaner::postProcess: the classifier window does not match its resampled hop.");
    }
    blas->vectorMultVector(resampled, csdWindow, resampled);
    const size_t s = static_cast<size_t>(configuration.csdConfig.step);
    if (csdBuffer.empty()) {
        csdBuffer = resampled;
        return;
    }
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

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
