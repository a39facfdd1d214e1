// Runs the noise-cancellation processor over fixed synthetic test signals for a set of
// stream geometries, levels and frame flags, and writes every output sample and every
// frame's statistics record as raw bytes. Two builds that produce the same file clean
// identically; a refactoring of the frame path is checked with `cmp` on the two dumps.
//
//   murel_nc_dump OUT.bin [--only NAME]
//
// Cases: the two built-in containers (models/) on int16 and float streams at several rates,
// frame lengths and suppression levels (statistics on and off, ringtone and background-speaker
// flags switched on part of the stream), and a deep-filter container made from the test network
// tests/nc/data/df/small_161.onnx; then every mode (the two containers and the deep filter) at
// every stream rate and frame length, 4 s each. A stream that is refused at construction writes
// the refusal's text instead. One line per case goes to stdout: name, samples, FNV-1a hash.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model_container/oxu_test_packer.h"
#include "murel_nc_processor.h"
#include "nc/df_test_containers.h"

namespace {

using namespace MUREL::Audio;
using NoiseCancellation::PerFrameConfigurationSupplier;
using NoiseCancellation::ResultHandlerWithStats;
using Frame = PerFrameConfigurationSupplier::value_type;

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("cannot read " + path);
    return bytes;
}

// Deterministic generator (no library distributions, whose output may differ between
// standard libraries).
struct Lcg {
    uint64_t state;
    double uniform() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) * (1.0 / 9007199254740992.0);
    }
    double noise() { return uniform() * 2.0 - 1.0; }
};

// Seconds of a signal in the unit scale at rate: near silence (freezes the level tracker),
// noise, harmonic "voiced" bursts over noise with a slow swell, and a loud clipped stretch.
std::vector<double> testSignal(uint32_t rate, double seconds) {
    Lcg rng{rate};
    const size_t n = static_cast<size_t>(rate * seconds);
    std::vector<double> x(n);
    double pink = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        pink = 0.97 * pink + 0.03 * rng.noise();
        const double segment = std::fmod(t, 4.0);
        double v;
        if (segment < 0.6) {
            v = 2e-5 * rng.noise();
        } else if (segment < 1.4) {
            v = 0.2 * pink + 0.01 * rng.noise();
        } else if (segment < 3.6) {
            const double f0 = 140.0 + 30.0 * std::sin(2.0 * M_PI * 0.7 * t);
            double voiced = 0.0;
            for (int h = 1; h <= 12; ++h) voiced += std::sin(2.0 * M_PI * f0 * h * t) / h;
            const double swell = 0.5 + 0.5 * std::sin(2.0 * M_PI * 3.0 * t);
            v = 0.25 * swell * voiced + 0.08 * pink;
        } else {
            v = 1.3 * std::sin(2.0 * M_PI * 330.0 * t) + 0.1 * rng.noise();
        }
        x[i] = v;
    }
    return x;
}

uint64_t fnv(const void* data, size_t n, uint64_t h) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

struct Case {
    std::string name;
    const std::vector<uint8_t>* image;
    uint32_t rate;
    uint32_t ms;
    bool floatStream;
    float level;
    bool stats;
    bool flags;  // ringtone and background-speaker flags on parts of the stream
    double seconds = 12.0;
};

