#include "murel_nc_processor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <cmath>
#include <map>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "murel_assert.h"
#include "murel_dsp_window_functions.h"
#include "murel_exceptions.h"
#include "df_test_containers.h"
#include "model_container/oxu_test_packer.h"
#include "murel_oxu_blob_loader.h"
#include "nc_test_containers.h"

namespace {

using namespace MUREL::Audio;
using NoiseCancellation::Configuration;
using NoiseCancellation::PerFrameConfigurationSupplier;
using NoiseCancellation::ResultHandlerWithStats;
using Int16Processor = NoiseCancellation::Processor<int16_t, ResultHandlerWithStats<int16_t>>;
using FloatProcessor = NoiseCancellation::Processor<float, ResultHandlerWithStats<float>>;

// Key: preset, optionally followed by "@" and the working frame in ms ("tel@32").
const std::vector<uint8_t>& container(const std::string& key) {
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto found = cache.find(key);
    if (found == cache.end()) {
        std::vector<std::string> overrides;
        std::string preset = key.substr(0, 3);
        const size_t at = key.find('@');
        const int workingMs = at == std::string::npos ? 30 : std::stoi(key.substr(at + 1));
        if (key == "pro-skip") overrides = {"skipFrame.skip=true", "skipFrame.threshold=1000"};
        found = cache.emplace(key, murel_test::makeNcContainer(preset, overrides, workingMs)).first;
    }
    return found->second;
}

// Supplier and handler that a test drives directly.
struct Harness {
    PerFrameConfigurationSupplier::value_type cfg;
    bool withSupplier = true;
    std::vector<int16_t> out;
    ResultHandlerWithStats<int16_t>::value_type last;

    std::unique_ptr<Int16Processor> make(const std::vector<uint8_t>& image, uint32_t rate, uint32_t ms) {
        auto supplier = std::make_shared<MUREL::InheritedLambdaForSupplier<
            PerFrameConfigurationSupplier, std::function<PerFrameConfigurationSupplier::value_type()>>>(
            [this] { return cfg; });
        auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<
            ResultHandlerWithStats<int16_t>, ResultHandlerWithStats<int16_t>::value_type&,
            std::function<void(ResultHandlerWithStats<int16_t>::value_type&)>>>(
            [this](ResultHandlerWithStats<int16_t>::value_type& v) {
                last = v;
                out.insert(out.end(), v.frame.begin(), v.frame.end());
            });
        Configuration c;
        c.outputSampleRate = static_cast<int32_t>(rate);
        c.modelImage = image.data();
        c.modelImageSize = image.size();
        StreamDescriptor d{static_cast<FrameDuration>(ms), static_cast<SamplingRate>(rate)};
        return std::make_unique<Int16Processor>(d, c, withSupplier ? supplier : nullptr, handler);
    }
};

std::vector<int16_t> noise(size_t n, double amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> dist(0.0, amplitude);
    std::vector<int16_t> v(n);
    for (auto& x : v) x = static_cast<int16_t>(std::clamp(dist(rng), -32768.0, 32767.0));
    return v;
}

std::vector<int16_t> runStream(Int16Processor& p, const std::vector<int16_t>& input, size_t frame) {
    for (size_t i = 0; i + frame <= input.size(); i += frame) {
        p.process(std::vector<int16_t>(input.begin() + static_cast<std::ptrdiff_t>(i),
                                       input.begin() + static_cast<std::ptrdiff_t>(i + frame)));
    }
    return {};
}

// Largest difference between out[k] and scale × in[k − delay] over the samples both cover.
double maxDelayedError(const std::vector<int16_t>& out, const std::vector<int16_t>& in, size_t delay,
                       double scale = 1.0) {
    double worst = 0.0;
    for (size_t k = delay; k < out.size(); ++k) {
        worst = std::max(worst, std::fabs(out[k] - scale * in[k - delay]));
    }
    return worst;
}

TEST(NcProcessor, ParamsFollowTheStreamAndWorkingGeometry) {
    struct Case {
        const char* preset;
        uint32_t rate, ms;
        uint64_t inputFrame, workingInputFrame, delay;
    };
    const Case cases[] = {
        {"pro", 32000, 10, 320, 320, 800},  {"pro", 48000, 10, 480, 320, 800},
        {"pro", 44100, 10, 441, 320, 800},  {"pro", 8000, 15, 120, 480, 480},
        {"pro", 16000, 20, 320, 640, 800},  {"pro", 24000, 30, 720, 960, 480},
        {"pro", 48000, 32, 1536, 1024, 928}, {"tel", 16000, 10, 160, 160, 400},
        {"tel", 44100, 15, 661, 240, 240},  {"tel", 8000, 32, 256, 512, 464},
        // 28 ms of measured delay is 3 ms short of what the hops need with a 32 ms window.
        {"tel@32", 16000, 15, 240, 240, 496}, {"tel@32", 16000, 10, 160, 160, 496},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.rate) + " Hz " + std::to_string(c.ms) + " ms");
        Harness h;
        auto p = h.make(container(c.preset), c.rate, c.ms);
        EXPECT_EQ(p->getParams().inputFrameSize, c.inputFrame);
        EXPECT_EQ(p->getParams().outputFrameSize, c.inputFrame);
        EXPECT_EQ(p->getParams().workingInputFrameSize, c.workingInputFrame);
        EXPECT_EQ(p->getParams().delaySize, c.delay);
    }
}

