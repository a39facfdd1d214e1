// Per-frame call time of running streams while other calls come and go, as on a server:
// --streams threads (default 7) each clean a 48000 Hz stream in real time, one 10 ms
// frame per 10 ms, while one more thread makes and frees filters back to back (each
// cleans one frame, so that it is a whole session). Every process call of the streams is
// timed on the wall clock, which is what a stalled call costs its caller; the table shows
// the median over rounds of each round's percentiles, and how many filters the churning
// thread made per second. With several --library options the builds take turns round by
// round, so that other work on the machine slows them alike.
//
//   bench_binding_session_churn [--library PATH]... [--seconds S] [--rounds N] [--streams T]
//
// Default library: libmurel.so beside this program.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ffi_host.h"

namespace {

using bench_host::median;
using bench_host::Mode;

constexpr uint32_t kRate = 48000;
constexpr size_t kFrame = kRate / 100;
constexpr int kWarmFrames = 20;

struct Round {
    double p50Ms = 0, p99Ms = 0, p999Ms = 0, maxMs = 0, churnPerSecond = 0;
};

double percentile(std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0.0;
    const size_t i = std::min(sorted.size() - 1, static_cast<size_t>(q * static_cast<double>(sorted.size())));
    return sorted[i];
}

Round runRound(const bench_host::Library& lib, const std::vector<int16_t>& signal, int streams, double seconds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false}, stop{false};
    std::vector<std::vector<double>> times(streams);
    std::vector<std::thread> threads;
    for (int t = 0; t < streams; ++t) {
        threads.emplace_back([&, t] {
            const uint64_t filter = lib.create(Mode::VoiceIsolation, kRate);
            std::vector<int16_t> out(kFrame);
            size_t position = static_cast<size_t>(t) * 7 * kFrame % signal.size();
            auto next = [&] {
                if (position + kFrame > signal.size()) position = 0;
                const int16_t* in = signal.data() + position;
                position += kFrame;
                return in;
            };
            for (int i = 0; i < kWarmFrames; ++i) lib.process(filter, next(), out.data(), kFrame);
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            auto tick = std::chrono::steady_clock::now();
            const size_t frames = static_cast<size_t>(seconds * 100);
            times[t].reserve(frames);
            for (size_t i = 0; i < frames; ++i) {
                const int16_t* in = next();
                const auto start = std::chrono::steady_clock::now();
                lib.process(filter, in, out.data(), kFrame);
                const auto end = std::chrono::steady_clock::now();
                times[t].push_back(std::chrono::duration<double, std::milli>(end - start).count());
                tick += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(tick);
            }
            lib.release(filter);
        });
    }
    while (ready.load() < streams) std::this_thread::yield();

    long made = 0;
    std::thread churn([&] {
        std::vector<int16_t> out(kFrame);
        while (!stop.load()) {
            const uint64_t filter = lib.create(Mode::VoiceIsolation, kRate);
            lib.process(filter, signal.data(), out.data(), kFrame);
            lib.release(filter);
            ++made;
        }
    });
    const double start = bench_host::wallSeconds();
    go.store(true);
    for (auto& th : threads) th.join();
    const double wall = bench_host::wallSeconds() - start;
    stop.store(true);
    churn.join();

    std::vector<double> all;
    for (const auto& t : times) all.insert(all.end(), t.begin(), t.end());
    std::sort(all.begin(), all.end());
    return Round{percentile(all, 0.5), percentile(all, 0.99), percentile(all, 0.999), all.empty() ? 0.0 : all.back(),
                 static_cast<double>(made) / wall};
}

}  // namespace

int main(int argc, char** argv) {
    const bench_host::Arguments args = bench_host::parseArguments(
        argc, argv, {{"seconds", 20.0}, {"rounds", 5}, {"streams", 7}},
        "[--library PATH]... [--seconds S] [--rounds N] [--streams T]");
    const double seconds = std::max(1.0, args["seconds"]);
    const int rounds = std::max(1, static_cast<int>(args["rounds"]));
    const int streams = std::max(1, static_cast<int>(args["streams"]));

    std::vector<std::unique_ptr<bench_host::Library>> libraries;
    for (const std::string& path : args.libraries) libraries.push_back(std::make_unique<bench_host::Library>(path));
    const std::vector<int16_t> signal = bench_host::testSignal(kRate, 1.0);

    std::vector<std::vector<Round>> results(libraries.size());
    for (int r = 0; r < rounds; ++r) {
        for (size_t l = 0; l < libraries.size(); ++l) {
            results[l].push_back(runRound(*libraries[l], signal, streams, seconds));
        }
    }

    std::printf("per-frame process call, %d streams of %u Hz in real time, one thread making and freeing filters;\n"
                "medians of %d rounds of %.0f s (ms of wall time)\n",
                streams, kRate, rounds, seconds);
    std::printf("%-48s %8s %8s %8s %8s %10s\n", "library", "p50", "p99", "p99.9", "max", "filters/s");
    for (size_t l = 0; l < libraries.size(); ++l) {
        std::vector<double> p50, p99, p999, mx, churn;
        for (const Round& round : results[l]) {
            p50.push_back(round.p50Ms);
            p99.push_back(round.p99Ms);
            p999.push_back(round.p999Ms);
            mx.push_back(round.maxMs);
            churn.push_back(round.churnPerSecond);
        }
        std::string name = args.libraries[l];
        if (name.size() > 48) name = "..." + name.substr(name.size() - 45);
        std::printf("%-48s %8.3f %8.3f %8.3f %8.3f %10.0f\n", name.c_str(), median(p50), median(p99), median(p999),
                    median(mx), median(churn));
    }
    return 0;
}
