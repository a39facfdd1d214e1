#!/usr/bin/python3
"""Quality benchmark: this library's filter against speexdsp and WebRTC noise suppression.

    quality_bench.py [--lib build/release/libmurel.so] [--out tools/quality/results]
                     [--clips 16] [--seconds 8]

Builds the test set from the held-out part of the training sources (speakers,
languages, scenes and noise files that training never saw; tools/train/prepare_data.py),
runs every system on it in one run and reports, per sample rate (48000, 16000, 8000 Hz)
and SNR (-5, 0, 5, 10, 20 dB):
  - SI-SDR improvement (dB) and STOI of the cleaned mixtures,
  - noise attenuation (dB) on noise-only clips,
  - SI-SDR of clean speech passed through (speech preservation).
Each system's delay is found by cross-correlation and compensated before scoring.
Writes results.md (the tables) and spectrogram.png (noisy / cleaned / clean).

The library is run through its exported interface, as the denoise command runs it
(python/murel); the two
baselines through the small wrappers beside this script, compiled on first use
(needs libspeexdsp-dev and libwebrtc-audio-processing-dev).
"""

import argparse
import array
import os
import subprocess
import sys

import numpy as np
from scipy.signal import resample_poly

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
sys.path.insert(0, os.path.join(ROOT, "python"))
from stoi import stoi  # noqa: E402

RATES = (48000, 16000, 8000)
SNRS = (-5, 0, 5, 10, 20)
BUILD = os.path.join(os.environ.get("MUREL_DATA_DIR", "/work/.cache/murel-data"), "quality-bin")


def build_wrappers():
    os.makedirs(BUILD, exist_ok=True)
    speex = os.path.join(BUILD, "speex_denoise")
    webrtc = os.path.join(BUILD, "webrtc_ns")
    if not os.path.exists(speex):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "speexdsp"], capture_output=True,
                               text=True, check=True).stdout.split()
        subprocess.run(["gcc", "-O2", "-o", speex, os.path.join(HERE, "speex_denoise.c")] + flags, check=True)
    if not os.path.exists(webrtc):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webrtc-audio-processing"],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["g++", "-O2", "-std=c++17", "-o", webrtc, os.path.join(HERE, "webrtc_ns.cc")] + flags,
                       check=True)
    return speex, webrtc


def run_pipe(cmd, x):
    pcm = np.clip(np.round(x), -32768, 32767).astype("<i2").tobytes()
    out = subprocess.run(cmd, input=pcm, capture_output=True, check=True).stdout
    y = np.frombuffer(out, "<i2").astype(np.float64)
    return np.concatenate([y, np.zeros(max(0, len(x) - len(y)))])[:len(x)]


def run_murel(x, rate, mode, lib):
    """The denoise command's path: frame by frame through the exported interface."""
    import murel
    samples = array.array("h", np.clip(np.round(x), -32768, 32767).astype(np.int16).tolist())
    m = murel.OvraMode.VOICE_ISOLATION if mode == "VoiceIsolation" else murel.OvraMode.VOICE_ISOLATION_TELEPHONY
    return np.array(murel.denoise_samples(samples, m, rate, frame_duration_ms=10, level=100.0, library=lib),
                    np.float64)


def si_sdr(ref, est):
    ref = ref - ref.mean()
    est = est - est.mean()
    a = np.dot(est, ref) / (np.dot(ref, ref) + 1e-12)
    target = a * ref
    return 10 * np.log10(np.sum(target ** 2) / (np.sum((est - target) ** 2) + 1e-12) + 1e-12)


