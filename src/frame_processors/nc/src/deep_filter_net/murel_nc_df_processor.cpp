#include "deep_filter_net/murel_nc_df_processor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_fp_common.h"
#include "murel_fp_network_feed.h"
#include "murel_inference_engine.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

namespace {

// Assertion records name this source and fixed line numbers: hosts see them, so they stay
// as they are when the code around them moves.
constexpr const char* kSourceFile = "src/frame_processors/nc/src/deep_filter_net/murel_nc_df_processor";
// Working rates the canceller runs at; the top bounds every buffer sized from the rate.
constexpr size_t kMinWorkingSampleRate = 8000;
constexpr size_t kMaxWorkingSampleRate = 48000;

bool fromImage(const Configuration& c) { return c.modelImage != nullptr && c.modelImageSize != 0; }

// Element count of a tensor whose shape is fixed; -1 while any dimension is open.
int64_t fixedElementCount(const INFER::Tensor& tensor) {
    if (INFER::TensorInfo::isDynamicDimensions(tensor.info.shape)) {
        return -1;
    }
    return tensor.info.totalNumberOfElements();
}

[[noreturn]] void refuseNetwork(const std::string& reason) {
    throw COMMON::TavikModelLoadingException("DfProcessor::initInferEngine(): " + reason);
}

}  // namespace

DfProcessor::DfProcessor(const StreamDescriptor& descriptor, const Configuration& configuration_)
    : configuration(configuration_) {
    inputSampleRate = static_cast<size_t>(descriptor.rate);
    inputFrameDuration = static_cast<size_t>(descriptor.duration);
    inputFrameSize = FpCommon::getSampleCount(inputFrameDuration, inputSampleRate);

    const std::shared_ptr<INFER::ExecutableNetworkConfiguration> inferenceConfiguration = readAndInitParams();
    initProcessor(descriptor);
    initInferEngine(inferenceConfiguration);

    statsCalculator = std::make_shared<NvStats::NvStatsCalculator>(inputFrameDuration);
    preprocessor = std::make_unique<DfPreprocessor>(preprocessorParams);
    postprocessor = std::make_unique<DfPostprocessor>(postprocessorParams);

    inputFifo = std::make_unique<FpCommon::HopFifo>(step, step);
    outputFifo = std::make_unique<FpCommon::HopFifo>(step, delaySize);
    energyFifo = std::make_unique<FpCommon::HopFifo>(step, delaySize);
    firstEvaluation = true;

    resampled.reserve(workingInputFrameSize);
    window.resize(workingFrameSize);
    extracted.resize(workingInputFrameSize);
}

DfProcessor::~DfProcessor() = default;

std::shared_ptr<INFER::ExecutableNetworkConfiguration> DfProcessor::readAndInitParams() {
    std::unique_ptr<DfFrameProcessorConfigReader> reader =
        fromImage(configuration)
            ? std::make_unique<DfFrameProcessorConfigReader>(configuration.modelImage, configuration.modelImageSize)
            : std::make_unique<DfFrameProcessorConfigReader>(configuration.modelPath);
    reader->read();
    const DfFrameProcessorConfigs configs = reader->getConfigs();
    reader.reset();

    preprocessorParams = configs.preprocessorParams;
    postprocessorParams = configs.postprocessorParams;
    workingSampleRate = configs.generalParams.workingSampleRate;
    workingFrameDuration = configs.generalParams.workingFrameDuration;
    step = configs.generalParams.step;
    outputSampleRate = configuration.outputSampleRate < 0 ? 0 : static_cast<size_t>(configuration.outputSampleRate);

    if (configuration.outputSampleRate < 0 || outputSampleRate != inputSampleRate) {
        throw COMMON::TavikInvalidConfigurationException(
            "DfProcessor::readAndInitParams(): Input and output sample rates must be equal");
    }
    if (workingSampleRate < kMinWorkingSampleRate || workingSampleRate > kMaxWorkingSampleRate) {
        throw COMMON::TavikInvalidConfigurationException(
            "DfProcessor::readAndInitParams(): workingSampleRate must be between " +
            std::to_string(kMinWorkingSampleRate) + " and " + std::to_string(kMaxWorkingSampleRate) + " Hz");
    }
    // The analysis window is two hops; a frame of any other length would be read past
    // the hop the loop has made sure of.
    if (step == 0 || workingFrameDuration > 1000 ||
        FpCommon::getSampleCount(workingFrameDuration, workingSampleRate) != 2 * step) {
        throw COMMON::TavikInvalidConfigurationException(
            "DfProcessor::readAndInitParams(): workingFrameSize (workingSampleRate x workingFrameDuration / 1000) "
            "must be equal to 2 x step");
    }
    workingFrameSize = 2 * step;
    preprocessorParams.frameLength = workingFrameSize;
    postprocessorParams.frameLength = workingFrameSize;
    return configs.inferConfig;
}

