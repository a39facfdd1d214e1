/*
 * Checks how the inference engine parses engine and device texts, its tensor shape arithmetic, and
 * how the singleton engine loads networks from weight bytes. Configurations come from
 * configurationFor and go through expectLoadRefused or loadNetwork on the one shared instance.
 * Each test gives its own file uid so the engine's weight cache carries nothing from one test to
 * another. The cache tests show that weights are keyed by file uid and device, and stay cached
 * after a successful read even when building the network then fails. A miniature recurrent network
 * from tinyNoiseNetwork is run frame by frame through step to show that networks share weights but
 * not state, also across threads.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "murel_exceptions.h"
#include "murel_inference_engine.h"
#include "weight_file_builder.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace {

using murel_test::expectThrowsWith;

using testing::WeightFileBuilder;
using ::testing::HasSubstr;

TEST(InferTypesTest, EngineTypeTexts) {
    EXPECT_EQ(stringToEngineType("NATIVE"), EngineType::NATIVE);
    EXPECT_EQ(stringToEngineType("OPEN_VINO"), EngineType::OPEN_VINO);
    EXPECT_EQ(stringToEngineType("ONNX"), EngineType::ONNX);
    EXPECT_EQ(stringToEngineType("CORE_ML"), EngineType::CORE_ML);
    // Matching is exact: lower or mixed case, a trailing space and the empty string are each
    // refused. The offending text is appended to the message.
    for (const std::string text : {"native", "Native", "NATIVE ", ""}) {
        EXPECT_THROW(stringToEngineType(text), COMMON::TavikInvalidParameterException);
        expectThrowsWith<std::exception>([&] { stringToEngineType(text); }, "Unknown engine type: " + text);
    }
}

TEST(InferTypesTest, DeviceTexts) {
    EXPECT_EQ(stringToInferDevice("CPU"), InferDevice::CPU);
    EXPECT_EQ(stringToInferDevice("GPU_CPU"), InferDevice::GPU_CPU);
    EXPECT_EQ(stringToInferDevice("ALL"), InferDevice::ALL);
    // Devices match exactly too: "GPU" is not accepted as a prefix of "GPU_CPU", and a leading
    // space is refused.
    for (const std::string text : {"cpu", "GPU", " ALL", ""}) {
        EXPECT_THROW(stringToInferDevice(text), COMMON::TavikInvalidParameterException);
        expectThrowsWith<std::exception>([&] { stringToInferDevice(text); }, "Unknown infer device: " + text);
    }
}

TEST(InferTypesTest, ShapeArithmetic) {
    struct Case {
        std::vector<int64_t> shape;
        int64_t elements;
        bool dynamic;
    };
    // The element count is the product of the dimensions, and 1 for an empty shape, so {-1, 3}
    // gives -3; a zero dimension counts as dynamic just like a negative one.
    const std::vector<Case> cases = {
        {{}, 1, false}, {{1, 257}, 257, false}, {{1, -1}, -1, true}, {{0, 4}, 0, true}, {{-1, 3}, -3, true},
    };
    for (const Case& c : cases) {
        Tensor tensor;
        tensor.info.name = "Input";
        tensor.info.shape = c.shape;
        EXPECT_EQ(tensor.info.totalNumberOfElements(), c.elements);
        EXPECT_EQ(TensorInfo::isDynamicDimensions(c.shape), c.dynamic);
        EXPECT_EQ(tensor.isDynamic(), c.dynamic);
        EXPECT_EQ(tensor.getName(), "Input");
    }
    // Pins the numeric values of two precision enumerators, so reordering the enum fails here.
    EXPECT_EQ(static_cast<int32_t>(TensorPrecision::FP32), 2);
    EXPECT_EQ(static_cast<int32_t>(TensorPrecision::U64), 13);
}

// Moves the model bytes into a shared buffer. The file uid is part of the engine's weight cache
// key, which is why every test passes its own uid.
std::shared_ptr<ExecutableNetworkConfiguration> configurationFor(const std::string& fileUid,
                                                                 std::vector<uint8_t> model,
                                                                 EngineType type = EngineType::NATIVE) {
    auto configuration = std::make_shared<ExecutableNetworkConfiguration>();
    configuration->engType = type;
    configuration->fileUid = fileUid;
    configuration->model = std::make_shared<std::vector<uint8_t>>(std::move(model));
    return configuration;
}

// Takes a matcher so callers can demand the whole message, or only part of it with HasSubstr.
void expectLoadRefused(const std::shared_ptr<ExecutableNetworkConfiguration>& configuration,
                       const ::testing::Matcher<const std::string&>& text) {
    expectThrowsWith<std::exception>([&] { InferenceEngine::getInstance().loadNetwork(configuration); }, text);
}

TEST(InferenceEngineTest, RefusesMissingConfigurationAndUnsupportedEngines) {
    auto& engine = InferenceEngine::getInstance();
    // getInstance returns one shared engine, so its cache lasts across all tests in the process.
    EXPECT_EQ(&engine, &InferenceEngine::getInstance());
    const std::string invalid = "InferenceEngine::loadNetwork: Invalid ExecutableNetworkConfiguration";
    EXPECT_THROW(engine.loadNetwork(nullptr), COMMON::TavikInvalidParameterException);
    expectLoadRefused(nullptr, invalid);
    // A configuration without model bytes gets the same message as a null one.
    auto withoutModel = std::make_shared<ExecutableNetworkConfiguration>();
    expectLoadRefused(withoutModel, invalid);

    // The empty model shows that these types are refused before any weight is read; 7 lies outside
    // the named enumerators.
    for (const auto type : {EngineType::OPEN_VINO, EngineType::CORE_ML, static_cast<EngineType>(7)}) {
        const auto configuration = configurationFor("engine-unsupported", {}, type);
        EXPECT_THROW(engine.loadNetwork(configuration), COMMON::TavikInvalidParameterException);
        expectLoadRefused(configuration, "InferenceEngine::loadNetwork: Unsupported engine type");
    }
}

// Each bad byte layout is refused at a different stage, and the expected message names that stage.
TEST(InferenceEngineTest, NativeLoadFailures) {
    // A present but empty model passes the engine's check; the empty weight file has no version.
    expectLoadRefused(configurationFor("engine-empty", {}),
                      HasSubstr("Message: there are no Weight version in Weight "));

    // A lone key record with nothing after it fails inside the weight reader, before any version
    // is looked at.
    WeightFileBuilder badType;
    badType.key("Version", 9);
    expectLoadRefused(configurationFor("engine-bad-type", badType.data()), "loadWeight(): Failed to load the weight.");

    const std::string unsupportedVersion = "NativeExecutableNetworkFactory::create: Unsupported model version";
    const std::string unsupportedType = "GruExecutableNetworkFactory::create: Unsupported GRU network type";
    // The two fp16 texts are recognised versions with no network class, so the GRU factory refuses
    // them. A trailing space, lower case or an empty text is not recognised, so the native factory
    // refuses it first.
    const std::vector<std::pair<std::string, std::string>> versions = {
        {"0.0.6_fp16", unsupportedType}, {"ZNR_0.0.1_fp16", unsupportedType}, {"0.0.6 ", unsupportedVersion},
        {"znr_0.0.1", unsupportedVersion}, {"", unsupportedVersion},
    };
    for (const auto& [version, expected] : versions) {
        WeightFileBuilder file;
        file.textRecord("Version", version);
        SCOPED_TRACE(version);
        // Each version gets its own uid so that a weight cached by one case cannot answer another.
        expectLoadRefused(configurationFor("engine-version-" + version, file.data()), expected);
    }
}

// The weight file is read once per model file and device: a later load of the same key
// does not look at the bytes again, a load for another device does.
TEST(InferenceEngineTest, WeightIsReadOncePerModelFileAndDevice) {
    const std::string unsupported = "NativeExecutableNetworkFactory::create: Unsupported model version";
    WeightFileBuilder file;
    file.textRecord("Version", "not-a-version");
    // The version is unknown, but the read itself succeeds, so the weight is cached under this uid
    // and device before the factory refuses it.
    expectLoadRefused(configurationFor("engine-cached", file.data()), unsupported);

    WeightFileBuilder corrupt;
    corrupt.key("x", 9);
    // Corrupt bytes under the same uid still reach the version check: the cached weight was used
    // and these bytes were never parsed.
    expectLoadRefused(configurationFor("engine-cached", corrupt.data()), unsupported);

    auto otherDevice = configurationFor("engine-cached", corrupt.data());
    otherDevice->device = InferDevice::ALL;
    // A different device misses the cache, so the corrupt bytes are parsed and fail.
    expectLoadRefused(otherDevice, "loadWeight(): Failed to load the weight.");

    // A failed read caches nothing: the next load reads its bytes again.
    otherDevice->model = std::make_shared<std::vector<uint8_t>>(file.data());
    expectLoadRefused(otherDevice, unsupported);
}


// A production-layout recurrent network in miniature: H = 3 state values, F = 2
// features, O = 2 outputs.
constexpr size_t kFeatures = 2;
constexpr size_t kOutputs = 2;

// Builds the weight bytes of the miniature network. values yields 0.8 * sin(0.7 * k) with k
// counting on across every call, so each tensor gets distinct values no larger than 0.8 and each
// call returns the same bytes.
std::vector<uint8_t> tinyNoiseNetwork() {
    int k = 0;
    const auto values = [&k](size_t count) {
        std::vector<float> v(count);
        for (float& x : v) {
            x = 0.8f * static_cast<float>(std::sin(0.7 * ++k));
        }
        return v;
    };
    WeightFileBuilder file;
    file.textRecord("Version", "ZNR_0.0.1");
    file.key("WeightLinear", 8).i32(4);
    // The shapes follow the sizes above: the first matrix has 5 = H + F columns, the next two are
    // H x H, and the last is O x H.
    file.tensorValue({3, 5}, values(15)).tensorValue({3, 3}, values(9)).tensorValue({3, 3}, values(9));
    file.tensorValue({2, 3}, values(6));
    file.key("BaesLinear", 8).i32(4);
    file.tensorValue({3}, values(3)).tensorValue({3}, values(3)).tensorValue({3}, values(3));
    file.tensorValue({2}, values(2));
    file.key("WeightGRU", 7).tensorValue({3, 5}, values(15));
    file.key("BaesGRU", 7).tensorValue({3}, values(3));
    return file.data();
}

// Runs one frame: copies the features into the first input's buffer without a size check, so they
// must fit. It then evaluates and copies out as many floats as the first output holds.
std::vector<float> step(IExecutableNetwork& network, const std::vector<float>& features) {
    Tensor& input = network.getInputs().at(0);
    std::memcpy(input.data, features.data(), features.size() * sizeof(float));
    network.evaluate();
    const Tensor& output = network.getOutputs().at(0);
    const auto* gains = static_cast<const float*>(output.data);
    return std::vector<float>(gains, gains + output.info.totalNumberOfElements());
}

TEST(InferenceEngineTest, NetworksOfOneModelKeepSeparateState) {
    auto& engine = InferenceEngine::getInstance();
    const auto configuration = configurationFor("engine-tiny-state", tinyNoiseNetwork());
    const auto first = engine.loadNetwork(configuration);
    const auto second = engine.loadNetwork(configuration);
    // Two loads of one configuration must give two network objects even though their weight is
    // shared.
    ASSERT_NE(first, second);
    ASSERT_EQ(first->getOutputs().at(0).info.totalNumberOfElements(), static_cast<int64_t>(kOutputs));

    const std::vector<float> frame = {0.3f, -0.7f};
    const auto firstOut1 = step(*first, frame);
    const auto firstOut2 = step(*first, frame);
    EXPECT_NE(firstOut1, firstOut2);  // the state moved on
    // The second network starts from its initial state, so it repeats the first network's sequence
    // instead of continuing it.
    EXPECT_EQ(step(*second, frame), firstOut1);
    EXPECT_EQ(step(*second, frame), firstOut2);
    ASSERT_EQ(frame.size(), kFeatures);
}

// The weight file is read once per model file and device: once read, later loads of
// the key never look at their bytes again, also after every network was released.
TEST(InferenceEngineTest, CachedWeightsOutliveTheirNetworks) {
    auto& engine = InferenceEngine::getInstance();
    const std::vector<float> frame = {1.0f, 0.25f};
    std::vector<float> expected;
    {
        // The block releases the only network, so the later load finds the weight in the cache
        // with no network holding it.
        const auto network = engine.loadNetwork(configurationFor("engine-tiny-cached", tinyNoiseNetwork()));
        expected = step(*network, frame);
    }
    WeightFileBuilder corrupt;
    corrupt.key("x", 9);
    // Corrupt bytes under the same uid give the same output, so the cached weight was used
    // unchanged.
    const auto again = engine.loadNetwork(configurationFor("engine-tiny-cached", corrupt.data()));
    EXPECT_EQ(step(*again, frame), expected);
}

TEST(InferenceEngineConcurrencyTest, ConcurrentLoadsOfOneModel) {
    const auto configuration = configurationFor("engine-tiny-concurrent", tinyNoiseNetwork());
    const std::vector<float> frame = {-0.5f, 0.5f};
    constexpr int kThreads = 6;
    std::vector<std::vector<float>> results(kThreads);
    std::vector<std::thread> threads;
    // The threads spin until go is set, so that their loads overlap as closely as possible.
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            const auto network = InferenceEngine::getInstance().loadNetwork(configuration);
            // The first step moves the state on. Networks sharing state across threads would then
            // give different second outputs.
            step(*network, frame);
            // Each thread writes only its own element, and the joins below order these writes
            // before the checks.
            results[i] = step(*network, frame);
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    // Equal results show that every thread got a fresh network over the same weights.
    for (const auto& result : results) {
        EXPECT_EQ(result, results[0]);
        EXPECT_EQ(result.size(), kOutputs);
    }
}

}  // namespace
}  // namespace INFER
}  // namespace MUREL
