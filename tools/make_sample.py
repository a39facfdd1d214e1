#!/usr/bin/python3
"""Makes a noisy speech sample for trying the denoise command.

    make_sample.py [OUT.wav] [--rate 48000] [--snr 5] [--seed 1] [--clean CLEAN.wav]

Speech comes from espeak-ng (Debian package espeak-ng), a few sentences with pauses
between them; the noise is generated: pink noise, a mains hum with harmonics and a fan
whine, with a slow swell. The mixture is written as 16-bit mono PCM at --rate, with the
speech at --snr dB over the noise. The same seed gives the same file.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import wave

import numpy as np

SENTENCES = [
    "The quick brown fox jumps over the lazy dog.",
    "Please call me back when you get this message.",
    "The meeting has been moved to Thursday afternoon at three.",
    "Background noise should fade away while the voice stays clear.",
    "Thank you for listening, and have a good day.",
]
PAUSE_SECONDS = 0.8
LEAD_SECONDS = 1.0


def speak(text, voice):
    """Speech of text from espeak-ng: (rate, float samples in the 16-bit scale)."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "speech.wav")
        try:
            subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", path, text], check=True,
                           capture_output=True)
        except FileNotFoundError:
            sys.exit("make_sample: espeak-ng not found; install the Debian package espeak-ng")
        with wave.open(path, "rb") as w:
            rate = w.getframerate()
            data = np.frombuffer(w.readframes(w.getnframes()), "<i2").astype(np.float64)
    return rate, data


def resample(x, src, dst):
    """Band-limited resampling through the spectrum (fine for a sample of a few seconds)."""
    if src == dst:
        return x
    n = int(round(len(x) * dst / src))
    spectrum = np.fft.rfft(x)
    bins = n // 2 + 1
    out = np.zeros(bins, complex)
    keep = min(bins, len(spectrum))
    out[:keep] = spectrum[:keep]
    return np.fft.irfft(out, n) * (n / len(x))


def speech(rate, voice):
    pieces = [np.zeros(int(LEAD_SECONDS * rate))]
    for sentence in SENTENCES:
        src, x = speak(sentence, voice)
        pieces += [resample(x, src, rate), np.zeros(int(PAUSE_SECONDS * rate))]
    return np.concatenate(pieces)


def noise(n, rate, rng):
    t = np.arange(n) / rate
    # Pink noise: white noise shaped by 1/sqrt(f) in the spectrum.
    spectrum = np.fft.rfft(rng.standard_normal(n))
    f = np.fft.rfftfreq(n, 1 / rate)
    spectrum[1:] /= np.sqrt(f[1:] / f[1])
    spectrum[0] = 0
    pink = np.fft.irfft(spectrum, n)
    pink /= np.std(pink)
    hum = sum(np.sin(2 * np.pi * 50 * k * t + k) / k for k in (1, 2, 3, 5))
    whine = 0.3 * np.sin(2 * np.pi * 1800 * t) * (1 + 0.2 * np.sin(2 * np.pi * 0.3 * t))
    swell = 1 + 0.5 * np.sin(2 * np.pi * t / max(t[-1], 1.0))
    mixed = (pink + 0.5 * hum + whine) * swell
    return mixed / np.std(mixed)


def main():
    p = argparse.ArgumentParser(description="Make a noisy speech sample (16-bit mono WAV).")
    p.add_argument("output", nargs="?", default="sample-noisy.wav")
    p.add_argument("--rate", type=int, default=48000, choices=(8000, 16000, 24000, 32000, 44100, 48000))
    p.add_argument("--snr", type=float, default=5.0, help="speech-to-noise ratio in dB (default 5)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--voice", default="en-us")
    p.add_argument("--clean", default=None, help="also write the clean speech here")
    args = p.parse_args()

    rng = np.random.default_rng(args.seed)
    s = speech(args.rate, args.voice)
    s *= 6000 / np.sqrt(np.mean(s[np.abs(s) > 100] ** 2))  # speech level of an ordinary recording
    voiced = np.sqrt(np.mean(s[np.abs(s) > 100] ** 2))
    nz = noise(len(s), args.rate, rng) * voiced / 10 ** (args.snr / 20)
    mix = s + nz
    peak = np.max(np.abs(mix))
    scale = min(1.0, 30000 / peak)

    def write(path, x):
        with wave.open(path, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(args.rate)
            w.writeframes(np.clip(np.round(x * scale), -32768, 32767).astype("<i2").tobytes())

    os.makedirs(os.path.dirname(os.path.abspath(args.output)), exist_ok=True)
    write(args.output, mix)
    if args.clean:
        write(args.clean, s)
    print("make_sample: %s (%.1f s at %d Hz, speech %.0f dB over noise)"
          % (args.output, len(mix) / args.rate, args.rate, args.snr))


if __name__ == "__main__":
    main()
