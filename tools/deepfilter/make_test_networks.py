#!/usr/bin/python3
"""Writes the small ONNX networks that the deep-filter canceller's tests load into
tests/nc/data/df/. Needs Debian's python3-torch; the results are committed, so
building and testing need no torch.

    /usr/bin/python3 tools/deepfilter/make_test_networks.py [OUTPUT_DIR]

Conventions the canceller expects, by position (names are for people only):
    inputs:  logPower {1, 1, F}, lowBins {1, 1, 2 * ndDf}, then recurrent states
    outputs: mask {1, 1, F}, coefficients {1, 1, 2 * dfOrder * numFreqs} (re, im
             interleaved, frame-major: oldest frame first), then the next states
with F = frameLength / 2 + 1. All shapes are fixed and all tensors float32.
"""
import os
import sys

import torch

OPSET = 17
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
OUT = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "nc", "data", "df")

# The geometry every test container uses: ndDf = numFreqs = 16, dfOrder = 3.
ND_DF = 16
NUM_FREQS = 16
DF_ORDER = 3
STATE = 8


def identity_coefficients():
    """1 for the current frame, 0 for the older ones: the deep filter passes the bins."""
    c = torch.zeros(DF_ORDER, NUM_FREQS, 2)
    c[DF_ORDER - 1, :, 0] = 1.0
    return c.reshape(1, 1, -1)


class Identity(torch.nn.Module):
    """Mask of ones, identity coefficients, and a state that counts the evaluations.
    At full suppression the canceller then passes the spectrum unchanged."""

    def __init__(self):
        super().__init__()
        self.register_buffer("coefficients", identity_coefficients())

    def forward(self, log_power, low_bins, state):
        # Every input must feed an output, or the exporter drops it from the graph.
        mask = log_power * 0.0 + 1.0
        coefficients = self.coefficients + 0.0 * low_bins.sum()
        return mask, coefficients, state + 1.0


class Counter(torch.nn.Module):
    """The mask repeats the first state value and the next state adds one, so the k-th
    evaluation (from 0) returns a mask of k when the state is fed back."""

    def forward(self, log_power, low_bins, state):
        mask = log_power * 0.0 + state[:, :, :1]
        coefficients = torch.zeros(1, 1, 2 * DF_ORDER * NUM_FREQS) + 0.0 * low_bins.sum()
        return mask, coefficients, state + 1.0


class Small(torch.nn.Module):
    """A small recurrent network of the real shape: a GRU over the log power and the
    low bins, a sigmoid mask and bounded coefficients. Random weights: it cleans
    nothing, it exercises the signal path."""

    def __init__(self, bins, hidden=32):
        super().__init__()
        self.encode = torch.nn.Linear(bins + 2 * ND_DF, hidden)
        self.gru = torch.nn.GRU(hidden, hidden, batch_first=True)
        self.mask = torch.nn.Linear(hidden, bins)
        self.coefficients = torch.nn.Linear(hidden, 2 * DF_ORDER * NUM_FREQS)

    def forward(self, log_power, low_bins, state):
        x = torch.cat([log_power / 100.0, low_bins / 1000.0], dim=2)
        y, next_state = self.gru(torch.relu(self.encode(x)), state)
        return torch.sigmoid(self.mask(y)), 0.5 * torch.tanh(self.coefficients(y)), next_state


class OddCoefficients(torch.nn.Module):
    """Its second output holds an odd number of floats: no pairs of re and im."""

    def forward(self, log_power, low_bins):
        return log_power * 0.0 + 1.0, low_bins[:, :, :-1]


class Stateless(torch.nn.Module):
    """Mask 0.5 everywhere and no recurrent state."""

    def forward(self, log_power, low_bins):
        return log_power * 0.0 + 0.5, identity_coefficients() + 0.0 * low_bins.sum()


def export(model, bins, name, with_state=True, dynamic=False, low_bins=2 * ND_DF):
    path = os.path.join(OUT, name)
    args = [torch.zeros(1, 1, bins), torch.zeros(1, 1, low_bins)]
    inputs = ["logPower", "lowBins"]
    outputs = ["mask", "coefficients"]
    if with_state:
        hidden = model.gru.hidden_size if hasattr(model, "gru") else STATE
        args.append(torch.zeros(1, 1, hidden))
        inputs.append("state")
        outputs.append("nextState")
    axes = {"logPower": {2: "bins"}, "mask": {2: "bins"}} if dynamic else None
    with torch.no_grad():
        torch.onnx.export(model.eval(), tuple(args), path, opset_version=OPSET, input_names=inputs,
                          output_names=outputs, dynamic_axes=axes)
    print("wrote", path, os.path.getsize(path), "bytes")


def main():
    torch.set_num_threads(1)
    torch.manual_seed(20261214)
    os.makedirs(OUT, exist_ok=True)
    # Working frames of 20, 30 and 32 ms at 16 kHz: 161, 241 and 257 bins.
    for bins in (161, 241, 257):
        export(Identity(), bins, "identity_%d.onnx" % bins)
    export(Counter(), 161, "counter_161.onnx")
    export(Small(161), 161, "small_161.onnx")
    export(Stateless(), 161, "stateless_161.onnx", with_state=False)
    export(OddCoefficients(), 161, "odd_coefficients_161.onnx", with_state=False)
    export(Identity(), 161, "dynamic_161.onnx", dynamic=True)


if __name__ == "__main__":
    main()
