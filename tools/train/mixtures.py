#!/usr/bin/python3
"""On-the-fly noisy-speech mixtures at a working rate.

A `MixtureSource` draws clean speech (recorded or synthetic, with pauses, random
equalisation, light reverberation and band-limiting) and noise (recorded, generated,
or babble summed from several voices), mixes them at an SNR from -5 to 30 dB, with
clean-only and noise-only sequences and level jumps, and returns the clean part, the
noise part and their sum in the 16-bit sample scale.
"""

import json
import os

import numpy as np
import scipy.fft
from scipy.signal import fftconvolve

from data_dir import DATA_DIR  # noqa: E402

# Relative weight of each recorded noise source when one is drawn.
NOISE_WEIGHTS = {
    "hedgewars": 1.0, "hedgewars-sfx": 0.4, "0ad-ambient": 2.0, "0ad-music": 1.0, "ufoai": 2.0,
    "megaglest-ambient": 1.0, "megaglest-music": 0.5, "lincity": 1.5, "lmms": 0.8, "tuxtype": 0.3,
    "colobot": 0.6, "openclonk": 0.5, "bucklespring": 1.0,
}
MUSIC_SOURCES = {"hedgewars", "0ad-music", "megaglest-music", "colobot", "openclonk", "lmms"}


class Pool:
    """Clips of one kind and split at one rate, drawn with weights per source."""

    def __init__(self, rate, split, kind, weights=None):
        folder = os.path.join(DATA_DIR, "pools", str(rate))
        self.data = np.load(os.path.join(folder, f"{split}_{kind}.npy"), mmap_mode="r")
        with open(os.path.join(folder, f"{split}_{kind}.json")) as f:
            self.index = json.load(f)
        self.sources = sorted({c[0] for c in self.index})
        self.by_source = {s: [i for i, c in enumerate(self.index) if c[0] == s] for s in self.sources}
        w = np.array([(weights or {}).get(s, 1.0) for s in self.sources], np.float64)
        # Sources without a weight table are drawn by their share of the total length.
        if weights is None:
            w = np.array([sum(self.index[i][3] for i in self.by_source[s]) for s in self.sources], np.float64)
            w = np.sqrt(w)
        self.source_p = w / w.sum()

    def clip(self, rng, source=None):
        if source is None:
            source = self.sources[rng.choice(len(self.sources), p=self.source_p)]
        ids = self.by_source[source]
        c = self.index[ids[rng.integers(len(ids))]]
        return np.asarray(self.data[c[2]:c[2] + c[3]], np.float32) / 32768.0, c[0]

    def segment(self, rng, length, source=None):
        """A stretch of `length` samples of one clip, looped when the clip is short."""
        x, src = self.clip(rng, source)
        if len(x) < length:
            x = np.tile(x, length // len(x) + 1)
        start = rng.integers(0, len(x) - length + 1)
        return x[start:start + length], src


def rms(x):
    return float(np.sqrt(np.mean(x.astype(np.float64) ** 2) + 1e-20))


def colored_noise(rng, n, exponent):
    spec = rng.normal(size=n // 2 + 1) + 1j * rng.normal(size=n // 2 + 1)
    f = np.arange(n // 2 + 1, dtype=np.float64)
    f[0] = 1.0
    x = scipy.fft.irfft(spec / f ** (exponent / 2.0), n)
    return (x / (rms(x) + 1e-12)).astype(np.float32)


def generated_noise(rng, n, rate):
    kind = rng.choice(["white", "pink", "brown", "hum", "clicks", "modulated", "tones"])
    t = np.arange(n) / rate
    if kind == "white":
        x = rng.normal(size=n)
    elif kind == "pink":
        x = colored_noise(rng, n, 1.0)
    elif kind == "brown":
        x = colored_noise(rng, n, 2.0)
    elif kind == "hum":
        f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.98, 1.02)
        x = sum(rng.uniform(0.1, 1.0) / k * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 6.3))
                for k in range(1, int(rng.integers(3, 20))))
        x = x + 0.05 * rng.normal(size=n)
    elif kind == "clicks":
        x = np.zeros(n)
        count = int(rng.uniform(2, 30) * n / rate)
        pos = rng.integers(0, n, size=count)
        x[pos] = rng.normal(size=count)
        decay = np.exp(-np.arange(int(rate * 0.01)) / (rate * rng.uniform(0.0005, 0.003)))
        x = np.convolve(x, decay * rng.normal(size=decay.size), mode="same")
        x = x + 0.01 * rng.normal(size=n)
    elif kind == "modulated":
        base = colored_noise(rng, n, rng.uniform(0.0, 2.0))
        env = 1.0 + 0.9 * np.sin(2 * np.pi * rng.uniform(0.2, 6.0) * t + rng.uniform(0, 6.3))
        x = base * env
    else:
        freqs = rng.uniform(100, rate / 2.5, size=int(rng.integers(1, 5)))
        x = sum(np.sin(2 * np.pi * f * t) for f in freqs) + 0.02 * rng.normal(size=n)
    x = np.asarray(x, np.float64)
    return (x / (rms(x) + 1e-12)).astype(np.float32)


