#!/usr/bin/python3
"""Held-out checks that a filter keeps a talker whatever the stream held before.

Four test sets beside quality_bench.py's mixtures, from the same held-out pools
(heldout.py):

- Speech that starts the stream: mixtures cut at their speech onset (a recording that
  starts mid-sentence, a call whose talker is already speaking) against the same mixture
  with 0.3 to 0.8 s of its own noise before the onset. Score per clip: the speech kept in
  the first second after the onset, as the energy of the output's projection on the clean
  speech, cut against lead-in, in dB (0: the lead-in makes no difference; negative: the
  cut stream loses speech).
- Speech that starts the stream mid-word in hard noise: as above, but the stream opens
  within 10 ms of a point where the talker is speaking (inside a word, at full level) in
  impulsive broadband noise (steps on gravel), an engine, pink noise or mains hum at -5,
  0 or 5 dB SNR; the lead-in is the 0.3 to 0.8 s of the same stream before the cut.
- Speech after a loud event: a full-scale or near-full-scale square wave, DC step or
  noise burst of 0.2 or 2 s (and an ordinary knock as a control), then 0.5 to 60 s of
  digital silence or a -60 dBFS floor, then speech in noise (10 dB SNR). Score per second
  of the following speech (seconds that are mostly a pause are not scored): kept speech
  against a fresh filter, which gets the same stream with the event replaced by the
  floor, in dB (-99.9: muted).
- Speech after an everyday sound: a ringtone with its cadence (440 + 480 Hz, 0.4 s on,
  0.2 s off, 0.4 s on, 2 s off), a held chord, a recorded stretch of music (2 s each) or
  a 1 kHz square alarm (1 s), at -20, -12 or -6 dBFS, then nothing, digital silence, a
  -60 dBFS floor or the talker's own room noise (0.5 to 3 s), then the talker in that
  noise. Scored as after a loud event.

    stream_start.py [--lib build/release/libmurel.so] [--jobs 3] [--out DIR]

quality_bench.py runs these too and puts their figures in its tables.
"""

import argparse
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from heldout import (NOISE_TYPES, RATE_POOLS, bench_noise, held_out, mode_names, run_murel,  # noqa: E402
                     system_name, to_rate)
from mixtures import RING_TONES, rms  # noqa: E402

ONSET_SNRS = (-5, 0, 5, 10)
ONSET_LOSS_DB = -3.0  # a clip that loses more than this counts as muted at its start
HARD_ONSET_NOISES = ("footsteps", "engine", "pink", "hum")
HARD_ONSET_SNRS = (-5, 0, 5)
EVENT_SPEECH_SECONDS = 4
# Loud events: (name, kind, peak dBFS, seconds); the knock is the control that must do no harm.
EVENTS = [(f"{kind} {level} dBFS {sec} s", kind, level, sec)
          for kind in ("square", "dc", "noise") for level in (0, -3) for sec in (0.2, 2.0)]
EVENTS.append(("knock", "knock", 0, 0.15))
# What separates the event from the speech: (name, floor dBFS or None for digital zero, seconds).
GAPS = [("silence 0.5 s", None, 0.5), ("silence 3 s", None, 3.0), ("silence 60 s", None, 60.0),
        ("-60 dBFS floor 0.5 s", -60, 0.5), ("-60 dBFS floor 3 s", -60, 3.0)]
EVENT_ITEMS = 3  # speech clips per event and gap
# Everyday sounds: (kind, seconds) at each level of CUE_LEVELS (RMS dBFS while sounding).
CUES = (("ringtone", 2.0), ("chord", 2.0), ("music", 2.0), ("alarm", 1.0))
CUE_LEVELS = (-20, -12, -6)
# What follows an everyday sound: (name, "silence" | "floor" | "noise", seconds).
CUE_GAPS = (("nothing", "noise", 0.0), ("silence 0.5 s", "silence", 0.5), ("silence 2 s", "silence", 2.0),
            ("-60 dBFS floor 0.5 s", "floor", 0.5), ("own noise 0.5 s", "noise", 0.5),
            ("own noise 3 s", "noise", 3.0))
