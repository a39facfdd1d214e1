/*
 * Tests the weight reader, createWeightFromModelBlob and Weight::read, on byte files built with
 * WeightFileBuilder. The tests check each type code 0 to 8 and the rules for names and the version
 * record. They show how failures surface: a record cut short at the end is dropped and the records
 * before it stay, while an unknown type code fails the whole read. Bad matrix or tensor shapes
 * throw engine exceptions, and negative lengths throw std::length_error. Counts larger than the
 * remaining bytes are treated as truncation. The last test covers the lookup that returns a
 * fallback.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_exceptions.h"
#include "murel_matrix.h"
#include "murel_tensor.h"
#include "weight.h"
#include "weight_file_builder.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace {

using murel_test::expectThrowsWith;

using Containers::Matrix;
using testing::WeightFileBuilder;
using ::testing::HasSubstr;

// Used as a count that claims far more data than the file holds.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

std::unique_ptr<Weight> readAll(const WeightFileBuilder& file) {
    return createWeightFromModelBlob(file.data());
}

// One record of every type code, in code order.
WeightFileBuilder everyRecordType() {
    // List records (codes 5, 6 and 8) carry an i32 element count and then each element, and each
    // list includes an empty or zero-sized element.
    WeightFileBuilder file;
    file.floatRecord("f", 1.5f)
        .intRecord("i", -7)
        .textRecord("Version", "0.0.6")
        .vectorRecord("v", {1.f, 2.f, 3.f});
    file.key("m", 4).matrixValue(2, 3, {1, 2, 3, 4, 5, 6});
    file.key("vv", 5).i32(2).vectorValue({}).vectorValue({7, 8, 9});
    file.key("mm", 6).i32(2).matrixValue(1, 1, {4}).matrixValue(0, 0, {});
    file.key("t", 7).tensorValue({2, 3}, {1, 2, 3, 4, 5, 6});
    file.key("tt", 8).i32(2).tensorValue({0}, {}).tensorValue({2}, {5, 6});
    return file;
}

TEST(WeightReaderTest, ReadsEveryRecordType) {
    const auto weight = readAll(everyRecordType());
    ASSERT_NE(weight, nullptr);
    const auto& r = weight->records;
    // Nine records, one per type code, since the Version record is the text record.
    EXPECT_EQ(r.size(), 9u);
    EXPECT_EQ(r.getReference<float>("f"), 1.5f);
    EXPECT_EQ(r.getReference<int>("i"), -7);
    EXPECT_EQ(weight->getWeightVersion(), "0.0.6");
    EXPECT_EQ(r.getReference<std::vector<float>>("v"), (std::vector<float>{1, 2, 3}));

    const Matrix& m = r.getReference<Matrix>("m");
    EXPECT_EQ(m.rowSize(), 2u);
    EXPECT_EQ(m.colSize(), 3u);
    // Matrix data is row-major, so row 1, column 0 of a 2x3 matrix is index 3, which holds 4.
    EXPECT_EQ(m.data()[1 * 3 + 0], 4.f);

    const auto& vv = r.getReference<std::vector<std::vector<float>>>("vv");
    ASSERT_EQ(vv.size(), 2u);
    EXPECT_TRUE(vv[0].empty());
    EXPECT_EQ(vv[1], (std::vector<float>{7, 8, 9}));

    const auto& mm = r.getReference<std::vector<Matrix>>("mm");
    ASSERT_EQ(mm.size(), 2u);
    EXPECT_EQ(mm[0].data()[0], 4.f);
    EXPECT_EQ(mm[1].rowSize(), 0u);

    const auto& t = r.getReference<BLAS::Tensor>("t");
    EXPECT_EQ(t.getShape(), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(t.data()[5], 6.f);

    const auto& tt = r.getReference<std::vector<BLAS::Tensor>>("tt");
    ASSERT_EQ(tt.size(), 2u);
    EXPECT_EQ(tt[0].getShape(), (std::vector<size_t>{0}));
    EXPECT_TRUE(tt[0].data().empty());
    EXPECT_EQ(tt[1].data(), (std::vector<float>{5, 6}));
    EXPECT_TRUE(weight->message.empty());
}

TEST(WeightReaderTest, SkipsEmptyNamesAndKeepsTheFirstOfRepeatedNames) {
    WeightFileBuilder file;
    file.intRecord("abcde", 7);
    // 17 bytes: 4 for the name length, 5 for the name, 4 for the type code, 4 for the value.
    EXPECT_EQ(file.size(), 17u);
    // Each i32(0) is an empty name; the result only works out if a zero length stands alone, with
    // no type code or value after it. The repeated "abcde" with 8 is dropped, and the first value,
    // 7, stays.
    file.i32(0).intRecord("abcde", 8).i32(0);
    const auto weight = readAll(file);
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(weight->records.size(), 1u);
    EXPECT_EQ(weight->records.getReference<int>("abcde"), 7);
}

TEST(WeightReaderTest, VersionMustBeAText) {
    const std::string expected = "there are no Weight version in Weight ";
    const auto asInt = readAll(WeightFileBuilder().intRecord("Version", 6));
    ASSERT_NE(asInt, nullptr);
    // An int stored under "Version" still makes getWeightVersion throw, and the message must name
    // the function.
    expectThrowsWith<COMMON::TavikException>(
        [&] { asInt->getWeightVersion(); },
        ::testing::AllOf(HasSubstr("\nMessage: " + expected), HasSubstr("Function: getWeightVersion")));

    // A zero-byte file is a valid file without records.
    const auto empty = createWeightFromModelBlob({});
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->records.size(), 0u);
    EXPECT_THROW(empty->getWeightVersion(), COMMON::TavikException);
}

TEST(WeightReaderTest, DropsARecordCutShortAndKeepsTheOnesBefore) {
    WeightFileBuilder file;
    // Record "c" claims 4 floats but only 2 follow, so it is dropped without an error, and "a" and
    // "b" remain.
    file.intRecord("a", 1).intRecord("b", 2).key("c", 3).i32(4).floats({1, 2});
    const auto weight = readAll(file);
    ASSERT_NE(weight, nullptr);
    EXPECT_EQ(weight->records.size(), 2u);
    EXPECT_FALSE(weight->records.contains("c"));
}

TEST(WeightReaderTest, UnknownTypeCodeFailsTheWholeRead) {
    // 9, -1 and 100 all lie outside codes 0 to 8.
    for (const int32_t code : {9, -1, 100}) {
        WeightFileBuilder file;
        file.intRecord("a", 1).key("b", code).i32(0);
        EXPECT_EQ(readAll(file), nullptr) << code;

        Weight weight;
        EXPECT_FALSE(weight.read(file.data(), -1));
        // Even the valid record "a" before the bad code is not kept, so a failed read leaves no
        // records behind.
        EXPECT_EQ(weight.records.size(), 0u);
        EXPECT_EQ(weight.message, "Corrupted weight file!");
    }
}

TEST(WeightReaderTest, ReadHonoursAnExplicitLength) {
    WeightFileBuilder file;
    file.intRecord("a", 1).intRecord("b", 2);
    Weight prefix;
    // 13 bytes is exactly record "a" (4 + 1 + 4 + 4), so the read stops before "b".
    EXPECT_TRUE(prefix.read(file.data(), 13));
    EXPECT_EQ(prefix.records.size(), 1u);

    Weight tooLong;
    // A length one byte past the buffer is refused with the same message as a corrupt file.
    EXPECT_FALSE(tooLong.read(file.data(), static_cast<int>(file.size()) + 1));
    EXPECT_EQ(tooLong.message, "Corrupted weight file!");
}

TEST(WeightReaderTest, TensorShapesAreValidated) {
    WeightFileBuilder file;
    // A zero in a multi-dimensional shape throws out of createWeightFromModelBlob instead of
    // returning null, while the one-dimensional shape {0} in everyRecordType is accepted.
    file.key("t", 7).tensorValue({3, 0}, {});
    expectThrowsWith<COMMON::TavikInvalidParameterException>(
        [&] { readAll(file); }, "Tensor::validateShape: One of multidimensional tensor dimensions is zero.");
    WeightFileBuilder rankZero;
    rankZero.key("t", 7).i32(0);
    EXPECT_THROW(readAll(rankZero), COMMON::TavikInvalidParameterException);
}

TEST(WeightReaderTest, MatrixShapesAreValidated) {
    WeightFileBuilder oneZeroDimension;
    // A 0x5 matrix is refused, though the 0x0 matrix in everyRecordType reads fine.
    oneZeroDimension.key("m", 4).matrixValue(0, 5, {});
    EXPECT_THROW(readAll(oneZeroDimension), COMMON::TavikException);

    // Rows present, cols cut off: the missing count reads as 0.
    WeightFileBuilder cutInHeader;
    // Unlike other cuts, a matrix header cut after the rows throws rather than dropping the
    // record, because the missing column count reads as 0 and makes a 3x0 shape.
    cutInHeader.intRecord("a", 1).key("m", 4).i32(3);
    EXPECT_THROW(readAll(cutInHeader), COMMON::TavikException);
}

TEST(WeightReaderTest, NegativeLengthsAreLengthErrors) {
    std::vector<WeightFileBuilder> files(5);
    // The five cases are a negative name length, text length, vector count, inner vector count and
    // vector-list count.
    files[0].i32(-1);
    files[1].key("s", 2).i32(-5).bytes("abc");
    files[2].key("v", 3).i32(-1);
    files[3].key("vv", 5).i32(1).i32(-2);
    files[4].key("vv", 5).i32(-1);
    for (size_t i = 0; i < files.size(); ++i) {
        EXPECT_THROW(readAll(files[i]), std::length_error) << "case " << i;
    }
}

// Counts are checked against the bytes that are left before anything is allocated:
// a file claiming gigabytes is a file cut short, and its last record is dropped.
TEST(WeightReaderTest, CountsBeyondTheDataAreTreatedAsTruncation) {
    struct Case {
        const char* what;
        WeightFileBuilder file;
    };
    // Each case is added after a valid "first" record, which must survive while the oversized
    // record is dropped.
    std::vector<Case> cases(9);
    cases[0] = {"name length", WeightFileBuilder().i32(kMax).bytes("ab")};
    cases[1] = {"text", WeightFileBuilder().key("s", 2).i32(kMax).bytes("abc")};
    cases[2] = {"vector", WeightFileBuilder().key("v", 3).i32(kMax).floats({1, 2})};
    cases[3] = {"vector list", WeightFileBuilder().key("vv", 5).i32(kMax).vectorValue({1})};
    cases[4] = {"inner vector", WeightFileBuilder().key("vv", 5).i32(2).i32(kMax)};
    cases[5] = {"matrix", WeightFileBuilder().key("m", 4).matrixValue(kMax, kMax, {1})};
    cases[6] = {"matrix list", WeightFileBuilder().key("mm", 6).i32(kMax).matrixValue(1, 1, {1})};
    // 2^20 by 2^10 is 2^30 floats, about 4 GiB, with a single float present.
    cases[7] = {"tensor", WeightFileBuilder().key("t", 7).tensorValue({1u << 20, 1u << 10}, {1})};
    cases[8] = {"tensor list", WeightFileBuilder().key("tt", 8).i32(kMax).tensorValue({1000}, {1})};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WeightFileBuilder file;
        file.intRecord("first", 1);
        std::vector<uint8_t> bytes = file.data();
        bytes.insert(bytes.end(), c.file.data().begin(), c.file.data().end());
        const auto weight = createWeightFromModelBlob(bytes);
        ASSERT_NE(weight, nullptr) << c.what;
        EXPECT_EQ(weight->records.size(), 1u) << c.what;
        EXPECT_TRUE(weight->records.contains("first")) << c.what;
    }
}

// Every prefix of a valid file is either read (complete records only) or refused with
// an engine exception when the cut falls inside a matrix or tensor header.
TEST(WeightReaderTest, EveryPrefixOfAValidFileIsHandled) {
    const std::vector<uint8_t> whole = everyRecordType().data();
    size_t previousCount = 0;
    // The loop includes the empty prefix and the whole file.
    for (size_t length = 0; length <= whole.size(); ++length) {
        const std::vector<uint8_t> prefix(whole.begin(), whole.begin() + static_cast<long>(length));
        // Cuts inside a matrix or tensor header throw engine exceptions, and those are accepted
        // here; any other outcome must be a weight whose record count never falls as the prefix
        // grows.
        try {
            const auto weight = createWeightFromModelBlob(prefix);
            ASSERT_NE(weight, nullptr) << length;
            EXPECT_GE(weight->records.size(), previousCount) << length;
            previousCount = weight->records.size();
        } catch (const COMMON::TavikException&) {
        }
    }
    // After the loop, previousCount comes from the full file, which must yield all 9 records.
    EXPECT_EQ(previousCount, 9u);
}

TEST(WeightReaderTest, LenientLookUpFallsBack) {
    const auto weight = readAll(everyRecordType());
    ASSERT_NE(weight, nullptr);
    const std::vector<Matrix> fallback;
    // The fallback lookup returns the fallback object itself, by address, both when the name is
    // absent and when it is stored as another type.
    EXPECT_EQ(&weight->getReference("absent", fallback), &fallback);
    EXPECT_EQ(&weight->getReference("v", fallback), &fallback);  // stored as another type
    EXPECT_EQ(weight->getReference("mm", fallback).size(), 2u);
    // The strict lookup on records throws std::logic_error on a type mismatch instead.
    EXPECT_THROW(weight->records.getReference<Matrix>("v"), std::logic_error);
}

}  // namespace
}  // namespace INFER
}  // namespace MUREL
