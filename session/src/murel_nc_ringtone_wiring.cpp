// Sessions with a ringtone model run the ringtone-aware canceller in place of the plain one.

#include "murel_nc_ringtone_wiring.h"

#include <memory>

#include "murel_rt_exclusive_nc_processor.h"

namespace Murel {
namespace AudioSdk {

// Both model pointers must be non-null. createWith checks the noise model, and it calls this only
// when a ringtone model is present.
template <typename T>
void initRingtoneAwareSession(NcSession<T>& session, const NcSessionConfig& config) {
    const ModelInfo& noiseModel = *config.ncModelInfo;
    const ModelInfo& ringtoneModel = *config.ringtoneModelInfo;
    auto configuration = std::make_shared<RtNcConfiguration>();
    // The output rate travels inside the configuration, while the input rate and frame duration go
    // to initRtSession to describe the stream.
    configuration->outputSampleRate = static_cast<std::int32_t>(config.outputSampleRate);
    configuration->ringtoneModelPath = ringtoneModel.path;
    configuration->ncModelPath = noiseModel.path;
    // Both model images are stored as pointers to the caller's bytes, each paired with its size,
    // next to the two model paths.
    configuration->ringtoneModelImage = static_cast<const std::uint8_t*>(ringtoneModel.image);
    configuration->ringtoneModelImageSize = ringtoneModel.imageSize;
    configuration->ncModelImage = static_cast<const std::uint8_t*>(noiseModel.image);
    configuration->ncModelImageSize = noiseModel.imageSize;
    // Any error from processor creation comes back from here as std::runtime_error carrying the
    // engine's message.
    session.initRtSession(static_cast<MUREL::Audio::SamplingRate>(config.inputSampleRate),
                          static_cast<MUREL::Audio::FrameDuration>(config.inputFrameDuration), configuration,
                          config.enableSessionStats);
}

// Overload for the ringtone-aware configuration and supplier. Like the plain one, it throws
// std::logic_error once the engine has been destroyed.
template <typename T>
long long TavikForNc<T>::createProcessor(const std::shared_ptr<Stream>& stream, const RtNcConfiguration& configuration,
                                         const std::shared_ptr<RtNcSupplier>& supplier,
                                         const std::shared_ptr<NcResultHandler<T>>& handler) {
    return lock("TavikForNc::createProcessor: SDK is not initialized")
        ->createProcessor(*stream, configuration, supplier, handler);
}

// Explicit instantiations for 16-bit integer and float samples, matching those of the plain
// processor path.
template void initRingtoneAwareSession<std::int16_t>(NcSession<std::int16_t>&, const NcSessionConfig&);
template void initRingtoneAwareSession<float>(NcSession<float>&, const NcSessionConfig&);
template long long TavikForNc<std::int16_t>::createProcessor(const std::shared_ptr<Stream>&, const RtNcConfiguration&,
                                                             const std::shared_ptr<RtNcSupplier>&,
                                                             const std::shared_ptr<NcResultHandler<std::int16_t>>&);
template long long TavikForNc<float>::createProcessor(const std::shared_ptr<Stream>&, const RtNcConfiguration&,
                                                      const std::shared_ptr<RtNcSupplier>&,
                                                      const std::shared_ptr<NcResultHandler<float>>&);

}  // namespace AudioSdk
}  // namespace Murel
