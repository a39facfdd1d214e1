#pragma once

// The two model containers built into the library. They are read-only data of the
// shared object and are handed out as views, never copied.

#include "murel_span.h"

namespace plugins_murel {
namespace models {

// Container of the VoiceIsolation mode.
ModelView MUREL_OVRA_PRO_V1();
// Container of the VoiceIsolationTelephony mode.
ModelView MUREL_OVRA_TEL_V2();

}  // namespace models
}  // namespace plugins_murel
