/*
 * Finds named sections in a copy of a container's main configuration: the frame processor block,
 * one of its files, an inference config or a file inside one. Each look-up walks the JSON arrays
 * in order and returns the first element whose "name" equals the wanted string. It turns any JSON
 * error or miss into TavikInvalidParameterException.
 */
#include "murel_oxu_config_reader.h"

#include <stdexcept>

#include "murel_exceptions.h"

namespace MUREL {
namespace OxuReader {

using COMMON::TavikInvalidParameterException;

namespace {

// A "name" of another type never matches; a missing "name" or an element that is
// not an object throws from the JSON library.
bool nameMatches(const nlohmann::json& element, const nlohmann::json& wanted) {
    return element.at("name") == wanted;
}

}  // namespace

// Copies the whole document, so later changes to the caller's JSON do not reach the reader.
OxuConfigReader::OxuConfigReader(const json& mainConfig) : mainConfig(mainConfig) {}

OxuConfigReader::json OxuConfigReader::getFrameProcessorConfig() const {
    try {
        // A missing key throws from at and is wrapped; the found block is returned as a copy.
        return mainConfig.at("frameProcessorConfig");
    } catch (const std::exception& e) {
        throw TavikInvalidParameterException(std::string("OxuConfigReader::getFrameProcessorConfig: Failed:") +
                                             e.what());
    }
}

OxuConfigReader::json OxuConfigReader::getFpFileConfigByName(const std::string& name) const {
    try {
        // Converted to JSON once, so each comparison is JSON equality, which is exact and
        // case-sensitive.
        const json wanted = name;
        for (const auto& file : mainConfig.at("frameProcessorConfig").at("files")) {
            if (nameMatches(file, wanted)) {
                // The first match wins; later elements with the same name are never returned.
                return file;
            }
        }
        throw std::runtime_error("OxuConfigReader::getFpFileConfigByName: No config with name: " + name);
    } catch (const std::exception& e) {
        throw TavikInvalidParameterException(
            std::string("OxuConfigReader::getFpFileConfigByName: Failed to get config by name: ") + e.what());
    }
}

OxuConfigReader::json OxuConfigReader::getInferenceConfigByName(const std::string& name) const {
    try {
        const json wanted = name;
        for (const auto& config : mainConfig.at("inferConfigs")) {
            if (nameMatches(config, wanted)) {
                return config;
            }
        }
        throw std::runtime_error("OxuConfigReader::getInferenceConfigByName: No config with name: " + name);
    } catch (const std::exception& e) {
        throw TavikInvalidParameterException(
            std::string("OxuConfigReader::getInferenceConfigByName: Failed to get config by name: ") + e.what());
    }
}

OxuConfigReader::json OxuConfigReader::getInferenceFileConfigByName(const std::string& configName,
                                                                    const std::string& fileName) const {
    try {
        const json wantedConfig = configName;
        const json wantedFile = fileName;
        // Every config with the matching name is searched in turn, so if two share a name, a file
        // missing from the first is still found in the second.
        for (const auto& config : mainConfig.at("inferConfigs")) {
            if (!nameMatches(config, wantedConfig)) {
                continue;
            }
            for (const auto& file : config.at("files")) {
                if (nameMatches(file, wantedFile)) {
                    return file;
                }
            }
        }
        // The message names only the file, whether the config name or the file name failed to
        // match.
        throw std::runtime_error("OxuConfigReader::getInferenceFileConfigByName: No config with name: " + fileName);
    } catch (const std::exception& e) {
        throw TavikInvalidParameterException(
            std::string("OxuConfigReader::getInferenceFileConfigByName: Failed to get config by name: ") +
            e.what());
    }
}

}  // namespace OxuReader
}  // namespace MUREL
