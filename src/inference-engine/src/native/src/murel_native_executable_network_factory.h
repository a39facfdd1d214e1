#pragma once

#include <memory>

#include "exec_network_and_runtime_creator.h"
#include "murel_executable_network.h"
#include "murel_executable_network_configuration.h"

namespace MUREL {
namespace INFER {

class NativeExecutableNetworkFactory {
public:
    // Reads the model's weight file through the process-wide weight cache (once per model
    // file and device for the life of the process), picks the GRU network class from its
    // "Version" record and builds a network on the shared runtime.
    static std::shared_ptr<IExecutableNetwork> create(const ExecutableNetworkConfiguration& configuration,
                                                      RuntimeCache& cache);
};

}  // namespace INFER
}  // namespace MUREL
