#!/usr/bin/python3
"""Independent NumPy model of the two production recurrent networks.

Writes small random weight files in the engine's weight-file format and, next to
each, the outputs and states that the equations give over a few frames with the
state carried from frame to frame. The C++ tests load both and compare.

Everything here is computed in float64 from the equations alone; it shares no code
with the engine, which is the point.

Usage: gru_reference.py [OUTPUT_DIR]   (default: tests/inference/data)
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "weights"))
from write_weights import write_weights  # noqa: E402  (the project's weight-file writer)


def f32(a):
    """Values as the file stores them, so that the model sees exactly what the engine reads."""
    return np.asarray(a, dtype=np.float32).astype(np.float64)


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-x))


def relu(x):
    return np.maximum(x, 0.0)


# ---------------------------------------------------------------------------
# Single-gate network ("ZNR_0.0.1"): weights stored outputs x inputs.

def mini_step(w, h, x):
    u = np.concatenate([h, x])
    z = sigmoid(w["Wg"] @ u + w["bg"])
    c = (1.0 - z) * h
    n = np.tanh(w["W"][0] @ np.concatenate([c, x]) + w["b"][0])
    h_new = z * n + c
    y = relu(w["W"][1] @ n + w["b"][1])
    y = relu(w["W"][2] @ y + w["b"][2])
    y = sigmoid(w["W"][3] @ y + w["b"][3])
    return y, h_new


def make_mini(rng, H, F, H1, O):
    def rand(*shape, fan_in):
        return f32(rng.normal(0.0, 1.5 / np.sqrt(fan_in), size=shape))

    shapes = [(H, H + F), (H1, H), (H, H1), (O, H)]
    w = {
        "Wg": rand(H, H + F, fan_in=H + F),
        "bg": rand(H, fan_in=4),
        "W": [rand(*s, fan_in=s[1]) for s in shapes],
        "b": [rand(s[0], fan_in=4) for s in shapes],
    }
    records = [
        ("Version", "string", "ZNR_0.0.1"),
        ("WeightLinear", "tensor_list", w["W"]),
        ("BaesLinear", "tensor_list", w["b"]),
        ("WeightGRU", "tensor", w["Wg"]),
        ("BaesGRU", "tensor", w["bg"]),
        # Records the network does not read; the engine must ignore them.
        ("WeightNonLinear", "matrix_list", [f32(rng.normal(size=(3, 2)))]),
        ("BiasGRU_reset", "vector", f32(rng.normal(size=2))),
    ]
    return w, records, H


# ---------------------------------------------------------------------------
# Layer-normalised network ("0.0.6"): weights stored inputs x outputs.

def layer_norm(p):
    p = p - p.mean()
    return p * (1.0 / (np.sqrt(np.mean(p * p)) + 1e-6))


def layer_norm_step(w, h, x):
    a = np.concatenate([h, x])
    z = sigmoid(a @ w["Wz"] + w["bz"])
    r = sigmoid(a @ w["Wr"] + w["br"])
    v = np.concatenate([r * h, x])
    K = len(w["N"])
    for i in range(K - 1):
        q = v @ w["N"][i] + w["n"][i]
        p = v @ w["L"][i] + w["l"][i]
        p = layer_norm(p) * w["gL"][i] + w["bL"][i]
        q = layer_norm(q) * w["gN"][i] + w["bN"][i]
        v = relu(q) + p
        if i == 0:
            h = z * h + (1.0 - z) * v
            v = h.copy()
    return sigmoid(v @ w["N"][K - 1] + w["n"][K - 1]), h


def make_layer_norm(rng, H, F, K, O, version="0.0.6"):
    def rand(*shape, fan_in):
        return f32(rng.normal(0.0, 1.5 / np.sqrt(fan_in), size=shape))

    w = {
        "Wz": rand(H + F, H, fan_in=H + F), "bz": rand(H, fan_in=4),
        "Wr": rand(H + F, H, fan_in=H + F), "br": rand(H, fan_in=4),
        "L": [rand(H + F if i == 0 else H, H, fan_in=H) for i in range(K - 1)],
        "l": [rand(H, fan_in=4) for _ in range(K - 1)],
        "N": [rand(H + F if i == 0 else H, O if i == K - 1 else H, fan_in=H) for i in range(K)],
        "n": [rand(O if i == K - 1 else H, fan_in=4) for i in range(K)],
        "gL": [f32(1.0 + 0.2 * rng.normal(size=H)) for _ in range(K - 1)],
        "bL": [rand(H, fan_in=16) for _ in range(K - 1)],
        "gN": [f32(1.0 + 0.2 * rng.normal(size=H)) for _ in range(K - 1)],
        "bN": [rand(H, fan_in=16) for _ in range(K - 1)],
    }
    records = [
        ("Version", "string", version),
        ("WeightLinear", "matrix_list", w["L"]),
        ("BaesLinear", "vector_list", w["l"]),
        ("WeightGRU", "matrix", w["Wz"]),
        ("BaesGRU", "vector", w["bz"]),
        ("WeightNonLinear", "matrix_list", w["N"]),
        ("BaesNonLinear", "vector_list", w["n"]),
        ("WeightGRU_reset", "matrix", w["Wr"]),
        ("BiasGRU_reset", "vector", w["br"]),
        ("BiasLinearNorm", "vector_list", w["bL"]),
        ("BiasNonLinearNorm", "vector_list", w["bN"]),
        ("GainLinearNorm", "vector_list", w["gL"]),
        ("GainNonLinearNorm", "vector_list", w["gN"]),
    ]
    return w, records, H


# ---------------------------------------------------------------------------

def write_case(out_dir, stem, rng, w, records, H, F, step, frames):
    write_weights(os.path.join(out_dir, stem + ".weights"), records)
    h = np.zeros(H)
    lines = ["# %s: features, then the expected output and state after each frame" % stem,
             "frames %d" % frames]
    for _ in range(frames):
        x = f32(rng.normal(size=F))
        y, h = step(w, h, x)
        lines.append("features " + " ".join("%.9g" % v for v in x))
        lines.append("output " + " ".join("%.9g" % v for v in y))
        lines.append("state " + " ".join("%.9g" % v for v in h))
    with open(os.path.join(out_dir, stem + ".expected"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    default_out = os.path.join(HERE, "..", "..", "tests", "inference", "data")
    out_dir = sys.argv[1] if len(sys.argv) > 1 else default_out
    os.makedirs(out_dir, exist_ok=True)

    rng = np.random.default_rng(20261214)
    H, F, H1, O = 8, 5, 6, 3
    w, records, H = make_mini(rng, H, F, H1, O)
    write_case(out_dir, "gru_mini_small", rng, w, records, H, F, mini_step, frames=6)

    H, F, K, O = 6, 4, 3, 2
    w, records, H = make_layer_norm(rng, H, F, K, O)
    write_case(out_dir, "gru_layer_norm_small", rng, w, records, H, F, layer_norm_step, frames=6)


if __name__ == "__main__":
    main()
