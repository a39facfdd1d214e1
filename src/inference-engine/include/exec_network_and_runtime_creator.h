#pragma once

#include <memory>
#include <mutex>

#include "exec_network_cache.h"
#include "murel_assert.h"
#include "murel_executable_network.h"
#include "murel_executable_network_configuration.h"

namespace MUREL {
namespace INFER {

class Weight;

using RuntimeCache = ExecNetworkCache<std::weak_ptr<IExecutableNetworkRuntime>>;

// Returns a new Network on the live runtime of the configuration's model file and
// device, building (and filing) a Runtime first when none is alive. Runtime is built
// from `weight` when hasWeight is true, otherwise from the configuration.
//
// No lock is held while a runtime is built: two threads that miss at once both build
// one, the first to file it wins and the other's is released unused. A runtime of
// another class filed under the key reaches Network's constructor as a null pointer.
template <typename Network, typename Runtime, bool hasWeight>
std::shared_ptr<Network> createExecNetworkAndRuntime(const ExecutableNetworkConfiguration& configuration,
                                                     const Weight* weight, RuntimeCache& cache) {
    // One per network class: serialises the add-check-replace sequence below so that
    // no thread removes an entry another thread has just filed.
    static std::mutex cacheMutex;

    const ExecNetworkCacheKey key(configuration);
    if (const std::shared_ptr<IExecutableNetworkRuntime> cached = cache.lookUp(key).lock()) {
        return std::make_shared<Network>(std::dynamic_pointer_cast<Runtime>(cached));
    }

    std::shared_ptr<Runtime> created;
    if constexpr (hasWeight) {
        created = std::make_shared<Runtime>(weight);
    } else {
        (void)weight;
        created = std::make_shared<Runtime>(configuration);
    }
    const std::weak_ptr<IExecutableNetworkRuntime> createdWeak =
        std::static_pointer_cast<IExecutableNetworkRuntime>(created);

    // Held as a strong pointer before the lock is released: a runtime filed by another
    // thread could otherwise die with that thread's last network before we use it.
    std::shared_ptr<IExecutableNetworkRuntime> chosen;
    {
        std::lock_guard<std::mutex> lock(cacheMutex);
        chosen = cache.addToCache(key, createdWeak).lock();
        if (!chosen) {
            // A dead entry: its runtime's last network is gone.
            cache.removeFromCache(key);
            chosen = cache.addToCache(key, createdWeak).lock();
        }
    }
    if (!chosen) {
        // A fixed assertion record: see MUREL_ASSERT_AT.
        ::MUREL::COMMON::handleAssert("weakPtr is expired.",
                                      "src/inference-engine/src/exec_network_and_runtime_creator", 77,
                                      "createExecNetworkAndRuntime");
    }
    return std::make_shared<Network>(std::dynamic_pointer_cast<Runtime>(chosen));
}

}  // namespace INFER
}  // namespace MUREL
