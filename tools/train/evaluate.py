#!/usr/bin/python3
"""Scores a trained noise network on the held-out test set, at the working rate.

    evaluate.py --model vi|tel RUN_DIR [RUN_DIR ...] [--clips 8] [--seconds 8]

Runs the canceller's whole per-hop path in NumPy/torch (features, network, squared
band gains expanded to bins, resynthesis by overlap-add) on held-out speech and noise,
and reports SI-SDR improvement per SNR (mean, and the worst clip), SI-SDR of clean speech passed through, the
output level of clean speech, noise attenuation on noise-only clips, and the cost of
one network evaluation (ms) measured in the same run for every run given.
"""

import argparse
import os
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import murel_features as mf  # noqa: E402
from mixtures import MixtureSource, rms  # noqa: E402
from train_noise import GEOMETRY, load_run  # noqa: E402

SNRS = (-5, 0, 5, 10, 20)


def si_sdr(ref, est):
    ref = ref - ref.mean()
    est = est - est.mean()
    a = np.dot(est, ref) / (np.dot(ref, ref) + 1e-12)
    t = a * ref
    return 10 * np.log10(np.sum(t ** 2) / (np.sum((est - t) ** 2) + 1e-12) + 1e-12)


def denoise(torch, model, geo, mu, sd, signal):
    """The canceller at suppression level 100 with the optional stages off."""
    inputs, index, a = mf.network_inputs(signal, geo, mu, sd)
    T = a["spec"].shape[1]
    gains = np.zeros((T, geo.bands), np.float32)  # frozen hops: all gains 0
    if len(index):
        with torch.no_grad():
            y = model(torch.from_numpy(inputs)[:, None, :])[:, 0].numpy()
        gains[index] = y
    g = np.zeros((T, geo.coefficient_number), np.float32)
    g[:, geo.filter_start:geo.filter_end] = mf.enlarge_bands(gains, geo.compress_rate, geo.bins)
    g = g * g
    frames = np.fft.irfft(a["spec"][0] * g, geo.n, axis=-1) * mf.vorbis_window(geo.n)
    out = np.zeros((T + 1) * geo.step)
    for k in range(T):
        out[k * geo.step:(k + 2) * geo.step] += frames[k]
    # Hop k covers samples [(k - 1) step, (k + 1) step): drop the leading step.
    return out[geo.step:geo.step + len(signal)]


def hop_cost_ms(torch, model, geo, repeats=300):
    """Time of one network evaluation (one hop) on one thread."""
    x = torch.randn(1, 1, geo.frame_count * geo.bands)
    H = model.H
    w = [p.detach().numpy() for p in (model.gate.weight, model.cand.weight, model.head[0].weight,
                                       model.head[2].weight, model.head[4].weight)]
    h = np.zeros(H, np.float32)
    u = np.concatenate([h, x.numpy().ravel()]).astype(np.float32)
    best = 1e9
    for _ in range(5):
        t = time.perf_counter()
        for _ in range(repeats):
            z = w[0] @ u
            n = w[1] @ u
            y = w[4] @ np.maximum(w[3] @ np.maximum(w[2] @ n, 0), 0)
        best = min(best, (time.perf_counter() - t) / repeats)
    del z, y
    return 1000 * best


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--model", choices=["vi", "tel"], required=True)
    p.add_argument("runs", nargs="+")
    p.add_argument("--clips", type=int, default=8)
    p.add_argument("--seconds", type=float, default=8.0)
    p.add_argument("--seed", type=int, default=99)
    args = p.parse_args()
    import torch
    torch.set_num_threads(1)
    geo = GEOMETRY[args.model]
    src = MixtureSource(geo.rate, os.environ.get("MUREL_EVAL_SPLIT", "test"), telephony=args.model == "tel")
    rng = np.random.default_rng(args.seed)
    n = int(args.seconds * geo.rate)
    items = []
    for _ in range(args.clips):
        speech = src.speech_track(rng, n)
        noise, _ = src.noise_track(rng, n)
        level = 10 ** (rng.uniform(-32, -18) / 20) * 32768 / max(rms(speech[np.abs(speech) > 0]), 1e-6)
        items.append((speech * level, noise))
    skip = geo.rate // 2
    for run in args.runs:
        model, mu, sd = load_run(torch, run, geo)
        res, worst = {}, {}
        for snr in SNRS:
            imp = []
            for speech, noise in items:
                nz = noise * rms(speech) / max(rms(noise), 1e-9) * 10 ** (-snr / 20)
                mix = np.clip(speech + nz, -32768, 32767)
                out = denoise(torch, model, geo, mu, sd, mix)
                imp.append(si_sdr(speech[skip:], out[skip:]) - si_sdr(speech[skip:], mix[skip:]))
            res[snr] = float(np.mean(imp))
            worst[snr] = float(np.min(imp))
        clean_sdr, level_db, atten = [], [], []
        for speech, noise in items:
            out = denoise(torch, model, geo, mu, sd, speech)
            clean_sdr.append(si_sdr(speech[skip:], out[skip:]))
            level_db.append(20 * np.log10(rms(out[skip:]) / rms(speech[skip:])))
            nz = noise * rms(speech) / max(rms(noise), 1e-9) * 10 ** (-10 / 20)
            out = denoise(torch, model, geo, mu, sd, nz)
            atten.append(10 * np.log10(np.sum(nz[skip:] ** 2) / (np.sum(out[skip:] ** 2) + 1e-9)))
        cost = hop_cost_ms(torch, model, geo)
        hops_per_s = geo.rate / geo.step
        print(f"{run}: H={model.H} " + " ".join(f"SI-SDRi@{s}={res[s]:.2f}" for s in SNRS)
              + f" mean(-5..10)={np.mean([res[s] for s in SNRS if s <= 10]):.2f}"
              + f" worst(-5..10)={min(worst[s] for s in SNRS if s <= 10):.2f}"
              + f" clean-SI-SDR={np.mean(clean_sdr):.2f} clean-level={np.mean(level_db):.2f}dB"
              + f" noise-attenuation={np.mean(atten):.2f}dB"
              + f" net={cost:.3f}ms/hop ({100 * cost * hops_per_s / 1000:.2f}% of a core)", flush=True)


if __name__ == "__main__":
    main()
