#!/usr/bin/python3
"""Writes the seed corpus of the network-building fuzz target.

fuzz/inference_gru_weights_fuzz.cpp builds the network that a weight file's version
names and runs frames through it. Its seeds are one small valid file per network
class, and files whose lists are too short for the indices the networks use (which
the runtimes must refuse when they are built), so that the fuzzer starts next to
both outcomes.

Usage: make_gru_weight_seeds.py [OUTPUT_DIR]   (default: fuzz/seeds/inference_gru_weights_fuzz)
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "weights"))
import gru_reference as ref  # noqa: E402
from write_weights import write_weights  # noqa: E402


def replace(records, name, value):
    return [(n, t, value if n == name else v) for n, t, v in records]


def drop(records, name):
    return [r for r in records if r[0] != name]


def value(records, name):
    return next(v for n, _, v in records if n == name)


def main():
    root = os.path.join(HERE, "..", "..")
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "fuzz", "seeds", "inference_gru_weights_fuzz")
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(7)

    _, mini, _ = ref.make_mini(rng, 3, 2, 3, 2)
    _, lora, _ = ref.make_mini_lora(rng, 3, 2, 3, 2, 2, ranks=(2, 2, 2, 2, 2))
    _, layer_norm, _ = ref.make_layer_norm(rng, 3, 2, 3, 1)
    _, modify, _ = ref.make_modify(rng, 3, 2, [3, 3], [3, 3, 1], "0.0.5")
    _, vad, _ = ref.make_modify(rng, 3, 244, [3, 3, 1], [3, 3], "VAD_0.0.1")
    _, sep, _ = ref.make_sep_dense(rng, 3, 2, 2, 1, 2)

    seeds = {
        # One usable file per class.
        "mini.weights": mini,
        "mini_lora.weights": lora,
        "layer_norm.weights": layer_norm,
        "modify.weights": modify,
        "modify_vad.weights": vad,
        "sep_dense.weights": sep,
        # Lists too short for the indices the networks read.
        "mini_three_linear.weights": replace(mini, "WeightLinear", value(mini, "WeightLinear")[:3]),
        "mini_lora_three_gru_weights.weights":
            replace(lora, "WeightGRU", value(lora, "WeightGRU") + [value(lora, "WeightGRU")[1]]),
        "mini_lora_seven_linear.weights": replace(lora, "WeightLinear", value(lora, "WeightLinear")[:7]),
        "layer_norm_short_norms.weights": replace(layer_norm, "GainLinearNorm", value(layer_norm, "GainLinearNorm")[:1]),
        "modify_one_linear.weights": replace(replace(modify, "WeightLinear", value(modify, "WeightLinear")[:1]),
                                             "BaesLinear", value(modify, "BaesLinear")[:1]),
        "modify_vad_no_linear.weights": replace(replace(vad, "WeightLinear", []), "BaesLinear", []),
        # Three blocks over the linear list, two non-linear maps: block 2 has none.
        "modify_vad_short_non_linear.weights": replace(
            replace(vad, "WeightLinear", value(vad, "WeightLinear")[:2] + value(vad, "WeightLinear")[1:]),
            "BaesLinear", value(vad, "BaesLinear")[:2] + value(vad, "BaesLinear")[1:]),
        "sep_dense_short_linears1.weights": replace(replace(sep, "WeightLinears1", value(sep, "WeightLinears1")[:1]),
                                                    "BiasLinears1", value(sep, "BiasLinears1")[:1]),
        "sep_dense_short_non_linears2.weights": replace(
            replace(sep, "WeightNonLinears2", value(sep, "WeightNonLinears2")[:1]),
            "BiasNonLinears2", value(sep, "BiasNonLinears2")[:1]),
        "sep_dense_short_norms.weights": replace(sep, "BiasNonLinearNorm", value(sep, "BiasNonLinearNorm")[:1]),
        "sep_dense_no_wlast.weights": drop(sep, "Wlast"),
    }
    for name, records in seeds.items():
        write_weights(os.path.join(out, name), records)


if __name__ == "__main__":
    main()
