// The probability detector on its own: hop timing, the skip test, its settings checks and the
// loader's error texts. Containers are variants of the committed ringtone model written by
// tools/ringtone/make_test_container.py (16 kHz, 20 ms analysis window, step 160).

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "murel_exceptions.h"
#include "murel_ringtone_config_loader.h"
#include "murel_ringtone_maincleaner.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using namespace MUREL::Audio::RingtoneDetection;
using MUREL::COMMON::TavikFileReadFailureException;
using MUREL::COMMON::TavikInvalidParameterException;

// Runs the generator script with the given arguments and returns the bytes it wrote. A nonzero
// exit status throws. The file is deleted after reading. The name combines the process id with a
// per-process counter, so repeated calls and parallel test processes never share a file.
std::vector<uint8_t> variant(const std::string& arguments) {
    static int counter = 0;
    const std::filesystem::path out = std::filesystem::path(MUREL_BINARY_DIR) /
                                      ("detector_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".oxu");
    const std::string command = std::string(MUREL_PYTHON " '") + MUREL_SOURCE_DIR +
                                "/tools/ringtone/make_test_container.py' --out '" + out.string() + "' " + arguments;
    if (std::system(command.c_str()) != 0) throw std::runtime_error("make_test_container.py failed");
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return bytes;
}

struct Loaded {
    RingtoneConfiguration settings;
    std::shared_ptr<MUREL::INFER::ExecutableNetworkConfiguration> network;
};

// read must run before getConfigs. Unreadable images throw from read, as
// LoaderWrapsWhatItCannotRead checks.
Loaded load(const std::vector<uint8_t>& image) {
    RingtoneConfigLoader loader(image.data(), image.size());
    loader.read();
    auto [settings, network] = loader.getConfigs();
    return {settings, network};
}

Params geometry(const RingtoneConfiguration& s) {
    Params p;
    p.workingSampleRate = static_cast<size_t>(s.workingSampleRate);
    p.workingFrameDuration = static_cast<size_t>(s.workingFrameDuration);
    // For a 16 kHz, 20 ms model this gives 16000 * 20 / 1000 = 320 samples, twice the step of 160
    // that the detector requires.
    p.workingFrameSize = p.workingSampleRate * p.workingFrameDuration / 1000;
    return p;
}

std::vector<float> noise(size_t n, float amplitude, unsigned seed) {
    // A fixed seed makes each call reproducible, so a failure repeats identically.
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, amplitude);
    std::vector<float> v(n);
    for (auto& x : v) x = dist(rng);
    return v;
}

TEST(Detector, OneProbabilityPerCompletedHop) {
    const Loaded l = load(variant("--constant 0.25"));
    ASSERT_EQ(l.settings.step, 160);
    MainCleaner detector(geometry(l.settings), l.settings, l.network);
    // Calls of two thirds of a hop: no hop, then hops in the pattern 1, 0, 1, 1, 0, 1, ...
    std::vector<std::optional<float>> results;
    // Cumulative input after each call is 107, 214, 321 and 428 samples, which holds 0, 1, 2 and 2
    // whole hops of 160. The last call therefore completes no new hop, yet it is still expected to
    // report the constant.
    for (int i = 0; i < 4; ++i) {
        auto samples = noise(107, 3000.0f, static_cast<unsigned>(i));
        results.push_back(detector.cleanNoise(samples));
    }
    ASSERT_TRUE(results[0].has_value());
    EXPECT_EQ(*results[0], 0.0f);  // nothing completed yet: the value before the first hop
    for (size_t i = 1; i < results.size(); ++i) {
        ASSERT_TRUE(results[i].has_value());
        EXPECT_NEAR(*results[i], 0.25f, 1e-6f) << i;
    }
}

// Each call pushes 320 samples, two hops, and the probability must stay within [0, 1] whatever the
// noise.
TEST(Detector, TrainedModelGivesProbabilities) {
    const Loaded l = load(variant(""));
    MainCleaner detector(geometry(l.settings), l.settings, l.network);
    for (int i = 0; i < 50; ++i) {
        auto samples = noise(320, 2000.0f, static_cast<unsigned>(i));
        const auto p = detector.cleanNoise(samples);
        ASSERT_TRUE(p.has_value());
        EXPECT_GE(*p, 0.0f);
        EXPECT_LE(*p, 1.0f);
    }
}