CUE_ITEMS = 3
MUTED_DB = -99.9  # kept-speech losses are shown down to this (a muted second)


def _speech_from_onset(src, rng, n):
    """n samples of held-out speech with pauses whose first sample is speech."""
    while True:
        x = src.speech_track(rng, n + src.rate)
        nz = np.flatnonzero(np.abs(x) > 1e-4 * (rms(x) + 1e-12))
        if nz.size:
            return x[nz[0]:nz[0] + n]


def make_onset_set(clips=40, seconds=3.0, seed=4242):
    """Per rate: clips of (speech from its onset, unit noise over lead + speech, lead in samples, SNR)."""
    sets = {}
    for rate, pool_rate, src, rng in held_out(seed):
        n = int(seconds * pool_rate)
        items = []
        for i in range(clips):
            kind = NOISE_TYPES[i % len(NOISE_TYPES)]
            lead = int(rng.uniform(0.3, 0.8) * pool_rate)
            speech = np.concatenate([np.zeros(lead, np.float32), _speech_from_onset(src, rng, n)])
            noise = bench_noise(src, rng, lead + n, pool_rate, kind)
            speech, noise = to_rate(speech, rate, pool_rate), to_rate(noise, rate, pool_rate)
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


def make_hard_onset_set(clips=24, seconds=3.0, seed=4343):
    """Per rate: streams cut within 10 ms before a point where the talker is speaking,
    with the 0.3 to 0.8 s of the same stream before the cut as the lead-in."""
    sets = {}
    for rate, pool_rate, src, rng in held_out(seed):
        n = int(seconds * pool_rate)
        items = []
        for i in range(clips):
            kind = HARD_ONSET_NOISES[i % len(HARD_ONSET_NOISES)]
            snr = HARD_ONSET_SNRS[(i // len(HARD_ONSET_NOISES)) % len(HARD_ONSET_SNRS)]
            lead = int(rng.uniform(0.3, 0.8) * pool_rate)
            loud = np.empty(0)
            while not loud.size:
                track = _speech_from_onset(src, rng, 2 * pool_rate + n)
                # A cut inside a word: where the short-time level is near the talker's own.
                env = np.sqrt(np.convolve(track.astype(np.float64) ** 2, np.ones(320) / 320, mode="same"))
                loud = np.flatnonzero(env[lead + pool_rate // 100:2 * pool_rate] > 0.7 * rms(track)) \
                    + lead + pool_rate // 100
            cut = int(loud[rng.integers(loud.size)]) - int(rng.uniform(0, 0.01) * pool_rate)
            speech = track[cut - lead:cut + n]
            noise = bench_noise(src, rng, lead + n, pool_rate, kind)
            speech, noise = to_rate(speech, rate, pool_rate), to_rate(noise, rate, pool_rate)
            lead = int(round(lead * rate / pool_rate))
            level = 10 ** (rng.uniform(-36, -18) / 20) * 32768 / max(rms(speech[np.abs(speech) > 0]), 1e-6)
            speech = speech * level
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


def _cue(src, rng, kind, seconds, rate, pool_rate):
    """An everyday sound of unit RMS while it sounds, at the test rate."""
    n = int(seconds * rate)
    t = np.arange(n) / rate
    if kind == "ringtone":
        tones, cadence = RING_TONES[0]
        period = sum(cadence)
        phase = t % period
        on = (phase < cadence[0]) | ((phase >= cadence[0] + cadence[1]) & (phase < sum(cadence[:3])))
        x = sum(np.sin(2 * np.pi * f * t) for f in tones) * on
        return x / rms(x[on])
    if kind == "chord":  # C major with a few harmonics, held
        x = sum(np.sin(2 * np.pi * f * h * t) / h for f in (261.6, 329.6, 392.0) for h in (1, 2, 3))
    elif kind == "music":
        x = to_rate(bench_noise(src, rng, int(seconds * pool_rate), pool_rate, "music"), rate, pool_rate)[:n]
    else:  # a 1 kHz square alarm
        x = np.sign(np.sin(2 * np.pi * 1000 * t) + 1e-9)
    return x / max(rms(x), 1e-9)


def _talker_items(src, rng, rate, pool_rate, count, lead_seconds=0.0):
    """(speech, noise at 10 dB SNR) items; the noise starts lead_seconds before the speech."""
    n = int(EVENT_SPEECH_SECONDS * pool_rate)
    lead = int(lead_seconds * rate)
    items = []
    for i in range(count):
        kind = ("stationary", "ambience", "music")[i % 3]
        speech = to_rate(_speech_from_onset(src, rng, n), rate, pool_rate)
        noise = to_rate(bench_noise(src, rng, n + int(lead_seconds * pool_rate), pool_rate, kind),
                        rate, pool_rate)[:lead + len(speech)]
        level = 10 ** (rng.uniform(-32, -20) / 20) * 32768 / max(rms(speech[np.abs(speech) > 0]), 1e-6)
        speech = speech * level
        noise = noise / max(rms(noise), 1e-9) * rms(speech) * 10 ** (-10 / 20)
        items.append((speech, noise))
    return items


def make_event_set(seed=5151):
    """Per rate: speech items (speech, noise at 10 dB SNR) and the streams that precede them."""
    sets = {}
    for rate, pool_rate, src, rng in held_out(seed):
        speech_items = _talker_items(src, rng, rate, pool_rate, EVENT_ITEMS)
        floor = {}
        for _, db, seconds in GAPS:
            if db is not None and (db, seconds) not in floor:
                floor[(db, seconds)] = rng.normal(size=int(seconds * rate)) * 32768 * 10 ** (db / 20)
        events = {name: _event(rng, kind, level, sec, rate) for name, kind, level, sec in EVENTS}
        sets[rate] = {"speech": speech_items, "floor": floor, "events": events}
    return sets


def make_cue_set(seed=5252):
    """Per rate: talkers whose room noise runs 5 s before them, and the everyday sounds."""
    sets = {}
    # The room noise runs under the longest sound and the longest gap before the talker.
    longest = max(sec for _, _, sec in CUE_GAPS) + max(sec for _, sec in CUES)
    for rate, pool_rate, src, rng in held_out(seed):
        talkers = _talker_items(src, rng, rate, pool_rate, CUE_ITEMS, lead_seconds=longest)
        cues = {kind: _cue(src, rng, kind, sec, rate, pool_rate) for kind, sec in CUES}
        floor = rng.normal(size=int(longest * rate)) * 32768 * 10 ** (-60 / 20)
        sets[rate] = {"talkers": talkers, "cues": cues, "floor": floor, "lead": int(longest * rate)}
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
                worst = min(worst, worst_second(y, y0, speech))
            result[(name, gap_name)] = worst
    return result


def worst_second(y, y0, speech):
    """The worst second of speech in y against y0 (dB of kept speech); seconds that are
    mostly a pause are not scored."""
    rate = len(speech) // EVENT_SPEECH_SECONDS
    seconds = [slice(k * rate, (k + 1) * rate) for k in range(EVENT_SPEECH_SECONDS)]
    energy = [float(np.mean(speech[sl] ** 2)) for sl in seconds]
    return min(max(kept(y[sl], speech[sl]) - kept(y0[sl], speech[sl]), MUTED_DB)
               for sl, e in zip(seconds, energy) if e >= 0.25 * np.mean(energy))


def score_cues(rate, run, data):
    """{(cue, level, gap): worst second of the following speech against a fresh filter
    (dB)}. The fresh filter gets the same gap and talker without the sound."""
    result = {}
    lead = data["lead"]
    for gap_name, fill, seconds in CUE_GAPS:
        g = int(seconds * rate)
        streams = []
        for speech, noise in data["talkers"]:
            if fill == "noise":
                before = noise[lead - g:lead]
                sounding = lambda cue, noise=noise, g=g: cue + noise[lead - g - len(cue):lead - g]
            else:
                before = np.zeros(g) if fill == "silence" else data["floor"][:g]
                sounding = lambda cue: cue
            talk = speech + noise[lead:]
            y0 = run(np.clip(np.concatenate([before, talk]), -32768, 32767))[g:]
            streams.append((speech, before, talk, sounding, y0))
        for kind, _ in CUES:
            for level in CUE_LEVELS:
                cue = data["cues"][kind] * 32768 * 10 ** (level / 20)
                worst = np.inf
                for speech, before, talk, sounding, y0 in streams:
                    pre = np.concatenate([sounding(cue), before])
                    y = run(np.clip(np.concatenate([pre, talk]), -32768, 32767))[len(pre):]
                    worst = min(worst, worst_second(y, y0, speech))
                result[(kind, level, gap_name)] = worst
    return result


def evaluate_one(rate, mode, lib, onset_items, hard_items, event_data, cue_data):
    run = lambda x: run_murel(x, rate, mode, lib)  # noqa: E731
    onset = score_onset(rate, run, onset_items)
    hard = score_onset(rate, run, hard_items)
    events = score_events(rate, run, event_data)
    cues = score_cues(rate, run, cue_data)
    name = system_name(mode)
    print(f"{rate} Hz {name}: stream-start checks done", flush=True)
    return {"rate": rate, "system": name, "onset": onset,
            "hard_onset": [[it["kind"], it["snr"], v] for it, v in zip(hard_items, hard)],
            "events": [[e, g, v] for (e, g), v in events.items()],
            "cues": [[c, lv, g, v] for (c, lv, g), v in cues.items()]}


def evaluate(lib, jobs=3, only=None):
    """Every rate and mode, or only the systems named as "RATE:murel-vi" / "RATE:murel-tel"."""
    import multiprocessing as mp
    onset_sets = make_onset_set()
    hard_sets = make_hard_onset_set()
    event_sets = make_event_set()
    cue_sets = make_cue_set()
    tasks = [(rate, mode, lib, onset_sets[rate], hard_sets[rate], event_sets[rate], cue_sets[rate])
             for rate, _ in RATE_POOLS for mode in mode_names(rate)
             if not only or f"{rate}:{system_name(mode)}" in only]
    with mp.get_context("fork").Pool(jobs) as pool:
        return pool.starmap(evaluate_one, tasks)


def summary(part):
    """Headline figures of one system: the onset sets' mean, worst clip and clips below
    -3 dB, the worst second after a loud event and after an everyday sound (with its
    case), and the worst second after a knock."""
    onset = np.array(part["onset"])
    events = [e for e in part["events"] if e[0] != "knock"]
    worst = min(events, key=lambda e: e[2])
    knock = min(e[2] for e in part["events"] if e[0] == "knock")
    out = {"onset_mean": float(np.mean(onset)), "onset_worst": float(np.min(onset)),
           "onset_muted": int(np.sum(onset < ONSET_LOSS_DB)), "clips": int(onset.size),
           "event_worst": float(worst[2]), "event_worst_case": f"{worst[0]}, {worst[1]}",
           "knock_worst": float(knock)}
    if part.get("hard_onset"):
        hard = np.array([h[2] for h in part["hard_onset"]])
        case = min(part["hard_onset"], key=lambda h: h[2])
        out.update(hard_mean=float(np.mean(hard)), hard_worst=float(np.min(hard)),
                   hard_muted=int(np.sum(hard < ONSET_LOSS_DB)), hard_clips=int(hard.size),
                   hard_worst_case=f"{case[0]} {case[1]} dB")
    if part.get("cues"):
        case = min(part["cues"], key=lambda c: c[3])
        out.update(cue_worst=float(case[3]), cue_worst_case=f"{case[0]} {case[1]} dBFS, {case[2]}")
    return out


def _table(parts, label, keys, cell):
    """A table of the worst second per key (the first column) over the systems."""
    lines = [f"| {label} | " + " | ".join(f"{p['rate']} {p['system']}" for p in parts) + " |",
             "|---|" + "---|" * len(parts)]
    for key in keys:
        lines.append(f"| {key} | " + " | ".join(cell(p, key) for p in parts) + " |")
    return lines


def report(parts):
    lines = ["| | " + " | ".join(f"{p['rate']} Hz {p['system']}" for p in parts) + " |",
             "|---|" + "---|" * len(parts)]
    sums = [summary(p) for p in parts]
    rows = [
        ("speech that starts the stream, first second vs lead-in (dB): mean",
         lambda s: f"{s['onset_mean']:.2f}"),
        ("... worst clip", lambda s: f"{s['onset_worst']:.2f}"),
        ("... clips below -3 dB", lambda s: f"{s['onset_muted']} of {s['clips']}"),
        ("speech that starts the stream mid-word in hard noise (dB): mean",
         lambda s: f"{s['hard_mean']:.2f}" if "hard_mean" in s else "-"),
        ("... worst clip", lambda s: f"{s['hard_worst']:.2f}" if "hard_worst" in s else "-"),
        ("... its noise and SNR", lambda s: s.get("hard_worst_case", "-")),
        ("... clips below -3 dB", lambda s: f"{s['hard_muted']} of {s['hard_clips']}" if "hard_muted" in s else "-"),
        ("speech after a loud event, worst second vs a fresh filter (dB)", lambda s: f"{s['event_worst']:.2f}"),
        ("... its event and gap", lambda s: s["event_worst_case"]),
        ("speech after a ringtone, chord, music or alarm, worst second vs a fresh filter (dB)",
         lambda s: f"{s['cue_worst']:.2f}" if "cue_worst" in s else "-"),
        ("... its sound, level and gap", lambda s: s.get("cue_worst_case", "-")),
        ("speech after a knock (control), worst second (dB)", lambda s: f"{s['knock_worst']:.2f}"),
    ]
    for label, f in rows:
        lines.append(f"| {label} | " + " | ".join(f(s) for s in sums) + " |")

    def worst(p, field, match, at):
        values = [e[at] for e in p.get(field, []) if match(e)]
        return f"{min(values):.1f}" if values else "-"

    lines.append("\nWorst second after each loud event (dB against a fresh filter), worst over the gaps:\n")
    lines += _table(parts, "event", [e[0] for e in EVENTS],
                    lambda p, k: worst(p, "events", lambda e: e[0] == k, 2))
    lines.append("\nWorst second per gap (dB against a fresh filter), worst over the loud events:\n")
    lines += _table(parts, "gap", [g[0] for g in GAPS],
                    lambda p, k: worst(p, "events", lambda e: e[1] == k and e[0] != "knock", 2))
    lines.append("\nMid-word stream starts in hard noise, worst clip per noise (dB against a lead-in):\n")
    lines += _table(parts, "noise", HARD_ONSET_NOISES,
                    lambda p, k: worst(p, "hard_onset", lambda h: h[0] == k, 2))
    lines.append("\nWorst second after each everyday sound and level (dB against a fresh filter), "
                 "worst over what follows it:\n")
    lines += _table(parts, "sound", [f"{c} {lv} dBFS" for c, _ in CUES for lv in CUE_LEVELS],
                    lambda p, k: worst(p, "cues", lambda c: f"{c[0]} {c[1]} dBFS" == k, 3))
    lines.append("\nWorst second per what follows the everyday sound, worst over the sounds and levels:\n")
    lines += _table(parts, "then", [g[0] for g in CUE_GAPS],
                    lambda p, k: worst(p, "cues", lambda c: c[2] == k, 3))
    return "\n".join(lines) + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--lib", default=None)
    p.add_argument("--jobs", type=int, default=3)
    p.add_argument("--out", default=None, help="folder for stream_start.json and stream_start.md")
    p.add_argument("--scores", nargs="+", help="only report, from earlier stream_start.json files")
    p.add_argument("--only", nargs="+", metavar="RATE:SYSTEM",
                   help="score only these, e.g. 48000:murel-vi 16000:murel-tel")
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
        parts = evaluate(lib, args.jobs, args.only)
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
