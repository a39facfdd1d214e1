/*
 * Tests the linear extension layer and the extension sigmoid on small hand-computed inputs. Each
 * test builds weights with makeMatrix, constructs a layer and calls forward into an output vector
 * owned by the caller. Size mismatches are expected as assertion exceptions, and the first test
 * checks the site those exceptions record. The sigmoid is checked against the closed formula and
 * on empty input.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_matrix.h"
#include "murel_ml_linear_ext_layer.h"
#include "murel_sigmoid_ext.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::COMMON::TavikAssertException;
using MUREL::Containers::Matrix;
using MUREL::nn::MurelMlLinearExtLayer;
using MUREL::nn::SigmoidExt;
using ::testing::ElementsAre;

// Weights are laid out row-major: rows*cols values moved into the matrix through resize.
Matrix makeMatrix(size_t rows, size_t cols, std::vector<float> values) {
    Matrix m;
    m.resize(rows, cols, std::move(values));
    return m;
}

// Assertion records name the site by its path in the repository without
// extension, with the fixed line of its invariant.
TEST(MurelMlLinearExtLayerTest, AssertionRecordsNameTheSite) {
    const Matrix w = makeMatrix(2, 1, {1, 2});
    const std::vector<float> noBias;
    // A 2x1 weight with an empty bias fails the bias-length check in the constructor. The callback
    // then compares the recorded site fields, which are all held as strings, the line included.
    expectThrowsWith<TavikAssertException>([&] { MurelMlLinearExtLayer bad(w, noBias); }, ::testing::_,
                                           [](const TavikAssertException& e) {
                                               EXPECT_EQ(e.getInfo().file,
                                                         "src/mlops/src/layers/mlExt/murel_ml_linear_ext_layer");
                                               EXPECT_EQ(e.getInfo().line, "31");
                                               EXPECT_EQ(e.getInfo().function, "MurelMlLinearExtLayer");
                                           });
}

TEST(MurelMlLinearExtLayerTest, RowTimesMatrixPlusBias) {
    // Worked numbers: W = [[1,2,3],[4,5,6]]. The row input {1,1} sums each column to {5,7,9}, and
    // adding bias {0,0,1} gives {5,7,10}.
    Matrix w = makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    std::vector<float> bias = {0, 0, 1};
    MurelMlLinearExtLayer layer(w, bias);
    std::vector<float> out(7, 42.0f);  // longer than needed: trimmed
    layer.forward({1, 1}, out);
    EXPECT_THAT(out, ElementsAre(5.0f, 7.0f, 10.0f));
    EXPECT_EQ(layer.inputSize(), 2u);
    EXPECT_EQ(layer.outputSize(), 3u);

    // A single output column takes the other road inside the product.
    Matrix column = makeMatrix(3, 1, {1, 2, 3});
    std::vector<float> one = {0.5f};
    MurelMlLinearExtLayer narrow(column, one);
    // Column {1,2,3} dotted with {1,1,1} is 6, and the bias 0.5 makes 6.5. The three-element out
    // left by the previous call shrinks to one element.
    narrow.forward({1, 1, 1}, out);
    EXPECT_THAT(out, ElementsAre(6.5f));
}

TEST(MurelMlLinearExtLayerTest, SizeChecksAreAssertions) {
    Matrix w = makeMatrix(2, 3, {1, 2, 3, 4, 5, 6});
    std::vector<float> bias = {0, 0, 1};
    std::vector<float> shortBias = {0, 0};
    // A bias of length 2 does not match three output columns, so the constructor asserts.
    expectThrowsWith<TavikAssertException>([&] { MurelMlLinearExtLayer bad(w, shortBias); },
                                           "MurelMlLinearExtLayer::MurelMlLinearExtLayer: Incorrect input dimensions.");

    MurelMlLinearExtLayer layer(w, bias);
    std::vector<float> out = {9};
    // A length-3 input against two weight rows and an empty input are both refused. out still
    // holds {9}, so the size check runs before anything is written.
    for (const std::vector<float>& input : {std::vector<float>{1, 1, 1}, std::vector<float>{}}) {
        expectThrowsWith<TavikAssertException>([&] { layer.forward(input, out); },
                                               "MurelMlLinearExtLayer::run: incorrect input dimensions.");
        EXPECT_THAT(out, ElementsAre(9.0f));
    }

    // An empty matrix (a weight missing from the file) refuses every input.
    Matrix empty;
    std::vector<float> none;
    // Construction with empty weights and an empty bias succeeds; only forward refuses, because
    // one input element does not match zero rows.
    MurelMlLinearExtLayer hollow(empty, none);
    expectThrowsWith<TavikAssertException>([&] { hollow.forward({1}, out); },
                                           "MurelMlLinearExtLayer::run: incorrect input dimensions.");
}

TEST(SigmoidExtTest, ValuesAndEmptyInput) {
    SigmoidExt sigmoid;
    std::vector<float> out;
    // Sigmoid of 0 must be exactly 0.5. For -30 the result is only required to stay strictly
    // positive.
    sigmoid.forward({0.0f, 2.0f, -30.0f}, out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    EXPECT_FLOAT_EQ(out[1], static_cast<float>(1.0 / (1.0 + std::exp(-2.0))));
    EXPECT_GT(out[2], 0.0f);
    // Empty input raises an invalid-parameter exception, not the assertion type used by the linear
    // layer.
    EXPECT_THROW(sigmoid.forward({}, out), MUREL::COMMON::TavikInvalidParameterException);
}

}  // namespace
