/*
 * Gives foreign callers a front end that validates raw address and length pairs, turns them into
 * spans and forwards each call to the inner filter. Every call into the inner filter happens under
 * one mutex, so calls from different threads run one at a time.
 */
#include "murel_ovra_filter.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <stdexcept>

namespace plugins_murel {

namespace {

// Largest sample count whose byte size is still a valid object size.
constexpr uint64_t kMaxSamples = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(int16_t);

// Any failed check throws std::invalid_argument before a sample is read or written.
void check_buffer(const NativeInt16BufferMut& buffer) {
    if (buffer.ptr == 0) {
        throw std::invalid_argument("Foreign language passed a null pointer");
    }
    // An address that int16 samples cannot live at is as unusable as no address at all:
    // storing cleaned samples there would be undefined behaviour.
    if (buffer.ptr % alignof(int16_t) != 0) {
        throw std::invalid_argument("Foreign language passed a misaligned sample pointer (int16 samples need an "
                                    "address aligned to 2 bytes)");
    }
    // On a 64-bit target this allows at most half of the largest ptrdiff_t, since each sample
    // takes 2 bytes.
    if (buffer.len > kMaxSamples) {
        throw std::invalid_argument("Foreign language passed a buffer length that cannot be addressed");
    }
}

}  // namespace

FilterStatus MurelOvraFilter::process(const NativeInt16BufferMut& input, const NativeInt16BufferMut& output) {
    check_buffer(input);
    check_buffer(output);
    // The address arrives as an integer and goes through uintptr_t before it becomes a pointer.
    const Span<const int16_t> in(reinterpret_cast<const int16_t*>(static_cast<uintptr_t>(input.ptr)),
                                 static_cast<size_t>(input.len));
    const Span<int16_t> out(reinterpret_cast<int16_t*>(static_cast<uintptr_t>(output.ptr)),
                            static_cast<size_t>(output.len));
    // The lock is taken only after both buffers pass their checks.
    std::lock_guard<std::mutex> lock(mutex);
    return inner.process_int16(in, out);
}

void MurelOvraFilter::set_noise_suppression_level(float level) {
    // NaN is stored as 100 and values above 100 as 100; negative values are passed on unchanged.
    const float stored = std::isnan(level) ? 100.0f : std::min(level, 100.0f);
    std::lock_guard<std::mutex> lock(mutex);
    inner.set_noise_suppression_level(stored);
}

void MurelOvraFilter::close_session() {
    std::lock_guard<std::mutex> lock(mutex);
    inner.close_session();
}

float MurelOvraFilter::noise_suppression_level() {
    std::lock_guard<std::mutex> lock(mutex);
    return inner.get_settings().noise_suppression_level;
}

bool MurelOvraFilter::has_session() {
    std::lock_guard<std::mutex> lock(mutex);
    return inner.has_session();
}

}  // namespace plugins_murel
