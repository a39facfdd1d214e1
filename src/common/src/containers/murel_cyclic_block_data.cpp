/*
 * Holds floats in a buffer of fixed capacity. push and pushZeros append at writeIndex, and consume
 * drops values from the front by advancing readIndex, so the held values are those in [readIndex,
 * writeIndex). Space freed by consume is reused only when makeRoom slides the held values to the
 * start of the buffer.
 */
#include "murel_cyclic_block_data.h"

#include <algorithm>
#include <string>

#include "murel_exceptions.h"

namespace MUREL {
namespace Containers {

CyclicBlockData::CyclicBlockData(size_t capacity) : storage(capacity, 0.0f) {}

void CyclicBlockData::makeRoom(size_t count, const char* caller) {
    // Checked before anything moves, so a refused push leaves the store as it was.
    if (count > storage.size() - size()) {
        throw COMMON::TavikInvalidParameterException(
            std::string("CyclicBlockData::") + caller + ": " + std::to_string(count) +
            " values do not fit; capacity " + std::to_string(storage.size()) + ", held " +
            std::to_string(size()));
    }
    // This point is reached only with readIndex > 0, because with readIndex 0 the free space is
    // exactly the tail and the check above would have thrown; the copy's destination therefore
    // starts before its source. Example: capacity 8, read 5, write 8, push 4: the 3 held values
    // move to 0..2 and write becomes 3.
    if (writeIndex + count > storage.size()) {
        std::copy(storage.begin() + static_cast<std::ptrdiff_t>(readIndex),
                  storage.begin() + static_cast<std::ptrdiff_t>(writeIndex), storage.begin());
        writeIndex -= readIndex;
        readIndex = 0;
    }
}

void CyclicBlockData::push(const float* values, size_t count) {
    if (count == 0) {
        return;
    }
    makeRoom(count, "push");
    std::copy(values, values + count, storage.begin() + static_cast<std::ptrdiff_t>(writeIndex));
    writeIndex += count;
}

void CyclicBlockData::pushZeros(size_t count) {
    if (count == 0) {
        return;
    }
    makeRoom(count, "pushZeros");
    std::fill_n(storage.begin() + static_cast<std::ptrdiff_t>(writeIndex), count, 0.0f);
    writeIndex += count;
}

// Only readIndex moves; storage is untouched, and consume(0) changes nothing.
void CyclicBlockData::consume(size_t count) {
    if (count > size()) {
        throw COMMON::TavikInvalidParameterException("CyclicBlockData::consume: " + std::to_string(count) +
                                                     " values requested, " + std::to_string(size()) + " held");
    }
    readIndex += count;
}

}  // namespace Containers
}  // namespace MUREL
