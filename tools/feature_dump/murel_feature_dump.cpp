// Runs the native canceller's own feature path over a WAV file and writes, per hop, the
// network input vector; given the clean speech and the noise that were mixed into it, also
// the band energies of clean speech, noise and mix at the same hop. Model training uses
// these so that it sees exactly the features the library computes.
//
//   murel_feature_dump --container MODEL.oxu --mix MIX.wav [--clean CLEAN.wav --noise NOISE.wav]
//                      --out PREFIX
//
// The WAV files are 16-bit PCM mono at the container's working rate. Output (float32
// little-endian .npy, C order):
//   PREFIX.features.npy      hops × (frameCount × F)  network input
//   PREFIX.frozen.npy        hops                     1.0 for hops the level tracker froze
//   PREFIX.bands_mix.npy     hops × F                 band energies (|X|² summed per band)
//   PREFIX.bands_clean.npy   hops × F                 (with --clean)
//   PREFIX.bands_noise.npy   hops × F                 (with --noise)
//   PREFIX.json              sizes and settings

#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_dsp_fft.h"
#include "murel_dsp_window_functions.h"
#include "murel_fp_common.h"
#include "murel_nc_config_loader.h"
#include "murel_nc_maincleaner.h"

namespace {

using namespace MUREL::Audio::NoiseCancellation;

struct Wav {
    uint32_t rate = 0;
    std::vector<float> samples;  // 16-bit sample scale
};

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

Wav readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        throw std::runtime_error(path + ": not a WAV file");
    }
    Wav wav;
    bool format = false;
    for (size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = le32(b.data() + pos + 4);
        const size_t body = pos + 8;
        if (size > b.size() - body) throw std::runtime_error(path + ": truncated chunk");
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            if (le16(b.data() + body) != 1 || le16(b.data() + body + 2) != 1 || le16(b.data() + body + 14) != 16) {
                throw std::runtime_error(path + ": only 16-bit PCM mono is supported");
            }
            wav.rate = le32(b.data() + body + 4);
            format = true;
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0 && format) {
            wav.samples.resize(size / 2);
            for (size_t i = 0; i < wav.samples.size(); ++i) {
                wav.samples[i] = static_cast<int16_t>(le16(b.data() + body + 2 * i));
            }
            return wav;
        }
        pos = body + size + (size & 1);
    }
    throw std::runtime_error(path + ": no data chunk");
}

