#!/usr/bin/python3
"""Peak memory of the denoise command on a long file.

    bench/denoise_memory.py [--minutes 20] [--rate 48000] [--denoise PATH ...] [--keep DIR]

Writes a WAV file of the given length (a few seconds of voiced bursts in noise, repeated;
made in a separate process, so its memory is not counted), then runs each denoise
command given (default: this checkout's python/denoise; give an older checkout's too to
compare) under /usr/bin/time -v and prints its maximum resident set size and wall time.
The library is $MUREL_LIBRARY or the one the command finds in the build folders.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_DENOISE = os.path.normpath(os.path.join(HERE, "..", "python", "denoise"))

# Runs in its own interpreter: writes argv[1], argv[2] minutes at argv[3] Hz.
MAKE_FILE = r"""
import sys, wave
import numpy as np
path, minutes, rate = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
rng = np.random.default_rng(1)
t = np.arange(7 * rate) / rate
voiced = (t % 0.8) < 0.45
voice = sum(3000 / k * np.sin(2 * np.pi * 140 * k * t) for k in range(1, 6)) * voiced
piece = np.clip(voice + rng.normal(0, 800, len(t)), -32768, 32767).astype("<i2").tobytes()
total = int(minutes * 60 * rate)
with wave.open(path, "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(rate)
    left = total
    while left > 0:
        n = min(left, len(piece) // 2)
        w.writeframes(piece[:2 * n])
        left -= n
"""


def measure(denoise, src, dst):
    r = subprocess.run(["/usr/bin/time", "-v", sys.executable, denoise, src, dst, "--progress", "never"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("%s failed:\n%s" % (denoise, r.stderr))
    rss = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", r.stderr).group(1))
    wall = re.search(r"Elapsed \(wall clock\) time \(h:mm:ss or m:ss\): (\S+)", r.stderr).group(1)
    return rss, wall


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--minutes", type=float, default=20.0)
    p.add_argument("--rate", type=int, default=48000)
    p.add_argument("--denoise", action="append", help="denoise command to measure (repeatable)")
    p.add_argument("--keep", help="folder for the input and output files (default: a temporary one)")
    args = p.parse_args()
    if not os.path.exists("/usr/bin/time"):
        sys.exit("needs /usr/bin/time (Debian package time)")
    with tempfile.TemporaryDirectory() as tmp:
        folder = args.keep or tmp
        src = os.path.join(folder, "long-%gmin-%d.wav" % (args.minutes, args.rate))
        dst = os.path.join(folder, "long-clean.wav")
        subprocess.run([sys.executable, "-c", MAKE_FILE, src, str(args.minutes), str(args.rate)], check=True)
        print("denoise of %g min at %d Hz (%.0f MB file)" % (args.minutes, args.rate, os.path.getsize(src) / 1e6))
        for denoise in args.denoise or [DEFAULT_DENOISE]:
            rss, wall = measure(denoise, src, dst)
            print("  %-50s max RSS %7.1f MB   wall %s" % (denoise[-50:], rss / 1024, wall))


if __name__ == "__main__":
    main()
