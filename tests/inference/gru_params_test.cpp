/*
 * Tests how GRU parameter records are read from a loaded weight file. GruModifyParams reads
 * leniently: each field whose key is absent, or whose record has another type, comes out empty.
 * GruParams takes six key names and throws std::logic_error when a key is missing or holds the
 * wrong kind of record. Each test builds the bytes with WeightFileBuilder and loads them through
 * loadWeight before constructing the parameters.
 */
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "gru_params.h"
#include "gru_test_helpers.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using murel_test::expectThrowsWith;

TEST(GruParamsTest, LenientReadFallsBackToEmptyDefaults) {
    WeightFileBuilder b;
    b.textRecord("Version", "0.0.6");
    // The 2 x 3 matrix takes its six values from pattern(6, 1).
    b.key("WeightGRU", 4).matrixValue(2, 3, pattern(6, 1));
    b.intRecord("BaesGRU", 7);  // another type: treated as missing
    // A list of one vector, {1, 2}, so linearBiases holds one entry of length 2.
    b.key("BaesLinear", 5).i32(1).vectorValue({1, 2});
    auto weight = loadWeight(b.data());

    GRU::GruModifyParams params(weight.get());
    EXPECT_EQ(params.gruWeight.rowSize(), 2u);
    EXPECT_EQ(params.gruWeight.colSize(), 3u);
    EXPECT_TRUE(params.gruBias.empty());
    EXPECT_TRUE(params.linearWeights.empty());
    ASSERT_EQ(params.linearBiases.size(), 1u);
    EXPECT_EQ(params.linearBiases[0].size(), 2u);
    EXPECT_TRUE(params.nonLinearWeights.empty());
    EXPECT_TRUE(params.linearNormGains.empty());
    // The absent reset matrix reads as a matrix with no rows, not as an error.
    EXPECT_EQ(params.gruResetWeight.rowSize(), 0u);
    EXPECT_TRUE(params.gruResetBias.empty());
}

TEST(GruParamsTest, StrictReadRefusesMissingOrMistypedKeys) {
    WeightFileBuilder b;
    // The four list records are written with a count of zero, so they exist with the right type
    // and no entries.
    b.key("L", 6).i32(0);
    b.key("l", 5).i32(0);
    b.key("N", 6).i32(0);
    b.key("n", 5).i32(0);
    b.key("W", 4).matrixValue(1, 1, {1});
    b.vectorRecord("w", {1});
    auto weight = loadWeight(b.data());
    GRU::GruParams params(weight.get(), "L", "l", "N", "n", "W", "w");
    EXPECT_EQ(params.gruBias.size(), 1u);

    // The expected message has no space between the key and the text; it must match exactly.
    expectThrowsWith<std::logic_error>([&] { GRU::GruParams missing(weight.get(), "L", "l", "N", "n", "W", "absent"); },
                                       "ERROR DATA With Key: absentdoesn't exists");
    // "w" holds a vector record, so using it where the GRU weight matrix is expected is refused as
    // mistyped.
    EXPECT_THROW(GRU::GruParams(weight.get(), "L", "l", "N", "n", "w", "w"), std::logic_error);
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
