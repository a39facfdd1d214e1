/*
 * Checks the byte layout that crosses the exported interface: settings lifted and lowered as
 * big-endian fields, native buffer descriptors, filter errors, and the reasons given when input is
 * malformed or the buffer itself is invalid.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "murel_ffi.h"
#include "murel_ffi_wire.h"
#include "support/expect_throws.h"

using plugins_murel::FilterError;
using plugins_murel::MurelOvraFilterSettings;
using plugins_murel::NativeInt16BufferMut;
using plugins_murel::OvraMode;
using plugins_murel::ffi::LiftError;
using plugins_murel::ffi::buffer_from;
using plugins_murel::ffi::lift_native_buffer;
using plugins_murel::ffi::lift_settings;
using plugins_murel::ffi::lower_filter_error;
using plugins_murel::ffi::lower_settings;

using murel_test::expectThrowsWith;

TEST(FfiWire, SettingsAreThirteenBigEndianBytes) {
    MurelOvraFilterSettings settings;
    settings.mode = OvraMode::VoiceIsolationTelephony;
    settings.sample_rate = 44100;
    settings.frame_duration_ms = 15;
    settings.noise_suppression_level = 1.0f;
    // The layout is a 4-byte mode (2), a 4-byte rate (44100 is 0xAC44), a 1-byte duration of 15,
    // then the float 1.0 as 0x3F800000, for 13 bytes in all.
    const std::vector<uint8_t> expected = {0, 0, 0, 2, 0, 0, 0xAC, 0x44, 15, 0x3F, 0x80, 0, 0};
    EXPECT_EQ(lower_settings(settings), expected);

    const MurelOvraFilterSettings back = lift_settings(buffer_from(expected));
    EXPECT_EQ(back.mode, OvraMode::VoiceIsolationTelephony);
    EXPECT_EQ(back.sample_rate, 44100u);
    EXPECT_EQ(back.frame_duration_ms, 15);
    EXPECT_EQ(back.noise_suppression_level, 1.0f);
}

TEST(FfiWire, MalformedSettingsNameTheReason) {
    MurelOvraFilterSettings settings;
    settings.sample_rate = 48000;
    settings.frame_duration_ms = 10;
    std::vector<uint8_t> good = lower_settings(settings);

    // Dropping the last byte leaves only 3 of the float's 4 bytes, which is the shortfall the
    // first reason reports.
    std::vector<uint8_t> shortBytes(good.begin(), good.end() - 1);
    std::vector<uint8_t> longBytes = good;
    longBytes.push_back(7);
    std::vector<uint8_t> mode0 = good;
    mode0[3] = 0;
    std::vector<uint8_t> mode3 = good;
    mode3[3] = 3;
    std::vector<uint8_t> negativeMode = good;
    // The mode field is read as a signed 32-bit value: the default mode's bytes 00 00 00 01 become
    // FF 00 00 01, which is -16777215.
    negativeMode[0] = 0xFF;

    const struct {
        std::vector<uint8_t> bytes;
        std::string reason;
    } cases[] = {
        {shortBytes, "not enough bytes remaining in buffer (3 < 4)"},
        {longBytes, "junk data left in buffer after lifting (count: 1)"},
        {mode0, "Invalid OvraMode enum value: 0"},
        {mode3, "Invalid OvraMode enum value: 3"},
        {negativeMode, "Invalid OvraMode enum value: -16777215"},
        {{}, "not enough bytes remaining in buffer (0 < 4)"},
    };
    for (const auto& c : cases) {
        expectThrowsWith<LiftError>([&] { lift_settings(buffer_from(c.bytes)); }, c.reason);
    }
}

TEST(FfiWire, NativeBufferDescriptorIsPointerThenLength) {
    // An 8-byte pointer, 0x12345678, followed by an 8-byte length, 0x01E0, which is 480.
    std::vector<uint8_t> bytes = {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 0, 0, 0, 0, 0, 0x01, 0xE0};
    const NativeInt16BufferMut native = lift_native_buffer(buffer_from(bytes));
    EXPECT_EQ(native.ptr, 0x12345678u);
    EXPECT_EQ(native.len, 480u);

    bytes.pop_back();
    expectThrowsWith<LiftError>([&] { lift_native_buffer(buffer_from(bytes)); },
                                "not enough bytes remaining in buffer (7 < 8)");
}

TEST(FfiWire, InvalidBuffersAreRefusedBeforeReading) {
    uint8_t byte = 0;
    // The buffer fields are capacity, length and data: the rows are a capacity with no data, a
    // length with no data, and a length of 2 beyond a capacity of 1. All are rejected before any
    // byte is read.
    const FfiBuffer invalid[] = {
        {4, 0, nullptr},
        {0, 4, nullptr},
        {1, 2, &byte},
    };
    for (const FfiBuffer& b : invalid) {
        EXPECT_THROW(lift_settings(b), std::invalid_argument);
    }
}

TEST(FfiWire, FilterErrorIsVariantNumberAndDisplayText) {
    // The error is encoded as a 4-byte variant number (2), a 4-byte text length, and then the
    // display text, which is 33 bytes here.
    const std::vector<uint8_t> bytes = lower_filter_error(FilterError::UnsupportedSampleRate(12000));
    const std::string text = "Unsupported sample rate: 12000 Hz";
    ASSERT_EQ(bytes.size(), 8 + text.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 2}));
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 8),
              (std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(text.size())}));
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.end()), text);
}

TEST(FfiWire, NotANumberLevelKeepsItsBitPattern) {
    MurelOvraFilterSettings settings;
    settings.sample_rate = 16000;
    settings.frame_duration_ms = 20;
    settings.noise_suppression_level = std::nanf("");
    const MurelOvraFilterSettings back = lift_settings(buffer_from(lower_settings(settings)));
    // A NaN level survives the round trip as NaN, since its bits are copied rather than compared.
    EXPECT_TRUE(std::isnan(back.noise_suppression_level));
}
