#pragma once

// The filter object that the foreign interface hands out: the inner filter behind one
// mutex, held for the whole of every method call.

#include <cstdint>
#include <mutex>

#include "murel_filter.h"

namespace plugins_murel {

// Host-owned int16 buffer, read and written only during the call that receives it.
struct NativeInt16BufferMut {
    uint64_t ptr = 0;  // address of the first sample
    uint64_t len = 0;  // number of samples
};

class MurelOvraFilter {
public:
    // Wraps a newly created inner filter (filter::MurelOvraFilter::new_) with a fresh mutex.
    explicit MurelOvraFilter(filter::MurelOvraFilter filter) : inner(std::move(filter)) {}

    // Throws std::invalid_argument for a null or misaligned pointer, before the filter is
    // locked.
    FilterStatus process(const NativeInt16BufferMut& input, const NativeInt16BufferMut& output);
    // min(level, 100); not-a-number becomes 100. Applies from the next frame.
    void set_noise_suppression_level(float level);
    void close_session();

    // For tests and diagnostics.
    float noise_suppression_level();
    bool has_session();

private:
    std::mutex mutex;
    filter::MurelOvraFilter inner;
};

}  // namespace plugins_murel
