#!/usr/bin/python3
"""Held-out checks that a filter keeps a talker whatever the stream held before.

Two test sets beside quality_bench.py's mixtures, from the same held-out pools:

- Speech that starts the stream: mixtures cut at their speech onset (a recording that
  starts mid-sentence, a call whose talker is already speaking) against the same mixture
  with 0.3 to 0.8 s of its own noise before the onset. Score per clip: the speech kept in
  the first second after the onset, as the energy of the output's projection on the clean
  speech, cut against lead-in, in dB (0: the lead-in makes no difference; negative: the
  cut stream loses speech).
- Speech after a loud event: a full-scale or near-full-scale square wave, DC step or
  noise burst of 0.2 or 2 s (and an ordinary knock as a control), then 0.5 to 60 s of
  digital silence or a -60 dBFS floor, then speech in noise (10 dB SNR). Score per second
  of the following speech (seconds that are mostly a pause are not scored): kept speech
  against a fresh filter, which gets the same stream with the event replaced by the
  floor, in dB (-99.9: muted).

    stream_start.py [--lib build/release/libmurel.so] [--jobs 3] [--out DIR]

quality_bench.py runs these too and puts their figures in its tables.
"""

import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
sys.path.insert(0, os.path.join(ROOT, "python"))

# (rate, pool rate) as quality_bench.py; the modes scored at each rate as there.
RATE_POOLS = ((48000, 32000), (16000, 16000), (8000, 16000))
ONSET_SNRS = (-5, 0, 5, 10)
ONSET_LOSS_DB = -3.0  # a clip that loses more than this counts as muted at its start
EVENT_SPEECH_SECONDS = 4
# Loud events: (name, kind, peak dBFS, seconds); the knock is the control that must do no harm.
EVENTS = [(f"{kind} {level} dBFS {sec} s", kind, level, sec)
          for kind in ("square", "dc", "noise") for level in (0, -3) for sec in (0.2, 2.0)]
EVENTS.append(("knock", "knock", 0, 0.15))
# What separates the event from the speech: (name, floor dBFS or None for digital zero, seconds).
GAPS = [("silence 0.5 s", None, 0.5), ("silence 3 s", None, 3.0), ("silence 60 s", None, 60.0),
        ("-60 dBFS floor 0.5 s", -60, 0.5), ("-60 dBFS floor 3 s", -60, 3.0)]
EVENT_ITEMS = 3  # speech clips per event and gap
MUTED_DB = -99.9  # kept-speech losses are shown down to this (a muted second)


def _speech_from_onset(src, rng, n):
    """n samples of held-out speech with pauses whose first sample is speech."""
    from mixtures import rms
    while True:
        x = src.speech_track(rng, n + src.rate)
        nz = np.flatnonzero(np.abs(x) > 1e-4 * (rms(x) + 1e-12))
        if nz.size:
            return x[nz[0]:nz[0] + n]


def _held_out(seed):
    """(rate, pool rate, held-out source, generator) of every rate, seeded per rate."""
    from mixtures import MixtureSource
    for rate, pool_rate in RATE_POOLS:
        yield rate, pool_rate, MixtureSource(pool_rate, "test"), np.random.default_rng(seed + rate)


def make_onset_set(clips=40, seconds=3.0, seed=4242):
    """Per rate: clips of (speech from its onset, unit noise over lead + speech, lead in samples, SNR)."""
    from mixtures import rms
    import quality_bench as qb
    sets = {}
    for rate, pool_rate, src, rng in _held_out(seed):
        n = int(seconds * pool_rate)
        items = []
        for i in range(clips):
            kind = qb.NOISE_TYPES[i % len(qb.NOISE_TYPES)]
            lead = int(rng.uniform(0.3, 0.8) * pool_rate)
            speech = np.concatenate([np.zeros(lead, np.float32), _speech_from_onset(src, rng, n)])
            noise = qb.bench_noise(src, rng, lead + n, pool_rate, kind)
            speech, noise = qb.to_rate(speech, rate, pool_rate), qb.to_rate(noise, rate, pool_rate)
            lead = int(round(lead * rate / pool_rate))
            voiced = speech[np.abs(speech) > 0]
            # Quiet talkers too: from -40 dBFS, where the level tracker's start value hurts most.
            level = 10 ** (rng.uniform(-40, -18) / 20) * 32768 / max(rms(voiced), 1e-6)
            speech = speech * level
            snr = ONSET_SNRS[i % len(ONSET_SNRS)]
            noise = noise / max(rms(noise), 1e-9) * rms(speech[lead:]) * 10 ** (-snr / 20)
            items.append({"speech": speech, "noise": noise, "lead": lead, "kind": kind, "snr": snr})
        sets[rate] = items
    return sets


