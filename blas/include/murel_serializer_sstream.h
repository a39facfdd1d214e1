#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <type_traits>

namespace MUREL {
namespace Containers {
class Matrix;
}
namespace BLAS {
class Tensor;
}

namespace Utils {

// Reads little-endian records from a private copy of a byte buffer.
//
// Like a std::istream, a read that runs past the end leaves the target as it
// was (numbers keep their prior value) and puts the stream into the eof + fail
// state; callers test the state after each record. Record readers never
// allocate more than the bytes that remain in the stream can fill.
class SerializerSstream {
public:
    SerializerSstream(const unsigned char* bytes, size_t length);

    SerializerSstream(const SerializerSstream&) = delete;
    SerializerSstream& operator=(const SerializerSstream&) = delete;

    // Matrix record: int32 rows, int32 cols, rows * cols float32.
    SerializerSstream& operator>>(Containers::Matrix& m);
    // Tensor record: int32 rank, rank uint64 dimensions, then the float32 values.
    SerializerSstream& operator>>(BLAS::Tensor& t);

    // One little-endian number (int32_t, uint64_t, float, ...).
    template <typename T, typename = std::enable_if_t<std::is_arithmetic<T>::value>>
    SerializerSstream& operator>>(T& value) {
        T tmp{};
        if (readBytes(&tmp, sizeof(T))) {
            value = tmp;
        }
        return *this;
    }

    // Raw bytes; true when all n bytes were read.
    bool readBytes(void* dst, size_t n);

    // Bytes left between the read position and the end (0 once the stream failed).
    size_t remaining();

    bool good() const { return stream.good(); }
    bool eof() const { return stream.eof(); }
    bool fail() const { return stream.fail(); }
    explicit operator bool() const { return !stream.fail(); }

    // The underlying stream, for callers that read with the standard interface.
    std::stringstream& getStream() { return stream; }

private:
    // Moves to the end and marks the stream as cut short, as a short read would.
    void markTruncated();

    std::stringstream stream;
    size_t length;
};

}  // namespace Utils
}  // namespace MUREL
