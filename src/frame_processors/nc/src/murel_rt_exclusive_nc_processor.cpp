#include "murel_rt_exclusive_nc_processor.h"

#include <utility>

#include "murel_nc_processor_factory.h"
#include "murel_ringtone_processor.h"

namespace MUREL {
namespace Audio {
namespace RTExclusiveNC {

template <typename T, typename RH>
Processor<T, RH>::Processor(const SdkConfig& sdkConfig, const StreamDescriptor& descriptor,
                            const Configuration& configuration,
                            std::shared_ptr<PerFrameConfigurationSupplier> supplier_, std::shared_ptr<RH> handler)
    : Child(descriptor), supplier(std::move(supplier_)), ringtoneThreshold(configuration.ringtoneThreshold) {
    // The handler runs inside ringtoneProcessor->process, before the noise child sees the
    // frame, so the decision and the level it stores apply to that same frame. Both
    // pointers target members of this object, which owns the child that holds the handler.
    NoiseCancellation::PerFrameConfiguration* nc = &ncConfiguration;
    std::shared_ptr<PerFrameConfigurationSupplier>* sessionSupplier = &supplier;
    auto onProbability = [nc, threshold = ringtoneThreshold, sessionSupplier](float probability) {
        nc->ringtoneDetected = probability > threshold;  // NaN never counts as a ringtone
        if (*sessionSupplier) {
            nc->suppressionLevel = (*sessionSupplier)->supply().suppressionLevel;
        }
    };
    std::shared_ptr<RingtoneDetection::ResultHandler> ringtoneHandler(
        new InheritedLambdaForHandler<RingtoneDetection::ResultHandler, float, decltype(onProbability)>(
            onProbability));

    // Built first so that a bad ringtone model is reported before the noise model is read.
    const RingtoneDetection::Configuration ringtoneConfiguration{
        configuration.ringtoneModelPath, configuration.ringtoneModelImage, configuration.ringtoneModelImageSize};
    ringtoneProcessor =
        createFrameProcessor<T, StreamDescriptor>(sdkConfig, descriptor, ringtoneConfiguration, ringtoneHandler);

    auto supplyNc = [nc]() { return *nc; };
    std::shared_ptr<NoiseCancellation::PerFrameConfigurationSupplier> ncSupplier(
        new InheritedLambdaForSupplier<NoiseCancellation::PerFrameConfigurationSupplier, decltype(supplyNc)>(
            supplyNc));
    const NoiseCancellation::Configuration ncModel{configuration.outputSampleRate, configuration.ncModelPath,
                                                   configuration.ncModelImage, configuration.ncModelImageSize};
    // The session's result handler receives the cleaned frames unchanged.
    ncProcessor = createFrameProcessor<T, StreamDescriptor>(sdkConfig, descriptor, ncModel, ncSupplier, handler);
}

template <typename T, typename RH>
Processor<T, RH>::~Processor() {
    ncProcessor.reset();
    ringtoneProcessor.reset();
    supplier.reset();
}

template <typename T, typename RH>
void Processor<T, RH>::process(const std::vector<T>& frame) {
    ringtoneProcessor->process(frame);
    if (supplier) {
        const PerFrameConfigurationSupplier::value_type session = supplier->supply();
        ncConfiguration.skipPerFrameStats = session.skipPerFrameStats;
        ncConfiguration.applyBackgroundSpeakerFix = session.applyBackgroundSpeakerFix;
        ncConfiguration.publishSessionStats = session.publishSessionStats;
    }
    ncProcessor->process(frame);
}

template <typename T, typename RH>
void Processor<T, RH>::finalize() {
    ringtoneProcessor->finalize();
    ncProcessor->finalize();
}

template <typename T, typename RH>
void Processor<T, RH>::updateStreamDescriptor(const StreamDescriptor& descriptor) {
    ringtoneProcessor->updateStreamDescriptor(descriptor);
    ncProcessor->updateStreamDescriptor(descriptor);
}

template class Processor<int16_t, NoiseCancellation::ResultHandlerWithStats<int16_t>>;
template class Processor<float, NoiseCancellation::ResultHandlerWithStats<float>>;

}  // namespace RTExclusiveNC
}  // namespace Audio
}  // namespace MUREL
