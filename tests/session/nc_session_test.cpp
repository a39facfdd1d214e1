/*
 * Tests the noise-cancellation session wrapper Nc and its NcSession, first against a FakeBridge
 * that journals what the processor sees over a real engine object, then against the real engine
 * adapter. Creation validates rates, duration and model info, makes a stream through the bridge
 * and sets up a processor on it. process checks the buffers, pushes one frame and copies out the
 * cleaned frame and statistics. Destroying a session removes its processor and its stream, and
 * errors during that are logged by the destructor rather than thrown. The fixture defaults to 48
 * kHz with 10 ms frames, so a frame is 480 samples.
 */
#include "murel_nc_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_logger.h"
#include "murel_tavik_adapter.h"
#include "session_test_helpers.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;
using ::testing::AllOf;
using ::testing::Gt;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;

using Murel::AudioSdk::ITavikForNc;
using Murel::AudioSdk::ModelInfo;
using Murel::AudioSdk::Nc;
using Murel::AudioSdk::NcSessionConfig;
using Murel::AudioSdk::PerFrameStats;
using Murel::AudioSdk::TavikForNc;
using sessiontest::FakeBridge;
using Events = std::vector<std::string>;

// Collects what the session logger delivers while a test runs.
class SessionLog {
public:
    // Captures the process logger's messages for the object's lifetime at level 0, so destructor
    // errors are kept too. The destructor restores an empty callback and the off level.
    SessionLog() {
        Murel::AudioSdk::getLogger()->setCallback(
            [this](const std::string& message, Murel::LogLevel) { messages.push_back(message); });
        Murel::AudioSdk::getLogger()->setLogLevel(0);
    }
    ~SessionLog() {
        Murel::AudioSdk::getLogger()->setCallback({});
        Murel::AudioSdk::getLogger()->setLogLevel(Murel::kLogLevelOff);
    }
    std::vector<std::string> messages;
};

class NcSessionTest : public ::testing::Test {
protected:
    NcSessionTest() {
        // The path is never opened here; it only makes the model info non-empty.
        model.path = L"unused.oxu";
        config.inputSampleRate = 48000;
        config.inputFrameDuration = 10;
        config.outputSampleRate = 48000;
        config.ncModelInfo = &model;
    }

    // createWith takes the fixture's bridge, so the test controls the engine side. The real-engine
    // tests use create, which goes through the global adapter.
    std::shared_ptr<Nc<std::int16_t>> create() { return Nc<std::int16_t>::createWith(config, bridge); }

    // The journal records processor events as strings. take() returns them and clears them, so
    // each check sees only events since the last take.
    std::shared_ptr<sdktest::Journal> journal = std::make_shared<sdktest::Journal>();
    std::shared_ptr<MUREL::SDK> engine = std::make_shared<MUREL::SDK>();
    std::shared_ptr<FakeBridge> bridge = std::make_shared<FakeBridge>(engine, journal);
    ModelInfo model;
    NcSessionConfig config;
};

// Every case breaks a rate or the duration, and each must fail before a stream is made. The count
// of 0 after the loop checks that.
TEST_F(NcSessionTest, CreationRejectsWhatTheAdapterDoesNotSupport) {
    struct Case {
        std::uint32_t in, ms, out;
    };
    // 12000 Hz and 40 ms pass the engine's own descriptor check but not the adapter's.
    const Case cases[] = {{12000, 10, 48000}, {48000, 10, 12000}, {48000, 40, 48000},
                          {48000, 0, 48000},  {0, 10, 48000},     {11025, 20, 11025}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + "/" + std::to_string(c.ms) + "/" + std::to_string(c.out));
        config.inputSampleRate = c.in;
        config.inputFrameDuration = c.ms;
        config.outputSampleRate = c.out;
        expectThrowsWith<std::exception>([&] { create(); },
                                         "Nc::create: Unsupported sampling rates or frame duration!");
    }
    EXPECT_EQ(0u, engine->streamCount());

    // Valid rates and duration with a null model info isolate the model check.
    config = NcSessionConfig{48000, 10, 48000, nullptr, false, nullptr};
    expectThrowsWith<std::exception>([&] { create(); }, "Nc::create: Model info is empty!");
}