def find_delay(ref, out, rate, max_ms=120):
    """Lag of out behind ref in samples, to a fraction of a sample: the cross-correlation
    peak over -max_ms .. max_ms, refined by a parabola through its neighbours. Resampling
    systems delay by fractions of a sample (either way), which whole-sample alignment
    would count as distortion."""
    n = len(ref)
    size = 1 << int(np.ceil(np.log2(2 * n)))
    c = np.fft.irfft(np.fft.rfft(out, size) * np.conj(np.fft.rfft(ref, size)), size)
    lags = int(rate * max_ms / 1000)
    c = np.concatenate([c[-lags:], c[:lags + 1]])  # lags -lags .. lags
    k = int(np.argmax(c))
    delay = float(k - lags)
    if 0 < k < len(c) - 1:
        a, b, d = c[k - 1], c[k], c[k + 1]
        den = a - 2 * b + d
        if den < 0:
            delay += 0.5 * (a - d) / den
    return delay


def align(out, delay, n):
    """out advanced by delay samples (fractional delays by a phase shift), cut to n."""
    size = 1 << int(np.ceil(np.log2(len(out) + 2 * abs(delay) + 2)))
    f = np.fft.rfftfreq(size)
    y = np.fft.irfft(np.fft.rfft(out, size) * np.exp(2j * np.pi * f * delay), size)
    return y[:n]


def make_testset(clips, seconds, seed=2026):
    """Held-out speech and noise at 32000 Hz (for 48000) and 16000 Hz (for 16000 and 8000)."""
    from mixtures import MixtureSource, rms
    sets = {}
    for rate, pool_rate in ((48000, 32000), (16000, 16000), (8000, 16000)):
        src = MixtureSource(pool_rate, "test")
        rng = np.random.default_rng(seed + rate)
        n = int(seconds * pool_rate)
        items = []
        for i in range(clips):
            speech = src.speech_track(rng, n)
            noise, _ = src.noise_track(rng, n)
            g = np.gcd(rate, pool_rate)
            speech = resample_poly(speech, rate // g, pool_rate // g)
            noise = resample_poly(noise, rate // g, pool_rate // g)
            level = 10 ** (rng.uniform(-32, -18) / 20) * 32768 / max(rms(speech[np.abs(speech) > 0]), 1e-6)
            items.append((speech * level, noise / max(rms(noise), 1e-9)))
        sets[rate] = items
    return sets


def systems(rate, lib, speex, webrtc):
    out = {"speexdsp": lambda x: run_pipe([speex, str(rate)], x),
           "webrtc": lambda x: run_pipe([webrtc, str(rate)], x)}
    if lib:
        modes = ["VoiceIsolation"] if rate != 8000 else []
        modes += ["VoiceIsolationTelephony"] if rate <= 16000 else []
        for mode in modes:
            out["murel-" + ("vi" if mode == "VoiceIsolation" else "tel")] = (
                lambda x, m=mode: run_murel(x, rate, m, lib))
    return out


def evaluate_rate(rate, items, lib, speex, webrtc):
    """Scores every system at one sample rate: rows (rate, system, metric, snr or None,
    value) and the example mixtures of the figure."""
    rows, examples = [], {}
    for name, run in systems(rate, lib, speex, webrtc).items():
        # Delay: measured once per system on clean speech.
        speech0 = items[0][0]
        delay = find_delay(speech0, run(speech0), rate)
        skip = int(0.5 * rate)  # let every system settle
        pres, atten = [], []
        for speech, noise in items:
            out = align(run(speech), delay, len(speech))
            pres.append(si_sdr(speech[skip:], out[skip:]))
            nz = noise * np.sqrt(np.mean(speech ** 2)) * 10 ** (-10 / 20)
            out = align(run(nz), delay, len(nz))
            atten.append(10 * np.log10(np.sum(nz[skip:] ** 2) / (np.sum(out[skip:] ** 2) + 1e-9)))
        rows.append((rate, name, "clean SI-SDR", None, float(np.mean(pres))))
        rows.append((rate, name, "noise attenuation", None, float(np.mean(atten))))
        for snr in SNRS:
            imp, st = [], []
            for i, (speech, noise) in enumerate(items):
                nz = noise * np.sqrt(np.mean(speech ** 2)) * 10 ** (-snr / 20)
                mix = np.clip(speech + nz, -32768, 32767)
                out = align(run(mix), delay, len(mix))
                imp.append(si_sdr(speech[skip:], out[skip:]) - si_sdr(speech[skip:], mix[skip:]))
                st.append(stoi(speech[skip:], out[skip:], rate))
                if i == 0 and snr == 0:
                    examples[(rate, name)] = (mix, out, speech)
            rows.append((rate, name, "SI-SDR improvement", snr, float(np.mean(imp))))
            rows.append((rate, name, "STOI", snr, float(np.nanmean(st))))
        print(f"{rate} Hz {name}: done (delay {1000 * delay / rate:.1f} ms)", flush=True)
    return rows, examples


def evaluate(sets, lib, speex, webrtc):
    """All rates, one process each."""
    import multiprocessing as mp
    with mp.get_context("fork").Pool(len(sets)) as pool:
        parts = pool.starmap(evaluate_rate, [(rate, items, lib, speex, webrtc) for rate, items in sets.items()])
    rows, examples = [], {}
    for r, e in parts:
        rows += r
        examples.update(e)
    return rows, examples


def report(rows, out_dir):
    lines = []
    for rate in RATES:
        names = sorted({r[1] for r in rows if r[0] == rate})
        lines.append(f"\n### {rate} Hz\n")
        lines.append("| metric | SNR (dB) | " + " | ".join(names) + " |")
        lines.append("|---|---|" + "---|" * len(names))
        for metric in ("SI-SDR improvement", "STOI"):
            for snr in SNRS:
                vals = {r[1]: r[4] for r in rows if r[0] == rate and r[2] == metric and r[3] == snr}
                lines.append(f"| {metric} | {snr} | " + " | ".join(f"{vals.get(n, float('nan')):.2f}" for n in names)
                             + " |")
        for metric in ("SI-SDR improvement",):
            vals = {n: np.mean([r[4] for r in rows if r[0] == rate and r[1] == n and r[2] == metric
                                and r[3] is not None and r[3] <= 10]) for n in names}
            lines.append(f"| {metric}, mean of -5..10 | | " + " | ".join(f"{vals[n]:.2f}" for n in names) + " |")
        for metric in ("clean SI-SDR", "noise attenuation"):
            vals = {r[1]: r[4] for r in rows if r[0] == rate and r[2] == metric}
            lines.append(f"| {metric} | | " + " | ".join(f"{vals.get(n, float('nan')):.2f}" for n in names) + " |")
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out_dir, "results.md"), "w") as f:
        f.write(text)
    print(text)


