/*
 * Tests the tensor layers: the Relu, Sigmoid and Tanh activations, Linear with its shape rules and
 * raw-buffer forwardInto, and Sequential chaining. Tensors come from makeTensor as flat data plus
 * a shape. The activations and Sequential have a const forward that leaves its argument untouched
 * and an rvalue forward that reuses the moved tensor. The tests check that both forms give the
 * same data and shape. Refused shapes go through expectThrowsWith with the exact messages of the
 * validation helper and the constructors.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "murel_exceptions.h"
#include "murel_nn_activations.h"
#include "murel_nn_functional.h"
#include "murel_nn_linear.h"
#include "murel_nn_sequential.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::BLAS::Tensor;
using MUREL::COMMON::TavikException;
using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::nn::Layer;
using MUREL::nn::Linear;
using MUREL::nn::Relu;
using MUREL::nn::Sequential;
using MUREL::nn::Sigmoid;
using MUREL::nn::Tanh;
using ::testing::ElementsAre;
using ::testing::FloatEq;

// Moves values into a tensor of the given shape; the element count should match the shape.
Tensor makeTensor(std::vector<float> values, std::vector<size_t> shape) {
    return Tensor(std::move(values), shape);
}

TEST(ActivationsTest, ValuesAndSpecialInputs) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN and negative zero must both come out of Relu as +0.0, so NaN is not propagated.
    Tensor t = makeTensor({-1.0f, 0.0f, 2.5f, nan, -0.0f}, {5});
    Tensor r = Relu().forward(std::move(t));
    EXPECT_THAT(r.data(), ElementsAre(0.0f, 0.0f, 2.5f, 0.0f, 0.0f));
    // ElementsAre counts -0.0 as equal to 0.0, so the sign bit is checked separately at the NaN
    // and negative-zero positions.
    EXPECT_FALSE(std::signbit(r.data()[3]));
    EXPECT_FALSE(std::signbit(r.data()[4]));

    Tensor zeros = makeTensor({0.0f, 0.0f}, {1, 2});
    // On a 1x2 tensor of zeros, sigmoid gives 0.5 and tanh gives 0 in each element.
    EXPECT_THAT(Sigmoid().forward(zeros).data(), ElementsAre(0.5f, 0.5f));
    EXPECT_THAT(Tanh().forward(zeros).data(), ElementsAre(0.0f, 0.0f));

    Tensor x = makeTensor({-3.0f, 0.25f, 4.0f}, {3});
    Tensor s = Sigmoid().forward(x);
    for (size_t i = 0; i < 3; ++i) {
        // EXPECT_FLOAT_EQ allows a few ULPs, so the layer need not match this float expression bit
        // for bit.
        EXPECT_FLOAT_EQ(s.data()[i], 1.0f / (1.0f + std::exp(-x.data()[i])));
    }
    EXPECT_EQ(s.getShape(), (std::vector<size_t>{3}));
}

// The const overload works on a copy; the rvalue overload hands the argument's
// storage back, changed in place.
TEST(ActivationsTest, ConstOverloadKeepsInputRvalueWorksInPlace) {
    std::vector<std::shared_ptr<Layer>> layers = {std::make_shared<Relu>(), std::make_shared<Tanh>(),
                                                  std::make_shared<Sigmoid>()};
    for (const auto& layer : layers) {
        Tensor input = makeTensor({-2.0f, 1.0f}, {2});
        // The cast selects the const overload, and the input must come back unchanged.
        Tensor copy = layer->forward(static_cast<const Tensor&>(input));
        EXPECT_THAT(input.data(), ElementsAre(-2.0f, 1.0f));

        // The input's buffer address is taken before the move, because the rvalue overload must
        // return a tensor whose data lives at this same address.
        const float* storage = input.data().data();
        Tensor moved = layer->forward(std::move(input));
        EXPECT_EQ(moved.data().data(), storage);
        EXPECT_EQ(moved.data(), copy.data());
        EXPECT_EQ(moved.getShape(), copy.getShape());
    }
}

TEST(LinearTest, ComputesWeightTimesInputPlusBias) {
    // W = [[1,2],[3,4]] times x = {1,1} gives {3,7}, and bias {10,20} makes it {13,27}. A
    // default-constructed Tensor given as bias adds nothing.
    Tensor w = makeTensor({1, 2, 3, 4}, {2, 2});
    Tensor noBias;
    Tensor bias = makeTensor({10, 20}, {2});
    Tensor x = makeTensor({1, 1}, {2});
    EXPECT_THAT(Linear(w, noBias).forward(x).data(), ElementsAre(3.0f, 7.0f));
    EXPECT_THAT(Linear(w, bias).forward(x).data(), ElementsAre(13.0f, 27.0f));

    // A one-output layer goes down a different road inside the product.
    Tensor row = makeTensor({2, -1}, {1, 2});
    Tensor one = makeTensor({0.5f}, {1, 1});
    // Row {2,-1} dotted with {1,1} is 1, plus 0.5 gives 1.5. A 1x1 bias is accepted as the
    // (rows,1) form.
    EXPECT_THAT(Linear(row, one).forward(x).data(), ElementsAre(1.5f));
}

TEST(LinearTest, InputShapes) {
    // W = [[1,0,0],[0,1,0]] picks the first two inputs. So {5,6,7} becomes {5,6}, and the 2x1 bias
    // {1,2} gives {6,8}.
    Tensor w = makeTensor({1, 0, 0, 0, 1, 0}, {2, 3});
    Tensor b = makeTensor({1, 2}, {2, 1});
    Linear linear(w, b);

    // The output keeps the input's form: a 1D input of length 3 yields a 1D result of length 2,
    // and a 1x3 row yields a 1x2 row.
    EXPECT_EQ(linear.forward(makeTensor({5, 6, 7}, {3})).getShape(), (std::vector<size_t>{2}));
    Tensor r = linear.forward(makeTensor({5, 6, 7}, {1, 3}));
    EXPECT_EQ(r.getShape(), (std::vector<size_t>{1, 2}));
    EXPECT_THAT(r.data(), ElementsAre(6.0f, 8.0f));

    struct Case {
        std::vector<size_t> shape;
        std::string message;
    };
    // The refused inputs are a 3x1 column, the wrong length 2, a 3D shape, and a two-row batch
    // that the result tensor cannot hold.
    const std::vector<Case> refused = {
        {{3, 1}, "validateLinearInput: Invalid input shape."},
        {{2}, "validateLinearInput: Invalid input shape."},
        {{1, 1, 3}, "validateLinearInput: Invalid input shape."},
        // Passes the input check; the result cannot take a two-row shape.
        {{2, 3}, "Tensor::Tensor: Tensor data doesn't correspond to it's shape."},
    };
    for (const auto& c : refused) {
        Tensor input;
        // Only the shape matters for these errors; the element values set by resize are never
        // read.
        input.resize(c.shape);
        SCOPED_TRACE(c.shape.size());
        expectThrowsWith<TavikInvalidParameterException>([&] { linear.forward(input); }, c.message);
    }
}

TEST(LinearTest, ConstructorRefusesBadShapes) {
    struct Case {
        std::vector<size_t> weight;
        std::vector<size_t> bias;
        std::string message;
    };
    // The cases are weights that are not 2D, a 2D bias that is not (rows,1), and a bias of length
    // 3 against two weight rows, given in both 1D and column form.
    const std::vector<Case> cases = {
        {{6}, {0}, "Linear: Weights tensor must be 2D."},
        {{1, 2, 3}, {0}, "Linear: Weights tensor must be 2D."},
        {{2, 2}, {2, 2}, "Linear: Bias tensor must be either 1D or 2D with shape (row, 1)."},
        {{2, 2}, {1, 2}, "Linear: Bias tensor must be either 1D or 2D with shape (row, 1)."},
        {{2, 3}, {3}, "Linear: Weights and bias tensor shapes do not match."},
        {{2, 3}, {3, 1}, "Linear: Weights and bias tensor shapes do not match."},
    };
    for (const auto& c : cases) {
        Tensor w;
        w.resize(c.weight);
        Tensor b;
        b.resize(c.bias);
        // The temporary Linear throws from its constructor, before any forward call.
        expectThrowsWith<TavikInvalidParameterException>([&] { Linear(w, b); }, c.message);
    }
}

TEST(LinearTest, ForwardIntoMatchesForwardAndChecksLengths) {
    // Worked numbers: x = {1,2,3}. Row one gives 0.5-2+6 = 4.5 and row two gives 3+0.5-12 = -8.5.
    // Bias {1,-1} then makes {5.5,-9.5}.
    Tensor w = makeTensor({0.5f, -1, 2, 3, 0.25f, -4}, {2, 3});
    Tensor b = makeTensor({1, -1}, {2});
    Linear linear(w, b);
    Tensor x = makeTensor({1, 2, 3}, {3});
    float out[2] = {99, 99};
    // forwardInto takes raw pointers with explicit lengths. The input length must equal the weight
    // columns (3) and the output length the weight rows (2).
    linear.forwardInto(x.data().data(), 3, out, 2);
    EXPECT_THAT(out, ElementsAre(FloatEq(linear.forward(x).data()[0]),
                                 FloatEq(linear.forward(x).data()[1])));
    // A short input gets the same message forward uses, and a wrong output length gets its own
    // message.
    expectThrowsWith<TavikInvalidParameterException>([&] { linear.forwardInto(x.data().data(), 2, out, 2); },
                                                     "validateLinearInput: Invalid input shape.");
    expectThrowsWith<TavikInvalidParameterException>([&] { linear.forwardInto(x.data().data(), 3, out, 3); },
                                                     "Linear::forwardInto: Invalid output size.");
}

TEST(SequentialTest, ConstAndRvalueGiveTheSameResult) {
    Tensor w1 = makeTensor({1, -1, -1, 1, 2, 0}, {3, 2});
    Tensor b1 = makeTensor({0, 0, -5}, {3});
    Tensor w2 = makeTensor({1, 1, 1}, {1, 3});
    Tensor none;
    auto relu = std::make_shared<Relu>();
    // W1 = [[1,-1],[-1,1],[2,0]] maps x = {3,1} to {2,-2,6}, and bias {0,0,-5} makes {2,-2,1}.
    // Relu gives {2,0,1}, and the all-ones W2 sums this to 3.
    Sequential seq({std::make_shared<Linear>(w1, b1), relu, std::make_shared<Linear>(w2, none)});

    Tensor x = makeTensor({3, 1}, {2});
    Tensor fromConst = seq.forward(static_cast<const Tensor&>(x));
    EXPECT_THAT(x.data(), ElementsAre(3.0f, 1.0f));
    // relu({2, -2, 1}) summed.
    EXPECT_THAT(fromConst.data(), ElementsAre(3.0f));
    Tensor fromRvalue = seq.forward(makeTensor({3, 1}, {2}));
    EXPECT_EQ(fromRvalue.data(), fromConst.data());
    EXPECT_EQ(seq.getLayers().size(), 3u);
    // A count of 2 is the local relu plus the one pointer Sequential keeps, so the forward calls
    // left no extra owners.
    EXPECT_EQ(relu.use_count(), 2);

    // With no layers, forward returns its input unchanged.
    Sequential empty({});
    EXPECT_THAT(empty.forward(makeTensor({4, 5}, {2})).data(), ElementsAre(4.0f, 5.0f));
}

}  // namespace