def _event(rng, kind, level, seconds, rate):
    n = int(seconds * rate)
    peak = 32767 * 10 ** (level / 20)
    if kind == "square":
        t = np.arange(n) / rate
        return peak * np.sign(np.sin(2 * np.pi * 100 * t) + 1e-9)
    if kind == "dc":
        return np.full(n, peak)
    if kind == "noise":
        return np.clip(rng.normal(size=n) * peak / 3, -32768, 32767)
    # A knock: a decaying white-noise burst at -6 or 0 dBFS.
    peak = 32767 * 10 ** (rng.choice([-6, 0]) / 20)
    n = int(rng.uniform(0.05, 0.3) * rate)
    return np.clip(rng.normal(size=n) * peak / 3 * np.exp(-np.arange(n) / (0.3 * n)), -32768, 32767)


def make_event_set(seed=5151):
    """Per rate: speech items (speech, noise at 10 dB SNR) and the streams that precede them."""
    from mixtures import rms
    import quality_bench as qb
    sets = {}
    for rate, pool_rate, src, rng in _held_out(seed):
        n = int(EVENT_SPEECH_SECONDS * pool_rate)
        speech_items = []
        for i in range(EVENT_ITEMS):
            kind = ("stationary", "ambience", "music")[i % 3]
            speech = qb.to_rate(_speech_from_onset(src, rng, n), rate, pool_rate)
            noise = qb.to_rate(qb.bench_noise(src, rng, n, pool_rate, kind), rate, pool_rate)
            level = 10 ** (rng.uniform(-32, -20) / 20) * 32768 / max(rms(speech[np.abs(speech) > 0]), 1e-6)
            speech = speech * level
            noise = noise / max(rms(noise), 1e-9) * rms(speech) * 10 ** (-10 / 20)
            speech_items.append((speech, noise))
        floor = {}
        for _, db, seconds in GAPS:
            if db is not None and (db, seconds) not in floor:
                floor[(db, seconds)] = rng.normal(size=int(seconds * rate)) * 32768 * 10 ** (db / 20)
        events = {name: _event(rng, kind, level, sec, rate) for name, kind, level, sec in EVENTS}
        sets[rate] = {"speech": speech_items, "floor": floor, "events": events}
    return sets


def kept(out, speech):
    """Energy (dB) of the output's projection on the clean speech."""
    ss = float(np.dot(speech, speech))
    dot = float(np.dot(out, speech))
    if ss <= 0:
        return float("nan")
    return 10 * np.log10(max(dot, 1e-9) ** 2 / ss + 1e-30)


def score_onset(rate, run, items):
    """Per clip: kept speech in the first second, cut stream against lead-in stream (dB)."""
    out = []
    for it in items:
        lead, second = it["lead"], rate
        mix = np.clip(it["speech"] + it["noise"], -32768, 32767)
        with_lead = run(mix)[lead:lead + second]
        cut = run(mix[lead:])[:second]
        s = it["speech"][lead:lead + second]
        out.append(kept(cut, s) - kept(with_lead, s))
    return out


def score_events(rate, run, data):
    """{(event, gap): worst second of the following speech against a fresh filter (dB)}."""
    result = {}
    for gap_name, db, seconds in GAPS:
        gap = np.zeros(int(seconds * rate)) if db is None else data["floor"][(db, seconds)]
        fresh = []
        for speech, noise in data["speech"]:
            y = run(np.clip(np.concatenate([gap, speech + noise]), -32768, 32767))[len(gap):]
            fresh.append(y)
        for name, _, _, _ in EVENTS:
            ev = data["events"][name]
            pre = np.concatenate([ev, gap])
            worst = np.inf
            for (speech, noise), y0 in zip(data["speech"], fresh):
                y = run(np.clip(np.concatenate([pre, speech + noise]), -32768, 32767))[len(pre):]
                seconds = [slice(k * rate, (k + 1) * rate) for k in range(EVENT_SPEECH_SECONDS)]
                energy = [float(np.mean(speech[sl] ** 2)) for sl in seconds]
                for sl, e in zip(seconds, energy):
                    # A second that is mostly a pause holds too little speech to score.
                    if e >= 0.25 * np.mean(energy):
                        worst = min(worst, max(kept(y[sl], speech[sl]) - kept(y0[sl], speech[sl]), MUTED_DB))
            result[(name, gap_name)] = worst
    return result


