#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "murel_executable_network_configuration.h"
#include "murel_oxu_blob_loader.h"
#include "murel_oxu_config_reader.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

// Spectrum range of the features and gains, and the level-rescaling settings.
struct RescaleRange {
    uint64_t filterRangeStart = 0;   // first bin used
    uint64_t filterRangeEnd = 0;     // one past the last bin used
    int32_t coefficientNumber = 0;   // bins of the full gain vector, N / 2 + 1
    float en = 0.0f;                 // minimum frame energy entering the mean-energy history
    float ampl = 0.0f;               // target amplitude; its square seeds the history
    bool rescale = false;
};

// Per-feature mean and standard deviation, F values each.
struct NormalizationParams {
    std::vector<float> weight_MU;
    std::vector<float> weight_SD;
};

struct VolumeUpConfig {
    float perc = 0.0f;
    bool apply = false;
};

struct SkipFrameConfig {
    float threshold = 0.0f;  // peak, 16-bit sample scale
    bool skip = false;
};

struct EnergyThresholdCutConfig {
    float cutRefEn = 0.0f;
    bool enable = false;
};

struct BackgroundSpeakerFixConfig {
    float cutStartDB = 0.0f;
    float cutEndDB = 0.0f;
    float runFrameCount = 0.0f;  // truncated to a count by its user
    int32_t runMinLen = 0;
    float utteranceLen = 0.0f;
    bool varWindMode = false;
};

struct ClipFixConfig {
    bool apply = false;
    float point = 0.0f;
};

struct ZnrConfig {
    float freezeLowEnThr = 0.0f;
    float freezeHighEnThr = 0.0f;
    // Half-life (s) with which the level history lets go of a louder past; which frames
    // release it is MeanEnergy::setIdleRelease's rule. 0 or less (stored containers give
    // -1): never.
    float halfLifeInSec = 0.0f;
};

// Settings of a detector network run beside the canceller (classifier or VAD).
struct DetectorConfig {
    EnergyThresholdCutConfig energyThresholdCut;
    RescaleRange rescaleRange;
    NormalizationParams normalizationParams;
    int32_t workingSampleRate = 0;
    int32_t workingFrameDuration = 0;
    int32_t step = 0;
    int32_t compressRate = 0;
    float lpsEps = 0.0f;
    int32_t frameCount = 0;
    float rmPower = 2.0f;  // exponent of the classifier's noise mask; read for the classifier only
};

// Everything FrameProcessorCfg.json says about the native canceller.
struct NCConfiguration {
    VolumeUpConfig volumeUp;
    SkipFrameConfig skipFrame;
    EnergyThresholdCutConfig energyThresholdCut;
    RescaleRange rescaleRange;
    NormalizationParams normalizationParams;
    BackgroundSpeakerFixConfig backgroundSpeakerFix;
    ClipFixConfig clipFix;
    ZnrConfig znr;
    DetectorConfig csdConfig;  // meaningful only when csdEnabled
    bool csdEnabled = false;
    DetectorConfig vadConfig;  // meaningful only when vadEnabled
    bool vadEnabled = false;
    int32_t workingSampleRate = 0;
    int32_t workingFrameDuration = 0;
    int32_t step = 0;
    int32_t compressRate = 0;
    float lpsEps = 0.0f;
    int32_t frameCount = 0;
    bool smoothRmModify = false;
    bool highFreqSmooth = false;
    float smoothCoef = 0.0f;
    bool enableRmThreshold = false;
    float rmThreshold = 0.0f;
};

// Frame geometry of one noise-cancellation processor; sizes in samples, durations in ms.
struct Params {
    uint64_t inputSampleRate = 0;
    uint64_t inputFrameSize = 0;
    uint64_t inputFrameDuration = 0;
    uint64_t workingSampleRate = 0;
    uint64_t workingFrameSize = 0;
    uint64_t workingFrameDuration = 0;
    uint64_t outputSampleRate = 0;
    uint64_t outputFrameSize = 0;
    uint64_t outputFrameDuration = 0;
    uint64_t workingInputFrameSize = 0;
    uint64_t delaySize = 0;
};

// Reads the native canceller's settings and inference configurations from a model
// container. Lives only while a processor is being built.
class NcConfigLoader {
public:
    explicit NcConfigLoader(const std::wstring& path);
    NcConfigLoader(const uint8_t* image, size_t length);

    void initialize();
    // Frame-processor configuration, then the inference configurations.
    void read();

    const NCConfiguration& getNcConfig() const;
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> getNcInferConfig() const;
    // Empty unless the detector is enabled.
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> getVadInferConfig() const;
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> getCsdInferConfig() const;

private:
    void readFpConfig();
    void readInferConfig();
    void fillInferConfig(INFER::ExecutableNetworkConfiguration& config, const std::string& configName,
                         const std::string& fileName) const;

    std::shared_ptr<OxuReader::IBlobLoader> container;
    std::shared_ptr<OxuReader::OxuConfigReader> configReader;
    NCConfiguration ncConfig;
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> ncInferConfig;
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> vadInferConfig;
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> csdInferConfig;
};

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