template <typename T>
void runCase(const Case& c, std::ofstream& out) {
    using Handler = ResultHandlerWithStats<T>;
    using Value = typename Handler::value_type;
    size_t frameIndex = 0;
    auto supplier = std::make_shared<
        MUREL::InheritedLambdaForSupplier<PerFrameConfigurationSupplier, std::function<Frame()>>>([&] {
        Frame f;
        f.skipPerFrameStats = !c.stats;
        f.publishSessionStats = c.stats && frameIndex % 50 == 0;
        f.suppressionLevel = c.level;
        if (c.flags) {
            f.ringtoneDetected = frameIndex % 200 >= 150 && frameIndex % 200 < 170;
            f.applyBackgroundSpeakerFix = frameIndex % 300 >= 100;
        }
        return f;
    });
    uint64_t hash = 1469598103934665603ull;
    size_t samples = 0;
    const NoiseCancellation::Processor<T, Handler>* self = nullptr;
    const bool native = c.name.rfind("df-", 0) != 0;
    auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<Handler, Value&, std::function<void(Value&)>>>(
        [&](Value& v) {
            out.write(reinterpret_cast<const char*>(v.frame.data()),
                      static_cast<std::streamsize>(v.frame.size() * sizeof(T)));
            hash = fnv(v.frame.data(), v.frame.size() * sizeof(T), hash);
            samples += v.frame.size();
            const uint32_t stats[] = {v.voiceStat, v.noiseStat, static_cast<uint32_t>(v.csdClass),
                                      v.talkTimeMs,        v.csdPositiveTimeMs, v.csdNegativeTimeMs,
                                      v.csdOffTimeMs,      v.noiseIntensityTimeMs[0], v.noiseIntensityTimeMs[3]};
            out.write(reinterpret_cast<const char*>(stats), sizeof(stats));
            hash = fnv(stats, sizeof(stats), hash);
            if (native && c.stats) {
                // The record before it is reduced to 8-bit statistics.
                const auto& record = self->getCleaner().statsCalculator->getStats();
                const double raw[] = {record.voice, record.noise, record.csdProbability};
                out.write(reinterpret_cast<const char*>(raw), sizeof(raw));
                hash = fnv(raw, sizeof(raw), hash);
            }
        });
    NoiseCancellation::Configuration configuration;
    configuration.outputSampleRate = static_cast<int32_t>(c.rate);
    configuration.modelImage = c.image->data();
    configuration.modelImageSize = c.image->size();
    std::unique_ptr<NoiseCancellation::Processor<T, Handler>> processor;
    try {
        processor = std::make_unique<NoiseCancellation::Processor<T, Handler>>(
            StreamDescriptor{static_cast<FrameDuration>(c.ms), static_cast<SamplingRate>(c.rate)}, configuration,
            supplier, handler);
    } catch (const std::exception& e) {
        // A stream the canceller refuses: the refusal is part of the dump.
        const std::string text = std::string("refused: ") + e.what() + "\n";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        std::printf("%-28s refused: %s\n", c.name.c_str(), e.what());
        return;
    }
    self = processor.get();

    const std::vector<double> signal = testSignal(c.rate, c.seconds);
    const size_t frame = static_cast<size_t>(c.rate) * c.ms / 1000;
    std::vector<T> buffer(frame);
    for (size_t start = 0; start + frame <= signal.size(); start += frame, ++frameIndex) {
        for (size_t i = 0; i < frame; ++i) {
            const double v = signal[start + i];
            if constexpr (std::is_same_v<T, float>) {
                buffer[i] = static_cast<float>(v);
            } else {
                buffer[i] = static_cast<int16_t>(std::fmax(-32768.0, std::fmin(32767.0, v * 32768.0)));
            }
        }
        processor->process(buffer);
    }
    std::printf("%-28s %8zu %016llx\n", c.name.c_str(), samples, static_cast<unsigned long long>(hash));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: murel_nc_dump OUT.bin [--only NAME]\n";
        return 2;
    }
    const std::string only = argc >= 4 && std::string(argv[2]) == "--only" ? argv[3] : "";
    const std::string models = std::string(MUREL_SOURCE_DIR) + "/models/";
    const std::vector<uint8_t> pro = readFile(models + "MUREL_OVRA_PRO_V1.oxu");
    const std::vector<uint8_t> tel = readFile(models + "MUREL_OVRA_TEL_V2.oxu");
    // Packed only when a deep-filter case runs (the packer is a separate process).
    std::vector<uint8_t> dfImage;
    if (only.empty() || only.rfind("df-", 0) == 0) {
        murel_test::DfContainer df;
        df.network = "small_161.onnx";
        dfImage = df.pack();
    }

    std::vector<Case> cases = {
        {"pro-48000-10-l100", &pro, 48000, 10, false, 100.0f, true, false},
        {"pro-48000-10-l60-flags", &pro, 48000, 10, false, 60.0f, true, true},
        {"pro-48000-10-nostats", &pro, 48000, 10, false, 100.0f, false, false},
        {"pro-32000-20-l100", &pro, 32000, 20, false, 100.0f, true, false},
        {"pro-44100-15-l30", &pro, 44100, 15, false, 30.0f, true, true},
        {"pro-16000-10-l100", &pro, 16000, 10, false, 100.0f, true, false},
        {"pro-48000-10-float", &pro, 48000, 10, true, 80.0f, true, false},
        {"tel-16000-10-l100", &tel, 16000, 10, false, 100.0f, true, false},
        {"tel-16000-10-l50-flags", &tel, 16000, 10, false, 50.0f, true, true},
        {"tel-8000-32-l100", &tel, 8000, 32, false, 100.0f, true, false},
        {"tel-48000-40-nostats", &tel, 48000, 40, false, 90.0f, false, false},
        {"tel-16000-30-float", &tel, 16000, 30, true, 100.0f, true, true},
        {"df-16000-10-l100", &dfImage, 16000, 10, false, 100.0f, true, false},
        {"df-16000-20-float-l70", &dfImage, 16000, 20, true, 70.0f, true, true},
    };
    // Every mode at every stream rate and frame length, 4 s each: int16 at level 70 with
    // statistics and the flags, float at full level without statistics.
    const std::pair<const char*, const std::vector<uint8_t>*> modes[] = {{"pro", &pro}, {"tel", &tel}, {"df", &dfImage}};
    for (const auto& [mode, image] : modes) {
        for (uint32_t rate : {8000u, 12000u, 16000u, 24000u, 32000u, 44100u, 48000u, 88200u, 96000u}) {
            for (uint32_t ms : {10u, 15u, 20u, 30u, 32u, 40u}) {
                const std::string name = std::string(mode) + "-" + std::to_string(rate) + "-" + std::to_string(ms);
                cases.push_back({name + "-sweep", image, rate, ms, false, 70.0f, true, true, 4.0});
                cases.push_back({name + "-sweep-float", image, rate, ms, true, 100.0f, false, false, 4.0});
            }
        }
    }
    std::ofstream out(argv[1], std::ios::binary);
    for (const Case& c : cases) {
        if (!only.empty() && c.name != only) continue;
        if (c.floatStream) {
            runCase<float>(c, out);
        } else {
            runCase<int16_t>(c, out);
        }
    }
    return out ? 0 : 1;
}
