"""What binding/README.md states about the library, checked against the library: its C
example builds and runs, and its figures (delays, the level's effect) are measured."""

import array
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
BINDING_README = os.path.join(ROOT, "binding", "README.md")
sys.path.insert(0, os.path.join(ROOT, "python"))

import murel  # noqa: E402
from murel import MurelOvraFilter, MurelOvraFilterSettings, OvraMode  # noqa: E402


def readme():
    with open(BINDING_README, encoding="utf-8") as f:
        return f.read()


def table_after(text, header):
    """The rows (lists of cell texts) of the markdown table whose header row starts with
    header."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.strip().startswith(header))
    rows = []
    for line in lines[start + 2:]:
        line = line.strip()
        if not line.startswith("|"):
            break
        rows.append([cell.strip() for cell in line.strip("|").split("|")])
    return rows


def noise(n, seed, amplitude=3000):
    import random
    rnd = random.Random(seed)
    return array.array("h", [int(rnd.uniform(-amplitude, amplitude)) for _ in range(n)])


class BindingReadmeTest(unittest.TestCase):
    def test_the_c_example_builds_and_runs(self):
        compiler = shutil.which("cc") or shutil.which("gcc")
        if compiler is None:
            self.skipTest("no C compiler")
        source = re.search(r"```c\n(.*?)```", readme(), re.S).group(1)
        library = murel.find_library()
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "host.c"), "w") as f:
                f.write(source)
            host = os.path.join(tmp, "host")
            build = subprocess.run([compiler, "-std=c99", "-Wall", "-Wextra", "-pedantic", "-Werror",
                                    "-I", os.path.join(ROOT, "binding", "include"), f.name,
                                    library, "-Wl,-rpath," + os.path.dirname(library), "-o", host],
                                   capture_output=True, text=True)
            self.assertEqual(build.returncode, 0, build.stderr)
            run = subprocess.run([host], capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stderr)
        cleaned = re.fullmatch(r"(\d+) non-zero samples cleaned\n", run.stdout)
        self.assertIsNotNone(cleaned, run.stdout)
        self.assertGreater(int(cleaned.group(1)), 0)

    def test_the_delay_table_is_the_library_s(self):
        rows = table_after(readme(), "| mode | rate (Hz) |")
        self.assertEqual(len(rows), 2 * len(murel.SAMPLE_RATES))
        for row in rows:
            mode, rate = OvraMode[re.sub(r"(?<!^)([A-Z])", r"_\1", row[0]).upper()], int(row[1])
            for ms, stated in zip(murel.FRAME_DURATIONS, row[2:]):
                with self.subTest(mode=mode.name, rate=rate, ms=ms):
                    delay = murel.measure_delay(mode, rate, ms, exact=True)
                    self.assertAlmostEqual(1000 * delay / rate, float(stated), delta=0.051)

    def test_the_delay_of_the_queues_is_the_library_s(self):
        # The filter cleans the same frames whatever the calls' lengths, so the stream
        # of calls of n samples is that of one frame per call, later by what the queues add.
        settings = MurelOvraFilterSettings(OvraMode.VOICE_ISOLATION, 48000, 10, 100.0)
        signal = noise(24000, 1)

        def stream(n):
            with MurelOvraFilter(settings) as f:
                out = array.array("h")
                for start in range(0, len(signal), n):
                    out.extend(murel.process_samples(f, signal[start:start + n]))
                return out

        frame = stream(settings.frame_size)
        for n, stated in table_after(readme(), "| samples per call |"):
            n, lag = int(n), int(stated)
            with self.subTest(n=n):
                self.assertEqual(lag, n * -(-(480 - math.gcd(480, n)) // n))
                out = stream(n)
                settle = 4800
                self.assertEqual(out[settle:], frame[settle - lag:len(frame) - lag])

    def test_the_level_figures_are_the_library_s(self):
        import numpy as np
        rate = 48000
        w = np.random.default_rng(1).standard_normal(4 * rate)
        spectrum = np.fft.rfft(w)
        spectrum[1:] /= np.sqrt(np.arange(1, len(spectrum)))
        pink = np.fft.irfft(spectrum, len(w))
        x = (pink / np.std(pink) * 2000).astype(np.int16)
        for level, stated in table_after(readme(), "| level | noise removed (dB) |"):
            with self.subTest(level=level):
                y = np.frombuffer(murel.denoise_samples(x, OvraMode.VOICE_ISOLATION, rate, 10, float(level)),
                                  np.int16)
                tail = slice(rate, len(x))  # past the start of the stream
                removed = 10 * math.log10(np.mean(x[tail].astype(float) ** 2) / np.mean(y[tail].astype(float) ** 2))
                self.assertAlmostEqual(removed, float(stated), delta=1.0)


if __name__ == "__main__":
    unittest.main()
