/*
 * Drives the C entry points with missing arguments, unknown handles, failing configurations and
 * repeated global init and destroy, and checks each return code together with the error line the
 * call leaves on the session logger. The fixture installs a callback that keeps only level-4
 * messages in a process-wide list guarded by a mutex, then opens the logger to every level.
 * Tear-down destroys any engine and silences the logger. The codes seen here are 0 for success, 3
 * for a missing argument and 2 for an unknown handle or a reported error; failed creation returns
 * handle 0.
 */
#include <gtest/gtest.h>

#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "murel_c_api.h"
#include "murel_logger.h"

namespace {

// Collects what the C entry points log on the session logger.
class CApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is static and outlives each test, so it is emptied before the callback is
        // installed.
        lines().clear();
        logger = Murel::AudioSdk::getLogger();
        logger->setCallback([](const std::string& message, Murel::LogLevel level) {
            // Only level 4 is recorded, the level of the error lines, so lastLine gives the latest
            // error and not other output.
            if (level == 4) {
                // The concurrency test logs from four threads at once, so each append shares this
                // mutex with lastLine.
                std::lock_guard<std::mutex> lock(linesMutex());
                lines().push_back(message);
            }
        });
        // Level 0 lets every message reach the callback; the level check above does the filtering.
        logger->setLogLevel(0);
    }

    void TearDown() override {
        // Leave the process as found: no engine, silent logger.
        murelGlobalDestroy();
        logger->setCallback(nullptr);
        // Level 6 is above the level-4 errors, so later tests get no output from this logger.
        logger->setLogLevel(6);
    }

    // Function-local statics give one list and one mutex, shared by the non-capturing callback and
    // by lastLine.
    static std::vector<std::string>& lines() {
        static std::vector<std::string> collected;
        return collected;
    }
    static std::mutex& linesMutex() {
        static std::mutex m;
        return m;
    }
    // Returns an empty string when nothing was logged, so a case that expects a line fails with a
    // readable mismatch.
    static std::string lastLine() {
        std::lock_guard<std::mutex> lock(linesMutex());
        return lines().empty() ? std::string() : lines().back();
    }

    std::shared_ptr<Murel::ILogger> logger;
};

}  // namespace

// Each row pairs a call with its expected code and its exact last error line. Handle 0, null
// buffers and zero sample counts all share one "Null input argument" text. Creation with a null
// config returns handle 0 rather than a code, and the handle is cast to int so it fits the table.
TEST_F(CApiTest, MissingArgumentsReturnThreeOrNoHandle) {
    int16_t in[480] = {};
    int16_t out[480] = {};
    const struct {
        const char* name;
        int (*call)(int16_t*, int16_t*);
        int code;
        const char* line;
    } cases[] = {
        {"null path", [](int16_t*, int16_t*) { return murelGlobalInit(nullptr, nullptr, 5); }, 3,
         "murelGlobalInit: Null input argument"},
        {"handle 0", [](int16_t* i, int16_t* o) { return murelProcessNcInt16(0, i, 480, o, 480, 100, nullptr); }, 3,
         "murelProcessNcInt16: Null input argument"},
        {"null input", [](int16_t*, int16_t* o) { return murelProcessNcInt16(1, nullptr, 480, o, 480, 100, nullptr); },
         3, "murelProcessNcInt16: Null input argument"},
        {"null output", [](int16_t* i, int16_t*) { return murelProcessNcInt16(1, i, 480, nullptr, 480, 100, nullptr); },
         3, "murelProcessNcInt16: Null input argument"},
        {"no input samples", [](int16_t* i, int16_t* o) { return murelProcessNcInt16(1, i, 0, o, 480, 100, nullptr); },
         3, "murelProcessNcInt16: Null input argument"},
        {"no output samples", [](int16_t* i, int16_t* o) { return murelProcessNcInt16(1, i, 480, o, 0, 100, nullptr); },
         3, "murelProcessNcInt16: Null input argument"},
        {"destroy 0", [](int16_t*, int16_t*) { return murelDestroyNc(0); }, 3, "murelDestroyNc: Null session handle"},
        {"create int16 null", [](int16_t*, int16_t*) { return static_cast<int>(murelCreateNcInt16(nullptr)); }, 0,
         "createNc: Null input argument"},
        {"create float null", [](int16_t*, int16_t*) { return static_cast<int>(murelCreateNcFloat(nullptr)); }, 0,
         "createNc: Null input argument"},
    };
    for (const auto& c : cases) {
        // The row name is streamed into the failure message, so a mismatch names its case.
        EXPECT_EQ(c.call(in, out), c.code) << c.name;
        EXPECT_EQ(lastLine(), c.line) << c.name;
    }
}

