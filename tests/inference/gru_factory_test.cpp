/*
 * Checks how weight version texts map to GRU network types and how the GRU factory turns a type
 * into a network. The table shows that a version must match byte for byte. The factory refuses
 * every type without a network class and leaves the runtime cache empty. Through the engine, both
 * version texts of the layer-normalised class build that class.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exec_network_cache.h"
#include "gru_executable_network_factory.h"
#include "gru_layer_norm_executable_network.h"
#include "gru_network_type.h"
#include "gru_test_helpers.h"
#include "murel_exceptions.h"
#include "murel_inference_engine.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::NetworkType;
using murel_test::expectThrowsWith;

TEST(GruNetworkTypeTest, VersionTextsMapExactly) {
    // An embedded NUL, a trailing space, lower case and a truncated version each map to Invalid,
    // so the whole text, length included, must match.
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
    // Pins two enumerator values as numbers.
    EXPECT_EQ(static_cast<int32_t>(NetworkType::Mini), 3);
    EXPECT_EQ(static_cast<int32_t>(NetworkType::SepDense), 8);
}

TEST(GruExecutableNetworkFactoryTest, RefusesTypesWithoutANetworkClass) {
    // create takes the weight pointer and the cache as arguments, so the refusals are tested
    // without the engine.
    auto weight = loadWeight(readDataFile("gru_mini_small.weights"));
    const auto configuration = makeConfiguration("factory-refusals", readDataFile("gru_mini_small.weights"));
    RuntimeCache cache;
    // The fp16 types have a version text but no network class; 9 and -1 lie outside the named
    // values.
    for (NetworkType type : {NetworkType::Invalid, NetworkType::LayerNormFp16, NetworkType::MiniFp16,
                             static_cast<NetworkType>(9), static_cast<NetworkType>(-1)}) {
        SCOPED_TRACE(static_cast<int32_t>(type));
        expectThrowsWith<COMMON::TavikInvalidParameterException>(
            [&] { GruExecutableNetworkFactory::create(*configuration, weight.get(), type, cache); },
            "GruExecutableNetworkFactory::create: Unsupported GRU network type");
    }
    // A refused type must leave nothing in the cache.
    EXPECT_EQ(cache.size(), 0u);
}

// Both version texts of the layer-normalised class, through the engine.
TEST(GruExecutableNetworkFactoryTest, EngineBuildsTheClassOfTheVersion) {
    auto& engine = InferenceEngine::getInstance();
    for (const char* version : {"0.0.6", "VAD_0.0.2"}) {
        LayerNormShapes shapes;
        shapes.version = version;
        // Each version uses its own uid so the second load cannot be served from the first one's
        // cache entry.
        auto network = engine.loadNetwork(makeConfiguration(std::string("factory-") + version, buildLayerNorm(shapes)));
        EXPECT_NE(dynamic_cast<GRU::GruLayerNormExecutableNetwork*>(network.get()), nullptr) << version;
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
