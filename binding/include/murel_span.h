#pragma once

#include <cstddef>
#include <cstdint>

namespace plugins_murel {

// Non-owning view of contiguous elements (pointer and length).
template <typename T>
struct Span {
    T* data = nullptr;
    size_t size = 0;

    Span() = default;
    Span(T* d, size_t n) : data(d), size(n) {}

    T* begin() const { return data; }
    T* end() const { return data + size; }
    bool empty() const { return size == 0; }
};

// Read-only bytes of a model container.
using ModelView = Span<const uint8_t>;

}  // namespace plugins_murel
