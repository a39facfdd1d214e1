/*
 * Checks the Python weight writer against the C++ reader. The first test writes a JSON description
 * of every record type to the build directory and runs tools/weights/write_weights.py on it. It
 * then reads the output with createWeightFromModelBlob and compares each value. The second test
 * expects the writer to exit non-zero on a tensor shape that the reader would refuse. Both skip
 * when the configured Python cannot import numpy.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "murel_matrix.h"
#include "murel_tensor.h"
#include "weight.h"

namespace MUREL {
namespace INFER {
namespace {

const char* const kPython = MUREL_PYTHON;

// Every record type as the writer's JSON description spells it.
const char* const kRecords = R"({"records": [
  {"name": "Version", "type": "string", "value": "ZNR_0.0.1"},
  {"name": "f", "type": "float", "value": -0.25},
  {"name": "i", "type": "int", "value": -2147483648},
  {"name": "", "type": "int", "value": 0},
  {"name": "v", "type": "vector", "value": [1.5, 2.5]},
  {"name": "empty", "type": "vector", "value": []},
  {"name": "m", "type": "matrix", "value": [[1, 2, 3], [4, 5, 6]]},
  {"name": "m0", "type": "matrix", "value": {"rows": 0, "cols": 0}},
  {"name": "vv", "type": "vector_list", "value": [[], [7, 8, 9]]},
  {"name": "mm", "type": "matrix_list", "value": [[[1]], [[1, 2], [3, 4]]]},
  {"name": "t", "type": "tensor", "value": [[[1, 2], [3, 4], [5, 6]]]},
  {"name": "t0", "type": "tensor", "value": {"shape": [0], "values": []}},
  {"name": "tt", "type": "tensor_list", "value": [[1, 2, 3], [[4], [5]]]},
  {"name": "i", "type": "int", "value": 99}
]})";

// An unopened file yields an empty buffer, which the reader accepts as a file with no records, so
// the size check below is what catches a missing output.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(WeightWriterRoundTripTest, ReaderReadsWhatTheWriterWrites) {
    // A non-zero status means the interpreter is missing or numpy failed to import; its error
    // output is discarded.
    if (std::system((std::string(kPython) + " -c 'import numpy' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "python3 with numpy is not available";
    }
    const std::string dir = MUREL_BINARY_DIR;
    const std::string json = dir + "/weight_writer_roundtrip.json";
    const std::string out = dir + "/weight_writer_roundtrip.weights";
    {
        std::ofstream description(json);
        description << kRecords;
    }
    // Deletes the output from any earlier run, so the test can't pass by reading a stale file.
    std::remove(out.c_str());
    const std::string command = std::string(kPython) + " " + MUREL_SOURCE_DIR +
                                "/tools/weights/write_weights.py '" + json + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;

    const auto weight = createWeightFromModelBlob(readFile(out));
    ASSERT_NE(weight, nullptr);
    const auto& r = weight->records;
    // Fourteen entries are described; the empty name is skipped and the second "i" loses to the
    // first, which leaves 12.
    EXPECT_EQ(r.size(), 12u);
    EXPECT_EQ(weight->getWeightVersion(), "ZNR_0.0.1");
    EXPECT_EQ(r.getReference<float>("f"), -0.25f);
    // INT32_MIN is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
    // int.
    EXPECT_EQ(r.getReference<int>("i"), -2147483647 - 1);
    EXPECT_EQ(r.getReference<std::vector<float>>("v"), (std::vector<float>{1.5f, 2.5f}));
    EXPECT_TRUE(r.getReference<std::vector<float>>("empty").empty());

    const auto& m = r.getReference<Containers::Matrix>("m");
    ASSERT_EQ(m.rowSize(), 2u);
    ASSERT_EQ(m.colSize(), 3u);
    EXPECT_EQ(std::vector<float>(m.data(), m.data() + 6), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.getReference<Containers::Matrix>("m0").rowSize(), 0u);

    const auto& vv = r.getReference<std::vector<std::vector<float>>>("vv");
    ASSERT_EQ(vv.size(), 2u);
    EXPECT_EQ(vv[1], (std::vector<float>{7, 8, 9}));

    const auto& mm = r.getReference<std::vector<Containers::Matrix>>("mm");
    ASSERT_EQ(mm.size(), 2u);
    EXPECT_EQ(mm[1].colSize(), 2u);
    // mm[1] is [[1, 2], [3, 4]], stored row-major, so index 2 is row 1, column 0, which is 3.
    EXPECT_EQ(mm[1].data()[2], 3.f);

    const auto& t = r.getReference<BLAS::Tensor>("t");
    // The writer takes the shape from the nesting: one outer list of three pairs gives {1, 3, 2}.
    EXPECT_EQ(t.getShape(), (std::vector<size_t>{1, 3, 2}));
    EXPECT_EQ(t.data(), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(r.getReference<BLAS::Tensor>("t0").getShape(), (std::vector<size_t>{0}));

    const auto& tt = r.getReference<std::vector<BLAS::Tensor>>("tt");
    ASSERT_EQ(tt.size(), 2u);
    EXPECT_EQ(tt[0].getShape(), (std::vector<size_t>{3}));
    // [[4], [5]] nests two lists of one element each, giving shape {2, 1}.
    EXPECT_EQ(tt[1].getShape(), (std::vector<size_t>{2, 1}));
    EXPECT_EQ(tt[1].data(), (std::vector<float>{4, 5}));
}

TEST(WeightWriterRoundTripTest, WriterRefusesInvalidShapes) {
    if (std::system((std::string(kPython) + " -c 'import numpy' 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "python3 with numpy is not available";
    }
    const std::string dir = MUREL_BINARY_DIR;
    const std::string json = dir + "/weight_writer_invalid.json";
    {
        std::ofstream description(json);
        // The shape [2, 0] has a zero in a multi-dimensional shape, which the reader refuses.
        description << R"({"records": [{"name": "t", "type": "tensor", "value": {"shape": [2, 0]}}]})";
    }
    const std::string command = std::string(kPython) + " " + MUREL_SOURCE_DIR + "/tools/weights/write_weights.py '" +
                                json + "' '" + dir + "/weight_writer_invalid.weights' 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
}  // namespace INFER
}  // namespace MUREL
