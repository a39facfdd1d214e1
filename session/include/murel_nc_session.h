#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "murel_c_api.h"
#include "murel_frame_callbacks.h"
#include "murel_sdk.h"
#include "murel_stream_descriptor.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {
struct Configuration;
}
namespace RTExclusiveNC {
struct Configuration;
}
}  // namespace Audio
}  // namespace MUREL

namespace Murel {
namespace AudioSdk {

using NcConfiguration = MUREL::Audio::NoiseCancellation::Configuration;
using RtNcConfiguration = MUREL::Audio::RTExclusiveNC::Configuration;
using NcSupplier = MUREL::Audio::NoiseCancellation::PerFrameConfigurationSupplier;
using RtNcSupplier = MUREL::Audio::RTExclusiveNC::PerFrameConfigurationSupplier;
template <typename T>
using NcResultHandler = MUREL::Audio::NoiseCancellation::ResultHandlerWithStats<T>;
template <typename T>
using NcStream = MUREL::SDK::Stream<T, MUREL::Audio::StreamDescriptor>;

// The session's view of the engine.
template <typename T>
class ITavikForNc {
public:
    using Stream = NcStream<T>;

    virtual ~ITavikForNc() = default;
    virtual Stream createStream(const MUREL::Audio::StreamDescriptor& descriptor) = 0;
    virtual long long createProcessor(const std::shared_ptr<Stream>& stream, const NcConfiguration& configuration,
                                      const std::shared_ptr<NcSupplier>& supplier,
                                      const std::shared_ptr<NcResultHandler<T>>& handler) = 0;
    virtual long long createProcessor(const std::shared_ptr<Stream>& stream, const RtNcConfiguration& configuration,
                                      const std::shared_ptr<RtNcSupplier>& supplier,
                                      const std::shared_ptr<NcResultHandler<T>>& handler) = 0;
    virtual void enableProcessor(const std::shared_ptr<Stream>& stream, long long id) = 0;
    virtual void disableProcessor(const std::shared_ptr<Stream>& stream, long long id) = 0;
    virtual void destroyProcessor(const std::shared_ptr<Stream>& stream, long long id) = 0;
    // Takes the stream out of the engine; the handle is dangling afterwards.
    virtual void destroyStream(const std::shared_ptr<Stream>& stream) = 0;
    // The stream belongs to the engine: pushing into it after global destroy
    // must fail instead of touching freed memory.
    virtual void pushFrame(const std::shared_ptr<Stream>& stream, const std::vector<T>& frame) = 0;
};

// Holds the engine only weakly and only for the length of one call, so that
// sessions never keep a destroyed engine alive.
template <typename T>
class TavikForNc : public ITavikForNc<T> {
public:
    using Stream = NcStream<T>;

    explicit TavikForNc(std::weak_ptr<MUREL::SDK> engine) : tavik(std::move(engine)) {}

    Stream createStream(const MUREL::Audio::StreamDescriptor& descriptor) override;
    long long createProcessor(const std::shared_ptr<Stream>& stream, const NcConfiguration& configuration,
                              const std::shared_ptr<NcSupplier>& supplier,
                              const std::shared_ptr<NcResultHandler<T>>& handler) override;
    long long createProcessor(const std::shared_ptr<Stream>& stream, const RtNcConfiguration& configuration,
                              const std::shared_ptr<RtNcSupplier>& supplier,
                              const std::shared_ptr<NcResultHandler<T>>& handler) override;
    void enableProcessor(const std::shared_ptr<Stream>& stream, long long id) override;
    void disableProcessor(const std::shared_ptr<Stream>& stream, long long id) override;
    void destroyProcessor(const std::shared_ptr<Stream>& stream, long long id) override;
    void destroyStream(const std::shared_ptr<Stream>& stream) override;
    void pushFrame(const std::shared_ptr<Stream>& stream, const std::vector<T>& frame) override;

private:
    std::shared_ptr<MUREL::SDK> lock(const char* message) const;

