"""The denoise command and whole-signal cleaning."""

import array
import io
import math
import os
import random
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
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


def write_extensible_wav(path, rate, samples, channels=1, bits=16, subformat=1, valid_bits=None):
    """A WAV file whose format chunk has the extensible form (tag 0xFFFE), as several
    recorders and editors write it."""
    data = samples.tobytes() if isinstance(samples, array.array) else samples
    block = channels * bits // 8
    guid = struct.pack("<H", subformat) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, bits, 22, valid_bits or bits,
                      4 if channels == 1 else 3) + guid
    # A chunk that readers skip sits between the format and the data.
    chunks = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"LIST" + struct.pack("<I", 3) + b"abc\0"
    chunks += b"data" + struct.pack("<I", len(data)) + data
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)


def riff(*chunks):
    """A RIFF WAVE file of (id, payload, declared size or None for the payload's) chunks."""
    body = b"".join(name + struct.pack("<I", len(payload) if size is None else size) + payload
                    for name, payload, size in chunks)
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WAVE" + body


def fmt_chunk(rate=16000, channels=1, bits=16, block_align=None, tag=1):
    block = channels * bits // 8 if block_align is None else block_align
    return b"fmt ", struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits), None


def read_wav(path):
    with wave.open(path, "rb") as w:
        samples = array.array("h")
        samples.frombytes(w.readframes(w.getnframes()))
        return (w.getnchannels(), w.getsampwidth(), w.getframerate()), samples


