#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "murel_filter.h"
#include "murel_logger.h"
#include "murel_models.h"
#include "murel_sdk.h"
#include "murel_tavik_adapter.h"

// The inner filter on the real SDK and the built-in containers: what it hands to the
// SDK, what it keeps when a call or a session creation fails, and the order in which it
// lets go of the SDK. Skipped while models/ holds only the build placeholders.

using murel_audio_sdk_sys::MurelError;
using murel_audio_sdk_sys::murel_nc::NcSession;
using plugins_murel::FilterError;
using plugins_murel::FilterStatus;
using plugins_murel::ModelView;
using plugins_murel::MurelOvraFilterSettings;
using plugins_murel::OvraMode;
using plugins_murel::Result;
using plugins_murel::Span;
using plugins_murel::filter::MurelGlobalGuard;
using plugins_murel::filter::MurelOvraFilter;

namespace {

MurelOvraFilterSettings settingsOf(OvraMode mode, uint32_t rate = 16000, uint8_t duration = 10) {
    MurelOvraFilterSettings settings;
    settings.mode = mode;
    settings.sample_rate = rate;
    settings.frame_duration_ms = duration;
    settings.noise_suppression_level = 100.0f;
    return settings;
}

std::vector<int16_t> hummingNoise(size_t n, size_t offset) {
    std::vector<int16_t> v(n);
    uint32_t seed = static_cast<uint32_t>(offset) * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(offset + i) / 16000.0;
        v[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 180 * t) + (static_cast<int>(seed >> 16) % 4001) - 2000);
    }
    return v;
}

FilterStatus process(MurelOvraFilter& filter, const std::vector<int16_t>& in, std::vector<int16_t>& out) {
    return filter.process_int16(Span<const int16_t>(in.data(), in.size()), Span<int16_t>(out.data(), out.size()));
}

// Sessions the filter may still create; the next creation fails once it is 0.
int sessionsLeft = 0;

Result<NcSession, FilterError> limitedSessions(uint8_t rateCode, uint8_t durationCode, ModelView model) {
    if (sessionsLeft == 0) {
        return FilterError::Sdk(MurelError::SessionCreationFailed);
    }
    --sessionsLeft;
    return plugins_murel::filter::create_session(rateCode, durationCode, model);
}

class FilterOnSdk : public ::testing::Test {
protected:
    void SetUp() override {
        if (plugins_murel::models::MUREL_OVRA_PRO_V1().size < 4096 ||
            plugins_murel::models::MUREL_OVRA_TEL_V2().size < 4096) {
            GTEST_SKIP() << "built-in containers are placeholders";
        }
        ASSERT_EQ(MurelGlobalGuard::state().count, 0u);
    }
};

}  // namespace

TEST_F(FilterOnSdk, ReleasingTheLastFilterLogsNoSessionError) {
    // The session must go while the SDK still exists: released after the guard, its
    // processor could no longer be removed and the session logger would report it.
    std::vector<std::string> errors;
    std::mutex errorsMutex;
    {
        auto filter = MurelOvraFilter::new_(settingsOf(OvraMode::VoiceIsolation));
        ASSERT_TRUE(filter);
        std::vector<int16_t> out(160);
        ASSERT_FALSE(process(filter.value(), hummingNoise(160, 0), out));

        auto logger = Murel::AudioSdk::getLogger();
        logger->setCallback([&](const std::string& message, Murel::LogLevel level) {
            if (level <= 4) {
                std::lock_guard<std::mutex> lock(errorsMutex);
                errors.push_back(message);
            }
        });
        logger->setLogLevel(0);
    }
    Murel::AudioSdk::getLogger()->setCallback(nullptr);
    Murel::AudioSdk::getLogger()->setLogLevel(6);

    EXPECT_EQ(errors, std::vector<std::string>{});
    EXPECT_EQ(MurelGlobalGuard::state().count, 0u);
    EXPECT_FALSE(MurelGlobalGuard::state().initialized);
}

TEST_F(FilterOnSdk, EachModeCleansWithItsOwnContainer) {
    const struct {
        OvraMode mode;
        ModelView own;
        ModelView other;
    } cases[] = {
        {OvraMode::VoiceIsolation, plugins_murel::models::MUREL_OVRA_PRO_V1(),
         plugins_murel::models::MUREL_OVRA_TEL_V2()},
        {OvraMode::VoiceIsolationTelephony, plugins_murel::models::MUREL_OVRA_TEL_V2(),
         plugins_murel::models::MUREL_OVRA_PRO_V1()},
    };
    constexpr size_t kFrame = 160;
    constexpr int kFrames = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto filter = MurelOvraFilter::new_(settingsOf(c.mode));
        ASSERT_TRUE(filter);
        // Sessions made directly from each container, as the filter makes its own:
        // 16000 Hz (code 1), 10 ms (code 0), 16-bit samples.
        auto own = NcSession::new_from_blob(1, 0, 1, c.own, 0, true);
        auto other = NcSession::new_from_blob(1, 0, 1, c.other, 0, true);
        ASSERT_TRUE(own && other);

        bool differsFromOther = false;
        for (int i = 0; i < kFrames; ++i) {
            const std::vector<int16_t> frame = hummingNoise(kFrame, kFrame * i);
            std::vector<int16_t> fromFilter(kFrame), fromOwn(kFrame), fromOther(kFrame);
            ASSERT_FALSE(process(filter.value(), frame, fromFilter));
            const Span<const int16_t> in(frame.data(), kFrame);
            ASSERT_FALSE(own.value().process_int16(in, Span<int16_t>(fromOwn.data(), kFrame), 100.0f));
            ASSERT_FALSE(other.value().process_int16(in, Span<int16_t>(fromOther.data(), kFrame), 100.0f));
            ASSERT_EQ(fromFilter, fromOwn) << "frame " << i;
            differsFromOther = differsFromOther || fromFilter != fromOther;
        }
        EXPECT_TRUE(differsFromOther);
    }
}

