#include "murel_tavik_adapter.h"

#include <stdexcept>

#include "murel_sdk.h"
#include "murel_never_destroyed.h"

namespace Murel {
namespace AudioSdk {

// With the adapter, an engine still initialised at exit stays: a session of another
// thread may be inside a frame while the process exits.
std::shared_ptr<TavikAdapter> TavikAdapter::getInstance() {
    static const MUREL::COMMON::NeverDestroyed<std::shared_ptr<TavikAdapter>> instance(
        std::make_shared<TavikAdapter>());
    return *instance;
}

void TavikAdapter::init(const std::wstring& workingPath) {
    if (tavik) {
        throw std::logic_error("TavikAdapter::globalInit: SDK already initialized");
    }
    MUREL::SDK::Configuration configuration;
    configuration.workingDirectory = workingPath;
    configuration.option = 1;
    // The engine logger stays off: no engine message reaches the host.
    configuration.logLevel = Murel::kLogLevelOff;
    // Stored before initialisation so that a failed initialize still counts
    // as initialised; a later init reports it instead of leaking an engine.
    tavik = std::make_shared<MUREL::SDK>();
    tavik->initialize(configuration);
}

void TavikAdapter::destroy() {
    if (!tavik) {
        throw std::logic_error("TavikAdapter::globalDestroy: SDK not initialized");
    }
    tavik->finalize();
    tavik.reset();
}

std::weak_ptr<MUREL::SDK> TavikAdapter::getTavik() const { return tavik; }

bool TavikAdapter::isSupportedSampleRate(SamplingRate rate) {
    switch (static_cast<std::uint32_t>(rate)) {
        case 8000:
        case 16000:
        case 24000:
        case 32000:
        case 44100:
        case 48000:
        case 88200:
        case 96000:
            return true;
        default:
            return false;
    }
}

bool TavikAdapter::isSupportedFrameDuration(FrameDuration duration) {
    switch (static_cast<std::uint32_t>(duration)) {
        case 10:
        case 15:
        case 20:
        case 30:
        case 32:
            return true;
        default:
            return false;
    }
}

}  // namespace AudioSdk
}  // namespace Murel
