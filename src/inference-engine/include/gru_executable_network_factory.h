#pragma once

#include <memory>

#include "exec_network_and_runtime_creator.h"
#include "gru_network_type.h"
#include "murel_executable_network.h"
#include "murel_executable_network_configuration.h"

namespace MUREL {
namespace INFER {

class Weight;

class GruExecutableNetworkFactory {
public:
    // A new network of the given type on the shared runtime of the configuration's
    // model file and device. Types without a loadable network class throw
    // TavikInvalidParameterException "GruExecutableNetworkFactory::create: Unsupported GRU network type".
    static std::shared_ptr<IExecutableNetwork> create(const ExecutableNetworkConfiguration& configuration,
                                                      const Weight* weight, GRU::NetworkType type,
                                                      RuntimeCache& cache);
};

}  // namespace INFER
}  // namespace MUREL
