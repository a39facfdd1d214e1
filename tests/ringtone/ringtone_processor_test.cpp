/*
 * Tests the ringtone detection processor. It delivers one probability per input frame through a
 * handler after converting the stream rate to its working rate, checks frame lengths, and loads
 * its model from an image or a path. Probabilities records each handler call, and slice cuts
 * fixed-size frames out of a clip. The cases compare the outputs with stored expected values,
 * measure detections over a ring in noise, check that a refused frame leaves no trace, check the
 * error texts for unusable configurations, and count callbacks when the hops per frame vary.
 */
#include "murel_ringtone_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "murel_exceptions.h"
#include "ringtone_test_support.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using namespace MUREL::Audio;
using MUREL::Audio::RingtoneDetection::Configuration;
using MUREL::Audio::RingtoneDetection::ResultHandler;

struct Probabilities {
    std::vector<float> values;
    // The handler captures this, so the collector must outlive the processor it is given to.
    std::shared_ptr<ResultHandler> handler() {
        auto record = [this](float p) { values.push_back(p); };
        return std::shared_ptr<ResultHandler>(
            new MUREL::InheritedLambdaForHandler<ResultHandler, float, decltype(record)>(record));
    }
};

StreamDescriptor stream(uint32_t rate, uint32_t ms) {
    // The plain numbers are cast straight to the enum types to build the descriptor.
    return StreamDescriptor{static_cast<FrameDuration>(ms), static_cast<SamplingRate>(rate)};
}

// The path is empty and the pointer is set; the next tests show a set pointer is read instead of
// the path.
Configuration fromImage(const std::vector<uint8_t>& image) { return Configuration{L"", image.data(), image.size()}; }

template <typename T>
std::vector<T> slice(const std::vector<T>& x, size_t frame, size_t size) {
    // Cuts frame number frame; the caller keeps (frame + 1) * size within x, for example by
    // looping up to x.size() / 480.
    return std::vector<T>(x.begin() + frame * size, x.begin() + (frame + 1) * size);
}

// The probabilities the training tool's NumPy model gives the committed fixture clip: the
// library's features and network must reproduce them.
TEST(RingtoneProcessor, ReproducesTheTrainingToolsProbabilitiesOnTheFixture) {
    const std::string data = std::string(MUREL_SOURCE_DIR) + "/tests/ringtone/data/ring_fixture_16k";
    const std::vector<uint8_t> raw = murel_test::readFileBytes(data + ".raw");
    // Two bytes per sample; an odd trailing byte is dropped by the integer division.
    std::vector<int16_t> clip(raw.size() / 2);
    for (size_t i = 0; i < clip.size(); ++i) {
        // Samples are read low byte first. The cast turns values above 32767 into negatives, so
        // bytes 0x00, 0x80 give -32768.
        clip[i] = static_cast<int16_t>(raw[2 * i] | (raw[2 * i + 1] << 8));
    }
    std::vector<float> expected;
    std::ifstream in(data + ".expected");
    for (float v; in >> v;) expected.push_back(v);
    // At 16 kHz with 10 ms frames, each 160-sample frame completes one hop, so there is one
    // expected value per frame.
    ASSERT_EQ(expected.size(), clip.size() / 160);

    Probabilities fromInt, fromFloat;
    RingtoneDetection::Processor<int16_t> intProcessor(stream(16000, 10), fromImage(murel_test::ringtoneModel()),
                                                       fromInt.handler());
    RingtoneDetection::Processor<float> floatProcessor(stream(16000, 10), fromImage(murel_test::ringtoneModel()),
                                                       fromFloat.handler());
    for (size_t f = 0; f < expected.size(); ++f) {
        const std::vector<int16_t> frame = slice(clip, f, 160);
        intProcessor.process(frame);
        std::vector<float> scaled(frame.begin(), frame.end());
        // The float processor gets the same samples scaled by 1/32768, so both must match the same
        // expectations within 2e-3.
        for (float& v : scaled) v /= 32768.0f;
        floatProcessor.process(scaled);
    }
    ASSERT_EQ(fromInt.values.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
        EXPECT_NEAR(fromInt.values[k], expected[k], 2e-3) << "hop " << k;
        EXPECT_NEAR(fromFloat.values[k], expected[k], 2e-3) << "hop " << k;
    }
}