def wait_for_partial_file(test, folder, process):
    """The name of the partial file that the running denoise `process` writes in folder,
    once it is there (its name holds the process's id)."""
    deadline = time.monotonic() + 60
    mark = ".%d." % process.pid
    while True:
        partial = [name for name in os.listdir(folder) if name.endswith(".part") and mark in name]
        if partial:
            return partial[0]
        test.assertIsNone(process.poll(), "denoise ended before its partial file was seen")
        test.assertLess(time.monotonic(), deadline)
        time.sleep(0.005)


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

    def test_unsupported_input_is_refused_with_what_it_is_and_how_to_convert(self):
        write_wav(self.path("stereo.wav"), 16000, b"\0" * 400, channels=2)
        write_wav(self.path("8bit.wav"), 16000, b"\x80" * 400, width=1)
        write_wav(self.path("24bit.wav"), 44100, b"\0" * 600, width=3)
        write_wav(self.path("12k.wav"), 12000, b"\0" * 400)
        write_wav(self.path("22k.wav"), 22050, b"\0" * 400)
        with open(self.path("float.wav"), "wb") as f:
            f.write(riff(fmt_chunk(48000, bits=32, tag=3), (b"data", b"\0" * 400, None)))
        with open(self.path("rf64.wav"), "wb") as f:
            f.write(b"RF64" + riff(fmt_chunk(), (b"data", b"\0" * 400, None))[4:])
        with open(self.path("text.wav"), "w") as f:
            f.write("not a wav file")
        accepted = "accepted: 16-bit mono PCM WAV at 8000, 16000, 24000, 32000, 44100 or 48000 Hz"
        cases = [("stereo.wav", "2 channels; only mono is supported", 16000),
                 ("8bit.wav", "8-bit samples; only 16-bit PCM is supported", 16000),
                 ("24bit.wav", "24-bit samples; only 16-bit PCM is supported", 44100),
                 ("12k.wav", "sample rate 12000 Hz is not supported", 16000),
                 ("22k.wav", "sample rate 22050 Hz is not supported", 24000),
                 ("float.wav", "32-bit floating-point samples (format 3)", 48000),
                 ("rf64.wav", "an RF64 file (the 64-bit form of WAV)", 48000),
                 ("text.wav", "not a 16-bit PCM WAV file", 48000)]
        for name, message, rate in cases:
            with self.subTest(name=name):
                r = run_denoise(self.path(name), self.path("out.wav"))
                self.assertEqual(r.returncode, 2)
                self.assertIn("%s: %s" % (self.path(name), message), r.stderr)
                self.assertIn(accepted, r.stderr)
                self.assertIn("convert it first, e.g.: sox %s -b 16 -c 1 -r %d %s\n"
                              % (self.path(name), rate, self.path(name[:-4] + "-16bit-mono.wav")), r.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))
        r = run_denoise(self.path("missing.wav"), self.path("out.wav"))
        self.assertEqual((r.returncode, r.stderr),
                         (2, "denoise: cannot read %s: No such file or directory\n" % self.path("missing.wav")))

    def test_headers_that_contradict_themselves(self):
        # An open-ended or too long data chunk is read to the end of the file, with a
        # warning; a header whose fields disagree with each other is refused.
        samples = tone_in_noise(1600, 16000, 6)
        data = samples.tobytes()
        extensible = self.path("valid-bits.wav")
        write_extensible_wav(extensible, 16000, data, valid_bits=24)
        cases = [
            ("size 0", riff(fmt_chunk(), (b"data", data, 0)),
             "the data chunk's size is 0 (a header never finalised, or one written for streaming); "
             "reading the samples to the end of the file"),
            ("size 0xFFFFFFFF", riff(fmt_chunk(), (b"data", data, 0xFFFFFFFF)),
             "the data chunk's size is 4294967295"),
            ("cut short", riff(fmt_chunk(), (b"data", data, 2 * len(data))),
             "the data chunk says 3200 samples but the file ends after 1600; cleaning the 1600 samples that are there"),
            ("two fmt chunks", riff(fmt_chunk(), fmt_chunk(8000), (b"data", data, None)),
             "not a 16-bit PCM WAV file (two fmt chunks; the file's format is ambiguous)"),
            ("block align 4", riff(fmt_chunk(block_align=4), (b"data", data, None)),
             "not a 16-bit PCM WAV file (block align 4, where 16-bit mono samples take 2 bytes)"),
            ("valid bits", None, "not a 16-bit PCM WAV file (extensible header with 24 valid bits in a 16-bit "
                                 "container)"),
        ]
        for name, content, message in cases:
            with self.subTest(name):
                path = extensible if content is None else self.path("in.wav")
                if content is not None:
                    with open(path, "wb") as f:
                        f.write(content)
                r = run_denoise(path, self.path("out.wav"), "--level", "0")
                self.assertIn("%s: %s" % (path, message), r.stderr)
                if "not a 16-bit PCM WAV file" in message:
                    self.assertEqual(r.returncode, 2)
                    self.assertFalse(os.path.exists(self.path("out.wav")))
                else:
                    self.assertEqual(r.returncode, 0, r.stderr)
                    self.assertIn("denoise: warning: ", r.stderr)
                    _, out = read_wav(self.path("out.wav"))
                    self.assertEqual(len(out), len(samples))
                    self.assertLessEqual(max(abs(a - b) for a, b in zip(samples, out)), 2)
                    os.unlink(self.path("out.wav"))

    def test_extensible_pcm_is_read_like_plain_pcm(self):
        samples = tone_in_noise(8000, 16000, 4)
        write_wav(self.path("plain.wav"), 16000, samples)
        write_extensible_wav(self.path("extensible.wav"), 16000, samples)
        outputs = []
        for name in ("plain", "extensible"):
            r = run_denoise(self.path(name + ".wav"), self.path(name + "-out.wav"))
            self.assertEqual(r.returncode, 0, r.stderr)
            with open(self.path(name + "-out.wav"), "rb") as f:
                outputs.append(f.read())
        self.assertEqual(outputs[0], outputs[1])

    def test_extensible_files_that_are_not_16_bit_mono_pcm_are_refused_clearly(self):
        cases = [(16000, dict(channels=2), "2 channels; only mono is supported"),
                 (16000, dict(bits=24), "24-bit samples; only 16-bit PCM is supported"),
                 (16000, dict(bits=32, subformat=3),
                  "32-bit floating-point samples (format 3) in an extensible header"),
                 (12000, dict(), "sample rate 12000 Hz is not supported")]
        for rate, form, message in cases:
            with self.subTest(form=form, rate=rate):
                write_extensible_wav(self.path("in.wav"), rate, b"\0" * 2400, **form)
                r = run_denoise(self.path("in.wav"), self.path("out.wav"))
                self.assertEqual(r.returncode, 2)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(self.path("out.wav")))

    def test_unwritable_output_is_reported_without_a_traceback(self):
        write_wav(self.path("in.wav"), 8000, tone_in_noise(800, 8000, 1))
        out = self.path(os.path.join("no", "such", "dir", "OUT.wav"))
        r = run_denoise(self.path("in.wav"), out)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stderr, "denoise: cannot write %s: No such file or directory\n" % out)

    def test_output_appears_only_once_complete(self):
        write_wav(self.path("in.wav"), 16000, tone_in_noise(16000, 16000, 5))
        # In place: IN is read while the cleaned samples are written.
        shutil.copy(self.path("in.wav"), self.path("same.wav"))
        self.assertEqual(run_denoise(self.path("in.wav"), self.path("out.wav")).returncode, 0)
        self.assertEqual(run_denoise(self.path("same.wav"), self.path("same.wav")).returncode, 0)
        with open(self.path("out.wav"), "rb") as a, open(self.path("same.wav"), "rb") as b:
            self.assertEqual(a.read(), b.read())
        # A run that fails leaves neither OUT nor a partial file behind.
        before = sorted(os.listdir(self.tmp.name))
        r = run_denoise(self.path("in.wav"), self.path("failed.wav"), "--lib", self.path("missing.so"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("libmurel.so not found", r.stderr)
        self.assertEqual(sorted(os.listdir(self.tmp.name)), before)

    def test_a_stop_signal_removes_the_partial_file_with_one_line(self):
        # A file long enough that the signal arrives while OUT's partial file is written.
        write_wav(self.path("in.wav"), 8000, tone_in_noise(8000, 8000, 7) * 60)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                # Each run in a folder of its own: what one leaves cannot mislead the next.
                folder = self.path(sig.name)
                os.mkdir(folder)
                out = os.path.join(folder, "out.wav")
                p = subprocess.Popen([DENOISE, self.path("in.wav"), out, "--progress", "never"],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                wait_for_partial_file(self, folder, p)
                p.send_signal(sig)
                _, err = p.communicate(timeout=60)
                self.assertEqual((p.returncode, err),
                                 (128 + sig, "denoise: interrupted by %s; %s left as it was\n" % (sig.name, out)))
                self.assertEqual(os.listdir(folder), [])

    def test_replacing_out_keeps_its_permissions(self):
        write_wav(self.path("in.wav"), 8000, tone_in_noise(800, 8000, 8))
        umask = os.umask(0)
        os.umask(umask)
        # (IN, OUT, OUT's mode before the run; None: no OUT yet)
        cases = [("in.wav", "out.wav", 0o600), ("in.wav", "out.wav", 0o640), ("same.wav", "same.wav", 0o600),
                 ("in.wav", "new.wav", None)]
        for source, name, mode in cases:
            with self.subTest(source=source, name=name, mode=mode):
                if mode is not None:
                    shutil.copy(self.path("in.wav"), self.path(name))
                    os.chmod(self.path(name), mode)
                r = run_denoise(self.path(source), self.path(name))
                self.assertEqual(r.returncode, 0, r.stderr)
                expected = 0o666 & ~umask if mode is None else mode
                self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), expected)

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


def block_free_reference(samples, mode, rate, frame_ms, level, delay):
    """The whole signal through the filter one frame per call, then the whole output
    advanced by the delay with one convolution: the cleaning that streaming must match."""
    import numpy as np
    from murel.samples import _SHIFT_HALF, _shift_kernel
    whole = int(math.floor(delay + 0.5))
    settings = murel.MurelOvraFilterSettings(mode, rate, frame_ms, level)
    frame = settings.frame_size
    padded = array.array("h", samples)
    padded.extend([0] * (-(-(len(samples) + whole + _SHIFT_HALF + 1) // frame) * frame - len(samples)))
    out = array.array("h")
    with murel.MurelOvraFilter(settings) as f:
        for start in range(0, len(padded), frame):
            out.extend(murel.process_samples(f, padded[start:start + frame]))
    x = np.frombuffer(out, dtype=np.int16).astype(np.float64)
    seg = x[whole - _SHIFT_HALF:whole + len(samples) + _SHIFT_HALF]
    y = np.convolve(seg, np.array(_shift_kernel(delay - whole))[::-1], mode="valid")
    return np.clip(np.round(y), -32768, 32767).astype(np.int16)


class CleaningTest(unittest.TestCase):
    def test_streamed_cleaning_matches_the_whole_signal_computation(self):
        import numpy as np
        rnd = random.Random(9)
        cases = [(OvraMode.VOICE_ISOLATION, 44100, 10), (OvraMode.VOICE_ISOLATION_TELEPHONY, 8000, 32),
                 (OvraMode.VOICE_ISOLATION, 48000, 20)]
        fractions = []
        for mode, rate, ms in cases:
            with self.subTest(mode=mode.name, rate=rate, ms=ms):
                samples = tone_in_noise(int(rate * 2.7) + 11, rate, rate)
                delay = murel.measure_delay(mode, rate, ms, exact=True)
                fractions.append(abs(delay - math.floor(delay + 0.5)))
                expected = block_free_reference(samples, mode, rate, ms, 80.0, delay)
                # Blocks of awkward sizes: shorter than a frame, across frames, several seconds.
                sizes, at = [], 0
                while at < len(samples):
                    sizes.append(rnd.choice([1, 7, 333, 4099, rate + 5, 3 * rate]))
                    at += sizes[-1]
                blocks, at = [], 0
                for size in sizes:
                    blocks.append(samples[at:at + size])
                    at += size
                got = array.array("h")
                for block in murel.denoise_blocks(iter(blocks), mode, rate, ms, 80.0, delay=delay):
                    got.extend(block)
                self.assertEqual(len(got), len(samples))
                diff = np.abs(np.frombuffer(got, dtype=np.int16).astype(int) - expected.astype(int))
                self.assertLessEqual(int(diff.max()), 1)
                whole = murel.denoise_samples(samples, mode, rate, ms, 80.0, delay=delay)
                self.assertEqual(whole, got)
        self.assertGreater(max(fractions), 0.01)  # the interpolating shift was used

    def test_denoise_does_not_hold_the_signal_whole(self):
        # What the command keeps in memory (samples, NumPy arrays: everything Python
        # allocates) must not grow with the file: 35 more seconds at 8000 Hz are 560 kB
        # of samples, and several copies of them for a run that holds the signal.
        import contextlib
        import tracemalloc
        from murel.denoise import main
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        src, dst = os.path.join(tmp.name, "in.wav"), os.path.join(tmp.name, "out.wav")
        murel.load_library()
        peaks = {}
        for seconds in (5, 40):
            write_wav(src, 8000, tone_in_noise(8000 * seconds, 8000, seconds))
            tracemalloc.start()
            try:
                with contextlib.redirect_stdout(io.StringIO()):
                    self.assertEqual(main([src, dst, "--progress", "never"]), 0)
                peaks[seconds] = tracemalloc.get_traced_memory()[1]
            finally:
                tracemalloc.stop()
        self.assertLess(peaks[40] - peaks[5], 100000, peaks)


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
