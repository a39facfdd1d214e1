/*
 * Both createProcessor overloads end in build. build checks that the engine is still alive,
 * applies the configured failure, remembers the supplier it was given, and asks the engine for a
 * processor named "nc" that records into the shared journal. The plain form passes the session's
 * supplier unchanged. The ringtone form first sets rtUsed and wraps its supplier in an adapter, so
 * lastSupplier then holds the adapter. Tests set failWith before creation and read rtUsed and
 * lastSupplier afterwards.
 */
#pragma once

// A bridge to a real engine whose processors are recording fakes, so that the
// session layer can be exercised without model containers.

#include <memory>
#include <stdexcept>
#include <string>

#include "murel_nc_session.h"
#include "sdk/fake_processor.h"

namespace sessiontest {

class FakeBridge : public Murel::AudioSdk::TavikForNc<std::int16_t> {
public:
    using Base = Murel::AudioSdk::TavikForNc<std::int16_t>;
    using Handler = Murel::AudioSdk::NcResultHandler<std::int16_t>;

    FakeBridge(const std::shared_ptr<MUREL::SDK>& engine, std::shared_ptr<sdktest::Journal> log)
        : Base(engine), sdk(engine), journal(std::move(log)) {}

    long long createProcessor(const std::shared_ptr<Stream>& stream, const Murel::AudioSdk::NcConfiguration&,
                              const std::shared_ptr<Murel::AudioSdk::NcSupplier>& supplier,
                              const std::shared_ptr<Handler>& handler) override {
        return build(stream, supplier, handler);
    }

    // The ringtone-aware form sees the session's supplier through an adapter,
    // as the real canceller does.
    long long createProcessor(const std::shared_ptr<Stream>& stream, const Murel::AudioSdk::RtNcConfiguration&,
                              const std::shared_ptr<Murel::AudioSdk::RtNcSupplier>& rtSupplier,
                              const std::shared_ptr<Handler>& handler) override {
        rtUsed = true;
        // Each call reads the ringtone supplier afresh and copies four of its settings, but
        // ringtoneDetected is set to false, so the engine never sees a ringtone flag from this
        // path.
        auto forward = [rtSupplier]() {
            const auto rt = rtSupplier->supply();
            Murel::AudioSdk::NcSupplier::value_type value;
            value.ringtoneDetected = false;
            value.skipPerFrameStats = rt.skipPerFrameStats;
            value.applyBackgroundSpeakerFix = rt.applyBackgroundSpeakerFix;
            value.publishSessionStats = rt.publishSessionStats;
            value.suppressionLevel = rt.suppressionLevel;
            return value;
        };
        std::shared_ptr<Murel::AudioSdk::NcSupplier> supplier(
            new MUREL::InheritedLambdaForSupplier<Murel::AudioSdk::NcSupplier, decltype(forward)>(forward));
        return build(stream, supplier, handler);
    }

    std::string failWith;  // non-empty: processor construction fails with this text
    bool rtUsed = false;
    // Assigned by build only after both checks pass, so a failed construction leaves the previous
    // supplier in place.
    std::shared_ptr<Murel::AudioSdk::NcSupplier> lastSupplier;

private:
    long long build(const std::shared_ptr<Stream>& stream, const std::shared_ptr<Murel::AudioSdk::NcSupplier>& supplier,
                    const std::shared_ptr<Handler>& handler) {
        // The engine is held weakly, so the bridge does not keep it alive. Once it has been
        // destroyed, creation throws logic_error.
        std::shared_ptr<MUREL::SDK> engine = sdk.lock();
        if (!engine) {
            throw std::logic_error("TavikForNc::createProcessor: SDK is not initialized");
        }
        if (!failWith.empty()) {
            throw std::runtime_error(failWith);
        }
        lastSupplier = supplier;
        sdktest::FakeConfig config;
        config.name = "nc";
        config.journal = journal;
        return engine->createProcessor(*stream, config, supplier, handler);
    }

    std::weak_ptr<MUREL::SDK> sdk;
    std::shared_ptr<sdktest::Journal> journal;
};

}  // namespace sessiontest
