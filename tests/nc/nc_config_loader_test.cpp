/*
 * Tests the loader that turns a model container into the noise-cancellation settings and one
 * inference configuration per network. Containers are built here from JSON: mainConfig names the
 * frame-processor file and the inference entries, and fpDocument supplies FrameProcessorCfg.json.
 * packed() builds the container with the test packer, while image() lays out the same bodies
 * directly. Each test constructs an NcConfigLoader on bytes or a file, calls read(), and inspects
 * getNcConfig() and the three inference getters. The error tests check which exception type is
 * thrown and what its text contains.
 */
#include "murel_nc_config_loader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_container/oxu_test_packer.h"
#include "murel_exceptions.h"

namespace {

using json = nlohmann::json;
using MUREL::COMMON::TavikFileReadFailureException;
using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::Audio::NoiseCancellation::DetectorConfig;
using MUREL::Audio::NoiseCancellation::NcConfigLoader;
using MUREL::Audio::NoiseCancellation::NCConfiguration;
using MUREL::Audio::NoiseCancellation::RescaleRange;
using MUREL::INFER::EngineType;
using MUREL::INFER::ExecutableNetworkConfiguration;
using MUREL::INFER::InferDevice;

// Four distinct uids link the main config's file references to bodies. The model bodies are short
// strings, so loaded bytes can be compared directly.
const std::string kFpUid = "1111111111111111111111111111111111111111";
const std::string kNcUid = "2222222222222222222222222222222222222222";
const std::string kCsdUid = "3333333333333333333333333333333333333333";
const std::string kVadUid = "4444444444444444444444444444444444444444";
const std::string kNcModel = "nc-weights";
const std::string kCsdModel = "csd-weights";
const std::string kVadModel = "vad-weights";

// ramp(3, 1.0f) is 1, 1.5, 2.
std::vector<float> ramp(size_t n, float start) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = start + 0.5f * static_cast<float>(i);
    return v;
}

// coefficientNumber is set equal to end, which expectRescaleRange checks.
json rescaleRange(int end) {
    return {{"filterRangeStart", 1}, {"filterRangeEnd", end}, {"coefficientNumber", end}, {"en", 100},
            {"ampl", 2000}, {"rescale", true}};
}

// SD starts 1000 above MU, so the two arrays differ and cannot be read in swapped order without
// failing: mu -3 gives SD from 997.
json normalization(size_t f, float mu) {
    return {{"weight_MU", ramp(f, mu)}, {"weight_SD", ramp(f, mu + 1000.0f)}};
}

// FrameProcessorCfg.json with the values of the built-in containers.
json fpDocument(bool voiceIsolation) {
    // Voice isolation runs at 32 kHz with a hop of 480, telephony at 16 kHz with 240. The rescale
    // range ends at step + 1, which is 481 or 241.
    const int rate = voiceIsolation ? 32000 : 16000;
    const int step = voiceIsolation ? 480 : 240;
    json doc = {
        {"volumeUp", {{"perc", 0}, {"apply", false}}},
        {"skipFrame", {{"threshold", 0}, {"skip", false}}},
        {"energyThresholdCut", {{"cutRefEn", 0}, {"enable", false}}},
        {"rescaleRange", rescaleRange(step + 1)},
        {"normalizationParams", normalization(voiceIsolation ? 150 : 120, 1.0f)},
        {"backgroundSpeakerFix",
         {{"cutStartDB", 10}, {"cutEndDB", 5}, {"runFrameCount", 40}, {"runMinLen", 2}, {"utteranceLen", 2},
          {"varWindMode", true}}},
        {"clipFix", {{"apply", false}, {"point", 0}}},
        {"znr", {{"freezeLowEnThr", 700}, {"freezeHighEnThr", 710}, {"halfLifeInSec", -1}}},
        {"workingSampleRate", rate},
        {"workingFrameDuration", 30.0},
        {"step", step},
        {"compressRate", voiceIsolation ? 3 : 2},
        {"lpsEps", 1000},
        {"frameCount", 4},
        {"smoothRmModify", false},
        {"highFreqSmooth", false},
        {"smoothCoef", 1},
        {"enableRmThreshold", false},
        {"rmThreshold", 0.5},
    };
    // Only voice isolation turns the classifier on and supplies its settings.
    if (voiceIsolation) {
        doc["csdEnabled"] = true;
        doc["csdConfig"] = {
            {"energyThresholdCut", {{"cutRefEn", 0}, {"enable", false}}},
            {"rescaleRange", rescaleRange(481)},
            {"normalizationParams", normalization(90, -3.0f)},
            {"workingSampleRate", 32000},
            {"workingFrameDuration", 30},
            {"step", 480},
            {"compressRate", 4.0},
            {"lpsEps", 1000},
            {"frameCount", 1},
            {"rmPower", 3},
            // Keys the loader does not know are ignored.
            {"volumeUp", {{"perc", 0}, {"apply", false}}},
            {"clipFix", {{"apply", false}, {"point", 0}}},
        };
    }
    return doc;
}

