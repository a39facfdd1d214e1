/*
 * Exercises the Matrix container: resize fills a row-major buffer and returns the element count,
 * refused shapes throw TavikException with an exact message tail, moves hand over the buffer and
 * empty the source, and the static checkRecordShape validates signed counts. Each test builds its
 * own matrices, so no state passes between tests.
 */
#include "murel_matrix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;
using ::testing::AllOf;
using ::testing::EndsWith;
using ::testing::StartsWith;

using MUREL::COMMON::TavikException;
using MUREL::Containers::Matrix;

TEST(MatrixTest, RowMajorLayout) {
    Matrix m;
    EXPECT_EQ(m.resize(2, 3, {1, 2, 3, 4, 5, 6}), 6u);
    EXPECT_EQ(m.rowSize(), 2u);
    EXPECT_EQ(m.colSize(), 3u);
    // Row 1, column 0 sits at offset 1 * 3 + 0 = 3, which holds the fourth value given, 4.
    EXPECT_EQ(m.data()[1 * 3 + 0], 4.0f);
    // A 0 x 0 shape with no values is accepted and empties the matrix.
    EXPECT_EQ(m.resize(0, 0, {}), 0u);
    EXPECT_EQ(m.rowSize(), 0u);
    EXPECT_EQ(m.size(), 0u);
}

TEST(MatrixTest, ShapeErrors) {
    const std::string resizeError = "\nFunction: resize\nMessage: Matrix::resize: r * c is not equal to v.size()";
    const std::string shapeError =
        "\nFunction: initParams\nMessage: Matrix::initParams: assert(r * c != 0 || (r == 0 && c == 0))";
    const size_t huge = std::numeric_limits<size_t>::max();
    struct Case {
        size_t rows, cols;
        size_t valueCount;
        std::string tail;
    };
    // The last case multiplies to 2^64, which wraps to 0 and would match the empty value vector,
    // yet resize must still refuse it, so the check cannot rest on the wrapped product alone.
    const Case cases[] = {
        {2, 3, 5, resizeError},
        {2, 3, 7, resizeError},
        {0, 5, 0, shapeError},
        {2, 0, 0, shapeError},
        // Counts of -1 widened to size_t: the product wraps to 1.
        {huge, huge, 1, resizeError},
        {static_cast<size_t>(1) << 63, 2, 0, resizeError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + "x" + std::to_string(c.cols));
        Matrix m;
        // A known 1x2 matrix before each failing call lets the size-mismatch cases confirm that a
        // refused resize keeps the old shape and values.
        m.resize(1, 2, {7, 8});
        expectThrowsWith<TavikException>([&] { m.resize(c.rows, c.cols, std::vector<float>(c.valueCount)); },
                                         AllOf(StartsWith("TAVIK exception was thrown in file "), EndsWith(c.tail)));
        if (c.tail == resizeError) {
            EXPECT_EQ(m.rowSize(), 1u);
            EXPECT_EQ(m.colSize(), 2u);
            EXPECT_EQ(m.data()[1], 8.0f);
        }
    }
}

TEST(MatrixTest, MoveLeavesSourceEmpty) {
    Matrix source;
    source.resize(2, 2, {1, 2, 3, 4});
    const float* buffer = source.data();
    Matrix moved(std::move(source));
    EXPECT_EQ(moved.rowSize(), 2u);
    // Same pointer: the move constructor takes over the source's buffer rather than copying it.
    EXPECT_EQ(moved.data(), buffer);
    EXPECT_EQ(source.rowSize(), 0u);
    EXPECT_EQ(source.colSize(), 0u);
    EXPECT_EQ(source.size(), 0u);

    Matrix assigned;
    assigned = std::move(moved);
    EXPECT_EQ(assigned.colSize(), 2u);
    EXPECT_EQ(assigned.data()[3], 4.0f);
    EXPECT_EQ(moved.size(), 0u);

    // Twenty push_backs make the vector reallocate and move its earlier elements, so element 13
    // must still read 13.
    std::vector<Matrix> grown;
    for (int i = 0; i < 20; ++i) {
        Matrix m;
        m.resize(1, 1, {static_cast<float>(i)});
        grown.push_back(std::move(m));
    }
    EXPECT_EQ(grown[13].data()[0], 13.0f);
}

TEST(MatrixTest, RecordShapeCheck) {
    EXPECT_EQ(Matrix::checkRecordShape(2, 3), 6u);
    EXPECT_EQ(Matrix::checkRecordShape(0, 0), 0u);
    // Unlike resize, which refuses 0 x 5, a zero on one side alone passes here and yields 0.
    EXPECT_EQ(Matrix::checkRecordShape(0, 7), 0u);
    // Each refused shape has either a negative count or, as with max * 4, a product past the int64
    // range.
    const std::pair<std::int64_t, std::int64_t> bad[] = {
        {-1, -1}, {-1, 3}, {3, -1}, {std::numeric_limits<std::int64_t>::max(), 4}};
    for (const auto& shape : bad) {
        SCOPED_TRACE(std::to_string(shape.first) + "x" + std::to_string(shape.second));
        EXPECT_THROW(Matrix::checkRecordShape(shape.first, shape.second), TavikException);
    }
}

}  // namespace