// With these inputs, 200 at level 50 comes back as 100, and the stats carry the processor's values
// 7, 9 and 2. No ringtone model is given, so the ringtone-aware path stays unused.
TEST_F(NcSessionTest, CreatedSessionIsEnabledAndCleansFrames) {
    auto nc = create();
    ASSERT_TRUE(nc);
    EXPECT_FALSE(bridge->rtUsed);

    std::vector<std::int16_t> input(480, 200);
    std::vector<std::int16_t> output(480, -1);
    // Each field is seeded with a distinct value, so every overwritten field is visible.
    PerFrameStats stats{0xAA, 0xBB, 0x55};
    nc->process(input.data(), input.size(), output.data(), output.size(), 50.0f, &stats);
    EXPECT_EQ((Events{"nc process 200"}), journal->take());
    EXPECT_EQ(std::vector<std::int16_t>(480, 100), output);
    EXPECT_EQ(7, stats.voiceStat);
    EXPECT_EQ(9, stats.noiseStat);  // statistics were asked for
    EXPECT_EQ(2, stats.csdClass);
    // The talk and CSD-off times come from the session's own last-frame record; the C stats struct
    // does not carry them.
    EXPECT_EQ(11u, nc->getSession()->lastFrameStats().talkTimeMs);
    EXPECT_EQ(12u, nc->getSession()->lastFrameStats().csdOffTimeMs);
}

TEST_F(NcSessionTest, StatisticsFlagFollowsTheCallerUnlessSessionStatsAreOn) {
    struct Case {
        bool sessionStats;
        bool withStats;
        bool skip;
    };
    // Per-frame statistics are skipped only when session stats are off and the caller passes no
    // stats pointer. Before any frame, the flag equals the inverse of the session-stats setting.
    const Case cases[] = {{false, false, true}, {false, true, false}, {true, false, false}, {true, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sessionStats) + std::to_string(c.withStats));
        config.enableSessionStats = c.sessionStats;
        auto nc = create();
        EXPECT_EQ(!c.sessionStats, nc->getSession()->skipsPerFrameStats());
        std::vector<std::int16_t> frame(480, 1);
        PerFrameStats stats{};
        // The same buffer serves as input and output, which the session must allow.
        nc->process(frame.data(), frame.size(), frame.data(), frame.size(), 100.0f, c.withStats ? &stats : nullptr);
        EXPECT_EQ(c.skip, nc->getSession()->skipsPerFrameStats());
        // The supplier reports the flag the processor saw for that frame.
        EXPECT_EQ(c.skip, bridge->lastSupplier->supply().skipPerFrameStats);
        EXPECT_EQ(c.sessionStats, bridge->lastSupplier->supply().publishSessionStats);
    }
}

TEST_F(NcSessionTest, ProcessRejectsBadBuffersAndWrongOutputSize) {
    auto nc = create();
    std::vector<std::int16_t> in(480, 40);
    std::vector<std::int16_t> out(480, 0);
    const std::string nullText = "NcSession::process: Null buffer pointer received";
    // A null pointer or a zero size on either side gets the same message, and the empty journal
    // shows nothing reached the processor.
    expectThrowsWith<std::exception>([&] { nc->process(nullptr, 480, out.data(), 480, 100.0f, nullptr); }, nullText);
    expectThrowsWith<std::exception>([&] { nc->process(in.data(), 480, nullptr, 480, 100.0f, nullptr); }, nullText);
    expectThrowsWith<std::exception>([&] { nc->process(in.data(), 0, out.data(), 480, 100.0f, nullptr); }, nullText);
    expectThrowsWith<std::exception>([&] { nc->process(in.data(), 480, out.data(), 0, 100.0f, nullptr); }, nullText);
    EXPECT_EQ(Events{}, journal->take());

    // The output is filled with -3 so the test can see that the failed call left it untouched,
    // even though the processor ran.
    out.assign(480, -3);
    expectThrowsWith<std::exception>([&] { nc->process(in.data(), 480, out.data(), 479, 100.0f, nullptr); },
                                     "NcSession::process: Output frame size 479 is not equal to 480");
    EXPECT_EQ((Events{"nc process 40"}), journal->take()) << "the frame is cleaned before the size check";
    EXPECT_EQ(std::vector<std::int16_t>(480, -3), out);

    // The session stays usable.
    nc->process(in.data(), 480, out.data(), 480, 100.0f, nullptr);
    // At level 100 an input of 40 comes back as 40.
    EXPECT_EQ(std::vector<std::int16_t>(480, 40), out);
}

// A ringtone model info switches creation to the ringtone-aware path, shown by rtUsed, and still
// makes exactly one stream.
TEST_F(NcSessionTest, RingtoneModelSelectsTheRingtoneAwareCanceller) {
    ModelInfo ringtone;
    ringtone.path = L"ringtone.oxu";
    config.ringtoneModelInfo = &ringtone;
    std::shared_ptr<Nc<std::int16_t>> nc;
    EXPECT_NO_THROW(nc = create());
    EXPECT_TRUE(bridge->rtUsed);
    EXPECT_EQ(1u, engine->streamCount());
}