def run_system(rate, mode, lib):
    import quality_bench as qb
    return lambda x: qb.run_murel(x, rate, mode, lib)


def evaluate_one(rate, mode, lib, onset_items, event_data):
    run = run_system(rate, mode, lib)
    onset = score_onset(rate, run, onset_items)
    events = score_events(rate, run, event_data)
    name = "murel-" + ("vi" if mode == "VoiceIsolation" else "tel")
    print(f"{rate} Hz {name}: stream-start checks done", flush=True)
    return {"rate": rate, "system": name, "onset": onset,
            "events": [[e, g, v] for (e, g), v in events.items()]}


def evaluate(lib, jobs=3):
    import multiprocessing as mp
    import quality_bench as qb
    onset_sets = make_onset_set()
    event_sets = make_event_set()
    tasks = [(rate, mode, lib, onset_sets[rate], event_sets[rate]) for rate, _ in RATE_POOLS
             for mode in qb.mode_names(rate)]
    with mp.get_context("fork").Pool(jobs) as pool:
        return pool.starmap(evaluate_one, tasks)


def summary(part):
    """(mean, worst clip, clips below -3 dB, clips) of the onset set and the worst event
    second with its event and gap, and the worst knock second."""
    onset = np.array(part["onset"])
    events = [e for e in part["events"] if e[0] != "knock"]
    worst = min(events, key=lambda e: e[2])
    knock = min(e[2] for e in part["events"] if e[0] == "knock")
    return {"onset_mean": float(np.mean(onset)), "onset_worst": float(np.min(onset)),
            "onset_muted": int(np.sum(onset < ONSET_LOSS_DB)), "clips": int(onset.size),
            "event_worst": float(worst[2]), "event_worst_case": f"{worst[0]}, {worst[1]}",
            "knock_worst": float(knock)}


def report(parts):
    lines = ["| | " + " | ".join(f"{p['rate']} Hz {p['system']}" for p in parts) + " |",
             "|---|" + "---|" * len(parts)]
    sums = [summary(p) for p in parts]
    rows = [
        ("speech that starts the stream, first second vs lead-in (dB): mean",
         lambda s: f"{s['onset_mean']:.2f}"),
        ("... worst clip", lambda s: f"{s['onset_worst']:.2f}"),
        ("... clips below -3 dB", lambda s: f"{s['onset_muted']} of {s['clips']}"),
        ("speech after a loud event, worst second vs a fresh filter (dB)", lambda s: f"{s['event_worst']:.2f}"),
        ("... its event and gap", lambda s: s["event_worst_case"]),
        ("speech after a knock (control), worst second (dB)", lambda s: f"{s['knock_worst']:.2f}"),
    ]
    for label, f in rows:
        lines.append(f"| {label} | " + " | ".join(f(s) for s in sums) + " |")
    lines.append("\nWorst second after each event (dB against a fresh filter), worst over the gaps:\n")
    lines.append("| event | " + " | ".join(f"{p['rate']} {p['system']}" for p in parts) + " |")
    lines.append("|---|" + "---|" * len(parts))
    for name, _, _, _ in EVENTS:
        cells = [f"{min(e[2] for e in p['events'] if e[0] == name):.1f}" for p in parts]
        lines.append(f"| {name} | " + " | ".join(cells) + " |")
    lines.append("\nWorst second per gap (dB against a fresh filter), worst over the loud events:\n")
    lines.append("| gap | " + " | ".join(f"{p['rate']} {p['system']}" for p in parts) + " |")
    lines.append("|---|" + "---|" * len(parts))
    for gap, _, _ in GAPS:
        cells = [f"{min(e[2] for e in p['events'] if e[1] == gap and e[0] != 'knock'):.1f}" for p in parts]
        lines.append(f"| {gap} | " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lib", default=None)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--out", default=None, help="folder for stream_start.json and stream_start.md")
    p.add_argument("--scores", nargs="+", help="only report, from earlier stream_start.json files")
    args = p.parse_args()
    if args.scores:
        parts = []
        for path in args.scores:
            with open(path) as f:
                parts += json.load(f)
    else:
        from murel.bindings import find_library
        lib = find_library(args.lib)
        print(f"library: {lib}")
        parts = evaluate(lib, args.jobs)
    text = report(parts)
    print(text)
    if args.out:
        os.makedirs(args.out, exist_ok=True)
        if not args.scores:
            with open(os.path.join(args.out, "stream_start.json"), "w") as f:
                json.dump(parts, f)
        with open(os.path.join(args.out, "stream_start.md"), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