// No threadCount here, so expectInferConfig expects the loaded default of 1.
json inferConfig(const std::string& name, const std::string& fileName, const std::string& uid) {
    return {{"name", name},
            {"deviceToRun", "CPU"},
            {"engType", "NATIVE"},
            {"files", json::array({{{"name", fileName}, {"fileName", fileName + ".thw"}, {"fileUid", uid}}})}};
}

// inferConfigNc, inferConfigCsd and inferConfigVad are the names the loader looks up, as the error
// messages below show.
json mainConfig(bool withCsd, bool withVad = false) {
    json configs = json::array({inferConfig("inferConfigNc", "nativeModelNc", kNcUid)});
    if (withCsd) configs.push_back(inferConfig("inferConfigCsd", "nativeModelCsd", kCsdUid));
    if (withVad) configs.push_back(inferConfig("inferConfigVad", "nativeModelVad", kVadUid));
    return {{"frameProcessorConfig",
             {{"name", "fpConfig"},
              {"processorType", "nc"},
              {"files", json::array({{{"name", "fpConfig"}, {"fileName", "FrameProcessorCfg.json"},
                                      {"fileUid", kFpUid}}})}}},
            {"inferConfigs", configs}};
}

// In-process container of the same layout as the packer's, for the many variants.
std::vector<uint8_t> image(const json& main, const std::string& fpText) {
    // All four bodies always go in, whether referenced or not. Each map entry gives a uid and its
    // body's size, in the same order the bodies are joined.
    const std::vector<std::pair<std::string, std::string>> files = {
        {kFpUid, fpText}, {kNcUid, kNcModel}, {kCsdUid, kCsdModel}, {kVadUid, kVadModel}};
    json map = json::array();
    std::string bodies;
    for (const auto& [uid, body] : files) {
        map.push_back({{"fileUid", uid}, {"size", body.size()}});
        bodies += body;
    }
    return murel_test::buildImage(main.dump(), map.dump(), bodies);
}

