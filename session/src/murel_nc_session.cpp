/*
 * Drives one noise-cancellation session over the engine. TavikForNc holds the engine only weakly
 * and re-locks it for every call, throwing std::logic_error once it is gone. NcSession owns the
 * stream and processor id; a supplier lambda reads its per-frame flags, and a handler lambda fills
 * its output buffers. Nc owns an NcSession and tears it down when destroyed. The expected order is
 * initSession or initRtSession, then startSession, then repeated process calls, then stopSession,
 * destroySession and releaseStream.
 */
#include "murel_nc_session.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "murel_logger.h"

namespace Murel {
namespace AudioSdk {

// ---- TavikForNc: the calls that need no processor type ----

template <typename T>
std::shared_ptr<MUREL::SDK> TavikForNc<T>::lock(const char* message) const {
    // Promoting the weak pointer fails after TavikAdapter::destroy resets its engine, so every
    // later call throws the supplied message.
    std::shared_ptr<MUREL::SDK> engine = tavik.lock();
    if (!engine) {
        throw std::logic_error(message);
    }
    return engine;
}

template <typename T>
typename TavikForNc<T>::Stream TavikForNc<T>::createStream(const MUREL::Audio::StreamDescriptor& descriptor) {
    // The template keyword is required because createStream is a member template called on a
    // dependent type.
    return lock("TavikForNc::createStream: SDK is not initialized")->template createStream<T>(descriptor);
}

template <typename T>
void TavikForNc<T>::enableProcessor(const std::shared_ptr<Stream>& stream, long long id) {
    lock("TavikForNc::enableProcessor: SDK is not initialized")->enableProcessor(*stream, id);
}

template <typename T>
void TavikForNc<T>::disableProcessor(const std::shared_ptr<Stream>& stream, long long id) {
    lock("TavikForNc::disableProcessor: SDK is not initialized")->disableProcessor(*stream, id);
}

template <typename T>
void TavikForNc<T>::destroyProcessor(const std::shared_ptr<Stream>& stream, long long id) {
    lock("TavikForNc::destroyProcessor: SDK is not initialized")->destroyProcessor(*stream, id);
}

template <typename T>
void TavikForNc<T>::destroyStream(const std::shared_ptr<Stream>& stream) {
    lock("TavikForNc::destroyStream: SDK is not initialized")->destroyStream(*stream);
}

template <typename T>
void TavikForNc<T>::pushFrame(const std::shared_ptr<Stream>& stream, const std::vector<T>& frame) {
    // Holding the engine for the push keeps the stream alive until it returns.
    const std::shared_ptr<MUREL::SDK> engine = lock("TavikForNc::pushFrame: SDK is not initialized");
    stream->pushFrame(frame);
}

// ---- NcSession ----

template <typename T>
NcSession<T>::NcSession(const std::shared_ptr<ITavikForNc<T>>& bridge) : forNc(bridge) {}

template <typename T>
void NcSession<T>::createStream(MUREL::Audio::SamplingRate inputRate, MUREL::Audio::FrameDuration duration,
                                bool enableSessionStats) {
    const MUREL::Audio::StreamDescriptor descriptor{duration, inputRate};
    stream = std::make_shared<Stream>(forNc->createStream(descriptor));
    // With session stats on, per-frame stats are never skipped. With them off, skipping starts on
    // and process then sets it frame by frame.
    publishSessionStats = enableSessionStats;
    skipPerFrameStats = !enableSessionStats;
}

template <typename T>
void NcSession<T>::storeResult(typename NcResultHandler<T>::value_type& value) {
    // process compares the caller's output count against this resized length.
    outputFrame.resize(value.frame.size());
    std::copy(value.frame.begin(), value.frame.end(), outputFrame.begin());
    frameStats.voiceStat = value.voiceStat;
    frameStats.noiseStat = value.noiseStat;
    frameStats.csdClass = value.csdClass;
    frameStats.talkTimeMs = value.talkTimeMs;
    // Copies exactly four entries of the noise intensity times.
    for (std::size_t i = 0; i < 4; ++i) {
        frameStats.noiseIntensityTimeMs[i] = value.noiseIntensityTimeMs[i];
    }
    frameStats.csdPositiveTimeMs = value.csdPositiveTimeMs;
    frameStats.csdNegativeTimeMs = value.csdNegativeTimeMs;
    frameStats.csdOffTimeMs = value.csdOffTimeMs;
}

template <typename T>
std::shared_ptr<NcResultHandler<T>> NcSession<T>::makeHandler() {
    using Value = typename NcResultHandler<T>::value_type;
    // The handler holds a raw pointer to this session, so the processor must be destroyed before
    // the session is.
    auto handle = [session = this](Value& value) { session->storeResult(value); };
    return std::shared_ptr<NcResultHandler<T>>(
        new MUREL::InheritedLambdaForHandler<NcResultHandler<T>, Value&, decltype(handle)>(handle));
}

template <typename T>
void NcSession<T>::initSession(MUREL::Audio::SamplingRate inputRate, MUREL::Audio::FrameDuration duration,
                               std::shared_ptr<NcConfiguration> config, bool enableSessionStats) {
    if (!config) {
        throw std::invalid_argument("NcSession::initSession: Null config pointer received");
    }
    createStream(inputRate, duration, enableSessionStats);

    // Reads the session's fields at the moment it is called, so values that process sets before
    // pushFrame are the ones it reports. Like the handler, it captures this as a raw pointer.
    auto supply = [session = this]() {
        NcSupplier::value_type value;
        value.ringtoneDetected = session->ringtoneDetected;
        value.skipPerFrameStats = session->skipPerFrameStats;
        value.applyBackgroundSpeakerFix = session->applyBackgroundSpeakerFix;
        value.publishSessionStats = session->publishSessionStats;
        value.suppressionLevel = session->suppressionLevel;
        return value;
    };
    std::shared_ptr<NcSupplier> supplier(new MUREL::InheritedLambdaForSupplier<NcSupplier, decltype(supply)>(supply));
    std::shared_ptr<NcResultHandler<T>> handler = makeHandler();
    // Any std::exception from the engine is rethrown as std::runtime_error with its text appended.
    // Callers therefore see one error type for a rejected model or configuration. The stream
    // created above stays in place.
    try {
        processorId = forNc->createProcessor(stream, *config, supplier, handler);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("NcSession::initSession: Invalid model or configuration: ") +
                                 error.what());
    }
}

template <typename T>
void NcSession<T>::initRtSession(MUREL::Audio::SamplingRate inputRate, MUREL::Audio::FrameDuration duration,
                                 std::shared_ptr<RtNcConfiguration> config, bool enableSessionStats) {
    if (!config) {
        throw std::invalid_argument("NcSession::initRtSession: Null config pointer received");
    }
    createStream(inputRate, duration, enableSessionStats);

    // Same control values as the plain supplier except ringtoneDetected, which this supplier does
    // not set from the session.
    auto supply = [session = this]() {
        RtNcSupplier::value_type value;
        value.skipPerFrameStats = session->skipPerFrameStats;
        value.applyBackgroundSpeakerFix = session->applyBackgroundSpeakerFix;
        value.publishSessionStats = session->publishSessionStats;
        value.suppressionLevel = session->suppressionLevel;
        return value;
    };
    std::shared_ptr<RtNcSupplier> supplier(
        new MUREL::InheritedLambdaForSupplier<RtNcSupplier, decltype(supply)>(supply));
    std::shared_ptr<NcResultHandler<T>> handler = makeHandler();
    try {
        processorId = forNc->createProcessor(stream, *config, supplier, handler);
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("NcSession::initRtSession: Invalid model or configuration: ") +
                                 error.what());
    }
}

