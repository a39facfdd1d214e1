/*
 * Checks how OxuConfigReader looks up entries in a container's main configuration document. It
 * covers the frame-processor configuration, its files by name, inference configurations by name,
 * and a file inside a named inference configuration. The reader is built from a parsed
 * nlohmann::json value, and each getter returns a json value. Failures surface as
 * TavikInvalidParameterException, whose text starts with the getter's name. The tests pin the
 * lookup rules (first match, copies, what a walk skips) and the exact messages for absent names
 * and for documents whose shape the json library rejects.
 */
#include "murel_oxu_config_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::OxuReader::OxuConfigReader;
using json = nlohmann::json;

// A main configuration shaped like a real one: one frame-processor configuration holding one file,
// and two inference configurations each holding one model file, so every getter has a hit to find.
const json kVoiceIsolationMain = json::parse(R"({
  "frameProcessorConfig": {"name": "fpConfig", "processorType": "nc",
    "files": [{"name": "fpConfig", "fileName": "FrameProcessorCfg.json", "fileUid": "u-fp"}]},
  "inferConfigs": [
    {"name": "inferConfigNc", "deviceToRun": "CPU", "engType": "NATIVE",
     "files": [{"name": "nativeModelNc", "fileName": "znr.thw", "fileUid": "u-nc"}]},
    {"name": "inferConfigCsd", "deviceToRun": "CPU", "engType": "NATIVE",
     "files": [{"name": "nativeModelCsd", "fileName": "csd.thw", "fileUid": "u-csd"}]}
  ]})");

TEST(OxuConfigReader, LooksUpByName) {
    const OxuConfigReader reader(kVoiceIsolationMain);
    EXPECT_EQ(reader.getFrameProcessorConfig().at("processorType"), "nc");
    EXPECT_EQ(reader.getFpFileConfigByName("fpConfig").at("fileUid"), "u-fp");
    EXPECT_EQ(reader.getInferenceConfigByName("inferConfigCsd").at("engType"), "NATIVE");
    // The file lookup takes the configuration name first and the file name second.
    EXPECT_EQ(reader.getInferenceFileConfigByName("inferConfigNc", "nativeModelNc").at("fileUid"), "u-nc");
    EXPECT_EQ(reader.getInferenceFileConfigByName("inferConfigCsd", "nativeModelCsd").at("fileName"), "csd.thw");
}

TEST(OxuConfigReader, ResultIsACopyAndSourceIsCopied) {
    json source = kVoiceIsolationMain;
    // Clearing the source's list after construction leaves the reader's lookups intact, so the
    // reader holds its own copy; editing the returned value likewise leaves the next lookup at
    // NATIVE.
    const OxuConfigReader reader(source);
    source["inferConfigs"].clear();
    json result = reader.getInferenceConfigByName("inferConfigNc");
    result["engType"] = "ONNX";
    EXPECT_EQ(reader.getInferenceConfigByName("inferConfigNc").at("engType"), "NATIVE");
}

TEST(OxuConfigReader, NotFoundCarriesBothPrefixes) {
    const OxuConfigReader reader(kVoiceIsolationMain);
    // A missing name is reported twice over: an outer text naming the getter and "Failed to get
    // config by name" wraps the inner "No config with name" text, which also begins with the
    // getter's name.
    expectThrowsWith<TavikInvalidParameterException>(
        [&] { reader.getInferenceConfigByName("inferConfigVad"); },
        "OxuConfigReader::getInferenceConfigByName: Failed to get config by name: "
        "OxuConfigReader::getInferenceConfigByName: No config with name: inferConfigVad");
    expectThrowsWith<TavikInvalidParameterException>(
        [&] { reader.getFpFileConfigByName("other"); },
        "OxuConfigReader::getFpFileConfigByName: Failed to get config by name: "
        "OxuConfigReader::getFpFileConfigByName: No config with name: other");
    // A configuration without the file names the file, not the configuration.
    expectThrowsWith<TavikInvalidParameterException>(
        [&] { reader.getInferenceFileConfigByName("inferConfigNc", "nativeModelCsd"); },
        "OxuConfigReader::getInferenceFileConfigByName: Failed to get config by name: "
        "OxuConfigReader::getInferenceFileConfigByName: No config with name: nativeModelCsd");
}

