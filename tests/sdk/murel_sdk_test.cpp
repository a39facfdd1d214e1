/*
 * Tests the SDK's stream and processor registry using fake processors, plus stream-descriptor
 * validation and SDK initialisation. The fixture's SDK starts with one 10 ms, 16 kHz int16 stream.
 * Processors are added through createProcessor, which reaches the FakeConfig factory overload, and
 * the shared journal records every call the engine makes on them. The tests check registration
 * order, enabled state, destruction, refusal of unknown or stale handles, and that failures leave
 * the registry unchanged. The initialisation test runs its cases in a fixed order because the
 * working directory is process-wide.
 */
#include "murel_sdk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fake_processor.h"
#include "murel_config_repository.h"
#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace {

using MUREL::SDK;
using MUREL::Audio::FrameDuration;
using MUREL::Audio::SamplingRate;
using MUREL::Audio::StreamDescriptor;
using murel_test::expectThrowsWith;
using sdktest::FakeConfig;
using sdktest::Journal;
using Events = std::vector<std::string>;
using Supplier = MUREL::Audio::NoiseCancellation::PerFrameConfigurationSupplier;
using Handler16 = MUREL::Audio::NoiseCancellation::ResultHandlerWithStats<int16_t>;

// Raw numbers are cast to the enum types without checks, so invalid values such as 25 ms or 7000
// Hz reach validateStreamDescriptor.
StreamDescriptor descriptor(std::uint32_t ms, std::uint32_t hz) {
    return StreamDescriptor{static_cast<FrameDuration>(ms), static_cast<SamplingRate>(hz)};
}

// Builds the complete exception text for a wrong processor handle, including the throwing
// function's name, so tests compare the whole message.
std::string located(int line, const char* function) {
    return std::string("TAVIK exception was thrown in file src/include/murel_streamframeprocessors:") +
           std::to_string(line) + "\nFunction: " + function + "\nMessage: Wrong frame processor handle";
}

TEST(StreamDescriptor, ValidatesDurationBeforeRate) {
    struct Case {
        std::uint32_t ms;
        std::uint32_t hz;
        const char* error;  // null: accepted
    };
    // The row 25 ms with 7000 Hz reports the duration, not the rate, which shows that duration is
    // checked first.
    const Case cases[] = {
        {10, 8000, nullptr},   {40, 12000, nullptr},  {32, 96000, nullptr},
        {15, 44100, nullptr},  {20, 88200, nullptr},  {30, 48000, nullptr},
        {25, 7000, "Wrong input frame duration."},    {0, 16000, "Wrong input frame duration."},
        {0xFFFFFFFFu, 16000, "Wrong input frame duration."},
        {10, 7000, "Wrong input sampling rate."},     {10, 0, "Wrong input sampling rate."},
        {40, 11025, "Wrong input sampling rate."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + " ms " + std::to_string(c.hz) + " Hz");
        const StreamDescriptor d = descriptor(c.ms, c.hz);
        if (c.error == nullptr) {
            EXPECT_NO_THROW(d.validateStreamDescriptor());
            continue;
        }
        expectThrowsWith<MUREL::COMMON::TavikInvalidConfigurationException>([&] { d.validateStreamDescriptor(); },
                                                                            c.error);
    }
}