TEST(NcProcessor, HopsFollowThreeCallsPerTwoHopsAt10MsAnd32kHz) {
    Harness h;
    auto p = h.make(container("pro"), 32000, 10);
    const auto input = noise(320 * 9, 3000.0, 1);
    std::vector<size_t> hops;
    for (size_t i = 0; i < 9; ++i) {
        p->process(std::vector<int16_t>(input.begin() + static_cast<std::ptrdiff_t>(320 * i),
                                        input.begin() + static_cast<std::ptrdiff_t>(320 * (i + 1))));
        hops.push_back(p->getCleaner().lastHopCount());
        EXPECT_EQ(h.last.frame.size(), 320u);
    }
    EXPECT_EQ(hops, (std::vector<size_t>{0, 1, 1, 0, 1, 1, 0, 1, 1}));
}

// At level 0 every gain is 1: the canceller resynthesises its input, delayed by the delay it
// states, for every working frame the containers can give and every stream frame length.
TEST(NcProcessor, LevelZeroGivesTheInputDelayedByTheStatedDelay) {
    for (const char* preset : {"pro", "tel"}) {
        const uint32_t rate = std::string(preset) == "pro" ? 32000 : 16000;
        for (int workingMs : {20, 30, 32}) {
            for (uint32_t ms : {10u, 15u, 20u, 30u, 32u, 40u}) {
                SCOPED_TRACE(std::string(preset) + ", working frame " + std::to_string(workingMs) + " ms, " +
                             std::to_string(ms) + " ms frames");
                Harness h;
                h.cfg.suppressionLevel = 0.0f;
                auto p = h.make(container(std::string(preset) + "@" + std::to_string(workingMs)), rate, ms);
                const size_t frame = p->getParams().inputFrameSize;
                const size_t delay = p->getParams().delaySize;
                const auto input = noise(frame * 60, 4000.0, ms);
                ASSERT_NO_THROW(runStream(*p, input, frame));
                ASSERT_EQ(h.out.size(), input.size());
                // Before the delay the output is silent; after it, the input comes back.
                for (size_t k = 0; k < delay - p->getParams().workingFrameSize / 2; ++k) {
                    ASSERT_EQ(h.out[k], 0) << k;
                }
                EXPECT_LE(maxDelayedError(h.out, input, delay), 1.0);
            }
        }
    }
}

