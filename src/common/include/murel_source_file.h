#pragma once

#include <cstddef>

namespace MUREL {
namespace COMMON {
namespace detail {

template <size_t N>
struct SourceName {
    char text[N] = {};
};

// The path with the extension of its last component removed, worked out by
// the compiler so that only the shortened text reaches the binary.
template <size_t N>
constexpr SourceName<N> withoutExtension(const char (&path)[N]) {
    size_t end = N - 1;
    for (size_t i = N - 1; i > 0; --i) {
        if (path[i - 1] == '/') {
            break;
        }
        if (path[i - 1] == '.') {
            end = i - 1;
            break;
        }
    }
    SourceName<N> name;
    for (size_t i = 0; i < end; ++i) {
        name.text[i] = path[i];
    }
    return name;
}

}  // namespace detail
}  // namespace COMMON
}  // namespace MUREL

// The current source file as assertion records and located exceptions name
// it: relative to the repository (the build maps the checkout's absolute
// prefix away, see -fmacro-prefix-map in CMakeLists.txt) and without its
// extension, for example "src/dsp/src/murel_dsp_fft".
#define MUREL_SOURCE_FILE                                                                             \
    ([]() -> const char* {                                                                          \
        static constexpr auto kSourceName = ::MUREL::COMMON::detail::withoutExtension(__FILE__);   \
        return kSourceName.text;                                                                    \
    }())