def low_frequency_noise(rng, n, rate, kind=None):
    """Loud low-frequency noise of unit RMS: mains hum with many harmonics, brown noise,
    an engine (a firing frequency with harmonics that drifts, over rumble) or a drone
    (blade-pass tones of several rotors that wobble, over a hiss). Under it a
    narrow-band talker keeps little energy the noise does not cover."""
    kind = kind or rng.choice(["hum", "brown", "engine", "drone"])
    t = np.arange(n) / rate
    if kind == "hum":
        f0 = rng.choice([50.0, 60.0]) * rng.uniform(0.99, 1.01)
        top = min(int(rng.integers(8, 40)), int(0.45 * rate / f0))
        tilt = rng.uniform(0.3, 1.5)
        x = sum(rng.uniform(0.2, 1.0) / k ** tilt * np.sin(2 * np.pi * f0 * k * t + rng.uniform(0, 6.3))
                for k in range(1, top + 1))
        x = x / (rms(x) + 1e-12) + 10 ** (rng.uniform(-40, -15) / 20) * rng.normal(size=n)
    elif kind == "brown":
        x = colored_noise(rng, n, rng.uniform(1.7, 2.3))
    elif kind == "engine":
        # Firing frequency 20..120 Hz, slowly changing with the engine speed.
        f = rng.uniform(20, 120) * (1 + 0.15 * np.sin(2 * np.pi * rng.uniform(0.05, 0.5) * t + rng.uniform(0, 6.3)))
        phase = 2 * np.pi * np.cumsum(f) / rate
        x = sum(rng.uniform(0.2, 1.0) / k * np.sin(k * phase + rng.uniform(0, 6.3)) for k in range(1, 16))
        x = x / (rms(x) + 1e-12) + rng.uniform(0.3, 1.0) * colored_noise(rng, n, 2.0)
    else:
        x = 0.3 * colored_noise(rng, n, 1.0)
        for _ in range(int(rng.integers(2, 5))):
            f = rng.uniform(80, 250) * (1 + 0.03 * np.sin(2 * np.pi * rng.uniform(0.2, 2) * t + rng.uniform(0, 6.3)))
            phase = 2 * np.pi * np.cumsum(f) / rate
            x = x + sum(rng.uniform(0.2, 1.0) / k * np.sin(k * phase) for k in range(1, 8))
    x = np.asarray(x, np.float64)
    return (x / (rms(x) + 1e-12)).astype(np.float32)


def random_eq(rng, x, strength_db=6.0):
    n = len(x)
    spec = scipy.fft.rfft(x)
    knots = rng.normal(0.0, strength_db / 2, size=8)
    curve = np.interp(np.linspace(0, 7, spec.size), np.arange(8), knots)
    return scipy.fft.irfft(spec * 10 ** (curve / 20), n).astype(np.float32)


def lowpass(x, rate, cutoff):
    spec = scipy.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    spec *= 1.0 / (1.0 + (f / cutoff) ** 16)
    return scipy.fft.irfft(spec, len(x)).astype(np.float32)


def reverberate(rng, x, rate):
    rt60 = rng.uniform(0.1, 0.4)
    n = int(rate * rt60)
    t = np.arange(n) / rate
    rir = rng.normal(size=n) * np.exp(-6.9 * t / rt60)
    rir[0] = 1.0 / rng.uniform(0.05, 0.3)  # direct path dominates: light reverberation
    rir /= np.sqrt(np.sum(rir ** 2))
    return fftconvolve(x, rir.astype(np.float32))[:len(x)].astype(np.float32)


