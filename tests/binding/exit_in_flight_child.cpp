// A host that leaves while its work still runs: four threads clean audio through the
// exported interface, and the main thread ends the process with exit() as soon as each
// has cleaned a few frames, without stopping them, as a program whose main returns (or
// an interpreter with daemon threads) does. The static destructors then run while the
// threads are inside process(); the process must still end with status 0.
//
// Run by filter_exit_test.cpp as a subprocess. Status 3: a filter could not be made, or
// a frame was refused (before exit began or while it ran: a call in flight must still
// find everything it needs).

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "murel_ffi.h"
#include "murel_ffi_wire.h"
#include "murel_filter.h"
#include "support/slow_clean_up.h"

namespace {

using plugins_murel::MurelOvraFilterSettings;
using plugins_murel::NativeInt16BufferMut;
using plugins_murel::OvraMode;

constexpr int kThreads = 4;
constexpr int kWarmFrames = 20;

// Plain counters only: the threads keep reading them while exit() runs.
std::atomic<int> warmed{0};

// Destroyed after the library's static objects, 50 ms later than they are.
murel_test::SlowCleanUp slowCleanUp;

struct Stream {
    OvraMode mode;
    uint32_t rate;
};

// Both containers, with and without rate conversion.
constexpr Stream kStreams[kThreads] = {{OvraMode::VoiceIsolation, 48000},
                                       {OvraMode::VoiceIsolationTelephony, 16000},
                                       {OvraMode::VoiceIsolation, 44100},
                                       {OvraMode::VoiceIsolationTelephony, 8000}};

[[noreturn]] void giveUp(const char* what) {
    std::fprintf(stderr, "exit_in_flight_child: %s\n", what);
    std::_Exit(3);
}

FfiBuffer descriptor(const int16_t* samples, size_t n) {
    const NativeInt16BufferMut native{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(samples)), n};
    return plugins_murel::ffi::buffer_from(plugins_murel::ffi::lower_native_buffer(native));
}

void clean(const Stream stream) {
    MurelOvraFilterSettings settings;
    settings.mode = stream.mode;
    settings.sample_rate = stream.rate;
    settings.frame_duration_ms = 10;
    settings.noise_suppression_level = 100.0f;
    FfiCallStatus status{0, FfiBuffer{0, 0, nullptr}};
    const uint64_t filter = plugins_murel_ffi_fn_constructor_murelovrafilter_new(
        plugins_murel::ffi::buffer_from(plugins_murel::ffi::lower_settings(settings)), &status);
    if (status.code != 0) {
        giveUp("no filter");
    }
    const size_t frame = stream.rate / 100;
    std::vector<int16_t> in(frame);
    std::vector<int16_t> out(frame);
    uint32_t seed = stream.rate;
    for (long n = 0;; ++n) {
        for (size_t i = 0; i < frame; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const double t = static_cast<double>(n * frame + i) / stream.rate;
            in[i] = static_cast<int16_t>(4000 * std::sin(2 * M_PI * 200 * t) + static_cast<int>(seed >> 21) - 1024);
        }
        plugins_murel_ffi_fn_clone_murelovrafilter(filter, &status);
        plugins_murel_ffi_fn_method_murelovrafilter_process(filter, descriptor(in.data(), frame),
                                                            descriptor(out.data(), frame), &status);
        if (status.code != 0) {
            giveUp("a frame was refused");
        }
        if (n == kWarmFrames) {
            warmed.fetch_add(1);
        }
    }
}

}  // namespace

int main() {
    for (const Stream& stream : kStreams) {
        std::thread(clean, stream).detach();
    }
    while (warmed.load() < kThreads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::exit(0);
}
