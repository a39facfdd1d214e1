#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "murel_create_frame_processor.h"
#include "murel_frame_callbacks.h"
#include "murel_frameprocessor.h"
#include "murel_nc_maincleaner.h"
#include "murel_sdk_config.h"
#include "murel_stream_descriptor.h"

namespace MUREL {
namespace Audio {
namespace RTExclusiveNC {

// What a session hands the ringtone-aware canceller: its two model containers and the
// output rate.
struct Configuration {
    int32_t outputSampleRate = 0;
    float ringtoneThreshold = 0.97f;
    std::wstring ringtoneModelPath;
    std::wstring ncModelPath;
    const uint8_t* ringtoneModelImage = nullptr;
    size_t ringtoneModelImageSize = 0;
    const uint8_t* ncModelImage = nullptr;
    size_t ncModelImageSize = 0;
};

// Cleans a stream like the noise-cancellation processor but lets ringtones through: a
// ringtone detector looks at every frame first, and while its probability is above the
// threshold the canceller passes the frame unsuppressed.
template <typename T, typename RH>
class Processor : public FrameProcessorWithStreamDescriptor<T, StreamDescriptor> {
public:
    using Child = FrameProcessorWithStreamDescriptor<T, StreamDescriptor>;

    Processor(const SdkConfig& sdkConfig, const StreamDescriptor& descriptor, const Configuration& configuration,
              std::shared_ptr<PerFrameConfigurationSupplier> supplier, std::shared_ptr<RH> handler);
    ~Processor() override;

    void finalize() override;
    void process(const std::vector<T>& frame) override;
    void updateStreamDescriptor(const StreamDescriptor& descriptor) override;

    // What the noise canceller receives for its next frame.
    const NoiseCancellation::PerFrameConfiguration& currentNcConfiguration() const { return ncConfiguration; }

private:
    std::shared_ptr<PerFrameConfigurationSupplier> supplier;
    NoiseCancellation::PerFrameConfigurationSupplier::value_type ncConfiguration =
        NoiseCancellation::frameWithStatistics();
    float ringtoneThreshold;
    std::shared_ptr<Child> ringtoneProcessor;
    std::shared_ptr<Child> ncProcessor;
};

extern template class Processor<int16_t, NoiseCancellation::ResultHandlerWithStats<int16_t>>;
extern template class Processor<float, NoiseCancellation::ResultHandlerWithStats<float>>;

}  // namespace RTExclusiveNC
}  // namespace Audio

// Found by the engine's createProcessor through the SdkConfig argument.
template <typename T, typename SD>
std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> createFrameProcessor(
    const SdkConfig& sdkConfig, const SD& descriptor, const Audio::RTExclusiveNC::Configuration& configuration,
    std::shared_ptr<Audio::RTExclusiveNC::PerFrameConfigurationSupplier> supplier,
    std::shared_ptr<Audio::NoiseCancellation::ResultHandlerWithStats<T>> handler) {
    using Processor =
        Audio::RTExclusiveNC::Processor<T, Audio::NoiseCancellation::ResultHandlerWithStats<T>>;
    return std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>>(
        new Processor(sdkConfig, descriptor, configuration, supplier, handler));
}

}  // namespace MUREL
