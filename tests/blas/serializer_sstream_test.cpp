/*
 * Checks that SerializerSstream reads records from its own copy of a byte buffer: single values,
 * matrix records (int32 rows, int32 columns, then row-major floats) and tensor records (int32
 * rank, a uint64 per dimension, then floats). Records are built with the chainable Bytes helper,
 * then read with operator>>. The tests check the stream's good, fail and eof flags and the bytes
 * left after each read. Bad shapes must throw the Matrix or Tensor validation messages, and
 * truncated records must end as short reads with an empty target instead of an allocation of the
 * declared size.
 */
#include "murel_serializer_sstream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "murel_exceptions.h"
#include "murel_matrix.h"
#include "murel_tensor.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::BLAS::Tensor;
using MUREL::COMMON::TavikException;
using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::Containers::Matrix;
using MUREL::Utils::SerializerSstream;

// Little-endian record builder.
struct Bytes {
    // put appends the object bytes of v exactly as memcpy gives them, and returns *this so records
    // can be chained.
    std::vector<unsigned char> b;
    template <typename T>
    Bytes& put(T v) {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));
        b.insert(b.end(), raw, raw + sizeof(T));
        return *this;
    }
    // Writes start, start+1, and so on, so floats(6) gives 1..6 and a value reveals its position;
    // row 1, column 0 of a 2x3 matrix holds 4.
    Bytes& floats(int count, float start = 1.f) {
        for (int i = 0; i < count; ++i) put(start + static_cast<float>(i));
        return *this;
    }
    // Drops n trailing bytes to simulate a truncated record; n must not exceed the current size.
    Bytes& cut(size_t n) {
        b.resize(b.size() - n);
        return *this;
    }
    SerializerSstream stream() const { return SerializerSstream(b.data(), b.size()); }
};

TEST(SerializerSstreamTest, ReadsNumbersAndKeepsValueOnShortRead) {
    Bytes in;
    in.put<int32_t>(-5).put<float>(2.5f).put<uint16_t>(7);
    SerializerSstream s(in.b.data(), in.b.size());
    in.b.clear();  // the stream works on its own copy
    int32_t i = 0;
    float f = 0.f;
    s >> i >> f;
    EXPECT_EQ(i, -5);
    EXPECT_EQ(f, 2.5f);
    EXPECT_TRUE(s.good());
    // 4+4+2 bytes were written and 8 consumed, leaving the uint16's 2.
    EXPECT_EQ(s.remaining(), 2u);
    int32_t tail = 42;
    // A 4-byte read with only 2 bytes left leaves tail untouched and sets both fail and eof.
    s >> tail;
    EXPECT_EQ(tail, 42);
    EXPECT_TRUE(s.fail());
    EXPECT_TRUE(s.eof());
}

TEST(SerializerSstreamTest, MatrixRecord) {
    Bytes in;
    // A 2x3 matrix followed by a 0x0 record, which must read as an empty matrix and use up the
    // buffer.
    in.put<int32_t>(2).put<int32_t>(3).floats(6).put<int32_t>(0).put<int32_t>(0);
    SerializerSstream s(in.b.data(), in.b.size());
    Matrix m;
    s >> m;
    ASSERT_TRUE(s.good());
    EXPECT_EQ(m.rowSize(), 2u);
    EXPECT_EQ(m.colSize(), 3u);
    EXPECT_EQ(m.data()[1 * 3 + 0], 4.f);
    Matrix empty;
    s >> empty;
    EXPECT_EQ(empty.rowSize(), 0u);
    EXPECT_EQ(empty.colSize(), 0u);
    EXPECT_EQ(s.remaining(), 0u);
}

