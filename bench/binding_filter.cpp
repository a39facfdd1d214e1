// The filter as a host sees it, through the exported interface:
//   - BM_FilterStream/<mode>/<rate>: one 10 ms frame per process call on one stream. The
//     counter RTF is the calling thread's CPU time / audio time (0.01 = a stream needs
//     1 % of a core); RTF_wall uses wall time instead.
//   - BM_FilterStartup: the time to create the first filter of the process (global SDK
//     initialisation, container parsing, weight loading) and the second one (caches
//     warm), and the resident memory (RSS, /proc/self/statm) that one filter and 100
//     filters add to the process. Measured once, before any other filter exists, by
//     whichever benchmark runs first.
// Every call goes through the same path as a host's: settings and buffer descriptors
// are serialised into library byte buffers, and each method call consumes a cloned handle.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ffi_host.h"
#include "murel_ffi.h"
#include "murel_ffi_wire.h"

namespace {

using plugins_murel::MurelOvraFilterSettings;
using plugins_murel::NativeInt16BufferMut;
using plugins_murel::OvraMode;
using Clock = std::chrono::steady_clock;

constexpr int kFilterCount = 100;

FfiCallStatus freshStatus() {
    return FfiCallStatus{0, FfiBuffer{0, 0, nullptr}};
}

void require(FfiCallStatus& status, const char* what) {
    if (status.code != 0) {
        std::fprintf(stderr, "%s failed with code %d\n", what, status.code);
        std::abort();
    }
}

uint64_t create(OvraMode mode, uint32_t rate) {
    MurelOvraFilterSettings settings;
    settings.mode = mode;
    settings.sample_rate = rate;
    settings.frame_duration_ms = 10;
    settings.noise_suppression_level = 100.0f;
    FfiCallStatus status = freshStatus();
    const uint64_t handle = plugins_murel_ffi_fn_constructor_murelovrafilter_new(
        plugins_murel::ffi::buffer_from(plugins_murel::ffi::lower_settings(settings)), &status);
    require(status, "new");
    return handle;
}

void release(uint64_t handle) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_free_murelovrafilter(handle, &status);
    require(status, "free");
}

FfiBuffer descriptor(const int16_t* samples, size_t n) {
    const NativeInt16BufferMut d{static_cast<uint64_t>(reinterpret_cast<uintptr_t>(samples)), n};
    return plugins_murel::ffi::buffer_from(plugins_murel::ffi::lower_native_buffer(d));
}

void process(uint64_t handle, const int16_t* in, int16_t* out, size_t n) {
    FfiCallStatus status = freshStatus();
    plugins_murel_ffi_fn_clone_murelovrafilter(handle, &status);
    plugins_murel_ffi_fn_method_murelovrafilter_process(handle, descriptor(in, n), descriptor(out, n), &status);
    require(status, "process");
}

using bench_host::residentKiB;
using bench_host::threadCpuSeconds;

std::vector<int16_t> testSignal(uint32_t rate) { return bench_host::testSignal(rate, 1.0); }

struct Startup {
    double firstMs;
    double secondMs;
    double firstCpuMs;
    double secondCpuMs;
    double oneFilterKiB;
    double hundredFiltersKiB;
};

// Filters at 48000 Hz in the VoiceIsolation mode, each cleaning a few frames so that
// its buffers are touched.
const Startup& startup() {
    static const Startup measured = [] {
        const std::vector<int16_t> signal = testSignal(48000);
        std::vector<int16_t> out(480);
        auto warm = [&](uint64_t handle) {
            for (size_t i = 0; i < 5; ++i) {
                process(handle, signal.data() + 480 * i, out.data(), 480);
            }
        };
        Startup s{};
        const double before = residentKiB();
        std::vector<uint64_t> filters;
        auto t0 = Clock::now();
        double c0 = threadCpuSeconds();
        filters.push_back(create(OvraMode::VoiceIsolation, 48000));
        s.firstMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        s.firstCpuMs = 1000 * (threadCpuSeconds() - c0);
        warm(filters.back());
        s.oneFilterKiB = residentKiB() - before;
        t0 = Clock::now();
        c0 = threadCpuSeconds();
        filters.push_back(create(OvraMode::VoiceIsolation, 48000));
        s.secondMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        s.secondCpuMs = 1000 * (threadCpuSeconds() - c0);
        warm(filters.back());
        while (filters.size() < kFilterCount) {
            filters.push_back(create(OvraMode::VoiceIsolation, 48000));
            warm(filters.back());
        }
        s.hundredFiltersKiB = residentKiB() - before;
        for (uint64_t f : filters) {
            release(f);
        }
        return s;
    }();
    return measured;
}

void BM_FilterStartup(benchmark::State& state) {
    const Startup& s = startup();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.firstMs);
    }
    state.counters["first_filter_ms"] = s.firstMs;
    state.counters["second_filter_ms"] = s.secondMs;
    state.counters["first_filter_cpu_ms"] = s.firstCpuMs;
    state.counters["second_filter_cpu_ms"] = s.secondCpuMs;
    state.counters["rss_1_filter_MiB"] = s.oneFilterKiB / 1024.0;
    state.counters["rss_100_filters_MiB"] = s.hundredFiltersKiB / 1024.0;
    state.counters["rss_per_extra_filter_KiB"] = (s.hundredFiltersKiB - s.oneFilterKiB) / (kFilterCount - 1);
}
BENCHMARK(BM_FilterStartup)->Iterations(1);

void BM_FilterStream(benchmark::State& state) {
    startup();
    const auto mode = static_cast<OvraMode>(state.range(0));
    const auto rate = static_cast<uint32_t>(state.range(1));
    const size_t frame = rate / 100;
    const std::vector<int16_t> signal = testSignal(rate);
    std::vector<int16_t> out(frame);
    const uint64_t handle = create(mode, rate);
    size_t position = 0;
    const auto start = Clock::now();
    const double cpuStart = threadCpuSeconds();
    for (auto _ : state) {
        process(handle, signal.data() + position, out.data(), frame);
        position = (position + frame) % (signal.size() - signal.size() % frame);
        benchmark::DoNotOptimize(out.data());
    }
    const double cpu = threadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    release(handle);
    state.SetLabel(mode == OvraMode::VoiceIsolation ? "VoiceIsolation" : "VoiceIsolationTelephony");
    // Seconds of processing per second of audio: CPU time of the calling thread (what a
    // stream costs), and wall time (which a busy machine inflates).
    const double audio = static_cast<double>(state.iterations()) * 0.010;
    state.counters["RTF"] = cpu / audio;
    state.counters["RTF_wall"] = wall / audio;
}
BENCHMARK(BM_FilterStream)
    ->ArgNames({"mode", "rate"})
    ->ArgsProduct({{static_cast<int64_t>(OvraMode::VoiceIsolation),
                    static_cast<int64_t>(OvraMode::VoiceIsolationTelephony)},
                   {8000, 16000, 48000}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