void DfProcessor::initProcessor(const StreamDescriptor& descriptor) {
    inputSampleRate = static_cast<size_t>(descriptor.rate);
    inputFrameDuration = static_cast<size_t>(descriptor.duration);
    inputFrameSize = FpCommon::getSampleCount(inputFrameDuration, inputSampleRate);
    workingInputFrameSize = FpCommon::getSampleCount(inputFrameDuration, workingSampleRate);
    if (outputSampleRate != inputSampleRate) {
        throw COMMON::TavikInvalidConfigurationException(
            "DfProcessor::initProcessor(): Input and output sample rates must be equal");
    }

    // Every call takes workingInputFrameSize samples out of the output FIFO and must
    // leave the unfinished half hop behind; how many samples the hops have completed
    // varies from call to call by up to step - gcd(workingInputFrameSize, step).
    const size_t neededDelay = FpCommon::minimumOverlapAddDelay(workingInputFrameSize, step);
    delaySize = FpCommon::streamDelay(inputFrameDuration, workingFrameDuration, workingSampleRate, step);
    if (delaySize == 0 || delaySize < neededDelay) {
        throw COMMON::TavikInvalidConfigurationException(
            "DfProcessor::initProcessor(): a delay of " + std::to_string(delaySize) + " samples (" +
            std::to_string(inputFrameDuration) + " ms frames, " + std::to_string(workingFrameDuration) +
            " ms working frame) is too short; the hops need " + std::to_string(neededDelay));
    }

    inputResampler = std::make_unique<DSP::Resampler>(inputFrameSize, workingInputFrameSize, DSP::Resampler::Mono,
                                                      DSP::Resampler::Q2);
    outputResampler = std::make_unique<DSP::Resampler>(workingInputFrameSize, inputFrameSize, DSP::Resampler::Mono,
                                                       DSP::Resampler::Q2);
}

void DfProcessor::initInferEngine(const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& inferenceConfiguration) {
    try {
        network = INFER::InferenceEngine::getInstance().loadNetwork(inferenceConfiguration);
    } catch (const COMMON::TavikException& e) {
        throw COMMON::TavikModelLoadingException(std::string("DfProcessor::initInferEngine(): Failed to load network: ") +
                                                 e.what());
    }
    validateNetwork();
}

// The features are copied into the inputs and the state is fed back without further
// checks on every hop, so a network that breaks the conventions is refused here.
void DfProcessor::validateNetwork() {
    if (!network) {
        refuseNetwork("Failed to load network: no network");
    }
    std::vector<INFER::Tensor>& inputs = network->getInputs();
    std::vector<INFER::Tensor>& outputs = network->getOutputs();
    if (inputs.size() < 2 || outputs.size() < 2) {
        refuseNetwork("the network needs at least two inputs and two outputs, it has " +
                      std::to_string(inputs.size()) + " and " + std::to_string(outputs.size()));
    }
    if (outputs.size() < inputs.size()) {
        refuseNetwork("every state input needs an output at the same position: " + std::to_string(inputs.size()) +
                      " inputs, " + std::to_string(outputs.size()) + " outputs");
    }
    for (size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].info.precision != INFER::TensorPrecision::FP32) {
            refuseNetwork("input " + std::to_string(i) + " (" + inputs[i].getName() + ") must be float32");
        }
        if (fixedElementCount(inputs[i]) < 0 || inputs[i].data == nullptr) {
            refuseNetwork("input " + std::to_string(i) + " (" + inputs[i].getName() + ") must have a fixed shape");
        }
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].info.precision != INFER::TensorPrecision::FP32) {
            refuseNetwork("output " + std::to_string(i) + " (" + outputs[i].getName() + ") must be float32");
        }
    }
    const int64_t bins = static_cast<int64_t>(workingFrameSize / 2 + 1);
    if (fixedElementCount(inputs[0]) != bins) {
        refuseNetwork("input 0 (" + inputs[0].getName() + ") must hold frameLength / 2 + 1 = " +
                      std::to_string(bins) + " floats, it holds " + std::to_string(fixedElementCount(inputs[0])));
    }
    const int64_t lowBinValues = 2 * static_cast<int64_t>(preprocessorParams.ndDf);
    if (fixedElementCount(inputs[1]) != lowBinValues) {
        refuseNetwork("input 1 (" + inputs[1].getName() + ") must hold 2 x ndDf = " + std::to_string(lowBinValues) +
                      " floats, it holds " + std::to_string(fixedElementCount(inputs[1])));
    }
    const int64_t coefficientValues = fixedElementCount(outputs[1]);
    if (coefficientValues >= 0 && coefficientValues % 2 != 0) {
        refuseNetwork("output 1 (" + outputs[1].getName() +
                      ") must hold pairs of real and imaginary parts, it holds " + std::to_string(coefficientValues) +
                      " floats");
    }
}

