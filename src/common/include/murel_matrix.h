#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace MUREL {
namespace Containers {

// rows x cols floats, row-major: element (i, j) at i * cols + j. The native
// networks store each weight as inputs x outputs. Move-only: weights are large.
class Matrix {
public:
    Matrix() = default;
    Matrix(Matrix&& other);
    Matrix& operator=(Matrix&& other);
    Matrix(const Matrix&) = delete;
    Matrix& operator=(const Matrix&) = delete;

    // Takes v's buffer; throws the located TavikException when r * c differs
    // from v.size() (matrix unchanged) or when exactly one dimension is 0.
    // Returns the number of values now held.
    size_t resize(size_t r, size_t c, std::vector<float>&& v);
    void initParams(size_t r, size_t c);

    size_t rowSize() const { return rows; }
    size_t colSize() const { return cols; }
    size_t size() const { return values.size(); }
    const float* data() const { return values.data(); }

    // For readers of serialised records whose counts are signed 32-bit values:
    // returns rows * cols, or throws the located TavikException for a negative
    // count or a product that does not fit in size_t.
    static size_t checkRecordShape(std::int64_t rows, std::int64_t cols);

private:
    std::vector<float> values;
    size_t rows = 0;
    size_t cols = 0;
};

}  // namespace Containers
}  // namespace MUREL
