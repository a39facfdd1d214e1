#pragma once

// How the engine builds a noise-cancellation processor from its
// configuration record: found by the engine's createProcessor through the
// SdkConfig argument (namespace MUREL).

#include <memory>

#include "murel_create_frame_processor.h"
#include "murel_nc_processor.h"

namespace MUREL {

template <typename T, typename SD>
std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> createFrameProcessor(
    const SdkConfig&, const SD& descriptor, const Audio::NoiseCancellation::Configuration& configuration,
    std::shared_ptr<Audio::NoiseCancellation::PerFrameConfigurationSupplier> supplier,
    std::shared_ptr<Audio::NoiseCancellation::ResultHandlerWithStats<T>> handler) {
    using Processor =
        Audio::NoiseCancellation::Processor<T, Audio::NoiseCancellation::ResultHandlerWithStats<T>>;
    return std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>>(
        new Processor(descriptor, configuration, supplier, handler));
}

}  // namespace MUREL
