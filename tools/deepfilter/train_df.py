#!/usr/bin/python3
"""Trains a small deep-filter network on on-the-fly mixtures (tools/train/mixtures.py)
and exports it with the canceller's conventions (see make_test_networks.py).

    /usr/bin/python3 tools/deepfilter/train_df.py --minutes 15 --out trained_161.onnx

16 kHz working rate, 20 ms frame (320 samples, 161 bins), hop 160, ndDf = numFreqs =
16, dfOrder = 3: the geometry of the test containers. The loss compares compressed
magnitudes and compressed complex spectra of the filtered mixture with the clean
speech, computed with the same mask and deep-filter arithmetic as the canceller at
full suppression. The level normalisation is approximated per sequence (the canceller
follows a running mean of loud frames). Prints the SNR gain on held-out mixtures.
"""
import argparse
import math
import os
import sys
import time

import numpy as np
import torch

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
from mixtures import MixtureSource  # noqa: E402

FRAME, HOP, BINS = 320, 160, 161
ND_DF = NUM_FREQS = 16
DF_ORDER = 3
TRAIN_VOLUME = 3000.0
ENERGY_THRESHOLD = 0.01


def vorbis(n):
    i = torch.arange(n, dtype=torch.float64)
    return torch.sin(math.pi / 2 * torch.sin(math.pi * i / n) ** 2).float()


WINDOW = vorbis(FRAME)


def stft(x):
    x = torch.nn.functional.pad(x, (HOP, HOP))
    frames = x.unfold(-1, FRAME, HOP) * WINDOW
    return torch.fft.rfft(frames, dim=-1)  # (batch, hops, bins)


def istft(spec, length):
    frames = torch.fft.irfft(spec, n=FRAME, dim=-1) * WINDOW
    batch, hops, _ = frames.shape
    out = torch.zeros(batch, (hops + 1) * HOP)
    for t in range(hops):
        out[:, t * HOP:t * HOP + FRAME] += frames[:, t]
    return out[:, HOP:HOP + length]


def features(spec, mixture):
    # Mean normalised energy of the loud frames, as the canceller's level buffer settles to.
    frames = torch.nn.functional.pad(mixture, (HOP, HOP)).unfold(-1, FRAME, HOP)
    energy = (frames ** 2).mean(-1) / TRAIN_VOLUME ** 2
    loud = (energy >= ENERGY_THRESHOLD).float()
    mean = (energy * loud).sum(-1) / loud.sum(-1).clamp(min=1.0)
    coeff = 1.0 / torch.sqrt(mean.clamp(min=1e-6))
    scaled = spec * coeff[:, None, None]
    log_power = 10.0 * torch.log(scaled.abs() ** 2 + 1e-9)
    low = torch.view_as_real(scaled[:, :, :ND_DF]).reshape(spec.shape[0], spec.shape[1], 2 * ND_DF)
    return log_power, low


class Net(torch.nn.Module):
    def __init__(self, hidden=64):
        super().__init__()
        self.hidden = hidden
        self.encode = torch.nn.Linear(BINS + 2 * ND_DF, hidden)
        self.gru = torch.nn.GRU(hidden, hidden, batch_first=True)
        self.mask = torch.nn.Linear(hidden, BINS)
        self.coefficients = torch.nn.Linear(hidden, 2 * DF_ORDER * NUM_FREQS)
        identity = torch.zeros(DF_ORDER, NUM_FREQS, 2)
        identity[DF_ORDER - 1, :, 0] = 1.0
        self.register_buffer("identity", identity.reshape(-1))
        torch.nn.init.zeros_(self.coefficients.weight)
        torch.nn.init.zeros_(self.coefficients.bias)
        torch.nn.init.constant_(self.mask.bias, 2.0)

    def forward(self, log_power, low_bins, state):
        x = torch.cat([log_power / 40.0, low_bins / 100.0], dim=2)
        y, next_state = self.gru(torch.tanh(self.encode(x)), state)
        return torch.sigmoid(self.mask(y)), self.identity + self.coefficients(y), next_state


