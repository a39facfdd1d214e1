#!/usr/bin/python3
"""Quality benchmark: this library's filter against speexdsp and WebRTC noise suppression.

    quality_bench.py [--lib build/release/libmurel.so] [--out tools/quality/results]
                     [--clips 40] [--seconds 8] [--jobs 3] [--no-baselines]
    quality_bench.py --scores BEFORE/scores.json AFTER/scores.json --out DIR

Builds the test set from the held-out part of the training sources (speakers,
languages, scenes and noise files that training never saw; tools/train/prepare_data.py)
with the noise types in turn (recorded ambience and music, babble, a second talker,
stationary noise, mains hum, brown noise, engines and drones) and some narrow-band
input, runs every system on it in one run and reports, per sample rate (48000, 16000,
8000 Hz), mode and SNR (-5, 0, 5, 10, 20 dB):
  - SI-SDR improvement (dB): mean, worst clip, per noise type,
  - STOI of the input and the output, and its change,
  - noise attenuation (dB) on noise-only clips,
  - SI-SDR of clean speech passed through (speech preservation),
  - for this library's modes, speech that starts the stream and speech after a loud
    event (stream_start.py).
Each system's delay is found by cross-correlation to a fraction of a sample and
compensated before scoring. Writes results.md (the tables) and spectrogram.png
(noisy / cleaned / clean).

The library is run through its exported interface, as the denoise command runs it
(python/murel); the two
baselines through the small wrappers beside this script, compiled on first use
(needs libspeexdsp-dev and libwebrtc-audio-processing-dev).
"""

import argparse
import json
import os
import subprocess
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from heldout import (NOISE_TYPES, RATES, SPEECH_NOISE, bench_noise, held_out, mode_names,  # noqa: E402
                     run_murel, system_name, to_rate)
from data_dir import DATA_DIR  # noqa: E402
from evaluate import si_sdr  # noqa: E402
from stoi import stoi  # noqa: E402

SNRS = (-5, 0, 5, 10, 20)
BUILD = os.path.join(DATA_DIR, "quality-bin")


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


NARROW_EVERY = 5  # at 48000 and 16000 Hz, every fifth round of types is narrow-band input


