/*
 * Implements the loader. Each constructor wraps the container in a blob loader and reads its main
 * configuration. read() then parses the frame processor JSON file first and the inference entry
 * second. Every failure inside either step is rethrown as one file-read failure that names the
 * step, including a missing key, a wrongly typed value and a file absent from the container.
 */
#include "murel_ringtone_config_loader.h"

#include <exception>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "murel_exceptions.h"
#include "murel_json_numbers.h"

namespace MUREL {
namespace Audio {
namespace RingtoneDetection {

namespace {

// These are names looked up in the container's main configuration. The entries found there give
// the file UIDs that locate the actual bytes.
constexpr const char* processorConfigFileName = "fpConfig";
constexpr const char* inferenceConfigName = "inferConfig";
constexpr const char* inferenceModelFileName = "ringtoneModel";

using json = nlohmann::json;

// Booleans must be JSON booleans; numbers convert as the JSON library does (30.0 reads as 30).
bool readBool(const json& j, const char* key) {
    // at throws when the key is absent, so a missing field fails the whole read rather than taking
    // a default.
    const json& v = j.at(key);
    if (!v.is_boolean()) {
        throw std::invalid_argument(std::string("value of \"") + key + "\" is not a boolean");
    }
    return v.get<bool>();
}

// A number the field cannot hold ("step": 1e10, "filterRangeStart": -1.5) is
// refused rather than cast, which would be undefined.
template <typename T>
T readNumber(const json& j, const char* key) {
    const json& v = j.at(key);
    if (!v.is_number()) {
        throw std::invalid_argument(std::string("value of \"") + key + "\" is not a number");
    }
    // The branch is chosen at compile time. float fields go through the float conversion, and
    // integer and size_t fields go through the integer conversion with their own target type.
    if constexpr (std::is_floating_point<T>::value) {
        return OxuReader::jsonToFloat(v, key);
    } else {
        return OxuReader::jsonToInteger<T>(v, key);
    }
}

// An empty array gives an empty vector. A single element that is not a number refuses the whole
// array.
std::vector<float> readFloats(const json& j, const char* key) {
    const json& v = j.at(key);
    if (!v.is_array()) {
        throw std::invalid_argument(std::string("value of \"") + key + "\" is not an array");
    }
    std::vector<float> out;
    out.reserve(v.size());
    for (const json& x : v) {
        if (!x.is_number()) {
            throw std::invalid_argument(std::string("\"") + key + "\" holds a value that is not a number");
        }
        out.push_back(OxuReader::jsonToFloat(x, key));
    }
    return out;
}

}  // namespace

RingtoneConfigLoader::RingtoneConfigLoader(const std::wstring& path)
    : blobLoader(std::make_shared<OxuReader::OxuBlobLoader>(path, true)) {
    initialize();
}

RingtoneConfigLoader::RingtoneConfigLoader(const uint8_t* image, size_t size)
    : blobLoader(std::make_shared<OxuReader::OxuBlobLoader>(image, size, true)) {
    initialize();
}

// Shared by both constructors. It reads the main configuration now and creates the default
// inference configuration that readInferConfig fills in place.
void RingtoneConfigLoader::initialize() {
    configReader = std::make_shared<OxuReader::OxuConfigReader>(blobLoader->getMainConfig());
    inferConfig = std::make_shared<INFER::ExecutableNetworkConfiguration>();
}

// The order is fixed. A throw from readFpConfig leaves inferConfig unfilled.
void RingtoneConfigLoader::read() {
    readFpConfig();
    readInferConfig();
}

std::pair<RingtoneConfiguration, std::shared_ptr<INFER::ExecutableNetworkConfiguration>>
RingtoneConfigLoader::getConfigs() const {
    // Returns a copy of the settings and a shared pointer to the same inference configuration
    // object the loader holds.
    return {settings, inferConfig};
}

void RingtoneConfigLoader::readFpConfig() {
    try {
        // The entry only names the file. Its bytes are fetched by fileUid, and a UID the container
        // lacks is reported by name.
        const json entry = configReader->getFpFileConfigByName(processorConfigFileName);
        const std::string fileUid = entry.at("fileUid").get<std::string>();
        const auto bytes = blobLoader->getFileContent(fileUid);
        if (!bytes) {
            throw std::runtime_error("file " + fileUid + " is not in the container");
        }
        // Parses with no callback, throws on malformed input and does not accept comments. The
        // parse error is caught below like any other.
        const json doc = json::parse(bytes->begin(), bytes->end(), nullptr, true, false);

        RingtoneConfiguration c;
        const json& skip = doc.at("skipFrame");
        c.skipFrameThreshold = readNumber<float>(skip, "threshold");
        c.skipFrame = readBool(skip, "skip");
        const json& cut = doc.at("energyThresholdCut");
        c.cutRefEn = readNumber<float>(cut, "cutRefEn");
        c.energyThresholdCutEnabled = readBool(cut, "enable");
        const json& range = doc.at("rescaleRange");
        c.filterRangeStart = readNumber<size_t>(range, "filterRangeStart");
        c.filterRangeEnd = readNumber<size_t>(range, "filterRangeEnd");
        c.coefficientNumber = readNumber<int32_t>(range, "coefficientNumber");
        c.en = readNumber<float>(range, "en");
        c.ampl = readNumber<float>(range, "ampl");
        c.rescale = readBool(range, "rescale");
        const json& norm = doc.at("normalizationParams");
        c.normalizationParams.weight_MU = readFloats(norm, "weight_MU");
        c.normalizationParams.weight_SD = readFloats(norm, "weight_SD");
        c.workingSampleRate = readNumber<int32_t>(doc, "workingSampleRate");
        c.workingFrameDuration = readNumber<int32_t>(doc, "workingFrameDuration");
        c.step = readNumber<int32_t>(doc, "step");
        c.compressRate = readNumber<int32_t>(doc, "compressRate");
        c.lpsEps = readNumber<float>(doc, "lpsEps");
        c.frameCount = readNumber<int32_t>(doc, "frameCount");
        // This is the only optional field. When it is absent it reads as 0, which selects the Hann
        // window.
        c.windowFuncName = doc.contains("windowFuncName") ? readNumber<int32_t>(doc, "windowFuncName") : 0;
        // Assigned only after every field has been read, so a failure part-way leaves settings as
        // they were.
        settings = std::move(c);
    } catch (const std::exception& e) {
        // std::exception covers the JSON library's errors, the helpers' invalid_argument and the
        // runtime_error above, so callers see a single exception type.
        throw COMMON::TavikFileReadFailureException(
            std::string("RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ") +
            e.what());
    }
}

void RingtoneConfigLoader::readInferConfig() {
    try {
        const json config = configReader->getInferenceConfigByName(inferenceConfigName);
        // Whatever these converters throw as a std::exception is wrapped below.
        inferConfig->engType = INFER::stringToEngineType(config.at("engType").get<std::string>());
        inferConfig->device = INFER::stringToInferDevice(config.at("deviceToRun").get<std::string>());
        const json file =
            configReader->getInferenceFileConfigByName(inferenceConfigName, inferenceModelFileName);
        inferConfig->fileUid = file.at("fileUid").get<std::string>();
        inferConfig->model = blobLoader->getFileContent(inferConfig->fileUid);
        if (!inferConfig->model) {
            throw std::runtime_error("file " + inferConfig->fileUid + " is not in the container");
        }
        // Set to one thread whatever the container says.
        inferConfig->threadCount = 1;
    } catch (const std::exception& e) {
        throw COMMON::TavikFileReadFailureException(
            std::string("RingtoneConfigLoader::readInferConfig(): Error reading inference config: ") +
            e.what());
    }
}

}  // namespace RingtoneDetection
}  // namespace Audio
}  // namespace MUREL
