#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "murel_binding_log.h"
#include "murel_ffi.h"
#include "murel_ffi_wire.h"
#include "murel_filter.h"

// Many filters on many threads through the exported interface: eight threads that each
// create, drive, close and release filters of their own, and four threads sharing one
// filter. Every call must succeed, and the SDK must be initialised and destroyed exactly
// as the filter count says. Filters share only read-only data (the containers, cached
// weights), so every private filter must also clean bit for bit as it does alone: a
// difference means that something the filters call is not safe to run concurrently,
// including libraries that the sanitizers cannot see into.
// Bounded by time so that it stays short under the sanitizers.

using plugins_murel::MurelOvraFilterSettings;
using plugins_murel::NativeInt16BufferMut;
using plugins_murel::OvraMode;
using plugins_murel::ffi::buffer_from;
using plugins_murel::filter::MurelGlobalGuard;

namespace {

constexpr auto kRunTime = std::chrono::milliseconds(2500);

std::atomic<int> sdkInitialised{0};
std::atomic<int> sdkDestroyed{0};
std::atomic<int> errorRecords{0};

void countingSink(plugins_murel::log::Level level, const char*, const std::string& message) {
    if (message == "Murel Audio SDK initialized") {
        sdkInitialised.fetch_add(1);
    } else if (message == "Murel Audio SDK destroyed") {
        sdkDestroyed.fetch_add(1);
    }
    if (level == plugins_murel::log::Level::Error) {
        errorRecords.fetch_add(1);
    }
}

struct Config {
    OvraMode mode;
    uint32_t rate;
    uint8_t duration;
};

FfiCallStatus freshStatus() {
    return FfiCallStatus{0, FfiBuffer{0, 0, nullptr}};
}

// The status code; a failure's text is added to the test's output.
int finish(FfiCallStatus& status, const char* what) {
    const int code = status.code;
    if (code != 0) {
        ADD_FAILURE() << what << " failed with code " << code << ": "
                      << std::string(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.length);
        FfiCallStatus ignored = freshStatus();
        plugins_murel_ffi_ffibuffer_free(status.error_buf, &ignored);
    }
    return code;
}

uint64_t create(const Config& c) {
    MurelOvraFilterSettings settings;
    settings.mode = c.mode;
    settings.sample_rate = c.rate;
    settings.frame_duration_ms = c.duration;
    settings.noise_suppression_level = 100.0f;
    FfiCallStatus status = freshStatus();
    const uint64_t handle =
        plugins_murel_ffi_fn_constructor_murelovrafilter_new(buffer_from(plugins_murel::ffi::lower_settings(settings)),
                                                             &status);
    finish(status, "new");
    return handle;
}

uint64_t clone(uint64_t handle) {
    FfiCallStatus status = freshStatus();
    const uint64_t copy = plugins_murel_ffi_fn_clone_murelovrafilter(handle, &status);
    finish(status, "clone");
    return copy;
}

void release(uint64_t handle) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_free_murelovrafilter(handle, &status);
    finish(status, "free");
}

FfiBuffer descriptor(const int16_t* samples, size_t n) {
    const NativeInt16BufferMut d{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(samples)), n};
    return buffer_from(plugins_murel::ffi::lower_native_buffer(d));
}

bool process(uint64_t handle, const int16_t* in, int16_t* out, size_t n) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_method_murelovrafilter_process(clone(handle), descriptor(in, n), descriptor(out, n), &status);
    return finish(status, "process") == 0;
}

void setLevel(uint64_t handle, float level) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(clone(handle), level, &status);
    finish(status, "set_noise_suppression_level");
}

void closeSession(uint64_t handle) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_method_murelovrafilter_close_session(clone(handle), &status);
    finish(status, "close_session");
}

std::vector<int16_t> signal(size_t n, uint32_t seed) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        v[i] = static_cast<int16_t>(4000 * std::sin(0.05 * static_cast<double>(i)) +
                                    static_cast<double>(static_cast<int>(seed >> 20) - 2048));
    }
    return v;
}

// Feeds input in calls of the given sizes (cycled) and returns everything the filter answered.
std::vector<int16_t> feed(uint64_t handle, const std::vector<int16_t>& input, const std::vector<size_t>& sizes) {
    std::vector<int16_t> answered(input.size());
    size_t pos = 0;
    for (size_t call = 0; pos < input.size(); ++call) {
        const size_t n = std::min(sizes[call % sizes.size()], input.size() - pos);
        if (!process(handle, input.data() + pos, answered.data() + pos, n)) {
            break;
        }
        pos += n;
    }
    return answered;
}

// One private filter's round: create, clean, close the session, clean again from a
// fresh session, set the level, release. Both passes must match the reference.
bool privateRound(const Config& c, const std::vector<int16_t>& input, const std::vector<size_t>& sizes,
                  const std::vector<int16_t>& reference) {
    const uint64_t handle = create(c);
    if (handle == 0) {
        return false;
    }
    const uint64_t extra = clone(handle);
    bool same = feed(handle, input, sizes) == reference;
    closeSession(handle);
    same = same && feed(handle, input, sizes) == reference;
    setLevel(handle, 40.0f);
    release(extra);
    release(handle);
    return same;
}

