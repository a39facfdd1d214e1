#!/usr/bin/python3
"""Runs the C host (c_host.c) on generated WAV files and checks what it wrote.

    run_c_host.py HOST_PROGRAM [--no-reference]

Each case cleans a file of tone bursts in noise; OUT must have IN's rate and length and,
unless --no-reference (builds whose library cannot be loaded into Python), equal sample
for sample the stream that the Python host gets from the same filter fed one frame per
call: the C host's hand-made wire bytes (settings, sample descriptors, the level as a
float argument and packed element) then say what the library read. A file at a rate the
filter does not support must be refused with the FilterError's number and text.
"""

import array
import math
import os
import random
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.normpath(os.path.join(HERE, "..", "..", "..", "python")))

from murel.wavfile import read_wav, write_wav  # noqa: E402  (loads no library)

# (rate, mode number, level, frame ms, packed forms)
CASES = [
    (16000, 1, 80.0, 10, False),
    (48000, 2, 60.0, 20, True),
    (44100, 1, 100.0, 10, True),
]


def noisy_bursts(rate, seconds, seed):
    """Harmonic bursts (a crude voice) with pauses, over white noise."""
    rnd = random.Random(seed)
    out = array.array("h")
    for i in range(int(rate * seconds)):
        t = i / rate
        voiced = (t % 0.8) < 0.45
        v = sum(3000 / k * math.sin(2 * math.pi * 140 * k * t) for k in range(1, 6)) if voiced else 0.0
        out.append(int(max(-32768, min(32767, v + rnd.uniform(-1500, 1500)))))
    return out


def reference(rate, mode, level, frame_ms, samples):
    import murel
    settings = murel.MurelOvraFilterSettings(murel.OvraMode(mode), rate, frame_ms, level)
    frame = settings.frame_size
    padded = array.array("h", samples)
    padded.extend([0] * (-len(samples) % frame))
    out = array.array("h")
    with murel.MurelOvraFilter(settings) as f:
        for start in range(0, len(padded), frame):
            out.extend(murel.process_samples(f, padded[start:start + frame]))
    return out[:len(samples)]


def main():
    host = sys.argv[1]
    check_reference = "--no-reference" not in sys.argv[2:]
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        for rate, mode, level, frame_ms, packed in CASES:
            name = "%d Hz, mode %d, level %g, %d ms, %s" % (rate, mode, level, frame_ms,
                                                              "packed" if packed else "plain")
            src, dst = os.path.join(tmp, "in.wav"), os.path.join(tmp, "out.wav")
            samples = noisy_bursts(rate, 1.7, rate)
            write_wav(src, rate, samples)
            args = [host, src, dst, "--mode", str(mode), "--level", str(level), "--frame-ms", str(frame_ms)]
            r = subprocess.run(args + (["--packed"] if packed else []), capture_output=True, text=True, timeout=300)
            if r.returncode != 0:
                failures.append("%s: exit %d: %s" % (name, r.returncode, r.stderr.strip()))
                continue
            got_rate, out = read_wav(dst)
            if (got_rate, len(out)) != (rate, len(samples)):
                failures.append("%s: wrote %d samples at %d Hz" % (name, len(out), got_rate))
                continue
            if not any(out):
                failures.append("%s: the output is silent" % name)
            if check_reference:
                expected = reference(rate, mode, level, frame_ms, samples)
                diff = [i for i in range(len(out)) if out[i] != expected[i]]
                if diff:
                    failures.append("%s: %d samples differ from the Python host's, first at %d"
                                    % (name, len(diff), diff[0]))
            print("ok: %s" % name)

        # A rate the filter does not support: refused with the FilterError's number and text.
        src = os.path.join(tmp, "12k.wav")
        write_wav(src, 12000, noisy_bursts(12000, 0.1, 1))
        r = subprocess.run([host, src, os.path.join(tmp, "12k-out.wav")], capture_output=True, text=True,
                           timeout=300)
        if r.returncode != 1 or "new: FilterError 2: Unsupported sample rate: 12000 Hz" not in r.stderr:
            failures.append("12000 Hz: exit %d, stderr %r" % (r.returncode, r.stderr))
        else:
            print("ok: 12000 Hz refused")
    for failure in failures:
        print("FAILED: %s" % failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
