// The native canceller's gain stages with noise and classifier networks whose outputs are
// constant (every band gain G, classifier probability P), so that the gains of every hop are
// known in closed form. The expected output is an independent double-precision model of the
// hop: direct DFT of the windowed samples, the row's gains per bin, inverse DFT, the row's
// output stages, synthesis window and overlap-add.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "murel_dsp_background_speaker_fix.h"
#include "murel_dsp_en_threshold.h"
#include "murel_dsp_window_functions.h"
#include "murel_nc_processor.h"
#include "nc_test_containers.h"

namespace {

using namespace MUREL::Audio;
using NoiseCancellation::Configuration;
using NoiseCancellation::PerFrameConfigurationSupplier;
using NoiseCancellation::ResultHandlerWithStats;
using Processor = NoiseCancellation::Processor<int16_t, ResultHandlerWithStats<int16_t>>;

// Voice-isolation geometry: 32000 Hz, 960-sample window, 481 bins, filter range [1, 481).
constexpr size_t kStep = 480;
constexpr size_t kN = 960;
constexpr size_t kBins = kN / 2 + 1;
constexpr size_t kFrame = 320;  // 10 ms
constexpr size_t kDelay = 800;
constexpr double kG = 0.5;      // every band gain of the noise network

// Per bin gains of one hop, given the hop's windowed samples (for the energy tracker).
struct GainModel {
    virtual ~GainModel() = default;
    virtual std::vector<double> hop(const std::vector<double>& windowed) = 0;
};

std::vector<double> squaredGains() {
    std::vector<double> g(kBins, kG * kG);
    g[0] = 0.0;  // the DC bin is outside the filter range
    return g;
}

std::vector<float> vorbis() {
    std::vector<float> w(kN);
    MUREL::DSP::WindowFunctions::generateVorbisWindowVector(kN, w.data(), w.size());
    return w;
}

struct Row {
    const char* name;
    std::vector<std::string> settings;  // container overrides
    std::optional<double> vad;          // probability of a voice-activity detector
    float level;
    bool backgroundSpeakerFix;
    // Gains of hop k (from 0) given the previous hop's stored gains.
    std::function<std::vector<double>(size_t k, const std::vector<double>& previous, const std::vector<double>& windowed)>
        gains;
    double volume;                // output factor before the synthesis window
    std::optional<double> clipPoint;
};

// Double-precision model of the canceller's output for a given row.
std::vector<double> expectedOutput(const Row& row, const std::vector<int16_t>& input, size_t outputLength) {
    const std::vector<float> wf = vorbis();
    std::vector<double> w(wf.begin(), wf.end());
    std::vector<double> x(kStep, 0.0);  // the input FIFO starts with one step of zeros
    x.insert(x.end(), input.begin(), input.end());
    std::vector<double> cosTable(kN), sinTable(kN);
    for (size_t i = 0; i < kN; ++i) {
        cosTable[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / kN);
        sinTable[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / kN);
    }
    // The container's fix settings with the ramp turned into an attenuation (cutEndDB 20).
    MUREL::DSP::BackgroundSpeakerFix fix(10, 20, 40, 2, 2, true, 30, wf);
    std::vector<double> out(x.size() + kN, 0.0);
    std::vector<double> previous;
    std::vector<double> a(kN), re(kBins), im(kBins), y(kN);
    for (size_t k = 0, start = 0; start + kN <= x.size(); ++k, start += kStep) {
        for (size_t i = 0; i < kN; ++i) a[i] = w[i] * x[start + i];
        for (size_t b = 0; b < kBins; ++b) {
            double r = 0.0, q = 0.0;
            for (size_t i = 0; i < kN; ++i) {
                r += a[i] * cosTable[(b * i) % kN];
                q -= a[i] * sinTable[(b * i) % kN];
            }
            re[b] = r;
            im[b] = q;
        }
        std::vector<double> g = row.gains(k, previous, a);
        previous = g;
        for (double& v : g) {
            if (row.level < 99.99999f) v = v * row.level / 100.0 + (100.0 - row.level) / 100.0;
        }
        if (row.vad && *row.vad < 0.5) std::fill(g.begin(), g.end(), 0.0);
        for (size_t i = 0; i < kN; ++i) {
            double s = re[0] * g[0] + re[kN / 2] * g[kN / 2] * ((i % 2) ? -1.0 : 1.0);
            for (size_t b = 1; b < kN / 2; ++b) {
                s += 2.0 * g[b] * (re[b] * cosTable[(b * i) % kN] - im[b] * sinTable[(b * i) % kN]);
            }
            y[i] = s / kN;
        }
        if (row.backgroundSpeakerFix) {
            std::vector<float> f(y.begin(), y.end());
            fix.frameCompute(f);
            y.assign(f.begin(), f.end());
        }
        for (size_t i = 0; i < kN; ++i) y[i] *= row.volume * w[i];
        if (row.clipPoint) {
            const double peak = *std::max_element(y.begin(), y.end());
            if (peak > *row.clipPoint) {
                for (double& v : y) v *= *row.clipPoint / peak;
            }
        }
        for (size_t i = 0; i < kN; ++i) out[start + i] += y[i];
    }
    // Output sample k comes from working sample k - delay + step of x.
    std::vector<double> expected(outputLength, 0.0);
    for (size_t k = kDelay - kStep; k < outputLength; ++k) expected[k] = out[k - kDelay + kStep];
    return expected;
}

std::vector<int16_t> testInput(size_t frames, size_t loudFrames = 30) {
    // Harmonics over a noise floor, loud for the first frames and 30 dB quieter after them
    // (the energy tracker and the background-speaker fix then fade the quiet part).
    std::vector<int16_t> v(frames * kFrame);
    uint32_t seed = 12345;
    for (size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 2000.0;
        const double tone = 4000.0 * std::sin(0.031 * i) + 2500.0 * std::sin(0.47 * i + 1.0) + 1500.0 * std::sin(2.2 * i);
        const double gain = i < loudFrames * kFrame ? 1.0 : 0.0316;
        v[i] = static_cast<int16_t>(std::lround((tone + noise) * gain));
    }
    return v;
}

std::vector<double> constant(double value) {
    std::vector<double> g(kBins, value);
    g[0] = 0.0;
    return g;
}

TEST(NcGainStages, EachStageShapesTheKnownGainsAsItShould) {
    const double sq = kG * kG;
    auto plain = [&](size_t, const std::vector<double>&, const std::vector<double>&) { return squaredGains(); };
    const double c = 0.05;
    const double modified = kG / (1.0 + std::exp((kG - c) / c)) + kG * kG / (1.0 + std::exp(-3.0 * (kG - c) / c));
    auto tracker = std::make_shared<MUREL::DSP::EnThreshold>(10, 133, 1000.0f);

    const std::vector<Row> rows = {
        {"squared band gains, level 100", {}, std::nullopt, 100.0f, false, plain, 1.0, std::nullopt},
        {"level 40 blends every bin", {}, std::nullopt, 40.0f, false, plain, 1.0, std::nullopt},
        {"smoothRmModify", {"smoothRmModify=true"}, std::nullopt, 100.0f, false,
         [&](size_t, const std::vector<double>&, const std::vector<double>&) { return constant(modified); }, 1.0,
         std::nullopt},
        {"highFreqSmooth squares the upper half again", {"highFreqSmooth=true"}, std::nullopt, 100.0f, false,
         [&](size_t, const std::vector<double>&, const std::vector<double>&) {
             auto g = squaredGains();
             for (size_t i = kBins / 2; i < kBins; ++i) g[i] = sq * sq;
             return g;
         },
         1.0, std::nullopt},
        {"smoothCoef 0.5 mixes in the previous hop's blended gains", {"smoothCoef=0.5"}, std::nullopt, 60.0f, false,
         [&](size_t k, const std::vector<double>& previous, const std::vector<double>&) {
             auto g = squaredGains();
             if (k == 0) return g;
             // The stored gains of the previous hop are those after the level blend.
             for (size_t i = 0; i < kBins; ++i) {
                 const double blended = previous[i] * 0.6 + 0.4;
                 g[i] = blended * 0.5 + g[i] * 0.5;
             }
             return g;
         },
         1.0, std::nullopt},
        {"rmThreshold 0.5", {"enableRmThreshold=true", "rmThreshold=0.5"}, std::nullopt, 100.0f, false,
         [&](size_t, const std::vector<double>&, const std::vector<double>&) { return constant(sq * sq / 0.5); }, 1.0,
         std::nullopt},
        {"energy threshold fades the quiet part", {"energyThresholdCut.enable=true", "energyThresholdCut.cutRefEn=1000"},
         std::nullopt, 100.0f, false,
         [&, tracker](size_t, const std::vector<double>&, const std::vector<double>& windowed) {
             const float gain = tracker->setCurrentData(std::vector<float>(windowed.begin(), windowed.end()));
             return constant(sq * gain);
         },
         1.0, std::nullopt},
        {"volumeUp 50 %", {"volumeUp.apply=true", "volumeUp.perc=50"}, std::nullopt, 100.0f, false, plain, 1.5,
         std::nullopt},
        {"clipFix at 300", {"clipFix.apply=true", "clipFix.point=300"}, std::nullopt, 100.0f, false, plain, 1.0, 300.0},
        {"background-speaker fix", {"backgroundSpeakerFix.cutEndDB=20"}, std::nullopt, 100.0f, true, plain, 1.0,
         std::nullopt},
        {"VAD at 0.6 opens every hop", {}, 0.6, 100.0f, false, plain, 1.0, std::nullopt},
        {"VAD at 0.4 closes every hop, whatever the level", {}, 0.4, 30.0f, false, plain, 1.0, std::nullopt},
    };

    for (const Row& row : rows) {
        // The fix's background level follows the loud part with a time constant of seconds.
        const auto input = row.backgroundSpeakerFix ? testInput(400, 300) : testInput(60);
        SCOPED_TRACE(row.name);
        std::vector<std::string> settings = row.settings;
        // No freezing: the network must run on every hop.
        settings.push_back("znr.freezeLowEnThr=0");
        std::string extra = " --constant-nc 0.5 --constant-csd 0.4";
        if (row.vad) extra += " --vad " + std::to_string(*row.vad);
        const auto image = murel_test::makeNcContainer("pro", settings, 30, extra);

        PerFrameConfigurationSupplier::value_type cfg;
        cfg.skipPerFrameStats = false;
        cfg.suppressionLevel = row.level;
        cfg.applyBackgroundSpeakerFix = row.backgroundSpeakerFix;
        std::vector<int16_t> out;
        auto supplier = std::make_shared<MUREL::InheritedLambdaForSupplier<
            PerFrameConfigurationSupplier, std::function<PerFrameConfigurationSupplier::value_type()>>>(
            [&] { return cfg; });
        auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<
            ResultHandlerWithStats<int16_t>, ResultHandlerWithStats<int16_t>::value_type&,
            std::function<void(ResultHandlerWithStats<int16_t>::value_type&)>>>(
            [&](ResultHandlerWithStats<int16_t>::value_type& v) { out.insert(out.end(), v.frame.begin(), v.frame.end()); });
        Configuration configuration;
        configuration.outputSampleRate = 32000;
        configuration.modelImage = image.data();
        configuration.modelImageSize = image.size();
        Processor p(StreamDescriptor{FrameDuration::Ms10, SamplingRate::Hz32000}, configuration, supplier, handler);
        for (size_t i = 0; i + kFrame <= input.size(); i += kFrame) {
            p.process(std::vector<int16_t>(input.begin() + static_cast<std::ptrdiff_t>(i),
                                           input.begin() + static_cast<std::ptrdiff_t>(i + kFrame)));
        }
        ASSERT_EQ(out.size(), input.size());
        const auto expected = expectedOutput(row, input, out.size());
        double worst = 0.0, peak = 0.0;
        for (size_t k = 0; k < out.size(); ++k) {
            worst = std::max(worst, std::fabs(out[k] - expected[k]));
            peak = std::max(peak, std::fabs(expected[k]));
        }
        EXPECT_LE(worst, 1.5);  // float arithmetic, then truncation to 16 bits
        if (!(row.vad && *row.vad < 0.5)) {
            EXPECT_GT(peak, 100.0);  // the row has something to compare
        }
    }
}

// Two hops in one call run the classifier twice: the frame reports the mean of the two
// probabilities, not their sum (20 ms frames at 32000 Hz bring 640 samples: one or two hops).
TEST(NcGainStages, ClassifierProbabilityIsTheMeanOverTheCallsHops) {
    const auto image = murel_test::makeNcContainer("pro", {}, 30, " --constant-nc 0.5 --constant-csd 0.4");
    PerFrameConfigurationSupplier::value_type cfg;
    cfg.skipPerFrameStats = false;
    std::vector<int32_t> classes;
    auto supplier = std::make_shared<MUREL::InheritedLambdaForSupplier<
        PerFrameConfigurationSupplier, std::function<PerFrameConfigurationSupplier::value_type()>>>([&] { return cfg; });
    auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<
        ResultHandlerWithStats<int16_t>, ResultHandlerWithStats<int16_t>::value_type&,
        std::function<void(ResultHandlerWithStats<int16_t>::value_type&)>>>(
        [&](ResultHandlerWithStats<int16_t>::value_type& v) { classes.push_back(v.csdClass); });
    Configuration configuration;
    configuration.outputSampleRate = 32000;
    configuration.modelImage = image.data();
    configuration.modelImageSize = image.size();
    Processor p(StreamDescriptor{FrameDuration::Ms20, SamplingRate::Hz32000}, configuration, supplier, handler);
    const auto input = testInput(40);
    size_t twoHopCalls = 0;
    for (size_t f = 0; f < 20; ++f) {
        p.process(std::vector<int16_t>(input.begin() + static_cast<std::ptrdiff_t>(f * 640),
                                       input.begin() + static_cast<std::ptrdiff_t>((f + 1) * 640)));
        const double probability = p.getCleaner().statsCalculator->getStats().csdProbability;
        if (f < 2) continue;  // the classifier's first hop only stores its window
        SCOPED_TRACE(f);
        twoHopCalls += p.getCleaner().lastHopCount() == 2;
        EXPECT_NEAR(probability, 0.4, 1e-6);
        EXPECT_EQ(classes.back(), 2);  // at most 0.5
    }
    EXPECT_GT(twoHopCalls, 4u);
}

}  // namespace