const DfNetworkOutput& DfProcessor::infer(const std::vector<float>& logPower, const std::vector<float>& lowBins) {
    std::vector<INFER::Tensor>& inputs = network->getInputs();
    std::vector<INFER::Tensor>& outputs = network->getOutputs();
    // Checked before the state is touched: a refused call changes nothing.
    if (static_cast<int64_t>(logPower.size()) != inputs[0].info.totalNumberOfElements() ||
        static_cast<int64_t>(lowBins.size()) != inputs[1].info.totalNumberOfElements()) {
        throw COMMON::TavikInvalidParameterException(
            "DfProcessor::infer(): feature sizes do not match the network's inputs");
    }
    // Until an evaluation has succeeded there is no state output to feed back.
    if (firstEvaluation) {
        for (size_t j = 2; j < inputs.size(); ++j) {
            const size_t count = static_cast<size_t>(inputs[j].info.totalNumberOfElements());
            std::fill_n(static_cast<float*>(inputs[j].data), count, 0.0f);
        }
    } else {
        for (size_t j = 2; j < inputs.size(); ++j) {
            const int64_t count = inputs[j].info.totalNumberOfElements();
            if (count != outputs[j].info.totalNumberOfElements()) {
                COMMON::handleAssert("DfProcessor::infer(): input tensor size must be equal to output tensor size",
                                     kSourceFile, 280, "infer");
            }
            std::memcpy(inputs[j].data, outputs[j].data, static_cast<size_t>(count) * sizeof(float));
        }
    }
    FpCommon::evaluateNetwork(*network, {{logPower.data(), logPower.size()}, {lowBins.data(), lowBins.size()}},
                              "DfProcessor::infer()");
    firstEvaluation = false;

    const int64_t maskCount = outputs[0].info.totalNumberOfElements();
    const int64_t coefficientCount = outputs[1].info.totalNumberOfElements();
    if (maskCount < 0 || coefficientCount < 0 || coefficientCount % 2 != 0) {
        throw COMMON::TavikInvalidParameterException(
            "DfProcessor::infer(): the network returned " + std::to_string(coefficientCount) +
            " coefficient values; they must come in pairs of real and imaginary parts");
    }
    const float* mask = static_cast<const float*>(outputs[0].data);
    networkOutput.mask.assign(mask, mask + maskCount);
    const float* pairs = static_cast<const float*>(outputs[1].data);
    networkOutput.coefficients.resize(static_cast<size_t>(coefficientCount / 2));
    for (size_t i = 0; i < networkOutput.coefficients.size(); ++i) {
        networkOutput.coefficients[i] = {pairs[2 * i], pairs[2 * i + 1]};
    }
    return networkOutput;
}

std::vector<float> DfProcessor::process(const std::vector<float>& frame,
                                        const PerFrameConfigurationSupplier::value_type& cfg) {
    std::vector<float> out;
    process(frame, cfg, out);
    return out;
}

// ---- one call ----

void DfProcessor::process(const std::vector<float>& frame, const PerFrameConfigurationSupplier::value_type& cfg,
                          std::vector<float>& out) {
    if (frame.size() != inputFrameSize) {
        throw COMMON::TavikInvalidParameterException("DfProcessor::process(): Invalid frame size.");
    }
    const bool stats = !cfg.skipPerFrameStats;
    pushInput(frame);
    startStatistics(stats);
    while (inputFifo->holdsWindow()) {
        runHop(cfg, stats);
        inputFifo->advance();
    }
    takeResult(stats);
    if (stats) {
        finishStatistics(cfg.publishSessionStats);
    }
    outputResampler->resample(extracted, out);
}

