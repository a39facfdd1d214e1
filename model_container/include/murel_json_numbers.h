#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

namespace MUREL {
namespace OxuReader {

// Number conversions for the configuration documents inside containers.
// Numbers convert as the JSON library converts them (a floating value is
// truncated toward zero, so 30.0 reads as 30) and booleans as 0 or 1, but a
// value that the target type cannot hold is refused with std::out_of_range:
// the cast would be undefined for a floating value and would silently wrap
// for an integer. Other JSON types raise the JSON library's type error.

inline std::out_of_range jsonValueOutOfRange(const char* key) {
    return std::out_of_range(std::string("value of \"") + key + "\" out of range");
}

template <typename Int>
Int jsonToInteger(const nlohmann::json& value, const char* key) {
    static_assert(std::is_integral<Int>::value && sizeof(Int) <= sizeof(uint64_t), "integer fields only");
    if (value.is_number_float()) {
        const double truncated = std::trunc(value.get<double>());
        // Both limits are 0 or powers of two, so they are exact as doubles.
        const double low = static_cast<double>(std::numeric_limits<Int>::min());
        const double upperExclusive = 2.0 * static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1);
        if (!(truncated >= low && truncated < upperExclusive)) {
            throw jsonValueOutOfRange(key);
        }
        return static_cast<Int>(truncated);
    }
    if (value.is_number_unsigned()) {
        const auto v = value.get<uint64_t>();
        if (v > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
            throw jsonValueOutOfRange(key);
        }
        return static_cast<Int>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<int64_t>();
        if (v < 0 && (!std::is_signed<Int>::value || v < static_cast<int64_t>(std::numeric_limits<Int>::min()))) {
            throw jsonValueOutOfRange(key);
        }
        if (v > 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<Int>::max())) {
            throw jsonValueOutOfRange(key);
        }
        return static_cast<Int>(v);
    }
    // The JSON library converts booleans itself only for types narrower than
    // its own unsigned one, so they are handled here for every width.
    if (value.is_boolean()) {
        return value.get<bool>() ? Int{1} : Int{0};
    }
    return value.get<Int>();
}

inline float jsonToFloat(const nlohmann::json& value, const char* key) {
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
            throw jsonValueOutOfRange(key);
        }
        return static_cast<float>(v);
    }
    // Integers and booleans always fit a float's range.
    return value.get<float>();
}

}  // namespace OxuReader
}  // namespace MUREL
