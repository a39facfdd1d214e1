#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace MUREL {
namespace OxuReader {

// Look-ups by name in a container's main configuration. Every look-up returns a
// copy and reports any failure as TavikInvalidParameterException.
class OxuConfigReader {
public:
    using json = nlohmann::json;

    explicit OxuConfigReader(const json& mainConfig);
    virtual ~OxuConfigReader() = default;

    json getFrameProcessorConfig() const;
    json getFpFileConfigByName(const std::string& name) const;
    json getInferenceConfigByName(const std::string& name) const;
    json getInferenceFileConfigByName(const std::string& configName, const std::string& fileName) const;

private:
    json mainConfig;
};

}  // namespace OxuReader
}  // namespace MUREL