def figure(examples, out_dir):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    key = next((k for k in examples if k[0] == 48000 and k[1].startswith("murel")), None)
    if key is None:
        return
    mix, out, speech = examples[key]
    fig, axes = plt.subplots(3, 1, figsize=(10, 8), sharex=True)
    for ax, (title, x) in zip(axes, (("noisy (0 dB SNR)", mix), ("cleaned", out), ("clean", speech))):
        ax.specgram(x + 1e-3, NFFT=1024, Fs=key[0], noverlap=768, cmap="magma", vmin=-40)
        ax.set_title(title)
        ax.set_ylabel("Hz")
    axes[-1].set_xlabel("s")
    fig.tight_layout()
    fig.savefig(os.path.join(out_dir, "spectrogram.png"), dpi=80)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lib", default=None, help="libmurel.so to test (default: the project's build folders)")
    p.add_argument("--no-murel", action="store_true", help="baselines only")
    p.add_argument("--out", default=os.path.join(HERE, "results"))
    p.add_argument("--clips", type=int, default=16)
    p.add_argument("--seconds", type=float, default=8.0)
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    speex, webrtc = build_wrappers()
    lib = None
    if not args.no_murel:
        from murel.bindings import find_library
        lib = find_library(args.lib)
        print(f"library: {lib}")
    sets = make_testset(args.clips, args.seconds)
    rows, examples = evaluate(sets, lib, speex, webrtc)
    report(rows, args.out)
    figure(examples, args.out)


if __name__ == "__main__":
    main()