namespace {

// 4 s of noise at -12 dBFS, 1 s of digital silence, then 3 s of a floor at -70 dBFS, through a
// processor at level 0 (the canceller passes its input) with the background-speaker flag on
// every frame and the container's own settings, whose ramp boosts (cutStartDB 10 > cutEndDB 5).
struct FloorRun {
    size_t nonFinite = 0;
    size_t fullScaleInFloor = 0;
    double loudRms = 0.0;   // over the last two seconds of noise, in the 16-bit scale
    double floorRms = 0.0;  // over the last two seconds of the floor
};

template <typename T>
FloorRun loudSilenceFloor(const std::vector<uint8_t>& image, uint32_t rate, bool flag) {
    using Handler = ResultHandlerWithStats<T>;
    PerFrameConfigurationSupplier::value_type cfg;
    cfg.suppressionLevel = 0.0f;
    cfg.applyBackgroundSpeakerFix = flag;
    std::vector<double> out;
    FloorRun run;
    auto supplier = std::make_shared<MUREL::InheritedLambdaForSupplier<
        PerFrameConfigurationSupplier, std::function<PerFrameConfigurationSupplier::value_type()>>>([&] { return cfg; });
    auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<Handler, typename Handler::value_type&,
                                                                     std::function<void(typename Handler::value_type&)>>>(
        [&](typename Handler::value_type& v) {
            for (T x : v.frame) {
                const double s = std::is_same_v<T, float> ? static_cast<double>(x) * 32768.0 : static_cast<double>(x);
                run.nonFinite += !std::isfinite(s);
                out.push_back(std::isfinite(s) ? s : 0.0);
            }
        });
    Configuration configuration;
    configuration.outputSampleRate = static_cast<int32_t>(rate);
    configuration.modelImage = image.data();
    configuration.modelImageSize = image.size();
    NoiseCancellation::Processor<T, Handler> p(StreamDescriptor{FrameDuration::Ms10, static_cast<SamplingRate>(rate)},
                                               configuration, supplier, handler);
    std::mt19937 rng(11);
    std::normal_distribution<double> dist(0.0, 1.0);
    const double loud = 32768.0 * std::pow(10.0, -12.0 / 20.0);
    const double faint = 32768.0 * std::pow(10.0, -70.0 / 20.0);
    std::vector<T> frame(rate / 100);
    for (size_t f = 0; f < 800; ++f) {
        const double amplitude = f < 400 ? loud : (f < 500 ? 0.0 : faint);
        for (T& x : frame) {
            const double s = std::clamp(amplitude * dist(rng), -32768.0, 32767.0);
            x = std::is_same_v<T, float> ? static_cast<T>(s / 32768.0) : static_cast<T>(std::lround(s));
        }
        p.process(frame);
    }
    auto rms = [&](size_t from, size_t to) {
        double sum = 0.0;
        for (size_t k = from; k < to; ++k) sum += out[k] * out[k];
        return std::sqrt(sum / static_cast<double>(to - from));
    };
    run.loudRms = rms(2 * rate, 4 * rate);
    run.floorRms = rms(6 * rate, 8 * rate);
    for (size_t k = 5 * rate + rate / 10; k < out.size(); ++k) run.fullScaleInFloor += std::fabs(out[k]) >= 32767.0;
    return run;
}

// The floor lies some 60 dB below the background the loud noise left, where the ramp asks for
// hundreds of dB: the output stays finite, the floor is neither lost nor raised past the level
// of the noise before it, and nothing in it reaches full scale.
TEST(NcGainStages, BoostingBackgroundSpeakerFixStaysWithinTheBackgroundLevel) {
    const auto tel = murel_test::makeNcContainer("tel");
    for (uint32_t rate : {16000u, 48000u}) {
        for (bool floatStream : {false, true}) {
            SCOPED_TRACE(std::to_string(rate) + (floatStream ? " Hz float" : " Hz int16"));
            const FloorRun plain = floatStream ? loudSilenceFloor<float>(tel, rate, false)
                                               : loudSilenceFloor<int16_t>(tel, rate, false);
            const FloorRun fixed = floatStream ? loudSilenceFloor<float>(tel, rate, true)
                                               : loudSilenceFloor<int16_t>(tel, rate, true);
            EXPECT_EQ(fixed.nonFinite, 0u);
            EXPECT_EQ(fixed.fullScaleInFloor, 0u);
            EXPECT_GT(fixed.floorRms, 100.0 * plain.floorRms);  // boosted, not lost
            EXPECT_LT(fixed.floorRms, 1.1 * plain.loudRms);
        }
    }
}

}  // namespace