def apply(spec, mask, coefficients):
    """The canceller's mask and deep filter at level 100."""
    y = spec * mask
    c = torch.view_as_complex(coefficients.reshape(*coefficients.shape[:2], DF_ORDER, NUM_FREQS, 2).contiguous())
    low = y[:, :, :NUM_FREQS]
    padded = torch.nn.functional.pad(low, (0, 0, DF_ORDER - 1, 0))
    filtered = sum(padded[:, j:j + low.shape[1]] * c[:, :, j] for j in range(DF_ORDER))
    return torch.cat([filtered, y[:, :, NUM_FREQS:]], dim=2)


def loss_fn(out, clean):
    out, clean = out / 1000.0, clean / 1000.0
    a, b = out.abs().clamp(min=1e-6), clean.abs().clamp(min=1e-6)
    ca, cb = a ** 0.3, b ** 0.3
    magnitude = ((ca - cb) ** 2).mean()
    complex_part = ((ca * out / a - cb * clean / b).abs() ** 2).mean()
    return magnitude + complex_part


def batch(source, rng, n, seconds):
    length = int(16000 * seconds)
    cleans, mixes = [], []
    for _ in range(n):
        clean, noise, _ = source.mixture(rng, length)
        cleans.append(clean)
        mixes.append(clean + noise)
    return torch.from_numpy(np.stack(cleans)), torch.from_numpy(np.stack(mixes))


def run(net, mix):
    spec = stft(mix)
    log_power, low = features(spec, mix)
    mask, coefficients, _ = net(log_power, low, torch.zeros(1, mix.shape[0], net.hidden))
    return spec, apply(spec, mask, coefficients)


def snr(clean, x):
    return 10 * torch.log10((clean ** 2).sum(-1) / ((clean - x) ** 2).sum(-1).clamp(min=1e-9))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--minutes", type=float, default=15.0)
    ap.add_argument("--out", required=True)
    ap.add_argument("--heldout", help="also save the held-out clean and noisy signals (.npy) for other evaluations")
    args = ap.parse_args()
    torch.set_num_threads(2)
    torch.manual_seed(1)
    rng = np.random.default_rng(1)
    source = MixtureSource(16000, "train")
    net = Net()
    opt = torch.optim.Adam(net.parameters(), lr=2e-3)
    start, step = time.time(), 0
    while time.time() - start < args.minutes * 60:
        clean, mix = batch(source, rng, 16, 3.0)
        spec, out = run(net, mix)
        loss = loss_fn(out, stft(clean))
        opt.zero_grad()
        loss.backward()
        opt.step()
        step += 1
        if step % 50 == 0:
            print("step %d  %.0f s  loss %.4f" % (step, time.time() - start, loss.item()), flush=True)

    net.eval()
    test = MixtureSource(16000, "test")
    with torch.no_grad():
        clean, mix = batch(test, np.random.default_rng(7), 32, 4.0)
        if args.heldout:
            np.save(args.heldout, np.stack([clean.numpy(), mix.numpy()]))
        _, out = run(net, mix)
        cleaned = istft(out, mix.shape[1])
        # Sequences without speech have no SNR.
        speech = (clean ** 2).sum(-1) > 0
        before, after = snr(clean, mix)[speech], snr(clean, cleaned)[speech]
        print("held-out SNR: %.2f dB -> %.2f dB (median gain %.2f dB)" %
              (before.mean(), after.mean(), (after - before).median()))
        torch.onnx.export(net, (torch.zeros(1, 1, BINS), torch.zeros(1, 1, 2 * ND_DF), torch.zeros(1, 1, net.hidden)),
                          args.out, opset_version=17, input_names=["logPower", "lowBins", "state"],
                          output_names=["mask", "coefficients", "nextState"])
    print("wrote", args.out, os.path.getsize(args.out), "bytes")


if __name__ == "__main__":
    main()
