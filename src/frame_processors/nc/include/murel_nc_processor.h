#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "murel_frame_callbacks.h"
#include "murel_frameprocessor.h"
#include "murel_fp_common.h"
#include "murel_nc_config_loader.h"
#include "murel_nc_maincleaner.h"
#include "murel_stream_descriptor.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

// What a session hands the noise-cancellation processor: where the model container is and
// the output rate. The in-memory image wins when it is set.
struct Configuration {
    int32_t outputSampleRate = 0;
    std::wstring modelPath;
    const uint8_t* modelImage = nullptr;
    size_t modelImageSize = 0;
};

class DfProcessor;

// Cleans one stream: asks the supplier for the frame's configuration, brings the frame to the
// canceller's working rate, cleans it, brings it back to the output rate and sample type and
// hands it with its statistics to the result handler.
template <typename T, typename RH>
class Processor : public FrameProcessorWithStreamDescriptor<T, StreamDescriptor> {
public:
    Processor(const StreamDescriptor& descriptor, const Configuration& configuration,
              std::shared_ptr<PerFrameConfigurationSupplier> supplier, std::shared_ptr<RH> handler);
    ~Processor() override;

    void process(const std::vector<T>& frame) override;

    const Params& getParams() const { return params; }
    const MainCleaner& getCleaner() const { return *cleaner; }

private:
    void processDeepFilter(const std::vector<T>& frame, const PerFrameConfigurationSupplier::value_type& cfg);

    std::shared_ptr<RH> handler;
    std::shared_ptr<PerFrameConfigurationSupplier> supplier;
    Params params{};
    std::unique_ptr<MainCleaner> cleaner;
    std::unique_ptr<FpCommon::AudioPreparer<std::vector<T>>> preparer;
    std::unique_ptr<FpCommon::AudioFinalizer<std::vector<T>>> finalizer;
    bool deepFilter = false;
    std::unique_ptr<DfProcessor> dfProcessor;
    std::vector<float> dfCleaned;          // the deep-filter canceller's output frame
    std::vector<float> samples;            // the frame at the working rate
    std::vector<float> sanitized;          // a float frame with its NaNs silenced and infinities at full scale
    typename RH::value_type result;        // reused from frame to frame
};

extern template class Processor<int16_t, ResultHandlerWithStats<int16_t>>;
extern template class Processor<float, ResultHandlerWithStats<float>>;

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
