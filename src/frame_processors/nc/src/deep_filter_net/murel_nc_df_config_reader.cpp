/*
 * Reads the deep filter's settings from a model container. The blob loader opens the container
 * from a path or from an in-memory image, and its main config points to two things: the file
 * holding the frame-processor parameters and the inference model. read() must run before
 * getConfigs(); until then getConfigs() just copies whatever the member fields hold. Any
 * std::exception raised inside either reader, including parse errors and missing keys, leaves as a
 * TavikFileReadFailureException whose message says which half failed.
 */
#include "deep_filter_net/murel_nc_df_config_reader.h"

#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "murel_exceptions.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

namespace {

using json = nlohmann::json;

std::string quoted(const char* key) { return std::string("\"") + key + "\""; }

// Sizes may be written with a fraction ("frameLength": 960.0). A negative value would
// wrap into a huge size and a value past the type's range cannot be converted at all,
// so both are refused instead of being stored.
size_t readSize(const json& group, const char* key) {
    const json& value = group.at(key);
    // The parser stores only non-negative integers as unsigned, so a plain value such as 960 is
    // taken as is here.
    if (value.is_number_unsigned()) {
        const uint64_t v = value.get<uint64_t>();
        if (v > std::numeric_limits<size_t>::max()) {
            throw std::out_of_range(quoted(key) + " is too large");
        }
        return static_cast<size_t>(v);
    }
    // An integer that was not unsigned is negative, so a value such as -1 is refused here instead
    // of wrapping.
    if (value.is_number_integer()) {
        throw std::out_of_range(quoted(key) +
                                " must not be negative");
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (v < 0.0) {
            throw std::out_of_range(quoted(key) +
                                    " must not be negative");
        }
        // 2^64 is the first double past every size_t.
        if (!(v < 18446744073709551616.0) || static_cast<double>(std::numeric_limits<size_t>::max()) < v) {
            throw std::out_of_range(quoted(key) + " is too large");
        }
        // The cast truncates the fraction: 960.9 becomes 960.
        return static_cast<size_t>(v);
    }
    // Strings, booleans, null, arrays and objects all end here.
    throw std::invalid_argument(quoted(key) + " must be a number");
}

// Integers are accepted as well as floats, and both are read as double. A magnitude above the
// largest float, such as 1e39, is refused rather than becoming infinity.
float readFloat(const json& group, const char* key) {
    const json& value = group.at(key);
    if (!value.is_number()) {
        throw std::invalid_argument(quoted(key) +
                                    " must be a number");
    }
    const double v = value.get<double>();
    if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw std::out_of_range(quoted(key) +
                                " is out of the float range");
    }
    return static_cast<float>(v);
}

}  // namespace

// Both constructors build the loader in the initializer list before the body runs, because
// initialize() reads the main config from it.
DfFrameProcessorConfigReader::DfFrameProcessorConfigReader(const std::wstring& path)
    : blobLoader(std::make_shared<OxuReader::OxuBlobLoader>(path, true)) {
    initialize();
}

DfFrameProcessorConfigReader::DfFrameProcessorConfigReader(const uint8_t* image, size_t size)
    : blobLoader(std::make_shared<OxuReader::OxuBlobLoader>(image, size, true)) {
    initialize();
}

void DfFrameProcessorConfigReader::initialize() {
    configReader = std::make_shared<OxuReader::OxuConfigReader>(blobLoader->getMainConfig());
    // Starts empty. readInferConfig fills it, and getConfigs hands out this same shared object.
    inferConfig = std::make_shared<INFER::ExecutableNetworkConfiguration>();
}

void DfFrameProcessorConfigReader::read() {
    readFpConfig();
    readInferConfig();
}

void DfFrameProcessorConfigReader::readFpConfig() {
    try {
        // The named entry only points by uid to a separate file in the container, and the
        // parameters live in that file.
        const json entry = configReader->getFpFileConfigByName(kFpConfigName);
        const std::string fileUid = entry.at("fileUid").get<std::string>();
        const std::shared_ptr<std::vector<uint8_t>> bytes = blobLoader->getFileContent(fileUid);
        // A null buffer is refused before parsing.
        if (!bytes) {
            throw std::runtime_error("the file " + fileUid + " is empty");
        }
        // Strict parse: errors throw instead of yielding a discarded value, and comments in the
        // file are not allowed.
        const json doc = json::parse(bytes->begin(), bytes->end(), nullptr, true, false);

        const json& pre = doc.at("dfPreprocessingParams");
        const json& rescale = pre.at("rescaledCoeffParams");
        const json& post = doc.at("dfPostprocessingParams");
        const json& general = doc.at("dfGeneralParams");

        RescaledCoeffParams& r = preprocessorParams.rescaledCoeffParams;
        r.trainVolume = readFloat(rescale, "trainVolume");
        r.initialBufferSize = readSize(rescale, "initialBufferSize");
        r.maxBufferSize = readSize(rescale, "maxBufferSize");
        r.energyThreshold = readFloat(rescale, "energyThreshold");
        r.nCalculateSum = readSize(rescale, "nCalculateSum");
        // The file has a single frameLength, under the preprocessing group. The postprocessor gets
        // the same value so that analysis and synthesis work on frames of equal length.
        preprocessorParams.frameLength = readSize(pre, "frameLength");
        postprocessorParams.frameLength = preprocessorParams.frameLength;
        preprocessorParams.ndDf = readSize(pre, "ndDf");
        postprocessorParams.numFreqs = readSize(post, "numFreqs");
        postprocessorParams.dfOrder = readSize(post, "dfOrder");
        generalParams.workingSampleRate = readSize(general, "workingSampleRate");
        generalParams.workingFrameDuration = readSize(general, "workingFrameDuration");
        generalParams.step = readSize(general, "step");
    } catch (const std::exception& e) {
        throw COMMON::TavikFileReadFailureException(std::string("Error reading frame processor config: ") + e.what());
    }
}

void DfFrameProcessorConfigReader::readInferConfig() {
    try {
        const json config = configReader->getInferenceConfigByName(kInferConfigName);
        inferConfig->engType = INFER::stringToEngineType(config.at("engType").get<std::string>());
        inferConfig->device = INFER::stringToInferDevice(config.at("deviceToRun").get<std::string>());
        // The model file entry is looked up under the same inference config name. Its bytes are
        // then fetched by uid from the same container.
        const json file = configReader->getInferenceFileConfigByName(kInferConfigName, kInferModelName);
        inferConfig->fileUid = file.at("fileUid").get<std::string>();
        inferConfig->model = blobLoader->getFileContent(inferConfig->fileUid);
        // "threadCount" is deliberately not read: the network runs on the caller's thread.
    } catch (const std::exception& e) {
        throw COMMON::TavikFileReadFailureException(std::string("Error reading inference config: ") + e.what());
    }
}

// Returns copies of the three parameter groups. The inference configuration, which carries the
// model bytes, is shared rather than copied.
DfFrameProcessorConfigs DfFrameProcessorConfigReader::getConfigs() const {
    return DfFrameProcessorConfigs{preprocessorParams, postprocessorParams, generalParams, inferConfig};
}

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