namespace {

// Telephony geometry: 16000 Hz, 480-sample window, 241 bins, filter range [1, 241). With
// 15 ms frames (240 samples, one step) every call runs exactly one hop: call c analyses the
// stream samples [(c - 1) x 240, (c + 1) x 240), those before the stream being zeros.
constexpr size_t kTelStep = 240;
constexpr size_t kTelN = 480;
constexpr size_t kTelBins = kTelN / 2 + 1;

// The summed energy behind a voice or noise statistic: the inverse of
// 15 log10((10^(100/15) - 1) / 0.5 x + 1), exact while the statistic is below 100.
double energyOfStatistic(double statistic) {
    return (std::pow(10.0, statistic / 15.0) - 1.0) * 0.5 / (std::pow(10.0, 100.0 / 15.0) - 1.0);
}

// Mean squares (unit scale) of the hop resynthesised with the gains and with their
// complements, by a direct double-precision DFT and its inverse.
std::pair<double, double> timeDomainEnergies(const std::vector<double>& windowed, const std::vector<double>& gains) {
    const size_t n = windowed.size();
    std::vector<double> cosTable(n), sinTable(n);
    for (size_t i = 0; i < n; ++i) {
        cosTable[i] = std::cos(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
        sinTable[i] = std::sin(2.0 * M_PI * static_cast<double>(i) / static_cast<double>(n));
    }
    std::vector<double> re(n / 2 + 1), im(n / 2 + 1);
    for (size_t k = 0; k <= n / 2; ++k) {
        for (size_t i = 0; i < n; ++i) {
            re[k] += windowed[i] * cosTable[(k * i) % n];
            im[k] -= windowed[i] * sinTable[(k * i) % n];
        }
    }
    double voice = 0.0, noise = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double v = 0.0, r = 0.0;
        for (size_t k = 0; k <= n / 2; ++k) {
            const double part = re[k] * cosTable[(k * i) % n] - im[k] * sinTable[(k * i) % n];
            const double weight = (k == 0 || 2 * k == n) ? 1.0 : 2.0;  // the mirror bins
            v += weight * gains[k] * part;
            r += weight * (1.0 - gains[k]) * part;
        }
        v /= static_cast<double>(n) * 32768.0;
        r /= static_cast<double>(n) * 32768.0;
        voice += v * v;
        noise += r * r;
    }
    return {voice / static_cast<double>(n), noise / static_cast<double>(n)};
}

// The voice and noise energies of a hop are the mean squares of what its gains keep and of
// what they take away, before the level blend; they are computed from the spectrum, and the
// table checks them against resynthesised signals for several gain patterns.
TEST(NcGainStages, VoiceAndNoiseEnergiesAreTheMeanSquaresOfTheSplitHop) {
    struct Row {
        const char* name;
        std::vector<std::string> settings;
        double bandGain;  // the constant noise network's output
        float level;
        double (*binGain)(size_t bin, double squared);  // bins 1 .. 240, from the squared band gain
    };
    auto same = [](size_t, double g) { return g; };
    const Row rows[] = {
        {"half gains, squared", {}, 0.5, 100.0f, same},
        {"the level blend comes after the measurement", {}, 0.5, 30.0f, same},
        {"nearly closed", {}, 0.02, 100.0f, same},
        {"nearly open: the DC bin is the noise", {}, 0.999, 100.0f, same},
        {"highFreqSmooth squares the upper half again", {"highFreqSmooth=true"}, 0.7, 100.0f,
         [](size_t k, double g) { return k >= kTelBins / 2 ? g * g : g; }},
        {"rmThreshold", {"enableRmThreshold=true", "rmThreshold=0.5"}, 0.6, 100.0f,
         [](size_t, double g) { return g * g / 0.5; }},
    };
    std::vector<int16_t> input(40 * kTelStep);
    uint32_t seed = 99;
    for (size_t i = 0; i < input.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / 16777216.0 - 0.5) * 3000.0;
        input[i] = static_cast<int16_t>(std::lround(3000.0 * std::sin(0.05 * i) + 1200.0 * std::sin(1.9 * i) + noise));
    }
    const std::vector<float> wf = [] {
        std::vector<float> w(kTelN);
        MUREL::DSP::WindowFunctions::generateVorbisWindowVector(kTelN, w.data(), w.size());
        return w;
    }();

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> settings = row.settings;
        settings.push_back("znr.freezeLowEnThr=0");  // no frozen hops: the gains are the network's
        const auto image =
            murel_test::makeNcContainer("tel", settings, 30, " --constant-nc " + std::to_string(row.bandGain));
        PerFrameConfigurationSupplier::value_type cfg;
        cfg.skipPerFrameStats = false;
        cfg.suppressionLevel = row.level;
        auto supplier = std::make_shared<MUREL::InheritedLambdaForSupplier<
            PerFrameConfigurationSupplier, std::function<PerFrameConfigurationSupplier::value_type()>>>(
            [&] { return cfg; });
        Configuration configuration;
        configuration.outputSampleRate = 16000;
        configuration.modelImage = image.data();
        configuration.modelImageSize = image.size();
        Processor p(StreamDescriptor{FrameDuration::Ms15, SamplingRate::Hz16000}, configuration, supplier, nullptr);