// skipFrame bypasses the network; at level 100 the unit gains remove only the DC bin of
// each windowed hop, so the output is the overlap-add of w × (w × x − mean(w × x)).
TEST(NcProcessor, SkippedFramesAtFullLevelLoseOnlyTheirDcBin) {
    Harness h;
    h.cfg.suppressionLevel = 100.0f;
    auto p = h.make(container("pro-skip"), 32000, 10);
    auto input = noise(320 * 60, 6000.0, 7);
    for (auto& x : input) x = static_cast<int16_t>(std::clamp(x + 3000, -32768, 32767));
    runStream(*p, input, 320);

    const size_t step = 480, n = 960, delay = 800;
    std::vector<float> w(n);
    MUREL::DSP::WindowFunctions::generateVorbisWindowVector(n, w.data(), w.size());
    // Working-rate signal as the canceller sees it: step zeros, then the input.
    std::vector<double> x(step, 0.0);
    x.insert(x.end(), input.begin(), input.end());
    std::vector<double> expected(x.size() + n, 0.0);
    for (size_t start = 0; start + n <= x.size(); start += step) {
        double mean = 0.0;
        for (size_t i = 0; i < n; ++i) mean += w[i] * x[start + i];
        mean /= static_cast<double>(n);
        for (size_t i = 0; i < n; ++i) expected[start + i] += w[i] * (w[i] * x[start + i] - mean);
    }
    // Output sample k is built from working sample k − delay + step of x (x starts with step zeros).
    double worst = 0.0;
    for (size_t k = delay; k + 2 * n < h.out.size(); ++k) {
        worst = std::max(worst, std::fabs(h.out[k] - expected[k - delay + step]));
    }
    EXPECT_LE(worst, 1.5);  // float rounding, then truncation to 16 bits
}

// Quiet input freezes the energy tracker: the network is skipped, the gains are 0, and
// level 40 keeps 0.6 of every bin.
TEST(NcProcessor, FrozenHopsAtLevel40KeepSixTenths) {
    Harness h;
    h.cfg.suppressionLevel = 40.0f;
    auto p = h.make(container("tel"), 16000, 10);
    const auto input = noise(160 * 80, 8.0, 3);
    runStream(*p, input, 160);
    EXPECT_LE(maxDelayedError(std::vector<int16_t>(h.out.begin() + 2000, h.out.end()),
                              std::vector<int16_t>(input.begin() + 2000, input.end()), 400, 0.6),
              1.0);
}

TEST(NcProcessor, RefusesFramesOfTheWrongLength) {
    Harness h;
    auto p = h.make(container("tel"), 16000, 10);
    for (size_t n : {159u, 161u}) {
        try {
            p->process(std::vector<int16_t>(n, 0));
            FAIL() << "frame of " << n << " samples accepted";
        } catch (const MUREL::COMMON::TavikInvalidParameterException& e) {
            EXPECT_STREQ(e.what(), "ERROR input dataSize or output dataSize is wrong \n input size must be 160");
        }
    }
    p->process(std::vector<int16_t>(160, 0));  // still works afterwards
    EXPECT_EQ(h.last.frame.size(), 160u);
}

TEST(NcProcessor, StatisticsFollowTheFrameConfiguration) {
    Harness h;
    h.cfg.skipPerFrameStats = false;
    h.cfg.publishSessionStats = true;
    auto tel = h.make(container("tel"), 16000, 10);
    runStream(*tel, noise(160 * 50, 3000.0, 5), 160);
    EXPECT_EQ(h.last.csdClass, 0);  // no classifier in this container
    EXPECT_GT(h.last.voiceStat + h.last.noiseStat, 0);
    EXPECT_EQ(h.last.csdOffTimeMs, 500u);

    Harness g;
    g.cfg.skipPerFrameStats = false;
    auto pro = g.make(container("pro"), 48000, 10);
    runStream(*pro, noise(480 * 30, 3000.0, 6), 480);
    EXPECT_NE(g.last.csdClass, 0);  // the classifier ran
}

TEST(NcProcessor, FloatStreamsUseTheUnitScale) {
    Configuration c;
    const auto& image = container("tel");
    c.outputSampleRate = 16000;
    c.modelImage = image.data();
    c.modelImageSize = image.size();
    std::vector<float> out;
    auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<
        ResultHandlerWithStats<float>, ResultHandlerWithStats<float>::value_type&,
        std::function<void(ResultHandlerWithStats<float>::value_type&)>>>(
        [&](ResultHandlerWithStats<float>::value_type& v) { out.insert(out.end(), v.frame.begin(), v.frame.end()); });
    auto supplier = std::make_shared<MUREL::InheritedLambdaForSupplier<
        PerFrameConfigurationSupplier, std::function<PerFrameConfigurationSupplier::value_type()>>>(
        [] {
            PerFrameConfigurationSupplier::value_type c;
            c.suppressionLevel = 0.0f;
            return c;
        });
    FloatProcessor p(StreamDescriptor{FrameDuration::Ms10, SamplingRate::Hz16000}, c, supplier, handler);
    std::vector<float> input(160 * 40);
    for (size_t i = 0; i < input.size(); ++i) input[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
    for (size_t i = 0; i < input.size(); i += 160) {
        p.process(std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(i),
                                     input.begin() + static_cast<std::ptrdiff_t>(i + 160)));
    }
    ASSERT_EQ(out.size(), input.size());
    for (size_t k = 400; k < out.size(); ++k) {
        ASSERT_NEAR(out[k], input[k - 400], 1e-3) << k;
    }
}

