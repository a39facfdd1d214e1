#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace MUREL {
namespace COMMON {

// An object made once and never destroyed. Process-wide state that calls in flight read
// (caches, parsed models, loggers, the engine and its registries) is kept in one of these:
// when the process exits while other threads are still inside a call, exit() runs the
// static destructors under them, and an object destroyed there would be freed while
// still in use. This holder has a trivial destructor, so nothing is registered to run at
// exit, and the object stays valid until the process is gone.
//
// Declare it static (function-local for construction on first use, thread-safe) and
// reach the object through get(), * or ->. It is neither copied nor moved.
template <typename T>
class NeverDestroyed {
public:
    template <typename... Args>
    explicit NeverDestroyed(Args&&... args) {
        ::new (static_cast<void*>(storage)) T(std::forward<Args>(args)...);
    }

    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage)); }
    const T& get() const { return *std::launder(reinterpret_cast<const T*>(storage)); }
    T& operator*() { return get(); }
    const T& operator*() const { return get(); }
    T* operator->() { return &get(); }
    const T* operator->() const { return &get(); }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};

namespace never_destroyed_detail {
struct WithDestructor {
    ~WithDestructor() {}
};
}  // namespace never_destroyed_detail
static_assert(std::is_trivially_destructible_v<NeverDestroyed<never_destroyed_detail::WithDestructor>>,
              "a NeverDestroyed must register nothing to run at exit");

}  // namespace COMMON
}  // namespace MUREL