TEST_F(NcSessionTest, DestroyingTheSessionRemovesItsProcessorAndStream) {
    auto kept = create();
    auto nc = create();
    // Drops the creation events, so the next check sees only the destroy.
    journal->take();
    ASSERT_EQ(2u, engine->streamCount());
    // Releasing the last reference destroys the session: its processor is finalized and destroyed
    // and its stream removed.
    nc.reset();
    EXPECT_EQ((Events{"nc finalize", "nc destroyed"}), journal->take());
    EXPECT_EQ(1u, engine->streamCount()) << "the other session's stream stays";

    // The one left still cleans.
    std::vector<std::int16_t> frame(480, 30);
    kept->process(frame.data(), frame.size(), frame.data(), frame.size(), 100.0f, nullptr);
    EXPECT_EQ((Events{"nc process 30"}), journal->take());
    kept.reset();
    EXPECT_EQ(0u, engine->streamCount());
}

TEST_F(NcSessionTest, FailedProcessorCreationIsReportedAndCleanedUp) {
    SessionLog log;
    // The fake fails processor creation with this text, and initSession prefixes it with its own
    // message.
    bridge->failWith = "bad container";
    expectThrowsWith<std::exception>([&] { create(); },
                                     "NcSession::initSession: Invalid model or configuration: bad container");
    // No processor exists for id 0, so the destructor's clean-up fails and is logged;
    // the stream made before the failure still leaves the engine.
    EXPECT_EQ((std::vector<std::string>{"Nc::~Nc: Exception caught while destroying the session"}), log.messages);
    EXPECT_EQ(0u, engine->streamCount());
}

TEST_F(NcSessionTest, NullConfigurationIsRefused) {
    // Built directly on the bridge, without Nc. Both init paths reject a null config before any
    // stream exists.
    Murel::AudioSdk::NcSession<std::int16_t> session(bridge);
    expectThrowsWith<std::exception>(
        [&] {
            session.initSession(MUREL::Audio::SamplingRate::Hz16000, MUREL::Audio::FrameDuration::Ms10, nullptr, false);
        },
        "NcSession::initSession: Null config pointer received");
    expectThrowsWith<std::exception>(
        [&] {
            session.initRtSession(MUREL::Audio::SamplingRate::Hz16000, MUREL::Audio::FrameDuration::Ms10, nullptr,
                                  false);
        },
        "NcSession::initRtSession: Null config pointer received");
    EXPECT_FALSE(session.hasStream());
}

TEST_F(NcSessionTest, SessionsOutlivingTheEngineFailWithoutTouchingIt) {
    SessionLog log;
    auto nc = create();
    // The engine is finalized and the fixture's reference dropped while the session and the bridge
    // still live.
    engine->finalize();
    engine.reset();
    // A stream wrapping nullptr, which the calls below never reach because each bridge call first
    // finds no engine and throws.
    const auto stream = std::make_shared<TavikForNc<std::int16_t>::Stream>(nullptr);
    // Calls go through the fake's TavikForNc base, so the base's engine checks are what get
    // tested.
    TavikForNc<std::int16_t>& bridgeRef = *bridge;
    expectThrowsWith<std::exception>(
        [&] { bridgeRef.createStream({MUREL::Audio::FrameDuration::Ms10, MUREL::Audio::SamplingRate::Hz16000}); },
        "TavikForNc::createStream: SDK is not initialized");
    expectThrowsWith<std::exception>([&] { bridgeRef.enableProcessor(stream, 1); },
                                     "TavikForNc::enableProcessor: SDK is not initialized");
    expectThrowsWith<std::exception>([&] { bridgeRef.disableProcessor(stream, 1); },
                                     "TavikForNc::disableProcessor: SDK is not initialized");
    expectThrowsWith<std::exception>([&] { bridgeRef.destroyProcessor(stream, 1); },
                                     "TavikForNc::destroyProcessor: SDK is not initialized");
    expectThrowsWith<std::exception>([&] { create(); }, "TavikForNc::createStream: SDK is not initialized");

    // The session's stream died with the engine; processing must not reach it.
    std::vector<std::int16_t> frame(480, 1);
    expectThrowsWith<std::exception>(
        [&] { nc->process(frame.data(), frame.size(), frame.data(), frame.size(), 100.0f, nullptr); },
        "TavikForNc::pushFrame: SDK is not initialized");

    nc.reset();
    // The destructor's clean-up meets the same missing engine, and the failure is logged once
    // rather than thrown.
    EXPECT_EQ((std::vector<std::string>{"Nc::~Nc: Exception caught while destroying the session"}), log.messages);
}

}  // namespace