// Handle 0x1234 was never issued, so processing and destroy both return 2. The output must still
// hold its 7s, and the stats must keep voiceStat 11 and csdClass 33.
TEST_F(CApiTest, UnknownHandlesAreReportedNotIgnored) {
    std::vector<int16_t> in(480, 1);
    std::vector<int16_t> out(480, 7);
    Murel::AudioSdk::PerFrameStats stats{11, 22, 33};

    EXPECT_EQ(murelProcessNcInt16(0x1234, in.data(), in.size(), out.data(), out.size(), 100, &stats), 2);
    EXPECT_EQ(lastLine(), "murelProcessNcInt16: Invalid session handle");
    EXPECT_EQ(out, std::vector<int16_t>(480, 7));
    EXPECT_EQ(stats.voiceStat, 11);
    EXPECT_EQ(stats.csdClass, 33);

    EXPECT_EQ(murelDestroyNc(0x1234), 2);
    EXPECT_EQ(lastLine(), "murelDestroyNc: Invalid session handle");
}

// Each step changes one field, so each failure names the first check it trips: a null model info,
// then an output rate of 12000, then a 40 ms frame. The last, valid configuration fails only
// because no global init ran in this test. Each line is the entry point's name followed by the
// text of the exception underneath.
TEST_F(CApiTest, CreationFailuresLeaveTheirReasonInTheLog) {
    const std::wstring empty;
    MurelModelInfo model{empty.c_str(), nullptr, 0};
    MurelNcSessionConfig config{};
    config.inputSampleRate = 48000;
    config.inputFrameDuration = 10;
    config.outputSampleRate = 48000;
    config.ncModelInfo = nullptr;

    EXPECT_EQ(murelCreateNcInt16(&config), 0u);
    EXPECT_EQ(lastLine(), "murelCreateNcInt16: Error: Nc::create: Model info is empty!");

    // A model info with an empty path and no image still gets past the model check, as the last
    // step shows by reaching stream creation.
    config.ncModelInfo = &model;
    config.outputSampleRate = 12000;
    EXPECT_EQ(murelCreateNcFloat(&config), 0u);
    EXPECT_EQ(lastLine(), "murelCreateNcFloat: Error: Nc::create: Unsupported sampling rates or frame duration!");

    config.outputSampleRate = 48000;
    config.inputFrameDuration = 40;
    EXPECT_EQ(murelCreateNcInt16(&config), 0u);
    EXPECT_EQ(lastLine(), "murelCreateNcInt16: Error: Nc::create: Unsupported sampling rates or frame duration!");

    config.inputFrameDuration = 10;
    EXPECT_EQ(murelCreateNcInt16(&config), 0u);
    EXPECT_EQ(lastLine(), "murelCreateNcInt16: Error: TavikForNc::createStream: SDK is not initialized");
}

namespace {
// Records what the C host callback receives as "level message", so the level number is checked
// along with the text.
std::vector<std::string>& hostLines() {
    static std::vector<std::string> collected;
    return collected;
}
void hostCallback(const char* message, Murel::AudioSdk::LogLevel level) {
    hostLines().push_back(std::to_string(level) + " " + message);
}
}  // namespace

// Init is given level 0, so its own error lines reach the host callback. The second init and the
// second destroy each return 2, and each reports at level 4 through the callback installed by the
// first init.
TEST_F(CApiTest, GlobalInitInstallsTheHostCallbackAndRefusesASecondInit) {
    hostLines().clear();
    ASSERT_EQ(murelGlobalInit(L"", hostCallback, 0), 0);
    EXPECT_EQ(murelGlobalInit(L"", hostCallback, 0), 2);
    ASSERT_FALSE(hostLines().empty());
    EXPECT_EQ(hostLines().back(), "4 murelGlobalInit: Error: globalInitImpl: Already initialized");

    EXPECT_EQ(murelGlobalDestroy(), 0);
    EXPECT_EQ(murelGlobalDestroy(), 2);
    EXPECT_EQ(hostLines().back(), "4 murelGlobalDestroy: Error: globalDestroyImpl: Not initialized");

    // A second cycle works with a fresh engine.
    EXPECT_EQ(murelGlobalInit(L"", nullptr, 5), 0);
    EXPECT_EQ(murelGlobalDestroy(), 0);
}

// Four threads each try 200 handles that were never issued, while no engine exists. Thread t uses
// t*1000+1 through t*1000+200. Lookups and destroys race on the handle registry, and every call
// must still return 2.
TEST_F(CApiTest, ConcurrencyOfLookupsAndDestroysOnUnknownHandles) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            int16_t in[160] = {};
            int16_t out[160] = {};
            for (int i = 0; i < 200; ++i) {
                // The +1 keeps handle 0 out of the range; handle 0 would return 3 rather than 2.
                const uint64_t handle = static_cast<uint64_t>(t * 1000 + i + 1);
                EXPECT_EQ(murelProcessNcInt16(handle, in, 160, out, 160, 50, nullptr), 2);
                EXPECT_EQ(murelDestroyNc(handle), 2);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
}
