// A deep-filter container through the C entry points: the session picks the deep-filter
// canceller from the container's flag, and with the identity network at level 0 the
// stream comes back unchanged, only delayed.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "murel_c_api.h"
#include "murel_fp_common.h"
#include "nc/df_test_containers.h"

namespace {

TEST(DeepFilterSession, IdentityNetworkAtLevelZeroGivesTheDelayedStream) {
    // The container is packed in memory from default fields, so the test needs no file from
    // models/.
    const std::vector<uint8_t> image = murel_test::DfContainer{}.pack();
    ASSERT_EQ(murelGlobalInit(L"", nullptr, 5), 0);
    const std::wstring emptyPath;
    MurelModelInfo model{emptyPath.c_str(), image.data(), image.size()};
    MurelNcSessionConfig config{};
    config.inputSampleRate = 16000;
    config.inputFrameDuration = 10;
    config.outputSampleRate = 16000;
    config.ncModelInfo = &model;
    const uint64_t handle = murelCreateNcInt16(&config);
    ASSERT_NE(handle, 0u);

    std::mt19937 rng(3);
    std::normal_distribution<double> dist(0.0, 3000.0);
    std::vector<int16_t> input(160 * 100), output;
    // Normal samples with deviation 3000 are clamped to the int16 range before the cast, so rare
    // outliers cannot wrap.
    for (auto& x : input) x = static_cast<int16_t>(std::max(-32768.0, std::min(32767.0, dist(rng))));
    std::vector<int16_t> frame(160);
    Murel::AudioSdk::PerFrameStats stats{};
    for (size_t i = 0; i < input.size(); i += 160) {
        // Each call passes 160 samples, one 10 ms frame at 16 kHz, with 0.0 as the per-call level
        // argument.
        ASSERT_EQ(murelProcessNcInt16(handle, input.data() + i, 160, frame.data(), frame.size(), 0.0f, &stats), 0);
        output.insert(output.end(), frame.begin(), frame.end());
    }
    // The delay in samples for these arguments is the offset at which the output should start
    // matching the input.
    const size_t delay = MUREL::FpCommon::calcDelay(10, 20, 16000);
    double worst = 0.0;
    // Output sample k is compared with input sample k minus the delay, and earlier samples are
    // skipped. The tolerance of 1 allows for rounding back to int16.
    for (size_t k = delay; k < output.size(); ++k) {
        worst = std::max(worst, std::fabs(static_cast<double>(output[k]) - input[k - delay]));
    }
    EXPECT_LE(worst, 1.0);
    EXPECT_EQ(murelDestroyNc(handle), 0);
    EXPECT_EQ(murelGlobalDestroy(), 0);
}

}  // namespace
