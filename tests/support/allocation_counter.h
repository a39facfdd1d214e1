#pragma once

// Counts the heap allocations of a test program: the frame paths must not allocate once
// their buffers are sized. This header replaces the global allocation functions, so it is
// included by exactly one source file of a test program.

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace murel_test {
namespace allocation_detail {
inline std::atomic<bool> counting{false};
inline std::atomic<long> count{0};
// Out of line, so that the compiler does not pair inlined new-expressions with free().
__attribute__((noinline)) inline void release(void* p) noexcept { std::free(p); }
}  // namespace allocation_detail

// Allocations made while fn runs (on any thread).
template <typename Fn>
long allocationsOf(Fn&& fn) {
    allocation_detail::count = 0;
    allocation_detail::counting = true;
    fn();
    allocation_detail::counting = false;
    return allocation_detail::count.load();
}

}  // namespace murel_test

void* operator new(std::size_t size) {
    if (murel_test::allocation_detail::counting.load(std::memory_order_relaxed)) {
        murel_test::allocation_detail::count.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The non-throwing forms too: a library that allocates with them and frees with the plain
// delete must meet the same pair of functions.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept { murel_test::allocation_detail::release(p); }
void operator delete[](void* p) noexcept { murel_test::allocation_detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { murel_test::allocation_detail::release(p); }
void operator delete[](void* p, std::size_t) noexcept { murel_test::allocation_detail::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { murel_test::allocation_detail::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { murel_test::allocation_detail::release(p); }
