#include "onnxruntime/src/onnx_network_loader.h"

#include "onnx_executable_network.h"

namespace MUREL {
namespace INFER {

std::shared_ptr<IExecutableNetwork> loadOnnxNetwork(const ExecutableNetworkConfiguration& configuration,
                                                    RuntimeCache& cache) {
    // The session is built from the configuration's model bytes, not from a weight record.
    return createExecNetworkAndRuntime<OnnxExecutableNetwork, OnnxExecutableNetworkRuntime, false>(configuration,
                                                                                                 nullptr, cache);
}

}  // namespace INFER
}  // namespace MUREL
