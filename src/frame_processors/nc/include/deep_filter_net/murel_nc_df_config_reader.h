#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "murel_executable_network_configuration.h"
#include "murel_oxu_blob_loader.h"
#include "murel_oxu_config_reader.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

// Level normalisation of the deep-filter input: a buffer of recent loud-frame energies.
struct RescaledCoeffParams {
    float trainVolume = 0.0f;       // reference level: energies are divided by its square
    size_t initialBufferSize = 0;   // zeros the energy buffer starts with
    size_t maxBufferSize = 0;       // capacity of the energy buffer
    float energyThreshold = 0.0f;   // least normalised energy that enters the buffer
    size_t nCalculateSum = 0;       // the running sum is recomputed every nCalculateSum pushes
};

struct DfPreprocessorParams {
    RescaledCoeffParams rescaledCoeffParams;
    size_t frameLength = 0;  // analysis window and FFT length in samples
    size_t ndDf = 0;         // low bins handed to the network as complex values
};

struct DfPostprocessorParams {
    size_t frameLength = 0;  // a copy of the preprocessing frameLength
    size_t numFreqs = 0;     // low bins the deep filter rewrites
    size_t dfOrder = 0;      // frames the deep filter combines, the current one included
};

struct DfGeneralParams {
    size_t workingSampleRate = 0;     // Hz
    size_t workingFrameDuration = 0;  // ms
    size_t step = 0;                  // hop in samples at the working rate
};

struct DfFrameProcessorConfigs {
    DfPreprocessorParams preprocessorParams;
    DfPostprocessorParams postprocessorParams;
    DfGeneralParams generalParams;
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> inferConfig;
};

// Reads a deep-filter container: the frame-processor document and the one ONNX
// inference configuration. Values are not range-checked here; their users do that.
class DfFrameProcessorConfigReader {
public:
    static constexpr const char* kFpConfigName = "fpConfig";
    static constexpr const char* kInferConfigName = "inferConfig";
    static constexpr const char* kInferModelName = "onnx";

    explicit DfFrameProcessorConfigReader(const std::wstring& path);
    DfFrameProcessorConfigReader(const uint8_t* image, size_t size);

    // Throws TavikFileReadFailureException with "Error reading frame processor config: "
    // or "Error reading inference config: " followed by the cause.
    void read();
    void readFpConfig();
    void readInferConfig();
    DfFrameProcessorConfigs getConfigs() const;

private:
    void initialize();

    std::shared_ptr<OxuReader::IBlobLoader> blobLoader;
    std::shared_ptr<OxuReader::OxuConfigReader> configReader;
    DfPreprocessorParams preprocessorParams;
    DfPostprocessorParams postprocessorParams;
    DfGeneralParams generalParams;
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> inferConfig;
};

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
