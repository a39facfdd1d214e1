#pragma once

// C entry points of the audio SDK and the records they exchange.
//
// Nothing thrown inside the SDK ever leaves these functions: each one returns a result
// code (or a zero handle) and leaves a log line on the session logger. Everything a
// call is given is copied or used during the call only, except a session's model image.

#include <cstddef>
#include <cstdint>
#include <string>

namespace Murel {
namespace AudioSdk {

// Same numbers as Murel::LogLevel: 4 for errors, 6 for off.
using LogLevel = int32_t;

// Statistics of one processed frame. The first eight bytes of the processor's result
// record have this layout.
struct PerFrameStats {
    uint8_t voiceStat;  // 0..100
    uint8_t noiseStat;  // 0..100
    int32_t csdClass;   // 1 speech-like, 2 other, 0 undecided, -1 detector off
};

// Session layer's model descriptor, built from a MurelModelInfo.
struct ModelInfo {
    std::wstring path;
    const void* image = nullptr;
    size_t imageSize = 0;
};

// Session layer's configuration, built from a MurelNcSessionConfig.
struct NcSessionConfig {
    uint32_t inputSampleRate = 0;
    uint32_t inputFrameDuration = 0;
    uint32_t outputSampleRate = 0;
    const ModelInfo* ncModelInfo = nullptr;
    bool enableSessionStats = false;
    const ModelInfo* ringtoneModelInfo = nullptr;  // null: plain noise cancellation
};

}  // namespace AudioSdk
}  // namespace Murel

extern "C" {

// Model container given by file (NUL-terminated, 32-bit wchar_t) or as an image in
// memory. The image is used when both image and imageSize are non-zero.
struct MurelModelInfo {
    const wchar_t* path;
    const void* image;
    size_t imageSize;
};

struct MurelNcSessionConfig {
    uint32_t inputSampleRate;     // Hz
    uint32_t inputFrameDuration;  // ms
    uint32_t outputSampleRate;    // Hz
    const MurelModelInfo* ncModelInfo;
    bool enableSessionStats;
    const MurelModelInfo* ringtoneModelInfo;  // null: plain noise cancellation
};

typedef void (*MurelLogCallback)(const char* message, Murel::AudioSdk::LogLevel level);

// Result codes of the entry points that return an int.
enum MurelResultCode : int {
    MUREL_RESULT_OK = 0,
    MUREL_RESULT_UNKNOWN_ERROR = 1,    // something that is not a std::exception was caught
    MUREL_RESULT_STD_EXCEPTION = 2,    // a std::exception, or an unknown session handle
    MUREL_RESULT_NULL_ARGUMENT = 3,    // a required argument is null or zero
};

// workingPath is copied. callback stays installed, also after a global destroy, until
// the next init replaces it, so it must stay callable that long; the message it gets
// lives for that one call. 3 for a null path; 2 (1 for a fault that is no std::exception)
// when already initialised or when init fails.
int murelGlobalInit(const wchar_t* workingPath, MurelLogCallback callback, Murel::AudioSdk::LogLevel level);
// Finalises every stream; sessions still open fail from then on but must still be destroyed.
int murelGlobalDestroy();

// config, the descriptors it points to and their paths are copied; the model images are
// not and must stay valid and unchanged until the session is destroyed. Return a
// handle that the caller owns and releases with murelDestroyNc, or 0 on failure.
uint64_t murelCreateNcInt16(const MurelNcSessionConfig* config);
uint64_t murelCreateNcFloat(const MurelNcSessionConfig* config);

// Cleans one frame of a 16-bit session; the buffers are used during the call only and
// stats may be null. output and stats are written only when 0 is returned. One session
// must not be processed on two threads at once.
int murelProcessNcInt16(uint64_t handle, const int16_t* input, size_t inputCount, int16_t* output,
                        size_t outputCount, float level, Murel::AudioSdk::PerFrameStats* stats);

// Releases the handle, which is invalid afterwards; a call processing the session on
// another thread keeps it alive until that call ends.
int murelDestroyNc(uint64_t handle);

}  // extern "C"

static_assert(sizeof(Murel::AudioSdk::PerFrameStats) == 8, "PerFrameStats is an 8-byte C record");
static_assert(offsetof(Murel::AudioSdk::PerFrameStats, csdClass) == 4, "csdClass sits at offset 4");
static_assert(sizeof(MurelModelInfo) == 24, "MurelModelInfo is a 24-byte C record");
static_assert(sizeof(MurelNcSessionConfig) == 40, "MurelNcSessionConfig is a 40-byte C record");
static_assert(offsetof(MurelNcSessionConfig, ncModelInfo) == 16, "layout of MurelNcSessionConfig");
static_assert(offsetof(MurelNcSessionConfig, enableSessionStats) == 24, "layout of MurelNcSessionConfig");
static_assert(offsetof(MurelNcSessionConfig, ringtoneModelInfo) == 32, "layout of MurelNcSessionConfig");
static_assert(sizeof(wchar_t) == 4, "wide strings are 32 bits a character");
