/*
 * Checks, for four GRU weight versions, that the engine and the runtime factory build the matching
 * network class, that networks made from one configuration share one cached runtime while each
 * keeps its own recurrent state, and that several threads can stream frames through such networks
 * at once. Every test loops over kModels and, for each row, reads the row's weight file and
 * reference frames by stem. The row's feed pointer decides whether a frame is written at a fixed
 * input or through a reshape, so one loop body serves both input styles.
 */
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "exec_network_cache.h"
#include "gru_executable_network_factory.h"
#include "gru_mini_lora_executable_network.h"
#include "gru_modify_executable_network.h"
#include "gru_modify_vad_executable_network.h"
#include "gru_network_test_helpers.h"
#include "gru_network_type.h"
#include "gru_sep_dense_executable_network.h"
#include "gru_test_helpers.h"
#include "murel_inference_engine.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::NetworkType;

// One row per weight version: the file stem, the version text the file must carry, the network
// type that version must map to, how one frame is fed, and how the built class is checked.
struct Model {
    const char* stem;
    const char* version;
    NetworkType type;
    std::vector<float> (*feed)(IExecutableNetwork&, const std::vector<float>&);
    bool (*isClass)(const IExecutableNetwork*);
};

// True when the network's dynamic type is Network or derives from it; a null pointer gives false,
// because dynamic_cast of a null pointer yields null.
template <typename Network>
bool is(const IExecutableNetwork* network) {
    return dynamic_cast<const Network*>(network) != nullptr;
}

const Model kModels[] = {
    {"gru_mini_lora_small", "ZNR_2.0.0", NetworkType::MiniLora, feedFixed, is<GRU::GruMiniLoraExecutableNetwork>},
    {"gru_modify_small", "0.0.5", NetworkType::Modify, feedReshaped, is<GRU::GruModifyExecutableNetwork>},
    {"gru_modify_vad_small", "VAD_0.0.1", NetworkType::ModifyVad, feedFixed, is<GRU::GruModifyVadExecutableNetwork>},
    {"gru_sep_dense_small", "0.0.7", NetworkType::SepDense, feedReshaped, is<GRU::GruSepDenseExecutableNetwork>},
};

// The whole native path: the engine reads the file's version and builds its class.
TEST(GruNetworksFactoryTest, EngineBuildsTheClassOfEachVersion) {
    auto& engine = InferenceEngine::getInstance();
    for (const Model& model : kModels) {
        const auto bytes = readDataFile(std::string(model.stem) + ".weights");
        auto weight = loadWeight(bytes);
        // Checking the stored version and its type mapping first means a data file of the wrong
        // version fails here, not later as a puzzling class or output mismatch.
        ASSERT_EQ(weight->getWeightVersion(), model.version);
        ASSERT_EQ(GRU::getGruNetworkType(model.version), model.type);
        auto network = engine.loadNetwork(makeConfiguration(std::string("engine-") + model.stem, bytes));
        EXPECT_TRUE(model.isClass(network.get())) << model.version;
        const auto frames = readReference(model.stem);
        expectClose(model.feed(*network, frames[0].features), frames[0].output, model.stem);
    }
}

TEST(GruNetworksFactoryTest, NetworksOfOneFileShareARuntimeAndKeepTheirOwnState) {
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.stem);
        const auto bytes = readDataFile(std::string(model.stem) + ".weights");
        auto weight = loadWeight(bytes);
        const auto frames = readReference(model.stem);
        const auto configuration = makeConfiguration(std::string("share-") + model.stem, bytes);
        // A fresh cache for each model, so the runtime looked up below can only be the one these
        // two networks created.
        RuntimeCache cache;
        auto a = GruExecutableNetworkFactory::create(*configuration, weight.get(), model.type, cache);
        auto b = GruExecutableNetworkFactory::create(*configuration, weight.get(), model.type, cache);
        // The factory must return two distinct network objects even though both use one
        // configuration and one cache.
        ASSERT_NE(a, b);
        EXPECT_TRUE(model.isClass(a.get()));
        // lookUp gives a weak reference that is locked here; a count of 3 shows the cache itself
        // holds no strong reference, since otherwise the count would be 4.
        const auto runtime = cache.lookUp(ExecNetworkCacheKey(*configuration)).lock();
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(runtime.use_count(), 3);  // the two networks and ours

        // a runs three frames ahead; b still starts from a zero state.
        for (size_t i = 0; i < 3; ++i) {
            // Network a goes first: if the recurrent state lived in the shared runtime, b's frame
            // 0 would start from a's third state and miss the reference.
            expectClose(model.feed(*a, frames[i].features), frames[i].output, "a " + std::to_string(i));
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            expectClose(model.feed(*b, frames[i].features), frames[i].output, "b " + std::to_string(i));
        }
        // a resumes at frame 3 after b's full run, showing b's frames did not disturb the state a
        // had carried.
        for (size_t i = 3; i < frames.size(); ++i) {
            expectClose(model.feed(*a, frames[i].features), frames[i].output, "a " + std::to_string(i));
        }
    }
}

// Streams on different threads evaluate networks that share one runtime at once.
TEST(GruNetworksFactoryTest, StreamsShareARuntimeAcrossThreads) {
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
            // The lambda captures the locals by reference and t by value; each thread appends only
            // to results[t], so no two threads write the same vector.
            threads.emplace_back([&, t] {
                for (int round = 0; round < 10; ++round) {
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
            // Ten rounds over every frame, e.g. 6 frames give 60 outputs per stream.
            ASSERT_EQ(results[t].size(), 10 * frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                // Only the first round is compared with the reference, since later rounds start
                // from the state the earlier rounds left.
                expectClose(results[t][i], frames[i].output, "frame " + std::to_string(i));
            }
            // Identical output sequences across all four streams show that no thread's evaluation
            // leaked into another stream's state.
            EXPECT_EQ(results[t], results[0]);
        }
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
