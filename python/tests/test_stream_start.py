"""A talker must not be muted because of a loud event earlier in the stream."""

import array
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON_DIR = os.path.normpath(os.path.join(HERE, ".."))
ROOT = os.path.normpath(os.path.join(PYTHON_DIR, ".."))
sys.path.insert(0, PYTHON_DIR)
sys.path.insert(0, os.path.join(ROOT, "tools"))

import murel  # noqa: E402
from murel import OvraMode  # noqa: E402

try:
    import numpy as np
except ImportError:  # pragma: no cover - setup installs NumPy
    np = None


def kept_db(out, speech):
    """Energy of the output's projection on the clean speech (dB)."""
    dot = float(np.dot(out, speech))
    return 10 * np.log10(max(dot, 1e-9) ** 2 / float(np.dot(speech, speech)) + 1e-30)


@unittest.skipUnless(np is not None and shutil.which("espeak-ng"), "needs NumPy and espeak-ng")
class LoudEventTest(unittest.TestCase):
    def test_speech_after_a_loud_event_and_silence_is_kept_as_by_a_fresh_filter(self):
        """2 s of a full-scale 100 Hz square wave (a microphone plugged in), 3 s of digital
        silence, then speech in noise: every second of the speech keeps what a filter that
        heard only the silence keeps: a level tracker that held the event's energy for as
        long as the silence lasted would bring the speech out 20 to 90 dB down."""
        import make_sample
        for rate, mode in ((48000, OvraMode.VOICE_ISOLATION), (16000, OvraMode.VOICE_ISOLATION_TELEPHONY)):
            with self.subTest(rate=rate, mode=mode.name):
                rng = np.random.default_rng(7)
                speech = make_sample.speech(rate, "en-us")[int(make_sample.LEAD_SECONDS * rate):][:4 * rate]
                speech *= 3000 / np.sqrt(np.mean(speech[np.abs(speech) > 100] ** 2))
                noisy = speech + make_sample.noise(len(speech), rate, rng) * 300
                t = np.arange(2 * rate) / rate
                event = 32767 * np.sign(np.sin(2 * np.pi * 100 * t) + 1e-9)
                silence = np.zeros(3 * rate)

                def clean(before):
                    x = np.clip(np.round(np.concatenate([before, noisy])), -32768, 32767).astype(np.int16)
                    out = murel.denoise_samples(array.array("h", x.tolist()), mode, rate)
                    return np.array(out, np.float64)[len(before):]

                fresh = clean(np.concatenate([np.zeros_like(event), silence]))
                after = clean(np.concatenate([event, silence]))
                for k in range(4):
                    sl = slice(k * rate, (k + 1) * rate)
                    self.assertGreater(kept_db(after[sl], speech[sl]), kept_db(fresh[sl], speech[sl]) - 6.0,
                                       f"second {k + 1} of the speech")


if __name__ == "__main__":
    unittest.main()