def loud_event(rng, n, rate):
    """n samples of a loud non-speech event in the 16-bit scale: a full or near-full-scale
    square wave (a plugged-in microphone, a buzz), a DC step, a noise burst or a tone
    (feedback, a test tone), with a peak 0 to 6 dB below full scale."""
    kind = rng.choice(["square", "dc", "noise", "tone"])
    peak = 32767.0 * 10 ** (-rng.uniform(0, 6) / 20)
    t = np.arange(n) / rate
    if kind == "square":
        x = np.sign(np.sin(2 * np.pi * rng.uniform(40, 400) * t + rng.uniform(0, 6.3)))
    elif kind == "dc":
        x = np.full(n, rng.choice([-1.0, 1.0]))
    elif kind == "noise":
        x = np.clip(rng.normal(size=n) / 2.5, -1, 1)
    else:
        x = np.sin(2 * np.pi * rng.uniform(300, min(4000, 0.4 * rate)) * t)
    return (peak * x).astype(np.float32)


# Dual-tone ringback and ring tones with their cadences: (tones in Hz, seconds on, off, ...).
RING_TONES = (((440.0, 480.0), (0.4, 0.2, 0.4, 2.0)), ((440.0, 480.0), (2.0, 4.0)), ((425.0,), (1.0, 4.0)),
              ((400.0, 450.0), (0.4, 0.2, 0.4, 2.0)), ((425.0,), (1.5, 3.0)), ((950.0, 1400.0), (0.4, 0.2)))


def cue_event(rng, n, rate, music=None):
    """n samples of an everyday sound a talker often follows, at unit RMS: a ringtone
    with its cadence, a held chord (with harmonics and a slow decay), an alarm (a square,
    triangle or sine beep, pulsed or held), or `music` (a stretch of recorded music)."""
    t = np.arange(n) / rate
    kinds = ["ring", "chord", "alarm"] + (["music"] if music is not None else [])
    kind = kinds[rng.integers(len(kinds))]
    if kind == "ring":
        tones, cadence = RING_TONES[rng.integers(len(RING_TONES))]
        x = sum(np.sin(2 * np.pi * f * rng.uniform(0.995, 1.005) * t + rng.uniform(0, 6.3)) for f in tones)
        period = sum(cadence)
        phase = (t + rng.uniform(0, period) * (rng.random() < 0.3)) % period
        on = np.zeros(n, bool)
        edge = 0.0
        for k, d in enumerate(cadence):
            if k % 2 == 0:
                on |= (phase >= edge) & (phase < edge + d)
            edge += d
        x = x * on
    elif kind == "chord":
        root = rng.uniform(110, 440)
        chords = ((0, 4, 7), (0, 3, 7), (0, 4, 7, 11), (0, 5, 9), (0, 7, 12))
        notes = root * 2 ** (np.array(chords[rng.integers(len(chords))]) / 12)
        x = sum(rng.uniform(0.3, 1.0) / h ** rng.uniform(0.7, 1.5)
                * np.sin(2 * np.pi * f * h * t + rng.uniform(0, 6.3))
                for f in notes for h in range(1, int(rng.integers(2, 9))) if f * h < 0.45 * rate)
        x = x * np.exp(-t / rng.uniform(1.0, 8.0))
    elif kind == "alarm":
        f = rng.uniform(500, min(3200, 0.4 * rate))
        wave = rng.choice(["square", "triangle", "sine"])
        ph = 2 * np.pi * f * t + rng.uniform(0, 6.3)
        if wave == "square":
            x = np.sign(np.sin(ph))
        elif wave == "triangle":
            x = 2 / np.pi * np.arcsin(np.sin(ph))
        else:
            x = np.sin(ph)
        if rng.random() < 0.6:
            period = rng.uniform(0.15, 1.0)
            x = x * (((t % period) / period) < rng.uniform(0.3, 0.7))
    else:
        x = music
    x = np.asarray(x, np.float64) + 1e-3 * rng.normal(size=n)
    return (x / (rms(x) + 1e-12)).astype(np.float32)


