#pragma once

#include <cstdint>

namespace MUREL {
namespace Audio {

// Enumerator values are the milliseconds themselves, so a duration can be
// read back as a number without a table.
enum class FrameDuration : std::uint32_t {
    Ms10 = 10,
    Ms15 = 15,
    Ms20 = 20,
    Ms30 = 30,
    Ms32 = 32,
    Ms40 = 40,
};

// Enumerator values are the rates in hertz.
enum class SamplingRate : std::uint32_t {
    Hz8000 = 8000,
    Hz12000 = 12000,
    Hz16000 = 16000,
    Hz24000 = 24000,
    Hz32000 = 32000,
    Hz44100 = 44100,
    Hz48000 = 48000,
    Hz88200 = 88200,
    Hz96000 = 96000,
};

// Frame duration and sample rate of a stream. Duration comes first: every
// producer fills the record in that order.
struct StreamDescriptor {
    FrameDuration duration;
    SamplingRate rate;

    // Throws TavikInvalidConfigurationException for a duration or rate the
    // engine cannot run; the duration is checked first.
    void validateStreamDescriptor() const;
};

}  // namespace Audio
}  // namespace MUREL
