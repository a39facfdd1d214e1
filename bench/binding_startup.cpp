// Start-up cost of filters, as a host sees it through the exported interface:
//   first   the first filter of a fresh process (global initialisation, container parsing,
//           weight loading, converters designed), wall time and the thread's CPU time;
//   further each filter after it (median and slowest of --filters of them);
//   KiB/filter  resident memory that each further filter adds once it has cleaned a few
//           frames (so that its buffers are touched).
// Each (mode, rate) runs in fresh processes, --rounds times; with several --library
// options the builds take turns round by round, so that a busy machine slows them alike.
//
//   bench_binding_startup [--library PATH]... [--rounds N] [--filters N]
//
// Default library: libmurel.so beside this program.

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ffi_host.h"

namespace {

using bench_host::median;
using bench_host::Mode;
using Config = bench_host::StreamSettings;

// Resampled streams (48000 and 16000 Hz for the 32000 Hz voice-isolation networks, 8000
// and 48000 Hz for telephony) and each mode at its networks' working rate.
const Config kConfigs[] = {{Mode::VoiceIsolation, 48000},          {Mode::VoiceIsolation, 16000},
                           {Mode::VoiceIsolation, 32000},          {Mode::VoiceIsolationTelephony, 16000},
                           {Mode::VoiceIsolationTelephony, 8000},  {Mode::VoiceIsolationTelephony, 48000}};

struct Sample {
    double firstMs = 0, firstCpuMs = 0, furtherMedianMs = 0, furtherMaxMs = 0, kibPerFilter = 0;
};


// In the child process: measure and print one line of numbers.
int child(const std::string& library, Mode mode, uint32_t rate, int filters) {
    bench_host::Library lib(library);
    const size_t frame = rate / 100;
    const std::vector<int16_t> signal = bench_host::testSignal(rate, 0.05);
    std::vector<int16_t> out(frame);
    auto warm = [&](uint64_t f) {
        for (size_t i = 0; i + frame <= signal.size(); i += frame) lib.process(f, signal.data() + i, out.data(), frame);
    };

    std::vector<uint64_t> made;
    double w0 = bench_host::wallSeconds(), c0 = bench_host::threadCpuSeconds();
    made.push_back(lib.create(mode, rate));
    Sample s;
    s.firstMs = 1000 * (bench_host::wallSeconds() - w0);
    s.firstCpuMs = 1000 * (bench_host::threadCpuSeconds() - c0);
    warm(made.back());

    const double rssAfterFirst = bench_host::residentKiB();
    std::vector<double> further;
    for (int i = 0; i < filters; ++i) {
        w0 = bench_host::wallSeconds();
        made.push_back(lib.create(mode, rate));
        further.push_back(1000 * (bench_host::wallSeconds() - w0));
        warm(made.back());
    }
    s.furtherMedianMs = median(further);
    s.furtherMaxMs = further.empty() ? 0 : *std::max_element(further.begin(), further.end());
    s.kibPerFilter = filters > 0 ? (bench_host::residentKiB() - rssAfterFirst) / filters : 0;
    for (uint64_t f : made) lib.release(f);
    std::printf("%f %f %f %f %f\n", s.firstMs, s.firstCpuMs, s.furtherMedianMs, s.furtherMaxMs, s.kibPerFilter);
    return 0;
}

Sample runChild(const std::string& self, const std::string& library, const Config& c, int filters) {
    const std::string command = "'" + self + "' --child '" + library + "' " +
                                std::to_string(static_cast<int>(c.mode)) + " " + std::to_string(c.rate) + " " +
                                std::to_string(filters);
    FILE* p = popen(command.c_str(), "r");
    Sample s;
    if (p == nullptr ||
        std::fscanf(p, "%lf %lf %lf %lf %lf", &s.firstMs, &s.firstCpuMs, &s.furtherMedianMs, &s.furtherMaxMs,
                    &s.kibPerFilter) != 5) {
        bench_host::fail("child failed: " + command);
    }
    pclose(p);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--child") {
        return child(argv[2], static_cast<Mode>(std::atoi(argv[3])), static_cast<uint32_t>(std::atoi(argv[4])),
                     std::atoi(argv[5]));
    }
    const bench_host::Arguments args = bench_host::parseArguments(argc, argv, {{"rounds", 5}, {"filters", 30}},
                                                                  "[--library PATH]... [--rounds N] [--filters N]");
    const std::vector<std::string>& libraries = args.libraries;
    const int rounds = std::max(1, static_cast<int>(args["rounds"]));
    const int filters = std::max(1, static_cast<int>(args["filters"]));
    const std::string self = bench_host::selfPath();

    std::printf("medians of %d rounds; further = %d filters after the first, each in a fresh process per round\n",
                rounds, filters);
    std::printf("%-24s %6s  %-40s %9s %9s %11s %11s %11s\n", "mode", "rate", "library", "first_ms", "first_cpu",
                "further_ms", "further_max", "KiB/filter");
    for (const Config& c : kConfigs) {
        std::vector<std::vector<Sample>> samples(libraries.size());
        for (int r = 0; r < rounds; ++r) {
            for (size_t l = 0; l < libraries.size(); ++l) samples[l].push_back(runChild(self, libraries[l], c, filters));
        }
        for (size_t l = 0; l < libraries.size(); ++l) {
            auto pick = [&](double Sample::*field) {
                std::vector<double> v;
                for (const Sample& s : samples[l]) v.push_back(s.*field);
                return median(v);
            };
            std::string name = libraries[l];
            if (name.size() > 40) name = "..." + name.substr(name.size() - 37);
            std::printf("%-24s %6u  %-40s %9.1f %9.1f %11.2f %11.2f %11.0f\n", bench_host::modeName(c.mode), c.rate,
                        name.c_str(), pick(&Sample::firstMs), pick(&Sample::firstCpuMs), pick(&Sample::furtherMedianMs),
                        pick(&Sample::furtherMaxMs), pick(&Sample::kibPerFilter));
        }
        std::fflush(stdout);
    }
    return 0;
}
