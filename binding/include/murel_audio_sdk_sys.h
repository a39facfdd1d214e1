#pragma once

// Thin owner of the SDK's C entry points: codes in, MurelError out, and one object per
// SDK session handle so that dropping it destroys the session.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "murel_c_api.h"
#include "murel_result.h"
#include "murel_span.h"

namespace murel_audio_sdk_sys {

enum class MurelError {
    UnknownError = 0,
    InternalError = 1,
    InvalidInput = 2,
    InvalidPath = 3,
    SessionCreationFailed = 4,
    InvalidSampleType = 5,
};

const char* to_string(MurelError error);

// Empty on success.
using Status = std::optional<MurelError>;

// 0 is success; 1, 2 and 3 are the C layer's failure codes.
Status map_result_code(int code);

// Hz of a rate code (0..7) and ms of a duration code (0..4); 0 for an unknown code.
uint32_t rate_code_to_hz(uint8_t code);
uint32_t duration_code_to_ms(uint8_t code);

// The text's code points, then a terminating NUL; cut at an embedded NUL. Text that is
// not valid UTF-8 anywhere, also after such a NUL, gives just the NUL.
std::vector<wchar_t> make_wide_model_path(const std::string& text);

Status murel_global_init(const std::optional<std::string>& path, MurelLogCallback callback,
                         Murel::AudioSdk::LogLevel level);
Status murel_global_destroy();

namespace murel_nc {

class NcSession {
public:
    // The model bytes are not copied and must outlive the session.
    static plugins_murel::Result<NcSession, MurelError> new_from_blob(uint8_t input_rate_code,
                                                                      uint8_t duration_code,
                                                                      uint8_t output_rate_code,
                                                                      plugins_murel::ModelView model,
                                                                      uint8_t session_stats,
                                                                      bool int16);

    NcSession(NcSession&& other) noexcept;
    NcSession& operator=(NcSession&& other) noexcept;
    NcSession(const NcSession&) = delete;
    NcSession& operator=(const NcSession&) = delete;
    ~NcSession();

    Status process_int16(plugins_murel::Span<const int16_t> input, plugins_murel::Span<int16_t> output,
                         float level);

    uint64_t handle() const { return sessionHandle; }
    bool is_int16() const { return int16Samples; }

private:
    NcSession(uint64_t handle, bool int16) : sessionHandle(handle), int16Samples(int16) {}
    void release();

    uint64_t sessionHandle = 0;
    bool int16Samples = true;
};

}  // namespace murel_nc
}  // namespace murel_audio_sdk_sys
