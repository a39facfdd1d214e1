#include "murel_serializer_sstream.h"

#include <cstring>
#include <string>
#include <vector>

#include "murel_exceptions.h"
#include "murel_matrix.h"
#include "murel_tensor.h"

namespace MUREL {
namespace Utils {

namespace {

using COMMON::TavikInvalidParameterException;

static_assert(sizeof(float) == 4, "records hold 32-bit floats");
// Records are little-endian and are copied into memory as they stand.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "little-endian host required");

}  // namespace

SerializerSstream::SerializerSstream(const unsigned char* bytes, size_t length)
    : stream(std::ios::in | std::ios::out | std::ios::binary), length(bytes ? length : 0) {
    if (this->length != 0) {
        // One buffer of the final size: weight files run to megabytes, and writing them
        // into the stream would grow its buffer step by step, copying it each time.
        stream.str(std::string(reinterpret_cast<const char*>(bytes), this->length));
    }
    stream.seekg(0, std::ios::beg);
}

bool SerializerSstream::readBytes(void* dst, size_t n) {
    if (n == 0) {
        return !stream.fail();
    }
    // Staged so that a short read leaves the target untouched.
    if (n <= 16) {
        char buffer[16];
        stream.read(buffer, static_cast<std::streamsize>(n));
        if (static_cast<size_t>(stream.gcount()) != n) {
            return false;
        }
        std::memcpy(dst, buffer, n);
        return true;
    }
    if (remaining() < n) {
        markTruncated();
        return false;
    }
    stream.read(static_cast<char*>(dst), static_cast<std::streamsize>(n));
    return static_cast<size_t>(stream.gcount()) == n;
}

size_t SerializerSstream::remaining() {
    if (stream.fail()) {
        return 0;
    }
    const std::streamoff position = stream.tellg();
    if (position < 0 || static_cast<size_t>(position) >= length) {
        return 0;
    }
    return length - static_cast<size_t>(position);
}

void SerializerSstream::markTruncated() {
    stream.seekg(0, std::ios::end);
    stream.setstate(std::ios::eofbit | std::ios::failbit);
}

SerializerSstream& SerializerSstream::operator>>(Containers::Matrix& m) {
    int32_t rows = 0;
    int32_t cols = 0;
    *this >> rows >> cols;
    // Negative counts would give a matrix whose shape does not describe its data.
    const size_t count = Containers::Matrix::checkRecordShape(rows, cols);
    std::vector<float> values;
    if (count != 0) {
        // Sized only once the stream is known to hold all of the data, so that a
        // corrupt count cannot ask for an absurd allocation.
        if (count > remaining() / sizeof(float)) {
            markTruncated();
            return *this;
        }
        values.resize(count);
        readBytes(values.data(), count * sizeof(float));
    }
    m.resize(static_cast<size_t>(rows), static_cast<size_t>(cols), std::move(values));
    return *this;
}

SerializerSstream& SerializerSstream::operator>>(BLAS::Tensor& t) {
    int32_t rank = 0;
    *this >> rank;
    if (rank < 0) {
        throw TavikInvalidParameterException("SerializerSstream::operator>>: negative tensor rank.");
    }
    std::vector<size_t> shape;
    if (rank != 0) {
        const size_t wanted = static_cast<size_t>(rank);
        if (wanted > remaining() / sizeof(uint64_t)) {
            // The missing dimensions would read as 0: only a one-dimensional
            // record can still describe a valid (empty) tensor.
            if (wanted > 1) {
                markTruncated();
                throw TavikInvalidParameterException(
                    "Tensor::validateShape: One of multidimensional tensor dimensions is zero.");
            }
            markTruncated();
            shape.assign(1, 0);
        } else {
            shape.reserve(wanted);
            for (size_t i = 0; i < wanted; ++i) {
                uint64_t dim = 0;
                *this >> dim;
                shape.push_back(static_cast<size_t>(dim));
            }
        }
    }
    BLAS::TensorBase::validateShape(shape);
    const size_t count = BLAS::TensorBase(shape).size();
    if (count > remaining() / sizeof(float)) {
        markTruncated();
        return *this;
    }
    t.resize(shape);
    if (count != 0) {
        readBytes(t.data().data(), count * sizeof(float));
    }
    return *this;
}

}  // namespace Utils
}  // namespace MUREL