class SdkRegistry : public ::testing::Test {
protected:
    FakeConfig config(const std::string& name) {
        FakeConfig c;
        c.name = name;
        c.journal = journal;
        return c;
    }
    // No supplier and no handler are given, so the fake only writes to the journal.
    long long add(SDK::Stream<int16_t, StreamDescriptor> stream, const FakeConfig& c) {
        return sdk.createProcessor(stream, c, std::shared_ptr<Supplier>(), std::shared_ptr<Handler16>());
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    SDK sdk;
    // This member is initialised after sdk because it is declared after it, so the stream is
    // created on a constructed SDK.
    SDK::Stream<int16_t, StreamDescriptor> stream = sdk.createStream<int16_t>(descriptor(10, 16000));
};

TEST_F(SdkRegistry, InvalidDescriptorAddsNoStream) {
    EXPECT_THROW(sdk.createStream<int16_t>(descriptor(25, 16000)), MUREL::COMMON::TavikInvalidConfigurationException);
    EXPECT_THROW(sdk.createStream<float>(descriptor(10, 7000)), MUREL::COMMON::TavikInvalidConfigurationException);
    // The count of 1 is the fixture's stream; neither failed createStream added one.
    EXPECT_EQ(1u, sdk.streamCount());
    sdk.createStream<float>(descriptor(40, 12000));
    EXPECT_EQ(2u, sdk.streamCount());
}

TEST_F(SdkRegistry, OnlyEnabledProcessorsReceiveFramesInRegistrationOrder) {
    const long long a = add(stream, config("a"));
    const long long b = add(stream, config("b"));
    EXPECT_NE(0, a);
    EXPECT_NE(a, b);

    stream.pushFrame({1});
    EXPECT_EQ(Events{}, journal->take()) << "registered processors start disabled";

    sdk.enableProcessor(stream, b);
    sdk.enableProcessor(stream, a);
    sdk.enableProcessor(stream, a);  // enabling twice changes nothing
    stream.pushFrame({2});
    // The order follows registration, a then b, even though b was enabled first.
    EXPECT_EQ((Events{"a process 2", "b process 2"}), journal->take());

    sdk.disableProcessor(stream, a);
    stream.pushFrame({3});
    EXPECT_EQ((Events{"b process 3"}), journal->take());

    // Flush reaches only the enabled processors, which is now b alone.
    stream.get()->flush();
    EXPECT_EQ((Events{"b flush"}), journal->take());
}

TEST_F(SdkRegistry, ThrowingProcessorStopsTheFrame) {
    FakeConfig failing = config("a");
    failing.failProcessing = true;
    const long long a = add(stream, failing);
    const long long b = add(stream, config("b"));
    sdk.enableProcessor(stream, a);
    sdk.enableProcessor(stream, b);
    EXPECT_THROW(stream.pushFrame({5}), std::runtime_error);
    // a's exception leaves pushFrame, so b never sees frame 5.
    EXPECT_EQ((Events{"a process 5"}), journal->take());
}

TEST_F(SdkRegistry, DestroyFinalizesThenReleasesAndRejectsSecondCall) {
    const long long a = add(stream, config("a"));
    add(stream, config("b"));
    sdk.destroyProcessor(stream, a);
    // The processor is finalised before it is released, and b is left in the stream.
    EXPECT_EQ((Events{"a finalize", "a destroyed"}), journal->take());
    EXPECT_EQ(1u, stream.get()->size());

    // A second destroy of the same id finds nothing and throws from removeProcessor.
    expectThrowsWith<MUREL::COMMON::TavikException>([&] { sdk.destroyProcessor(stream, a); },
                                                    located(66, "removeProcessor"));
    // The mutex was released on the throwing path.
    EXPECT_THROW(sdk.enableProcessor(stream, a), MUREL::COMMON::TavikException);
}

TEST_F(SdkRegistry, UnknownIdsAreRejected) {
    auto other = sdk.createStream<int16_t>(descriptor(20, 48000));
    const long long foreign = add(other, config("f"));
    // The ids are one registered on another stream, zero, a negative value and one never handed
    // out. All must be refused.
    const long long ids[] = {foreign, 0, -1, 12345};
    for (long long id : ids) {
        SCOPED_TRACE(id);
        expectThrowsWith<MUREL::COMMON::TavikException>([&] { sdk.enableProcessor(stream, id); },
                                                        located(83, "getProcessor"));
        expectThrowsWith<MUREL::COMMON::TavikException>([&] { sdk.disableProcessor(stream, id); },
                                                        located(83, "getProcessor"));
        EXPECT_THROW(sdk.destroyProcessor(stream, id), MUREL::COMMON::TavikException);
    }
    // Refused calls did not touch the other stream's processor.
    EXPECT_EQ(1u, other.get()->size());
}

TEST_F(SdkRegistry, FailedConstructionRegistersNothing) {
    FakeConfig broken = config("x");
    broken.failConstruction = true;
    expectThrowsWith<std::runtime_error>([&] { add(stream, broken); }, "cannot build x");
    EXPECT_EQ(0u, stream.get()->size());
}

TEST_F(SdkRegistry, FinalizeReachesEveryListedProcessorAndDropsStreams) {
    const long long a = add(stream, config("a"));
    add(stream, config("b"));
    const long long c = add(stream, config("c"));
    sdk.enableProcessor(stream, a);
    // c is destroyed before finalize, so only a and b remain to be finalised.
    sdk.destroyProcessor(stream, c);
    journal->take();

    sdk.finalize();
    Events events = journal->take();
    ASSERT_EQ(4u, events.size());
    // The two finalize events come first in listing order. The order of destruction is not fixed,
    // so only the last two entries are sorted.
    std::sort(events.begin() + 2, events.end());
    EXPECT_EQ((Events{"a finalize", "b finalize", "a destroyed", "b destroyed"}), events);
    EXPECT_EQ(0u, sdk.streamCount());
}

TEST_F(SdkRegistry, DestroyStreamTakesOnlyThatStreamAndWhatIsLeftOnIt) {
    auto other = sdk.createStream<int16_t>(descriptor(10, 16000));
    const long long kept = add(other, config("kept"));
    sdk.enableProcessor(other, kept);
    add(stream, config("left"));
    journal->take();

    sdk.destroyStream(stream);
    EXPECT_EQ((Events{"left finalize", "left destroyed"}), journal->take());
    EXPECT_EQ(1u, sdk.streamCount());
    other.pushFrame({5});
    EXPECT_EQ(Events{"kept process 5"}, journal->take());

    // Gone after finalize: a later destroy finds nothing and touches nothing.
    sdk.finalize();
    journal->take();
    // finalize already removed other, so this destroyStream finds nothing and changes nothing.
    sdk.destroyStream(other);
    EXPECT_EQ(Events{}, journal->take());
    EXPECT_EQ(0u, sdk.streamCount());
}

// A session that ends after the engine took its stream (finalize on another thread, or
// its own destroyStream) holds a handle to a stream the engine no longer lists: the
// processor calls refuse it instead of following it.
TEST_F(SdkRegistry, ProcessorCallsOnAStreamNoLongerListedAreRefused) {
    const long long a = add(stream, config("a"));
    auto other = sdk.createStream<int16_t>(descriptor(10, 16000));
    const long long b = add(other, config("b"));
    sdk.destroyStream(other);
    sdk.finalize();
    journal->take();
    for (const auto& [handle, id] : {std::make_pair(stream, a), std::make_pair(other, b)}) {
        using MUREL::COMMON::TavikException;
        // The pair members are copied into init-captures so each lambda holds its own handle and
        // id.
        expectThrowsWith<TavikException>([&, h = handle, i = id] { sdk.enableProcessor(h, i); },
                                         located(83, "getProcessor"));
        expectThrowsWith<TavikException>([&, h = handle, i = id] { sdk.disableProcessor(h, i); },
                                         located(83, "getProcessor"));
        expectThrowsWith<TavikException>([&, h = handle, i = id] { sdk.destroyProcessor(h, i); },
                                         located(66, "removeProcessor"));
        expectThrowsWith<TavikException>([&, h = handle] { add(h, config("late")); },
                                         "SDK::createProcessor: The stream is no longer in the engine");
    }
    // Refused before anything was built.
    EXPECT_EQ(Events{}, journal->take());
}

// A handle names one stream for good: once its stream is destroyed, a stream that a later
// createStream places at the same address is another stream, and calls with the old handle
// are refused instead of acting on it.
TEST_F(SdkRegistry, AHandleOfADestroyedStreamDoesNotReachAStreamBuiltAtItsAddress) {
    // A copy of the handle is kept so it can still be used after its stream is destroyed.
    const SDK::Stream<int16_t, StreamDescriptor> stale = stream;
    sdk.destroyStream(stream);
    // The allocator hands a freed block back to a later allocation of its size; one that
    // holds freed blocks back (AddressSanitizer's quarantine) may not within the bound.
    std::optional<SDK::Stream<int16_t, StreamDescriptor>> reused;
    // Streams are created up to 1000 times until one lands at the old address. If none does, the
    // test is skipped.
    for (int round = 0; round < 1000 && !reused; ++round) {
        const auto candidate = sdk.createStream<int16_t>(descriptor(10, 16000));
        if (candidate.get() == stale.get()) {
            reused = candidate;
        } else {
            // Non-matching candidates are destroyed at once, so only the reused stream stays
            // listed for the later count check.
            sdk.destroyStream(candidate);
        }
    }
    if (!reused) {
        GTEST_SKIP() << "no stream was built at the destroyed stream's address";
    }
    const long long id = add(*reused, config("new"));
    journal->take();

    using MUREL::COMMON::TavikException;
    expectThrowsWith<TavikException>([&] { add(stale, config("late")); },
                                     "SDK::createProcessor: The stream is no longer in the engine");
    expectThrowsWith<TavikException>([&] { sdk.enableProcessor(stale, id); }, located(83, "getProcessor"));
    expectThrowsWith<TavikException>([&] { sdk.disableProcessor(stale, id); }, located(83, "getProcessor"));
    expectThrowsWith<TavikException>([&] { sdk.destroyProcessor(stale, id); }, located(66, "removeProcessor"));
    // Destroying through the stale handle must leave the reused stream and its processor in place.
    sdk.destroyStream(stale);
    EXPECT_EQ(Events{}, journal->take());

    // The new stream kept its one processor, disabled, and still works.
    ASSERT_EQ(1u, sdk.streamCount());
    EXPECT_EQ(1u, reused->get()->size());
    // A newly registered processor starts disabled, so this frame produces no events.
    reused->pushFrame({1});
    EXPECT_EQ(Events{}, journal->take());
    sdk.enableProcessor(*reused, id);
    reused->pushFrame({2});
    EXPECT_EQ(Events{"new process 2"}, journal->take());
}

TEST_F(SdkRegistry, UpdateStreamDescriptorValidatesThenForwards) {
    add(stream, config("a"));
    EXPECT_THROW(stream.get()->updateStreamDescriptor(descriptor(10, 7000)),
                 MUREL::COMMON::TavikInvalidConfigurationException);
    // The rejected update left the rate at 16000.
    EXPECT_EQ(16000u, static_cast<unsigned>(stream.get()->getDescriptor().rate));
    stream.get()->updateStreamDescriptor(descriptor(10, 48000));
    EXPECT_EQ((Events{"a update 48000"}), journal->take());
    EXPECT_EQ(48000u, static_cast<unsigned>(stream.get()->getDescriptor().rate));
}

TEST_F(SdkRegistry, CallbacksReachTheProcessorThroughLambdaAdapters) {
    using MUREL::InheritedLambdaForHandler;
    using MUREL::InheritedLambdaForSupplier;
    // level is captured by reference, so changing it later changes the scaling of the next frame.
    float level = 50.0f;
    auto supplierLambda = [&level]() {
        Supplier::value_type v{};
        v.skipPerFrameStats = false;
        v.suppressionLevel = level;
        return v;
    };
    std::vector<int16_t> delivered;
    int noiseStat = -1;
    auto handlerLambda = [&](Handler16::value_type& value) {
        delivered = value.frame;
        noiseStat = value.noiseStat;
    };
    std::shared_ptr<Supplier> supplier(new InheritedLambdaForSupplier<Supplier, decltype(supplierLambda)>(supplierLambda));
    std::shared_ptr<Handler16> handler(
        new InheritedLambdaForHandler<Handler16, Handler16::value_type&, decltype(handlerLambda)>(handlerLambda));

    const long long id = sdk.createProcessor(stream, config("a"), supplier, handler);
    sdk.enableProcessor(stream, id);
    stream.pushFrame({100, -40});
    // 100 and −40 at level 50 become 50 and −20. noiseStat is 9 because skipPerFrameStats is
    // false.
    EXPECT_EQ((std::vector<int16_t>{50, -20}), delivered);
    EXPECT_EQ(9, noiseStat);
    level = 25.0f;
    stream.pushFrame({100, 8});
    // At level 25, 100 becomes 25 and 8 becomes 2 after truncation.
    EXPECT_EQ((std::vector<int16_t>{25, 2}), delivered);
}

TEST_F(SdkRegistry, FloatStreamsWork) {
    auto floats = sdk.createStream<float>(descriptor(10, 16000));
    std::shared_ptr<MUREL::Audio::NoiseCancellation::ResultHandlerWithStats<float>> none;
    const long long id = sdk.createProcessor(floats, config("f"), std::shared_ptr<Supplier>(), none);
    sdk.enableProcessor(floats, id);
    floats.pushFrame({3.5f});
    // The float sample 3.5 is logged as 3 by the fake's int cast.
    EXPECT_EQ((Events{"f process 3"}), journal->take());
}

// The process-wide working directory can be set only once per process in a
// meaningful way, so these cases run in this order inside one test.
TEST(SdkInitialize, LogsFolderAndEngineLogger) {
    namespace fs = std::filesystem;
    // The temporary root includes the process id and is cleared first, so a leftover folder from
    // an earlier run cannot affect the checks.
    const fs::path root = fs::temp_directory_path() / ("murel_sdk_init_" + std::to_string(::getpid()));
    fs::remove_all(root);

    std::vector<std::string> messages;
    SDK::Configuration configuration;
    configuration.option = 1;
    configuration.logLevel = 0;
    configuration.logCallback = [&messages](const std::string& m, Murel::LogLevel) { messages.push_back(m); };

    // The case without a working directory is meaningful only while none has been set in this
    // process.
    if (MUREL::COMMON::ConfigRepository::getInstance().getWorkingDirectory().empty()) {
        SDK sdk;
        sdk.initialize(configuration);
        EXPECT_TRUE(messages.empty());
        EXPECT_TRUE(MUREL::COMMON::ConfigRepository::getInstance().getWorkingDirectory().empty());

        // The engine logger now carries the configured callback and level.
        MUREL::COMMON::getLogger()->log(4, "probe {}", 1);
        EXPECT_EQ((std::vector<std::string>{"probe 1"}), messages);
        messages.clear();
    }

    {
        SDK sdk;
        configuration.workingDirectory = root.wstring();
        sdk.initialize(configuration);
        // With a working directory set, initialize creates TAVIK/logs beneath it and logs nothing.
        EXPECT_TRUE(fs::is_directory(root / "TAVIK" / "logs"));
        EXPECT_TRUE(messages.empty());
        MUREL::COMMON::getLogger()->log(4, "probe {}", 2);
        EXPECT_EQ((std::vector<std::string>{"probe 2"}), messages);
        messages.clear();
    }

    // A dangling link where the folder belongs makes creation fail even for
    // a privileged user; initialize logs it and completes.
    fs::remove_all(root / "TAVIK" / "logs");
    // A dangling symlink occupies the folder's path, so creating the directory fails.
    fs::create_symlink(root / "nowhere" / "x", root / "TAVIK" / "logs");
    {
        SDK sdk;
        sdk.initialize(configuration);
        ASSERT_EQ(1u, messages.size());
        // The message must start with the fixed prefix and the path, then carry a reason after it.
        const std::string prefix = "Failed to create profiler directory " + (root / "TAVIK" / "logs").string() + ": ";
        EXPECT_EQ(prefix, messages[0].substr(0, prefix.size()));
        EXPECT_GT(messages[0].size(), prefix.size());
    }

    // A link loop makes even the status query fail (not merely "not found"):
    // that too is logged and initialize completes.
    messages.clear();
    fs::remove(root / "TAVIK" / "logs");
    // A symlink pointing to itself makes the status query on the path fail as well.
    fs::create_symlink(root / "TAVIK" / "logs", root / "TAVIK" / "logs");
    {
        SDK sdk;
        EXPECT_NO_THROW(sdk.initialize(configuration));
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(0u, messages[0].rfind("Failed to create profiler directory " + (root / "TAVIK" / "logs").string(), 0));
    }

    // A working path holding a non-ASCII letter, in the C locale of this process.
    messages.clear();
    {
        SDK sdk;
        configuration.workingDirectory = root.wstring() + L"/caf\u00e9";
        EXPECT_NO_THROW(sdk.initialize(configuration));
        // The wide path is expected on disk under its UTF-8 spelling.
        EXPECT_TRUE(fs::is_directory(root / "caf\xc3\xa9" / "TAVIK" / "logs"));
        EXPECT_TRUE(messages.empty());
    }

    // The callback captures the local messages vector, so it is cleared before this test returns.
    // The level is set again as well.
    MUREL::COMMON::getLogger()->setCallback({});
    MUREL::COMMON::getLogger()->setLogLevel(6);
    // The whole temporary tree is removed, including the symlink and the non-ASCII folder.
    fs::remove_all(root);
}

}  // namespace
