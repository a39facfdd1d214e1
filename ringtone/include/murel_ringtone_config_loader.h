/*
 * Declares a loader that opens a detector's model container, either from a file path or from an
 * in-memory image. Calling read() parses the frame processor settings and the inference
 * configuration, and getConfigs() then hands both back.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "murel_executable_network_configuration.h"
#include "murel_oxu_blob_loader.h"
#include "murel_oxu_config_reader.h"
#include "murel_ringtone_maincleaner.h"

namespace MUREL {
namespace Audio {
namespace RingtoneDetection {

// Reads a detector's model container: its FrameProcessorCfg.json settings and its one
// inference configuration.
class RingtoneConfigLoader {
public:
    explicit RingtoneConfigLoader(const std::wstring& path);
    RingtoneConfigLoader(const uint8_t* image, size_t size);

    // Must run before getConfigs. Otherwise getConfigs returns default settings and a
    // default-constructed inference configuration.
    void read();
    std::pair<RingtoneConfiguration, std::shared_ptr<INFER::ExecutableNetworkConfiguration>>
    getConfigs() const;

private:
    void initialize();
    void readFpConfig();
    void readInferConfig();

    std::shared_ptr<OxuReader::IBlobLoader> blobLoader;
    std::shared_ptr<OxuReader::OxuConfigReader> configReader;
    RingtoneConfiguration settings;
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> inferConfig;
};

}  // namespace RingtoneDetection
}  // namespace Audio
}  // namespace MUREL
