/*
 * Builds the ringtone detector for one stream. It loads the container, derives the input and
 * working frame sizes, creates the detector, and creates a preparer that turns each frame of
 * inputFrameSize samples into workingInputFrameSize samples. For every frame, the detector's
 * probability goes to the handler.
 */
#include "murel_ringtone_processor.h"

#include <algorithm>
#include <string>
#include <utility>

#include "murel_exceptions.h"
#include "murel_ringtone_config_loader.h"

namespace MUREL {
namespace Audio {
namespace RingtoneDetection {

namespace {

// Returns a loader that has not read anything yet; calling read() is the caller's step.
std::unique_ptr<RingtoneConfigLoader> openContainer(const Configuration& configuration) {
    if (configuration.modelImage != nullptr) {
        // A set pointer with no length is a caller error, not a request to fall back to the path.
        if (configuration.modelImageSize == 0) {
            throw COMMON::TavikInvalidConfigurationException(
                "Ringtone: Processor<StreamDataType>::initProcessor: Invalid config blob size.");
        }
        return std::make_unique<RingtoneConfigLoader>(configuration.modelImage, configuration.modelImageSize);
    }
    return std::make_unique<RingtoneConfigLoader>(configuration.modelPath);
}

}  // namespace

template <typename T>
Processor<T>::Processor(const StreamDescriptor& descriptor, const Configuration& configuration,
                        std::shared_ptr<ResultHandler> handler_)
    : FrameProcessorWithStreamDescriptor<T, StreamDescriptor>(descriptor), handler(std::move(handler_)) {
    std::unique_ptr<RingtoneConfigLoader> loader = openContainer(configuration);
    loader->read();
    // The settings are copied out here. The loader goes out of scope when the constructor ends,
    // and only these values are used afterwards.
    const auto [settings, inferConfiguration] = loader->getConfigs();

    const size_t duration = static_cast<size_t>(descriptor.duration);
    const size_t rate = static_cast<size_t>(descriptor.rate);
    // Non-positive values are refused by the detector below.
    const size_t workingRate = static_cast<size_t>(settings.workingSampleRate);
    const size_t workingDuration = static_cast<size_t>(settings.workingFrameDuration);
    params.inputSampleRate = rate;
    params.inputFrameDuration = duration;
    // process demands exactly this many samples per frame. workingInputFrameSize below counts the
    // same duration at the working rate, and that is what the detector receives for each frame.
    params.inputFrameSize = FpCommon::getSampleCount(duration, rate);
    params.workingSampleRate = workingRate;
    params.workingFrameDuration = workingDuration;
    params.workingFrameSize = FpCommon::getSampleCount(workingDuration, workingRate);
    workingInputFrameSize = FpCommon::getSampleCount(duration, workingRate);

    // Built before the length check because maxPushSize comes from its validated step. Its
    // constructor rejects inconsistent settings before this check runs.
    detector = std::make_unique<MainCleaner>(params, settings, inferConfiguration);
    // Refused here rather than on every frame: the detector's FIFO cannot take a longer frame.
    if (workingInputFrameSize > detector->maxPushSize()) {
        throw COMMON::TavikInvalidConfigurationException(
            "Ringtone: Processor<StreamDataType>::initProcessor: the stream's frames are too long for the "
            "detector's step.");
    }
    preparer = std::make_unique<FpCommon::AudioPreparer<std::vector<T>>>(
        params.inputFrameSize, workingInputFrameSize, DSP::Resampler::Mono, DSP::Resampler::Q2);
    // The detector leaves its network input in this buffer: size it once for the larger use.
    samples.reserve(std::max({workingInputFrameSize, params.workingFrameSize,
                              static_cast<size_t>(settings.frameCount) *
                                  (settings.filterRangeEnd - settings.filterRangeStart)}));
}

template <typename T>
Processor<T>::~Processor() {
    // Released in a fixed order: first the preparer, then the detector with its network, then the
    // handler.
    preparer.reset();
    detector.reset();
    handler.reset();
}

template <typename T>
void Processor<T>::process(const std::vector<T>& frame) {
    if (frame.size() != params.inputFrameSize) {
        throw COMMON::TavikInvalidParameterException(
            "Ringtone: Processor<StreamDataType>::process: Invalid input frame size.");
    }
    preparer->process(frame, samples);
    // value() throws std::bad_optional_access if cleanNoise returns no result.
    const float probability = detector->cleanNoise(samples).value();
    // A null handler is allowed. The frame is still processed and the probability is dropped.
    if (handler) {
        handler->handle(probability);
    }
}

template class Processor<int16_t>;
template class Processor<float>;

}  // namespace RingtoneDetection
}  // namespace Audio
}  // namespace MUREL
