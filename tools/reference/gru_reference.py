#!/usr/bin/python3
"""Independent NumPy model of the recurrent networks of the native engine.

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
# Low-rank single-gate network ("ZNR_2.0.0"): every map W is stored as two factors,
# A [r, inputs] without bias and B [outputs, r] with the map's bias: W v = B (A v).

def mini_lora_step(w, h, x):
    def lr(i, v):
        return w["B"][i] @ (w["A"][i] @ v) + w["b"][i]

    u = np.concatenate([h, x])
    z = sigmoid(w["Bg"] @ (w["Ag"] @ u) + w["bg"])
    c = (1.0 - z) * h
    n = np.tanh(lr(0, np.concatenate([c, x])))
    h_new = z * n + c
    y = relu(lr(1, n))
    y = relu(lr(2, y))
    y = sigmoid(lr(3, y))
    return y, h_new


def make_mini_lora(rng, H, F, H1, H2, O, ranks):
    def rand(*shape, fan_in):
        return f32(rng.normal(0.0, 1.5 / np.sqrt(fan_in), size=shape))

    rg, r0, r1, r2, r3 = ranks
    outs = [H, H1, H2, O]
    ins = [H + F, H, H1, H2]
    rs = [r0, r1, r2, r3]
    w = {
        "Ag": rand(rg, H + F, fan_in=H + F), "Bg": rand(H, rg, fan_in=rg), "bg": rand(H, fan_in=4),
        "A": [rand(r, i, fan_in=i) for r, i in zip(rs, ins)],
        "B": [rand(o, r, fan_in=r) for o, r in zip(outs, rs)],
        "b": [rand(o, fan_in=4) for o in outs],
    }
    linear = []
    for a, b in zip(w["A"], w["B"]):
        linear += [a, b]
    records = [
        ("Version", "string", "ZNR_2.0.0"),
        ("WeightLinear", "tensor_list", linear),
        ("BaesLinear", "tensor_list", w["b"]),
        ("WeightGRU", "tensor_list", [w["Ag"], w["Bg"]]),
        ("BaesGRU", "tensor_list", [w["bg"]]),
    ]
    return w, records, H


# ---------------------------------------------------------------------------
# Update-gate networks without normalisation ("0.0.5" and "VAD_0.0.1"): weights
# stored inputs x outputs. Blocks v = relu(v N_i + n_i) + (v L_i + l_i); the first
# block's output is the candidate, h' = z v + (1 - z) h (the opposite weighting to
# the layer-normalised network), and the chain goes on from the block's output.

def modify_blocks(w, h, x, count):
    v = np.concatenate([h, x])
    z = sigmoid(v @ w["Wz"] + w["bz"])
    for i in range(count - 1):
        v = relu(v @ w["N"][i] + w["n"][i]) + (v @ w["L"][i] + w["l"][i])
        if i == 0:
            h = z * v + (1.0 - z) * h
    return v, h


def modify_step(w, h, x):
    K = len(w["N"])
    v, h = modify_blocks(w, h, x, K)
    return sigmoid(v @ w["N"][K - 1] + w["n"][K - 1]), h


def modify_vad_step(w, h, x):
    n = len(w["L"])
    v, h = modify_blocks(w, h, x, n)
    # One raw value: no sigmoid.
    return v @ w["L"][n - 1] + w["l"][n - 1], h


def make_modify(rng, H, F, linear_cols, non_linear_cols, version):
    """Block i maps to H; the listed column counts give each list's maps in order."""
    def rand(*shape, fan_in):
        return f32(rng.normal(0.0, 1.5 / np.sqrt(fan_in), size=shape))

    def maps(cols):
        return [rand(H + F if i == 0 else H, c, fan_in=H + F if i == 0 else H) for i, c in enumerate(cols)]

    w = {
        "Wz": rand(H + F, H, fan_in=H + F), "bz": rand(H, fan_in=4),
        "L": maps(linear_cols), "l": [rand(c, fan_in=4) for c in linear_cols],
        "N": maps(non_linear_cols), "n": [rand(c, fan_in=4) for c in non_linear_cols],
    }
    records = [
        ("Version", "string", version),
        ("WeightLinear", "matrix_list", w["L"]),
        ("BaesLinear", "vector_list", w["l"]),
        ("WeightGRU", "matrix", w["Wz"]),
        ("BaesGRU", "vector", w["bz"]),
        ("WeightNonLinear", "matrix_list", w["N"]),
        ("BaesNonLinear", "vector_list", w["n"]),
    ]
    return w, records, H


# ---------------------------------------------------------------------------
# Separated-dense network ("0.0.7"): the layer-normalised cell with every map split
# into two, S(v) = (v M1 + m1) M2 + m2, every non-linear pair a block, and a
# separate last layer.

