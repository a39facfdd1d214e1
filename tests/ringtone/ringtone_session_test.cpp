/*
 * Runs 48 kHz int16 signals through noise-cancellation sessions made with the C entry points, once
 * with the ringtone model attached and once without, and compares the two outputs. SetUp
 * initialises the library with a logger that stores every message, so a failure can report the
 * last logged reason. TearDown destroys the library state again. Each clean() call creates and
 * destroys its own session, so the two runs over one signal share no session state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "murel_c_api.h"
#include "ringtone_test_support.h"

// Sessions created through the C entry points with a ringtone model beside the noise model.

namespace {

// Filled by keepLog under logMutex and cleared in SetUp, so each test sees only the messages
// logged since it started.
std::mutex logMutex;
std::vector<std::string> logLines;

void keepLog(const char* message, Murel::AudioSdk::LogLevel) {
    std::lock_guard<std::mutex> lock(logMutex);
    logLines.emplace_back(message);
}

const std::vector<uint8_t>& noiseContainer() {
    static const std::vector<uint8_t> bytes =
        murel_test::readFileBytes(std::string(MUREL_SOURCE_DIR) + "/models/MUREL_OVRA_PRO_V1.oxu");
    return bytes;
}

class RingtoneSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        logLines.clear();
        ASSERT_EQ(murelGlobalInit(L"", keepLog, 4), 0);
        // The model infos point into function-local static byte vectors, so the pointers stay
        // valid for the whole process.
        noise = MurelModelInfo{L"", noiseContainer().data(), noiseContainer().size()};
        ringtone = MurelModelInfo{L"", murel_test::ringtoneModel().data(), murel_test::ringtoneModel().size()};
        // config keeps the addresses of the noise and ringtone members, so a test that reassigns
        // ringtone after SetUp changes what the next session loads.
        config = MurelNcSessionConfig{48000, 10, 48000, &noise, false, &ringtone};
    }
    void TearDown() override { murelGlobalDestroy(); }

    // The whole signal through a new session, frame by frame, at suppression level 100.
    std::vector<int16_t> clean(const std::vector<int16_t>& x, bool withRingtoneModel) {
        MurelNcSessionConfig c = config;
        // The copy keeps the fixture's config intact, so the next call can still attach the
        // ringtone model.
        if (!withRingtoneModel) c.ringtoneModelInfo = nullptr;
        const uint64_t handle = murelCreateNcInt16(&c);
        std::vector<int16_t> out(x.size());
        if (handle == 0) {
            ADD_FAILURE() << "no session: " << (logLines.empty() ? std::string() : logLines.back());
            return out;
        }
        // 48000 Hz with 10 ms frames gives 480 samples per frame. A 4 s signal is 192000 samples,
        // exactly 400 frames. Any trailing partial frame would stay zero in out.
        for (size_t i = 0; i + 480 <= x.size(); i += 480) {
            EXPECT_EQ(murelProcessNcInt16(handle, x.data() + i, 480, out.data() + i, 480, 100.0f, nullptr), 0);
        }
        EXPECT_EQ(murelDestroyNc(handle), 0);
        return out;
    }

    MurelModelInfo noise{};
    MurelModelInfo ringtone{};
    MurelNcSessionConfig config{};
};

TEST_F(RingtoneSessionTest, ARingInNoiseComesOutAtItsLevelWhileTheNoiseIsStillCleaned) {
    const auto x = murel_test::toInt16(murel_test::ringOverNoise(48000, 4.0, 1.5, 3.5, 3000, 600, 11));
    const std::vector<int16_t> withRingtone = clean(x, true);
    const std::vector<int16_t> without = clean(x, false);
    const size_t second = 48000;
    const auto db = [](double out, double in) { return 10 * std::log10(out / in); };

    // The ring spans 1.5 s to 3.5 s, so the window is samples 72000 to 168000. The output energy
    // there must stay within ±1 dB of the input.
    const double ringIn = murel_test::energy(x, second * 3 / 2, second * 7 / 2);
    EXPECT_NEAR(db(murel_test::energy(withRingtone, second * 3 / 2, second * 7 / 2), ringIn), 0.0, 1.0);
    // Outside the ring the noise is cleaned exactly as without the ringtone model.
    EXPECT_TRUE(std::equal(withRingtone.begin(), withRingtone.begin() + second, without.begin()));
    // The first second holds only noise and must lose more than 3 dB of energy.
    EXPECT_LT(db(murel_test::energy(withRingtone, 0, second), murel_test::energy(x, 0, second)), -3.0);
}

TEST_F(RingtoneSessionTest, SpeechInNoiseIsCleanedExactlyAsWithoutTheRingtoneModel) {
    const auto x = murel_test::toInt16(murel_test::speechLikeOverNoise(48000, 4.0, 12000, 1500, 5));
    EXPECT_EQ(clean(x, true), clean(x, false));
}

TEST_F(RingtoneSessionTest, ABadRingtoneModelFailsTheCreationWithItsReason) {
    const std::vector<uint8_t>& broken = murel_test::ringtoneVariant("--delete rescaleRange.ampl");
    ringtone = MurelModelInfo{L"", broken.data(), broken.size()};
    EXPECT_EQ(murelCreateNcInt16(&config), 0u);
    bool found = false;
    for (const std::string& line : logLines) {
        found |= line.find("NcSession::initRtSession: Invalid model or configuration: "
                           "RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ") !=
                 std::string::npos;
    }
    EXPECT_TRUE(found) << (logLines.empty() ? std::string("no log line") : logLines.back());
}

}  // namespace
