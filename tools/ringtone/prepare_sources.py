#!/usr/bin/python3
"""Decodes the background material of the ringtone detector: speech, noise and music
from the Debian packages that tools/train/fetch_data.sh unpacks.

Writes, for each split (train, test), int16 clips at 16000 Hz back to back with an index:

    $MUREL_DATA_DIR/ringtone/{split}_{kind}.npy    kind: speech, noise, music
    $MUREL_DATA_DIR/ringtone/{split}_{kind}.json   [[source, start, length], ...]

The file lists and the speaker/scene split are those of tools/train/prepare_data.py, so
the held-out part here is held out there too. Only a sample of each source is decoded,
and long files contribute one random excerpt: the detector needs variety, not hours.
Idempotent: existing output is kept. Usage: prepare_sources.py [--jobs N]
"""

import argparse
import json
import os
import subprocess
import sys
from multiprocessing import Pool

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "train"))
import prepare_data  # noqa: E402  (file lists and split rules of the noise models)

RATE = 16000
OUT = os.path.join(prepare_data.DATA_DIR, "ringtone")
MUSIC_SOURCES = {"hedgewars", "0ad-music", "megaglest-music", "colobot", "openclonk"}
PER_SOURCE = {"speech": 160, "noise": 60, "music": 40}
MAX_SECONDS = {"speech": 12.0, "noise": 30.0, "music": 30.0}


def decode(task):
    path, source, kind, split, seed = task
    x = prepare_data.decode(path, RATE)
    if x is None:
        return None
    if kind == "speech":
        x = prepare_data.trim(x, RATE)
    if len(x) < RATE // 4:
        return None
    limit = int(MAX_SECONDS[kind] * RATE)
    if len(x) > limit:
        start = np.random.default_rng(seed).integers(0, len(x) - limit)
        x = x[start:start + limit]
    y = prepare_data.to_int16(x)
    return None if y is None else (source, kind, split, y)


def tasks(rng):
    lists = {"speech": prepare_data.speech_sources(), "noise": [], "music": []}
    for path, source, group, split in prepare_data.noise_sources():
        lists["music" if source in MUSIC_SOURCES else "noise"].append((path, source, group, split))
    out = []
    for kind, entries in lists.items():
        by_source = {}
        for path, source, _, split in entries:
            by_source.setdefault((source, split), []).append(path)
        for (source, split), paths in sorted(by_source.items()):
            paths = sorted(paths)
            take = min(len(paths), PER_SOURCE[kind] if split == "train" else max(8, PER_SOURCE[kind] // 3))
            for p in rng.choice(paths, size=take, replace=False):
                out.append((str(p), source, kind, split, int(rng.integers(1 << 30))))
    return out


def synthetic(rng, count=120):
    """Synthetic speech (espeak-ng), voices split like the noise models' data."""
    folder = os.path.join(OUT, "synth")
    os.makedirs(folder, exist_ok=True)
    lines = prepare_data.texts(count, rng)
    out = []
    for i, text in enumerate(lines):
        voice = prepare_data.ESPEAK_VOICES[i % len(prepare_data.ESPEAK_VOICES)] + "+" + \
            prepare_data.ESPEAK_VARIANTS[i % len(prepare_data.ESPEAK_VARIANTS)]
        path = os.path.join(folder, f"{i}.wav")
        if not os.path.exists(path):
            cmd = ["espeak-ng", "-v", voice, "-p", str(int(rng.integers(20, 80))),
                   "-s", str(int(rng.integers(120, 200))), "-w", path, text]
            if subprocess.run(cmd, capture_output=True).returncode != 0:
                continue
        held = voice.endswith("+f5") or voice.endswith("+m7")
        out.append((path, "espeak", "speech", "test" if held else "train", i))
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=3)
    args = parser.parse_args()
    os.makedirs(OUT, exist_ok=True)
    if os.path.exists(os.path.join(OUT, ".done")):
        print("sources exist in", OUT)
        return 0
    rng = np.random.default_rng(1234)
    work = tasks(rng) + synthetic(rng)
    with Pool(args.jobs) as pool:
        results = pool.map(decode, work, chunksize=4)
    for split in ("train", "test"):
        for kind in ("speech", "noise", "music"):
            clips = [r for r in results if r is not None and r[1] == kind and r[2] == split]
            index, start = [], 0
            for source, _, _, y in clips:
                index.append([source, start, len(y)])
                start += len(y)
            data = np.concatenate([c[3] for c in clips]) if clips else np.zeros(0, np.int16)
            np.save(os.path.join(OUT, f"{split}_{kind}.npy"), data)
            with open(os.path.join(OUT, f"{split}_{kind}.json"), "w") as f:
                json.dump(index, f)
            print(split, kind, f"{len(clips)} clips, {start / RATE / 60:.1f} min")
    open(os.path.join(OUT, ".done"), "w").close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