TEST(NcProcessor, BrokenContainersFailConstruction) {
    Harness h;
    std::vector<uint8_t> garbage(100, 'x');
    EXPECT_ANY_THROW(h.make(garbage, 16000, 10));
    // A frame-processor configuration whose sizes do not fit the canceller.
    auto badStep = murel_test::makeNcContainer("tel", {"step=200"});
    EXPECT_THROW(h.make(badStep, 16000, 10), MUREL::COMMON::TavikInvalidConfigurationException);
    auto deepFilter = murel_test::makeNcContainer("tel", {"isDeepFilterNet=true"});
    EXPECT_NO_THROW(h.make(deepFilter, 16000, 10));  // the flag lives in the main configuration
}

}  // namespace

namespace {

// Lag (0 .. maxLag) at which out best matches in over [from, to).
size_t bestLag(const std::vector<int16_t>& out, const std::vector<int16_t>& in, size_t from, size_t to,
               size_t maxLag) {
    size_t best = 0;
    double bestScore = -1.0;
    for (size_t lag = 0; lag <= maxLag; ++lag) {
        double score = 0.0;
        for (size_t k = from; k < to; ++k) score += static_cast<double>(out[k]) * in[k - lag];
        if (score > bestScore) {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

TEST(NcProcessor, LongStreamsKeepTheirDelayAtEveryRate) {
    struct Case {
        const char* preset;
        uint32_t rate, ms;
    };
    const Case cases[] = {{"pro", 48000, 10}, {"pro", 44100, 10}, {"pro", 8000, 32}, {"tel", 44100, 15},
                          {"tel", 24000, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.rate) + " Hz " + std::to_string(c.ms) + " ms");
        Harness h;
        h.cfg.suppressionLevel = 0.0f;
        auto p = h.make(container(c.preset), c.rate, c.ms);
        const size_t frame = p->getParams().inputFrameSize;
        const size_t seconds = 180;
        // Band-limited noise (under about 2 kHz) survives both rate conversions, and unlike
        // tones it has a single correlation peak.
        std::vector<int16_t> input(static_cast<size_t>(c.rate) * seconds / frame * frame);
        std::mt19937 rng(11);
        std::normal_distribution<double> white(0.0, 1.0);
        const double a = std::exp(-2 * M_PI * 1500.0 / c.rate);
        double y1 = 0.0, y2 = 0.0, y3 = 0.0;
        for (auto& x : input) {
            y1 = a * y1 + (1 - a) * white(rng);
            y2 = a * y2 + (1 - a) * y1;
            y3 = a * y3 + (1 - a) * y2;
            x = static_cast<int16_t>(std::clamp(y3 * 40000.0, -32768.0, 32767.0));
        }
        runStream(*p, input, frame);
        ASSERT_EQ(h.out.size(), input.size());
        const size_t nominal = p->getParams().delaySize * c.rate / p->getParams().workingSampleRate;
        const size_t window = c.rate * 2;
        const size_t early = bestLag(h.out, input, nominal + window, nominal + 2 * window, nominal + 400);
        const size_t late = bestLag(h.out, input, input.size() - window, input.size(), nominal + 400);
        EXPECT_EQ(early, late);
        // The rate converters add a short filter delay of their own.
        EXPECT_NEAR(static_cast<double>(early), static_cast<double>(nominal), 160.0);
        double err = 0.0, ref = 0.0;
        for (size_t k = input.size() - window; k < input.size(); ++k) {
            err += std::pow(h.out[k] - input[k - late], 2);
            ref += std::pow(static_cast<double>(input[k - late]), 2);
        }
        EXPECT_LT(err / ref, 6e-2);  // the converters' passband ripple and fractional delay
    }
}

// Samples that are not finite must not reach the rate converters or the canceller's state:
// a NaN is heard as silence, an infinity as a full-scale peak. On either canceller, every
// output frame, during the poisoned stretch and after it, stays finite and within the unit
// range, and the stream is not silenced afterwards.
TEST(NcProcessor, NonFiniteSamplesInAFloatStreamStayOutOfTheOutput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        uint32_t rate;  // the telephony canceller works at 16000 Hz
        std::function<void(std::vector<float>&, size_t frameIndex)> poison;
    };
    const Case cases[] = {
        {"a NaN and an infinity, no resampling", 16000,
         [&](std::vector<float>& f, size_t k) {
             if (k == 0) {
                 f[17] = nan;
                 f[90] = inf;
             }
         }},
        {"NaN frames at 48000 Hz", 48000, [&](std::vector<float>& f, size_t) { std::fill(f.begin(), f.end(), nan); }},
        {"+Inf frames at 48000 Hz", 48000, [&](std::vector<float>& f, size_t) { std::fill(f.begin(), f.end(), inf); }},
        {"-Inf and +Inf alternating at 44100 Hz", 44100,
         [&](std::vector<float>& f, size_t) {
             for (size_t i = 0; i < f.size(); ++i) f[i] = i % 2 ? inf : -inf;
         }},
        {"+Inf frames at 8000 Hz", 8000, [&](std::vector<float>& f, size_t) { std::fill(f.begin(), f.end(), inf); }},
        {"one -Inf at 32000 Hz", 32000, [&](std::vector<float>& f, size_t k) { if (k == 2) f[5] = -inf; }},
        // Finite, but infinite once scaled to the 16-bit range.
        {"largest floats at 48000 Hz", 48000,
         [&](std::vector<float>& f, size_t) {
             for (size_t i = 0; i < f.size(); ++i) f[i] = i % 3 ? std::numeric_limits<float>::max() : -1e36f;
         }},
    };
    // The deep-filter canceller also works at 16000 Hz; its identity network passes the
    // spectrum, the GRU network is a small recurrent one of the real shape.
    murel_test::DfContainer gru;
    gru.network = "small_161.onnx";
    const std::pair<const char*, std::vector<uint8_t>> paths[] = {
        {"native canceller", container("tel")},
        {"deep filter, identity network", murel_test::DfContainer{}.pack()},
        {"deep filter, GRU network", gru.pack()},
    };
    for (const auto& [path, image] : paths) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(path) + ": " + c.name);
            Configuration configuration;
            configuration.outputSampleRate = static_cast<int32_t>(c.rate);
            configuration.modelImage = image.data();
            configuration.modelImageSize = image.size();
            size_t nonFinite = 0;
            size_t outOfRange = 0;
            std::vector<float> last;
            auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<
                ResultHandlerWithStats<float>, ResultHandlerWithStats<float>::value_type&,
                std::function<void(ResultHandlerWithStats<float>::value_type&)>>>(
                [&](ResultHandlerWithStats<float>::value_type& v) {
                    nonFinite += static_cast<size_t>(
                        std::count_if(v.frame.begin(), v.frame.end(), [](float x) { return !std::isfinite(x); }));
                    outOfRange += static_cast<size_t>(
                        std::count_if(v.frame.begin(), v.frame.end(), [](float x) { return x < -1.0f || x > 1.0f; }));
                    last = v.frame;
                });
            FloatProcessor p(StreamDescriptor{FrameDuration::Ms10, static_cast<SamplingRate>(c.rate)}, configuration,
                             nullptr, handler);
            std::mt19937 rng(4);
            std::normal_distribution<float> dist(0.0f, 0.1f);
            auto frame = [&] {
                std::vector<float> f(c.rate / 100);
                for (auto& x : f) x = dist(rng);
                return f;
            };
            for (int i = 0; i < 20; ++i) p.process(frame());
            for (size_t k = 0; k < 5; ++k) {
                auto poisoned = frame();
                c.poison(poisoned, k);
                p.process(poisoned);
            }
            for (int i = 0; i < 20; ++i) p.process(frame());
            EXPECT_EQ(nonFinite, 0u);
            EXPECT_EQ(outOfRange, 0u);
            double energy = 0.0;
            for (float x : last) energy += x * x;
            EXPECT_GT(energy, 0.0);
        }
    }
}

}  // namespace