    std::weak_ptr<MUREL::SDK> tavik;
};

// Statistics fields of the last handled frame, voiceStat to csdOffTimeMs.
struct SessionFrameStats {
    std::uint8_t voiceStat = 0;
    std::uint8_t noiseStat = 0;
    std::int32_t csdClass = 0;
    std::uint32_t talkTimeMs = 0;
    std::uint32_t noiseIntensityTimeMs[4] = {0, 0, 0, 0};
    std::uint32_t csdPositiveTimeMs = 0;
    std::uint32_t csdNegativeTimeMs = 0;
    std::uint32_t csdOffTimeMs = 0;
};

// One stream with one noise-cancellation processor. Takes no lock: one
// session is used by one thread at a time.
template <typename T>
class NcSession {
public:
    using Stream = NcStream<T>;

    explicit NcSession(const std::shared_ptr<ITavikForNc<T>>& bridge);
    NcSession(const NcSession&) = delete;
    NcSession& operator=(const NcSession&) = delete;

    void initSession(MUREL::Audio::SamplingRate inputRate, MUREL::Audio::FrameDuration duration,
                     std::shared_ptr<NcConfiguration> config, bool enableSessionStats);
    void initRtSession(MUREL::Audio::SamplingRate inputRate, MUREL::Audio::FrameDuration duration,
                       std::shared_ptr<RtNcConfiguration> config, bool enableSessionStats);
    void startSession();
    void stopSession();
    void destroySession();
    // Takes the session's stream out of the engine, after destroySession; the session
    // has no stream afterwards.
    void releaseStream();

    // 16-bit sessions only.
    void process(const std::int16_t* input, std::size_t inputCount, std::int16_t* output, std::size_t outputCount,
                 float level, PerFrameStats* stats);

    bool hasStream() const { return static_cast<bool>(stream); }

    // Read by tests and by the callbacks.
    const SessionFrameStats& lastFrameStats() const { return frameStats; }
    const std::vector<T>& lastOutputFrame() const { return outputFrame; }
    bool skipsPerFrameStats() const { return skipPerFrameStats; }
    float nextSuppressionLevel() const { return suppressionLevel; }

private:
    void createStream(MUREL::Audio::SamplingRate inputRate, MUREL::Audio::FrameDuration duration,
                      bool enableSessionStats);
    std::shared_ptr<NcResultHandler<T>> makeHandler();
    void storeResult(typename NcResultHandler<T>::value_type& value);

    std::shared_ptr<ITavikForNc<T>> forNc;
    std::shared_ptr<Stream> stream;
    long long processorId = 0;
    SessionFrameStats frameStats;
    std::vector<T> outputFrame;
    float suppressionLevel = 100.0f;
    bool skipPerFrameStats = true;
    bool publishSessionStats = false;
    bool ringtoneDetected = false;
    bool applyBackgroundSpeakerFix = false;
    // Reused for every frame so that processing does not allocate once warm.
    std::vector<T> inputFrame;
};

// The object behind a session handle.
template <typename T>
class Nc {
public:
    static std::shared_ptr<Nc<T>> create(const NcSessionConfig& config);

    Nc() = default;
    Nc(const Nc&) = delete;
    Nc& operator=(const Nc&) = delete;
    virtual ~Nc();

    // 16-bit sessions only.
    void process(const std::int16_t* input, std::size_t inputCount, std::int16_t* output, std::size_t outputCount,
                 float level, PerFrameStats* stats);

    const std::shared_ptr<NcSession<T>>& getSession() const { return session; }

    // Builds the session over an explicit bridge; create() passes the
    // engine adapter's. Separate so the session wiring can be tested alone.
    static std::shared_ptr<Nc<T>> createWith(const NcSessionConfig& config,
                                             const std::shared_ptr<ITavikForNc<T>>& bridge);

private:
    std::shared_ptr<NcSession<T>> session;
};

template <>
void NcSession<std::int16_t>::process(const std::int16_t* input, std::size_t inputCount, std::int16_t* output,
                                      std::size_t outputCount, float level, PerFrameStats* stats);
template <>
void Nc<std::int16_t>::process(const std::int16_t* input, std::size_t inputCount, std::int16_t* output,
                               std::size_t outputCount, float level, PerFrameStats* stats);

extern template class TavikForNc<std::int16_t>;
extern template class TavikForNc<float>;
extern template class NcSession<std::int16_t>;
extern template class NcSession<float>;
extern template class Nc<std::int16_t>;
extern template class Nc<float>;

}  // namespace AudioSdk
}  // namespace Murel