// startSession and stopSession only toggle the processor, so a stopped session can be started
// again with the same processor.
template <typename T>
void NcSession<T>::startSession() {
    forNc->enableProcessor(stream, processorId);
}

template <typename T>
void NcSession<T>::stopSession() {
    forNc->disableProcessor(stream, processorId);
}

// Disables before destroying, so it works whether or not stopSession ran first.
template <typename T>
void NcSession<T>::destroySession() {
    forNc->disableProcessor(stream, processorId);
    forNc->destroyProcessor(stream, processorId);
}

template <typename T>
void NcSession<T>::releaseStream() {
    if (stream) {
        // Moving out first empties stream before the engine call. A second releaseStream, or one
        // after destroyStream has thrown, therefore does nothing.
        const std::shared_ptr<Stream> leaving = std::move(stream);  // leaves `stream` empty
        forNc->destroyStream(leaving);
    }
}

template <>
void NcSession<std::int16_t>::process(const std::int16_t* input, std::size_t inputCount, std::int16_t* output,
                                      std::size_t outputCount, float level, PerFrameStats* stats) {
    // A zero count is rejected just like a null pointer, before any session state changes.
    if (input == nullptr || output == nullptr || inputCount == 0 || outputCount == 0) {
        throw std::invalid_argument("NcSession::process: Null buffer pointer received");
    }
    inputFrame.assign(input, input + inputCount);
    suppressionLevel = level;
    // The caller's stats pointer decides only while session stats are off. For that frame, a null
    // pointer sets skipPerFrameStats to true and a non-null one sets it to false.
    if (!publishSessionStats) {
        skipPerFrameStats = (stats == nullptr);
    }
    // The code below relies on the handler having written this frame's result into outputFrame by
    // the time pushFrame returns.
    forNc->pushFrame(stream, inputFrame);
    // Checked after the push, so a mismatch still consumes the input frame. For example, an
    // outputCount of 480 against a 160-sample result throws and copies nothing.
    if (outputCount != outputFrame.size()) {
        throw std::invalid_argument("NcSession::process: Output frame size " + std::to_string(outputCount) +
                                    " is not equal to " + std::to_string(outputFrame.size()));
    }
    std::copy(outputFrame.begin(), outputFrame.end(), output);
    // Only the voice, noise and class values reach the caller; the time totals stay in frameStats.
    if (stats != nullptr) {
        stats->voiceStat = frameStats.voiceStat;
        stats->noiseStat = frameStats.noiseStat;
        stats->csdClass = frameStats.csdClass;
    }
}

