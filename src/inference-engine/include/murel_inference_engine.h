#pragma once

#include <memory>

#include "murel_executable_network.h"
#include "murel_executable_network_configuration.h"
#include "murel_never_destroyed.h"

namespace MUREL {
namespace INFER {

// The one door through which processors obtain networks. Stateless apart from the
// process-wide caches it creates on first use.
class InferenceEngine {
public:
    static InferenceEngine& getInstance();

    // A new network object with its own buffers and state on every call; networks of
    // the same model file and device share one runtime. Throws
    // TavikInvalidParameterException for a null configuration or model and for engine
    // types without a back end; back-end failures pass through unchanged.
    std::shared_ptr<IExecutableNetwork> loadNetwork(
        const std::shared_ptr<ExecutableNetworkConfiguration>& configuration);

private:
    friend class COMMON::NeverDestroyed<InferenceEngine>;
    InferenceEngine() = default;
};

}  // namespace INFER
}  // namespace MUREL