// Exactly one zero count is rejected by Matrix::initParams, and negative counts are rejected with
// their own message; both are matched by substring.
TEST(SerializerSstreamTest, MatrixRecordShapeErrors) {
    struct Case {
        int32_t rows, cols;
        const char* text;
    } cases[] = {
        {0, 5, "Matrix::initParams: assert(r * c != 0 || (r == 0 && c == 0))"},
        {2, 0, "Matrix::initParams: assert(r * c != 0 || (r == 0 && c == 0))"},
        {-1, -1, "negative row or column count"},
        {-1, 4, "negative row or column count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols);
        Bytes in;
        in.put(c.rows).put(c.cols).floats(4);
        auto s = in.stream();
        Matrix m;
        expectThrowsWith<TavikException>([&] { s >> m; }, ::testing::HasSubstr(c.text));
    }
}

// When only a row count is present, the test expects a thrown TavikException rather than a quiet
// short read.
TEST(SerializerSstreamTest, MatrixHeaderCutAfterRowsFailsTheShapeCheck) {
    Bytes in;
    in.put<int32_t>(3);
    auto s = in.stream();
    Matrix m;
    EXPECT_THROW(s >> m, TavikException);
}

TEST(SerializerSstreamTest, TruncatedDataFailsWithoutHugeAllocation) {
    // Declares about 8 GB of values backed by a handful of bytes: must fail as a
    // short read (eof + fail) without trying to allocate the declared size.
    Bytes matrixRecord;
    // Only three floats back the declared shape, so the read must fail and leave m with zero rows.
    matrixRecord.put<int32_t>(0x7fffffff).put<int32_t>(4).floats(3);
    auto s = matrixRecord.stream();
    Matrix m;
    s >> m;
    EXPECT_TRUE(s.fail());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(m.rowSize(), 0u);

    Bytes tensorRecord;
    // Rank 2 with dimensions of 32768 each declares 2^30 values against three floats, so the
    // tensor data must stay empty.
    tensorRecord.put<int32_t>(2).put<uint64_t>(1u << 15).put<uint64_t>(1u << 15).floats(3);
    auto t = tensorRecord.stream();
    Tensor tensor;
    t >> tensor;
    EXPECT_TRUE(t.fail());
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(tensor.data().empty());

    // Cut by one byte in the last value.
    Bytes small;
    // A 1x2 matrix whose values stop one byte short, giving 7 of the 8 value bytes.
    small.put<int32_t>(1).put<int32_t>(2).floats(2).cut(1);
    auto u = small.stream();
    u >> m;
    EXPECT_TRUE(u.fail());
    EXPECT_TRUE(u.eof());
}

TEST(SerializerSstreamTest, TensorRecord) {
    Bytes in;
    // Rank 2 with dimensions 2 and 3, then six values, then a sentinel of 99 that shows where the
    // read stopped.
    in.put<int32_t>(2).put<uint64_t>(2).put<uint64_t>(3).floats(6).put<float>(99.f);
    auto s = in.stream();
    Tensor t;
    s >> t;
    ASSERT_TRUE(s.good());
    EXPECT_EQ(t.getShape(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(t.at({1, 0}), 4.f);
    float next = 0.f;
    s >> next;
    EXPECT_EQ(next, 99.f);  // exactly six floats were consumed

    Bytes emptyVector;
    // A rank-1 tensor with dimension 0 is accepted, giving shape {0} and reading no values.
    emptyVector.put<int32_t>(1).put<uint64_t>(0);
    auto e = emptyVector.stream();
    e >> t;
    EXPECT_TRUE(e.good());
    EXPECT_EQ(t.getShape(), (std::vector<size_t>{0}));
    EXPECT_TRUE(t.data().empty());
}

TEST(SerializerSstreamTest, TensorRecordErrors) {
    struct Case {
        const char* name;
        Bytes record;
        const char* text;
    } cases[] = {
        {"rank 0", Bytes().put<int32_t>(0).floats(2),
         "Tensor::validateShape: Tensor shape must be non empty."},
        {"zero dim", Bytes().put<int32_t>(2).put<uint64_t>(3).put<uint64_t>(0),
         "Tensor::validateShape: One of multidimensional tensor dimensions is zero."},
        {"negative rank", Bytes().put<int32_t>(-1).floats(4),
         "SerializerSstream::operator>>: negative tensor rank."},
        {"rank cut short", Bytes().put<int32_t>(1).cut(2),
         "Tensor::validateShape: Tensor shape must be non empty."},
        // A huge rank backed by no dimensions: missing dimensions count as 0.
        {"huge rank", Bytes().put<int32_t>(0x7fffffff).put<uint64_t>(2),
         "Tensor::validateShape: One of multidimensional tensor dimensions is zero."},
        {"huge shape", Bytes().put<int32_t>(3).put<uint64_t>(1u << 20).put<uint64_t>(1u << 20)
                           .put<uint64_t>(1u << 20),
         "Tensor::validateShape: Tensor shape is too large."},
    };
    // Rank 0, a zero dimension and a shape of 2^60 values fail Tensor::validateShape. A negative
    // rank is rejected by the serializer itself, and a 2-byte rank field leaves the shape empty.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = c.record.stream();
        Tensor t;
        expectThrowsWith<TavikInvalidParameterException>([&] { s >> t; }, c.text);
    }
}

TEST(SerializerSstreamTest, OneDimensionalTensorCutInsideItsDimensionIsEmpty) {
    Bytes in;
    // A 4-byte value where the 8-byte dimension belongs cannot be read, so the earlier {1} tensor
    // is replaced by an empty one of shape {0}.
    in.put<int32_t>(1).put<uint32_t>(5);
    auto s = in.stream();
    Tensor t({1.f}, {1});
    s >> t;
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(t.getShape(), (std::vector<size_t>{0}));
}

TEST(SerializerSstreamTest, EmptyInput) {
    // A null buffer of size 0 is accepted; reading from it sets eof and leaves v unchanged.
    SerializerSstream s(nullptr, 0);
    EXPECT_EQ(s.remaining(), 0u);
    int32_t v = 3;
    s >> v;
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(s.eof());
}

}  // namespace