class FilterStressConcurrency : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MurelGlobalGuard::state().count, 0u) << "a filter of an earlier test is still alive";
        sdkInitialised = 0;
        sdkDestroyed = 0;
        errorRecords = 0;
        plugins_murel::log::set_sink(countingSink);
    }
    void TearDown() override { plugins_murel::log::set_sink(nullptr); }
};

}  // namespace

TEST_F(FilterStressConcurrency, PrivateAndSharedFiltersOnTwelveThreads) {
    const Config configs[8] = {
        {OvraMode::VoiceIsolation, 16000, 10},          {OvraMode::VoiceIsolationTelephony, 8000, 20},
        {OvraMode::VoiceIsolation, 48000, 10},          {OvraMode::VoiceIsolationTelephony, 44100, 15},
        {OvraMode::VoiceIsolation, 8000, 32},           {OvraMode::VoiceIsolationTelephony, 16000, 10},
        {OvraMode::VoiceIsolation, 24000, 30},          {OvraMode::VoiceIsolationTelephony, 48000, 10},
    };
    const uint64_t shared = create({OvraMode::VoiceIsolation, 16000, 10});
    ASSERT_NE(shared, 0u);
    ASSERT_EQ(sdkInitialised.load(), 1);

    // References, one thread at a time: each private config's answer to its input.
    std::vector<std::vector<int16_t>> inputs, references;
    std::vector<std::vector<size_t>> sizes;
    for (int t = 0; t < 8; ++t) {
        const size_t frame = plugins_murel::filter::frame_size_of(configs[t].rate, configs[t].duration);
        inputs.push_back(signal(6 * frame + 17, 100u + t));
        sizes.push_back({frame - 1, 3, frame + 7, 2 * frame, 1});
        const uint64_t handle = create(configs[t]);
        ASSERT_NE(handle, 0u);
        references.push_back(feed(handle, inputs[t], sizes[t]));
        release(handle);
    }

    const auto deadline = std::chrono::steady_clock::now() + kRunTime;
    std::atomic<int> rounds{0};
    std::atomic<int> mismatches{0};
    std::atomic<int> sharedCalls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            do {
                if (!privateRound(configs[t], inputs[t], sizes[t], references[t])) {
                    mismatches.fetch_add(1);
                }
                rounds.fetch_add(1);
            } while (std::chrono::steady_clock::now() < deadline);
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const std::vector<int16_t> input = signal(1000, 7u + t);
            std::vector<int16_t> out(input.size());
            const size_t callSizes[] = {160, 1, 333, 159, 480, 17};
            size_t i = 0;
            do {
                const size_t n = callSizes[(i + t) % 6];
                process(shared, input.data(), out.data(), n);
                switch ((i + t) % 7) {
                    case 2:
                        setLevel(shared, static_cast<float>(20 * t));
                        break;
                    case 5:
                        closeSession(shared);
                        break;
                    case 6:
                        release(clone(shared));
                        break;
                    default:
                        break;
                }
                ++i;
                sharedCalls.fetch_add(1);
            } while (std::chrono::steady_clock::now() < deadline);
        });
    }
    for (auto& th : threads) {
        th.join();
    }

    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GE(rounds.load(), 8);
    EXPECT_GT(sharedCalls.load(), 4);
    // The shared filter held the SDK the whole time: one initialisation, no destruction.
    EXPECT_EQ(sdkInitialised.load(), 1);
    EXPECT_EQ(sdkDestroyed.load(), 0);
    EXPECT_EQ(MurelGlobalGuard::state().count, 1u);

    release(shared);
    EXPECT_EQ(sdkDestroyed.load(), 1);
    EXPECT_EQ(MurelGlobalGuard::state().count, 0u);
    EXPECT_FALSE(MurelGlobalGuard::state().initialized);
    EXPECT_EQ(errorRecords.load(), 0);
    std::printf("[          ] %d private rounds, %d calls on the shared filter\n", rounds.load(),
                sharedCalls.load());
}

TEST_F(FilterStressConcurrency, SdkComesAndGoesWithTheFilterCount) {
    // No filter held across the run: the first filter of a burst initialises the SDK, the
    // last one destroys it, over and over, from eight threads at once.
    const auto deadline = std::chrono::steady_clock::now() + kRunTime / 2;
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const Config c{t % 2 ? OvraMode::VoiceIsolationTelephony : OvraMode::VoiceIsolation, 8000, 10};
            const std::vector<int16_t> input = signal(80, 1u + t);
            std::vector<int16_t> out(80);
            do {
                const uint64_t handle = create(c);
                if (handle == 0) {
                    return;
                }
                process(handle, input.data(), out.data(), out.size());
                release(handle);
                created.fetch_add(1);
            } while (std::chrono::steady_clock::now() < deadline);
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_GE(created.load(), 8);
    EXPECT_GE(sdkInitialised.load(), 1);
    EXPECT_EQ(sdkInitialised.load(), sdkDestroyed.load());
    EXPECT_EQ(MurelGlobalGuard::state().count, 0u);
    EXPECT_FALSE(MurelGlobalGuard::state().initialized);
    EXPECT_EQ(errorRecords.load(), 0);
}
