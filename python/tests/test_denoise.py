"""The denoise command and whole-signal cleaning."""

import array
import io
import math
import os
import random
import subprocess
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.normpath(os.path.join(HERE, ".."))
ROOT = os.path.normpath(os.path.join(PYTHON_DIR, ".."))
DENOISE = os.path.join(PYTHON_DIR, "denoise")
sys.path.insert(0, PYTHON_DIR)

import murel  # noqa: E402
from murel import OvraMode  # noqa: E402
from murel.denoise import ProgressBar  # noqa: E402


def tone_in_noise(n, rate, seed, noise=2000):
    rnd = random.Random(seed)
    return array.array("h", [int(5000 * math.sin(2 * math.pi * 300 * i / rate) + rnd.uniform(-noise, noise))
                             for i in range(n)])


def write_wav(path, rate, samples, channels=1, width=2):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(samples.tobytes() if isinstance(samples, array.array) else samples)


def read_wav(path):
    with wave.open(path, "rb") as w:
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
        return (w.getnchannels(), w.getsampwidth(), w.getframerate()), samples


def run_denoise(*args):
    return subprocess.run([DENOISE] + list(args), capture_output=True, text=True)


class DenoiseCommandTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_output_lines_up_with_the_input(self):
        # At level 0 the filter passes the signal through, only late; after delay
        # compensation OUT must equal IN. At the containers' working rates nothing is
        # resampled and the match is exact up to rounding; elsewhere the peak of the
        # cross-correlation must sit at lag 0.
        cases = [("telephony", 16000, 10, True), ("voice-isolation", 32000, 15, True),
                 ("voice-isolation", 44100, 10, False), ("telephony", 8000, 32, False)]
        for mode, rate, ms, exact in cases:
            with self.subTest(mode=mode, rate=rate, ms=ms):
                samples = tone_in_noise(rate // 2 + 37, rate, rate)
                write_wav(self.path("in.wav"), rate, samples)
                r = run_denoise(self.path("in.wav"), self.path("out.wav"), "--mode", mode, "--level", "0",
                                "--frame-ms", str(ms))
                self.assertEqual(r.returncode, 0, r.stderr)
                fmt, out = read_wav(self.path("out.wav"))
                self.assertEqual(fmt, (1, 2, rate))
                self.assertEqual(len(out), len(samples))
                if exact:
                    self.assertLessEqual(max(abs(a - b) for a, b in zip(samples, out)), 2)
                else:
                    lo, hi = rate // 10, len(samples) - rate // 10
                    corr = {lag: sum(samples[i] * out[i + lag] for i in range(lo, hi)) for lag in range(-3, 4)}
                    # Resampling leaves a fraction of a sample (half at 8000 Hz), which is
                    # compensated too: the interpolated peak of the cross-correlation must
                    # sit at lag 0 within a small part of a sample.
                    m = max(corr, key=corr.get)
                    self.assertEqual(m, 0)
                    a, b, c = corr[-1], corr[0], corr[1]
                    self.assertLessEqual(abs(0.5 * (a - c) / (a - 2 * b + c)), 0.05)

    def test_mode_follows_the_rate_unless_given(self):
        cases = [(8000, [], "telephony"), (16000, [], "telephony"), (24000, [], "voice-isolation"),
                 (8000, ["--mode", "voice-isolation"], "voice-isolation")]
        for rate, option, mode in cases:
            with self.subTest(rate=rate, option=option):
                write_wav(self.path("in.wav"), rate, tone_in_noise(rate // 5, rate, 3))
                r = run_denoise(self.path("in.wav"), self.path("out.wav"), *option)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIn("at %d Hz, %s," % (rate, mode), r.stdout)

    def test_unsupported_input_is_refused_clearly(self):
        write_wav(self.path("stereo.wav"), 16000, b"\0" * 400, channels=2)
        write_wav(self.path("8bit.wav"), 16000, b"\x80" * 400, width=1)
        write_wav(self.path("12k.wav"), 12000, b"\0" * 400)
        with open(self.path("text.wav"), "w") as f:
            f.write("not a wav file")
        cases = [("stereo.wav", "2 channels; only mono is supported"),
                 ("8bit.wav", "8-bit samples; only 16-bit PCM is supported"),
                 ("12k.wav", "sample rate 12000 Hz is not supported"),
                 ("text.wav", "not a 16-bit PCM WAV file"),
                 ("missing.wav", "cannot read")]
        for name, message in cases:
            with self.subTest(name=name):
                r = run_denoise(self.path(name), self.path("out.wav"))
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_bad_options_are_refused(self):
        write_wav(self.path("in.wav"), 16000, tone_in_noise(1600, 16000, 1))
        for option in (["--level", "150"], ["--level", "-1"], ["--mode", "music"], ["--frame-ms", "40"]):
            with self.subTest(option=option):
                r = run_denoise(self.path("in.wav"), self.path("out.wav"), *option)
                self.assertEqual(r.returncode, 2)
                self.assertIn("denoise: error:", r.stderr)

    def test_progress_bar_reaches_the_end(self):
        write_wav(self.path("in.wav"), 8000, tone_in_noise(8000, 8000, 2))
        r = run_denoise(self.path("in.wav"), self.path("out.wav"), "--progress", "always")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("100%", r.stderr)
        self.assertTrue(r.stderr.endswith("\n"))

        stream = io.StringIO()
        bar = ProgressBar(stream, "x", width=10, interval=3600)
        for done in list(range(0, 101)) + [100, 100]:
            bar(done, 100)
        # Throttled: the first and the last state only, and the end drawn once.
        self.assertEqual(stream.getvalue().count("\r"), 2)
        self.assertEqual(stream.getvalue().count("\n"), 1)
        self.assertIn("[##########] 100%", stream.getvalue())


class CleaningTest(unittest.TestCase):
    def test_noise_is_suppressed_and_level_zero_keeps_it(self):
        rate = 16000
        rnd = random.Random(1)
        signal = array.array("h", [int(rnd.uniform(-3000, 3000)) for _ in range(2 * rate)])
        energy = {}
        for level in (0, 100):
            out = murel.denoise_samples(signal, OvraMode.VOICE_ISOLATION, rate, 10, level)
            tail = out[len(out) // 2:]
            energy[level] = sum(float(s) * s for s in tail) / len(tail)
        self.assertLess(energy[100], 0.5 * energy[0])


if __name__ == "__main__":
    unittest.main()
