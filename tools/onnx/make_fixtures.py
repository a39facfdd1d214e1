#!/usr/bin/python3
"""Writes the small ONNX models that the ONNX Runtime back end's tests load, and the
outputs torch computes for fixed inputs (expected.json), into
tests/inference/data/onnx/. Needs Debian's python3-torch; the results are committed,
so building and testing needs no torch.

    /usr/bin/python3 tools/onnx/make_fixtures.py [OUTPUT_DIR]
"""
import json
import os
import sys

from typing import List

import torch

OPSET = 17
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "inference", "data", "onnx")


class Dynamic(torch.nn.Module):
    """One input whose second dimension the model leaves open; a float output of the
    same size and an int64 output of one element."""

    def forward(self, x):
        return torch.tanh(x) * 2.0 + 0.5, torch.argmax(x, dim=1)


class Recurrent(torch.nn.Module):
    """One GRU step per call: the state output is the next call's state input."""

    def __init__(self, features=8, hidden=16, outputs=4):
        super().__init__()
        self.gru = torch.nn.GRU(features, hidden, batch_first=True)
        self.dense = torch.nn.Linear(hidden, outputs)

    def forward(self, x, state):
        y, next_state = self.gru(x, state)
        return torch.sigmoid(self.dense(y)), next_state


class BoolOutput(torch.nn.Module):
    """An output of an element type the back end has no precision for."""

    def forward(self, x):
        return x * 3.0, x > 0


class SequenceOutput(torch.nn.Module):
    """An output that is a sequence of tensors, not a tensor."""

    def forward(self, x) -> List[torch.Tensor]:
        rows: List[torch.Tensor] = []
        for i in range(x.size(0)):
            rows.append(x[i] * 2.0)
        return rows


def export(model, args, name, inputs, outputs, dynamic_axes=None):
    path = os.path.join(OUT, name)
    torch.onnx.export(model, args, path, opset_version=OPSET, input_names=inputs, output_names=outputs,
                      dynamic_axes=dynamic_axes)
    print("wrote", path, os.path.getsize(path), "bytes")


def values(tensor):
    return [float(v) for v in tensor.detach().reshape(-1).tolist()]


def main():
    os.makedirs(OUT, exist_ok=True)
    torch.manual_seed(20261214)
    expected = {}

    dynamic = Dynamic().eval()
    export(dynamic, (torch.zeros(1, 5),), "dynamic.onnx", ["Input"], ["Output", "Index"],
           {"Input": {1: "frames"}, "Output": {1: "frames"}})
    x = torch.randn(1, 40)
    out, index = dynamic(x)
    expected["dynamic"] = {"input": values(x), "output": values(out), "index": [int(index.item())]}

    recurrent = Recurrent().eval()
    with torch.no_grad():
        export(recurrent, (torch.zeros(1, 1, 8), torch.zeros(1, 1, 16)), "recurrent.onnx",
               ["Input", "State"], ["Output", "StateOut"])
        frames = torch.randn(6, 1, 1, 8)
        state = torch.zeros(1, 1, 16)
        steps = []
        for frame in frames:
            out, state = recurrent(frame, state)
            steps.append({"input": values(frame), "output": values(out), "state": values(state)})
    expected["recurrent"] = steps

    export(BoolOutput().eval(), (torch.zeros(1, 4),), "bool_output.onnx", ["Input"], ["Output", "Mask"])

    export(torch.jit.script(SequenceOutput()), (torch.zeros(3, 4),), "sequence_output.onnx", ["Input"], ["Rows"])

    with open(os.path.join(OUT, "expected.json"), "w") as f:
        json.dump(expected, f, indent=1)
        f.write("\n")


if __name__ == "__main__":
    main()
