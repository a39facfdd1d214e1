#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exec_network_cache.h"
#include "gru_executable_network_factory.h"
#include "gru_layer_norm_executable_network.h"
#include "gru_mini_executable_network.h"
#include "gru_network_type.h"
#include "gru_test_helpers.h"
#include "murel_exceptions.h"
#include "murel_inference_engine.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::NetworkType;

TEST(GruNetworkTypeTest, VersionTextsMapExactly) {
    const std::vector<std::pair<std::string, NetworkType>> table = {
        {"0.0.6", NetworkType::LayerNorm},
        {"VAD_0.0.2", NetworkType::LayerNorm},
        {"0.0.6_fp16", NetworkType::LayerNormFp16},
        {"ZNR_0.0.1", NetworkType::Mini},
        {"ZNR_2.0.0", NetworkType::MiniLora},
        {"ZNR_0.0.1_fp16", NetworkType::MiniFp16},
        {"0.0.5", NetworkType::Modify},
        {"VAD_0.0.1", NetworkType::ModifyVad},
        {"0.0.7", NetworkType::SepDense},
        {"", NetworkType::Invalid},
        {"znr_0.0.1", NetworkType::Invalid},
        {"ZNR_0.0.1 ", NetworkType::Invalid},
        {std::string("0.0.6\0", 6), NetworkType::Invalid},
        {"0.0", NetworkType::Invalid},
    };
    for (const auto& [text, type] : table) {
        EXPECT_EQ(GRU::getGruNetworkType(text), type) << "'" << text << "'";
    }
    EXPECT_EQ(static_cast<int32_t>(NetworkType::Mini), 3);
    EXPECT_EQ(static_cast<int32_t>(NetworkType::SepDense), 8);
}

TEST(GruExecutableNetworkFactoryTest, RefusesTypesWithoutANetworkClass) {
    auto weight = loadWeight(readDataFile("gru_mini_small.weights"));
    const auto configuration = makeConfiguration("factory-refusals", readDataFile("gru_mini_small.weights"));
    RuntimeCache cache;
    for (NetworkType type : {NetworkType::Invalid, NetworkType::LayerNormFp16, NetworkType::MiniFp16,
                             static_cast<NetworkType>(9), static_cast<NetworkType>(-1)}) {
        try {
            GruExecutableNetworkFactory::create(*configuration, weight.get(), type, cache);
            ADD_FAILURE() << "type " << static_cast<int32_t>(type) << " accepted";
        } catch (const COMMON::TavikInvalidParameterException& e) {
            EXPECT_STREQ(e.what(), "GruExecutableNetworkFactory::create: Unsupported GRU network type");
        }
    }
    EXPECT_EQ(cache.size(), 0u);
}

// The whole native path: the engine reads the version and the factory picks the class.
TEST(GruExecutableNetworkFactoryTest, EngineBuildsTheClassOfTheVersion) {
    auto& engine = InferenceEngine::getInstance();
    auto mini = engine.loadNetwork(makeConfiguration("factory-mini", readDataFile("gru_mini_small.weights")));
    EXPECT_NE(dynamic_cast<GRU::GruMiniExecutableNetwork*>(mini.get()), nullptr);

    for (const char* version : {"0.0.6", "VAD_0.0.2"}) {
        LayerNormShapes shapes;
        shapes.version = version;
        auto network = engine.loadNetwork(makeConfiguration(std::string("factory-") + version, buildLayerNorm(shapes)));
        EXPECT_NE(dynamic_cast<GRU::GruLayerNormExecutableNetwork*>(network.get()), nullptr) << version;
    }
}

std::vector<float> feedMini(IExecutableNetwork& network, const std::vector<float>& features) {
    std::memcpy(network.getInputs()[0].data, features.data(), features.size() * sizeof(float));
    network.evaluate();
    const Tensor& out = network.getOutputs()[0];
    const auto* values = static_cast<const float*>(out.data);
    return std::vector<float>(values, values + out.info.shape[1]);
}

std::vector<float> feedLayerNorm(IExecutableNetwork& network, const std::vector<float>& features) {
    network.reshapeTensor(network.getInputs()[0], {1, static_cast<int64_t>(features.size())});
    std::memcpy(network.getInputs()[0].data, features.data(), features.size() * sizeof(float));
    network.evaluate();
    const Tensor& out = network.getOutputs()[0];
    const auto* values = static_cast<const float*>(out.data);
    return std::vector<float>(values, values + out.info.shape[1]);
}

struct Model {
    const char* stem;
    NetworkType type;
    std::vector<float> (*feed)(IExecutableNetwork&, const std::vector<float>&);
};

const Model kModels[] = {
    {"gru_mini_small", NetworkType::Mini, feedMini},
    {"gru_layer_norm_small", NetworkType::LayerNorm, feedLayerNorm},
};

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 2e-5f) << i;
    }
}

TEST(GruExecutableNetworkFactoryTest, NetworksOfOneFileShareARuntimeAndKeepTheirOwnState) {
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.stem);
        const auto bytes = readDataFile(std::string(model.stem) + ".weights");
        auto weight = loadWeight(bytes);
        const auto frames = readReference(model.stem);
        const auto configuration = makeConfiguration(std::string("share-") + model.stem, bytes);
        RuntimeCache cache;
        auto a = GruExecutableNetworkFactory::create(*configuration, weight.get(), model.type, cache);
        auto b = GruExecutableNetworkFactory::create(*configuration, weight.get(), model.type, cache);
        ASSERT_NE(a, b);
        const auto runtime = cache.lookUp(ExecNetworkCacheKey(*configuration)).lock();
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(runtime.use_count(), 3);  // the two networks and ours

        // a runs three frames ahead; b still starts from a zero state.
        for (size_t i = 0; i < 3; ++i) {
            expectNear(model.feed(*a, frames[i].features), frames[i].output);
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            expectNear(model.feed(*b, frames[i].features), frames[i].output);
        }
        for (size_t i = 3; i < frames.size(); ++i) {
            expectNear(model.feed(*a, frames[i].features), frames[i].output);
        }
    }
}

// Streams on different threads evaluate networks that share one runtime at once.
TEST(GruNetworkConcurrencyTest, StreamsShareARuntimeAcrossThreads) {
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.stem);
        const auto bytes = readDataFile(std::string(model.stem) + ".weights");
        auto weight = loadWeight(bytes);
        const auto frames = readReference(model.stem);
        const auto configuration = makeConfiguration(std::string("threads-") + model.stem, bytes);
        RuntimeCache cache;
        std::vector<std::shared_ptr<IExecutableNetwork>> networks;
        for (int i = 0; i < 4; ++i) {
            networks.push_back(GruExecutableNetworkFactory::create(*configuration, weight.get(), model.type, cache));
        }
        std::vector<std::vector<std::vector<float>>> results(networks.size());
        std::vector<std::thread> threads;
        for (size_t t = 0; t < networks.size(); ++t) {
            threads.emplace_back([&, t] {
                for (int round = 0; round < 20; ++round) {
                    for (const auto& frame : frames) {
                        results[t].push_back(model.feed(*networks[t], frame.features));
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (size_t t = 0; t < networks.size(); ++t) {
            ASSERT_EQ(results[t].size(), 20 * frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                expectNear(results[t][i], frames[i].output);
            }
            // Every stream followed the same state path.
            EXPECT_EQ(results[t], results[0]);
        }
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
