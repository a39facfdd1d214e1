// Many streams at once, as a server cleaning many tracks runs them: T filters on T threads
// of one process, beside the same T filters as T separate processes (what the hardware
// gives, shared caches and clock limits included). Each stream cleans --seconds of audio
// in 10 ms frames; the filters are created and warmed up before the clock starts, and all
// streams start together. Total x realtime = T x seconds of audio / wall time until the
// last stream is done. Threads and processes take turns round by round (and so do the
// builds given with --library), so that other work on the machine slows them alike; the
// table shows medians and the threads/processes ratio.
//
//   bench_binding_multistream [--library PATH]... [--seconds S] [--rounds N] [--max-streams T]
//
// T runs over 1, 2, 4, ... and the core count (or --max-streams). Default library:
// libmurel.so beside this program.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ffi_host.h"

namespace {

using bench_host::median;
using bench_host::Mode;
using Config = bench_host::StreamSettings;

const Config kConfigs[] = {{Mode::VoiceIsolation, 48000}, {Mode::VoiceIsolationTelephony, 16000}};
constexpr int kWarmFrames = 50;

// One stream: a filter cleaning the signal frame by frame, from the start again when it
// runs out.
class Stream {
public:
    Stream(const bench_host::Library& lib, const Config& c, const std::vector<int16_t>& signal)
        : lib(lib), signal(signal), frame(c.rate / 100), out(frame), filter(lib.create(c.mode, c.rate)) {
        run(kWarmFrames);
    }
    ~Stream() { lib.release(filter); }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void run(size_t frames) {
        for (size_t i = 0; i < frames; ++i) {
            if (position + frame > signal.size()) position = 0;
            lib.process(filter, signal.data() + position, out.data(), frame);
            position += frame;
        }
    }

private:
    const bench_host::Library& lib;
    const std::vector<int16_t>& signal;
    size_t frame;
    std::vector<int16_t> out;
    uint64_t filter;
    size_t position = 0;
};

// T streams on T threads; returns the wall time from the common start to the last end.
double threadsWall(const bench_host::Library& lib, const Config& c, const std::vector<int16_t>& signal, int streams,
                   size_t frames) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < streams; ++t) {
        threads.emplace_back([&] {
            Stream s(lib, c, signal);
            ready.fetch_add(1);
            while (!go.load()) std::this_thread::yield();
            s.run(frames);
        });
    }
    while (ready.load() < streams) std::this_thread::yield();
    const double start = bench_host::wallSeconds();
    go.store(true);
    for (auto& th : threads) th.join();
    return bench_host::wallSeconds() - start;
}

// In a child process: one stream; says 'r' when ready, runs on the byte that follows.
int child(const std::string& library, Mode mode, uint32_t rate, size_t frames) {
    bench_host::Library lib(library);
    const Config c{mode, rate};
    const std::vector<int16_t> signal = bench_host::testSignal(rate, 1.0);
    Stream s(lib, c, signal);
    char byte = 'r';
    if (write(STDOUT_FILENO, &byte, 1) != 1 || read(STDIN_FILENO, &byte, 1) != 1) return 1;
    s.run(frames);
    byte = 'd';
    return write(STDOUT_FILENO, &byte, 1) == 1 ? 0 : 1;
}

// T streams as T processes; the wall time from the common start to the last end.
double processesWall(const std::string& self, const std::string& library, const Config& c, int streams,
                     size_t frames) {
    struct Child {
        pid_t pid;
        int toChild, fromChild;
    };
    std::vector<Child> children;
    const std::string mode = std::to_string(static_cast<int>(c.mode)), rate = std::to_string(c.rate),
                      count = std::to_string(frames);
    for (int t = 0; t < streams; ++t) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) bench_host::fail("pipe failed");
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(down[0], STDIN_FILENO);
            dup2(up[1], STDOUT_FILENO);
            close(down[0]), close(down[1]), close(up[0]), close(up[1]);
            execl(self.c_str(), self.c_str(), "--child", library.c_str(), mode.c_str(), rate.c_str(), count.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(down[0]), close(up[1]);
        children.push_back({pid, down[1], up[0]});
    }
    char byte = 0;
    for (const Child& ch : children) {
        if (read(ch.fromChild, &byte, 1) != 1) bench_host::fail("a stream process failed to start");
    }
    const double start = bench_host::wallSeconds();
    for (const Child& ch : children) {
        if (write(ch.toChild, "g", 1) != 1) bench_host::fail("a stream process went away");
    }
    for (const Child& ch : children) {
        if (read(ch.fromChild, &byte, 1) != 1) bench_host::fail("a stream process failed");
    }
    const double wall = bench_host::wallSeconds() - start;
    for (const Child& ch : children) {
        close(ch.toChild), close(ch.fromChild);
        int status = 0;
        waitpid(ch.pid, &status, 0);
    }
    return wall;
}


}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") {
        return child(argv[2], static_cast<Mode>(std::atoi(argv[3])), static_cast<uint32_t>(std::atoi(argv[4])),
                     std::strtoul(argv[5], nullptr, 10));
    }
    const bench_host::Arguments args = bench_host::parseArguments(
        argc, argv, {{"seconds", 30.0}, {"rounds", 3}, {"max-streams", static_cast<double>(std::thread::hardware_concurrency())}},
        "[--library PATH]... [--seconds S] [--rounds N] [--max-streams T]");
    const std::vector<std::string>& libraries = args.libraries;
    const double seconds = std::max(0.1, args["seconds"]);
    const int rounds = std::max(1, static_cast<int>(args["rounds"]));
    const int maxStreams = std::max(1, static_cast<int>(args["max-streams"]));
    const std::string self = bench_host::selfPath();

    std::vector<int> counts;
    for (int t = 1; t < maxStreams; t *= 2) counts.push_back(t);
    counts.push_back(maxStreams);
    const size_t frames = static_cast<size_t>(seconds * 100);

    std::printf("total x realtime, medians of %d rounds of %.0f s of audio per stream\n", rounds, seconds);
    std::printf("%-24s %6s  %-40s %3s %10s %10s %7s\n", "mode", "rate", "library", "T", "threads", "processes",
                "ratio");
    for (const Config& c : kConfigs) {
        const std::vector<int16_t> signal = bench_host::testSignal(c.rate, 1.0);
        for (int streams : counts) {
            for (const std::string& library : libraries) {
                bench_host::Library lib(library);
                std::vector<double> th, pr, ratio;
                for (int r = 0; r < rounds; ++r) {
                    const double audio = streams * seconds;
                    th.push_back(audio / threadsWall(lib, c, signal, streams, frames));
                    pr.push_back(audio / processesWall(self, library, c, streams, frames));
                    ratio.push_back(th.back() / pr.back());
                }
                std::string name = library;
                if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
                std::printf("%-24s %6u  %-40s %3d %10.0f %10.0f %7.2f\n", bench_host::modeName(c.mode), c.rate,
                            name.c_str(), streams, median(th), median(pr), median(ratio));
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
