/*
 * Checks the fixed-capacity FIFO buffer: push and pushZeros append at the write index, consume
 * advances the read index, and data points at the first live value. When a push does not fit after
 * the write index, the live values are first moved to the front, which resets the read index to 0.
 * A push or consume that cannot be met throws TavikInvalidParameterException and leaves both
 * indexes as they were.
 */
#include "murel_cyclic_block_data.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "murel_exceptions.h"

namespace {

using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::Containers::CyclicBlockData;

// Copies the live values, from the read index for size() elements.
std::vector<float> live(const CyclicBlockData& block) { return {block.data(), block.data() + block.size()}; }

std::vector<float> ramp(size_t n, float start) {
    std::vector<float> values(n);
    std::iota(values.begin(), values.end(), start);
    return values;
}

TEST(CyclicBlockDataTest, FifoOrderAcrossCompaction) {
    CyclicBlockData block(8);
    EXPECT_TRUE(block.empty());
    EXPECT_EQ(block.capacity(), 8u);
    block.pushZeros(2);
    block.push(ramp(4, 1));  // 0 0 1 2 3 4
    // Of 0 0 1 2 3 4, three values are dropped, so reading starts at index 3.
    block.consume(3);        // 2 3 4 at [3, 6)
    EXPECT_EQ(block.getReadIndex(), 3u);
    EXPECT_EQ(live(block), (std::vector<float>{2, 3, 4}));

    block.push(ramp(2, 5));  // fits at [6, 8): no move
    EXPECT_EQ(block.getReadIndex(), 3u);
    EXPECT_EQ(block.getWriteIndex(), 8u);

    // Only 5 values are live, and 5 + 3 fits in 8, so they are moved to the front: read 0, write
    // 8.
    block.push(ramp(3, 7));  // needs the front
    EXPECT_EQ(block.getReadIndex(), 0u);
    EXPECT_EQ(block.getWriteIndex(), 8u);
    EXPECT_EQ(live(block), (std::vector<float>{2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(CyclicBlockDataTest, WritesThroughDataAreKept) {
    // The overlap-add users add onto the newest values in place.
    CyclicBlockData block(6);
    block.pushZeros(4);
    block.consume(1);
    // data() points at the live values, so writes through it change the buffer itself.
    // pushZeros(4) then consume(1) leaves three zeros, and adding 1 and 2 gives 0 1 2.
    float* values = block.data();
    for (size_t i = 1; i < block.size(); ++i) {
        values[i] += static_cast<float>(i);
    }
    EXPECT_EQ(live(block), (std::vector<float>{0, 1, 2}));
}

TEST(CyclicBlockDataTest, OverfullPushIsRefusedAndChangesNothing) {
    CyclicBlockData block(5);
    block.push(ramp(4, 1));
    block.consume(1);  // 2 3 4, one free slot at the end, one at the front
    struct Case {
        size_t count;
        bool zeros;
    };
    for (const Case& c : {Case{3, false}, Case{3, true}, Case{100, false}}) {
        SCOPED_TRACE(c.count);
        const std::vector<float> values(c.count, -1.0f);
        if (c.zeros) {
            // 3 live values plus 3 more exceed the capacity of 5, so the push is refused before
            // any compaction. That is why the read index stays at 1.
            EXPECT_THROW(block.pushZeros(c.count), TavikInvalidParameterException);
        } else {
            EXPECT_THROW(block.push(values), TavikInvalidParameterException);
        }
        EXPECT_EQ(block.getReadIndex(), 1u);
        EXPECT_EQ(live(block), (std::vector<float>{2, 3, 4}));
    }
    // 3 live values plus 2 fill the capacity of 5 exactly, which needs the move to the front.
    block.push(ramp(2, 5));  // exactly fills after compaction
    EXPECT_EQ(live(block), (std::vector<float>{2, 3, 4, 5, 6}));

    CyclicBlockData none(0);
    // A zero-capacity buffer accepts an empty push but no element.
    none.push(std::vector<float>{});
    EXPECT_THROW(none.pushZeros(1), TavikInvalidParameterException);
}

TEST(CyclicBlockDataTest, OverconsumeIsRefused) {
    CyclicBlockData block(4);
    block.push(ramp(2, 1));
    // Asking for more than the 2 live values throws and leaves the size unchanged.
    EXPECT_THROW(block.consume(3), TavikInvalidParameterException);
    EXPECT_EQ(block.size(), 2u);
    block.consume(2);
    EXPECT_TRUE(block.empty());
    EXPECT_THROW(block.consume(1), TavikInvalidParameterException);
}

}  // namespace
