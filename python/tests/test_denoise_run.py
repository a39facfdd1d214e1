"""How a denoise run ends: stop signals at awkward moments, and streams it cannot write to."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import unittest

from test_denoise import DENOISE, HERE, PYTHON_DIR, tone_in_noise, write_wav

# Runs the denoise command in this process after arranging for a stop signal to arrive at
# a given point: during the import of a module (which then fails as if it were missing),
# just after WavWriter's write or commit, or in a finalizer that runs after the first
# write (where Python cannot raise an exception). raise_signal runs the handler before it
# returns. With `swallow`, the exception the handler raised is swallowed, as an import
# machinery or a library's broad `except` may do.
WRAPPER = textwrap.dedent("""\
    import os, runpy, signal, sys

    python_dir, denoise, where, signame, swallow = sys.argv[1:6]
    sys.argv = [denoise] + sys.argv[6:]
    sys.path.insert(0, python_dir)
    pending = [signame != "none"]


    def stop():
        if not pending[0]:
            return
        pending[0] = False
        try:
            signal.raise_signal(getattr(signal, signame))
        except BaseException:
            if swallow != "swallow":
                raise


    class Missing:
        def find_spec(self, name, path=None, target=None):
            if name != where:
                return None
            stop()
            raise ModuleNotFoundError("No module named %r" % name, name=name)


    if where in ("write", "commit"):
        from murel.wavfile import WavWriter
        original = getattr(WavWriter, where)

        def patched(self, *args):
            result = original(self, *args)
            stop()
            return result

        setattr(WavWriter, where, patched)
    elif where == "finalizer":
        from murel.wavfile import WavWriter
        original = WavWriter.write

        class Dropped:
            def __del__(self):
                stop()

        def patched(self, *args):
            result = original(self, *args)
            Dropped()
            return result

        WavWriter.write = patched
    else:
        sys.meta_path.insert(0, Missing())
    runpy.run_path(denoise, run_name="__main__")
    """)


class DenoiseRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.input = os.path.join(cls.tmp.name, "in.wav")
        cls.reference = os.path.join(cls.tmp.name, "reference.wav")
        cls.wrapper = os.path.join(cls.tmp.name, "wrapper.py")
        # At 8000 Hz the filter's delay has half a sample, which only NumPy compensates;
        # two seconds make two blocks of output.
        write_wav(cls.input, 8000, tone_in_noise(16000, 8000, 11))
        with open(cls.wrapper, "w") as f:
            f.write(WRAPPER)
        r = subprocess.run([DENOISE, cls.input, cls.reference], capture_output=True, text=True)
        assert r.returncode == 0, r.stderr
        with open(cls.reference, "rb") as f:
            cls.expected = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def setUp(self):
        self.out_dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.out_dir.cleanup)
        self.out = os.path.join(self.out_dir.name, "out.wav")

    def out_content(self):
        """OUT's bytes, None when absent; fails on anything else left beside it."""
        names = os.listdir(self.out_dir.name)
        self.assertIn(names, ([], ["out.wav"]))
        if not names:
            return None
        with open(self.out, "rb") as f:
            return f.read()

    def test_a_stop_signal_at_any_moment_ends_the_run_with_one_true_line(self):
        left = "denoise: interrupted by %s; {out} left as it was\n"
        starting = "denoise: interrupted by %s while starting; nothing was written\n"
        # (where the signal lands, signal, its exception swallowed, exit code, stderr, OUT)
        cases = [
            ("numpy", "SIGTERM", True, 143, left % "SIGTERM", None),
            ("numpy", "SIGINT", True, 130, left % "SIGINT", None),
            ("murel", "SIGINT", False, 130, starting % "SIGINT", None),
            ("murel", "SIGTERM", True, 143, starting % "SIGTERM", None),
            ("write", "SIGHUP", True, 129, left % "SIGHUP", None),
            ("finalizer", "SIGTERM", False, 143, left % "SIGTERM", None),
            ("commit", "SIGINT", False, 130, "denoise: interrupted by SIGINT after {out} was written\n", "reference"),
            # NumPy really missing: the run goes on and says what that changes.
            ("numpy", "none", False, 0, "denoise: warning: NumPy cannot be imported, so {out} is aligned with "
                                        "{input} to whole samples only (up to half a sample off)\n", "changed"),
        ]
        for where, signame, swallow, code, stderr, content in cases:
            with self.subTest(where=where, signal=signame, swallow=swallow):
                r = subprocess.run([sys.executable, self.wrapper, PYTHON_DIR, DENOISE, where, signame,
                                    "swallow" if swallow else "-", self.input, self.out, "--progress", "never"],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual((r.returncode, r.stderr),
                                 (code, stderr.format(out=self.out, input=self.input)))
                self.assertEqual(r.stdout != "", code == 0)
                got = self.out_content()
                if content is None:
                    self.assertIsNone(got)
                elif content == "reference":
                    self.assertEqual(got, self.expected)
                else:
                    self.assertEqual(len(got), len(self.expected))
                    self.assertNotEqual(got, self.expected)
                    os.unlink(self.out)

    def test_a_stop_signal_while_the_partial_file_is_made_is_taken_once_it_is_made(self):
        # signal_shim.c raises the signal in the run itself at the moment the partial file
        # is created, or at the moment its descriptor is wrapped in a file object: each
        # time in the middle of the step that makes it, where an outside signal lands only
        # now and then on a busy machine.
        compiler = shutil.which("gcc")
        if compiler is None:
            self.skipTest("no gcc")
        shim = os.path.join(self.out_dir.name, "signal_shim.so")
        subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", shim, os.path.join(HERE, "signal_shim.c"), "-ldl"],
                       check=True)
        for moment in ("created", "examined"):
            for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
                with self.subTest(moment=moment, signal=sig.name):
                    folder = tempfile.mkdtemp(dir=self.out_dir.name)
                    out = os.path.join(folder, "out.wav")
                    env = dict(os.environ, LD_PRELOAD=shim, SHIM_MOMENT=moment, SHIM_SIGNAL=str(int(sig)))
                    r = subprocess.run([DENOISE, self.input, out, "--progress", "never"], env=env,
                                       capture_output=True, text=True, timeout=60)
                    self.assertEqual((r.returncode, r.stderr),
                                     (128 + sig, "denoise: interrupted by %s; %s left as it was\n" % (sig.name, out)))
                    self.assertEqual(os.listdir(folder), [])

    def test_messages_that_cannot_be_shown_do_not_stop_the_cleaning(self):
        def closed_pipe():
            read, write = os.pipe()
            os.close(read)
            self.addCleanup(os.close, write)
            return write

        command = [DENOISE, self.input, self.out, "--progress", "always"]
        # (case, command, stdout, stderr)
        cases = [
            ("stderr closed", ["sh", "-c", 'exec "$0" "$@" 2>&-'] + command, subprocess.PIPE, subprocess.PIPE),
            ("stderr a pipe nobody reads", command, subprocess.PIPE, "closed pipe"),
            ("stdout a pipe nobody reads", command, "closed pipe", subprocess.PIPE),
            ("both on a pipe nobody reads", command, "closed pipe", subprocess.STDOUT),
        ]
        for name, args, stdout, stderr in cases:
            with self.subTest(name):
                stdout = closed_pipe() if stdout == "closed pipe" else stdout
                stderr = closed_pipe() if stderr == "closed pipe" else stderr
                p = subprocess.run(args, stdout=stdout, stderr=stderr, text=True, timeout=60)
                self.assertEqual(p.returncode, 0)
                if stdout == subprocess.PIPE:
                    self.assertTrue(p.stdout.startswith("denoise: %s -> %s (" % (self.input, self.out)), p.stdout)
                if stderr == subprocess.PIPE:
                    # The progress bar only, and no word of a failed flush at exit.
                    self.assertEqual([line for line in re.split("[\r\n]", p.stderr)
                                      if line and not line.startswith("denoise [")], [])
                self.assertEqual(self.out_content(), self.expected)
                os.unlink(self.out)


if __name__ == "__main__":
    unittest.main()
