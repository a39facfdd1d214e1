#pragma once

#include <mutex>

namespace MUREL {
namespace BLAS {

// Debian's single-threaded OpenBLAS shares its work buffers between callers without
// locking: two filters calling sgemv/sgemm on different threads at once get wrong results
// (seen as filters whose output drifts from what they produce alone). The library may not
// switch to the threaded build, which starts threads of its own, so the calls into the
// provider are serialised here. Each call is short; the lock is never held around anything
// else, so it cannot take part in a deadlock.
inline std::mutex& cblasMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace BLAS
}  // namespace MUREL
