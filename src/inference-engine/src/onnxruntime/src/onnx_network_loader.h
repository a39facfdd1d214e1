#pragma once

#include <memory>

#include "exec_network_and_runtime_creator.h"
#include "murel_executable_network.h"
#include "murel_executable_network_configuration.h"

namespace MUREL {
namespace INFER {

// Builds a network of the ONNX Runtime back end on the shared runtime of the
// configuration's model file and device.
std::shared_ptr<IExecutableNetwork> loadOnnxNetwork(const ExecutableNetworkConfiguration& configuration,
                                                    RuntimeCache& cache);

}  // namespace INFER
}  // namespace MUREL
