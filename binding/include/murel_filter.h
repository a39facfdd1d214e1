#pragma once

// The filter of one mono audio track: settings, one SDK session, and the sample queues
// that let the host pass buffers of any length while the SDK only sees whole frames.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "murel_audio_sdk_sys.h"
#include "murel_result.h"
#include "murel_span.h"

namespace plugins_murel {

enum class OvraMode : int32_t {
    VoiceIsolation = 1,
    VoiceIsolationTelephony = 2,
};

struct MurelOvraFilterSettings {
    OvraMode mode = OvraMode::VoiceIsolation;
    uint32_t sample_rate = 0;
    uint8_t frame_duration_ms = 0;
    float noise_suppression_level = 0.0f;
};

class FilterError {
public:
    enum class Kind : int32_t {
        Sdk = 1,
        UnsupportedSampleRate = 2,
        UnsupportedFrameDuration = 3,
        FrameSizeMismatch = 4,
    };

    static FilterError Sdk(murel_audio_sdk_sys::MurelError error);
    static FilterError UnsupportedSampleRate(uint32_t rate);
    static FilterError UnsupportedFrameDuration(uint8_t duration);
    static FilterError FrameSizeMismatch(size_t expected, size_t got);

    Kind kind() const { return errorKind; }
    // Variant number on the wire: position in declaration order, from 1.
    int32_t variant_number() const { return static_cast<int32_t>(errorKind); }
    std::string to_string() const;

    murel_audio_sdk_sys::MurelError sdk_error() const { return sdkError; }
    uint32_t sample_rate() const { return rate; }
    uint8_t frame_duration() const { return duration; }
    size_t expected() const { return expectedSize; }
    size_t got() const { return gotSize; }

private:
    explicit FilterError(Kind kind) : errorKind(kind) {}

    Kind errorKind;
    murel_audio_sdk_sys::MurelError sdkError = murel_audio_sdk_sys::MurelError::UnknownError;
    uint32_t rate = 0;
    uint8_t duration = 0;
    size_t expectedSize = 0;
    size_t gotSize = 0;
};

// Empty on success.
using FilterStatus = std::optional<FilterError>;

namespace filter {

// One-byte codes of the binding wrapper; empty for a value the filter does not support.
std::optional<uint8_t> sample_rate_code(uint32_t sample_rate);
std::optional<uint8_t> frame_duration_code(uint8_t frame_duration_ms);
// Samples per frame, truncating: 44100 Hz and 15 ms give 661.
size_t frame_size_of(uint32_t sample_rate, uint8_t frame_duration_ms);
// Clamped to 0..100; a level that is not a number counts as full suppression.
float clamp_level(float level);

// This filter's share of the process-wide SDK initialisation. The first hold in the
// process initialises the SDK, the release of the last one destroys it.
class MurelGlobalGuard {
public:
    static Result<MurelGlobalGuard, FilterError> acquire();

    MurelGlobalGuard(MurelGlobalGuard&& other) noexcept;
    MurelGlobalGuard& operator=(MurelGlobalGuard&& other) noexcept;
    MurelGlobalGuard(const MurelGlobalGuard&) = delete;
    MurelGlobalGuard& operator=(const MurelGlobalGuard&) = delete;
    ~MurelGlobalGuard();

    struct State {
        size_t count;
        bool initialized;
    };
    static State state();

private:
    MurelGlobalGuard() = default;
    void release();

    bool held = false;
};

// Collects host samples into whole frames and cleaned frames into host-sized answers.
// Buffers reserve four frames up front so that calls of up to two frames never allocate.
class FrameQueues {
public:
    explicit FrameQueues(size_t frameSize);

    // Cleans every whole frame now queued through clean(frame, frame_out) and answers
    // from the output queue (zeros until it holds output.size samples). A failing frame
    // stays queued together with all later samples, and the output is not written.
    // input and output must have the same length.
    template <typename CleanFrame>
    FilterStatus process(Span<const int16_t> input, Span<int16_t> output, CleanFrame&& clean);

    void clear();

    size_t frame_size() const { return frameSize; }
    const std::vector<int16_t>& pending_input() const { return input_buffer; }
    const std::vector<int16_t>& pending_output() const { return output_buffer; }

private:
    size_t frameSize;
    std::vector<int16_t> input_buffer;
    std::vector<int16_t> output_buffer;
    std::vector<int16_t> frame_out;
};

// Moves output.size samples from the front of the queue to output, or writes zeros
// when the queue holds fewer.
void take_output(std::vector<int16_t>& queue, Span<int16_t> output);

template <typename CleanFrame>
FilterStatus FrameQueues::process(Span<const int16_t> input, Span<int16_t> output, CleanFrame&& clean) {
    input_buffer.insert(input_buffer.end(), input.begin(), input.end());

    size_t consumed = 0;
    FilterStatus failure;
    while (frameSize > 0 && input_buffer.size() - consumed >= frameSize) {
        failure = clean(Span<const int16_t>(input_buffer.data() + consumed, frameSize),
                        Span<int16_t>(frame_out.data(), frame_out.size()));
        if (failure) {
            break;
        }
        output_buffer.insert(output_buffer.end(), frame_out.begin(), frame_out.end());
        consumed += frameSize;
    }
    input_buffer.erase(input_buffer.begin(), input_buffer.begin() + static_cast<std::ptrdiff_t>(consumed));
    if (failure) {
        return failure;
    }
    take_output(output_buffer, output);
    return std::nullopt;
}

Result<murel_audio_sdk_sys::murel_nc::NcSession, FilterError> create_session(uint8_t rate_code,
                                                                            uint8_t duration_code,
                                                                            ModelView model);

// Makes the filter's sessions; create_session everywhere but in tests that need a
// session creation to fail.
using SessionFactory = Result<murel_audio_sdk_sys::murel_nc::NcSession, FilterError> (*)(uint8_t rate_code,
                                                                                        uint8_t duration_code,
                                                                                        ModelView model);

// The inner filter. Not thread-safe: the exported object serialises its calls.
class MurelOvraFilter {
public:
    static Result<MurelOvraFilter, FilterError> new_(const MurelOvraFilterSettings& settings,
                                                     SessionFactory makeSession = create_session);

    MurelOvraFilter(MurelOvraFilter&&) = default;
    MurelOvraFilter& operator=(MurelOvraFilter&&) = delete;

    FilterStatus process_int16(Span<const int16_t> input, Span<int16_t> output);
    void close_session();

    void set_noise_suppression_level(float level) { settings.noise_suppression_level = level; }
    const MurelOvraFilterSettings& get_settings() const { return settings; }
    bool has_session() const { return session.has_value(); }
    size_t frame_size() const { return queues.frame_size(); }
    const FrameQueues& get_queues() const { return queues; }

private:
    MurelOvraFilter(MurelGlobalGuard guard, murel_audio_sdk_sys::murel_nc::NcSession session,
                    const MurelOvraFilterSettings& settings, ModelView model, uint8_t rateCode,
                    uint8_t durationCode, SessionFactory makeSession);

    // Declared first so that it is released last: the session must go before the SDK.
    MurelGlobalGuard guard;
    std::optional<murel_audio_sdk_sys::murel_nc::NcSession> session;
    MurelOvraFilterSettings settings;
    FrameQueues queues;
    ModelView model;
    uint8_t duration_code;
    uint8_t rate_code;
    SessionFactory make_session;
};

}  // namespace filter
}  // namespace plugins_murel
