#!/usr/bin/python3
"""Writes the seed corpus of the weight-reader fuzz target."""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from write_weights import write_weights  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = os.path.join(ROOT, "fuzz", "seeds", "inference_weight_reader_fuzz")


def main():
    os.makedirs(OUT, exist_ok=True)
    rng = np.random.default_rng(1)
    seeds = {
        "every_type.weights": [
            ("Version", "string", "0.0.6"), ("f", "float", 0.5), ("i", "int", 3), ("", "int", 0),
            ("v", "vector", [1, 2]), ("m", "matrix", [[1, 2], [3, 4]]), ("vv", "vector_list", [[], [1]]),
            ("mm", "matrix_list", [[[1]], {"rows": 0, "cols": 0}]), ("t", "tensor", [[1, 2, 3]]),
            ("tt", "tensor_list", [{"shape": [0], "values": []}, [[1], [2]]]),
        ],
        "matrix_network.weights": [
            ("Version", "string", "0.0.6"),
            ("WeightLinear", "matrix_list", [rng.standard_normal((4, 3)), rng.standard_normal((3, 3))]),
            ("BaesLinear", "vector_list", [rng.standard_normal(3), rng.standard_normal(3)]),
            ("WeightGRU", "matrix", rng.standard_normal((4, 3))),
            ("BaesGRU", "vector", rng.standard_normal(3)),
        ],
        "tensor_network.weights": [
            ("Version", "string", "ZNR_0.0.1"),
            ("WeightLinear", "tensor_list", [rng.standard_normal((3, 4)), rng.standard_normal((2, 3))]),
            ("BaesLinear", "tensor_list", [rng.standard_normal(3), rng.standard_normal(2)]),
        ],
        "empty.weights": [],
    }
    for name, records in seeds.items():
        write_weights(os.path.join(OUT, name), records)


if __name__ == "__main__":
    main()