namespace {

// A container that both cancellers can run: the telephony canceller's files plus a
// deep-filter configuration and identity network, with the main configuration's
// "isDeepFilterNet" set to `flag` (absent when null).
std::vector<uint8_t> containerForBothPaths(const nlohmann::json& flag) {
    const std::vector<uint8_t>& native = container("tel");
    MUREL::OxuReader::OxuBlobLoader loader(native.data(), native.size(), true);
    nlohmann::json main = loader.getMainConfig();
    std::vector<murel_test::PackEntry> entries;
    nlohmann::json fpFile;
    for (const auto& file : main["frameProcessorConfig"]["files"]) {
        if (file["name"] == "fpConfig") fpFile = file;
    }
    const auto fpBytes = loader.getFileContent(fpFile["fileUid"].get<std::string>());
    nlohmann::json fp = nlohmann::json::parse(fpBytes->begin(), fpBytes->end());
    fp.update(murel_test::dfFpDocument());
    entries.push_back({fpFile["fileUid"].get<std::string>(), fp.dump(), false, "FrameProcessorCfg.json"});
    for (const auto& config : main["inferConfigs"]) {
        for (const auto& file : config["files"]) {
            const auto bytes = loader.getFileContent(file["fileUid"].get<std::string>());
            entries.push_back({file["fileUid"].get<std::string>(), std::string(bytes->begin(), bytes->end()), false,
                               file["name"].get<std::string>()});
        }
    }
    entries.push_back({"identity_161.onnx", murel_test::readDfNetwork("identity_161.onnx"), false, "identity_161.onnx"});
    main["inferConfigs"].push_back({{"name", "inferConfig"},
                                    {"engType", "ONNX"},
                                    {"deviceToRun", "CPU"},
                                    {"threadCount", 1},
                                    {"files", {{{"name", "onnx"}, {"fileUid", "identity_161.onnx"}}}}});
    if (!flag.is_null()) main["frameProcessorConfig"]["isDeepFilterNet"] = flag;
    return murel_test::packContainer(main.dump(), entries);
}

// Only the value true selects the deep-filter canceller; a missing key, false, or a value of
// another type select the native one. The native path fills the stream geometry and, at
// level 0, returns its input 400 samples late; the deep-filter path leaves the geometry 0.
TEST(NcProcessor, DeepFilterFlagChoosesThePathByItsValue) {
    struct Case {
        const char* name;
        nlohmann::json flag;
        bool deepFilter;
    };
    const Case cases[] = {
        {"absent", nullptr, false},    {"false", false, false}, {"true", true, true},
        {"string \"true\"", "true", false}, {"number 1", 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto image = containerForBothPaths(c.flag);
        Harness h;
        h.cfg.suppressionLevel = 0.0f;
        auto p = h.make(image, 16000, 10);
        EXPECT_EQ(p->getParams().inputFrameSize, c.deepFilter ? 0u : 160u);
        const auto input = noise(160 * 30, 3000.0, 2);
        runStream(*p, input, 160);
        ASSERT_EQ(h.out.size(), input.size());
        if (!c.deepFilter) {
            EXPECT_LE(maxDelayedError(h.out, input, 400), 1.0);
        } else {
            EXPECT_GT(maxDelayedError(h.out, input, 400), 100.0);
        }
    }
}

// Without a supplier every frame is cleaned at level 100 with the statistics skipped.
TEST(NcProcessor, WithoutASupplierFramesAreCleanedAtFullLevel) {
    const auto input = noise(160 * 60, 3000.0, 9);
    auto run = [&](bool withSupplier, float level) {
        Harness h;
        h.withSupplier = withSupplier;
        h.cfg.skipPerFrameStats = false;
        h.cfg.suppressionLevel = level;
        auto p = h.make(container("tel"), 16000, 10);
        runStream(*p, input, 160);
        return h;
    };
    const Harness bare = run(false, 50.0f);
    EXPECT_EQ(bare.out, run(true, 100.0f).out);
    EXPECT_NE(bare.out, run(true, 50.0f).out);
    EXPECT_EQ(bare.last.voiceStat + bare.last.noiseStat, 0);
    EXPECT_EQ(bare.last.csdOffTimeMs, 0u);
}

}  // namespace
