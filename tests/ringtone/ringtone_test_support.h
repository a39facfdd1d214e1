/*
 * Supplies the model bytes and synthetic test signals used by the ringtone tests. Model containers
 * are read whole from disk once and kept in function-local statics, so every caller gets a
 * reference to the same bytes. Variants come from running a Python script with the given
 * arguments; the result is read, its temporary file is deleted, and it is cached per argument
 * string. Signals are generated as float samples from a seeded mt19937, so repeated calls with the
 * same arguments give the same samples. toInt16 clamps and rounds them for the int16 entry points.
 */
#pragma once

// Ringtone model containers and test signals shared by the ringtone and canceller tests.
// The committed detector lives in models/ringtone; variants of it (broken settings, a
// network with a fixed output) are written at test time by tools/ringtone/make_test_container.py.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace murel_test {

// Binary mode keeps every byte as stored. A file that cannot be opened throws std::runtime_error
// naming the path.
inline std::vector<uint8_t> readFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::filesystem::path ringtoneModelPath() {
    return std::filesystem::path(MUREL_SOURCE_DIR) / "models" / "ringtone" / "MUREL_RINGTONE_V1.oxu";
}

inline const std::vector<uint8_t>& ringtoneModel() {
    static const std::vector<uint8_t> bytes = readFileBytes(ringtoneModelPath());
    return bytes;
}

// The committed model rewritten by make_test_container.py with `arguments`.
inline const std::vector<uint8_t>& ringtoneVariant(const std::string& arguments) {
    // References handed out stay valid because std::map never moves its nodes on insertion.
    // Repeated arguments therefore return the bytes of the first run without calling the script
    // again.
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto found = cache.find(arguments);
    if (found != cache.end()) {
        return found->second;
    }
    // The process id plus a running counter keeps temporary file names distinct across calls and
    // across test processes that run at the same time.
    static int counter = 0;
    const std::filesystem::path out = std::filesystem::path(MUREL_BINARY_DIR) /
                                      ("ringtone_test_" + std::to_string(::getpid()) + "_" +
                                       std::to_string(counter++) + ".oxu");
    const std::string command = std::string(MUREL_PYTHON " '") + MUREL_SOURCE_DIR +
                                "/tools/ringtone/make_test_container.py' --out '" + out.string() + "' " + arguments;
    // A nonzero status from std::system throws with the full command line, so the failing
    // invocation is visible.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("make_test_container.py failed: " + command);
    }
    std::vector<uint8_t> bytes = readFileBytes(out);
    std::filesystem::remove(out);
    return cache.emplace(arguments, std::move(bytes)).first->second;
}

// A North American ring (440 Hz + 480 Hz, peak 2 × ringAmplitude) over uniform white noise
// of the given amplitude; the ring sounds in [ringStart, ringEnd) seconds.
inline std::vector<float> ringOverNoise(int rate, double seconds, double ringStart, double ringEnd,
                                        double ringAmplitude, double noiseAmplitude, unsigned seed = 1) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(-1.0, 1.0);
    // The sample count truncates seconds × rate; for example, 4.0 × 48000 gives 192000.
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> x(n);
    const double pi = 3.14159265358979323846;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        double v = noiseAmplitude * uniform(generator);
        // The ring window is half-open. Each tone has amplitude ringAmplitude, so with 3000 the
        // sum peaks near 6000 before noise is added.
        if (t >= ringStart && t < ringEnd) {
            v += ringAmplitude * (std::sin(2 * pi * 440 * t) + std::sin(2 * pi * 480 * t));
        }
        x[i] = static_cast<float>(v);
    }
    return x;
}

// Voiced syllables (a glottal pulse train with gliding pitch through two moving formant
// resonators, 120 to 300 ms with pauses) over uniform white noise: speech enough for a
// ringtone detector to have to keep quiet.
inline std::vector<float> speechLikeOverNoise(int rate, double seconds, double speechAmplitude,
                                              double noiseAmplitude, unsigned seed = 2) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const double pi = 3.14159265358979323846;
    const size_t n = static_cast<size_t>(seconds * rate);
    std::vector<float> x(n, 0.0f);
    // The first syllable starts after 0.1 s, so the signal opens with noise only.
    size_t pos = static_cast<size_t>(0.1 * rate);
    while (pos < n) {
        // Syllables last 0.12 to 0.30 s, which is 5760 to 14400 samples at 48000 Hz.
        const size_t length = static_cast<size_t>((0.12 + 0.18 * uniform(generator)) * rate);
        const double f0Start = 90 + 160 * uniform(generator);
        // The pitch glides linearly from f0Start to f0End, which lies between 0.7 and 1.3 times
        // f0Start.
        const double f0End = f0Start * (0.7 + 0.6 * uniform(generator));
        const double formants[2][2] = {{300 + 600 * uniform(generator), 300 + 600 * uniform(generator)},
                                       {900 + 1600 * uniform(generator), 900 + 1600 * uniform(generator)}};
        double phase = 0.0;
        double y1[2] = {0, 0}, y2[2] = {0, 0};
        for (size_t i = 0; i < length && pos + i < n; ++i) {
            const double u = static_cast<double>(i) / length;
            // A phase accumulator advances by f0/rate each sample. Each wrap past 1.0 emits a
            // single unit impulse, so pulses arrive f0 times per second.
            phase += (f0Start + (f0End - f0Start) * u) / rate;
            double v = 0.0;
            if (phase >= 1.0) {
                phase -= 1.0;
                v = 1.0;
            }
            for (int k = 0; k < 2; ++k) {
                const double f = formants[k][0] + (formants[k][1] - formants[k][0]) * u;
                const double r = 0.97;
                // This is a two-pole resonator at frequency f with pole radius r. The second
                // resonator takes the first's output, scaled by (1 − r), as its input.
                const double y = v + 2 * r * std::cos(2 * pi * f / rate) * y1[k] - r * r * y2[k];
                y2[k] = y1[k];
                y1[k] = y;
                v = y * (1 - r);
            }
            // The sin(pi·u) envelope rises from zero and falls back to zero over each syllable.
            x[pos + i] = static_cast<float>(speechAmplitude * v * std::sin(pi * u));
        }
        // A pause of 0.05 to 0.30 s follows each syllable.
        pos += length + static_cast<size_t>((0.05 + 0.25 * uniform(generator)) * rate);
    }
    // Noise is drawn from the same generator after all syllables, so the noise samples depend on
    // how many random draws the syllables used.
    std::uniform_real_distribution<double> noise(-1.0, 1.0);
    for (float& v : x) v += static_cast<float>(noiseAmplitude * noise(generator));
    return x;
}

inline std::vector<int16_t> toInt16(const std::vector<float>& x) {
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // Values are clamped before rounding so out-of-range samples saturate rather than
        // overflowing the cast; for example, 40000.0 becomes 32767.
        out[i] = static_cast<int16_t>(std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, x[i]))));
    }
    return out;
}

inline double energy(const std::vector<int16_t>& x, size_t begin, size_t end) {
    double sum = 0.0;
    // The sum covers the half-open range [begin, end), cut at the vector size. An empty or
    // out-of-range window gives 0.
    for (size_t i = begin; i < end && i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    return sum;
}

}  // namespace murel_test
