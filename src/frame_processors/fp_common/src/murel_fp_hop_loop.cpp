/*
 * Buffers overlap-add synthesis: overlapAdd sums each hop's 2 × step windowed samples onto the
 * buffer's tail, take removes finished samples from the front, and restart empties the buffer and
 * primes it with zeros again.
 */
#include "murel_fp_hop_loop.h"

#include <utility>

#include "murel_assert.h"

namespace MUREL {
namespace FpCommon {

HopFifo::HopFifo(size_t step_, size_t primingZeros) : step(step_), fifo(kFifoHops * step_ + 1) {
    fifo.pushZeros(primingZeros);
}

void HopFifo::overlapAdd(const std::vector<float>& windowed) {
    fifo.pushZeros(step);
    MUREL_ASSERT(windowed.size() == 2 * step && fifo.size() >= 2 * step, "Invalid output size");
    // After the step zeros are pushed, the last 2 × step slots are the previous hop's pending tail
    // followed by fresh zeros. With step 4: the 4 tail samples, then 4 zeros.
    float* overlap = fifo.data() + (fifo.size() - 2 * step);
    for (size_t i = 0; i < 2 * step; ++i) {
        overlap[i] += windowed[i];
    }
}

void HopFifo::take(std::vector<float>& out, size_t count) {
    MUREL_ASSERT(fifo.size() >= count, "Invalid output size");
    out.assign(fifo.data(), fifo.data() + count);
    fifo.consume(count);
}

void HopFifo::restart(size_t zeros) {
    fifo.consume(fifo.size());
    fifo.pushZeros(zeros);
}

HopSynthesis::HopSynthesis(std::vector<float> window, std::shared_ptr<BLAS::MurelBlas> blas_)
    : window_(std::move(window)), blas(std::move(blas_)) {}

}  // namespace FpCommon
}  // namespace MUREL
