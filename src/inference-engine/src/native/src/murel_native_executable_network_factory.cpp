#include "native/src/murel_native_executable_network_factory.h"

#include "exec_network_cache.h"
#include "gru_executable_network_factory.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_never_destroyed.h"
#include "weight.h"

namespace MUREL {
namespace INFER {

namespace {

// Weights are parsed once per model file and device and kept for the life of the process:
// runtimes hold references into them, and a later load of the same model (a new
// stream) must not pay the parse again.
std::shared_ptr<Weight> loadWeight(const ExecutableNetworkConfiguration& configuration) {
    static COMMON::NeverDestroyed<ExecNetworkCache<std::shared_ptr<Weight>>> weightCache;

    const ExecNetworkCacheKey key(configuration);
    std::shared_ptr<Weight> weightPtr = weightCache->lookUp(key);
    if (!weightPtr) {
        // Parsed without a lock: two threads missing at once both parse, the first
        // stored wins.
        std::unique_ptr<Weight> weight = createWeightFromModelBlob(*configuration.model);
        if (!weight) {
            throw COMMON::TavikModelLoadingException("loadWeight(): Failed to load the weight.");
        }
        weightPtr = weightCache->addToCache(key, std::shared_ptr<Weight>(std::move(weight)));
    }
    if (!weightPtr) {
        // A fixed assertion record: see MUREL_ASSERT_AT.
        COMMON::handleAssert("loadWeight(): weightPtr is nullptr.",
                             "src/inference-engine/src/native/src/murel_native_executable_network_factory", 57,
                             "loadWeight");
    }
    return weightPtr;
}

}  // namespace

std::shared_ptr<IExecutableNetwork> NativeExecutableNetworkFactory::create(
    const ExecutableNetworkConfiguration& configuration, RuntimeCache& cache) {
    if (!configuration.model) {
        throw COMMON::TavikModelLoadingException("loadWeight(): Model blob is empty.");
    }
    const std::shared_ptr<Weight> weight = loadWeight(configuration);
    const GRU::NetworkType type = GRU::getGruNetworkType(weight->getWeightVersion());
    if (type == GRU::NetworkType::Invalid) {
        throw COMMON::TavikInvalidParameterException(
            "NativeExecutableNetworkFactory::create: Unsupported model version");
    }
    return GruExecutableNetworkFactory::create(configuration, weight.get(), type, cache);
}

}  // namespace INFER
}  // namespace MUREL
