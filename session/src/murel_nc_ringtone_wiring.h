#pragma once

#include "murel_c_api.h"
#include "murel_nc_session.h"

namespace Murel {
namespace AudioSdk {

// Builds the ringtone-aware configuration from the session configuration and
// runs initRtSession with it.
template <typename T>
void initRingtoneAwareSession(NcSession<T>& session, const NcSessionConfig& config);

}  // namespace AudioSdk
}  // namespace Murel