def sep_dense_step(w, h, x):
    def S(name, i, v):
        return (v @ w[name + "1"][i] + w[name.lower() + "1"][i]) @ w[name + "2"][i] + w[name.lower() + "2"][i]

    a = np.concatenate([h, x])
    z = sigmoid(S("Z", 0, a))
    r = sigmoid(S("R", 0, a))
    v = np.concatenate([r * h, x])
    for i in range(len(w["N1"])):
        q = S("N", i, v)
        p = S("L", i, v)
        p = layer_norm(p) * w["gL"][i] + w["bL"][i]
        q = layer_norm(q) * w["gN"][i] + w["bN"][i]
        v = relu(q) + p
        if i == 0:
            h = z * h + (1.0 - z) * v
            v = h.copy()
    return sigmoid(v @ w["Wlast"] + w["blast"]), h


def make_sep_dense(rng, H, F, K, O, R):
    """K blocks; R the inner width of every split map."""
    def rand(*shape, fan_in):
        return f32(rng.normal(0.0, 1.5 / np.sqrt(fan_in), size=shape))

    def split(count):
        firsts = [rand(H + F if i == 0 else H, R, fan_in=H) for i in range(count)]
        seconds = [rand(R, H, fan_in=R) for _ in range(count)]
        return firsts, [rand(R, fan_in=4) for _ in range(count)], seconds, [rand(H, fan_in=4) for _ in range(count)]

    w = {}
    for name in ("Z", "R"):
        w[name + "1"], w[name.lower() + "1"], w[name + "2"], w[name.lower() + "2"] = split(1)
    for name in ("L", "N"):
        w[name + "1"], w[name.lower() + "1"], w[name + "2"], w[name.lower() + "2"] = split(K)
    w.update({
        "gL": [f32(1.0 + 0.2 * rng.normal(size=H)) for _ in range(K)],
        "bL": [rand(H, fan_in=16) for _ in range(K)],
        "gN": [f32(1.0 + 0.2 * rng.normal(size=H)) for _ in range(K)],
        "bN": [rand(H, fan_in=16) for _ in range(K)],
        "Wlast": rand(H, O, fan_in=H), "blast": rand(O, fan_in=4),
    })
    records = [("Version", "string", "0.0.7")]
    for s in ("1", "2"):
        records += [
            ("WeightLinears" + s, "matrix_list", w["L" + s]),
            ("BiasLinears" + s, "vector_list", w["l" + s]),
            ("WeightNonLinears" + s, "matrix_list", w["N" + s]),
            ("BiasNonLinears" + s, "vector_list", w["n" + s]),
            ("WeightGRUs" + s, "matrix", w["Z" + s][0]),
            ("BiasGRUs" + s, "vector", w["z" + s][0]),
        ]
    records += [
        ("BiasLinearNorm", "vector_list", w["bL"]),
        ("BiasNonLinearNorm", "vector_list", w["bN"]),
        ("GainLinearNorm", "vector_list", w["gL"]),
        ("GainNonLinearNorm", "vector_list", w["gN"]),
        ("WeightGRU_resets1", "matrix", w["R1"][0]),
        ("BiasGRU_resets1", "vector", w["r1"][0]),
        ("WeightGRU_resets2", "matrix", w["R2"][0]),
        ("BiasGRU_resets2", "vector", w["r2"][0]),
        ("Wlast", "matrix", w["Wlast"]),
        ("Blast", "vector", w["blast"]),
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

    # Appended after the two above so that their bytes stay the same.
    H, F, H1, H2, O = 6, 5, 5, 4, 3
    w, records, H = make_mini_lora(rng, H, F, H1, H2, O, ranks=(3, 4, 3, 2, 2))
    write_case(out_dir, "gru_mini_lora_small", rng, w, records, H, F, mini_lora_step, frames=6)

    H, F, O = 5, 4, 2
    w, records, H = make_modify(rng, H, F, [H, H], [H, H, O], "0.0.5")
    write_case(out_dir, "gru_modify_small", rng, w, records, H, F, modify_step, frames=6)

    # The voice-activity network's input is fixed at 244 features.
    H, F = 5, 244
    w, records, H = make_modify(rng, H, F, [H, H, 1], [H, H], "VAD_0.0.1")
    write_case(out_dir, "gru_modify_vad_small", rng, w, records, H, F, modify_vad_step, frames=6)

    H, F, K, O, R = 5, 4, 3, 2, 3
    w, records, H = make_sep_dense(rng, H, F, K, O, R)
    write_case(out_dir, "gru_sep_dense_small", rng, w, records, H, F, sep_dense_step, frames=6)

    # One residual block: the state is the gate's width, not the row count of the
    # first block's maps (which also read the features).
    H, F, O = 5, 4, 2
    w, records, H = make_modify(rng, H, F, [H], [H, O], "0.0.5")
    write_case(out_dir, "gru_modify_one_block", rng, w, records, H, F, modify_step, frames=6)

    H, F = 5, 244
    w, records, H = make_modify(rng, H, F, [H, 1], [H], "VAD_0.0.1")
    write_case(out_dir, "gru_modify_vad_one_block", rng, w, records, H, F, modify_vad_step, frames=6)

    # The layer-normalised network with one residual block: its only linear map reads
    # the state and the features, so its row count is not the state's width either.
    H, F, K, O = 5, 4, 2, 2
    w, records, H = make_layer_norm(rng, H, F, K, O)
    write_case(out_dir, "gru_layer_norm_one_block", rng, w, records, H, F, layer_norm_step, frames=6)


if __name__ == "__main__":
    main()
