#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "murel_create_frame_processor.h"
#include "murel_fp_common.h"
#include "murel_frame_callbacks.h"
#include "murel_frameprocessor.h"
#include "murel_ringtone_maincleaner.h"
#include "murel_sdk_config.h"
#include "murel_stream_descriptor.h"

namespace MUREL {
namespace Audio {
namespace RingtoneDetection {

// Where the detector's model container is. The image is used whenever its pointer is set.
struct Configuration {
    std::wstring modelPath;
    const uint8_t* modelImage = nullptr;
    size_t modelImageSize = 0;
};

// Runs the probability detector over a stream: one probability per input frame goes to the
// handler. The frame itself is left as it is.
template <typename T>
class Processor : public FrameProcessorWithStreamDescriptor<T, StreamDescriptor> {
public:
    Processor(const StreamDescriptor& descriptor, const Configuration& configuration,
              std::shared_ptr<ResultHandler> handler);
    ~Processor() override;

    void process(const std::vector<T>& frame) override;

    const Params& getParams() const { return params; }
    size_t getWorkingInputFrameSize() const { return workingInputFrameSize; }

private:
    std::shared_ptr<ResultHandler> handler;
    Params params{};
    size_t workingInputFrameSize = 0;
    std::unique_ptr<MainCleaner> detector;
    std::unique_ptr<FpCommon::AudioPreparer<std::vector<T>>> preparer;
    std::vector<float> samples;  // the frame at the working rate, then the detector's scratch
};

extern template class Processor<int16_t>;
extern template class Processor<float>;

}  // namespace RingtoneDetection
}  // namespace Audio

// Found by the engine (and by the ringtone-aware canceller) through the SdkConfig argument.
template <typename T, typename SD>
std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> createFrameProcessor(
    const SdkConfig&, const SD& descriptor, const Audio::RingtoneDetection::Configuration& configuration,
    std::shared_ptr<Audio::RingtoneDetection::ResultHandler> handler) {
    return std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>>(
        new Audio::RingtoneDetection::Processor<T>(descriptor, configuration, handler));
}

}  // namespace MUREL