def make_testset(clips, seconds, seed=2026):
    """Held-out speech and noise at 32000 Hz (for 48000) and 16000 Hz (for 16000 and 8000):
    per rate, clips of (speech, unit noise, noise type, narrow-band)."""
    from mixtures import lowpass, rms
    sets = {}
    for rate, pool_rate, src, rng in held_out(seed):
        n = int(seconds * pool_rate)
        items = []
        for i in range(clips):
            kind = NOISE_TYPES[i % len(NOISE_TYPES)]
            speech = src.speech_track(rng, n)
            noise = bench_noise(src, rng, n, pool_rate, kind)
            speech, noise = to_rate(speech, rate, pool_rate), to_rate(noise, rate, pool_rate)
            # Narrow-band input: a telephone-band source played into a wide-band stream.
            narrow = rate != 8000 and (i // len(NOISE_TYPES)) % NARROW_EVERY == NARROW_EVERY - 1
            if narrow:
                cutoff = rng.uniform(3400, 3900)
                speech, noise = lowpass(speech, rate, cutoff), lowpass(noise, rate, cutoff)
            level = 10 ** (rng.uniform(-32, -18) / 20) * 32768 / max(rms(speech[np.abs(speech) > 0]), 1e-6)
            items.append({"speech": speech * level, "noise": noise / max(rms(noise), 1e-9), "kind": kind,
                          "narrow": narrow})
        sets[rate] = items
    return sets


def systems(rate, lib, speex, webrtc):
    out = {}
    if speex:
        out["speexdsp"] = lambda x: run_pipe([speex, str(rate)], x)
        out["webrtc"] = lambda x: run_pipe([webrtc, str(rate)], x)
    if lib:
        for mode in mode_names(rate):
            out[system_name(mode)] = (
                lambda x, m=mode: run_murel(x, rate, m, lib))
    return out


def mixture(item, snr):
    nz = item["noise"] * np.sqrt(np.mean(item["speech"] ** 2)) * 10 ** (-snr / 20)
    return np.clip(item["speech"] + nz, -32768, 32767)


# The test set, shared with the worker processes by fork rather than sent to them.
SETS = {}


def input_scores(rate):
    """SI-SDR and STOI of every clip's input at every SNR, shared by all systems."""
    skip = int(0.5 * rate)
    out = {}
    for i, item in enumerate(SETS[rate]):
        speech = item["speech"][skip:]
        for snr in SNRS:
            mix = mixture(item, snr)[skip:]
            out[(i, snr)] = (si_sdr(speech, mix), stoi(speech, mix, rate))
    return out


def evaluate_system(rate, name, inputs, lib, speex, webrtc):
    """Scores one system at one rate: clip records (rate, system, clip, kind, narrow,
    snr, SI-SDR improvement, STOI in, STOI out), clean-speech SI-SDR and noise
    attenuation per clip, and the example of the figure."""
    items = SETS[rate]
    run = systems(rate, lib, speex, webrtc)[name]
    skip = int(0.5 * rate)  # let every system settle
    # Delay to a fraction of a sample, the median over a few clean clips.
    delay = float(np.median([find_delay(it["speech"], run(it["speech"]), rate) for it in items[:3]]))
    pres, atten = [], []
    for item in items:
        speech = item["speech"]
        out = align(run(speech), delay, len(speech))
        pres.append(si_sdr(speech[skip:], out[skip:]))
        if item["kind"] in SPEECH_NOISE:
            continue  # without a main talker, other talkers are speech to keep
        nz = item["noise"] * np.sqrt(np.mean(speech ** 2)) * 10 ** (-10 / 20)
        out = align(run(nz), delay, len(nz))
        atten.append(10 * np.log10(np.sum(nz[skip:] ** 2) / (np.sum(out[skip:] ** 2) + 1e-9)))
    records, example = [], None
    for i, item in enumerate(items):
        speech = item["speech"]
        for snr in SNRS:
            mix = mixture(item, snr)
            out = align(run(mix), delay, len(mix))
            sdr_in, stoi_in = inputs[(i, snr)]
            records.append((rate, name, i, item["kind"], item["narrow"], snr,
                            si_sdr(speech[skip:], out[skip:]) - sdr_in, stoi_in,
                            stoi(speech[skip:], out[skip:], rate)))
            if i == 0 and snr == 0 and rate == 48000 and name.startswith("murel"):
                example = (mix, out, speech)
    print(f"{rate} Hz {name}: done (delay {delay:.3f} samples)", flush=True)
    return {"records": records, "clean": (rate, name, pres), "atten": (rate, name, atten),
            "delay": (rate, name, delay), "example": ((rate, name), example)}


def evaluate(sets, lib, speex, webrtc, jobs):
    """Every system at every rate, `jobs` processes."""
    import multiprocessing as mp
    SETS.update(sets)
    with mp.get_context("fork").Pool(jobs) as pool:
        inputs = dict(zip(sets, pool.map(input_scores, list(sets))))
        tasks = [(rate, name, inputs[rate], lib, speex, webrtc) for rate in sets
                 for name in systems(rate, lib, speex, webrtc)]
        return pool.starmap(evaluate_system, tasks)


def report(parts, out_dir):
    """results.md: per rate a headline table, the means per SNR, and the means and
    worst clips per noise type."""
    records = [r for p in parts for r in p["records"]]
    clean = {tuple(p["clean"][:2]): p["clean"][2] for p in parts}
    atten = {tuple(p["atten"][:2]): p["atten"][2] for p in parts}
    delays = {tuple(p["delay"][:2]): p["delay"][2] for p in parts}

    def pick(rate, name, snrs=None, kind=None, narrow=None):
        return [r for r in records if r[0] == rate and r[1] == name and (snrs is None or r[5] in snrs)
                and (kind is None or r[3] == kind) and (narrow is None or r[4] == narrow)]

    def imp(rs):
        return [r[6] for r in rs]

    def dstoi(rs):
        return [r[8] - r[7] for r in rs if np.isfinite(r[8] - r[7])]

    main = (-5, 0, 5, 10)
    lines = []
    for rate in RATES:
        names = sorted({r[1] for r in records if r[0] == rate}, key=lambda n: (not n.startswith("murel"), n))
        if not names:
            continue
        clips = len({r[2] for r in records if r[0] == rate})
        lines.append(f"\n### {rate} Hz ({clips} clips)\n")
        lines.append("| | " + " | ".join(names) + " |")
        lines.append("|---|" + "---|" * len(names))
        rows = [
            ("SI-SDR improvement, mean of -5..10 dB", lambda n: np.mean(imp(pick(rate, n, main)))),
            ("worst clip at -5..10 dB", lambda n: np.min(imp(pick(rate, n, main)))),
            ("SI-SDR improvement at 20 dB", lambda n: np.mean(imp(pick(rate, n, (20,))))),
            ("STOI change, mean of -5..5 dB", lambda n: np.mean(dstoi(pick(rate, n, (-5, 0, 5))))),
            ("STOI change, worst SNR", lambda n: min(np.mean(dstoi(pick(rate, n, (s,)))) for s in SNRS)),
            ("clean speech SI-SDR, mean", lambda n: np.mean(clean[(rate, n)])),
            ("clean speech SI-SDR, worst clip", lambda n: np.min(clean[(rate, n)])),
            # Muted clips read 100 dB and more: the median is the typical clip.
            ("noise attenuation (no talkers), median", lambda n: np.median(atten[(rate, n)])),
            ("noise attenuation (no talkers), worst clip", lambda n: np.min(atten[(rate, n)])),
        ]
        for label, f in rows:
            fmt = "{:+.3f}" if label.startswith("STOI") else "{:.2f}"
            lines.append(f"| {label} | " + " | ".join(fmt.format(f(n)) for n in names) + " |")
        lines.append("| delay found (samples) | " + " | ".join(f"{delays[(rate, n)]:.2f}" for n in names) + " |")

        lines.append("\nPer SNR: SI-SDR improvement (dB) / STOI change / STOI of the output\n")
        lines.append("| SNR (dB) | input STOI | " + " | ".join(names) + " |")
        lines.append("|---|---|" + "---|" * len(names))
        for snr in SNRS:
            st_in = np.nanmean([r[7] for r in pick(rate, names[0], (snr,))])
            cells = []
            for n in names:
                rs = pick(rate, n, (snr,))
                cells.append(f"{np.mean(imp(rs)):.2f} / {np.mean(dstoi(rs)):+.3f} / {np.nanmean([r[8] for r in rs]):.2f}")
            lines.append(f"| {snr} | {st_in:.2f} | " + " | ".join(cells) + " |")

        lines.append("\nPer noise type at -5..10 dB: mean SI-SDR improvement (worst clip) / STOI change\n")
        lines.append("| noise | " + " | ".join(names) + " |")
        lines.append("|---|" + "---|" * len(names))
        groups = [(k, dict(kind=k)) for k in NOISE_TYPES]
        if any(r[4] for r in records if r[0] == rate):
            groups.append(("narrow-band input", dict(narrow=True)))
        for label, sel in groups:
            cells = []
            for n in names:
                rs = pick(rate, n, main, **sel)
                cells.append(f"{np.mean(imp(rs)):.2f} ({np.min(imp(rs)):.2f}) / {np.mean(dstoi(rs)):+.3f}")
            lines.append(f"| {label} | " + " | ".join(cells) + " |")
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
    p.add_argument("--no-baselines", action="store_true", help="this library only (to compare containers)")
    p.add_argument("--out", default=os.path.join(HERE, "results"))
    p.add_argument("--clips", type=int, default=40)
    p.add_argument("--seconds", type=float, default=8.0)
    p.add_argument("--jobs", type=int, default=3, help="processes (one per system and rate at a time)")
    p.add_argument("--no-stream-start", action="store_true",
                   help="leave out the checks of speech that starts the stream or follows a loud event")
    p.add_argument("--scores", nargs="+", metavar="SCORES.json",
                   help="only write the tables, from the scores.json of earlier runs (a later file's "
                        "systems replace an earlier one's): new containers beside the baselines of a full run")
    args = p.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.scores:
        parts = {}
        for path in args.scores:
            with open(path) as f:
                parts.update({tuple(part["clean"][:2]): part for part in json.load(f)})
        report(list(parts.values()), args.out)
        return
    speex, webrtc = (None, None) if args.no_baselines else build_wrappers()
    lib = None
    if not args.no_murel:
        from murel.bindings import find_library
        lib = find_library(args.lib)
        print(f"library: {lib}")
    sets = make_testset(args.clips, args.seconds)
    parts = evaluate(sets, lib, speex, webrtc, args.jobs)
    with open(os.path.join(args.out, "scores.json"), "w") as f:
        json.dump([{k: v for k, v in p.items() if k != "example"} for p in parts], f)
    report(parts, args.out)
    figure({k: v for k, v in (p["example"] for p in parts) if v is not None}, args.out)
    if lib and not args.no_stream_start:
        import stream_start
        starts = stream_start.evaluate(lib, args.jobs)
        with open(os.path.join(args.out, "stream_start.json"), "w") as f:
            json.dump(starts, f)
        text = stream_start.report(starts)
        with open(os.path.join(args.out, "stream_start.md"), "w") as f:
            f.write(text)
        print(text)


if __name__ == "__main__":
    main()
