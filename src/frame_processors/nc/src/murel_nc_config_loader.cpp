/*
 * Loads a noise-cancellation configuration from a model container, opened either from a path or
 * from an in-memory image. Construction only opens the container and prepares a reader for its
 * main config. read() must then be called: it first parses the frame-processor JSON into ncConfig,
 * and then builds the network configurations. That order matters because the inference stage
 * checks the vadEnabled and csdEnabled flags set by the first stage. Each stage turns any failure
 * into one library exception that names the stage, and the getters hand back what was read.
 */
#include "murel_nc_config_loader.h"

#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "murel_exceptions.h"
#include "murel_json_numbers.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

namespace {

using json = nlohmann::json;

// Names used to look entries up in the container's main config. The NC pair is always used; the
// VAD and CSD pairs are used only when their detector flag is set.
constexpr const char* processorConfigFileName = "fpConfig";
constexpr const char* inferenceConfigNameNc = "inferConfigNc";
constexpr const char* ncInferenceConfigFileName = "nativeModelNc";
constexpr const char* inferenceConfigNameVad = "inferConfigVad";
constexpr const char* vadInferenceConfigFileName = "nativeModelVad";
constexpr const char* inferenceConfigNameCsd = "inferConfigCsd";
constexpr const char* csdInferenceConfigFileName = "nativeModelCsd";

// Numbers and booleans (as 0 or 1) convert to every numeric field; values the
// field cannot hold are refused.
int32_t readInt32(const json& object, const char* key) {
    // at() throws when the key is missing, and readFpConfig rewraps that as its parameter
    // exception.
    return OxuReader::jsonToInteger<int32_t>(object.at(key), key);
}

uint64_t readUint64(const json& object, const char* key) {
    return OxuReader::jsonToInteger<uint64_t>(object.at(key), key);
}

float readFloat(const json& object, const char* key) {
    return OxuReader::jsonToFloat(object.at(key), key);
}

bool readBool(const json& object, const char* key) {
    // Unlike the numeric readers, get<bool> accepts only a JSON boolean, so a 0 or 1 here throws a
    // type error.
    return object.at(key).get<bool>();
}

void readEnergyThresholdCut(const json& object, EnergyThresholdCutConfig& out) {
    const json& group = object.at("energyThresholdCut");
    out.enable = readBool(group, "enable");
    out.cutRefEn = readFloat(group, "cutRefEn");
}

void readRescaleRange(const json& object, RescaleRange& out) {
    const json& group = object.at("rescaleRange");
    out.rescale = readBool(group, "rescale");
    out.filterRangeStart = readUint64(group, "filterRangeStart");
    out.filterRangeEnd = readUint64(group, "filterRangeEnd");
    out.coefficientNumber = readInt32(group, "coefficientNumber");
    out.en = readFloat(group, "en");
    out.ampl = readFloat(group, "ampl");
}

void readNormalizationParams(const json& object, NormalizationParams& out) {
    const json& group = object.at("normalizationParams");
    out.weight_MU = group.at("weight_MU").get<std::vector<float>>();
    out.weight_SD = group.at("weight_SD").get<std::vector<float>>();
}

// Shared by the CSD and VAD groups, which repeat the canceller's own front-end fields. Only CSD
// passes withRmPower, and even then an absent rmPower leaves out.rmPower at whatever value it
// already held.
void readDetectorConfig(const json& object, DetectorConfig& out, bool withRmPower) {
    readEnergyThresholdCut(object, out.energyThresholdCut);
    readRescaleRange(object, out.rescaleRange);
    readNormalizationParams(object, out.normalizationParams);
    out.workingSampleRate = readInt32(object, "workingSampleRate");
    out.workingFrameDuration = readInt32(object, "workingFrameDuration");
    out.step = readInt32(object, "step");
    out.compressRate = readInt32(object, "compressRate");
    out.lpsEps = readFloat(object, "lpsEps");
    out.frameCount = readInt32(object, "frameCount");
    if (withRmPower && object.contains("rmPower")) {
        out.rmPower = readFloat(object, "rmPower");
    }
}

// An absent key means false, but a present key holding a non-boolean still throws through
// readBool.
bool readOptionalFlag(const json& object, const char* key) {
    return object.contains(key) ? readBool(object, key) : false;
}

}  // namespace

