#!/usr/bin/python3
"""Synthetic ringtones for training and testing the ringtone detector.

`render(rng, seconds, rate)` returns (samples float32 in [-1, 1], on-mask bool per sample):
one ringtone of a random family, level-normalised to a peak of about 0.9, and where it
sounds. Families:

- cadence: the ring-back / ringing tones of the national telephone networks (dual or
  single tones, amplitude-modulated for some countries) with their on/off cadences;
- trill: the electronic ringer of desk phones, two tones alternating 10 to 25 times a second;
- bell: a mechanical bell struck 15 to 25 times a second (inharmonic partials, fast decay);
- melodic: a short motif of notes repeated (sine, square-ish, FM bell or marimba timbres);
- chirp: groups of short frequency sweeps, like bird-call ringtones.

Frequencies and timings vary randomly around their nominal values.
"""

import numpy as np

# (tones in Hz, modulation in Hz or 0, cadence on/off pairs in seconds)
CADENCES = {
    "north-america": ((440, 480), 0, [(2.0, 4.0)]),
    "uk": ((400, 450), 0, [(0.4, 0.2), (0.4, 2.0)]),
    "australia": ((400, 425), 17, [(0.4, 0.2), (0.4, 2.0)]),
    "cept": ((425,), 0, [(1.0, 4.0)]),
    "spain": ((425,), 0, [(1.5, 3.0)]),
    "france": ((440,), 0, [(1.5, 3.5)]),
    "japan": ((400,), 16, [(1.0, 2.0)]),
    "russia": ((425,), 0, [(0.8, 3.2)]),
    "india": ((400,), 25, [(0.4, 0.2), (0.4, 2.0)]),
    "china": ((450,), 0, [(1.0, 4.0)]),
    "italy": ((425,), 0, [(1.0, 4.0)]),
    "germany-old": ((425,), 0, [(1.0, 4.0)]),
}
FAMILIES = ("cadence", "trill", "bell", "melodic", "chirp")
FAMILY_WEIGHTS = (0.4, 0.15, 0.15, 0.18, 0.12)


def _cadence_mask(rng, n, rate, pattern, scale):
    mask = np.zeros(n, bool)
    period = sum(on + off for on, off in pattern) * scale
    t = -rng.uniform(0, period)  # start anywhere in the cycle
    while t < n / rate:
        for on, off in pattern:
            a, b = int(max(t, 0) * rate), int(max(t + on * scale, 0) * rate)
            mask[a:min(b, n)] = True
            t += (on + off) * scale
    return mask


def _ramp(mask, rate, ms=8.0):
    """Soft on/off edges for a boolean gate."""
    k = max(1, int(rate * ms / 1000))
    kernel = np.hanning(2 * k + 1)
    kernel /= kernel.sum()
    return np.convolve(mask.astype(np.float32), kernel, mode="same").astype(np.float32)


def cadence(rng, n, rate):
    name = list(CADENCES)[rng.integers(len(CADENCES))]
    tones, mod, pattern = CADENCES[name]
    t = np.arange(n) / rate
    x = np.zeros(n, np.float32)
    for f in tones:
        f *= rng.uniform(0.98, 1.02)
        x += np.sin(2 * np.pi * f * t + rng.uniform(0, 2 * np.pi)).astype(np.float32)
    if mod:
        x *= (0.5 + 0.5 * np.sin(2 * np.pi * mod * rng.uniform(0.95, 1.05) * t)).astype(np.float32)
    if rng.random() < 0.3:  # a cheap ringer: some harmonic distortion
        x = np.tanh(x * rng.uniform(1.5, 4.0)).astype(np.float32)
    mask = _cadence_mask(rng, n, rate, pattern, rng.uniform(0.9, 1.1))
    return x * _ramp(mask, rate), mask


def trill(rng, n, rate):
    f1 = rng.uniform(600, 2000)
    f2 = f1 * rng.uniform(1.15, 1.6)
    switch = rng.uniform(10, 25)
    t = np.arange(n) / rate
    sel = (np.floor(t * switch * 2) % 2).astype(bool)
    phase = 2 * np.pi * np.cumsum(np.where(sel, f2, f1)) / rate
    x = np.sign(np.sin(phase)) * 0.3 + np.sin(phase) * 0.7 if rng.random() < 0.5 else np.sin(phase)
    on, off = rng.uniform(0.6, 2.0), rng.uniform(0.3, 4.0)
    pattern = [(on, off)] if rng.random() < 0.6 else [(on / 2, 0.2), (on / 2, off)]
    mask = _cadence_mask(rng, n, rate, pattern, 1.0)
    return (x * _ramp(mask, rate)).astype(np.float32), mask


