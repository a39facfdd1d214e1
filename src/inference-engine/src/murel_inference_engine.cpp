#include "murel_inference_engine.h"

#include "exec_network_cache.h"
#include "murel_exceptions.h"
#include "native/src/murel_native_executable_network_factory.h"
#include "onnxruntime/src/onnx_network_loader.h"

namespace MUREL {
namespace INFER {

// The engine and its runtime cache are made once and never destroyed: a network still
// evaluating on another thread when the process exits must not lose them to static
// destructors.
InferenceEngine& InferenceEngine::getInstance() {
    static InferenceEngine& instance = *new InferenceEngine();
    return instance;
}

std::shared_ptr<IExecutableNetwork> InferenceEngine::loadNetwork(
    const std::shared_ptr<ExecutableNetworkConfiguration>& configuration) {
    if (!configuration || !configuration->model) {
        throw COMMON::TavikInvalidParameterException(
            "InferenceEngine::loadNetwork: Invalid ExecutableNetworkConfiguration");
    }
    // Shared by every engine type; runtimes stay alive only while a network holds them.
    static RuntimeCache& inferCache = *new RuntimeCache();

    switch (configuration->engType) {
        case EngineType::ONNX:
            return loadOnnxNetwork(*configuration, inferCache);
        case EngineType::NATIVE:
            return NativeExecutableNetworkFactory::create(*configuration, inferCache);
        default:
            throw COMMON::TavikInvalidParameterException("InferenceEngine::loadNetwork: Unsupported engine type");
    }
}

}  // namespace INFER
}  // namespace MUREL
