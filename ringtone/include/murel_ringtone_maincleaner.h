#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "murel_blas.h"
#include "murel_cyclic_block_data.h"
#include "murel_executable_network.h"
#include "murel_executable_network_configuration.h"
#include "murel_fp_feature_front_end.h"

namespace MUREL {
namespace Audio {
namespace RingtoneDetection {

struct NormalizationParams {
    std::vector<float> weight_MU;
    std::vector<float> weight_SD;
};

// Settings of one probability detector (FrameProcessorCfg.json of a detector container,
// or the "csdConfig"/"vadConfig" groups of a canceller).
struct RingtoneConfiguration {
    float skipFrameThreshold = 0.0f;
    bool skipFrame = false;
    float cutRefEn = 0.0f;
    bool energyThresholdCutEnabled = false;
    size_t filterRangeStart = 0;
    size_t filterRangeEnd = 0;
    int32_t coefficientNumber = 0;
    float en = 0.0f;
    float ampl = 0.0f;
    bool rescale = false;
    NormalizationParams normalizationParams;
    int32_t workingSampleRate = 0;
    int32_t workingFrameDuration = 0;
    int32_t step = 0;
    int32_t compressRate = 0;
    float lpsEps = 0.0f;
    int32_t frameCount = 0;
    int32_t windowFuncName = 0;  // 3 selects the Vorbis window, anything else Hann
};

// Frame geometry handed to the detector; it reads only the working-rate fields.
struct Params {
    size_t inputSampleRate = 0;
    size_t inputFrameSize = 0;
    size_t inputFrameDuration = 0;
    size_t workingSampleRate = 0;
    size_t workingFrameSize = 0;
    size_t workingFrameDuration = 0;
};

// Turns working-rate samples into one probability per hop of `step` samples: log band
// energies of a two-hop window, normalised over the last frameCount hops, fed to a small
// recurrent network whose first output value is the probability.
class MainCleaner {
public:
    MainCleaner(const Params& params, const RingtoneConfiguration& configuration,
                const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& inferConfiguration);

    // Streams samples through the detector's own FIFO; returns the probability of the last
    // hop completed in this call, or the previous one when none completed. `samples` is
    // used as scratch.
    std::optional<float> cleanNoise(std::vector<float>& samples);

    // One hop on the N samples at `window`; `scratch` receives the network input.
    std::optional<float> mainCleaner(const float* window, std::vector<float>& scratch);

    bool preProcess(const float* window, std::vector<float>& features);
    std::optional<float> infer(std::vector<float>& features);

    // Most samples one cleanNoise call may push: the FIFO keeps up to 2 × step − 1 unread
    // samples between calls.
    size_t maxPushSize() const;

private:
    std::shared_ptr<BLAS::MurelBlas> blas;
    RingtoneConfiguration settings;
    bool skipCurrentFrame = false;
    Containers::CyclicBlockData inputFifo;
    FpCommon::FeatureFrontEnd frontEnd;
    std::optional<float> lastResult;
    std::shared_ptr<INFER::IExecutableNetwork> network;
    std::vector<int64_t> inputShape;  // {1, feature count}, reused from hop to hop
};

}  // namespace RingtoneDetection
}  // namespace Audio
}  // namespace MUREL
