#!/usr/bin/python3
"""Removes background noise from a 16-bit mono WAV file with libmurel.so.

usage: clean_wav.py in.wav out.wav [--mode VoiceIsolation|VoiceIsolationTelephony]
                    [--level 0..100] [--frame-ms N] [--lib path/to/libmurel.so]
"""

import argparse
import array
import os
import sys
import wave

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from murel_filter import MODES, MurelFfiError, MurelOvraFilter  # noqa: E402

SAMPLE_RATES = (8000, 16000, 24000, 32000, 44100, 48000)
FRAME_DURATIONS = (10, 15, 20, 30, 32)


def parse_args(argv):
    p = argparse.ArgumentParser(description="Remove background noise from a 16-bit mono WAV file.")
    p.add_argument("input", help="16-bit mono WAV file to clean")
    p.add_argument("output", help="WAV file to write")
    p.add_argument("--mode", choices=sorted(MODES), default="VoiceIsolation")
    p.add_argument("--level", type=float, default=100.0, help="noise suppression level, 0..100 (default 100)")
    p.add_argument("--frame-ms", type=int, choices=FRAME_DURATIONS, default=10, help="frame duration (default 10)")
    p.add_argument("--lib", default=None, help="path of libmurel.so (default: the project's build folders)")
    args = p.parse_args(argv)
    if not 0.0 <= args.level <= 100.0:
        p.error("--level must be within 0..100")
    return args


def read_wav(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1:
            raise ValueError("%s: %d channels; only mono is supported" % (path, w.getnchannels()))
        if w.getsampwidth() != 2:
            raise ValueError("%s: %d-bit samples; only 16-bit PCM is supported" % (path, 8 * w.getsampwidth()))
        if w.getcomptype() != "NONE":
            raise ValueError("%s: compressed WAV is not supported" % path)
        rate = w.getframerate()
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
    if sys.byteorder == "big":
        samples.byteswap()
    return rate, samples


def write_wav(path, rate, samples):
    data = array.array("h", samples)
    if sys.byteorder == "big":
        data.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())


def clean(samples, rate, mode, level, frame_ms, library=None):
    """Runs samples through one filter, a frame at a time; the result has the input's length."""
    with MurelOvraFilter(mode, rate, frame_ms, level, library=library) as f:
        n = f.frame_size
        out = array.array("h")
        for start in range(0, len(samples), n):
            chunk = samples[start:start + n]
            if len(chunk) < n:
                chunk.extend([0] * (n - len(chunk)))  # the last partial frame is padded with silence
            out.extend(f.process(chunk))
    return out[:len(samples)]


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    try:
        rate, samples = read_wav(args.input)
    except (OSError, EOFError, wave.Error, ValueError) as e:
        print("clean_wav: cannot read %s: %s" % (args.input, e), file=sys.stderr)
        return 2
    if rate not in SAMPLE_RATES:
        print("clean_wav: %s: sample rate %d Hz is not supported (supported: %s)"
              % (args.input, rate, ", ".join(map(str, SAMPLE_RATES))), file=sys.stderr)
        return 2
    try:
        cleaned = clean(samples, rate, args.mode, args.level, args.frame_ms, args.lib)
    except (MurelFfiError, OSError) as e:
        print("clean_wav: %s" % e, file=sys.stderr)
        return 1
    try:
        write_wav(args.output, rate, cleaned)
    except (OSError, wave.Error) as e:
        print("clean_wav: cannot write %s: %s" % (args.output, e), file=sys.stderr)
        return 2
    print("clean_wav: %s -> %s (%d samples at %d Hz, %s, level %g, %d ms frames)"
          % (args.input, args.output, len(cleaned), rate, args.mode, args.level, args.frame_ms))
    return 0


if __name__ == "__main__":
    sys.exit(main())
