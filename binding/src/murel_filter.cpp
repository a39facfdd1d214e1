/*
 * Builds the noise-suppression filter on top of the Murel audio SDK. A process-wide count of live
 * MurelGlobalGuard objects, kept under a mutex, initialises the SDK on the first acquire and
 * destroys it when the last guard is released. MurelOvraFilter::new_ maps the sample rate and
 * frame duration to SDK codes, takes a guard, picks a model by mode and creates a session through
 * a factory. process_int16 recreates the session after close_session if needed, then feeds samples
 * through FrameQueues, which calls the SDK once per full frame. FilterError records why a step
 * failed and renders it as text.
 */
#include "murel_filter.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "murel_binding_log.h"
#include "murel_models.h"
#include "murel_never_destroyed.h"

namespace plugins_murel {

using murel_audio_sdk_sys::MurelError;
using murel_audio_sdk_sys::murel_nc::NcSession;

// Each factory sets only the field its kind uses; to_string reads only that field.
FilterError FilterError::Sdk(MurelError error) {
    FilterError e(Kind::Sdk);
    e.sdkError = error;
    return e;
}

FilterError FilterError::UnsupportedSampleRate(uint32_t rate) {
    FilterError e(Kind::UnsupportedSampleRate);
    e.rate = rate;
    return e;
}

FilterError FilterError::UnsupportedFrameDuration(uint8_t duration) {
    FilterError e(Kind::UnsupportedFrameDuration);
    e.duration = duration;
    return e;
}

FilterError FilterError::FrameSizeMismatch(size_t expected, size_t got) {
    FilterError e(Kind::FrameSizeMismatch);
    e.expectedSize = expected;
    e.gotSize = got;
    return e;
}

std::string FilterError::to_string() const {
    switch (errorKind) {
        case Kind::Sdk:
            return std::string("Murel SDK error: ") + murel_audio_sdk_sys::to_string(sdkError);
        case Kind::UnsupportedSampleRate:
            return "Unsupported sample rate: " + std::to_string(rate) + " Hz";
        case Kind::UnsupportedFrameDuration:
            return "Unsupported frame duration: " + std::to_string(static_cast<unsigned>(duration)) + " ms";
        case Kind::FrameSizeMismatch:
            return "Frame size mismatch: expected " + std::to_string(expectedSize) + " samples, got " +
                   std::to_string(gotSize);
    }
    // Reached only when errorKind holds a value outside the enumerators handled above.
    return "Murel SDK error: Unknown error occurred";
}

namespace filter {

namespace {

constexpr const char* kLogTarget = "plugins_murel::filter";

// count is the number of live guards; initialized records whether global init has succeeded and
// destroy has not yet run.
struct GlobalState {
    std::mutex mutex;
    size_t count = 0;
    bool initialized = false;
};

// Filters released during static destruction still find it.
GlobalState& global() {
    static MUREL::COMMON::NeverDestroyed<GlobalState> state;
    return *state;
}

constexpr Murel::AudioSdk::LogLevel kSessionLogLevel = 5;

}  // namespace

// Returns the SDK index for a supported rate. Any other rate gives nullopt, which new_ reports as
// UnsupportedSampleRate.
std::optional<uint8_t> sample_rate_code(uint32_t sample_rate) {
    switch (sample_rate) {
        case 8000: return 0;
        case 16000: return 1;
        case 24000: return 2;
        case 32000: return 3;
        case 44100: return 4;
        case 48000: return 5;
        default: return std::nullopt;
    }
}

std::optional<uint8_t> frame_duration_code(uint8_t frame_duration_ms) {
    switch (frame_duration_ms) {
        case 10: return 0;
        case 15: return 1;
        case 20: return 2;
        case 30: return 3;
        case 32: return 4;
        default: return std::nullopt;
    }
}

size_t frame_size_of(uint32_t sample_rate, uint8_t frame_duration_ms) {
    // Samples per frame. Multiplying before dividing keeps precision: 48000 Hz at 10 ms gives 480,
    // and 44100 Hz at 15 ms gives 661500 / 1000 = 661, truncated.
    return static_cast<size_t>(sample_rate) * frame_duration_ms / 1000;
}

float clamp_level(float level) {
    // NaN means full suppression; other values are clamped to 0..100, so -3 becomes 0 and 150
    // becomes 100.
    if (std::isnan(level)) {
        return 100.0f;
    }
    return std::min(100.0f, std::max(0.0f, level));
}

// ---- guard ----

Result<MurelGlobalGuard, FilterError> MurelGlobalGuard::acquire() {
    GlobalState& g = global();
    // The lock is held across global init, so two threads acquiring at once cannot both initialise
    // the SDK.
    std::lock_guard<std::mutex> lock(g.mutex);
    if (!g.initialized) {
        if (auto error = murel_audio_sdk_sys::murel_global_init(std::nullopt, nullptr, kSessionLogLevel)) {
            // On failure the count is not raised and no guard exists, so nothing will call release
            // for this attempt.
            return FilterError::Sdk(*error);
        }
        g.initialized = true;
        log::record(log::Level::Debug, kLogTarget, "Murel Audio SDK initialized");
    }
    g.count += 1;
    MurelGlobalGuard guard;
    guard.held = true;
    return guard;
}

// The moved-from guard loses held, so only one of the two objects ever gives the count back.
MurelGlobalGuard::MurelGlobalGuard(MurelGlobalGuard&& other) noexcept : held(std::exchange(other.held, false)) {}

MurelGlobalGuard& MurelGlobalGuard::operator=(MurelGlobalGuard&& other) noexcept {
    // Without this check, self-assignment would release the count and then copy back a held that
    // release had already cleared.
    if (this != &other) {
        release();
        held = std::exchange(other.held, false);
    }
    return *this;
}

MurelGlobalGuard::~MurelGlobalGuard() {
    release();
}

void MurelGlobalGuard::release() {
    if (!held) {
        return;
    }
    // Cleared before locking, so a second call to release or the destructor after release does
    // nothing.
    held = false;
    GlobalState& g = global();
    std::lock_guard<std::mutex> lock(g.mutex);
    // A count already at zero is left there rather than wrapping the unsigned value.
    if (g.count == 0) {
        return;
    }
    g.count -= 1;
    // The SDK is destroyed only when the last guard goes. initialized is cleared even when destroy
    // fails, so the next acquire initialises again.
    if (g.count == 0 && g.initialized) {
        if (auto error = murel_audio_sdk_sys::murel_global_destroy()) {
            log::record(log::Level::Error, kLogTarget,
                        std::string("murel_global_destroy failed: ") + murel_audio_sdk_sys::to_string(*error));
        } else {
            log::record(log::Level::Debug, kLogTarget, "Murel Audio SDK destroyed");
        }
        g.initialized = false;
    }
}

MurelGlobalGuard::State MurelGlobalGuard::state() {
    GlobalState& g = global();
    std::lock_guard<std::mutex> lock(g.mutex);
    // A snapshot only; other threads may change the values once the lock is released.
    return State{g.count, g.initialized};
}

// ---- queues ----

FrameQueues::FrameQueues(size_t size) : frameSize(size), frame_out(size, 0) {
    // frame_out holds one cleaned frame; the queues reserve room for four frames up front.
    input_buffer.reserve(4 * size);
    output_buffer.reserve(4 * size);
}

void FrameQueues::clear() {
    // Any samples still queued are dropped, so audio buffered before a close is lost rather than
    // sent to a new session.
    input_buffer.clear();
    output_buffer.clear();
}

void take_output(std::vector<int16_t>& queue, Span<int16_t> output) {
    // If the queue holds fewer samples than requested, the output is filled with silence and the
    // queue is left untouched. For example, 300 queued samples and a request for 480 give 480
    // zeros. Otherwise the oldest output.size samples are moved out in order.
    if (queue.size() < output.size) {
        std::fill(output.begin(), output.end(), int16_t{0});
        return;
    }
    std::copy_n(queue.begin(), output.size, output.data);
    queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(output.size));
}

// ---- filter ----

Result<NcSession, FilterError> create_session(uint8_t rate_code, uint8_t duration_code, ModelView model) {
    auto session = NcSession::new_from_blob(rate_code, duration_code, rate_code, model, 0, true);
    // An SDK failure from session creation is wrapped as FilterError::Sdk.
    if (!session) {
        return FilterError::Sdk(session.error());
    }
    return session.take();
}

// Keeps the codes, the model and the factory so process_int16 can build a new session after
// close_session.
MurelOvraFilter::MurelOvraFilter(MurelGlobalGuard guardHold, NcSession ncSession,
                                 const MurelOvraFilterSettings& filterSettings, ModelView modelView,
                                 uint8_t rateCode, uint8_t durationCode, SessionFactory makeSession)
    : guard(std::move(guardHold)),
      session(std::move(ncSession)),
      settings(filterSettings),
      queues(frame_size_of(filterSettings.sample_rate, filterSettings.frame_duration_ms)),
      model(modelView),
      duration_code(durationCode),
      rate_code(rateCode),
      make_session(makeSession) {}

Result<MurelOvraFilter, FilterError> MurelOvraFilter::new_(const MurelOvraFilterSettings& settings,
                                                           SessionFactory makeSession) {
    // Both settings are checked before a guard is taken, so invalid settings never initialise the
    // SDK.
    const auto rateCode = sample_rate_code(settings.sample_rate);
    if (!rateCode) {
        return FilterError::UnsupportedSampleRate(settings.sample_rate);
    }
    const auto durationCode = frame_duration_code(settings.frame_duration_ms);
    if (!durationCode) {
        return FilterError::UnsupportedFrameDuration(settings.frame_duration_ms);
    }

    auto guard = MurelGlobalGuard::acquire();
    if (!guard) {
        return guard.error();
    }

    // VoiceIsolationTelephony selects the TEL_V2 model; every other mode selects PRO_V1.
    const ModelView model = settings.mode == OvraMode::VoiceIsolationTelephony ? models::MUREL_OVRA_TEL_V2()
                                                                              : models::MUREL_OVRA_PRO_V1();

    auto session = makeSession(*rateCode, *durationCode, model);
    if (!session) {
        return session.error();  // the guard hold goes with this scope
    }
    // The guard moves into the filter and keeps the SDK initialised for as long as the filter
    // lives.
    return MurelOvraFilter(guard.take(), session.take(), settings, model, *rateCode, *durationCode, makeSession);
}

FilterStatus MurelOvraFilter::process_int16(Span<const int16_t> input, Span<int16_t> output) {
    // Lengths that differ are rejected before any session is created or any sample is queued.
    if (input.size != output.size) {
        return FilterError::FrameSizeMismatch(input.size, output.size);
    }
    // The session is missing only after close_session. If creating it fails, the error is returned
    // and the session stays empty, so the next call tries again.
    if (!session) {
        auto created = make_session(rate_code, duration_code, model);
        if (!created) {
            return created.error();
        }
        session.emplace(created.take());
    }
    // The level is clamped at each call; the stored setting itself is not changed.
    const float level = clamp_level(settings.noise_suppression_level);
    NcSession& nc = *session;
    // The callback runs once for each full frame that FrameQueues has collected, writing the
    // cleaned samples into the span it is given.
    return queues.process(input, output, [&](Span<const int16_t> frame, Span<int16_t> cleaned) -> FilterStatus {
        if (auto error = nc.process_int16(frame, cleaned, level)) {
            return FilterError::Sdk(*error);
        }
        return std::nullopt;
    });
}

void MurelOvraFilter::close_session() {
    // Only the session and the queues go; the guard stays held, so the SDK remains initialised
    // until the filter is destroyed.
    session.reset();
    queues.clear();
}

}  // namespace filter
}  // namespace plugins_murel
