/*
 * Checks the tensor's shape rules, element and sub-block addressing, resizing, and copy and move
 * behaviour through its public methods. Each test builds a tensor from flat data and a shape, then
 * checks what at, begin and calcOffset return, which shows the layout is row-major. Several tests
 * call at first so that the stride cache is already filled before a resize or a move, because that
 * cache must then follow the new shape. Errors are matched by exact exception type and full
 * message text.
 */
#include "murel_tensor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::BLAS::Tensor;
using MUREL::COMMON::TavikException;
using MUREL::COMMON::TavikInvalidParameterException;

using Shape = std::vector<size_t>;

// Requires an exception of exactly type E (not a subclass) with the given text.
template <typename E, typename Fn>
void expectThrowExact(Fn fn, const std::string& text) {
    // typeid on a reference to a polymorphic exception gives its dynamic type, so a thrown
    // subclass of E fails this check even though the catch for E accepts it.
    murel_test::expectThrowsWith<E>(fn, text, [](const E& e) { EXPECT_EQ(typeid(e), typeid(E)); });
}

TEST(TensorTest, DefaultTensorIsEmptyVector) {
    Tensor t;
    EXPECT_EQ(t.getShape(), Shape{0});
    EXPECT_EQ(t.size(), 0u);
    EXPECT_TRUE(t.empty());
    EXPECT_TRUE(t.data().empty());
    // A default tensor has shape {0}, so index 0 is already past the end. That plain range error
    // is the base TavikException, while a wrong number of indices is the parameter subclass.
    expectThrowExact<TavikException>([&] { t.at({0}); }, "Tensor::calcOffset: out of range access.");
    expectThrowExact<TavikException>([&] { t.begin({0}); },
                                     "Tensor::calcOffset: out of range access.");
}

TEST(TensorTest, ElementAccessAndIndexErrors) {
    Tensor t({1.f, 2.f, 3.f}, {3});
    EXPECT_EQ(t.at({2}), 3.f);
    expectThrowExact<TavikException>([&] { t.at({3}); }, "Tensor::calcOffset: out of range access.");
    // Two indices for a one-dimensional tensor give the same text as a range error but the
    // stricter TavikInvalidParameterException type.
    expectThrowExact<TavikInvalidParameterException>([&] { t.at({0, 0}); },
                                                     "Tensor::calcOffset: out of range access.");
    expectThrowExact<TavikInvalidParameterException>(
        [&] { t.at({}); }, "Tensor::calcOffset: access by empty indices.");
}

