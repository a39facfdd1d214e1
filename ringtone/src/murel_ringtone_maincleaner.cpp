/*
 * Validates detector settings, then builds the feature front end and the network from them.
 * cleanNoise streams samples through a FIFO one hop at a time. It pushes a block and decides once,
 * from the block's peak, whether to skip it. It then repeats preProcess followed by infer while
 * two hops of samples are buffered, consuming one hop after each pass. Skipped hops give a
 * probability of 0 without running the network.
 */
#include "murel_ringtone_maincleaner.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "murel_dsp_window_functions.h"
#include "murel_exceptions.h"
#include "murel_fp_network_feed.h"
#include "murel_inference_engine.h"

namespace MUREL {
namespace Audio {
namespace RingtoneDetection {

namespace {

using COMMON::TavikInvalidParameterException;

// Settings come from a model container: refuse those whose sizes do not fit together before
// anything is sized from them.
const RingtoneConfiguration& checked(const RingtoneConfiguration& c, const Params& p) {
    // Checked first, because every later bound and every size below is derived from these four
    // values.
    if (c.step <= 0 || c.workingFrameDuration <= 0 || c.workingSampleRate <= 0 || c.frameCount < 1) {
        throw TavikInvalidParameterException(
            "MainCleaner::MainCleaner: step, working rate, frame duration and frame count must be positive.");
    }
    // Far beyond any detector model, small enough that nothing sized from them can exhaust
    // memory.
    if (c.step > 16384) {
        throw TavikInvalidParameterException("MainCleaner::MainCleaner: step must be at most 16384.");
    }
    if (c.frameCount > 64) {
        throw TavikInvalidParameterException("MainCleaner::MainCleaner: frameCount must be at most 64.");
    }
    // A hop reads N samples while the loop only checks for 2 × step of them.
    if (p.workingFrameSize != 2 * static_cast<size_t>(c.step)) {
        // For example, a step of 256 requires a working frame of 512 samples.
        throw TavikInvalidParameterException(
            "MainCleaner::MainCleaner: working frame size must be twice the step.");
    }
    // With N = 512 the end may be at most 257, and it must exceed the start.
    if (c.filterRangeEnd <= c.filterRangeStart || c.filterRangeEnd > p.workingFrameSize / 2 + 1) {
        throw TavikInvalidParameterException("MainCleaner::MainCleaner: invalid filter range.");
    }
    if (c.compressRate < 0 || c.compressRate > 16) {
        throw TavikInvalidParameterException("MainCleaner::MainCleaner: invalid compress rate.");
    }
    return c;
}

// Any windowFuncName other than 3, including the default 0, gives a Hann window of n points.
std::vector<float> makeWindow(size_t n, int32_t windowFuncName) {
    std::vector<float> w(n);
    if (windowFuncName == 3) {
        DSP::WindowFunctions::generateVorbisWindowVector(n, w.data(), w.size());
    } else {
        DSP::WindowFunctions::generateHanningWindowVector(n, w.data(), w.size());
    }
    return w;
}

// Copies the checked settings into the front end. The window length is the working frame size,
// which is twice the step.
FpCommon::FeatureFrontEndSettings frontEndSettings(const RingtoneConfiguration& c, const Params& p) {
    FpCommon::FeatureFrontEndSettings s;
    s.window = makeWindow(p.workingFrameSize, c.windowFuncName);
    s.step = static_cast<size_t>(c.step);
    s.workingSampleRate = static_cast<size_t>(c.workingSampleRate);
    s.workingFrameDuration = static_cast<size_t>(c.workingFrameDuration);
    s.filterRangeStart = c.filterRangeStart;
    s.filterRangeEnd = c.filterRangeEnd;
    s.compressRate = static_cast<size_t>(c.compressRate);
    s.lpsEps = c.lpsEps;
    s.frameCount = static_cast<size_t>(c.frameCount);
    s.mean = c.normalizationParams.weight_MU;
    s.deviation = c.normalizationParams.weight_SD;
    s.rescale = c.rescale;
    s.amplitude = c.ampl;
    s.rescaleEnergyFloor = c.en;
    s.energyTrackerEnabled = c.energyThresholdCutEnabled;
    s.energyTrackerThreshold = c.cutRefEn;
    return s;
}

}  // namespace

// Members initialise in declaration order, so settings is already checked when inputFifo and
// frontEnd are sized from it. The FIFO holds 10 × step + 1 samples. lastResult starts at 0, the
// value returned until a hop completes.
MainCleaner::MainCleaner(const Params& params, const RingtoneConfiguration& configuration,
                         const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& inferConfiguration)
    : blas(BLAS::MurelBlas::create()),
      settings(checked(configuration, params)),
      inputFifo(10 * static_cast<size_t>(settings.step) + 1),
      frontEnd(frontEndSettings(settings, params), blas),
      lastResult(0.0f),
      inputShape{1, 0} {
    // Because the FIFO starts with one hop of zeros, the first hop completes once step real
    // samples arrive, and its window is half silence.
    inputFifo.pushZeros(static_cast<size_t>(settings.step));
    network = INFER::InferenceEngine::getInstance().loadNetwork(inferConfiguration);
}

// This is the capacity minus the most that can remain unread: 10 × step + 1 − (2 × step − 1) = 8 ×
// step + 2, for example 1282 for a step of 160.
size_t MainCleaner::maxPushSize() const { return 8 * static_cast<size_t>(settings.step) + 2; }

std::optional<float> MainCleaner::cleanNoise(std::vector<float>& samples) {
    if (samples.size() > maxPushSize()) {
        throw TavikInvalidParameterException("MainCleaner::cleanNoise: at most " +
                                             std::to_string(maxPushSize()) +
                                             " samples can be pushed in one call.");
    }
    skipCurrentFrame = false;
    // The decision covers every hop this call completes, including hops whose windows still hold
    // older samples. An empty push leaves skipping off.
    if (settings.skipFrame && !samples.empty()) {
        const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
        const float peak = std::max(std::fabs(*lo), std::fabs(*hi));
        skipCurrentFrame = peak > settings.skipFrameThreshold;
    }
    inputFifo.push(samples);
    const size_t step = static_cast<size_t>(settings.step);
    // Each pass reads the oldest 2 × step samples and then drops one step, so consecutive windows
    // overlap by half. Inside the loop, samples is overwritten with the network input.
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

// Bypasses the FIFO and the peak test, so it uses whatever skip decision the last cleanNoise call
// left.
std::optional<float> MainCleaner::mainCleaner(const float* windowSamples, std::vector<float>& scratch) {
    preProcess(windowSamples, scratch);
    return infer(scratch);
}

// analyse runs before features on the same window and the same buffer. The result is always true.
bool MainCleaner::preProcess(const float* windowSamples, std::vector<float>& features) {
    frontEnd.analyse(windowSamples, features);
    frontEnd.features(windowSamples, features);
    return true;
}

std::optional<float> MainCleaner::infer(std::vector<float>& features) {
    if (skipCurrentFrame) {
        // features still ends up with one value per mean entry, all of them 1, and the network is
        // not run.
        features.assign(settings.normalizationParams.weight_MU.size(), 1.0f);
        return 0.0f;
    }
    auto& inputs = network->getInputs();
    // Checked on every hop before inputs[0] and outputs[0] are indexed.
    if (inputs.empty() || network->getOutputs().empty()) {
        throw COMMON::TavikRuntimeErrorException(
            "MainCleaner::infer: the detector network has no input or no output.");
    }
    // The input is reshaped to this hop's feature count before evaluation.
    inputShape[1] = static_cast<int64_t>(features.size());
    network->reshapeTensor(inputs[0], inputShape);
    auto& outputs = FpCommon::evaluateNetwork(*network, {{features.data(), features.size()}}, "MainCleaner::infer");
    // Only the first value of the first output is read.
    return *FpCommon::tensorValues(outputs[0], 1, "MainCleaner::infer").values;
}

}  // namespace RingtoneDetection
}  // namespace Audio
}  // namespace MUREL