// The frame at the working rate, clamped to the 16-bit range, into the input FIFO.
void DfProcessor::pushInput(const std::vector<float>& frame) {
    inputResampler->resample(frame, resampled);
    FpCommon::clampToSampleRange(resampled);
    inputFifo->push(resampled);
}

void DfProcessor::startStatistics(bool stats) {
    if (!stats) {
        energyFifoAligned = false;
        return;
    }
    // Frames that skipped the statistics moved the output FIFO but not the energy FIFO; the
    // overlap-add position is taken from the output FIFO.
    if (!energyFifoAligned) {
        energyFifo->restart(outputFifo->size());
        energyFifoAligned = true;
    }
    statsCalculator->resetEnergies();
    if (inputFifo->holdsWindow()) {
        statsCalculator->resetSumEnergies();
    }
}

// One hop on the window at the input FIFO's read position: analysis and features, network,
// mask and deep filter with resynthesis, overlap-add.
void DfProcessor::runHop(const PerFrameConfigurationSupplier::value_type& cfg, bool stats) {
    analyse();
    infer(features.logPower, features.lowBins);
    filter(cfg, stats);
    addToOutput(stats);
    if (stats) {
        measureVoiceAndNoise();
    }
}

void DfProcessor::takeResult(bool stats) {
    if (outputFifo->size() < workingInputFrameSize + step) {
        COMMON::handleAssert("invalid output buffer size", kSourceFile, 206, "process");
    }
    outputFifo->take(extracted, workingInputFrameSize);
    if (stats) {
        if (energyFifo->size() < workingInputFrameSize + step) {
            COMMON::handleAssert("invalid energy calculation output buffer size", kSourceFile, 218, "process");
        }
        energyFifo->drop(workingInputFrameSize);
    }
}

// No classifier runs on this path.
void DfProcessor::finishStatistics(bool publish) {
    statsCalculator->getStats().csdProbability = -1.0;
    statsCalculator->updateStats(publish);
}

// ---- one hop ----

// The window's spectrum, its normalised log power and its normalised low bins.
void DfProcessor::analyse() {
    window.assign(inputFifo->data(), inputFifo->data() + workingFrameSize);
    preprocessor->process(window, features);
}

// The mask and the deep filter on the spectrum at the frame's level, resynthesised and
// windowed; with statistics, the same at full suppression for the energies.
void DfProcessor::filter(const PerFrameConfigurationSupplier::value_type& cfg, bool stats) {
    postprocessor->process(features.spectrum, networkOutput.mask, networkOutput.coefficients, cfg.ringtoneDetected,
                           cfg.suppressionLevel, !stats, postprocessed);
}

void DfProcessor::addToOutput(bool stats) {
    if (stats) {
        if (postprocessed.postProcessedForEnergyCalc.empty()) {
            COMMON::handleAssert("Invalid postProcessedForEnergyCalc size", kSourceFile, 165, "process");
        }
        if (energyFifo->size() != outputFifo->size()) {
            COMMON::handleAssert("energy store out of step with the output store", kSourceFile, 185, "process");
        }
    }
    outputFifo->overlapAdd(postprocessed.postProcessed);
    if (stats) {
        energyFifo->overlapAdd(postprocessed.postProcessedForEnergyCalc);
    }
}

// Voice: the fully suppressed signal; noise: what suppression took from the input. Both over
// the first step of the hop just added, which is complete, in the unit scale.
void DfProcessor::measureVoiceAndNoise() {
    const float* cleaned = energyFifo->lastWindow();
    const float* input = inputFifo->data();
    double voice = 0.0;
    double noise = 0.0;
    for (size_t i = 0; i < step; ++i) {
        const float v = cleaned[i] * FpCommon::kSampleToUnitScale;
        const float n = (input[i] - cleaned[i]) * FpCommon::kSampleToUnitScale;
        voice += static_cast<double>(v) * static_cast<double>(v);
        noise += static_cast<double>(n) * static_cast<double>(n);
    }
    NvStats::NvStatsRecord& record = statsCalculator->getStats();
    record.voice = voice / static_cast<double>(step);
    record.noise = noise / static_cast<double>(step);
    statsCalculator->updateSumStats();
}

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
