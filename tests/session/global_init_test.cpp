/*
 * Tests the engine adapter and the global init and destroy layer. TavikAdapter accepts a fixed set
 * of sample rates and frame durations and holds at most one engine, exposed as a weak pointer that
 * expires on destroy. globalInitImpl takes an adapter, a logger, a host callback and a level. A
 * recording fake adapter checks argument validation, the order of adapter calls, and that the
 * logger is set up even when the engine fails to start. The last test goes through the
 * process-wide adapter and logger.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_logger.h"
#include "murel_sdk.h"
#include "murel_tavik_adapter.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using Murel::AudioSdk::FrameDuration;
using Murel::AudioSdk::ITavikAdapter;
using Murel::AudioSdk::SamplingRate;
using Murel::AudioSdk::TavikAdapter;

TEST(TavikAdapter, SupportedRatesAndDurations) {
    TavikAdapter adapter;
    const std::uint32_t rates[] = {8000, 16000, 24000, 32000, 44100, 48000, 88200, 96000};
    for (std::uint32_t r : rates) {
        EXPECT_TRUE(adapter.isSupportedSampleRate(static_cast<SamplingRate>(r))) << r;
    }
    // Common rates such as 11025, 12000 and 22050 are refused, as are 0 and the edges just outside
    // the range, 7999 and 192000.
    const std::uint32_t badRates[] = {0, 7999, 11025, 12000, 22050, 192000};
    for (std::uint32_t r : badRates) {
        EXPECT_FALSE(adapter.isSupportedSampleRate(static_cast<SamplingRate>(r))) << r;
    }
    const std::uint32_t durations[] = {10, 15, 20, 30, 32};
    for (std::uint32_t d : durations) {
        EXPECT_TRUE(adapter.isSupportedFrameDuration(static_cast<FrameDuration>(d))) << d;
    }
    // 25 falls between accepted durations, and 9, 33 and 40 lie just outside or beyond the
    // accepted set.
    const std::uint32_t badDurations[] = {0, 9, 25, 33, 40};
    for (std::uint32_t d : badDurations) {
        EXPECT_FALSE(adapter.isSupportedFrameDuration(static_cast<FrameDuration>(d))) << d;
    }
}

TEST(TavikAdapter, OwnsOneEngineAtATime) {
    TavikAdapter adapter;
    // Before init the weak pointer is empty, and destroy throws instead of doing nothing.
    EXPECT_TRUE(adapter.getTavik().expired());
    expectThrowsWith<std::exception>([&] { adapter.destroy(); }, "TavikAdapter::globalDestroy: SDK not initialized");

    adapter.init(L"");
    std::weak_ptr<MUREL::SDK> first = adapter.getTavik();
    ASSERT_FALSE(first.expired());
    expectThrowsWith<std::exception>([&] { adapter.init(L""); }, "TavikAdapter::globalInit: SDK already initialized");
    // The refused second init leaves the first engine in place; both pointers lock to the same
    // object.
    EXPECT_EQ(first.lock(), adapter.getTavik().lock());

    // Streams are finalized and dropped with the engine.
    first.lock()->createStream<std::int16_t>(
        MUREL::Audio::StreamDescriptor{MUREL::Audio::FrameDuration::Ms10, MUREL::Audio::SamplingRate::Hz16000});
    adapter.destroy();
    // The stream created above does not keep the engine alive; the weak pointer expires once
    // destroy returns.
    EXPECT_TRUE(first.expired());

    adapter.init(L"");
    EXPECT_FALSE(adapter.getTavik().expired());
    adapter.destroy();
}

// Records what global init does to the engine adapter.
class FakeAdapter : public ITavikAdapter {
public:
    // Name and path are recorded before the optional throw, so a failed init still shows in both
    // lists.
    void init(const std::wstring& path) override {
        calls.push_back("init");
        paths.push_back(path);
        if (failInit) {
            throw std::runtime_error("init failed");
        }
    }
    void destroy() override { calls.push_back("destroy"); }
    std::weak_ptr<MUREL::SDK> getTavik() const override { return {}; }
    bool isSupportedSampleRate(SamplingRate) override { return true; }
    bool isSupportedFrameDuration(FrameDuration) override { return true; }

    bool failInit = false;
    std::vector<std::string> calls;
    std::vector<std::wstring> paths;
};

TEST(GlobalInit, StateMachineAndLoggerInstallation) {
    using namespace Murel::AudioSdk;
    // The logger starts with no callback and the off level, so anything delivered later proves
    // globalInitImpl set both.
    auto adapter = std::make_shared<FakeAdapter>();
    auto logger = std::make_shared<Murel::Logger>(nullptr, Murel::kLogLevelOff);
    std::vector<std::string> delivered;
    const SessionLogCallback callback = [&delivered](const std::string& m, Murel::LogLevel level) {
        delivered.push_back(m + "@" + std::to_string(level));
    };

    // The three argument checks run before any adapter call, and the empty call list confirms it.
    expectThrowsWith<std::exception>([&] { globalDestroyImpl(adapter); }, "globalDestroyImpl: Not initialized");
    expectThrowsWith<std::exception>([&] { globalInitImpl(L"w", nullptr, logger, callback, 0); },
                                     "globalInitImpl: TAVIK adapter is not provided");
    expectThrowsWith<std::exception>([&] { globalInitImpl(L"w", adapter, nullptr, callback, 0); },
                                     "globalInit: Logger is not provided");
    EXPECT_TRUE(adapter->calls.empty());

    // A failing engine start leaves the logger installed and the process uninitialised.
    adapter->failInit = true;
    // Init was given level 5, so after the failure a level-4 message is dropped. A level-5 one is
    // formatted ("kept {}" with 1) and delivered with its level.
    expectThrowsWith<std::exception>([&] { globalInitImpl(L"w", adapter, logger, callback, 5); }, "init failed");
    logger->log(4, "dropped");
    logger->log(5, "kept {}", 1);
    EXPECT_EQ((std::vector<std::string>{"kept 1@5"}), delivered);
    delivered.clear();

    adapter->failInit = false;
    globalInitImpl(L"w", adapter, logger, callback, 0);
    // Both the failed init and this one reached the adapter with "w". The refused init with "x"
    // below never does, so the count stays at 2.
    EXPECT_EQ((std::vector<std::wstring>{L"w", L"w"}), adapter->paths);
    expectThrowsWith<std::exception>([&] { globalInitImpl(L"x", adapter, logger, callback, 0); },
                                     "globalInitImpl: Already initialized");
    EXPECT_EQ(2u, adapter->paths.size());
    // This init used level 0, so even a level-0 message is now delivered.
    logger->log(0, "low");
    EXPECT_EQ((std::vector<std::string>{"low@0"}), delivered);

    globalDestroyImpl(adapter);
    EXPECT_EQ((std::vector<std::string>{"init", "init", "destroy"}), adapter->calls);
    expectThrowsWith<std::exception>([&] { globalDestroyImpl(adapter); }, "globalDestroyImpl: Not initialized");

    // An empty host function and a null C callback both drop messages.
    globalInitImpl(L"", adapter, logger, SessionLogCallback(), 0);
    EXPECT_NO_THROW(logger->log(4, "nobody listens"));
    globalDestroyImpl(nullptr);
    globalInitImpl(L"", adapter, logger, LogCallbackAdapter(nullptr), 0);
    EXPECT_NO_THROW(logger->log(4, "nobody listens"));
    globalDestroyImpl(adapter);
}

std::vector<std::string> cMessages;
// C-style host callback that records each message as "text@level" in cMessages.
void recordC(const char* message, Murel::LogLevel level) { cMessages.push_back(std::string(message) + "@" + std::to_string(level)); }

TEST(GlobalInit, RealAdapterRoundTripAndCCallback) {
    using namespace Murel::AudioSdk;
    cMessages.clear();
    // The C function pointer is wrapped in LogCallbackAdapter. Level 4 is the threshold, so a
    // level-4 message reaches recordC already formatted.
    globalInit(L"", LogCallbackAdapter(&recordC), 4);
    EXPECT_FALSE(TavikAdapter::getInstance()->getTavik().expired());
    getLogger()->log(4, "to host {}", "x");
    EXPECT_EQ((std::vector<std::string>{"to host x@4"}), cMessages);
    // A second init is refused even with a different callback.
    expectThrowsWith<std::exception>([] { globalInit(L"", SessionLogCallback(), 4); },
                                     "globalInitImpl: Already initialized");

    globalDestroy();
    EXPECT_TRUE(TavikAdapter::getInstance()->getTavik().expired());
    globalInit(L"", SessionLogCallback(), 5);
    EXPECT_FALSE(TavikAdapter::getInstance()->getTavik().expired());
    globalDestroy();
    // Leaves the process logger silent for whatever runs next.
    getLogger()->setLogLevel(Murel::kLogLevelOff);
}

}  // namespace
