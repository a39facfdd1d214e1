"""Tests of the host module and clean_wav.py against a built libmurel.so.

    MUREL_LIBRARY=build/release/libmurel.so /usr/bin/python3 tools/host/test_murel_filter.py
"""

import array
import ctypes
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import unittest
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)

import murel_filter  # noqa: E402
from murel_filter import FfiCallStatus, FilterError, InternalError, MurelOvraFilter  # noqa: E402

LIBRARY = os.environ.get("MUREL_LIBRARY") or None


def containers_are_placeholders():
    """True while models/ holds the random-network stand-ins (see models/README.md)."""
    return os.path.exists(os.path.join(ROOT, "models", "PLACEHOLDERS"))


def noise(n, seed, amplitude=3000):
    rnd = random.Random(seed)
    return array.array("h", [int(rnd.uniform(-amplitude, amplitude)) for _ in range(n)])


def energy(samples):
    return sum(float(s) * s for s in samples) / max(1, len(samples))


class InterfaceTest(unittest.TestCase):
    def test_library_matches_the_contract(self):
        lib = murel_filter.load_library(LIBRARY)
        self.assertEqual(lib.contract_version(), 30)

    def test_unsupported_settings_raise_filter_errors(self):
        cases = [
            (12000, 10, "UnsupportedSampleRate", "Unsupported sample rate: 12000 Hz"),
            (48000, 40, "UnsupportedFrameDuration", "Unsupported frame duration: 40 ms"),
        ]
        for rate, ms, variant, text in cases:
            with self.assertRaises(FilterError) as ctx:
                MurelOvraFilter("VoiceIsolation", rate, ms, library=LIBRARY)
            self.assertEqual(ctx.exception.variant, variant)
            self.assertEqual(str(ctx.exception), text)

    def test_malformed_settings_are_internal_errors(self):
        lib = murel_filter.load_library(LIBRARY)
        status = FfiCallStatus()
        handle = lib.new(lib.lower(struct.pack(">iIB", 1, 48000, 10)), ctypes.byref(status))
        self.assertEqual(handle, 0)
        with self.assertRaises(InternalError) as ctx:
            lib.check(status)
        self.assertEqual(str(ctx.exception),
                         "Failed to convert arg 'settings':\nnot enough bytes remaining in buffer (0 < 4)")


class CleaningTest(unittest.TestCase):
    @unittest.skipIf(containers_are_placeholders(), "built-in containers are random-network stand-ins")
    def test_noise_is_suppressed_and_level_zero_keeps_it(self):
        rate, ms = 16000, 10
        n = rate * ms // 1000
        signal = noise(rate * 2, 1)
        results = {}
        for level in (0, 100):
            with MurelOvraFilter("VoiceIsolation", rate, ms, level, library=LIBRARY) as f:
                out = array.array("h")
                for start in range(0, len(signal), n):
                    out.extend(f.process(signal[start:start + n]))
            self.assertEqual(len(out), len(signal))
            results[level] = energy(out[len(out) // 2:])
        self.assertLess(results[100], 0.5 * results[0])

    def test_any_buffer_length_and_session_restart(self):
        with MurelOvraFilter("VoiceIsolationTelephony", 48000, 10, 80, library=LIBRARY) as f:
            first = f.process(noise(240, 2))
            self.assertEqual(list(first), [0] * 240)
            self.assertEqual(len(f.process(noise(1000, 3))), 1000)
            f.set_noise_suppression_level(150)
            f.close_session()
            self.assertEqual(len(f.process(noise(480, 4))), 480)
            with self.assertRaises(FilterError) as ctx:
                lib = f._lib
                a, b = noise(100, 5), array.array("h", [0] * 101)
                status = FfiCallStatus()
                lib.process(f._clone(), lib.lower(struct.pack(">QQ", a.buffer_info()[0], 100)),
                            lib.lower(struct.pack(">QQ", b.buffer_info()[0], 101)), ctypes.byref(status))
                lib.check(status)
            self.assertEqual(ctx.exception.variant, "FrameSizeMismatch")

    def test_clean_wav_round_trip(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "in.wav")
            dst = os.path.join(tmp, "out.wav")
            samples = array.array("h", [int(6000 * math.sin(2 * math.pi * 200 * i / 8000)) + s
                                        for i, s in enumerate(noise(8000, 6, 1500))])
            with wave.open(src, "wb") as w:
                w.setnchannels(1)
                w.setsampwidth(2)
                w.setframerate(8000)
                w.writeframes(samples.tobytes())
            cmd = [sys.executable, os.path.join(HERE, "clean_wav.py"), src, dst, "--mode",
                   "VoiceIsolationTelephony", "--level", "70", "--frame-ms", "20"]
            if LIBRARY:
                cmd += ["--lib", LIBRARY]
            subprocess.run(cmd, check=True, capture_output=True)
            with wave.open(dst, "rb") as w:
                self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()), (1, 2, 8000))
                self.assertEqual(w.getnframes(), len(samples))


class CleanWavArgumentsTest(unittest.TestCase):
    def test_stereo_input_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            src = os.path.join(tmp, "stereo.wav")
            with wave.open(src, "wb") as w:
                w.setnchannels(2)
                w.setsampwidth(2)
                w.setframerate(16000)
                w.writeframes(b"\0" * 400)
            r = subprocess.run([sys.executable, os.path.join(HERE, "clean_wav.py"), src,
                                os.path.join(tmp, "out.wav")], capture_output=True, text=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn("only mono is supported", r.stderr)


if __name__ == "__main__":
    unittest.main()
