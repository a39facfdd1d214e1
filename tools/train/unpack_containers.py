#!/usr/bin/python3
"""Unpacks the built-in containers into training runs, so that training can resume
from the shipped networks instead of from nothing.

    unpack_containers.py [--models models/] --out RUNS_DIR

Writes RUNS_DIR/vi-shipped and RUNS_DIR/tel-shipped (noise networks) and
RUNS_DIR/csd-shipped (the classifier of the voice-isolation container), each with
final.pt (the torch state of train_noise.py / train_classifier.py) and stats.npz
(the normalisation of the container's FrameProcessorCfg.json). Containers with
enciphered entries are not supported (the built-in ones are plain).
"""

import argparse
import json
import os
import struct
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
HEADER = 52  # 40-character hash and three u32 fields


def read_container(path):
    """{fileName: bytes} of a plain container."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < HEADER:
        raise ValueError(f"{path}: too short for a container header")
    header_size, main_len, map_len = struct.unpack_from("<3I", data, 40)
    pos = header_size + main_len
    files_map = json.loads(data[pos:pos + map_len])
    pos += map_len
    files = {}
    for entry in files_map:
        if entry.get("encrypted"):
            raise ValueError(f"{path}: enciphered entry {entry['fileName']}")
        size = int(entry["size"])
        files[entry["fileName"]] = data[pos:pos + size]
        pos += size
    return files


class _Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def i32(self):
        v = struct.unpack_from("<i", self.data, self.pos)[0]
        self.pos += 4
        return v

    def floats(self, n):
        v = np.frombuffer(self.data, "<f4", n, self.pos).astype(np.float32)
        self.pos += 4 * n
        return v

    def value(self, code):
        if code == 0:
            return self.floats(1)[0]
        if code == 1:
            return self.i32()
        if code == 2:
            n = self.i32()
            self.pos += n
            return self.data[self.pos - n:self.pos].decode("utf-8")
        if code == 3:
            return self.floats(self.i32())
        if code == 4:
            rows, cols = self.i32(), self.i32()
            return self.floats(rows * cols).reshape(rows, cols)
        if code == 7:
            dims = self.i32()
            shape = struct.unpack_from(f"<{dims}Q", self.data, self.pos)
            self.pos += 8 * dims
            return self.floats(int(np.prod(shape))).reshape(shape)
        if code in (5, 6, 8):
            return [self.value({5: 3, 6: 4, 8: 7}[code]) for _ in range(self.i32())]
        raise ValueError(f"unknown record type {code}")


def read_weights(data):
    """{record name: value} of a weight file (the inverse of write_weights)."""
    r = _Reader(data)
    records = {}
    while r.pos < len(data):
        n = r.i32()
        if n == 0:
            continue
        name = data[r.pos:r.pos + n].decode("utf-8")
        r.pos += n
        records[name] = r.value(r.i32())
    return records


def noise_state(records):
    """train_noise.GruMini state from a "ZNR_0.0.1" weight file."""
    w, b = records["WeightLinear"], records["BaesLinear"]
    names = ["cand", "head.0", "head.2", "head.4"]
    state = {f"{k}.weight": w[i] for i, k in enumerate(names)}
    state.update({f"{k}.bias": b[i] for i, k in enumerate(names)})
    state["gate.weight"], state["gate.bias"] = records["WeightGRU"], records["BaesGRU"]
    return state


def classifier_state(records):
    """train_classifier.GruLayerNorm state from a "0.0.6" weight file."""
    state = {"Wz": records["WeightGRU"], "bz": records["BaesGRU"],
             "Wr": records["WeightGRU_reset"], "br": records["BiasGRU_reset"]}
    for prefix, name in (("L", "WeightLinear"), ("l", "BaesLinear"), ("N", "WeightNonLinear"),
                         ("n", "BaesNonLinear"), ("gL", "GainLinearNorm"), ("bL", "BiasLinearNorm"),
                         ("gN", "GainNonLinearNorm"), ("bN", "BiasNonLinearNorm")):
        state.update({f"{prefix}.{i}": v for i, v in enumerate(records[name])})
    return state


def write_run(torch, folder, state, norm):
    os.makedirs(folder, exist_ok=True)
    torch.save({k: torch.from_numpy(np.array(v, np.float32)) for k, v in state.items()},
               os.path.join(folder, "final.pt"))
    np.savez(os.path.join(folder, "stats.npz"), mu=np.array(norm["weight_MU"], np.float32),
             sd=np.array(norm["weight_SD"], np.float32))
    print(f"wrote {folder}")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--models", default=os.path.join(ROOT, "models"))
    p.add_argument("--out", required=True)
    args = p.parse_args()
    import torch
    for name, run in (("MUREL_OVRA_PRO_V1.oxu", "vi"), ("MUREL_OVRA_TEL_V2.oxu", "tel")):
        files = read_container(os.path.join(args.models, name))
        cfg = json.loads(files["FrameProcessorCfg.json"])
        write_run(torch, os.path.join(args.out, f"{run}-shipped"), noise_state(read_weights(files["znr.thw"])),
                  cfg["normalizationParams"])
        if "csd.thw" in files:
            write_run(torch, os.path.join(args.out, "csd-shipped"),
                      classifier_state(read_weights(files["csd.thw"])), cfg["csdConfig"]["normalizationParams"])
    return 0


if __name__ == "__main__":
    sys.exit(main())
