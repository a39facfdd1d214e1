/*
 * Adapts the C audio SDK for the binding: small host codes become sample rates and frame durations
 * through two tables, text becomes a NUL-terminated wide string through a strict UTF-8 decoder,
 * and integer SDK results become Status values. NcSession owns one noise-cancellation handle
 * created from an in-memory model image. It remembers whether the handle takes int16 samples, and
 * it destroys the handle once, on move assignment or on destruction.
 */
#include "murel_audio_sdk_sys.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace murel_audio_sdk_sys {

namespace {

// Indexed by the host's rate code: code 0 is 8000 Hz and code 5 is 48000 Hz, and rate_code_to_hz
// turns any code past the last entry into 0. The duration table below is indexed the same way, so
// code 2 means 20 ms.
constexpr uint32_t kRateHz[] = {8000, 16000, 24000, 32000, 44100, 48000, 88200, 96000};
constexpr uint32_t kDurationMs[] = {10, 15, 20, 30, 32};

// Strict UTF-8 decoding (no overlongs, no surrogates, nothing above U+10FFFF).
std::optional<std::vector<wchar_t>> decode_utf8(const std::string& text) {
    std::vector<wchar_t> out;
    // Each byte yields at most one code point, and one more slot holds the terminator, so the
    // vector never reallocates.
    out.reserve(text.size() + 1);
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        uint32_t cp = 0;
        size_t extra = 0;
        uint32_t min = 0;
        // The lead byte fixes how many continuation bytes follow and the smallest code point that
        // length may encode; a stray continuation byte or a byte of the form 11111xxx is rejected.
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1F; extra = 1; min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0F; extra = 2; min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            cp = b0 & 0x07; extra = 3; min = 0x10000;
        } else {
            return std::nullopt;
        }
        // Counts the bytes after the lead without subtracting past zero; a sequence cut off by the
        // end of the text is invalid.
        if (n - i - 1 < extra) {
            return std::nullopt;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            // Each continuation byte adds six bits: C3 A9 starts at 0x03, then (0x03 << 6) | 0x29
            // gives 0xE9.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Rejects overlong forms: C0 80 decodes to 0, which is below the two-byte minimum of 0x80.
        if (extra > 0 && cp < min) {
            return std::nullopt;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += extra + 1;
    }
    // The whole text is checked before it is cut at a NUL, so that invalid bytes after
    // an embedded NUL still make the text invalid.
    out.erase(std::find(out.begin(), out.end(), L'\0'), out.end());
    out.push_back(L'\0');
    return out;
}

}  // namespace

const char* to_string(MurelError error) {
    switch (error) {
        case MurelError::UnknownError: return "Unknown error occurred";
        case MurelError::InternalError: return "Internal error occurred";
        case MurelError::InvalidInput: return "Invalid input provided";
        case MurelError::InvalidPath: return "Invalid path provided";
        case MurelError::SessionCreationFailed: return "Failed to create NC session";
        case MurelError::InvalidSampleType: return "Invalid sample type";
    }
    return "Unknown error occurred";
}

Status map_result_code(int code) {
    switch (code) {
        case 0: return std::nullopt;
        case 1: return MurelError::UnknownError;
        case 2: return MurelError::InternalError;
        case 3: return MurelError::InvalidInput;
        default: return MurelError::UnknownError;  // the C layer has no other code
    }
}

uint32_t rate_code_to_hz(uint8_t code) {
    return code < std::size(kRateHz) ? kRateHz[code] : 0;
}

uint32_t duration_code_to_ms(uint8_t code) {
    return code < std::size(kDurationMs) ? kDurationMs[code] : 0;
}

std::vector<wchar_t> make_wide_model_path(const std::string& text) {
    auto wide = decode_utf8(text);
    if (!wide) {
        // A path that fails to decode becomes the empty wide string rather than an error.
        return std::vector<wchar_t>{L'\0'};
    }
    return std::move(*wide);
}

Status murel_global_init(const std::optional<std::string>& path, MurelLogCallback callback,
                         Murel::AudioSdk::LogLevel level) {
    // An absent path and one that is not UTF-8 both become the empty path; the C layer
    // always gets a valid string.
    const std::vector<wchar_t> wide = make_wide_model_path(path.value_or(std::string()));
    // wide lives until this function returns, so the pointer handed to the SDK stays valid for the
    // whole call.
    return map_result_code(murelGlobalInit(wide.data(), callback, level));
}

Status murel_global_destroy() {
    return map_result_code(murelGlobalDestroy());
}

namespace murel_nc {

plugins_murel::Result<NcSession, MurelError> NcSession::new_from_blob(uint8_t input_rate_code,
                                                                      uint8_t duration_code,
                                                                      uint8_t output_rate_code,
                                                                      plugins_murel::ModelView model,
                                                                      uint8_t session_stats,
                                                                      bool int16) {
    // The model goes in as an in-memory image, so the path is empty; path and modelInfo are locals
    // whose addresses go into config and are valid only during the create call.
    const std::vector<wchar_t> path = make_wide_model_path("");

    MurelModelInfo modelInfo{};
    modelInfo.path = path.data();
    modelInfo.image = model.data;
    modelInfo.imageSize = model.size;

    MurelNcSessionConfig config{};
    config.inputSampleRate = rate_code_to_hz(input_rate_code);
    config.inputFrameDuration = duration_code_to_ms(duration_code);
    config.outputSampleRate = rate_code_to_hz(output_rate_code);
    config.ncModelInfo = &modelInfo;
    config.enableSessionStats = session_stats != 0;
    config.ringtoneModelInfo = nullptr;

    // A zero handle means creation failed; the sample type chosen here is stored so that
    // process_int16 can refuse float sessions.
    const uint64_t handle = int16 ? murelCreateNcInt16(&config) : murelCreateNcFloat(&config);
    if (handle == 0) {
        return MurelError::SessionCreationFailed;
    }
    return NcSession(handle, int16);
}

// Zeroing the source handle means its destructor releases nothing, so the SDK session is destroyed
// only once.
NcSession::NcSession(NcSession&& other) noexcept
    : sessionHandle(std::exchange(other.sessionHandle, 0)), int16Samples(other.int16Samples) {}

NcSession& NcSession::operator=(NcSession&& other) noexcept {
    // Skipping self-assignment stops release from destroying the handle that would be kept;
    // otherwise the old handle is destroyed before the new one is taken.
    if (this != &other) {
        release();
        sessionHandle = std::exchange(other.sessionHandle, 0);
        int16Samples = other.int16Samples;
    }
    return *this;
}

NcSession::~NcSession() {
    release();
}

void NcSession::release() {
    if (sessionHandle != 0) {
        // After a global destroy the C layer refuses and logs; there is nothing left to do.
        (void)murelDestroyNc(sessionHandle);
        // Zeroing makes a second release, or the destructor after an explicit release, a no-op.
        sessionHandle = 0;
    }
}

Status NcSession::process_int16(plugins_murel::Span<const int16_t> input, plugins_murel::Span<int16_t> output,
                                float level) {
    if (!int16Samples) {
        return MurelError::InvalidSampleType;
    }
    // A non-null record makes the SDK compute the per-frame statistics; the values are
    // not used by this layer.
    Murel::AudioSdk::PerFrameStats stats{};
    return map_result_code(
        murelProcessNcInt16(sessionHandle, input.data, input.size, output.data, output.size, level, &stats));
}

}  // namespace murel_nc
}  // namespace murel_audio_sdk_sys