// ---- Nc ----

template <typename T>
Nc<T>::~Nc() {
    // Teardown runs in this order: stop, destroy the processor, then release the stream. Failures
    // in the first two are logged, and the stream is still released.
    if (session && session->hasStream()) {
        try {
            session->stopSession();
            session->destroySession();
        } catch (const std::exception&) {
            getLogger()->log(Murel::kLogLevelError, "Nc::~Nc: Exception caught while destroying the session");
        }
        // Also after a failed clean-up (a creation that failed once its stream existed):
        // an engine that outlives its sessions must not keep a stream for every one.
        try {
            session->releaseStream();
        } catch (const std::exception&) {
            // The engine is gone, and its streams with it.
        }
    }
}

// Only the 16-bit integer Nc has a process body here; it forwards the arguments unchanged to its
// session.
template <>
void Nc<std::int16_t>::process(const std::int16_t* input, std::size_t inputCount, std::int16_t* output,
                               std::size_t outputCount, float level, PerFrameStats* stats) {
    session->process(input, inputCount, output, outputCount, level, stats);
}

template class TavikForNc<std::int16_t>;
template class TavikForNc<float>;
template class NcSession<std::int16_t>;
template class NcSession<float>;
template class Nc<std::int16_t>;
template class Nc<float>;

}  // namespace AudioSdk
}  // namespace Murel