// Two inference configurations share the name "c", and each carries a different file.
TEST(OxuConfigReader, DuplicateConfigurationNames) {
    const OxuConfigReader reader(json::parse(R"({"inferConfigs": [
        {"name": "c", "engType": "first", "files": [{"name": "x", "fileUid": "1"}]},
        {"name": "c", "engType": "second", "files": [{"name": "y", "fileUid": "2"}]}]})"));
    // Configuration lookup returns the first match, yet the file lookup still finds "y", which
    // only the second "c" holds, so the file search does not stop at the first configuration of
    // that name.
    EXPECT_EQ(reader.getInferenceConfigByName("c").at("engType"), "first");
    EXPECT_EQ(reader.getInferenceFileConfigByName("c", "x").at("fileUid"), "1");
    EXPECT_EQ(reader.getInferenceFileConfigByName("c", "y").at("fileUid"), "2");
}

TEST(OxuConfigReader, WalkRules) {
    // Names of another type never match; null lists visit nothing; objects are walked by value.
    const OxuConfigReader reader(json::parse(R"({
        "frameProcessorConfig": {"files": null},
        "inferConfigs": {"b": {"name": "n", "files": {"z": {"name": 5}, "a": {"name": "f", "fileUid": "obj"}}}}})"));
    // With inferConfigs and files given as objects, their member values are walked; the file named
    // by the number 5 is passed over and "f" is found.
    EXPECT_EQ(reader.getInferenceFileConfigByName("n", "f").at("fileUid"), "obj");
    // A null files list is walked as empty, so the lookup reports an absent name rather than a
    // json error.
    expectThrowsWith<TavikInvalidParameterException>(
        [&] { reader.getFpFileConfigByName("fpConfig"); },
        "OxuConfigReader::getFpFileConfigByName: Failed to get config by name: "
        "OxuConfigReader::getFpFileConfigByName: No config with name: fpConfig");
    // Neither a number nor null matches the string "1", so both elements are passed over and the
    // lookup ends in the not-found error; only the start of the text is checked.
    const OxuConfigReader numericName(json::parse(R"({"inferConfigs": [{"name": 1}, {"name": null}]})"));
    expectThrowsWith<TavikInvalidParameterException>(
        [&] { numericName.getInferenceConfigByName("1"); },
        ::testing::StartsWith("OxuConfigReader::getInferenceConfigByName: Failed to get config by name: "
                              "OxuConfigReader::getInferenceConfigByName: No config with name: 1"));
}

// Each case is a document, a lookup on it, the expected start of the message and a word the json
// library's text must contain; an empty word accepts any text.
TEST(OxuConfigReader, StructuralErrorsCarryTheJsonLibraryMessage) {
    struct Case {
        const char* document;
        std::function<void(const OxuConfigReader&)> lookUp;
        std::string prefix;
        std::string mentions;
    };
    const std::string inferPrefix = "OxuConfigReader::getInferenceConfigByName: Failed to get config by name: ";
    // The getFrameProcessorConfig prefix ends in "Failed:" with no space before the bracket,
    // unlike the prefixes of the other getters.
    const std::vector<Case> cases = {
        {R"({})", [](const OxuConfigReader& r) { r.getFrameProcessorConfig(); },
         "OxuConfigReader::getFrameProcessorConfig: Failed:[json.exception", "frameProcessorConfig"},
        {R"({"frameProcessorConfig": {}})", [](const OxuConfigReader& r) { r.getFpFileConfigByName("fpConfig"); },
         "OxuConfigReader::getFpFileConfigByName: Failed to get config by name: [json.exception", "files"},
        {R"({})", [](const OxuConfigReader& r) { r.getInferenceConfigByName("x"); }, inferPrefix + "[json.exception",
         "inferConfigs"},
        // An earlier element without "name" stops the walk although a later one matches.
        {R"({"inferConfigs": [{"engType": "NATIVE"}, {"name": "x"}]})",
         [](const OxuConfigReader& r) { r.getInferenceConfigByName("x"); }, inferPrefix + "[json.exception", "name"},
        {R"({"inferConfigs": [7]})", [](const OxuConfigReader& r) { r.getInferenceConfigByName("x"); },
         inferPrefix + "[json.exception", ""},
        {R"({"inferConfigs": [{"name": "x"}]})",
         [](const OxuConfigReader& r) { r.getInferenceFileConfigByName("x", "f"); },
         "OxuConfigReader::getInferenceFileConfigByName: Failed to get config by name: [json.exception", "files"},
        {R"([])", [](const OxuConfigReader& r) { r.getFrameProcessorConfig(); },
         "OxuConfigReader::getFrameProcessorConfig: Failed:[json.exception", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        // A fresh reader per case; SCOPED_TRACE puts the document into any failure report.
        const OxuConfigReader reader(json::parse(c.document));
        expectThrowsWith<TavikInvalidParameterException>(
            [&] { c.lookUp(reader); },
            ::testing::AllOf(::testing::StartsWith(c.prefix), ::testing::HasSubstr(c.mentions)));
    }
}

}  // namespace
