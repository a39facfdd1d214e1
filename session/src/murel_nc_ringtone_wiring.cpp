// The ringtone-aware canceller is not part of this build yet: sessions that
// ask for it fail cleanly at creation instead of running without it.

#include "murel_nc_ringtone_wiring.h"

#include <stdexcept>

namespace Murel {
namespace AudioSdk {

namespace {
constexpr const char* kUnavailable = "Ringtone-aware noise cancellation is not available";
}

template <typename T>
void initRingtoneAwareSession(NcSession<T>&, const NcSessionConfig&) {
    throw std::runtime_error(std::string("Nc::create: ") + kUnavailable);
}

template <typename T>
long long TavikForNc<T>::createProcessor(const std::shared_ptr<Stream>&, const RtNcConfiguration&,
                                         const std::shared_ptr<RtNcSupplier>&,
                                         const std::shared_ptr<NcResultHandler<T>>&) {
    lock("TavikForNc::createProcessor: SDK is not initialized");
    throw std::runtime_error(std::string("TavikForNc::createProcessor: ") + kUnavailable);
}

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