        // The network's band gain as a float, squared as the canceller squares it.
        const double g = static_cast<double>(static_cast<float>(row.bandGain));
        std::vector<double> gains(kTelBins, 0.0);  // the DC bin lies outside the filter range
        for (size_t k = 1; k < kTelBins; ++k) gains[k] = row.binGain(k, g * g);

        for (size_t c = 0; c * kTelStep < input.size(); ++c) {
            p.process(std::vector<int16_t>(input.begin() + static_cast<std::ptrdiff_t>(c * kTelStep),
                                           input.begin() + static_cast<std::ptrdiff_t>((c + 1) * kTelStep)));
            ASSERT_EQ(p.getCleaner().lastHopCount(), 1u);
            std::vector<double> windowed(kTelN);
            for (size_t i = 0; i < kTelN; ++i) {
                const size_t at = c * kTelStep + i;  // stream sample at - step
                windowed[i] = at < kTelStep ? 0.0 : static_cast<double>(wf[i]) * input[at - kTelStep];
            }
            const auto [voice, noise] = timeDomainEnergies(windowed, gains);
            const auto& record = p.getCleaner().statsCalculator->getStats();
            ASSERT_LT(record.voice, 100.0);
            ASSERT_LT(record.noise, 100.0);
            EXPECT_NEAR(energyOfStatistic(record.voice), voice, 1e-4 * voice + 1e-12) << "hop " << c;
            EXPECT_NEAR(energyOfStatistic(record.noise), noise, 1e-4 * noise + 1e-12) << "hop " << c;
        }
    }
}

}  // namespace