namespace {

// Through the real engine adapter and noise-cancellation processor: a model
// the engine cannot read fails creation with the engine's reason attached.
TEST(NcRealEngine, UnreadableModelFailsCreationWithItsReason) {
    // Uses the process-wide adapter and logger, with the logger off apart from the capture opened
    // below.
    Murel::AudioSdk::globalInit(L"", Murel::AudioSdk::SessionLogCallback(), Murel::kLogLevelOff);
    // 256 bytes of one repeated value, which the engine rejects as a model.
    const std::vector<std::uint8_t> garbage(256, 0x5A);
    ModelInfo model;
    model.image = garbage.data();
    model.imageSize = garbage.size();
    NcSessionConfig config{16000, 10, 16000, &model, false, nullptr};
    const std::string prefix = "NcSession::initSession: Invalid model or configuration: ";
    {
        SessionLog log;
        expectThrowsWith<std::exception>([&] { Nc<std::int16_t>::create(config); },
                                         AllOf(StartsWith(prefix), SizeIs(Gt(prefix.size()))));
        expectThrowsWith<std::exception>([&] { Nc<float>::create(config); }, StartsWith(prefix));
        // Each failed creation leaves one logged message, two in all.
        EXPECT_EQ(2u, log.messages.size());
    }
    Murel::AudioSdk::globalDestroy();

    // With no engine, creation now fails at stream creation, before the model is looked at.
    expectThrowsWith<std::exception>([&] { Nc<std::int16_t>::create(config); },
                                     "TavikForNc::createStream: SDK is not initialized");
}

}  // namespace

namespace {

// Reads a file from models/ in 4096-byte chunks. A file that cannot be opened gives an empty
// vector, which the caller treats like a placeholder.
std::vector<std::uint8_t> readModel(const char* name) {
    std::FILE* file = std::fopen((std::string(MUREL_SOURCE_DIR) + "/models/" + name).c_str(), "rb");
    std::vector<std::uint8_t> bytes;
    if (file == nullptr) {
        return bytes;
    }
    std::uint8_t buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return bytes;
}

TEST(NcRealEngine, SessionOnABuiltInContainerCleansFramesOfTheStreamLength) {
    const std::vector<std::uint8_t> container = readModel("MUREL_OVRA_PRO_V1.oxu");
    // Below 4096 bytes the file is treated as a placeholder, and the test is skipped.
    if (container.size() < 4096) {
        GTEST_SKIP() << "no usable container in models/";
    }
    Murel::AudioSdk::globalInit(L"", Murel::AudioSdk::SessionLogCallback(), Murel::kLogLevelOff);
    ModelInfo model;
    model.image = container.data();
    model.imageSize = container.size();
    {
        // 48 kHz with 10 ms frames makes each frame 480 samples.
        auto nc = Nc<std::int16_t>::create(NcSessionConfig{48000, 10, 48000, &model, false, nullptr});
        std::vector<std::int16_t> in(480);
        for (std::size_t i = 0; i < in.size(); ++i) {
            // The size_t arithmetic wraps for small values, but the cast back to int16 leaves
            // values in -1000..999.
            in[i] = static_cast<std::int16_t>((i * 37) % 2000 - 1000);
        }
        std::vector<std::int16_t> out(480, 0);
        PerFrameStats stats{};
        for (int frame = 0; frame < 5; ++frame) {
            nc->process(in.data(), in.size(), out.data(), out.size(), 80.0f, &stats);
        }
        // A short output is caught by the session's own check. A short input is rejected further
        // down with the engine's own text.
        expectThrowsWith<std::exception>([&] { nc->process(in.data(), in.size(), out.data(), 479, 80.0f, nullptr); },
                                         "NcSession::process: Output frame size 479 is not equal to 480");
        expectThrowsWith<std::exception>([&] { nc->process(in.data(), 479, out.data(), 480, 80.0f, nullptr); },
                                         HasSubstr("ERROR input dataSize or output dataSize is wrong"));
        // After both failures a correct frame still processes.
        EXPECT_NO_THROW(nc->process(in.data(), in.size(), out.data(), out.size(), 80.0f, nullptr));
        EXPECT_LE(stats.voiceStat, 100);
        EXPECT_LE(stats.noiseStat, 100);

        // A session that outlives global destroy fails instead of touching the freed stream.
        Murel::AudioSdk::globalDestroy();
        expectThrowsWith<std::exception>(
            [&] { nc->process(in.data(), in.size(), out.data(), out.size(), 80.0f, nullptr); },
            "TavikForNc::pushFrame: SDK is not initialized");
    }
}

}  // namespace
