#pragma once

// A host of libmurel.so for the benchmark programs that compare builds: the library is
// opened at run time from a path, so one benchmark binary can drive today's build and an
// older one side by side in the same run. Calls go through the exported interface with
// the same wire bytes a host sends (big-endian fields, buffers allocated with malloc,
// which the library frees when it consumes them).

#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "murel_ffi.h"

namespace bench_host {

enum class Mode : int32_t { VoiceIsolation = 1, VoiceIsolationTelephony = 2 };

// A stream's settings: the mode and the host's sample rate (10 ms frames).
struct StreamSettings {
    Mode mode;
    uint32_t rate;
};

inline const char* modeName(Mode mode) {
    return mode == Mode::VoiceIsolation ? "VoiceIsolation" : "VoiceIsolationTelephony";
}

[[noreturn]] inline void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(2);
}

// The running program's path, for starting copies of it.
inline std::string selfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        fail("cannot find this program");
    }
    return std::string(path, static_cast<size_t>(n));
}

inline double median(std::vector<double> v) {
    if (v.empty()) {
        return 0.0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Command line of the comparing programs: "--library PATH" any number of times (default:
// libmurel.so beside the program) and numeric options "--NAME VALUE" for the names the
// program gives with their defaults. Anything else: the usage text and exit.
struct Arguments {
    std::vector<std::string> libraries;
    std::vector<std::pair<std::string, double>> numbers;

    double operator[](const std::string& name) const {
        for (const auto& n : numbers) {
            if (n.first == name) return n.second;
        }
        fail("no option " + name);
    }
};

inline std::string defaultLibrary();

inline Arguments parseArguments(int argc, char** argv, std::vector<std::pair<std::string, double>> numbers,
                                const char* usage) {
    Arguments parsed{{}, std::move(numbers)};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        bool known = false;
        if (a == "--library" && i + 1 < argc) {
            parsed.libraries.push_back(argv[++i]);
            known = true;
        }
        for (auto& n : parsed.numbers) {
            if (!known && a == "--" + n.first && i + 1 < argc) {
                n.second = std::atof(argv[++i]);
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "usage: %s %s\n", argv[0], usage);
            std::exit(2);
        }
    }
    if (parsed.libraries.empty()) parsed.libraries.push_back(defaultLibrary());
    return parsed;
}

// libmurel.so beside the running program (benchmarks are built into the build tree's root).
inline std::string defaultLibrary() {
    const std::string self = selfPath();
    return self.substr(0, self.rfind('/') + 1) + "libmurel.so";
}

class Library {
public:
    explicit Library(const std::string& path) {
        // RTLD_LOCAL: two builds of the library can live in one process without mixing.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            fail("cannot open " + path + ": " + dlerror());
        }
        bind(newFilter, "plugins_murel_ffi_fn_constructor_murelovrafilter_new");
        bind(cloneFilter, "plugins_murel_ffi_fn_clone_murelovrafilter");
        bind(freeFilter, "plugins_murel_ffi_fn_free_murelovrafilter");
        bind(processFilter, "plugins_murel_ffi_fn_method_murelovrafilter_process");
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    uint64_t create(Mode mode, uint32_t rate, uint8_t durationMs = 10, float level = 100.0f) const {
        std::vector<uint8_t> wire;
        putU32(wire, static_cast<uint32_t>(mode));
        putU32(wire, rate);
        wire.push_back(durationMs);
        uint32_t bits;
        std::memcpy(&bits, &level, sizeof bits);
        putU32(wire, bits);
        FfiCallStatus status{};
        const uint64_t filter = newFilter(toBuffer(wire), &status);
        check(status, "new");
        return filter;
    }

    void release(uint64_t filter) const {
        FfiCallStatus status{};
        freeFilter(filter, &status);
        check(status, "free");
    }

    // Each method call consumes one reference to the filter: take one for it first.
    void process(uint64_t filter, const int16_t* in, int16_t* out, size_t n) const {
        FfiCallStatus status{};
        cloneFilter(filter, &status);
        check(status, "clone");
        processFilter(filter, descriptor(in, n), descriptor(out, n), &status);
        check(status, "process");
    }

private:
    template <typename F>
    void bind(F& fn, const char* name) {
        fn = reinterpret_cast<F>(dlsym(handle, name));
        if (fn == nullptr) {
            fail(std::string("missing symbol ") + name);
        }
    }

    static void putU32(std::vector<uint8_t>& wire, uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) wire.push_back(static_cast<uint8_t>(v >> shift));
    }

    static FfiBuffer toBuffer(const std::vector<uint8_t>& bytes) {
        auto* data = static_cast<uint8_t*>(std::malloc(bytes.size()));
        std::memcpy(data, bytes.data(), bytes.size());
        return FfiBuffer{bytes.size(), bytes.size(), data};
    }

    static FfiBuffer descriptor(const int16_t* samples, size_t n) {
        std::vector<uint8_t> wire;
        const auto address = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(samples));
        putU32(wire, static_cast<uint32_t>(address >> 32));
        putU32(wire, static_cast<uint32_t>(address));
        putU32(wire, static_cast<uint32_t>(static_cast<uint64_t>(n) >> 32));
        putU32(wire, static_cast<uint32_t>(n));
        return toBuffer(wire);
    }

    static void check(const FfiCallStatus& status, const char* what) {
        if (status.code != 0) {
            fail(std::string(what) + " failed with code " + std::to_string(status.code));
        }
    }

    void* handle = nullptr;
    uint64_t (*newFilter)(FfiBuffer, FfiCallStatus*) = nullptr;
    uint64_t (*cloneFilter)(uint64_t, FfiCallStatus*) = nullptr;
    void (*freeFilter)(uint64_t, FfiCallStatus*) = nullptr;
    void (*processFilter)(uint64_t, FfiBuffer, FfiBuffer, FfiCallStatus*) = nullptr;
};

// A voiced tone with noise: the networks' cost does not depend on content, but the
// energy trackers skip frames of silence.
inline std::vector<int16_t> testSignal(uint32_t rate, double seconds) {
    std::vector<int16_t> v(static_cast<size_t>(rate * seconds));
    uint32_t seed = 1;
    for (size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        v[i] = static_cast<int16_t>(5000 * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 3 * t)) +
                                    static_cast<double>(static_cast<int>(seed >> 20) - 2048));
    }
    return v;
}

inline double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

inline double residentKiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
}

}  // namespace bench_host
