/*
 * Every move goes through resize, so the shape and buffer checks also apply to moved data. A
 * moved-from matrix ends empty with shape 0 x 0.
 */
#include "murel_matrix.h"

#include <limits>
#include <utility>

#include "murel_exceptions.h"

namespace MUREL {
namespace Containers {

Matrix::Matrix(Matrix&& other) {
    resize(other.rows, other.cols, std::move(other.values));
    other.rows = 0;
    other.cols = 0;
}

Matrix& Matrix::operator=(Matrix&& other) {
    if (this != &other) {
        resize(other.rows, other.cols, std::move(other.values));
        other.values.clear();
        other.rows = 0;
        other.cols = 0;
    }
    return *this;
}

size_t Matrix::resize(size_t r, size_t c, std::vector<float>&& v) {
    // A wrapped product could match a small buffer (negative record counts
    // widened to size_t do exactly that), so an overflow counts as a mismatch.
    const bool overflows = r != 0 && c > std::numeric_limits<size_t>::max() / r;
    if (overflows || r * c != v.size()) {
        TAVIK_THROW_LOCATED("Matrix::resize: r * c is not equal to v.size()");
    }
    values = std::move(v);
    v.clear();
    initParams(r, c);
    return values.size();
}

void Matrix::initParams(size_t r, size_t c) {
    rows = r;
    cols = c;
    // rows and cols are assigned before this check, so a throw leaves the new shape and values in
    // place. Example: resize(3, 0, {}) passes the size check (0 == 0) and throws here.
    if (r * c == 0 && !(r == 0 && c == 0)) {
        TAVIK_THROW_LOCATED("Matrix::initParams: assert(r * c != 0 || (r == 0 && c == 0))");
    }
}

size_t Matrix::checkRecordShape(std::int64_t rows, std::int64_t cols) {
    if (rows < 0 || cols < 0) {
        TAVIK_THROW_LOCATED("Matrix::checkRecordShape: negative row or column count");
    }
    const auto r = static_cast<size_t>(rows);
    const auto c = static_cast<size_t>(cols);
    // Dividing also by sizeof(float) keeps the byte count rows * cols * sizeof(float) within
    // size_t, not just the element count. A zero count returns 0.
    if (r != 0 && c > std::numeric_limits<size_t>::max() / sizeof(float) / r) {
        TAVIK_THROW_LOCATED("Matrix::checkRecordShape: row and column counts are too large");
    }
    return r * c;
}

}  // namespace Containers
}  // namespace MUREL