TEST(RingtoneProcessor, DetectsARingInA48kHzStreamAndNotTheNoiseAroundIt) {
    Probabilities probabilities;
    RingtoneDetection::Processor<int16_t> processor(stream(48000, 10), fromImage(murel_test::ringtoneModel()),
                                                    probabilities.handler());
    // 48 kHz and 10 ms give 480 input samples, which become 160 working samples, one hop per
    // frame.
    EXPECT_EQ(processor.getParams().inputFrameSize, 480u);
    EXPECT_EQ(processor.getWorkingInputFrameSize(), 160u);
    const auto x = murel_test::toInt16(murel_test::ringOverNoise(48000, 4.0, 1.5, 3.5, 3000, 600));
    // The clip is 4 s, or 192000 samples, cut into 400 frames of 480.
    for (size_t f = 0; f < x.size() / 480; ++f) {
        processor.process(slice(x, f, 480));
    }
    ASSERT_EQ(probabilities.values.size(), 400u);  // one per frame
    int falseAlarms = 0;
    int detected = 0;
    for (size_t f = 0; f < 400; ++f) {
        // This uses the same strict greater-than 0.97 rule that decides the ringtone flag.
        const bool ring = probabilities.values[f] > 0.97f;
        // Frames 0 to 149 cover the first 1.5 s, where no detection is allowed.
        if (f < 150) falseAlarms += ring;
        // Frames 170 to 349 span 1.7 s to 3.5 s, and at least 170 of these 180 must detect.
        if (f >= 170 && f < 350) detected += ring;
    }
    EXPECT_EQ(falseAlarms, 0);
    EXPECT_GE(detected, 170);  // of 180 frames well inside the ring
}

TEST(RingtoneProcessor, RefusesAFrameOfTheWrongLengthBeforeTouchingItsState) {
    // Feeding identical frames to a fresh processor gives the reference for an untouched state.
    Probabilities refused, reference;
    RingtoneDetection::Processor<int16_t> processor(stream(48000, 10), fromImage(murel_test::ringtoneModel()),
                                                    refused.handler());
    RingtoneDetection::Processor<int16_t> fresh(stream(48000, 10), fromImage(murel_test::ringtoneModel()),
                                                reference.handler());
    const auto x = murel_test::toInt16(murel_test::ringOverNoise(48000, 0.1, 0.0, 0.1, 3000, 500));
    expectThrowsWith<MUREL::COMMON::TavikInvalidParameterException>(
        [&] { processor.process(std::vector<int16_t>(479, 100)); },
        "Ringtone: Processor<StreamDataType>::process: Invalid input frame size.");
    EXPECT_TRUE(refused.values.empty());
    for (size_t f = 0; f < 10; ++f) {
        processor.process(slice(x, f, 480));
        fresh.process(slice(x, f, 480));
    }
    // Equal outputs afterwards show the refused call changed nothing in the processor.
    EXPECT_EQ(refused.values, reference.values);
}