def bell(rng, n, rate):
    f0 = rng.uniform(600, 1800)
    partials = [1.0, 2.76, 5.40, 8.93][: rng.integers(2, 5)]
    strike = 1.0 / rng.uniform(14, 26)
    decay = rng.uniform(0.02, 0.08)
    t = np.arange(n) / rate
    since = np.mod(t, strike)
    env = np.exp(-since / decay)
    x = np.zeros(n, np.float32)
    for i, p in enumerate(partials):
        if f0 * p < rate / 2 - 200:
            x += (np.sin(2 * np.pi * f0 * p * t) * env * 0.7 ** i).astype(np.float32)
    pattern = [(rng.uniform(0.8, 2.0), rng.uniform(0.5, 4.0))]
    mask = _cadence_mask(rng, n, rate, pattern, 1.0)
    return (x * _ramp(mask, rate)).astype(np.float32), mask


def _note(rng, f, length, rate, timbre):
    t = np.arange(length) / rate
    if timbre == "sine":
        x = np.sin(2 * np.pi * f * t)
        env = np.minimum(1, t / 0.005) * np.exp(-t / rng.uniform(0.2, 1.0))
    elif timbre == "square":
        x = sum(np.sin(2 * np.pi * f * k * t) / k for k in (1, 3, 5, 7) if f * k < rate / 2)
        env = np.minimum(1, t / 0.003) * np.clip(1.2 - t / (length / rate), 0, 1)
    elif timbre == "fm":
        x = np.sin(2 * np.pi * f * t + rng.uniform(1, 4) * np.exp(-t / 0.1) * np.sin(2 * np.pi * f * 3.5 * t))
        env = np.exp(-t / rng.uniform(0.15, 0.5))
    else:  # marimba
        x = np.sin(2 * np.pi * f * t) + 0.4 * np.sin(2 * np.pi * f * 4 * t) * np.exp(-t / 0.02)
        env = np.exp(-t / rng.uniform(0.08, 0.25))
    return (x * env).astype(np.float32)


def melodic(rng, n, rate):
    scale = np.array([0, 2, 4, 7, 9, 12, 14, 16, 19])
    base = rng.uniform(330, 880)
    beat = rng.uniform(0.08, 0.25)
    motif = [(int(rng.choice(scale)), int(rng.integers(1, 3))) for _ in range(rng.integers(4, 10))]
    timbre = rng.choice(["sine", "square", "fm", "marimba"])
    rest = rng.uniform(0.0, 1.5)
    x = np.zeros(n, np.float32)
    mask = np.zeros(n, bool)
    pos = -int(rng.uniform(0, 1.0) * rate)
    while pos < n:
        for step, beats in motif:
            length = int(beats * beat * rate)
            note = _note(rng, base * 2 ** (step / 12), length + int(0.1 * rate), rate, timbre)
            a, b = max(pos, 0), min(pos + len(note), n)
            if b > a:
                x[a:b] += note[a - pos:b - pos]
                mask[a:min(pos + length, n)] = True
            pos += length
        pos += int(rest * rate)
    return x, mask


def chirp(rng, n, rate):
    x = np.zeros(n, np.float32)
    mask = np.zeros(n, bool)
    lo, hi = rng.uniform(1200, 2500), rng.uniform(2800, 5000)
    count = int(rng.integers(2, 6))
    dur, gap = rng.uniform(0.03, 0.12), rng.uniform(0.03, 0.12)
    pause = rng.uniform(0.2, 1.5)
    up = rng.random() < 0.5
    pos = -int(rng.uniform(0, 1.0) * rate)
    while pos < n:
        for _ in range(count):
            length = int(dur * rate)
            t = np.arange(length) / rate
            f = np.linspace(lo, hi, length) if up else np.linspace(hi, lo, length)
            s = (np.sin(2 * np.pi * np.cumsum(f) / rate) * np.hanning(length)).astype(np.float32)
            a, b = max(pos, 0), min(pos + length, n)
            if b > a:
                x[a:b] += s[a - pos:b - pos]
                mask[a:b] = True
            pos += length + int(gap * rate)
        pos += int(pause * rate)
    return x, mask


def _close_gaps(mask, rate, seconds=0.3):
    """Silences shorter than `seconds` inside a ringtone count as ringing (notes, trills)."""
    limit = int(seconds * rate)
    idx = np.nonzero(mask)[0]
    if idx.size == 0:
        return mask
    out = mask.copy()
    gaps = np.nonzero(np.diff(idx) > 1)[0]
    for g in gaps:
        a, b = idx[g] + 1, idx[g + 1]
        if b - a <= limit:
            out[a:b] = True
    return out


def render(rng, seconds, rate=16000, family=None):
    n = int(seconds * rate)
    if family is None:
        family = FAMILIES[rng.choice(len(FAMILIES), p=FAMILY_WEIGHTS)]
    x, mask = globals()[family](rng, n, rate)
    peak = float(np.max(np.abs(x))) if n else 0.0
    if peak > 0:
        x = x * (0.9 / peak)
    return x.astype(np.float32), _close_gaps(mask, rate), family