NcConfigLoader::NcConfigLoader(const std::wstring& path)
    : container(std::make_shared<OxuReader::OxuBlobLoader>(path, true)) {
    initialize();
}

NcConfigLoader::NcConfigLoader(const uint8_t* image, size_t length)
    : container(std::make_shared<OxuReader::OxuBlobLoader>(image, length, true)) {
    initialize();
}

// The NC network configuration is created here, but the VAD and CSD ones are created only by
// readInferConfig and only when enabled.
void NcConfigLoader::initialize() {
    configReader = std::make_shared<OxuReader::OxuConfigReader>(container->getMainConfig());
    ncInferConfig = std::make_shared<INFER::ExecutableNetworkConfiguration>();
}

// readInferConfig depends on the detector flags that readFpConfig sets, so the two calls cannot be
// swapped.
void NcConfigLoader::read() {
    readFpConfig();
    readInferConfig();
}

void NcConfigLoader::readFpConfig() {
    try {
        // The main config's entry only gives a fileUid; the actual JSON is that file's content in
        // the container, parsed with comments rejected.
        const json reference = configReader->getFpFileConfigByName(processorConfigFileName);
        const auto bytes = container->getFileContent(reference.at("fileUid").get<std::string>());
        const json doc = json::parse(bytes->begin(), bytes->end(), nullptr, /*allow_exceptions=*/true,
                                     /*ignore_comments=*/false);
        // Fields are written straight into the member, so a failure partway through leaves the
        // fields before it already updated.
        NCConfiguration& c = ncConfig;

        const json& volumeUp = doc.at("volumeUp");
        c.volumeUp.apply = readBool(volumeUp, "apply");
        c.volumeUp.perc = readFloat(volumeUp, "perc");

        const json& skipFrame = doc.at("skipFrame");
        c.skipFrame.skip = readBool(skipFrame, "skip");
        c.skipFrame.threshold = readFloat(skipFrame, "threshold");

        const json& speakerFix = doc.at("backgroundSpeakerFix");
        c.backgroundSpeakerFix.cutStartDB = readFloat(speakerFix, "cutStartDB");
        c.backgroundSpeakerFix.cutEndDB = readFloat(speakerFix, "cutEndDB");
        c.backgroundSpeakerFix.runFrameCount = readFloat(speakerFix, "runFrameCount");
        c.backgroundSpeakerFix.runMinLen = readInt32(speakerFix, "runMinLen");
        c.backgroundSpeakerFix.utteranceLen = readFloat(speakerFix, "utteranceLen");
        c.backgroundSpeakerFix.varWindMode = readBool(speakerFix, "varWindMode");

        const json& clipFix = doc.at("clipFix");
        c.clipFix.apply = readBool(clipFix, "apply");
        c.clipFix.point = readFloat(clipFix, "point");

        const json& znr = doc.at("znr");
        c.znr.freezeLowEnThr = readFloat(znr, "freezeLowEnThr");
        c.znr.freezeHighEnThr = readFloat(znr, "freezeHighEnThr");
        c.znr.halfLifeInSec = readFloat(znr, "halfLifeInSec");

        // Each detector's group is required only when its flag is true. For example, "vadEnabled":
        // false means no "vadConfig" key has to exist.
        c.csdEnabled = readOptionalFlag(doc, "csdEnabled");
        if (c.csdEnabled) {
            readDetectorConfig(doc.at("csdConfig"), c.csdConfig, /*withRmPower=*/true);
        }
        c.vadEnabled = readOptionalFlag(doc, "vadEnabled");
        if (c.vadEnabled) {
            readDetectorConfig(doc.at("vadConfig"), c.vadConfig, /*withRmPower=*/false);
        }

        // These top-level keys are required whatever the detector flags say.
        readEnergyThresholdCut(doc, c.energyThresholdCut);
        readRescaleRange(doc, c.rescaleRange);
        readNormalizationParams(doc, c.normalizationParams);
        c.workingSampleRate = readInt32(doc, "workingSampleRate");
        c.workingFrameDuration = readInt32(doc, "workingFrameDuration");
        c.step = readInt32(doc, "step");
        c.compressRate = readInt32(doc, "compressRate");
        c.lpsEps = readFloat(doc, "lpsEps");
        c.frameCount = readInt32(doc, "frameCount");
        c.smoothRmModify = readBool(doc, "smoothRmModify");
        c.highFreqSmooth = readBool(doc, "highFreqSmooth");
        c.smoothCoef = readFloat(doc, "smoothCoef");
        c.enableRmThreshold = readBool(doc, "enableRmThreshold");
        c.rmThreshold = readFloat(doc, "rmThreshold");
    } catch (const std::exception& e) {
        throw COMMON::TavikInvalidParameterException(
            std::string("NcConfigLoader::readFpConfig: Error reading frame processor config: ") + e.what());
    }
}

