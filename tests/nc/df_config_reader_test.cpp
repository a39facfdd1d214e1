/*
 * Tests DfFrameProcessorConfigReader on packed containers. read() pulls the frame-processor
 * document and the inference configuration out of the image. getConfigs() then returns the parsed
 * parameter groups along with a shared inference configuration whose model bytes have been loaded.
 * DfContainer supplies a valid container whose documents the tests edit before packing. Every
 * failure is a TavikFileReadFailureException, and its message prefix tells whether the
 * frame-processor document or the inference configuration was at fault.
 */
#include "deep_filter_net/murel_nc_df_config_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include <string>
#include <vector>

#include "df_test_containers.h"
#include "murel_exceptions.h"

namespace {

using MUREL::Audio::NoiseCancellation::DfFrameProcessorConfigReader;
using MUREL::COMMON::TavikFileReadFailureException;
using murel_test::DfContainer;

// Hands the reader a pointer into the caller's vector; each test keeps the image in a local that
// lives as long as the reader.
DfFrameProcessorConfigReader readerFor(const std::vector<uint8_t>& image) {
    return DfFrameProcessorConfigReader(image.data(), image.size());
}

TEST(DfConfigReader, ReadsEveryGroupAndTheOnnxConfiguration) {
    DfContainer c;
    // 960.0 has no fractional part, so it is accepted where an unsigned size is read.
    c.fp["dfPreprocessingParams"]["frameLength"] = 960.0;  // a fraction-free float reads as a size
    c.fp["dfPreprocessingParams"]["rescaledCoeffParams"]["maxBufferSize"] = 250.0;
    // Keys outside the known groups are ignored.
    c.fp["unrelated"] = "ignored";
    const std::vector<uint8_t> image = c.pack();
    DfFrameProcessorConfigReader reader = readerFor(image);
    reader.read();
    const auto configs = reader.getConfigs();

    const auto& r = configs.preprocessorParams.rescaledCoeffParams;
    // Values not edited above are the ones DfContainer's frame-processor document carries.
    EXPECT_FLOAT_EQ(r.trainVolume, 3000.0f);
    EXPECT_EQ(r.initialBufferSize, 0u);
    EXPECT_EQ(r.maxBufferSize, 250u);
    EXPECT_FLOAT_EQ(r.energyThreshold, 0.01f);
    EXPECT_EQ(r.nCalculateSum, 10u);
    EXPECT_EQ(configs.preprocessorParams.frameLength, 960u);
    EXPECT_EQ(configs.preprocessorParams.ndDf, 16u);
    EXPECT_EQ(configs.postprocessorParams.frameLength, 960u);
    EXPECT_EQ(configs.postprocessorParams.numFreqs, 16u);
    EXPECT_EQ(configs.postprocessorParams.dfOrder, 3u);
    EXPECT_EQ(configs.generalParams.workingSampleRate, 16000u);
    EXPECT_EQ(configs.generalParams.workingFrameDuration, 20u);
    EXPECT_EQ(configs.generalParams.step, 160u);

    ASSERT_TRUE(configs.inferConfig);
    EXPECT_EQ(configs.inferConfig->engType, MUREL::INFER::EngineType::ONNX);
    EXPECT_EQ(configs.inferConfig->device, MUREL::INFER::InferDevice::CPU);
    EXPECT_EQ(configs.inferConfig->fileUid, "identity_161.onnx");
    // The container carries a thread count, but the reader leaves threadCount at zero.
    EXPECT_EQ(configs.inferConfig->threadCount, 0);  // "threadCount": 4 is not read
    ASSERT_TRUE(configs.inferConfig->model);
    // The model's size equals the packed ONNX file's size, so the whole body was loaded.
    EXPECT_EQ(configs.inferConfig->model->size(), murel_test::readDfNetwork("identity_161.onnx").size());
    // Both calls hand out the reader's one configuration object.
    EXPECT_EQ(reader.getConfigs().inferConfig.get(), configs.inferConfig.get());
}

TEST(DfConfigReader, RefusesBrokenDocumentsWithTheFrameProcessorPrefix) {
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> edit;
        const char* detail;  // expected inside the text, after the prefix
    };
    // Each edit breaks one value in an otherwise valid document: a missing key or group, a string
    // or boolean where a number is needed, a negative size, or a number beyond its target type.
    // For example, 1e30 fits a double but not the unsigned size.
    const Case cases[] = {
        {"missing dfOrder", [](nlohmann::json& d) { d["dfPostprocessingParams"].erase("dfOrder"); }, "dfOrder"},
        {"missing group", [](nlohmann::json& d) { d.erase("dfGeneralParams"); }, "dfGeneralParams"},
        {"string value", [](nlohmann::json& d) { d["dfGeneralParams"]["step"] = "160"; }, "\"step\" must be a number"},
        {"negative size", [](nlohmann::json& d) { d["dfPreprocessingParams"]["ndDf"] = -1; },
         "\"ndDf\" must not be negative"},
        {"negative float size", [](nlohmann::json& d) { d["dfPostprocessingParams"]["numFreqs"] = -2.5; },
         "\"numFreqs\" must not be negative"},
        {"size past the type", [](nlohmann::json& d) { d["dfGeneralParams"]["workingSampleRate"] = 1e30; },
         "\"workingSampleRate\" is too large"},
        {"float past its type", [](nlohmann::json& d) {
             // 1e300 is a finite double but above the largest float, so narrowing it is refused.
             d["dfPreprocessingParams"]["rescaledCoeffParams"]["trainVolume"] = 1e300;
         }, "\"trainVolume\" is out of the float range"},
        {"boolean value", [](nlohmann::json& d) {
             d["dfPreprocessingParams"]["rescaledCoeffParams"]["energyThreshold"] = true;
         }, "\"energyThreshold\" must be a number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DfContainer container;
        c.edit(container.fp);
        const std::vector<uint8_t> image = container.pack();
        DfFrameProcessorConfigReader reader = readerFor(image);
        try {
            reader.read();
            ADD_FAILURE() << "read() accepted the document";
        } catch (const TavikFileReadFailureException& e) {
            const std::string text = e.what();
            // rfind from position 0 can match only at the start, so this checks that the text
            // begins with the prefix.
            EXPECT_EQ(text.rfind("Error reading frame processor config: ", 0), 0u) << text;
            EXPECT_NE(text.find(c.detail), std::string::npos) << text;
        }
    }
}

TEST(DfConfigReader, RefusesBrokenContainersWithTheirPrefixes) {
    const std::string fpPrefix = "Error reading frame processor config: ";
    const std::string inferPrefix = "Error reading inference config: ";
    struct Case {
        const char* what;
        std::function<std::vector<uint8_t>()> image;
        // The prefix is held by reference; fpPrefix and inferPrefix outlive the case array.
        const std::string& prefix;
    };
    const Case cases[] = {
        {"model file not named onnx", [] { DfContainer c; c.modelFileName = "model"; return c.pack(); }, inferPrefix},
        {"unknown engine type", [] { DfContainer c; c.engType = "TFLITE"; return c.pack(); }, inferPrefix},
        {"no fpConfig entry", [] {
             // Both lists are empty here, yet the frame-processor prefix is reported, so the
             // missing fpConfig entry is found before the inference configuration is looked at.
             return murel_test::packContainer(
                 R"({"frameProcessorConfig":{"files":[]},"inferConfigs":[]})", {});
         }, fpPrefix},
        {"invalid JSON", [] {
             // The fpConfig entry exists, but its body is cut off mid-object, so parsing it fails.
             return murel_test::packContainer(
                 R"({"frameProcessorConfig":{"files":[{"name":"fpConfig","fileUid":"fp"}]},"inferConfigs":[]})",
                 {{"fp", "{\"dfPreprocessingParams\": ", false, ""}});
         }, fpPrefix},
        {"no inferConfig", [] {
             // A valid frame-processor document with no inference configuration fails only at the
             // inference stage.
             return murel_test::packContainer(
                 R"({"frameProcessorConfig":{"files":[{"name":"fpConfig","fileUid":"fp"}]},"inferConfigs":[]})",
                 {{"fp", murel_test::dfFpDocument().dump(), false, ""}});
         }, inferPrefix},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> image = c.image();
        DfFrameProcessorConfigReader reader = readerFor(image);
        try {
            reader.read();
            ADD_FAILURE() << "read() accepted the container";
        } catch (const TavikFileReadFailureException& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.prefix, 0), 0u) << e.what();
        }
    }
}

}  // namespace
