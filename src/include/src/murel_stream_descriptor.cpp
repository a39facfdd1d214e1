/*
 * Checks a stream descriptor by reading each enum as its underlying number and searching a fixed
 * table of accepted values.
 */
#include "murel_stream_descriptor.h"

#include <algorithm>
#include <array>

#include "murel_exceptions.h"

namespace MUREL {
namespace Audio {

namespace {
// A value cast into either enum that is not in these tables, such as a 25 ms duration, is refused.
constexpr std::array<std::uint32_t, 6> kDurationsMs{10, 15, 20, 30, 32, 40};
constexpr std::array<std::uint32_t, 9> kRatesHz{8000, 12000, 16000, 24000, 32000, 44100, 48000, 88200, 96000};

template <typename Table>
bool contains(const Table& table, std::uint32_t value) {
    return std::find(table.begin(), table.end(), value) != table.end();
}
}  // namespace

void StreamDescriptor::validateStreamDescriptor() const {
    // Duration is checked first, so a descriptor wrong in both fields reports the duration.
    if (!contains(kDurationsMs, static_cast<std::uint32_t>(duration))) {
        throw COMMON::TavikInvalidConfigurationException("Wrong input frame duration.");
    }
    if (!contains(kRatesHz, static_cast<std::uint32_t>(rate))) {
        throw COMMON::TavikInvalidConfigurationException("Wrong input sampling rate.");
    }
}

}  // namespace Audio
}  // namespace MUREL
