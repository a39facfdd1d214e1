/*
 * Builds the engine singleton and routes each configuration to the ONNX loader or the native
 * factory, both of which draw on one process-wide runtime cache.
 */
#include "murel_inference_engine.h"

#include "exec_network_cache.h"
#include "murel_exceptions.h"
#include "murel_never_destroyed.h"
#include "native/src/murel_native_executable_network_factory.h"
#include "onnxruntime/src/onnx_network_loader.h"

namespace MUREL {
namespace INFER {

InferenceEngine& InferenceEngine::getInstance() {
    // A function-local static, so it is built on the first call and its initialisation is
    // thread-safe under C++11 rules.
    static COMMON::NeverDestroyed<InferenceEngine> instance;
    return *instance;
}

std::shared_ptr<IExecutableNetwork> InferenceEngine::loadNetwork(
    const std::shared_ptr<ExecutableNetworkConfiguration>& configuration) {
    // Checked before the cache is touched, so a rejected call creates nothing.
    if (!configuration || !configuration->model) {
        throw COMMON::TavikInvalidParameterException(
            "InferenceEngine::loadNetwork: Invalid ExecutableNetworkConfiguration");
    }
    // Shared by every engine type; runtimes stay alive only while a network holds them.
    static COMMON::NeverDestroyed<RuntimeCache> inferCache;

    switch (configuration->engType) {
        case EngineType::ONNX:
            return loadOnnxNetwork(*configuration, *inferCache);
        case EngineType::NATIVE:
            return NativeExecutableNetworkFactory::create(*configuration, *inferCache);
        // OPEN_VINO, CORE_ML and any value outside the enum all land here.
        default:
            throw COMMON::TavikInvalidParameterException("InferenceEngine::loadNetwork: Unsupported engine type");
    }
}

}  // namespace INFER
}  // namespace MUREL
