"""What the denoise command writes into (devices, FIFOs, pipes, links, files it may not
write) and the WAV reader at its edges (sizes a header claims, pipes, the most a WAV
file holds)."""

import os
import resource
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import wave

from test_denoise import DENOISE, PYTHON_DIR, fmt_chunk, riff, tone_in_noise, write_wav

NOBODY = 65534


def can_drop_to_nobody():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


def as_nobody(command):
    """command run as an ordinary user: as is when this is one, else through setpriv."""
    if os.geteuid() != 0:
        return command
    return ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + command


def wav_of(data):
    """(rate, sample count) of the bytes of a 16-bit mono WAV file whose header gives
    the sizes of what follows it; else a text saying what is wrong with them."""
    if len(data) < 44 or data[:4] != b"RIFF" or data[8:16] != b"WAVEfmt " or data[36:40] != b"data":
        return "not a WAV file: %r" % data[:44]
    riff_size, rate, size = (struct.unpack("<I", data[at:at + 4])[0] for at in (4, 24, 40))
    if riff_size != 36 + size or len(data) != 44 + size:
        return "sizes %d and %d for %d bytes" % (riff_size, size, len(data))
    return rate, size // 2


def read_fifo(path, process):
    """All that `process` writes into the FIFO at path, read until it ends."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    chunks = []
    try:
        while True:
            try:
                data = os.read(fd, 1 << 16)
            except BlockingIOError:
                select.select([fd], [], [], 0.05)
                continue
            if data:
                chunks.append(data)
            elif process.poll() is not None:
                break
            else:
                time.sleep(0.01)  # no writer yet, or between its writes
    finally:
        os.close(fd)
    return b"".join(chunks)


def limit_memory():
    # Far less than a 4 GB chunk, far more than the command needs to read a header.
    resource.setrlimit(resource.RLIMIT_AS, (512 << 20, 512 << 20))


class OutputKindsTest(unittest.TestCase):
    RATE = 8000
    COUNT = 4000

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        # Readable by the ordinary user some cases run as.
        os.chmod(self.tmp.name, 0o755)
        write_wav(self.path("in.wav"), self.RATE, tone_in_noise(self.COUNT, self.RATE, 11))
        os.chmod(self.path("in.wav"), 0o644)

    def path(self, *names):
        return os.path.join(self.tmp.name, *names)

    def clear(self):
        """Removes all but IN."""
        for entry in os.listdir(self.tmp.name):
            path = self.path(entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            elif entry != "in.wav":
                os.unlink(path)

    def assertWav(self, data):
        self.assertEqual(wav_of(data), (self.RATE, self.COUNT))

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_out_is_written_as_what_it_is(self):
        old = tone_in_noise(100, self.RATE, 1)
        long_names = [n * "x" + ".wav" for n in (240, 251)]  # names of 244 and 255 characters

        def regular():
            write_wav(self.path("out.wav"), self.RATE, old)

        def symlinks():
            # A chain: link -> middle -> out.wav
            regular()
            os.symlink("out.wav", self.path("middle"))
            os.symlink("middle", self.path("link"))

        def dangling():
            os.mkdir(self.path("sub"))
            os.symlink(os.path.join("sub", "made.wav"), self.path("link"))

        def hard_link():
            regular()
            os.link(self.path("out.wav"), self.path("alias.wav"))

        def check_out():
            self.assertWav(self.read("out.wav"))

        def check_links():
            self.assertEqual([os.path.islink(self.path(n)) for n in ("link", "middle", "out.wav")],
                             [True, True, False])
            self.assertEqual(os.readlink(self.path("link")), "middle")
            check_out()

        def check_dangling():
            self.assertTrue(os.path.islink(self.path("link")))
            self.assertWav(self.read(os.path.join("sub", "made.wav")))

        def check_hard_link():
            self.assertTrue(os.path.samefile(self.path("out.wav"), self.path("alias.wav")))
            self.assertEqual(os.stat(self.path("out.wav")).st_nlink, 2)
            check_out()

        # (case, set-up, OUT's name, check)
        cases = [("missing", None, "out.wav", check_out),
                 ("regular", regular, "out.wav", check_out),
                 ("symlink chain", symlinks, "link", check_links),
                 ("dangling symlink", dangling, "link", check_dangling),
                 ("hard link", hard_link, "out.wav", check_hard_link)]
        cases += [("name of %d characters" % len(name), None, name, lambda name=name: self.assertWav(self.read(name)))
                  for name in long_names]
        for case, prepare, name, check in cases:
            with self.subTest(case):
                self.clear()
                if prepare:
                    prepare()
                r = subprocess.run([DENOISE, self.path("in.wav"), self.path(name)], capture_output=True, text=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                check()
                leftovers = [e for e in os.listdir(self.tmp.name) if e.endswith(".part")]
                self.assertEqual(leftovers, [])

    def test_fifo_and_stdout_get_the_wav_stream(self):
        # The stand-in for /dev/stdout is a link to this process's standard output, which
        # is a pipe; the real /dev/stdout and /dev/null follow, as an ordinary user (see
        # test_devices_as_an_ordinary_user).
        os.mkfifo(self.path("fifo"))
        p = subprocess.Popen([DENOISE, self.path("in.wav"), self.path("fifo")], stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        data = read_fifo(self.path("fifo"), p)
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 0, err)
        self.assertWav(data)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.path("fifo")).st_mode))

        os.symlink("/proc/self/fd/1", self.path("stdout"))
        r = subprocess.run([DENOISE, self.path("in.wav"), self.path("stdout")], capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        # Only the WAV stream on stdout; the line saying what was done goes to stderr.
        self.assertWav(r.stdout)
        self.assertIn(b"-> %s (0.50 s at 8000 Hz" % self.path("stdout").encode(), r.stderr)
        self.assertTrue(os.path.islink(self.path("stdout")))

    def test_a_pipe_whose_reader_goes_away_ends_with_one_line(self):
        write_wav(self.path("long.wav"), self.RATE, tone_in_noise(self.RATE, self.RATE, 3) * 20)
        os.mkfifo(self.path("fifo"))
        p = subprocess.Popen([DENOISE, self.path("long.wav"), self.path("fifo"), "--progress", "never"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        fd = os.open(self.path("fifo"), os.O_RDONLY | os.O_NONBLOCK)
        try:
            got = b""
            while len(got) < 100 and p.poll() is None:
                try:
                    got += os.read(fd, 100)
                except BlockingIOError:
                    select.select([fd], [], [], 0.05)
                if not got:
                    time.sleep(0.01)
        finally:
            os.close(fd)
        out, err = p.communicate(timeout=60)
        self.assertEqual(got[:4], b"RIFF")
        self.assertEqual((p.returncode, err), (2, "denoise: cannot write %s: Broken pipe\n" % self.path("fifo")))
        self.assertEqual(out, "")

    @unittest.skipUnless(os.geteuid() != 0 or can_drop_to_nobody(), "needs setpriv to run as an ordinary user")
    def test_devices_as_an_ordinary_user(self):
        # /dev/null and /dev/stdout into the user's own pipe are written into; a
        # write-protected file of another user, in a folder anyone may write, is refused
        # (as sox refuses it) and left as it was.
        denoise = [DENOISE, self.path("in.wav")]
        protected = self.path("shared", "protected.wav")

        def check_null(r, _):
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertIn(b"-> /dev/null (0.50 s at 8000 Hz", r.stdout)

        def check_stdout(r, _):
            self.assertEqual(r.returncode, 0, r.stderr)
            self.assertWav(r.stdout)

        def make_protected():
            os.mkdir(self.path("shared"))
            os.chmod(self.path("shared"), 0o777)
            write_wav(protected, self.RATE, tone_in_noise(100, self.RATE, 2))
            os.chmod(protected, 0o444)
            return self.read(protected)

        def check_protected(r, before):
            self.assertEqual((r.returncode, r.stderr),
                             (2, b"denoise: cannot write %s: Permission denied\n" % protected.encode()))
            self.assertEqual(self.read(protected), before)
            self.assertEqual(os.listdir(self.path("shared")), ["protected.wav"])

        # (case, command, set-up, check); the pipe into cat belongs to the user: the
        # shell that makes it runs as the user.
        cases = [("/dev/null", denoise + ["/dev/null"], None, check_null),
                 ("/dev/stdout", ["/bin/sh", "-c", '"$0" "$1" /dev/stdout | cat'] + denoise, None, check_stdout)]
        if os.geteuid() == 0:  # the protected file must belong to another user
            cases.append(("write-protected", denoise + [protected], make_protected, check_protected))
        for case, command, prepare, check in cases:
            with self.subTest(case):
                before = prepare() if prepare else None
                r = subprocess.run(as_nobody(command), capture_output=True)
                check(r, before)


class ReaderEdgesTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_headers_at_the_edges(self):
        samples = tone_in_noise(1600, 16000, 6)
        data = samples.tobytes()
        huge = 0xFFFFFFF0
        stereo = riff(fmt_chunk(channels=2), (b"data", data, None))
        tags = (b"LIST", b"INFOISFT\x06\0\0\0tagger", None)
        # (case, file content, through a pipe, exit code, text in stderr, samples in OUT)
        cases = [
            ("fmt chunk claims 4 GB", riff((b"fmt ", fmt_chunk()[1], huge), (b"data", b"", None)), False, 2,
             "in.wav: truncated WAV file\n", None),
            ("LIST chunk claims 4 GB, through a pipe",
             riff(fmt_chunk(), (b"LIST", b"\0" * (1 << 20), huge)), True, 2,
             "/dev/stdin: not a 16-bit PCM WAV file (fmt chunk and/or data chunk missing)", None),
            ("empty data chunk and tags", riff(fmt_chunk(), (b"data", b"", None), tags), False, 0, "", 0),
            ("empty data chunk and tags, through a pipe", riff(fmt_chunk(), (b"data", b"", None), tags), True, 0, "",
             0),
            ("conversion hint, through a pipe", stereo, True, 2,
             "convert it first, e.g.: ... | sox -t wav - -b 16 -c 1 -r 16000 -t wav - | denoise /dev/stdin OUT.wav\n",
             None),
            ("data cut short, through a pipe", riff(fmt_chunk(), (b"data", data, 2 * len(data))), True, 0,
             "/dev/stdin: the data chunk says 3200 samples but the file ends after 1600; cleaning the 1600 samples "
             "that are there", len(samples)),
        ]
        for case, content, piped, code, message, count in cases:
            with self.subTest(case):
                with open(self.path("in.wav"), "wb") as f:
                    f.write(content)
                source = "/dev/stdin" if piped else self.path("in.wav")
                # The memory limit is for reading headers only: the filter, once loaded,
                # reserves address space by the number of processors.
                r = subprocess.run([DENOISE, source, self.path("out.wav"), "--level", "0"],
                                   input=content if piped else b"", capture_output=True,
                                   preexec_fn=limit_memory if count is None else None)
                err = r.stderr.decode()
                self.assertEqual(r.returncode, code, err)
                self.assertIn(message, err)
                self.assertNotIn("Traceback", err)
                if count is None:
                    self.assertFalse(os.path.exists(self.path("out.wav")))
                    continue
                with wave.open(self.path("out.wav"), "rb") as w:
                    self.assertEqual(w.getnframes(), count)
                os.unlink(self.path("out.wav"))
                if count == 0:
                    self.assertNotIn("warning", err)

    def test_an_endless_input_stops_at_the_most_a_wav_holds(self):
        # With the limit lowered to 2 s, an open-ended input through a pipe is refused as
        # soon as the output would pass it: most of the input is never read.
        rate = 8000
        header = riff(fmt_chunk(rate), (b"data", b"", 0xFFFFFFFF))
        block = tone_in_noise(rate, rate, 4).tobytes()
        total = 60 * len(block)
        script = ("import sys; sys.path.insert(0, %r); import murel.wavfile, murel.denoise; "
                  "murel.wavfile.MAX_SAMPLES = 2 * %d; sys.exit(murel.denoise.main(sys.argv[1:]))" % (PYTHON_DIR, rate))
        p = subprocess.Popen([sys.executable, "-c", script, "/dev/stdin", self.path("out.wav"), "--progress", "never"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        written = 0
        try:
            p.stdin.write(header)
            while written < total:
                p.stdin.write(block)
                written += len(block)
        except BrokenPipeError:
            pass  # denoise stopped reading
        out, err = p.communicate(timeout=60)
        self.assertEqual(p.returncode, 2, err)
        self.assertIn("denoise: cannot write %s: more samples than a WAV file can hold\n" % self.path("out.wav"),
                      err.decode())
        self.assertNotIn("Traceback", err.decode())
        self.assertLess(written, total // 2)
        self.assertEqual(os.listdir(self.tmp.name), [])


if __name__ == "__main__":
    unittest.main()