TEST_F(FilterOnSdk, EndedSessionsLeaveTheEngineWhileAnotherFilterStaysOpen) {
    // A server always has some call open, so the engine is never destroyed: each ended
    // session must take its stream out of the engine itself.
    auto kept = MurelOvraFilter::new_(settingsOf(OvraMode::VoiceIsolationTelephony));
    ASSERT_TRUE(kept);
    const std::shared_ptr<MUREL::SDK> engine = Murel::AudioSdk::TavikAdapter::getInstance()->getTavik().lock();
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->streamCount(), 1u);

    constexpr int kCycles = 1000;
    for (int i = 0; i < kCycles; ++i) {
        const OvraMode mode = i % 2 ? OvraMode::VoiceIsolation : OvraMode::VoiceIsolationTelephony;
        auto filter = MurelOvraFilter::new_(settingsOf(mode));
        ASSERT_TRUE(filter) << "cycle " << i;
    }
    EXPECT_EQ(engine->streamCount(), 1u) << "after " << kCycles << " filters made and freed";

    // A session closed and made again by the next call goes the same way.
    std::vector<int16_t> out(160);
    for (int i = 0; i < 100; ++i) {
        kept.value().close_session();
        ASSERT_FALSE(process(kept.value(), hummingNoise(160, 160 * i), out)) << "cycle " << i;
    }
    EXPECT_EQ(engine->streamCount(), 1u) << "after 100 sessions closed and made again";
}

TEST_F(FilterOnSdk, MismatchedLengthsLeaveTheQueuesUnchanged) {
    auto created = MurelOvraFilter::new_(settingsOf(OvraMode::VoiceIsolationTelephony));
    ASSERT_TRUE(created);
    MurelOvraFilter& filter = created.value();
    // 1000 samples: six frames cleaned and queued, 40 samples pending, zeros returned.
    std::vector<int16_t> out(1000);
    ASSERT_FALSE(process(filter, hummingNoise(1000, 0), out));
    const std::vector<int16_t> pendingIn = filter.get_queues().pending_input();
    const std::vector<int16_t> pendingOut = filter.get_queues().pending_output();
    ASSERT_EQ(pendingIn.size(), 40u);
    ASSERT_EQ(pendingOut.size(), 960u);

    for (const bool withSession : {true, false}) {
        SCOPED_TRACE(withSession ? "session present" : "after close_session");
        std::vector<int16_t> shortOut(101, 7);
        const FilterStatus status = process(filter, hummingNoise(100, 1000), shortOut);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->to_string(), "Frame size mismatch: expected 100 samples, got 101");
        EXPECT_EQ(shortOut, std::vector<int16_t>(101, 7));
        EXPECT_EQ(filter.has_session(), withSession);
        if (withSession) {
            EXPECT_EQ(filter.get_queues().pending_input(), pendingIn);
            EXPECT_EQ(filter.get_queues().pending_output(), pendingOut);
            filter.close_session();
        } else {
            EXPECT_TRUE(filter.get_queues().pending_input().empty());
            EXPECT_TRUE(filter.get_queues().pending_output().empty());
        }
    }
}

TEST_F(FilterOnSdk, FailedSessionCreationReleasesTheGuardAndKeepsTheQueues) {
    sessionsLeft = 0;
    auto refused = MurelOvraFilter::new_(settingsOf(OvraMode::VoiceIsolation), limitedSessions);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Murel SDK error: Failed to create NC session");
    EXPECT_EQ(MurelGlobalGuard::state().count, 0u);
    EXPECT_FALSE(MurelGlobalGuard::state().initialized);

    sessionsLeft = 1;
    auto created = MurelOvraFilter::new_(settingsOf(OvraMode::VoiceIsolation), limitedSessions);
    ASSERT_TRUE(created);
    MurelOvraFilter& filter = created.value();
    filter.close_session();

    // Re-creation fails: nothing is queued, the output is not written, the filter keeps
    // its guard hold and stays without session.
    std::vector<int16_t> out(100, 7);
    const FilterStatus status = process(filter, hummingNoise(100, 0), out);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind(), FilterError::Kind::Sdk);
    EXPECT_FALSE(filter.has_session());
    EXPECT_TRUE(filter.get_queues().pending_input().empty());
    EXPECT_TRUE(filter.get_queues().pending_output().empty());
    EXPECT_EQ(out, std::vector<int16_t>(100, 7));
    EXPECT_EQ(MurelGlobalGuard::state().count, 1u);

    // The next call that may create a session starts from those empty queues: a whole
    // frame comes straight back.
    sessionsLeft = 1;
    std::vector<int16_t> frameOut(160);
    ASSERT_FALSE(process(filter, hummingNoise(160, 0), frameOut));
    EXPECT_TRUE(filter.has_session());
    EXPECT_TRUE(filter.get_queues().pending_input().empty());
    EXPECT_TRUE(filter.get_queues().pending_output().empty());
}
