/*
 * Tests OnnxExecutableNetwork and its runtime on fixture models loaded through the InferenceEngine
 * singleton, comparing results with a JSON reference within 1e-5. The tests cover dynamic inputs
 * that get a buffer only after reshapeTensor, and outputs that get fresh buffers after each
 * successful run but are kept after a failed one. They also cover recurrent state, which the
 * caller copies from StateOut back into State, and the mapping between ONNX element types and
 * TensorPrecision. The remaining tests check refusal of missing or corrupt model bytes and that
 * two networks on one model keep separate buffers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_inference_engine.h"
#include "onnx_executable_network.h"
#include "onnx_test_support.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace {

using murel_test::expectThrowsWith;

using onnx_test::expected;
using onnx_test::onnxConfiguration;
using onnx_test::readModel;

constexpr float kTolerance = 1e-5f;

// Each call builds its own configuration; loading the same file and uid twice still yields two
// distinct networks.
std::shared_ptr<IExecutableNetwork> load(const std::string& model, const std::string& fileUid) {
    return InferenceEngine::getInstance().loadNetwork(onnxConfiguration(model, fileUid));
}

// The element count is checked before writing, so a mismatch cannot write past the buffer. A
// failed ASSERT here returns only from this helper.
void write(Tensor& tensor, const nlohmann::json& values) {
    ASSERT_EQ(tensor.info.totalNumberOfElements(), static_cast<int64_t>(values.size())) << tensor.getName();
    auto* data = static_cast<float*>(tensor.data);
    for (size_t i = 0; i < values.size(); ++i) {
        data[i] = values[i].get<float>();
    }
}

// The precision is checked first, so data is read as float only when it is FP32.
void expectNear(const Tensor& tensor, const nlohmann::json& values, const std::string& where) {
    ASSERT_EQ(tensor.info.precision, TensorPrecision::FP32) << where;
    ASSERT_EQ(tensor.info.totalNumberOfElements(), static_cast<int64_t>(values.size())) << where;
    const auto* data = static_cast<const float*>(tensor.data);
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_NEAR(data[i], values[i].get<float>(), kTolerance) << where << " element " << i;
    }
}

TEST(OnnxExecutableNetworkTest, DynamicInputIsSizedByReshape) {
    const auto network = load("dynamic.onnx", "onnx-dynamic");
    auto& inputs = network->getInputs();
    auto& outputs = network->getOutputs();
    ASSERT_EQ(inputs.size(), 1u);
    ASSERT_EQ(outputs.size(), 2u);

    EXPECT_EQ(inputs[0].getName(), "Input");
    // -1 marks the open dimension; such an input has no buffer until it is reshaped.
    EXPECT_EQ(inputs[0].info.shape, (std::vector<int64_t>{1, -1}));
    EXPECT_EQ(inputs[0].info.precision, TensorPrecision::FP32);
    EXPECT_EQ(inputs[0].info.layout, 0);
    EXPECT_EQ(inputs[0].data, nullptr);
    EXPECT_EQ(outputs[0].getName(), "Output");
    EXPECT_EQ(outputs[0].data, nullptr);  // open like the input
    EXPECT_EQ(outputs[1].getName(), "Index");
    EXPECT_EQ(outputs[1].info.precision, TensorPrecision::I64);
    EXPECT_NE(outputs[1].data, nullptr);  // static: has a buffer from the start

    // Evaluating before the open input has been sized is refused as an invalid parameter.
    expectThrowsWith<std::exception>([&] { network->evaluate(); }, "Invalid input tensor");
    EXPECT_THROW(network->evaluate(), COMMON::TavikInvalidParameterException);

    // Reshape refuses both a zero and an open dimension with the same message.
    for (const auto& shape : {std::vector<int64_t>{1, 0}, std::vector<int64_t>{1, -1}}) {
        EXPECT_THROW(network->reshapeTensor(inputs[0], shape), COMMON::TavikInvalidParameterException);
        expectThrowsWith<std::exception>([&] { network->reshapeTensor(inputs[0], shape); },
                                         "Shape values should be non negative");
    }
    // A copy is refused even though it carries the input's name; reshape works only on the
    // network's own tensor, and the original stays without a buffer.
    const Tensor copy = inputs[0];
    EXPECT_THROW(network->reshapeTensor(copy, {1, 40}), COMMON::TavikInvalidParameterException);
    expectThrowsWith<std::exception>(
        [&] { network->reshapeTensor(copy, {1, 40}); },
        "Tensor with name: \"Input\" isn't available for reshape");
    EXPECT_EQ(inputs[0].data, nullptr);

    // Reshaping to a concrete shape allocates the buffer.
    network->reshapeTensor(inputs[0], {1, 40});
    EXPECT_EQ(inputs[0].info.shape, (std::vector<int64_t>{1, 40}));
    void* const buffer = inputs[0].data;
    ASSERT_NE(buffer, nullptr);
    network->reshapeTensor(inputs[0], {1, 40});
    EXPECT_EQ(inputs[0].data, buffer) << "a reshape to the current shape must keep the buffer";

    const auto& reference = expected()["dynamic"];
    write(inputs[0], reference["input"]);
    // The pointer is kept to check that the run replaces the static output's buffer.
    void* const indexBefore = outputs[1].data;
    network->evaluate();

    EXPECT_EQ(outputs[0].info.shape, (std::vector<int64_t>{1, 40}));
    EXPECT_EQ(outputs[0].info.layout, 0);
    expectNear(outputs[0], reference["output"], "Output");
    EXPECT_EQ(outputs[1].info.precision, TensorPrecision::I64);
    EXPECT_EQ(outputs[1].info.shape, (std::vector<int64_t>{1}));
    EXPECT_NE(outputs[1].data, indexBefore) << "outputs are new buffers after each run";
    // The Index output holds a single int64.
    EXPECT_EQ(*static_cast<const int64_t*>(outputs[1].data), reference["index"][0].get<int64_t>());

    // A smaller frame: the open output follows the actual size.
    network->reshapeTensor(inputs[0], {1, 7});
    // Only seven values are written. The expected outputs are the first seven of the 40-element
    // run.
    for (int i = 0; i < 7; ++i) {
        static_cast<float*>(inputs[0].data)[i] = reference["input"][i].get<float>();
    }
    network->evaluate();
    EXPECT_EQ(outputs[0].info.shape, (std::vector<int64_t>{1, 7}));
    for (int i = 0; i < 7; ++i) {
        EXPECT_NEAR(static_cast<const float*>(outputs[0].data)[i], reference["output"][i].get<float>(), kTolerance);
    }
}

TEST(OnnxExecutableNetworkTest, FailedRunKeepsPreviousOutputs) {
    const auto network = load("dynamic.onnx", "onnx-dynamic");
    auto& inputs = network->getInputs();
    auto& outputs = network->getOutputs();
    network->reshapeTensor(inputs[0], {1, 40});
    write(inputs[0], expected()["dynamic"]["input"]);
    network->evaluate();
    // A copy of the Tensor keeps the previous data pointer and shape for comparison.
    const Tensor before = outputs[0];

    // The model fixes the first dimension at 1: ONNX Runtime refuses the run.
    network->reshapeTensor(inputs[0], {2, 40});
    EXPECT_THROW(network->evaluate(), std::exception);
    // After the refused run the output still points to the old buffer, with the old shape and
    // values.
    EXPECT_EQ(outputs[0].data, before.data);
    EXPECT_EQ(outputs[0].info.shape, before.info.shape);
    expectNear(outputs[0], expected()["dynamic"]["output"], "Output after a failed run");
}

TEST(OnnxExecutableNetworkTest, RecurrentStateMatchesTorch) {
    const auto network = load("recurrent.onnx", "onnx-recurrent");
    auto& inputs = network->getInputs();
    auto& outputs = network->getOutputs();
    ASSERT_EQ(inputs.size(), 2u);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(inputs[1].getName(), "State");
    EXPECT_EQ(outputs[1].getName(), "StateOut");
    EXPECT_EQ(inputs[1].info.shape, (std::vector<int64_t>{1, 1, 16}));

    // The 16 state values, from the {1, 1, 16} shape, start at zero.
    std::memset(inputs[1].data, 0, 16 * sizeof(float));
    int frame = 0;
    for (const auto& step : expected()["recurrent"]) {
        const std::string where = "frame " + std::to_string(frame++);
        write(inputs[0], step["input"]);
        network->evaluate();
        expectNear(outputs[0], step["output"], where + " Output");
        expectNear(outputs[1], step["state"], where + " StateOut");
        // The network does not carry its state between runs here; each frame's StateOut is copied
        // into State by hand before the next frame.
        std::memcpy(inputs[1].data, outputs[1].data, 16 * sizeof(float));
    }
}

TEST(OnnxExecutableNetworkTest, UnsupportedElementTypeFailsConstruction) {
    // A bool output has no TensorPrecision, so construction fails with std::out_of_range.
    EXPECT_THROW(load("bool_output.onnx", "onnx-bool"), std::out_of_range);
    // A sequence has no element type at all: refused, not read through a null description.
    EXPECT_THROW(load("sequence_output.onnx", "onnx-sequence"), COMMON::TavikRuntimeErrorException);
    expectThrowsWith<std::exception>([] { load("sequence_output.onnx", "onnx-sequence"); },
                                     "OnnxExecutableNetworkRuntime: output 0 is not a tensor");

    const auto configuration = onnxConfiguration("dynamic.onnx", "onnx-precision");
    // A runtime is built directly so precisionConverter and CreateTensor can be called without a
    // network.
    const OnnxExecutableNetworkRuntime runtime(*configuration);
    for (const auto type : {ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL, ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING,
                            ONNX_TENSOR_ELEMENT_DATA_TYPE_BFLOAT16, ONNX_TENSOR_ELEMENT_DATA_TYPE_COMPLEX64,
                            ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED}) {
        // These element types have no TensorPrecision counterpart and are refused.
        EXPECT_THROW(precisionConverter(type), std::out_of_range) << type;
    }
    const int64_t shape[] = {2, 3};
    for (const int code : {0, 4, 9, 14}) {
        // CreateTensor refuses these integer precision codes with std::out_of_range.
        EXPECT_THROW(runtime.CreateTensor(shape, 2, static_cast<TensorPrecision>(code)), std::out_of_range) << code;
    }
}

TEST(OnnxExecutableNetworkTest, PrecisionTableRoundTrips) {
    const struct {
        ONNXTensorElementDataType elementType;
        TensorPrecision precision;
    } table[] = {
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, TensorPrecision::FP32},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, TensorPrecision::U8},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8, TensorPrecision::I8},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16, TensorPrecision::U16},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16, TensorPrecision::I16},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, TensorPrecision::I32},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, TensorPrecision::I64},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, TensorPrecision::FP16},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE, TensorPrecision::FP64},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32, TensorPrecision::U32},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64, TensorPrecision::U64},
    };
    const auto configuration = onnxConfiguration("dynamic.onnx", "onnx-precision");
    const OnnxExecutableNetworkRuntime runtime(*configuration);
    const int64_t shape[] = {2, 3};
    // Each row is checked both ways. The element type maps to the precision, and a 2x3 tensor
    // created with that precision reports the same precision, shape and a buffer.
    for (const auto& row : table) {
        EXPECT_EQ(precisionConverter(row.elementType), row.precision) << row.elementType;
        Ort::Value value = runtime.CreateTensor(shape, 2, row.precision);
        EXPECT_EQ(OnnxExecutableNetworkRuntime::GetElementType(value), row.precision) << row.elementType;
        EXPECT_EQ(OnnxExecutableNetworkRuntime::GetShape(value), (std::vector<int64_t>{2, 3}));
        EXPECT_NE(OnnxExecutableNetworkRuntime::GetTensorMutableData(value), nullptr);
    }
}

TEST(OnnxExecutableNetworkTest, RuntimeRefusesMissingOrBrokenModels) {
    ExecutableNetworkConfiguration configuration;
    configuration.engType = EngineType::ONNX;
    // A configuration without a model blob is refused before ONNX Runtime is asked to load
    // anything.
    EXPECT_THROW(OnnxExecutableNetworkRuntime{configuration}, COMMON::TavikRuntimeErrorException);
    expectThrowsWith<std::exception>([&] { OnnxExecutableNetworkRuntime{configuration}; }, "Model blob is nullptr");

    // Outside bytes that are no model: ONNX Runtime's own error, never a crash.
    const auto good = readModel("recurrent.onnx");
    // The four cases: no bytes, three bytes, the first half of a valid model, and 4096 bytes of
    // 0xff.
    const std::vector<std::vector<uint8_t>> broken = {
        {},
        {1, 2, 3},
        std::vector<uint8_t>(good->begin(), good->begin() + good->size() / 2),
        std::vector<uint8_t>(4096, 0xff),
    };
    for (const auto& bytes : broken) {
        configuration.model = std::make_shared<std::vector<uint8_t>>(bytes);
        // The failure message names the byte count, so it shows which case failed.
        SCOPED_TRACE(::testing::Message() << bytes.size() << " bytes");
        // ONNX Runtime's own error, passed through: not one of the engine's.
        expectThrowsWith<std::exception>(
            [&] { OnnxExecutableNetworkRuntime runtime(configuration); }, ::testing::Not(::testing::IsEmpty()),
            [](const std::exception& e) {
                // The error must not be one of the engine's own exception types.
                EXPECT_EQ(dynamic_cast<const COMMON::TavikException*>(&e), nullptr) << e.what();
            });
    }
}

TEST(OnnxExecutableNetworkTest, NetworkOnMissingRuntimeAsserts) {
    expectThrowsWith<COMMON::TavikAssertException>(
        [] { OnnxExecutableNetwork network(nullptr); },
        "OnnxExecutableNetwork::OnnxExecutableNetwork: Invalid ONNX runtime pointer",
        [](const COMMON::TavikAssertException& e) { EXPECT_EQ(e.getInfo().function, "OnnxExecutableNetwork"); });
}

TEST(OnnxExecutableNetworkTest, ResetIsNotImplemented) {
    const auto network = load("recurrent.onnx", "onnx-recurrent");
    // reset is refused rather than clearing the state; the caller manages state through the State
    // input.
    EXPECT_THROW(network->reset(), COMMON::TavikRuntimeErrorException);
    expectThrowsWith<std::exception>([&] { network->reset(); }, "OnnxExecutableNetwork::reset: Not implemented");
}

TEST(OnnxExecutableNetworkTest, NetworksOnOneSessionKeepTheirOwnBuffers) {
    const auto first = load("recurrent.onnx", "onnx-recurrent");
    const auto second = load("recurrent.onnx", "onnx-recurrent");
    ASSERT_NE(first, second);
    // Even on the same model and uid, each network has its own input buffers.
    EXPECT_NE(first->getInputs()[0].data, second->getInputs()[0].data);

    const auto& steps = expected()["recurrent"];
    // Both states start at zero, so any leak between the networks would show up as a departure
    // from the reference.
    std::memset(first->getInputs()[1].data, 0, 16 * sizeof(float));
    std::memset(second->getInputs()[1].data, 0, 16 * sizeof(float));
    // The second network is always one frame behind: neither sees the other's state.
    write(first->getInputs()[0], steps[0]["input"]);
    first->evaluate();
    for (size_t i = 1; i < steps.size(); ++i) {
        write(second->getInputs()[0], steps[i - 1]["input"]);
        second->evaluate();
        expectNear(second->getOutputs()[0], steps[i - 1]["output"], "second");
        std::memcpy(second->getInputs()[1].data, second->getOutputs()[1].data, 16 * sizeof(float));

        std::memcpy(first->getInputs()[1].data, first->getOutputs()[1].data, 16 * sizeof(float));
        write(first->getInputs()[0], steps[i]["input"]);
        first->evaluate();
        expectNear(first->getOutputs()[0], steps[i]["output"], "first");
    }
}

}  // namespace
}  // namespace INFER
}  // namespace MUREL