void writeNpy(const std::string& path, const std::vector<float>& values, size_t rows, size_t cols) {
    std::string shape = cols == 0 ? "(" + std::to_string(rows) + ",)"
                                  : "(" + std::to_string(rows) + ", " + std::to_string(cols) + ")";
    std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': " + shape + ", }";
    while ((10 + header.size() + 1) % 64 != 0) header += ' ';
    header += '\n';
    std::ofstream out(path, std::ios::binary);
    out.write("\x93NUMPY\x01\x00", 8);
    const uint16_t len = static_cast<uint16_t>(header.size());
    out.put(static_cast<char>(len & 0xff));
    out.put(static_cast<char>(len >> 8));
    out << header;
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Band energies of every hop, with the canceller's window, FFT, filter range and band layout.
std::vector<float> bandEnergies(const std::vector<float>& signal, const NCConfiguration& c, size_t hops) {
    const size_t step = static_cast<size_t>(c.step);
    const size_t n = 2 * step;
    std::vector<float> window(n);
    MUREL::DSP::WindowFunctions::generateVorbisWindowVector(n, window.data(), window.size());
    MUREL::DSP::Fft fft(n, 1);
    std::vector<float> padded(step, 0.0f);
    padded.insert(padded.end(), signal.begin(), signal.end());
    padded.resize(std::max(padded.size(), (hops + 1) * step), 0.0f);
    std::vector<float> frame(n), bands, out;
    std::vector<std::complex<float>> spectrum;
    for (size_t k = 0; k < hops; ++k) {
        for (size_t i = 0; i < n; ++i) frame[i] = padded[k * step + i] * window[i];
        fft.computeForward(frame, spectrum);
        MUREL::FpCommon::calcRescaleAbsAndFiltr(spectrum, bands, 1.0f, c.rescaleRange.filterRangeStart,
                                               c.rescaleRange.filterRangeEnd);
        MUREL::FpCommon::vectorSizeReducer(bands, static_cast<size_t>(c.compressRate));
        out.insert(out.end(), bands.begin(), bands.end());
    }
    return out;
}

int run(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
    if (!args.count("--container") || !args.count("--mix") || !args.count("--out")) {
        std::cerr << "usage: murel_feature_dump --container MODEL.oxu --mix MIX.wav "
                     "[--clean CLEAN.wav --noise NOISE.wav] --out PREFIX\n";
        return 2;
    }
    const std::string containerPath = args["--container"];
    std::ifstream in(containerPath, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    NcConfigLoader loader(image.data(), image.size());
    loader.read();
    const NCConfiguration& c = loader.getNcConfig();

    const Wav mix = readWav(args["--mix"]);
    if (mix.rate != static_cast<uint32_t>(c.workingSampleRate)) {
        throw std::runtime_error("the WAV files must be at the working rate, " + std::to_string(c.workingSampleRate) + " Hz");
    }
    // Frames of 10 ms at the working rate, the way a processor feeds the canceller.
    Params p;
    p.inputSampleRate = p.workingSampleRate = p.outputSampleRate = mix.rate;
    p.inputFrameDuration = p.outputFrameDuration = 10;
    p.workingFrameDuration = static_cast<uint64_t>(c.workingFrameDuration);
    p.inputFrameSize = p.outputFrameSize = p.workingInputFrameSize = MUREL::FpCommon::getSampleCount(10, mix.rate);
    p.workingFrameSize = MUREL::FpCommon::getSampleCount(p.workingFrameDuration, mix.rate);
    p.delaySize = MUREL::FpCommon::calcDelay(10, p.workingFrameDuration, mix.rate);
    MainCleaner cleaner(p, c, loader.getNcInferConfig(), loader.getVadInferConfig(), loader.getCsdInferConfig());
    cleaner.perFrameConfiguration = PerFrameConfiguration{};  // level 100, no statistics

    const size_t width = static_cast<size_t>(c.frameCount) * c.normalizationParams.weight_MU.size();
    std::vector<float> features, frozen;
    cleaner.setHopObserver([&](const std::vector<float>& input, bool isFrozen) {
        if (isFrozen || input.size() != width) {
            features.insert(features.end(), width, 0.0f);  // frozen hops carry no network input
        } else {
            features.insert(features.end(), input.begin(), input.end());
        }
        frozen.push_back(isFrozen ? 1.0f : 0.0f);
    });
    const size_t w = p.workingInputFrameSize;
    std::vector<float> frame;
    for (size_t pos = 0; pos + w <= mix.samples.size(); pos += w) {
        frame.assign(mix.samples.begin() + static_cast<std::ptrdiff_t>(pos),
                     mix.samples.begin() + static_cast<std::ptrdiff_t>(pos + w));
        cleaner.cleanNoise(frame);
    }
    const size_t hops = frozen.size();
    const std::string prefix = args["--out"];
    const size_t bands = c.normalizationParams.weight_MU.size();
    writeNpy(prefix + ".features.npy", features, hops, width);
    writeNpy(prefix + ".frozen.npy", frozen, hops, 0);
    writeNpy(prefix + ".bands_mix.npy", bandEnergies(mix.samples, c, hops), hops, bands);
    for (const char* name : {"clean", "noise"}) {
        const std::string key = std::string("--") + name;
        if (args.count(key)) {
            const Wav wav = readWav(args[key]);
            writeNpy(prefix + ".bands_" + name + ".npy", bandEnergies(wav.samples, c, hops), hops, bands);
        }
    }
    std::ofstream json(prefix + ".json");
    json << "{\"hops\": " << hops << ", \"inputWidth\": " << width << ", \"bands\": " << bands
         << ", \"step\": " << c.step << ", \"workingSampleRate\": " << c.workingSampleRate
         << ", \"frameCount\": " << c.frameCount << ", \"compressRate\": " << c.compressRate << "}\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "murel_feature_dump: " << e.what() << "\n";
        return 1;
    }
}