void NcConfigLoader::fillInferConfig(INFER::ExecutableNetworkConfiguration& config, const std::string& configName,
                                     const std::string& fileName) const {
    // The inference entry supplies the engine type and device, and a separate file entry under the
    // same config name supplies the model's fileUid.
    const json inferConfig = configReader->getInferenceConfigByName(configName);
    const std::string fileUid =
        configReader->getInferenceFileConfigByName(configName, fileName).at("fileUid").get<std::string>();
    config.engType = INFER::stringToEngineType(inferConfig.at("engType").get<std::string>());
    config.device = INFER::stringToInferDevice(inferConfig.at("deviceToRun").get<std::string>());
    config.fileUid = fileUid;
    // The model bytes come from the same container the fileUid was looked up in.
    config.model = container->getFileContent(fileUid);
    // threadCount falls back to 1 when the entry is not an object or has no such key. For example,
    // {"engType": …, "deviceToRun": …} gives one thread.
    config.threadCount =
        inferConfig.is_object() && inferConfig.contains("threadCount") ? readInt32(inferConfig, "threadCount") : 1;
}

void NcConfigLoader::readInferConfig() {
    try {
        // ncInferConfig is filled in place, so holders of an earlier getNcInferConfig() pointer
        // see the new values. VAD and CSD get fresh objects on each read, leaving earlier pointers
        // on their old contents.
        fillInferConfig(*ncInferConfig, inferenceConfigNameNc, ncInferenceConfigFileName);
        if (ncConfig.vadEnabled) {
            vadInferConfig = std::make_shared<INFER::ExecutableNetworkConfiguration>();
            fillInferConfig(*vadInferConfig, inferenceConfigNameVad, vadInferenceConfigFileName);
        }
        if (ncConfig.csdEnabled) {
            csdInferConfig = std::make_shared<INFER::ExecutableNetworkConfiguration>();
            fillInferConfig(*csdInferConfig, inferenceConfigNameCsd, csdInferenceConfigFileName);
        }
    } catch (const std::exception& e) {
        // Inference failures are reported as a file-read failure, unlike the frame-processor
        // stage's parameter exception.
        throw COMMON::TavikFileReadFailureException(
            std::string("NcConfigLoader::readInferConfig: Error reading inference config: ") + e.what());
    }
}

const NCConfiguration& NcConfigLoader::getNcConfig() const {
    return ncConfig;
}

std::shared_ptr<INFER::ExecutableNetworkConfiguration> NcConfigLoader::getNcInferConfig() const {
    return ncInferConfig;
}

// This pointer is null-valued unless read() ran with vadEnabled set; getCsdInferConfig behaves the
// same way for csdEnabled.
std::shared_ptr<INFER::ExecutableNetworkConfiguration> NcConfigLoader::getVadInferConfig() const {
    return vadInferConfig;
}

std::shared_ptr<INFER::ExecutableNetworkConfiguration> NcConfigLoader::getCsdInferConfig() const {
    return csdInferConfig;
}

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
