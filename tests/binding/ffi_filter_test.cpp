/*
 * Drives the noise filter only through its exported C functions. Settings and sample-buffer
 * descriptors are lowered to wire bytes, wrapped in FfiBuffer values and passed together with an
 * FfiCallStatus that reports the outcome. The fixture wraps construction, cloning, release and
 * processing, frees any error text it receives, and builds reproducible test signals. The tests
 * cover every mode, rate and frame length, the process-wide guard that lives from the first filter
 * to the last, refused pointers, the suppression-level cap, the packed-array entry points and
 * concurrent use. Each method call is handed a fresh clone of the handle, and release frees the
 * original.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "murel_ffi.h"
#include "murel_ffi_wire.h"
#include "murel_filter.h"
#include "murel_models.h"

// The filter through the exported interface, on the built-in containers. Skipped while
// models/ holds only the build placeholders.

using plugins_murel::MurelOvraFilterSettings;
using plugins_murel::NativeInt16BufferMut;
using plugins_murel::OvraMode;
using plugins_murel::ffi::buffer_from;
using plugins_murel::filter::MurelGlobalGuard;

namespace {

// Either built-in container being under 4096 bytes counts as placeholder content, and every test
// in the fixture is then skipped.
bool containersArePlaceholders() {
    return plugins_murel::models::MUREL_OVRA_PRO_V1().size < 4096 ||
           plugins_murel::models::MUREL_OVRA_TEL_V2().size < 4096;
}

// Status code 0 with an empty error buffer is the starting state for every call.
FfiCallStatus freshStatus() {
    return FfiCallStatus{0, FfiBuffer{0, 0, nullptr}};
}

// Copies the error text out, frees the buffer through the exported free function and resets the
// status, so a reused status never frees the same buffer twice.
std::string takeText(FfiCallStatus& status) {
    std::string text(reinterpret_cast<const char*>(status.error_buf.data), status.error_buf.length);
    FfiCallStatus ignored = freshStatus();
    plugins_murel_ffi_ffibuffer_free(status.error_buf, &ignored);
    status = freshStatus();
    return text;
}

class FilterThroughFfi : public ::testing::Test {
protected:
    void SetUp() override {
        if (containersArePlaceholders()) {
            GTEST_SKIP() << "built-in containers are placeholders";
        }
    }

    // The handle is returned even when construction fails, so callers assert on it themselves.
    static uint64_t create(OvraMode mode, uint32_t rate, uint8_t duration, float level = 100.0f) {
        MurelOvraFilterSettings settings;
        settings.mode = mode;
        settings.sample_rate = rate;
        settings.frame_duration_ms = duration;
        settings.noise_suppression_level = level;
        FfiCallStatus status = freshStatus();
        const uint64_t handle = plugins_murel_ffi_fn_constructor_murelovrafilter_new(
            buffer_from(plugins_murel::ffi::lower_settings(settings)), &status);
        EXPECT_EQ(status.code, 0) << (status.code ? takeText(status) : "");
        return handle;
    }

    // The tests pass a clone like this to every method call and keep the original handle only for
    // release.
    static uint64_t clone(uint64_t handle) {
        FfiCallStatus status = freshStatus();
        return plugins_murel_ffi_fn_clone_murelovrafilter(handle, &status);
    }

    static void release(uint64_t handle) {
        FfiCallStatus status = freshStatus();
        plugins_murel_ffi_fn_free_murelovrafilter(handle, &status);
        EXPECT_EQ(status.code, 0);
    }

    // Returns the status code; the error buffer is freed.
    static int process(uint64_t handle, const std::vector<int16_t>& in, std::vector<int16_t>& out) {
        // The descriptor carries the sample address as a 64-bit integer and the length in samples,
        // not bytes.
        const NativeInt16BufferMut inDesc{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(in.data())), in.size()};
        const NativeInt16BufferMut outDesc{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(out.data())),
                                           out.size()};
        FfiCallStatus status = freshStatus();
        plugins_murel_ffi_fn_method_murelovrafilter_process(
            clone(handle), buffer_from(plugins_murel::ffi::lower_native_buffer(inDesc)),
            buffer_from(plugins_murel::ffi::lower_native_buffer(outDesc)), &status);
        // The code is read before takeText, because takeText resets the status to code 0.
        const int code = status.code;
        if (code != 0) {
            takeText(status);
        }
        return code;
    }

    // A 180 Hz sine of amplitude 4000 plus noise from -2000 to 2000, so every sample stays within
    // int16. The seed comes from the offset, so the same frame is always reproduced and different
    // frames differ.
    static std::vector<int16_t> noisySpeechLike(size_t n, size_t offset, uint32_t rate) {
        std::vector<int16_t> v(n);
        uint32_t seed = static_cast<uint32_t>(offset) * 2654435761u + 1;
        for (size_t i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Time uses the absolute sample index, so consecutive frames continue one sine without
            // a phase jump.
            const double t = static_cast<double>(offset + i) / rate;
            const double noise = (static_cast<int>(seed >> 16) % 4001) - 2000;
            v[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 180 * t) + noise);
        }
        return v;
    }
};

}  // namespace

// There are 2 modes, 4 rates and 3 durations, giving 24 filters, each fed five consecutive frames
// of exactly the size it expects.
TEST_F(FilterThroughFfi, EveryModeRateAndDurationCleansFrames) {
    for (OvraMode mode : {OvraMode::VoiceIsolation, OvraMode::VoiceIsolationTelephony}) {
        for (uint32_t rate : {8000u, 16000u, 44100u, 48000u}) {
            for (uint8_t duration : {10, 15, 32}) {
                const uint64_t handle = create(mode, rate, duration);
                ASSERT_NE(handle, 0u);
                // For example, 16000 Hz at 10 ms is 160 samples, the frame size the later tests
                // use.
                const size_t frame = plugins_murel::filter::frame_size_of(rate, duration);
                std::vector<int16_t> out(frame);
                for (int i = 0; i < 5; ++i) {
                    ASSERT_EQ(process(handle, noisySpeechLike(frame, frame * i, rate), out), 0)
                        << rate << " Hz " << int(duration) << " ms";
                }
                release(handle);
            }
        }
    }
}

// The guard's count tracks live filters: the shared state is set up with the first filter and torn
// down with the last.
TEST_F(FilterThroughFfi, GuardInitialisesOnceAndDestroysWithTheLastFilter) {
    ASSERT_EQ(MurelGlobalGuard::state().count, 0u);
    const uint64_t a = create(OvraMode::VoiceIsolation, 48000, 10);
    const uint64_t b = create(OvraMode::VoiceIsolationTelephony, 16000, 20);
    EXPECT_EQ(MurelGlobalGuard::state().count, 2u);
    EXPECT_TRUE(MurelGlobalGuard::state().initialized);

    // close_session and re-creation leave the count alone.
    FfiCallStatus status = freshStatus();
    // Closing the session and then processing makes a new session but does not take a new guard
    // hold.
    plugins_murel_ffi_fn_method_murelovrafilter_close_session(clone(a), &status);
    EXPECT_EQ(status.code, 0);
    std::vector<int16_t> out(480);
    EXPECT_EQ(process(a, noisySpeechLike(480, 0, 48000), out), 0);
    EXPECT_EQ(MurelGlobalGuard::state().count, 2u);

    release(a);
    // Filter b still holds the guard, so releasing a alone must not tear it down.
    EXPECT_TRUE(MurelGlobalGuard::state().initialized);
    release(b);
    EXPECT_EQ(MurelGlobalGuard::state().count, 0u);
    EXPECT_FALSE(MurelGlobalGuard::state().initialized);

    // After a full teardown the guard can be set up again by the next filter.
    const uint64_t c = create(OvraMode::VoiceIsolation, 8000, 10);
    EXPECT_NE(c, 0u);
    EXPECT_TRUE(MurelGlobalGuard::state().initialized);
    release(c);
}

TEST_F(FilterThroughFfi, MismatchAndNullPointersLeaveTheFilterUsable) {
    const uint64_t handle = create(OvraMode::VoiceIsolation, 16000, 10);
    std::vector<int16_t> in(100, 1);
    std::vector<int16_t> out(101, 7);
    // A 100-sample input with a 101-sample output is a filter error (code 1), and the output must
    // be left unwritten.
    EXPECT_EQ(process(handle, in, out), 1);
    EXPECT_EQ(out, std::vector<int16_t>(101, 7));

    // A pointer at which no int16 can live (odd address) is refused like a null one, with
    // a text of its own, and neither buffer is touched. The input is checked first.
    std::vector<int16_t> host(322, 7);
    // The vector's storage is aligned for int16, so this address is even and the one after it is
    // odd.
    const uint64_t even = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(host.data()));
    const uint64_t odd = even + 1;
    const std::string null = "Foreign language passed a null pointer";
    const std::string misaligned =
        "Foreign language passed a misaligned sample pointer (int16 samples need an address aligned to 2 bytes)";
    // Each row pairs two descriptors with the expected refusal text. Rows with one bad pointer in
    // each buffer show that the input is judged first, and an odd pointer is refused even with
    // length 0. The offsets stay inside host: 322 bytes plus 320 bytes is 642 of its 644 bytes.
    const struct {
        NativeInt16BufferMut in, out;
        const std::string& text;
    } refused[] = {
        {{0, 0}, {0, 0}, null},
        {{0, 160}, {even, 160}, null},
        {{even, 160}, {0, 160}, null},
        {{odd, 160}, {even + 322, 160}, misaligned},
        {{even, 160}, {odd + 320, 160}, misaligned},
        {{odd, 0}, {odd, 0}, misaligned},
        {{odd, 160}, {0, 160}, misaligned},
        {{0, 160}, {odd, 160}, null},
    };
    FfiCallStatus status = freshStatus();
    for (const auto& c : refused) {
        plugins_murel_ffi_fn_method_murelovrafilter_process(
            clone(handle), buffer_from(plugins_murel::ffi::lower_native_buffer(c.in)),
            buffer_from(plugins_murel::ffi::lower_native_buffer(c.out)), &status);
        // Refused pointers give code 2, unlike the code 1 for a length mismatch. The failure
        // message prints byte offsets from the even address.
        EXPECT_EQ(status.code, 2) << c.in.ptr - even << " " << c.out.ptr - even;
        EXPECT_EQ(takeText(status), c.text) << c.in.ptr - even << " " << c.out.ptr - even;
    }
    // No refused call wrote to host.
    EXPECT_EQ(host, std::vector<int16_t>(322, 7));

    std::vector<int16_t> frame(160);
    // After all those refusals the same filter still processes a proper frame.
    EXPECT_EQ(process(handle, noisySpeechLike(160, 0, 16000), frame), 0);

    // Zero-length buffers at valid addresses succeed and change nothing.
    int16_t sample = 5;
    // Both descriptors point at one live sample with length 0, so nothing may be read or written.
    const NativeInt16BufferMut zero{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&sample)), 0};
    plugins_murel_ffi_fn_method_murelovrafilter_process(
        clone(handle), buffer_from(plugins_murel::ffi::lower_native_buffer(zero)),
        buffer_from(plugins_murel::ffi::lower_native_buffer(zero)), &status);
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(sample, 5);
    release(handle);
}

TEST_F(FilterThroughFfi, SuppressionLevelIsCappedAtOneHundred) {
    const uint64_t handle = create(OvraMode::VoiceIsolation, 48000, 10, 50.0f);
    const struct {
        float set;
        float stored;
    } cases[] = {{150.0f, 100.0f}, {-5.0f, -5.0f}, {30.0f, 30.0f}, {NAN, 100.0f}};
    for (const auto& c : cases) {
        FfiCallStatus status = freshStatus();
        plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(clone(handle), c.set, &status);
        EXPECT_EQ(status.code, 0);
        // The handle is the filter object's address, which lets the test read the stored level
        // directly.
        auto& filter = *reinterpret_cast<plugins_murel::MurelOvraFilter*>(static_cast<uintptr_t>(handle));
        EXPECT_EQ(filter.noise_suppression_level(), c.stored);
        std::vector<int16_t> out(480);
        EXPECT_EQ(process(handle, noisySpeechLike(480, 0, 48000), out), 0);
    }
    release(handle);
}

TEST_F(FilterThroughFfi, PackedFormsMatchThePlainOnes) {
    MurelOvraFilterSettings settings;
    settings.sample_rate = 16000;
    settings.frame_duration_ms = 10;
    const FfiBuffer s = buffer_from(plugins_murel::ffi::lower_settings(settings));
    // A buffer is packed as three elements in the order capacity, length, data pointer.
    const FfiPackedElement newArgs[3] = {s.capacity, s.length, static_cast<FfiPackedElement>(reinterpret_cast<uintptr_t>(s.data))};
    FfiPackedElement newResults[5];
    // The 0xCD fill makes any result slot the call leaves unwritten show up as a failure.
    std::memset(newResults, 0xCD, sizeof newResults);
    plugins_murel_ffi_packed_fn_constructor_murelovrafilter_new(newArgs, newResults);
    const uint64_t handle = newResults[0];
    ASSERT_NE(handle, 0u);
    // The handle is followed by an element whose low byte is the status code, then by two elements
    // that must be zero.
    EXPECT_EQ(newResults[1] & 0xFF, 0u);
    EXPECT_EQ(newResults[2], 0u);
    EXPECT_EQ(newResults[3], 0u);

    std::vector<int16_t> in = noisySpeechLike(160, 0, 16000);
    std::vector<int16_t> out(160);
    const FfiBuffer inBuf = buffer_from(plugins_murel::ffi::lower_native_buffer(
        {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(in.data())), in.size()}));
    const FfiBuffer outBuf = buffer_from(plugins_murel::ffi::lower_native_buffer(
        {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(out.data())), out.size()}));
    // The handle clone comes first, then each buffer as three elements.
    const FfiPackedElement processArgs[7] = {
        clone(handle),  inBuf.capacity,  inBuf.length, static_cast<FfiPackedElement>(reinterpret_cast<uintptr_t>(inBuf.data)),
        outBuf.capacity, outBuf.length, static_cast<FfiPackedElement>(reinterpret_cast<uintptr_t>(outBuf.data))};
    FfiPackedElement results[4];
    plugins_murel_ffi_packed_fn_method_murelovrafilter_process(processArgs, results);
    EXPECT_EQ(results[0] & 0xFF, 0u);
    EXPECT_EQ(results[1], 0u);

    float level = 20.0f;
    FfiPackedElement levelArgs[2] = {clone(handle), 0};
    // The float's bits are copied into the element rather than converted, the way the packed call
    // expects to read it.
    std::memcpy(&levelArgs[1], &level, sizeof level);
    plugins_murel_ffi_packed_fn_method_murelovrafilter_set_noise_suppression_level(levelArgs, results);
    EXPECT_EQ(results[0] & 0xFF, 0u);

    const FfiPackedElement closeArgs[1] = {clone(handle)};
    plugins_murel_ffi_packed_fn_method_murelovrafilter_close_session(closeArgs, results);
    EXPECT_EQ(results[0] & 0xFF, 0u);
    release(handle);
}

TEST_F(FilterThroughFfi, ConcurrencyOfFiltersSharedAndSeparate) {
    // One filter shared by two threads (calls serialise on its mutex), two private ones,
    // and filters created and released meanwhile, racing on the process-wide guard.
    const uint64_t shared = create(OvraMode::VoiceIsolation, 16000, 10);
    ASSERT_NE(shared, 0u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([shared, t] {
            std::vector<int16_t> out(160);
            for (int i = 0; i < 40; ++i) {
                // Adding t to the offset gives the two threads different signals on the same
                // filter, and the level they set alternates between 0 and 20.
                EXPECT_EQ(process(shared, noisySpeechLike(160, 160 * i + t, 16000), out), 0);
                FfiCallStatus status = freshStatus();
                plugins_murel_ffi_fn_method_murelovrafilter_set_noise_suppression_level(clone(shared), 20.0f * t,
                                                                                        &status);
            }
        });
    }
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([t] {
            for (int round = 0; round < 3; ++round) {
                const uint64_t own = create(t == 0 ? OvraMode::VoiceIsolation : OvraMode::VoiceIsolationTelephony,
                                            48000, 10);
                std::vector<int16_t> out(240);
                for (int i = 0; i < 10; ++i) {
                    EXPECT_EQ(process(own, noisySpeechLike(240, 240 * i, 48000), out), 0);
                }
                release(own);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    release(shared);
    // Once every filter from every thread is released, the guard must be back to zero and
    // uninitialised.
    EXPECT_EQ(MurelGlobalGuard::state().count, 0u);
    EXPECT_FALSE(MurelGlobalGuard::state().initialized);
}
