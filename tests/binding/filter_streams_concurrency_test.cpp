#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

#include "murel_filter.h"

// A host cleaning many tracks runs one filter per track on as many threads as it has
// cores, and nothing in the library serialises them. Every filter must clean exactly as
// it does alone: the filters share read-only data (containers, weights, converter
// prototypes) and call the matrix provider at the same moment, and a provider or a cache
// that is not safe to use that way shows up as output that differs in a few bits.
// Unlike the stress test beside it, whose rounds create and close filters while others
// run, here every filter lives through the whole run and all streams overlap from their
// first frame to their last, so the per-frame paths run side by side as long as possible.

namespace {

using plugins_murel::MurelOvraFilterSettings;
using plugins_murel::OvraMode;
using plugins_murel::Span;
using plugins_murel::filter::MurelOvraFilter;

struct Stream {
    OvraMode mode;
    uint32_t rate;
};

// Both modes, at a resampled rate and at the working rate of their networks.
constexpr Stream kStreams[] = {
    {OvraMode::VoiceIsolation, 48000},          {OvraMode::VoiceIsolationTelephony, 16000},
    {OvraMode::VoiceIsolation, 16000},          {OvraMode::VoiceIsolationTelephony, 8000},
    {OvraMode::VoiceIsolation, 48000},          {OvraMode::VoiceIsolationTelephony, 16000},
    {OvraMode::VoiceIsolation, 32000},          {OvraMode::VoiceIsolationTelephony, 48000},
};
constexpr int kStreamCount = sizeof(kStreams) / sizeof(kStreams[0]);
constexpr int kFramesPerStream = 120;  // 1.2 s of 10 ms frames

std::vector<int16_t> speechLike(uint32_t rate, uint32_t seed) {
    std::vector<int16_t> v(static_cast<size_t>(rate) * kFramesPerStream / 100);
    for (size_t i = 0; i < v.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / rate;
        v[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (180 + 20 * (seed % 3)) * t) *
                                        (0.5 + 0.5 * std::sin(2 * M_PI * 4 * t)) +
                                    static_cast<double>(static_cast<int>(seed >> 20) - 2048));
    }
    return v;
}

std::optional<MurelOvraFilter> makeFilter(const Stream& s) {
    MurelOvraFilterSettings settings;
    settings.mode = s.mode;
    settings.sample_rate = s.rate;
    settings.frame_duration_ms = 10;
    settings.noise_suppression_level = 100.0f;
    auto made = MurelOvraFilter::new_(settings);
    if (!made) {
        ADD_FAILURE() << made.error().to_string();
        return std::nullopt;
    }
    return made.take();
}

// The filter's answer to the whole input, one 10 ms frame per call.
std::vector<int16_t> clean(MurelOvraFilter& filter, const std::vector<int16_t>& input) {
    const size_t frame = filter.frame_size();
    std::vector<int16_t> out(input.size());
    for (size_t pos = 0; pos + frame <= input.size(); pos += frame) {
        if (filter.process_int16(Span<const int16_t>(input.data() + pos, frame), Span<int16_t>(out.data() + pos, frame))) {
            ADD_FAILURE() << "process failed at sample " << pos;
            break;
        }
    }
    return out;
}

TEST(FilterStreamsConcurrency, FiltersOnSeparateThreadsCleanBitForBitAsAlone) {
    std::vector<std::vector<int16_t>> inputs, alone;
    for (int i = 0; i < kStreamCount; ++i) {
        inputs.push_back(speechLike(kStreams[i].rate, 31u + static_cast<uint32_t>(i)));
        auto filter = makeFilter(kStreams[i]);
        ASSERT_TRUE(filter);
        alone.push_back(clean(*filter, inputs[i]));
    }

    // Filters are created on their own threads too, so that creation (converter copies,
    // container and weight caches) overlaps with other filters' first frames.
    std::vector<std::vector<int16_t>> together(kStreamCount);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreamCount; ++i) {
        threads.emplace_back([&, i] {
            auto filter = makeFilter(kStreams[i]);
            ready.fetch_add(1);
            while (ready.load() < kStreamCount) {
                std::this_thread::yield();
            }
            if (filter) {
                together[i] = clean(*filter, inputs[i]);
            }
        });
    }
    for (auto& t : threads) t.join();

    for (int i = 0; i < kStreamCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(together[i].size(), alone[i].size());
        size_t differing = 0;
        for (size_t k = 0; k < alone[i].size(); ++k) differing += together[i][k] != alone[i][k];
        EXPECT_EQ(differing, 0u) << "samples differ of " << alone[i].size();
        // The comparison means something only if the filter did clean: the run is past the
        // start-up delay and the output is not silent (a tone under noise is mostly cleaned
        // away, so a tenth of non-zero samples is enough).
        size_t nonZero = 0;
        for (int16_t v : alone[i]) nonZero += v != 0;
        EXPECT_GT(nonZero, alone[i].size() / 10);
    }
}

}  // namespace