// Carries no VAD body, so it is used only with containers that leave the VAD off.
std::vector<uint8_t> packed(const json& main, const json& fp) {
    return murel_test::packContainer(main.dump(), {{kFpUid, fp.dump(2), false, "FrameProcessorCfg.json"},
                                                   {kNcUid, kNcModel, false, "znr.thw"},
                                                   {kCsdUid, kCsdModel, false, "csd.thw"}});
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

void expectRescaleRange(const RescaleRange& r, uint64_t end) {
    EXPECT_EQ(r.filterRangeStart, 1u);
    EXPECT_EQ(r.filterRangeEnd, end);
    EXPECT_EQ(r.coefficientNumber, static_cast<int32_t>(end));
    EXPECT_EQ(r.en, 100.0f);
    EXPECT_EQ(r.ampl, 2000.0f);
    EXPECT_TRUE(r.rescale);
}

void expectInferConfig(const std::shared_ptr<ExecutableNetworkConfiguration>& config, const std::string& uid,
                       const std::string& model) {
    ASSERT_TRUE(config);
    EXPECT_EQ(config->engType, EngineType::NATIVE);
    EXPECT_EQ(config->device, InferDevice::CPU);
    EXPECT_EQ(config->fileUid, uid);
    ASSERT_TRUE(config->model);
    // The loaded model must be the exact bytes of the body the uid points at.
    EXPECT_EQ(*config->model, bytesOf(model));
    EXPECT_EQ(config->threadCount, 1);
}

void expectCommonValues(const NCConfiguration& c) {
    EXPECT_FALSE(c.volumeUp.apply);
    EXPECT_EQ(c.volumeUp.perc, 0.0f);
    EXPECT_FALSE(c.skipFrame.skip);
    EXPECT_EQ(c.skipFrame.threshold, 0.0f);
    EXPECT_FALSE(c.energyThresholdCut.enable);
    EXPECT_EQ(c.energyThresholdCut.cutRefEn, 0.0f);
    EXPECT_EQ(c.backgroundSpeakerFix.cutStartDB, 10.0f);
    EXPECT_EQ(c.backgroundSpeakerFix.cutEndDB, 5.0f);
    EXPECT_EQ(c.backgroundSpeakerFix.runFrameCount, 40.0f);
    EXPECT_EQ(c.backgroundSpeakerFix.runMinLen, 2);
    EXPECT_EQ(c.backgroundSpeakerFix.utteranceLen, 2.0f);
    EXPECT_TRUE(c.backgroundSpeakerFix.varWindMode);
    EXPECT_FALSE(c.clipFix.apply);
    EXPECT_EQ(c.clipFix.point, 0.0f);
    EXPECT_EQ(c.znr.freezeLowEnThr, 700.0f);
    EXPECT_EQ(c.znr.freezeHighEnThr, 710.0f);
    EXPECT_EQ(c.znr.halfLifeInSec, -1.0f);
    EXPECT_EQ(c.workingFrameDuration, 30);
    EXPECT_EQ(c.lpsEps, 1000.0f);
    EXPECT_EQ(c.frameCount, 4);
    EXPECT_FALSE(c.smoothRmModify);
    EXPECT_FALSE(c.highFreqSmooth);
    EXPECT_EQ(c.smoothCoef, 1.0f);
    EXPECT_FALSE(c.enableRmThreshold);
    EXPECT_EQ(c.rmThreshold, 0.5f);
    EXPECT_FALSE(c.vadEnabled);
}

TEST(NcConfigLoader, ReadsVoiceIsolationContainer) {
    const auto container = packed(mainConfig(true), fpDocument(true));
    NcConfigLoader loader(container.data(), container.size());
    loader.read();
    const NCConfiguration& c = loader.getNcConfig();

    expectCommonValues(c);
    EXPECT_EQ(c.workingSampleRate, 32000);
    EXPECT_EQ(c.step, 480);
    EXPECT_EQ(c.compressRate, 3);
    expectRescaleRange(c.rescaleRange, 481);
    EXPECT_EQ(c.normalizationParams.weight_MU, ramp(150, 1.0f));
    EXPECT_EQ(c.normalizationParams.weight_SD, ramp(150, 1001.0f));

    ASSERT_TRUE(c.csdEnabled);
    const DetectorConfig& csd = c.csdConfig;
    EXPECT_FALSE(csd.energyThresholdCut.enable);
    EXPECT_EQ(csd.energyThresholdCut.cutRefEn, 0.0f);
    expectRescaleRange(csd.rescaleRange, 481);
    EXPECT_EQ(csd.normalizationParams.weight_MU, ramp(90, -3.0f));
    EXPECT_EQ(csd.normalizationParams.weight_SD, ramp(90, 997.0f));
    EXPECT_EQ(csd.workingSampleRate, 32000);
    EXPECT_EQ(csd.workingFrameDuration, 30);
    EXPECT_EQ(csd.step, 480);
    EXPECT_EQ(csd.compressRate, 4);
    EXPECT_EQ(csd.lpsEps, 1000.0f);
    EXPECT_EQ(csd.frameCount, 1);
    EXPECT_EQ(csd.rmPower, 3.0f);

    expectInferConfig(loader.getNcInferConfig(), kNcUid, kNcModel);
    expectInferConfig(loader.getCsdInferConfig(), kCsdUid, kCsdModel);
    EXPECT_FALSE(loader.getVadInferConfig());
}

TEST(NcConfigLoader, ReadsTelephonyContainerFromFile) {
    json fp = fpDocument(false);
    // fpDocument(false) has no csdEnabled, and the loader reports the classifier off; the
    // unrelated csdConfig is not parsed.
    fp["csdConfig"] = {{"unrelated", true}};  // not looked at while the classifier is off
    const auto container = packed(mainConfig(false), fp);
    murel_test::TempDir dir;
    murel_test::writeBytes(dir.path() / "telephony.oxu", std::string(container.begin(), container.end()));

    // The path is read through the wide-string constructor.
    NcConfigLoader loader((dir.path() / "telephony.oxu").wstring());
    loader.read();
    const NCConfiguration& c = loader.getNcConfig();
    expectCommonValues(c);
    EXPECT_EQ(c.workingSampleRate, 16000);
    EXPECT_EQ(c.step, 240);
    EXPECT_EQ(c.compressRate, 2);
    expectRescaleRange(c.rescaleRange, 241);
    EXPECT_EQ(c.normalizationParams.weight_MU.size(), 120u);
    EXPECT_FALSE(c.csdEnabled);
    expectInferConfig(loader.getNcInferConfig(), kNcUid, kNcModel);
    EXPECT_FALSE(loader.getCsdInferConfig());
    EXPECT_FALSE(loader.getVadInferConfig());
}

TEST(NcConfigLoader, OptionalKeysAndConversions) {
    // Classifier on without rmPower; VAD on as well; booleans and floats as integers.
    json fp = fpDocument(true);
    fp["csdConfig"].erase("rmPower");
    fp["vadEnabled"] = true;
    // Copied after rmPower was erased, so the VAD section also lacks it unless set below.
    fp["vadConfig"] = fp["csdConfig"];
    fp["vadConfig"]["workingSampleRate"] = 16000;
    fp["vadConfig"]["rmPower"] = 9;  // the VAD has no noise mask: ignored
    // Expected conversions: true becomes 1 and false becomes 0. 480.9 truncates to 480 and -0.5 to
    // 0. A missing classifier rmPower reads as 2, and the VAD's 9 is replaced by 2 as well.
    fp["frameCount"] = true;
    fp["step"] = 480.9;
    fp["workingSampleRate"] = -0.5;
    fp["lpsEps"] = false;
    // Booleans in the 64-bit unsigned fields, at the top level and in both detectors.
    fp["rescaleRange"]["filterRangeStart"] = true;
    fp["rescaleRange"]["filterRangeEnd"] = false;
    fp["csdConfig"]["rescaleRange"]["filterRangeStart"] = false;
    fp["csdConfig"]["rescaleRange"]["filterRangeEnd"] = true;
    fp["vadConfig"]["rescaleRange"]["filterRangeStart"] = true;
    fp["vadConfig"]["rescaleRange"]["filterRangeEnd"] = true;
    json main = mainConfig(true, true);
    main["inferConfigs"][0]["threadCount"] = 4;
    main["inferConfigs"][0]["engType"] = "ONNX";
    main["inferConfigs"][1]["deviceToRun"] = "GPU_CPU";

    // image() rather than packed(), because the VAD entry needs its body in the container.
    const auto container = image(main, fp.dump());
    NcConfigLoader loader(container.data(), container.size());
    loader.read();
    const NCConfiguration& c = loader.getNcConfig();
    EXPECT_EQ(c.csdConfig.rmPower, 2.0f);
    ASSERT_TRUE(c.vadEnabled);
    EXPECT_EQ(c.vadConfig.workingSampleRate, 16000);
    EXPECT_EQ(c.vadConfig.rmPower, 2.0f);
    EXPECT_EQ(c.frameCount, 1);
    EXPECT_EQ(c.step, 480);
    EXPECT_EQ(c.workingSampleRate, 0);
    EXPECT_EQ(c.lpsEps, 0.0f);
    EXPECT_EQ(c.rescaleRange.filterRangeStart, 1u);
    EXPECT_EQ(c.rescaleRange.filterRangeEnd, 0u);
    EXPECT_EQ(c.csdConfig.rescaleRange.filterRangeStart, 0u);
    EXPECT_EQ(c.csdConfig.rescaleRange.filterRangeEnd, 1u);
    EXPECT_EQ(c.vadConfig.rescaleRange.filterRangeStart, 1u);
    EXPECT_EQ(c.vadConfig.rescaleRange.filterRangeEnd, 1u);

    EXPECT_EQ(loader.getNcInferConfig()->engType, EngineType::ONNX);
    EXPECT_EQ(loader.getNcInferConfig()->threadCount, 4);
    EXPECT_EQ(loader.getCsdInferConfig()->device, InferDevice::GPU_CPU);
    expectInferConfig(loader.getVadInferConfig(), kVadUid, kVadModel);
}

// The catch that fires must match expectedType: invalid-parameter for frame-processor problems,
// file-read failure for inference problems. With no exception, "<no exception>" fails the caller's
// prefix check.
std::string readError(const json& main, const std::string& fpText, const std::string& expectedType) {
    const auto container = image(main, fpText);
    NcConfigLoader loader(container.data(), container.size());
    try {
        loader.read();
    } catch (const TavikInvalidParameterException& e) {
        EXPECT_EQ(expectedType, "fp") << e.what();
        return e.what();
    } catch (const TavikFileReadFailureException& e) {
        EXPECT_EQ(expectedType, "infer") << e.what();
        return e.what();
    }
    return "<no exception>";
}

TEST(NcConfigLoader, FrameProcessorConfigErrors) {
    const std::string prefix = "NcConfigLoader::readFpConfig: Error reading frame processor config: ";
    struct Case {
        const char* what;
        std::function<void(json& fp, json& main)> mutate;
        std::string mentions;
    };
    // Each case mutates the voice-isolation document or main config, and the message must contain
    // mentions after the common prefix.
    const std::vector<Case> cases = {
        {"missing group", [](json& fp, json&) { fp.erase("znr"); }, "key 'znr' not found"},
        {"missing key in group", [](json& fp, json&) { fp["znr"].erase("halfLifeInSec"); }, "'halfLifeInSec'"},
        {"missing top-level key", [](json& fp, json&) { fp.erase("rmThreshold"); }, "'rmThreshold'"},
        {"csdEnabled as a number", [](json& fp, json&) { fp["csdEnabled"] = 1; }, "type must be boolean"},
        {"flag as text", [](json& fp, json&) { fp["volumeUp"]["apply"] = "false"; }, "type must be boolean"},
        {"number as text", [](json& fp, json&) { fp["step"] = "480"; }, "type must be number"},
        {"classifier without its settings", [](json& fp, json&) { fp.erase("csdConfig"); }, "'csdConfig'"},
        {"VAD without its settings", [](json& fp, json&) { fp["vadEnabled"] = true; }, "'vadConfig'"},
        {"weights not an array", [](json& fp, json&) { fp["normalizationParams"]["weight_SD"] = 3; }, "array"},
        {"integer beyond int32", [](json& fp, json&) { fp["workingSampleRate"] = 1e12; },
         "value of \"workingSampleRate\" out of range"},
        {"integer beyond int32 (exact)", [](json& fp, json&) { fp["frameCount"] = 4294967297LL; },
         "value of \"frameCount\" out of range"},
        {"negative bin index", [](json& fp, json&) { fp["rescaleRange"]["filterRangeStart"] = -1; },
         "value of \"filterRangeStart\" out of range"},
        {"no fpConfig reference", [](json&, json& main) { main["frameProcessorConfig"]["files"][0]["name"] = "x"; },
         "OxuConfigReader::getFpFileConfigByName: Failed to get config by name: "
         "OxuConfigReader::getFpFileConfigByName: No config with name: fpConfig"},
        {"reference to an absent file", [](json&, json& main) { main["frameProcessorConfig"]["files"][0]["fileUid"] = "0"; },
         "OxuBlobLoader::getFileContent: File not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json fp = fpDocument(true);
        json main = mainConfig(true);
        c.mutate(fp, main);
        const std::string message = readError(main, fp.dump(), "fp");
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_NE(message.find(c.mentions), std::string::npos) << message;
    }
    // Empty text, a trailing comment and a truncated object must each give a JSON parse error
    // under the same prefix.
    for (const std::string text : {"", "{\"a\": 1} // note", "{\"volumeUp\": "}) {
        SCOPED_TRACE(text);
        const std::string message = readError(mainConfig(true), text, "fp");
        EXPECT_EQ(message.rfind(prefix + "[json.exception.parse_error", 0), 0u) << message;
    }
}

TEST(NcConfigLoader, InferenceConfigErrors) {
    const std::string prefix = "NcConfigLoader::readInferConfig: Error reading inference config: ";
    struct Case {
        const char* what;
        std::function<void(json& main)> mutate;
        std::string inner;  // the whole inner text when it is ours, else a part of it
    };
    // The document enables the classifier, so erasing the second entry, its inference
    // configuration, must be refused.
    const std::vector<Case> cases = {
        {"no noise configuration", [](json& main) { main["inferConfigs"].erase(0); },
         "OxuConfigReader::getInferenceConfigByName: Failed to get config by name: "
         "OxuConfigReader::getInferenceConfigByName: No config with name: inferConfigNc"},
        {"classifier on without its configuration", [](json& main) { main["inferConfigs"].erase(1); },
         "OxuConfigReader::getInferenceConfigByName: Failed to get config by name: "
         "OxuConfigReader::getInferenceConfigByName: No config with name: inferConfigCsd"},
        {"lower-case engine", [](json& main) { main["inferConfigs"][0]["engType"] = "native"; },
         "Unknown engine type: native"},
        {"unknown device", [](json& main) { main["inferConfigs"][0]["deviceToRun"] = "GPU"; },
         "Unknown infer device: GPU"},
        {"missing device", [](json& main) { main["inferConfigs"][0].erase("deviceToRun"); }, "'deviceToRun'"},
        {"missing fileUid", [](json& main) { main["inferConfigs"][0]["files"][0].erase("fileUid"); }, "'fileUid'"},
        {"model absent from container", [](json& main) { main["inferConfigs"][0]["files"][0]["fileUid"] = "0"; },
         "OxuBlobLoader::getFileContent: File not found"},
        {"thread count as text", [](json& main) { main["inferConfigs"][0]["threadCount"] = "4"; },
         "type must be number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        json main = mainConfig(true);
        c.mutate(main);
        // The frame-processor document stays valid, so every failure comes from the inference
        // entries.
        const std::string message = readError(main, fpDocument(true).dump(), "infer");
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_NE(message.find(c.inner), std::string::npos) << message;
    }
}

TEST(NcConfigLoader, ContainerFailuresPropagateUnchanged) {
    const std::vector<uint8_t> tooShort(10, 0);
    // Ten bytes are too few for a header, so the constructor throws before read() is ever called,
    // with the container reader's message passed on unchanged.
    try {
        NcConfigLoader loader(tooShort.data(), tooShort.size());
        FAIL();
    } catch (const TavikFileReadFailureException& e) {
        EXPECT_EQ(std::string(e.what()), "OxuBlobLoader::readHeader: Invalid blob size");
    }
    // A missing file is also a file-read failure at construction.
    EXPECT_THROW(NcConfigLoader(std::wstring(L"/nonexistent/model.oxu")), TavikFileReadFailureException);
}

}  // namespace
