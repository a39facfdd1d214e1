#!/usr/bin/python3
"""What the quality benchmark and the stream-start checks share: the rates and the pools
they are drawn from, the noise types of the test sets, resampling to a test rate, and
running this library's filter as the denoise command runs it.

Every clip comes from the held-out part of the training sources (speakers, languages,
scenes and noise files that training never saw; tools/train/prepare_data.py).
"""

import os
import sys

import numpy as np
from scipy.signal import resample_poly

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
sys.path.insert(0, os.path.join(ROOT, "python"))
from mixtures import MUSIC_SOURCES, MixtureSource, colored_noise, low_frequency_noise, rms  # noqa: E402

# (test rate, rate of the pool its clips are drawn from).
RATE_POOLS = ((48000, 32000), (16000, 16000), (8000, 16000))
RATES = tuple(rate for rate, _ in RATE_POOLS)

# Noise types of the test sets. Recorded noise comes from the held-out noise files; the
# low-frequency kinds are loud and narrow, where a band-gain network that reads a
# narrow-band talker as noise mutes speech with it.
NOISE_TYPES = ("ambience", "music", "babble", "talker", "stationary", "hum", "brown", "engine")
SPEECH_NOISE = ("babble", "talker")


def held_out(seed):
    """(rate, pool rate, held-out source, generator) of every test rate, seeded per rate."""
    for rate, pool_rate in RATE_POOLS:
        yield rate, pool_rate, MixtureSource(pool_rate, "test"), np.random.default_rng(seed + rate)


def footsteps(rng, n, rate):
    """Impulsive broadband noise: steps on gravel, each a crunch of many short clicks
    over 60 to 200 ms, 1.2 to 2.5 steps a second, over a faint hiss."""
    x = 1e-3 * rng.normal(size=n)
    pos = int(rng.uniform(0, 0.4) * rate)
    while pos < n:
        length = int(rng.uniform(0.06, 0.2) * rate)
        m = min(length, n - pos)
        grains = (rng.random(m) < 0.08) * rng.normal(size=m)
        env = np.exp(-np.arange(m) / (0.35 * length)) * rng.uniform(0.5, 1.0)
        x[pos:pos + m] += np.convolve(grains, np.exp(-np.arange(32) / 4.0), mode="same") * env
        pos += int(rate / rng.uniform(1.2, 2.5))
    return x


def bench_noise(src, rng, n, rate, kind):
    """Unit-RMS noise of one type at the pool rate."""
    if kind in ("ambience", "music"):
        names = [s for s in src.noise.sources if (s in MUSIC_SOURCES) == (kind == "music")]
        x, _ = src.noise.segment(rng, n, names[rng.integers(len(names))])
    elif kind == "babble":
        x = sum(src.speech_track(rng, n) for _ in range(int(rng.integers(3, 8))))
    elif kind == "talker":
        x = src.speech_track(rng, n)
    elif kind == "stationary":
        x = colored_noise(rng, n, rng.uniform(0.0, 1.2))
    elif kind == "pink":
        x = colored_noise(rng, n, 1.0)
    elif kind == "footsteps":
        x = footsteps(rng, n, rate)
    elif kind == "engine":
        x = low_frequency_noise(rng, n, rate, rng.choice(["engine", "drone"]))
    else:
        x = low_frequency_noise(rng, n, rate, kind)
    return x / max(rms(x), 1e-9)


def to_rate(x, rate, pool_rate):
    """x, drawn from the pool at pool_rate, at the test rate."""
    g = np.gcd(rate, pool_rate)
    return resample_poly(x, rate // g, pool_rate // g)


def mode_names(rate):
    """The library's modes scored at a rate: voice isolation everywhere, telephony at
    the narrow-band rates it is made for."""
    return ["VoiceIsolation"] + (["VoiceIsolationTelephony"] if rate <= 16000 else [])


def system_name(mode):
    return "murel-" + ("vi" if mode == "VoiceIsolation" else "tel")


_DELAYS = {}  # the filter's delay per (rate, mode, library), measured once per process


def run_murel(x, rate, mode, lib):
    """The denoise command's path: frame by frame through the exported interface, the
    output aligned with the input."""
    import murel
    m = murel.OvraMode.VOICE_ISOLATION if mode == "VoiceIsolation" else murel.OvraMode.VOICE_ISOLATION_TELEPHONY
    if (rate, mode, lib) not in _DELAYS:
        _DELAYS[(rate, mode, lib)] = murel.measure_delay(m, rate, 10, lib, exact=True)
    samples = np.clip(np.round(x), -32768, 32767).astype(np.int16)
    return np.array(murel.denoise_samples(samples, m, rate, frame_duration_ms=10, level=100.0, library=lib,
                                          delay=_DELAYS[(rate, mode, lib)]), np.float64)