class MixtureSource:
    def __init__(self, rate, split="train", telephony=False, low_frequency=0.0, narrow_band=0.0, events=0.0,
                 random_cut=0.0, cues=0.0, noise_only=0.08):
        """low_frequency: share of noise tracks that are (or carry) loud low-frequency
        noise; narrow_band: share of voice-isolation mixtures band-limited as a whole to
        a telephone band, as 8000 Hz streams reach the canceller; events: share of
        sequences that open with a loud event and a stretch of silence or a faint floor
        before the mixture cuts in (often mid-utterance); random_cut: share of sequences
        cut out of a longer continuous stream at a random point, half of them at a point
        where the talker is speaking (a stream that opens mid-word, in noise that starts
        with it); cues: share of sequences that open with a ringtone, a chord, an alarm
        or music at an everyday level (-20 to -6 dBFS), then up to 3 s of silence, a faint
        floor or the talker's own noise before the talker; noise_only: share of
        sequences without speech."""
        self.rate = rate
        self.telephony = telephony
        self.low_frequency = low_frequency
        self.narrow_band = narrow_band
        self.events = events
        self.random_cut = random_cut
        self.cues = cues
        self.noise_only = noise_only
        self.speech = Pool(rate, split, "speech")
        self.noise = Pool(rate, split, "noise", NOISE_WEIGHTS)

    def speech_track(self, rng, n):
        """Speech with pauses: clips placed one after another with gaps."""
        out = np.zeros(n, np.float32)
        pos = int(rng.integers(0, self.rate // 2)) if rng.random() < 0.5 else 0
        while pos < n:
            x, _ = self.speech.clip(rng)
            x = x * 10 ** (rng.uniform(-6, 6) / 20) / (rms(x) + 1e-9)
            m = min(len(x), n - pos)
            out[pos:pos + m] = x[:m]
            pos += m + int(rng.exponential(0.4 * self.rate))
        return out

    def babble(self, rng, n):
        voices = int(rng.integers(1, 8))  # one voice: a second talker
        x = sum(self.speech_track(rng, n) for _ in range(voices))
        return (x / (rms(x) + 1e-9)).astype(np.float32)

    def noise_track(self, rng, n):
        """(noise, holds speech) of unit RMS."""
        r = rng.random()
        if r < self.low_frequency:
            x, talk = low_frequency_noise(rng, n, self.rate), False
        elif r < self.low_frequency + 0.55 * (1 - self.low_frequency):
            x, _ = self.noise.segment(rng, n)
            talk = False
        elif r < self.low_frequency + 0.78 * (1 - self.low_frequency):
            x, talk = generated_noise(rng, n, self.rate), False
        else:
            x, talk = self.babble(rng, n), True
        if rng.random() < 0.2:
            y, _ = self.noise.segment(rng, n)
            x = x / (rms(x) + 1e-9) + y / (rms(y) + 1e-9) * 10 ** (rng.uniform(-15, 0) / 20)
        if self.low_frequency and rng.random() < self.low_frequency:
            y = low_frequency_noise(rng, n, self.rate)
            x = x / (rms(x) + 1e-9) + y * 10 ** (rng.uniform(-10, 5) / 20)
        if rng.random() < 0.3:
            x = random_eq(rng, x)
        return (x / (rms(x) + 1e-9)).astype(np.float32), talk

    def mixture(self, rng, n):
        """clean, noise (both in the 16-bit scale, their sum is the input), noise holds speech."""
        kind = rng.random()
        # A window cut out of a longer stream: made with up to 2 s more in front.
        cut = self.random_cut and rng.random() < self.random_cut
        total = n + (int(rng.uniform(0.2, 2.0) * self.rate) if cut else 0)
        n, final_n = total, n
        clean = self.speech_track(rng, n)
        if rng.random() < 0.4:
            clean = random_eq(rng, clean)
        if rng.random() < 0.2:
            clean = reverberate(rng, clean, self.rate)
        if self.telephony and rng.random() < 0.5:
            clean = lowpass(clean, self.rate, rng.uniform(3400, 4000))
        elif not self.telephony and rng.random() < 0.25:
            clean = lowpass(clean, self.rate, rng.choice([4000.0, 8000.0, 11025.0]))
        noise, talk = self.noise_track(rng, n)
        if self.telephony and rng.random() < 0.3:
            noise = lowpass(noise, self.rate, rng.uniform(3400, 4000))
        # Streams at a lower rate than the working rate reach the canceller resampled:
        # nothing above their Nyquist frequency, in speech and noise alike.
        if self.telephony and rng.random() < 0.4:
            cutoff = rng.uniform(3500, 3950)
            clean, noise = lowpass(clean, self.rate, cutoff), lowpass(noise, self.rate, cutoff)
        elif not self.telephony and self.narrow_band and rng.random() < self.narrow_band:
            cutoff = rng.uniform(3500, 3950)
            clean, noise = lowpass(clean, self.rate, cutoff), lowpass(noise, self.rate, cutoff)
        elif not self.telephony and rng.random() < 0.3:
            cutoff = 7800.0 if rng.random() < 0.7 else 11800.0
            clean, noise = lowpass(clean, self.rate, cutoff), lowpass(noise, self.rate, cutoff)
        snr = rng.uniform(-5, 30)
        speech_rms = rms(clean[np.abs(clean) > 0]) if np.any(clean) else 1.0
        noise = noise * speech_rms * 10 ** (-snr / 20)
        noise_only = 0.08 <= kind < 0.08 + self.noise_only
        if kind < 0.08:
            noise *= 0.0  # clean only
        elif noise_only:
            clean *= 0.0
        if cut:
            # Half of the cuts land where the talker is speaking, the rest anywhere.
            lead = n - final_n
            env = np.convolve(np.abs(clean), np.ones(64) / 64, mode="same")[:lead + 1]
            voiced = np.flatnonzero(env > 0.3 * (rms(clean) + 1e-12))
            start = int(voiced[rng.integers(voiced.size)]) if voiced.size and rng.random() < 0.5 \
                else int(rng.integers(0, lead + 1))
            clean, noise = clean[start:start + final_n], noise[start:start + final_n]
            n = final_n
        # Level: speech from about -50 to -8 dBFS, sometimes with a jump.
        level = 10 ** (rng.uniform(-50, -8) / 20) * 32768 / max(speech_rms, 1e-6)
        if noise_only:
            level = 10 ** (rng.uniform(-60, -10) / 20) * 32768 / max(rms(noise), 1e-6)
        gain = np.full(n, level, np.float32)
        if rng.random() < 0.2:
            at = int(rng.integers(n // 4, 3 * n // 4))
            gain[at:] *= 10 ** (rng.uniform(-20, 20) / 20)
        clean = clean * gain
        noise = noise * gain
        if self.events and rng.random() < self.events:
            # What a filter must not let own the level: a loud event, then silence or a
            # faint floor, then the talker (the target keeps the talker, removes the event).
            length = int(rng.uniform(0.1, 1.5) * self.rate)
            gap = int(rng.uniform(0.05, 1.5) * self.rate)
            start = min(length + gap, n - int(1.5 * self.rate))
            length = min(length, start)
            floor = np.zeros(start, np.float32)
            if rng.random() < 0.5:
                floor = colored_noise(rng, start, rng.uniform(0, 1.5)) * 32768 * 10 ** (rng.uniform(-85, -55) / 20)
            floor[:length] = loud_event(rng, length, self.rate)
            clean[:start] = 0.0
            noise[:start] = floor
        elif self.cues and rng.random() < self.cues:
            # An everyday sound the talker follows: the network must not carry it into
            # the talker's first words (the target removes the sound, keeps the talker).
            length = int(rng.uniform(0.3, 2.5) * self.rate)
            gap = int(rng.uniform(0.0, 3.0) * self.rate)
            start = min(length + gap, n - int(1.5 * self.rate))
            length = min(length, start)
            music = None
            if rng.random() < 0.25:
                names = [s for s in self.noise.sources if s in MUSIC_SOURCES]
                if names:
                    music, _ = self.noise.segment(rng, length, names[rng.integers(len(names))])
            event = cue_event(rng, length, self.rate, music) * 32768 * 10 ** (rng.uniform(-20, -6) / 20)
            after = rng.random()
            if after < 0.35:
                floor = np.zeros(start, np.float32)  # digital silence
            elif after < 0.6:
                floor = colored_noise(rng, start, rng.uniform(0, 1.5)) * 32768 * 10 ** (rng.uniform(-70, -50) / 20)
            else:
                floor = noise[:start].copy()  # the talker's own room noise runs on
            floor[:length] = event + (floor[:length] if after >= 0.6 else 0.0)
            clean[:start] = 0.0
            noise[:start] = floor
        mix = np.clip(clean + noise, -32768.0, 32767.0)
        noise = mix - clean
        return clean.astype(np.float32), noise.astype(np.float32), talk
