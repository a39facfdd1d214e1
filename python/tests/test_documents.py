"""What binding/README.md states about the library, checked against the library: its C
example builds with each link line and prints what the page says, and its figures
(delays, zeros mid-stream, the band of level 0, the level's effect) are measured."""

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
PYTHON_README = os.path.join(ROOT, "python", "README.md")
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
    def test_the_c_example_builds_with_each_link_line_and_shows_the_filter_working(self):
        # Both link lines as printed (the build tree, from the repository root, and an
        # installed copy under DIR), and what the example prints, as stated.
        compiler = shutil.which("gcc")
        if compiler is None:
            self.skipTest("no gcc")
        text = readme()
        source = re.search(r"```c\n(.*?)```", text, re.S).group(1)
        commands = [line for line in re.search(r"```sh\n(.*?)```", text, re.S).group(1)
                    .replace("\\\n", " ").splitlines() if line.strip() and not line.startswith("#")]
        self.assertEqual(len(commands), 2, commands)
        stated = re.search(r'It prints "noise in the pauses lowered by ([\d.]+) dB; the vowel over it by '
                           r'([\d.]+) dB"', " ".join(text.split()))
        library = murel.find_library()
        libdir = os.path.dirname(library)
        with tempfile.TemporaryDirectory() as tmp:
            with open(os.path.join(tmp, "host.c"), "w") as f:
                f.write(source)
            installed = os.path.join(tmp, "DIR")
            for sub in ("lib", "include", "bin"):
                os.makedirs(os.path.join(installed, sub))
            for name in ("libmurel.so", "libonnxruntime.so.1"):
                shutil.copy(os.path.join(libdir, name), os.path.join(installed, "lib", name))
            shutil.copy(os.path.join(ROOT, "binding", "include", "murel_ffi.h"), os.path.join(installed, "include"))
            build_tree = (commands[0].replace("build/release", os.path.relpath(libdir, ROOT))
                          .replace(" host.c ", " %s " % f.name).replace("-o host", "-o " + os.path.join(tmp, "host")))
            install = commands[1].replace("DIR", installed).replace(" host.c ", " %s " % f.name)
            for command, host in ((build_tree, os.path.join(tmp, "host")),
                                  (install, os.path.join(installed, "bin", "host"))):
                with self.subTest(command=command):
                    build = subprocess.run(["bash", "-c", command + " -Werror"], cwd=ROOT, capture_output=True,
                                           text=True)
                    self.assertEqual(build.returncode, 0, build.stderr)
                    run = subprocess.run([host], capture_output=True, text=True, timeout=120, cwd=tmp,
                                         env={k: v for k, v in os.environ.items() if k != "LD_LIBRARY_PATH"})
                    self.assertEqual(run.returncode, 0, run.stderr)
                    printed = re.fullmatch(r"noise in the pauses lowered by ([\d.-]+) dB; the vowel over it by "
                                           r"([\d.-]+) dB\n", run.stdout)
                    self.assertIsNotNone(printed, run.stdout)
                    for got, want in zip(printed.groups(), stated.groups()):
                        self.assertAlmostEqual(float(got), float(want), delta=0.5)

    def test_the_delay_table_is_the_library_s(self):
        rows = table_after(readme(), "| mode | rate (Hz) |")
        self.assertEqual(len(rows), 2 * len(murel.SAMPLE_RATES))
        for row in rows:
            mode, rate = OvraMode[re.sub(r"(?<!^)([A-Z])", r"_\1", row[0]).upper()], int(row[1])
            for ms, stated in zip(murel.FRAME_DURATIONS, row[2:]):
                with self.subTest(mode=mode.name, rate=rate, ms=ms):
                    in_ms, in_samples = re.fullmatch(r"([\d.]+) \(([\d.]+)\)", stated).groups()
                    delay = murel.measure_delay(mode, rate, ms, exact=True)
                    self.assertAlmostEqual(1000 * delay / rate, float(in_ms), delta=0.051)
                    self.assertAlmostEqual(delay, float(in_samples), delta=0.03)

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

    def test_a_call_of_another_length_mid_stream_is_stated_as_the_library_does_it(self):
        text = " ".join(readme().split())
        stated = re.search(r"with calls of (\d+) samples at (\d+) Hz and (\d+) ms, one call of (\d+) samples "
                           r"returns (\d+) zeros .*? every cleaned sample comes (\d+) samples later", text)
        n, rate, ms, odd, zeros, later = map(int, stated.groups())
        settings = MurelOvraFilterSettings(OvraMode.VOICE_ISOLATION_TELEPHONY, rate, ms, 0.0)  # passes the noise
        signal = noise(3 * rate, 2)
        before = rate // n  # the odd call comes a second into the stream
        sizes = [n] * before + [odd] + [n] * ((len(signal) - before * n - odd) // n)
        with MurelOvraFilter(settings) as f:
            steady = array.array("h")
            for start in range(0, len(signal) - n + 1, n):
                steady.extend(murel.process_samples(f, signal[start:start + n]))
        with MurelOvraFilter(settings) as f:
            out, at, calls = array.array("h"), 0, []
            for size in sizes:
                calls.append(murel.process_samples(f, signal[at:at + size]))
                out.extend(calls[-1])
                at += size
        self.assertTrue(any(calls[before - 1]))
        self.assertEqual(list(calls[before]), [0] * zeros)
        self.assertEqual(out[:before * n], steady[:before * n])
        self.assertEqual(out[before * n + later:], steady[before * n:len(out) - later])

    def test_the_band_of_level_0_is_the_library_s(self):
        import numpy as np
        for row in table_after(readme(), "| rate (Hz) | VoiceIsolation passes up to (kHz) |"):
            rate = int(row[0])
            for mode, stated in zip((OvraMode.VOICE_ISOLATION, OvraMode.VOICE_ISOLATION_TELEPHONY), row[1:]):
                with self.subTest(mode=mode.name, rate=rate):
                    x = (np.random.default_rng(3).standard_normal(2 * rate) * 3000).astype(np.int16)
                    y = np.frombuffer(murel.denoise_samples(x, mode, rate, 10, 0.0), np.int16)
                    tail = slice(rate // 2, len(x))  # past the start of the stream
                    spectrum_x = np.abs(np.fft.rfft(x[tail].astype(float))) ** 2
                    spectrum_y = np.abs(np.fft.rfft(y[tail].astype(float))) ** 2
                    f = np.fft.rfftfreq(len(x[tail]), 1 / rate)
                    edge = None  # the first band of 250 Hz (above the lowest) beyond 1 dB
                    for low in np.arange(250.0, rate / 2, 250.0):
                        band = (f >= low) & (f < low + 250)
                        if abs(10 * math.log10(spectrum_y[band].sum() / spectrum_x[band].sum())) > 1:
                            edge = low
                            break
                    whole = re.fullmatch(r"whole band \(([\d.]+)\)", stated)
                    if whole:
                        self.assertIsNone(edge)
                        self.assertEqual(float(whole.group(1)), rate / 2000)
                    else:
                        self.assertEqual(edge, 1000 * float(stated))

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


class PythonReadmeTest(unittest.TestCase):
    def test_the_snippets_run_as_printed_and_finish_a_stream_as_stated(self):
        # The snippets in order, as one program: they define every name they use. The
        # stream finished by hand is the denoise_samples result only where the delay is a
        # whole number of samples (the working rate, 32000 Hz for voice isolation).
        with open(PYTHON_README, encoding="utf-8") as f:
            snippets = re.findall(r"```python\n(.*?)```", f.read(), re.S)
        program = "\n".join(snippets).replace('sys.path.insert(0, "python")',
                                              "sys.path.insert(0, %r)" % os.path.join(ROOT, "python"))
        self.assertIn("rate = 48000\n", program)
        check = ("\nimport numpy as np\nwith wave.open('cleaned.wav') as w:\n"
                 "    assert w.getnframes() == len(samples)\n"
                 "print(np.array_equal(by_hand, np.frombuffer(cleaned, np.int16)))\n")
        for rate, same in ((48000, False), (32000, True)):
            with self.subTest(rate=rate), tempfile.TemporaryDirectory() as tmp:
                # The library the suite uses, also when $MUREL_LIBRARY names it from elsewhere.
                env = dict(os.environ, MUREL_LIBRARY=os.path.abspath(murel.find_library()))
                run = subprocess.run([sys.executable, "-c", program.replace("rate = 48000", "rate = %d" % rate)
                                      + check], cwd=tmp, env=env, capture_output=True, text=True, timeout=300)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, "%s\n" % same)


if __name__ == "__main__":
    unittest.main()
