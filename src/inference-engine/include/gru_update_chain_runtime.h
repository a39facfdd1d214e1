#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "gru_executable_network_base.h"
#include "gru_params.h"
#include "murel_ml_ext_layer.h"

namespace MUREL {
namespace INFER {
namespace GRU {

// The update-gate cell without normalisation that GruModify and its
// voice-activity variant share: z = sigmoid([h, x] . Wz + bz), then a chain of
// plain residual blocks v = relu(v . N_i + n_i) + (v . L_i + l_i) whose first
// output is the candidate of h' = z * v + (1 - z) * h. The two networks differ
// only in how many blocks run and in their last layer.
class GruUpdateChainRuntime : public GruExecutableNetworkRuntime {
protected:
    // Where the checks of runChain() report: the network's own runtime source
    // file, with its texts and lines (function "run").
    struct ChainChecks {
        const char* sourceFile;
        const char* inputDimensions;
        size_t inputDimensionsLine;
        const char* weightDimensions;
        size_t weightDimensionsLine;
        const char* biasDimensions;
        size_t biasDimensionsLine;
        const char* finalIndex;
        size_t finalIndexLine;
    };

    // The layers of every map in `params`, and the state size: the gate's
    // width, which is what the update combines. (The row count of a block's maps
    // agrees with it only from the second block on: the first block's maps also
    // read the features.)
    void buildChain(const GruParams& params);

    // input = [state, input], the gate, then blocks 0 .. blockCount - 2. On
    // return `input` holds the last block's output; the returned scratch vector
    // of the workspace is free for the caller's last layer.
    std::vector<float>& runChain(const GruParams& params, size_t blockCount, const ChainChecks& checks,
                                 std::vector<float>& input, std::vector<float>& state,
                                 GruWorkspace& workspace) const;

    std::vector<std::shared_ptr<nn::MlExtLayer>> linearLayers;
    std::vector<std::shared_ptr<nn::MlExtLayer>> nonLinearLayers;
    std::shared_ptr<nn::MlExtLayer> gruLayer;
    std::shared_ptr<nn::MlExtLayer> sigmoid;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