TEST(Detector, LoudCallsSkipTheNetwork) {
    const Loaded l = load(variant("--constant 0.75 --set skipFrame.skip=true --set skipFrame.threshold=1000"));
    MainCleaner detector(geometry(l.settings), l.settings, l.network);
    auto quiet = noise(320, 200.0f, 1);
    // Clamping to ±999 keeps every quiet sample below the skip threshold of 1000.
    for (auto& x : quiet) x = std::max(-999.0f, std::min(999.0f, x));
    auto loud = quiet;
    // Only one sample crosses the threshold, and it does so by magnitude, so the loud call reports
    // 0 instead of the model's 0.75.
    loud[100] = -1001.0f;  // a negative peak counts
    // Each call gets a fresh copy because its argument is overwritten.
    auto scratch = quiet;  // cleanNoise uses its argument as scratch
    EXPECT_NEAR(*detector.cleanNoise(scratch), 0.75f, 1e-6f);
    scratch = loud;
    EXPECT_EQ(*detector.cleanNoise(scratch), 0.0f);
    // The quiet call after the loud one gives 0.75 again, so skipping affects only the call that
    // contained the peak.
    scratch = quiet;
    EXPECT_NEAR(*detector.cleanNoise(scratch), 0.75f, 1e-6f);
}

TEST(Detector, RefusesSettingsAndCallsItsBuffersCannotHold) {
    Loaded l = load(variant("--constant 0.5"));
    MainCleaner detector(geometry(l.settings), l.settings, l.network);
    // One sample past maxPushSize must be refused, while exactly maxPushSize is accepted.
    std::vector<float> tooMany(detector.maxPushSize() + 1, 0.0f);
    EXPECT_THROW(detector.cleanNoise(tooMany), TavikInvalidParameterException);
    std::vector<float> fits(detector.maxPushSize(), 0.0f);
    EXPECT_NO_THROW(detector.cleanNoise(fits));

    struct Case {
        const char* name;
        void (*change)(RingtoneConfiguration&);
        const char* message;
    };
    // Each limit is probed one step past it. For example, 150 * 2 = 300 is not the 320-sample
    // window, 16385 exceeds 16384 by one, and 65 frames exceed 64 by one.
    const Case cases[] = {
        {"window is not two hops", [](RingtoneConfiguration& s) { s.step = 150; },
         "MainCleaner::MainCleaner: working frame size must be twice the step."},
        {"no frames", [](RingtoneConfiguration& s) { s.frameCount = 0; },
         "MainCleaner::MainCleaner: step, working rate, frame duration and frame count must be positive."},
        {"negative step", [](RingtoneConfiguration& s) { s.step = -160; },
         "MainCleaner::MainCleaner: step, working rate, frame duration and frame count must be positive."},
        {"step too long", [](RingtoneConfiguration& s) { s.step = 16385; },
         "MainCleaner::MainCleaner: step must be at most 16384."},
        {"too many frames", [](RingtoneConfiguration& s) { s.frameCount = 65; },
         "MainCleaner::MainCleaner: frameCount must be at most 64."},
        {"range past the spectrum", [](RingtoneConfiguration& s) { s.filterRangeEnd = 200; },
         "MainCleaner::MainCleaner: invalid filter range."},
        {"empty range", [](RingtoneConfiguration& s) { s.filterRangeStart = s.filterRangeEnd; },
         "MainCleaner::MainCleaner: invalid filter range."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RingtoneConfiguration s = l.settings;
        c.change(s);
        // The geometry comes from the untouched settings, so the working frame size stays 320 and
        // only the changed field can trigger the refusal.
        Params p = geometry(l.settings);
        expectThrowsWith<TavikInvalidParameterException>([&] { MainCleaner refused(p, s, l.network); }, c.message);
    }
}

TEST(Detector, LoaderWrapsWhatItCannotRead) {
    struct Case {
        const char* arguments;
        const char* prefix;
        const char* detail;
    };
    // Each case must start with the loader's prefix and contain the detail text. An empty detail
    // matches any message, so the inference case checks only the prefix.
    const Case cases[] = {
        {"--delete rescaleRange.ampl", "RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ",
         "ampl"},
        {"--set skipFrame.skip=1", "RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ",
         "skip"},
        {"--infer-file-name other", "RingtoneConfigLoader::readInferConfig(): Error reading inference config: ", ""},
        // Numbers their fields cannot hold are refused instead of being cast.
        {"--set step=1e10", "RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ",
         "value of \"step\" out of range"},
        {"--set rescaleRange.filterRangeStart=-1.5",
         "RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ",
         "value of \"filterRangeStart\" out of range"},
        {"--set rescaleRange.filterRangeEnd=-1",
         "RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ",
         "value of \"filterRangeEnd\" out of range"},
        {"--set lpsEps=1e39", "RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ",
         "value of \"lpsEps\" out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto image = variant(c.arguments);
        RingtoneConfigLoader loader(image.data(), image.size());
        expectThrowsWith<TavikFileReadFailureException>(
            [&] { loader.read(); }, ::testing::AllOf(::testing::StartsWith(c.prefix), ::testing::HasSubstr(c.detail)));
    }
    // 30.0 reads as 30 and a missing window name means Hann.
    const Loaded l = load(variant("--set workingFrameDuration=20.0 --delete windowFuncName"));
    // A float value with no fractional part is accepted into the integer field.
    EXPECT_EQ(l.settings.workingFrameDuration, 20);
    EXPECT_EQ(l.settings.windowFuncName, 0);
}

}  // namespace
