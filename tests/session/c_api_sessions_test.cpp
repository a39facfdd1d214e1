/*
 * Runs real noise-cancellation sessions through the C entry points over the telephony model
 * container read from the source tree, at 16 kHz with 10 ms frames, so each frame is 160 samples.
 * The fixture skips every test when the file is under 4096 bytes. Otherwise it initializes the
 * engine and points the configuration at the in-memory image; tear-down destroys the engine. The
 * tests cover a 16-bit lifecycle, float sessions refused by the 16-bit call, and destroys racing
 * with processing or with global destroy.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "murel_c_api.h"

// Sessions over the project's own model container. Skipped while models/ holds only the
// build placeholders.

namespace {

const std::vector<uint8_t>& telephonyContainer() {
    // The lambda reads the file once per process. A missing file gives an empty vector, which the
    // size check in SetUp turns into a skip.
    static const std::vector<uint8_t> bytes = [] {
        std::ifstream file(std::string(MUREL_SOURCE_DIR) + "/models/MUREL_OVRA_TEL_V2.oxu", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

class CApiSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Below 4096 bytes the file is treated as a placeholder rather than a model.
        if (telephonyContainer().size() < 4096) {
            GTEST_SKIP() << "models/MUREL_OVRA_TEL_V2.oxu is a placeholder";
        }
        ASSERT_EQ(murelGlobalInit(L"", nullptr, 5), 0);
        // The path is empty, so the session uses the in-memory image. emptyPath is a member, so
        // its c_str stays valid while the fixture lives.
        model = MurelModelInfo{emptyPath.c_str(), telephonyContainer().data(), telephonyContainer().size()};
        config = MurelNcSessionConfig{};
        config.inputSampleRate = 16000;
        config.inputFrameDuration = 10;
        config.outputSampleRate = 16000;
        config.ncModelInfo = &model;
    }

    void TearDown() override { murelGlobalDestroy(); }

    // Builds n samples of a 220 Hz tone at amplitude 3000, plus a deterministic term
    // (i*7919)%2001-1000 in -1000..1000. The peak of 4000 fits int16. The offset continues the
    // tone across frames; frame i passes 160*i.
    static std::vector<int16_t> noisyFrame(size_t n, size_t offset) {
        std::vector<int16_t> frame(n);
        for (size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(offset + i) / 16000.0;
            frame[i] = static_cast<int16_t>(3000 * std::sin(2 * M_PI * 220 * t) + ((i * 7919) % 2001) - 1000);
        }
        return frame;
    }

    std::wstring emptyPath;
    MurelModelInfo model{};
    MurelNcSessionConfig config{};
};

}  // namespace

TEST_F(CApiSessionTest, SixteenBitSessionLifecycle) {
    const uint64_t handle = murelCreateNcInt16(&config);
    ASSERT_NE(handle, 0u);

    std::vector<int16_t> out(160);
    for (int i = 0; i < 50; ++i) {
        const std::vector<int16_t> in = noisyFrame(160, 160 * i);
        // The stats are seeded out of range, so the checks below prove the call overwrote them.
        // Voice and noise must come back at most 100, and the class within -1..2.
        Murel::AudioSdk::PerFrameStats stats{255, 255, 99};
        ASSERT_EQ(murelProcessNcInt16(handle, in.data(), in.size(), out.data(), out.size(), 100, &stats), 0);
        EXPECT_LE(stats.voiceStat, 100);
        EXPECT_LE(stats.noiseStat, 100);
        EXPECT_GE(stats.csdClass, -1);
        EXPECT_LE(stats.csdClass, 2);
    }

    // A frame of the wrong length fails and leaves the session usable.
    const std::vector<int16_t> shortFrame = noisyFrame(159, 0);
    // A 159-sample frame at 160 samples per frame returns 2, and the next full frame still returns
    // 0.
    EXPECT_EQ(murelProcessNcInt16(handle, shortFrame.data(), shortFrame.size(), out.data(), out.size(), 100, nullptr), 2);
    const std::vector<int16_t> in = noisyFrame(160, 0);
    EXPECT_EQ(murelProcessNcInt16(handle, in.data(), in.size(), out.data(), out.size(), 100, nullptr), 0);

    EXPECT_EQ(murelDestroyNc(handle), 0);
    // After destroy the handle is unknown, so both processing and a second destroy return 2.
    EXPECT_EQ(murelProcessNcInt16(handle, in.data(), in.size(), out.data(), out.size(), 100, nullptr), 2);
    EXPECT_EQ(murelDestroyNc(handle), 2);
}

// A float session is created and destroyed normally. The 16-bit process call rejects its handle
// with 2 and leaves the output's 7s in place.
TEST_F(CApiSessionTest, FloatSessionsCanOnlyBeCreatedAndDestroyed) {
    const uint64_t handle = murelCreateNcFloat(&config);
    ASSERT_NE(handle, 0u);
    const std::vector<int16_t> in = noisyFrame(160, 0);
    std::vector<int16_t> out(160, 7);
    EXPECT_EQ(murelProcessNcInt16(handle, in.data(), in.size(), out.data(), out.size(), 100, nullptr), 2);
    EXPECT_EQ(out, std::vector<int16_t>(160, 7));
    EXPECT_EQ(murelDestroyNc(handle), 0);
}

// The main thread waits until the worker has made one process call, then destroys the session
// mid-loop. Each later call must either succeed or return 2 once the handle is gone, and the
// worker stops at the first 2.
TEST_F(CApiSessionTest, ConcurrencyOfDestroyWhileProcessing) {
    const uint64_t handle = murelCreateNcInt16(&config);
    ASSERT_NE(handle, 0u);
    std::atomic<bool> started{false};
    std::thread worker([&] {
        std::vector<int16_t> out(160);
        const std::vector<int16_t> in = noisyFrame(160, 0);
        for (int i = 0; i < 200; ++i) {
            const int code = murelProcessNcInt16(handle, in.data(), in.size(), out.data(), out.size(), 80, nullptr);
            // Set after the call, so the destroy cannot come before the first lookup.
            started = true;
            if (code != 0) {
                EXPECT_EQ(code, 2);
                break;
            }
        }
    });
    while (!started) {
        std::this_thread::yield();
    }
    EXPECT_EQ(murelDestroyNc(handle), 0);
    worker.join();
}

// Sessions end on their own threads while another thread destroys the engine: each
// teardown changes the engine's stream list while the engine's finalize takes it apart.
// Every teardown must still succeed, and nothing may be touched after it is freed.
TEST_F(CApiSessionTest, ConcurrencyOfSessionTeardownAndGlobalDestroy) {
    // In each round, 3 threads create 2 sessions each, report in, and spin until go. The main
    // thread then releases them and at once destroys the engine, so session destroys and the
    // engine's finalize run together. Every session destroy must return 0.
    constexpr int kThreads = 3;
    constexpr int kSessionsPerThread = 2;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // Round 0 uses the engine from SetUp; later rounds need a new one because the round before
        // destroyed it.
        if (round > 0) {
            ASSERT_EQ(murelGlobalInit(L"", nullptr, 5), 0);
        }
        std::atomic<int> created{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                std::vector<uint64_t> handles;
                for (int i = 0; i < kSessionsPerThread; ++i) {
                    handles.push_back(murelCreateNcInt16(&config));
                    EXPECT_NE(handles.back(), 0u);
                }
                created.fetch_add(1);
                while (!go.load()) {
                    std::this_thread::yield();
                }
                for (const uint64_t handle : handles) {
                    // A failed creation gives handle 0, already reported by the check above, so it
                    // is skipped rather than destroyed.
                    if (handle != 0) {
                        EXPECT_EQ(murelDestroyNc(handle), 0);
                    }
                }
            });
        }
        // Global destroy waits until every thread has created its sessions, so no creation can
        // meet a missing engine.
        while (created.load() < kThreads) {
            std::this_thread::yield();
        }
        go = true;
        EXPECT_EQ(murelGlobalDestroy(), 0);
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    // The fixture's tear-down destroys an engine again.
    ASSERT_EQ(murelGlobalInit(L"", nullptr, 5), 0);
}
