#pragma once

// Reference-counted objects handed to the host as opaque 64-bit handles. A handle is the
// address of the object inside one allocation that also holds a strong and a weak count.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <utility>

namespace plugins_murel {
namespace ffi {

template <typename T>
class Arc {
public:
    // Constructs T in a new allocation with strong and weak counts 1.
    template <typename... Args>
    static uint64_t into_handle(Args&&... args) {
        void* memory = ::operator new(kValueOffset + sizeof(T));
        auto* header = new (memory) Header();
        try {
            new (static_cast<char*>(memory) + kValueOffset) T(std::forward<Args>(args)...);
        } catch (...) {
            header->~Header();
            ::operator delete(memory);
            throw;
        }
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(static_cast<char*>(memory) + kValueOffset));
    }

    static T& get(uint64_t handle) { return *value_of(handle); }

    // Adds one strong reference. The caller must hold a reference while it clones: the
    // last release frees the allocation that holds the counts, so a released handle
    // points at freed memory and nothing read through it can be trusted. Only a count
    // that would wrap is refused for certain (std::logic_error, nothing changed); the
    // test for 0 merely catches some misuse while the memory happens to be intact.
    static void clone(uint64_t handle) {
        Header* header = header_of(handle);
        const long previous = header->strong.fetch_add(1, std::memory_order_relaxed);
        if (previous <= 0 || previous == kMaxCount) {
            header->strong.fetch_sub(1, std::memory_order_relaxed);
            throw std::logic_error("object handle has no strong reference left to clone");
        }
    }

    // Gives up one strong reference; the last one destroys the object and the allocation.
    static void release(uint64_t handle) {
        Header* header = header_of(handle);
        // acq_rel rather than release + fence: the same ordering, and visible to ThreadSanitizer.
        if (header->strong.fetch_sub(1, std::memory_order_acq_rel) != 1) {
            return;
        }
        value_of(handle)->~T();
        if (header->weak.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            header->~Header();
            ::operator delete(static_cast<void*>(header));
        }
    }

    static long strong_count(uint64_t handle) { return header_of(handle)->strong.load(std::memory_order_acquire); }

private:
    struct Header {
        std::atomic<long> strong{1};
        std::atomic<long> weak{1};
    };

    static_assert(alignof(T) <= alignof(std::max_align_t), "over-aligned objects are not supported");
    static constexpr size_t kValueOffset = (sizeof(Header) + alignof(T) - 1) / alignof(T) * alignof(T);
    static constexpr long kMaxCount = static_cast<long>(static_cast<unsigned long>(-1) >> 1);

    static T* value_of(uint64_t handle) { return reinterpret_cast<T*>(static_cast<uintptr_t>(handle)); }
    static Header* header_of(uint64_t handle) {
        return reinterpret_cast<Header*>(reinterpret_cast<char*>(static_cast<uintptr_t>(handle)) - kValueOffset);
    }
};

}  // namespace ffi
}  // namespace plugins_murel
