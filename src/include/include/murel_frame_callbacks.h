#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

// Per-frame callbacks through which a processor learns each frame's
// configuration and delivers its result. They are always held by
// std::shared_ptr and called on the thread that pushes the frame.

namespace MUREL {
namespace Audio {

namespace NoiseCancellation {

struct PerFrameConfiguration {
    // A ringtone is present: the canceller passes the frame unsuppressed.
    bool ringtoneDetected = false;
    // Skip the energy and detector work; the result's statistics are then unfilled.
    bool skipPerFrameStats = true;
    bool applyBackgroundSpeakerFix = false;
    // Publish the accumulated session statistics into the result.
    bool publishSessionStats = false;
    // 0 (none) to 100 (full).
    float suppressionLevel = 100.0f;
};

class PerFrameConfigurationSupplier {
public:
    using value_type = PerFrameConfiguration;
    virtual value_type supply() const = 0;
    virtual ~PerFrameConfigurationSupplier() = default;
};

// One processed frame with its statistics. The statistics fields are
// meaningful only when the frame's configuration did not skip them.
template <typename T>
struct ProcessedFrame {
    std::uint8_t voiceStat = 0;
    std::uint8_t noiseStat = 0;
    // 0: detector off, 1: probability above 0.5, 2: otherwise.
    std::int32_t csdClass = 0;
    std::uint32_t talkTimeMs = 0;
    std::array<std::uint32_t, 4> noiseIntensityTimeMs{};
    std::uint32_t csdPositiveTimeMs = 0;
    std::uint32_t csdNegativeTimeMs = 0;
    std::uint32_t csdOffTimeMs = 0;
    std::vector<T> frame;
};

template <typename T>
class ResultHandlerWithStats {
public:
    using value_type = ProcessedFrame<T>;
    virtual void handle(value_type& value) = 0;
    virtual ~ResultHandlerWithStats() = default;
};

}  // namespace NoiseCancellation

namespace RTExclusiveNC {

// No ringtone flag: the ringtone-aware canceller decides that itself.
struct PerFrameConfiguration {
    bool skipPerFrameStats = false;
    bool applyBackgroundSpeakerFix = false;
    bool publishSessionStats = false;
    float suppressionLevel = 100.0f;
};

class PerFrameConfigurationSupplier {
public:
    using value_type = PerFrameConfiguration;
    virtual value_type supply() const = 0;
    virtual ~PerFrameConfigurationSupplier() = default;
};

}  // namespace RTExclusiveNC

namespace RingtoneDetection {

class ResultHandler {
public:
    virtual void handle(float probability) = 0;
    virtual ~ResultHandler() = default;
};

}  // namespace RingtoneDetection

}  // namespace Audio

// Turns a lambda into a supplier object of interface I. Create with new and
// hand over as std::shared_ptr<I>.
template <typename I, typename L>
class InheritedLambdaForSupplier : public I {
public:
    explicit InheritedLambdaForSupplier(L function) : lambda(std::move(function)) {}
    typename I::value_type supply() const override { return lambda(); }

private:
    L lambda;
};

// Turns a lambda into a handler object of interface I whose handle takes Arg.
template <typename I, typename Arg, typename L>
class InheritedLambdaForHandler : public I {
public:
    explicit InheritedLambdaForHandler(L function) : lambda(std::move(function)) {}
    void handle(Arg argument) override { lambda(argument); }

private:
    L lambda;
};

}  // namespace MUREL
