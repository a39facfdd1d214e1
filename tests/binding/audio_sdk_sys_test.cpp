/*
 * Checks the murel_audio_sdk_sys binding in five tests: C result codes mapped to MurelError, the
 * display texts, the rate and duration code tables, UTF-8 model paths turned into NUL-terminated
 * wide strings, and NcSession creation and int16 processing. The first three tests need no audio
 * engine. The last two cover session creation: without MurelGlobalGuard held it fails, and with
 * the guard held a float session refuses int16 frames without writing its output.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "murel_audio_sdk_sys.h"
#include "murel_filter.h"
#include "murel_models.h"

using murel_audio_sdk_sys::MurelError;
using murel_audio_sdk_sys::duration_code_to_ms;
using murel_audio_sdk_sys::make_wide_model_path;
using murel_audio_sdk_sys::map_result_code;
using murel_audio_sdk_sys::rate_code_to_hz;
using murel_audio_sdk_sys::to_string;
using murel_audio_sdk_sys::murel_nc::NcSession;

TEST(AudioSdkSys, ResultCodesAndDisplayTexts) {
    // Code 0 is success, so the mapping gives a value that tests false instead of an error.
    EXPECT_FALSE(map_result_code(0));
    EXPECT_EQ(map_result_code(1), MurelError::UnknownError);
    EXPECT_EQ(map_result_code(2), MurelError::InternalError);
    EXPECT_EQ(map_result_code(3), MurelError::InvalidInput);

    const struct {
        MurelError error;
        const char* text;
    } cases[] = {
        {MurelError::UnknownError, "Unknown error occurred"},
        {MurelError::InternalError, "Internal error occurred"},
        {MurelError::InvalidInput, "Invalid input provided"},
        {MurelError::InvalidPath, "Invalid path provided"},
        {MurelError::SessionCreationFailed, "Failed to create NC session"},
        {MurelError::InvalidSampleType, "Invalid sample type"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(to_string(c.error), c.text);
    }
}

TEST(AudioSdkSys, RateAndDurationCodes) {
    const uint32_t hz[] = {8000, 16000, 24000, 32000, 44100, 48000, 88200, 96000};
    // The codes index the tables in order: for example, code 4 gives 44100 Hz and duration code 3
    // gives 30 ms.
    for (uint8_t code = 0; code < 8; ++code) {
        EXPECT_EQ(rate_code_to_hz(code), hz[code]);
    }
    const uint32_t ms[] = {10, 15, 20, 30, 32};
    for (uint8_t code = 0; code < 5; ++code) {
        EXPECT_EQ(duration_code_to_ms(code), ms[code]);
    }
    // One past each table's last code yields 0 and is not rejected.
    EXPECT_EQ(rate_code_to_hz(8), 0u);
    EXPECT_EQ(duration_code_to_ms(5), 0u);
}

// Any invalid UTF-8 anywhere in the text gives only the terminator; otherwise each code point
// becomes one wchar_t and an embedded NUL ends the path, so "a\0b" gives {a, NUL}.
TEST(AudioSdkSys, WidePathsAreCodePointsThenNul) {
    const struct {
        std::string text;
        std::vector<wchar_t> wide;
    } cases[] = {
        {"", {L'\0'}},
        {"ab", {L'a', L'b', L'\0'}},
        {std::string("a\0b", 3), {L'a', L'\0'}},
        {std::string("a\0\xFF", 3), {L'\0'}},  // checked as a whole before the cut
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", {0xE9, 0x20AC, 0x1F3B5, L'\0'}},
        {"\xFF", {L'\0'}},          // not UTF-8
        {"\xC0\xAF", {L'\0'}},      // overlong
        {"\xED\xA0\x80", {L'\0'}},  // surrogate
        {"\xE2\x82", {L'\0'}},      // truncated
    };
    for (const auto& c : cases) {
        EXPECT_EQ(make_wide_model_path(c.text), c.wide) << ::testing::PrintToString(c.text);
    }
}

TEST(AudioSdkSys, SessionCreationWithoutAnEngineFails) {
    // No MurelGlobalGuard is acquired in this test.
    const auto session = NcSession::new_from_blob(1, 0, 1, plugins_murel::models::MUREL_OVRA_PRO_V1(), 0, true);
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error(), MurelError::SessionCreationFailed);
}

TEST(AudioSdkSys, FloatSessionsRefuseSixteenBitProcessing) {
    // Skips when the built-in model blob is smaller than 4096 bytes.
    if (plugins_murel::models::MUREL_OVRA_PRO_V1().size < 4096) {
        GTEST_SKIP() << "built-in containers are placeholders";
    }
    auto guard = plugins_murel::filter::MurelGlobalGuard::acquire();
    ASSERT_TRUE(guard);
    // The final false gives a float session, which is_int16() confirms.
    auto session = NcSession::new_from_blob(1, 0, 1, plugins_murel::models::MUREL_OVRA_PRO_V1(), 0, false);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session.value().is_int16());
    std::vector<int16_t> in(160, 1);
    // The output is filled with 7 so that any write by a refused call shows up in the check below.
    std::vector<int16_t> out(160, 7);
    EXPECT_EQ(session.value().process_int16(plugins_murel::Span<const int16_t>(in.data(), in.size()),
                                            plugins_murel::Span<int16_t>(out.data(), out.size()), 100),
              MurelError::InvalidSampleType);
    // The refusal must leave every output sample as it was.
    EXPECT_EQ(out, std::vector<int16_t>(160, 7));

    auto int16Session = NcSession::new_from_blob(1, 0, 1, plugins_murel::models::MUREL_OVRA_PRO_V1(), 0, true);
    ASSERT_TRUE(int16Session);
    // The same arguments with true give an int16 session, which accepts this 160-sample frame (a
    // false result is success).
    EXPECT_FALSE(int16Session.value().process_int16(plugins_murel::Span<const int16_t>(in.data(), in.size()),
                                                    plugins_murel::Span<int16_t>(out.data(), out.size()), 100));
    // A frame of the wrong length is the C layer's code 2.
    EXPECT_EQ(int16Session.value().process_int16(plugins_murel::Span<const int16_t>(in.data(), 159),
                                                 plugins_murel::Span<int16_t>(out.data(), 159), 100),
              MurelError::InternalError);
}