// The shape {2, 3, 4} has strides {12, 4, 1}. For example {1, 2} gives 1*12 + 2*4 = 20, and an
// index list shorter than the rank addresses the start of that sub-block.
TEST(TensorTest, OffsetsOfElementsAndSubBlocks) {
    std::vector<float> v(24);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
    Tensor t(std::move(v), {2, 3, 4});
    struct Case {
        Shape indices;
        size_t offset;
    } cases[] = {{{1}, 12}, {{1, 2}, 20}, {{1, 2, 3}, 23}, {{0, 1, 1}, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(t.calcOffset(c.indices), c.offset);
        EXPECT_EQ(t.begin(c.indices), t.data().data() + c.offset);
    }
    // The offset is 1*12 + 0*4 + 2 = 14, so the write must land in the flat data at position 14.
    t.at({1, 0, 2}) = -1.f;
    EXPECT_EQ(t.data()[14], -1.f);
    EXPECT_EQ(t.end(), t.data().data() + 24);
    // An index past its own dimension is rejected even when the flat offset would fit.
    EXPECT_THROW(t.calcOffset({0, 3}), TavikException);
}

TEST(TensorTest, ConstructionChecksShapeAndCount) {
    std::vector<float> five(5, 1.f);
    expectThrowExact<TavikInvalidParameterException>(
        [&] { Tensor t(std::move(five), {2, 3}); },
        "Tensor::Tensor: Tensor data doesn't correspond to it's shape.");
    // The vector was moved into the constructor's argument, so it is left empty even though
    // construction failed.
    EXPECT_TRUE(five.empty());
    expectThrowExact<TavikInvalidParameterException>(
        [] { Tensor t({}, {}); }, "Tensor::validateShape: Tensor shape must be non empty.");
    expectThrowExact<TavikInvalidParameterException>(
        [] { Tensor t({}, {2, 0}); },
        "Tensor::validateShape: One of multidimensional tensor dimensions is zero.");
    // A single zero dimension is allowed and gives an empty tensor. A zero inside a
    // multidimensional shape is refused, as the previous case shows.
    Tensor ok({}, {0});
    EXPECT_TRUE(ok.empty());
}

TEST(TensorTest, ShapesBeyondThe32BitCountAreRejected) {
    Tensor t;
    // 65536 * 65536 is 2^32 elements, which is refused, so the element count must stay below 2^32.
    EXPECT_THROW(t.resize({1u << 16, 1u << 16}), TavikInvalidParameterException);
    // Would wrap to a small product in 64-bit arithmetic.
    EXPECT_THROW(t.resize({size_t{1} << 32, size_t{1} << 32, 2}), TavikInvalidParameterException);
    EXPECT_TRUE(t.data().empty());
}

TEST(TensorTest, ResizeKeepsFlatPositions) {
    Tensor t({1.f, 2.f, 3.f}, {3});
    t.resize({2, 2});
    // Growing from 3 to 4 elements keeps the flat data and pads the end with 0, whatever the new
    // shape is.
    EXPECT_EQ(t.data(), (std::vector<float>{1.f, 2.f, 3.f, 0.f}));
    t.resize({1, 2});
    EXPECT_EQ(t.data(), (std::vector<float>{1.f, 2.f}));
    t.resize({0});
    EXPECT_TRUE(t.data().empty());
}

// A refused resize leaves the tensor exactly as it was, so that element
// access after the error still addresses the old values.
TEST(TensorTest, RefusedResizeLeavesTensorUnchanged) {
    struct Case {
        Shape shape;
        const char* error;
    };
    const Case cases[] = {
        {{}, "Tensor::validateShape: Tensor shape must be non empty."},
        {{2, 0}, "Tensor::validateShape: One of multidimensional tensor dimensions is zero."},
        {{65536, 65536}, "Tensor::validateShape: Tensor shape is too large."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        Tensor t({1.f, 2.f, 3.f, 4.f}, {2, 2});
        EXPECT_EQ(t.at({1, 1}), 4.f);  // fills the stride cache
        expectThrowExact<TavikInvalidParameterException>([&] { t.resize(c.shape); }, c.error);
        // Checked after at has filled the cache, so a refused shape must not be written into the
        // shape or the cache before validation fails.
        EXPECT_EQ(t.getShape(), (Shape{2, 2}));
        EXPECT_EQ(t.data(), (std::vector<float>{1.f, 2.f, 3.f, 4.f}));
        EXPECT_EQ(t.at({1, 1}), 4.f);
        // begin({1}) points at row 1 of the 2x2 tensor, which is flat position 2, holding 3.
        EXPECT_EQ(*t.begin({1}), 3.f);
    }
}

TEST(TensorTest, ResizeRebuildsStrideCache) {
    std::vector<float> v(8);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<float>(i);
    Tensor t(std::move(v), {4, 2});
    EXPECT_EQ(t.at({1, 0}), 2.f);  // fills the cache for {4, 2}
    // With shape {2, 4} the strides become {4, 1}, so {1, 0} moves from flat 2 to flat 4. A stale
    // cache would still give 2.
    t.resize({2, 4});
    EXPECT_EQ(t.at({1, 0}), 4.f);
    t.resize(t.getShape());  // own shape: must not be corrupted by self-assignment
    EXPECT_EQ(t.getShape(), (Shape{2, 4}));
}

TEST(TensorTest, MovedFromTensorIsResetAndReusable) {
    Tensor a({1.f, 2.f, 3.f, 4.f}, {2, 2});
    a.at({1, 1});
    Tensor b(std::move(a));
    EXPECT_EQ(a.getShape(), Shape{0});
    EXPECT_TRUE(a.data().empty());
    // {1, 0} in the moved-to 2x2 tensor is flat 2, holding 3, so the cache filled in a must have
    // come along.
    EXPECT_EQ(b.at({1, 0}), 3.f);

    Tensor c;
    c = std::move(b);
    EXPECT_EQ(b.getShape(), Shape{0});
    EXPECT_TRUE(b.data().empty());
    EXPECT_EQ(c.at({1, 1}), 4.f);

    // The reset moved-from tensor has shape {0} and accepts a resize like a new one, with zero
    // fill.
    a.resize({3});
    a.at({2}) = 7.f;
    EXPECT_EQ(a.data(), (std::vector<float>{0.f, 0.f, 7.f}));
}

TEST(TensorTest, CopiesAreIndependent) {
    Tensor a({1.f, 2.f}, {1, 2});
    Tensor b(a);
    Tensor c;
    c = a;
    a.at({0, 0}) = 9.f;
    EXPECT_EQ(b.at({0, 0}), 1.f);
    EXPECT_EQ(c.at({0, 1}), 2.f);
    EXPECT_EQ(c.getShape(), (Shape{1, 2}));
    Tensor& alias = c;
    // Assigning through a reference to itself must leave the data intact.
    c = alias;
    EXPECT_EQ(c.data(), (std::vector<float>{1.f, 2.f}));
}

}  // namespace