TEST(RingtoneProcessor, ReadsTheImageWhenItsPointerIsSetAndThePathOtherwise) {
    const std::vector<uint8_t>& image = murel_test::ringtoneModel();
    const std::wstring path = murel_test::ringtoneModelPath().wstring();

    // A set pointer with size 0 is an error even with a valid path beside it.
    expectThrowsWith<MUREL::COMMON::TavikInvalidConfigurationException>(
        [&] {
            // Size 0 with a set pointer is refused even though the path beside it is valid.
            RingtoneDetection::Processor<int16_t> p(stream(16000, 10), Configuration{path, image.data(), 0}, nullptr);
        },
        "Ringtone: Processor<StreamDataType>::initProcessor: Invalid config blob size.");
    // A null pointer uses the path whatever the size says; an empty handler is allowed.
    RingtoneDetection::Processor<float> byPath(stream(16000, 10), Configuration{path, nullptr, 12345}, nullptr);
    byPath.process(std::vector<float>(160, 0.1f));
    // A path that cannot be read fails during construction.
    EXPECT_THROW(RingtoneDetection::Processor<float>(stream(16000, 10),
                                                     Configuration{L"/nonexistent/ringtone.oxu", nullptr, 0}, nullptr),
                 std::exception);
}

TEST(RingtoneProcessor, ReportsConfigurationReadErrorsWithTheLoadersTexts) {
    struct Case {
        std::string arguments;
        std::string prefix;
    };
    const std::string fp = "RingtoneConfigLoader::readFpConfig(): Error reading frame processor config: ";
    const std::string infer = "RingtoneConfigLoader::readInferConfig(): Error reading inference config: ";
    // The first three cases break a single field's type or presence and get the frame processor
    // prefix. The quoted step is a string, not a number. A changed inference file name fails in
    // the inference part instead.
    const std::vector<Case> cases = {
        {"--delete rescaleRange.ampl", fp},
        {"--set rescaleRange.rescale=1", fp},  // booleans must be booleans
        {"--set step=\\\"160\\\"", fp},
        {"--infer-file-name otherModel", infer},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t>& image = murel_test::ringtoneVariant(c.arguments);
        SCOPED_TRACE(c.arguments);
        expectThrowsWith<MUREL::COMMON::TavikFileReadFailureException>(
            [&] { RingtoneDetection::Processor<int16_t> p(stream(16000, 10), fromImage(image), nullptr); },
            ::testing::StartsWith(c.prefix));
    }
    // Settings that read fine but do not fit together fail in the detector, with its own error.
    const std::vector<std::string> inconsistent = {"--set step=100", "--set rescaleRange.filterRangeEnd=400"};
    for (const std::string& arguments : inconsistent) {
        const std::vector<uint8_t>& image = murel_test::ringtoneVariant(arguments);
        EXPECT_THROW(RingtoneDetection::Processor<int16_t>(stream(16000, 10), fromImage(image), nullptr),
                     MUREL::COMMON::TavikException)
            << arguments;
    }
    const std::vector<uint8_t> garbage(300, 0x5a);
    // Bytes that are not a container are accepted as any std::exception.
    EXPECT_THROW(RingtoneDetection::Processor<int16_t>(stream(16000, 10), fromImage(garbage), nullptr),
                 std::exception);
}

TEST(RingtoneProcessor, EveryAcceptedFrameGivesOneProbabilityEvenWithUnevenHops) {
    // 44.1 kHz, 15 ms: 661 samples become 240 working samples, so frames complete one or
    // two hops of 160 in turn; the handler still hears once per frame.
    Probabilities probabilities;
    RingtoneDetection::Processor<int16_t> processor(stream(44100, 15), fromImage(murel_test::ringtoneModel()),
                                                    probabilities.handler());
    // 44100 * 15 / 1000 = 661.5, so the input frame is 661 samples, and the working frame is 16000
    // * 15 / 1000 = 240.
    EXPECT_EQ(processor.getParams().inputFrameSize, 661u);
    EXPECT_EQ(processor.getWorkingInputFrameSize(), 240u);
    // Seven frames of 240 working samples hold 1, 3, 4, 6, 7, 9 and 10 hops cumulatively, so they
    // complete 1, 2, 1, 2, 1, 2 and 1 hops, yet seven values are expected.
    for (int f = 0; f < 7; ++f) {
        processor.process(std::vector<int16_t>(661, static_cast<int16_t>(f * 100)));
    }
    EXPECT_EQ(probabilities.values.size(), 7u);
}

}  // namespace
