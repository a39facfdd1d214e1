/*
 * Unit tests for the filter's pure helpers and its frame queue. The settings helpers turn sample
 * rates and frame durations into small codes, truncate frame sizes and clamp the suppression
 * level. The error type reports a variant number and a display text. FrameQueues is driven by a
 * fake cleaner that negates each frame, so every cleaned sample is the negative of its input. That
 * lets each test trace which input sample reached which output slot, how far output lags input,
 * what stays queued and what a failing frame leaves behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "murel_filter.h"

using plugins_murel::FilterError;
using plugins_murel::FilterStatus;
using plugins_murel::Span;
using plugins_murel::filter::FrameQueues;
using plugins_murel::filter::clamp_level;
using plugins_murel::filter::frame_duration_code;
using plugins_murel::filter::frame_size_of;
using plugins_murel::filter::sample_rate_code;
using murel_audio_sdk_sys::MurelError;

// The accepted rates and durations map to their position in these arrays, so 8000 gives 0, 48000
// gives 5, 10 ms gives 0 and 32 ms gives 4. Every other value gives an empty result rather than a
// code.
TEST(FilterSettings, RateAndDurationCodes) {
    const uint32_t rates[] = {8000, 16000, 24000, 32000, 44100, 48000};
    for (uint8_t code = 0; code < 6; ++code) {
        EXPECT_EQ(sample_rate_code(rates[code]), code);
    }
    for (uint32_t refused : {0u, 12000u, 22050u, 88200u, 96000u}) {
        EXPECT_FALSE(sample_rate_code(refused)) << refused;
    }
    const uint8_t durations[] = {10, 15, 20, 30, 32};
    for (uint8_t code = 0; code < 5; ++code) {
        EXPECT_EQ(frame_duration_code(durations[code]), code);
    }
    for (uint8_t refused : {0, 5, 40, 255}) {
        EXPECT_FALSE(frame_duration_code(refused)) << int(refused);
    }
}

// Sizes are rate times milliseconds over 1000, rounded down: 44100 at 15 ms is 661.5 and becomes
// 661, and at 32 ms 1411.2 becomes 1411.
TEST(FilterSettings, FrameSizeTruncates) {
    EXPECT_EQ(frame_size_of(44100, 15), 661u);
    EXPECT_EQ(frame_size_of(44100, 32), 1411u);
    EXPECT_EQ(frame_size_of(8000, 10), 80u);
    EXPECT_EQ(frame_size_of(48000, 10), 480u);
}

// Out-of-range levels are pulled to the nearest bound, and NaN is treated as the maximum, 100.
TEST(FilterSettings, LevelIsClampedAtUse) {
    EXPECT_EQ(clamp_level(-5.0f), 0.0f);
    EXPECT_EQ(clamp_level(150.0f), 100.0f);
    EXPECT_EQ(clamp_level(42.5f), 42.5f);
    EXPECT_EQ(clamp_level(std::nanf("")), 100.0f);
    EXPECT_EQ(clamp_level(-INFINITY), 0.0f);
}

// Variant numbers start at 1 for SDK errors and count up through the parameter errors, and each
// text embeds the offending values.
TEST(FilterErrorText, DisplayTexts) {
    const struct {
        FilterError error;
        int32_t variant;
        const char* text;
    } cases[] = {
        {FilterError::Sdk(MurelError::SessionCreationFailed), 1, "Murel SDK error: Failed to create NC session"},
        {FilterError::Sdk(MurelError::InternalError), 1, "Murel SDK error: Internal error occurred"},
        {FilterError::UnsupportedSampleRate(12000), 2, "Unsupported sample rate: 12000 Hz"},
        {FilterError::UnsupportedFrameDuration(40), 3, "Unsupported frame duration: 40 ms"},
        {FilterError::FrameSizeMismatch(100, 101), 4, "Frame size mismatch: expected 100 samples, got 101"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.variant_number(), c.variant);
        EXPECT_EQ(c.error.to_string(), c.text);
    }
}

namespace {

// Stands in for the SDK: "cleans" a frame by negating it, and can be told to fail.
struct FakeCleaner {
    // Counts every call, failed ones included, so failAt picks which zero-based call fails; the
    // default of -1 is never reached.
    int frames = 0;
    int failAt = -1;

    // A failing call returns before touching out, which lets the failure test tell whether the
    // queue wrote anything.
    FilterStatus operator()(Span<const int16_t> frame, Span<int16_t> out) {
        if (frames == failAt) {
            ++frames;
            return FilterError::Sdk(MurelError::InternalError);
        }
        ++frames;
        for (size_t i = 0; i < frame.size; ++i) {
            out.data[i] = static_cast<int16_t>(-frame.data[i]);
        }
        return std::nullopt;
    }
};

std::vector<int16_t> ramp(size_t n, int16_t start) {
    std::vector<int16_t> v(n);
    std::iota(v.begin(), v.end(), start);
    return v;
}

FilterStatus run(FrameQueues& queues, FakeCleaner& cleaner, std::vector<int16_t>& in, std::vector<int16_t>& out) {
    return queues.process(Span<const int16_t>(in.data(), in.size()), Span<int16_t>(out.data(), out.size()),
                          cleaner);
}

}  // namespace

// With 480-sample frames and 240-sample calls, the first call only queues input and answers
// silence. The second completes a frame and answers its first half (-1 to -240), and the third
// answers the second half. Output therefore trails input by exactly one call.
TEST(FrameQueues, HalfFrameCallsLagByOneCall) {
    FrameQueues queues(480);
    FakeCleaner cleaner;
    std::vector<int16_t> out(240, 7);

    std::vector<int16_t> first = ramp(240, 1);
    ASSERT_FALSE(run(queues, cleaner, first, out));
    EXPECT_EQ(out, std::vector<int16_t>(240, 0));

    std::vector<int16_t> second = ramp(240, 241);
    ASSERT_FALSE(run(queues, cleaner, second, out));
    EXPECT_EQ(cleaner.frames, 1);
    EXPECT_EQ(out.front(), -1);
    EXPECT_EQ(out.back(), -240);

    std::vector<int16_t> third = ramp(240, 481);
    ASSERT_FALSE(run(queues, cleaner, third, out));
    EXPECT_EQ(out.front(), -241);
    EXPECT_EQ(out.back(), -480);
}

// The first 1000 samples yield two frames (960) and leave 40 queued. Since 960 is less than the
// 1000 the call must answer, all of it is held and zeros go out. The second call brings the input
// to 1040, cleans two more frames (80 left) and answers -1 to -1000 from 1920 queued, leaving 920.
TEST(FrameQueues, LongCallsCleanEveryWholeFrameAndAnswerOnceEnoughIsQueued) {
    FrameQueues queues(480);
    FakeCleaner cleaner;
    std::vector<int16_t> in = ramp(1000, 1);
    std::vector<int16_t> out(1000, 7);

    ASSERT_FALSE(run(queues, cleaner, in, out));
    EXPECT_EQ(cleaner.frames, 2);
    EXPECT_EQ(out, std::vector<int16_t>(1000, 0));
    EXPECT_EQ(queues.pending_output().size(), 960u);
    EXPECT_EQ(queues.pending_input().size(), 40u);

    in = ramp(1000, 1001);
    ASSERT_FALSE(run(queues, cleaner, in, out));
    EXPECT_EQ(cleaner.frames, 4);
    for (size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], -static_cast<int>(i + 1)) << i;
    }
    EXPECT_EQ(queues.pending_output().size(), 920u);
    EXPECT_EQ(queues.pending_input().size(), 80u);
}

// For each call size, at least two frames' worth of calls is run, for example 887 calls at n = 1
// and 5 calls at n = 1300. The output queue must never exceed one frame plus one call less a
// sample, and once non-zero output starts it must run -1, -2 and on with no gap.
TEST(FrameQueues, SteadyCallsKeepTheOutputQueueBounded) {
    const size_t frame = 441;
    for (size_t n : {1u, 100u, 441u, 500u, 882u, 1300u}) {
        FrameQueues queues(frame);
        FakeCleaner cleaner;
        std::vector<int16_t> out(n);
        int16_t next = 1;
        size_t delivered = 0;
        int16_t expected = -1;
        const size_t calls = 2 * frame / n + 5;
        for (size_t call = 0; call < calls; ++call) {
            std::vector<int16_t> in = ramp(n, next);
            next = static_cast<int16_t>(next + n);
            ASSERT_FALSE(run(queues, cleaner, in, out));
            EXPECT_LE(queues.pending_output().size(), frame + n - 1) << n;
            if (out.front() != 0) {
                // Once audio flows it is the cleaned stream, in order, with nothing lost.
                for (int16_t s : out) {
                    ASSERT_EQ(s, expected) << "n=" << n;
                    --expected;
                }
                delivered += n;
            }
        }
        EXPECT_GT(delivered, 0u) << n;
    }
}

// With 100-sample frames and the second frame failing, the call returns the SDK error. The first
// cleaned frame stays in the output queue, the failed frame's input stays at the head (101), and
// the caller's buffer keeps its 7s.
TEST(FrameQueues, FailingFrameStaysQueuedAndOutputIsNotWritten) {
    FrameQueues queues(100);
    FakeCleaner cleaner;
    cleaner.failAt = 1;
    std::vector<int16_t> in = ramp(250, 1);
    std::vector<int16_t> out(250, 7);

    const FilterStatus status = run(queues, cleaner, in, out);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->kind(), FilterError::Kind::Sdk);
    EXPECT_EQ(out, std::vector<int16_t>(250, 7));
    EXPECT_EQ(queues.pending_output().size(), 100u);
    ASSERT_EQ(queues.pending_input().size(), 150u);
    EXPECT_EQ(queues.pending_input().front(), 101);

    // The next call retries the frame that failed.
    std::vector<int16_t> empty;
    // Empty spans add no input and ask for no output, so this call only retries the queued frame:
    // 150 queued gives one whole frame, 50 left and 200 samples of pending output.
    ASSERT_FALSE(run(queues, cleaner, empty, empty));
    EXPECT_EQ(queues.pending_output().size(), 200u);
    EXPECT_EQ(queues.pending_output()[100], -101);
    EXPECT_EQ(queues.pending_input().size(), 50u);
}

// After a 700-sample call, clear must empty both queues without shrinking storage. Input capacity
// is expected to be at least four frames.
TEST(FrameQueues, ClearKeepsCapacity) {
    FrameQueues queues(480);
    FakeCleaner cleaner;
    std::vector<int16_t> in = ramp(700, 1);
    std::vector<int16_t> out(700);
    ASSERT_FALSE(run(queues, cleaner, in, out));
    const size_t capacity = queues.pending_input().capacity();
    queues.clear();
    EXPECT_TRUE(queues.pending_input().empty());
    EXPECT_TRUE(queues.pending_output().empty());
    EXPECT_EQ(queues.pending_input().capacity(), capacity);
    EXPECT_GE(capacity, 4u * 480u);
}
