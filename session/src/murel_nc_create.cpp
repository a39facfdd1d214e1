// Session creation: the part of the session layer that knows the concrete
// processors and their configuration records.

#include <stdexcept>

#include "murel_nc_processor_factory.h"
#include "murel_nc_ringtone_wiring.h"
#include "murel_nc_session.h"
#include "murel_tavik_adapter.h"

namespace Murel {
namespace AudioSdk {

// Forwards to the engine through lock, which throws std::logic_error with this message once the
// engine has been destroyed. The stream pointer is dereferenced, so it must be non-null.
template <typename T>
long long TavikForNc<T>::createProcessor(const std::shared_ptr<Stream>& stream, const NcConfiguration& configuration,
                                         const std::shared_ptr<NcSupplier>& supplier,
                                         const std::shared_ptr<NcResultHandler<T>>& handler) {
    return lock("TavikForNc::createProcessor: SDK is not initialized")
        ->createProcessor(*stream, configuration, supplier, handler);
}

template <typename T>
std::shared_ptr<Nc<T>> Nc<T>::create(const NcSessionConfig& config) {
    // Binds the bridge to the adapter's current engine through a weak pointer, so a session does
    // not keep the engine alive.
    return createWith(config, std::make_shared<TavikForNc<T>>(TavikAdapter::getInstance()->getTavik()));
}

template <typename T>
std::shared_ptr<Nc<T>> Nc<T>::createWith(const NcSessionConfig& config,
                                         const std::shared_ptr<ITavikForNc<T>>& bridge) {
    std::shared_ptr<Nc<T>> nc = std::make_shared<Nc<T>>();
    const std::shared_ptr<TavikAdapter> adapter = TavikAdapter::getInstance();
    // Only the input frame duration is checked, not any output one. For example, an input rate of
    // 44100 passes, while 22050 is rejected by the adapter's fixed list.
    if (!adapter->isSupportedSampleRate(static_cast<SamplingRate>(config.inputSampleRate)) ||
        !adapter->isSupportedSampleRate(static_cast<SamplingRate>(config.outputSampleRate)) ||
        !adapter->isSupportedFrameDuration(static_cast<FrameDuration>(config.inputFrameDuration))) {
        throw std::invalid_argument("Nc::create: Unsupported sampling rates or frame duration!");
    }
    if (config.ncModelInfo == nullptr) {
        throw std::invalid_argument("Nc::create: Model info is empty!");
    }
    const ModelInfo& noiseModel = *config.ncModelInfo;
    // The session exists before any initialisation. If initialisation below throws, the partly
    // built Nc is released and its destructor deals with whatever stream was already created.
    nc->session = std::make_shared<NcSession<T>>(bridge);

    const auto rate = static_cast<MUREL::Audio::SamplingRate>(config.inputSampleRate);
    const auto duration = static_cast<MUREL::Audio::FrameDuration>(config.inputFrameDuration);
    // A ringtone model selects the ringtone-aware processor, which also takes the noise model;
    // without one, the plain canceller is configured here.
    if (config.ringtoneModelInfo != nullptr) {
        initRingtoneAwareSession(*nc->session, config);
    } else {
        auto configuration = std::make_shared<NcConfiguration>();
        configuration->outputSampleRate = static_cast<std::int32_t>(config.outputSampleRate);
        configuration->modelPath = noiseModel.path;
        // The configuration points at the caller's image bytes rather than holding a copy of them.
        configuration->modelImage = static_cast<const std::uint8_t*>(noiseModel.image);
        configuration->modelImageSize = noiseModel.imageSize;
        nc->session->initSession(rate, duration, configuration, config.enableSessionStats);
    }
    // The returned object is already running, because its processor has been enabled.
    nc->session->startSession();
    return nc;
}

// Explicit instantiations for the two sample types, 16-bit integer and float; no other element
// type has these definitions.
#define MUREL_NC_CREATE_INSTANCES(T)                                                                          \
    template long long TavikForNc<T>::createProcessor(const std::shared_ptr<Stream>&, const NcConfiguration&,   \
                                                      const std::shared_ptr<NcSupplier>&,                       \
                                                      const std::shared_ptr<NcResultHandler<T>>&);              \
    template std::shared_ptr<Nc<T>> Nc<T>::create(const NcSessionConfig&);                                      \
    template std::shared_ptr<Nc<T>> Nc<T>::createWith(const NcSessionConfig&, const std::shared_ptr<ITavikForNc<T>>&);

MUREL_NC_CREATE_INSTANCES(std::int16_t)
MUREL_NC_CREATE_INSTANCES(float)

#undef MUREL_NC_CREATE_INSTANCES

}  // namespace AudioSdk
}  // namespace Murel
