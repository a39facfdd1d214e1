"""What the denoise command writes into (devices, FIFOs, pipes, links, files it may not
write) and the WAV reader at its edges (sizes a header claims, pipes, the most a WAV
file holds)."""

import errno
import fcntl
import os
import resource
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import textwrap
import time
import unittest
import wave

from test_denoise import DENOISE, PYTHON_DIR, fmt_chunk, riff, tone_in_noise, wait_for_partial_file, write_wav

from murel.bindings import find_library

NOBODY = 65534


def can_drop_to_nobody():
    return os.geteuid() == 0 and shutil.which("setpriv") is not None


# The scratch folder of user_denoise(), once made.
_user_copy = []


def user_denoise():
    """The denoise command as an ordinary user can run it. For root that is a copy of the
    script and its package, with the library and ONNX Runtime beside them, in a scratch
    folder of their own that anyone may read: the checkout and its build folder may be
    private (a clone in root's home, mode 0700)."""
    if os.geteuid() != 0:
        return DENOISE
    if not _user_copy:
        folder = tempfile.mkdtemp(prefix="murel-user-")
        unittest.addModuleCleanup(shutil.rmtree, folder, True)
        shutil.copy(DENOISE, folder)
        shutil.copytree(os.path.join(PYTHON_DIR, "murel"), os.path.join(folder, "murel"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        library = find_library()
        shutil.copy(library, os.path.join(folder, "libmurel.so"))
        runtime = os.path.join(os.path.dirname(library), "libonnxruntime.so.1")
        if os.path.exists(runtime):
            shutil.copy(runtime, folder)  # found through the library's $ORIGIN
        # Readable by all, whatever umask made the checkout.
        for parent, _, files in os.walk(folder):
            os.chmod(parent, 0o755)
            for name in files:
                os.chmod(os.path.join(parent, name), 0o755)
        _user_copy.append(folder)
    return os.path.join(_user_copy[0], "denoise")


def user_command(command):
    """The command and environment that run command, whose denoise is user_denoise(), as
    an ordinary user: as is when this is one, else as uid 65534 through setpriv."""
    env = dict(os.environ)
    if os.geteuid() == 0:
        command = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups"] + command
        env["MUREL_LIBRARY"] = os.path.join(os.path.dirname(user_denoise()), "libmurel.so")
    return command, env


def run_as_user(command, **kwargs):
    """Runs command, whose denoise is user_denoise(), as an ordinary user (see user_command)."""
    command, env = user_command(command)
    return subprocess.run(command, env=env, capture_output=True, **kwargs)


def writing_into_fifo(test, path, process):
    """The FIFO at path opened for writing, once `process` has opened it for reading."""
    deadline = time.monotonic() + 60
    while True:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError as e:
            if e.errno != errno.ENXIO:  # no reader yet
                raise
        test.assertIsNone(process.poll(), "the run ended before it opened %s" % path)
        test.assertLess(time.monotonic(), deadline)
        time.sleep(0.005)
    os.set_blocking(fd, True)
    return os.fdopen(fd, "wb")


def wait_for_open_file(test, process, prefix):
    """Waits until the running `process` holds open a file whose path starts with prefix."""
    deadline = time.monotonic() + 60
    fds = "/proc/%d/fd" % process.pid
    while True:
        for fd in os.listdir(fds):
            try:
                if os.readlink(os.path.join(fds, fd)).startswith(prefix):
                    return
            except OSError:
                pass  # closed meanwhile
        test.assertIsNone(process.poll(), "the run ended before it opened %s..." % prefix)
        test.assertLess(time.monotonic(), deadline)
        time.sleep(0.005)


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
        denoise = [user_denoise(), self.path("in.wav")]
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
                check(run_as_user(command), before)

    def reference(self):
        """What a plain run writes into a new file."""
        r = subprocess.run([DENOISE, self.path("in.wav"), self.path("reference.wav")], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        data = self.read("reference.wav")
        os.unlink(self.path("reference.wav"))
        return data

    @unittest.skipUnless(can_drop_to_nobody(), "needs root, to give files to another user, and setpriv")
    def test_a_replaced_out_keeps_its_names_owner_group_and_mode(self):
        # Where a rename would lose what OUT is, or is not allowed, OUT is written into
        # in place; it was longer than what replaces it.
        reference = self.reference()
        old = tone_in_noise(2 * self.COUNT, self.RATE, 5)
        # (case, the folder's owner and mode, OUT's owner, group and mode, OUT has a
        # second name, run as an ordinary user)
        cases = [("root replacing a user's private file", (0, 0o755), (NOBODY, NOBODY, 0o600), False, False),
                 ("a user's file whose group is not the user's", (NOBODY, 0o755), (NOBODY, 0, 0o664), False, True),
                 ("a user's file in a folder the user may not write", (0, 0o755), (NOBODY, NOBODY, 0o644), False,
                  True),
                 ("another user's file open to all, in a shared sticky folder", (0, 0o1777), (0, 0, 0o666), False,
                  True),
                 ("a file with two names that its user may write but not read", (NOBODY, 0o755),
                  (NOBODY, NOBODY, 0o200), True, True)]
        for case, (folder_owner, folder_mode), (uid, gid, mode), linked, as_user in cases:
            with self.subTest(case):
                self.clear()
                folder = self.path("folder")
                os.mkdir(folder)
                os.chown(folder, folder_owner, folder_owner)
                os.chmod(folder, folder_mode)
                out = os.path.join(folder, "out.wav")
                write_wav(out, self.RATE, old)
                os.chown(out, uid, gid)
                os.chmod(out, mode)
                names = ["out.wav"]
                if linked:
                    os.link(out, os.path.join(folder, "alias.wav"))
                    names.insert(0, "alias.wav")
                if as_user:
                    r = run_as_user([user_denoise(), self.path("in.wav"), out])
                else:
                    r = subprocess.run([DENOISE, self.path("in.wav"), out], capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                after = os.stat(out)
                self.assertEqual((after.st_uid, after.st_gid, stat.S_IMODE(after.st_mode), after.st_nlink),
                                 (uid, gid, mode, len(names)))
                self.assertEqual(self.read(out), reference)
                self.assertEqual(sorted(os.listdir(folder)), names)

    def test_out_is_written_through_what_was_opened_at_the_start(self):
        # OUT is written into in place. While the run waits for the rest of IN, someone
        # who may write OUT's folder moves OUT's name away and puts a symlink to another
        # file of the user's there: the audio still goes into the file that was OUT.
        reference = self.reference()
        content = self.read("in.wav")
        # (case, the folder's owner and group, OUT's and the other file's owner and
        # group, OUT has a second name, run as an ordinary user)
        me = (os.geteuid(), os.getegid())
        cases = [("a file with two names", me, me, True, False),
                 ("a user's file in a folder of another user", (0, 0), (NOBODY, NOBODY), False, True)]
        for case, folder_owner, owner, linked, as_user in cases:
            with self.subTest(case):
                if as_user and not can_drop_to_nobody():
                    self.skipTest("needs root, to give files to another user, and setpriv")
                self.clear()
                folder = self.path("folder")
                os.mkdir(folder, 0o755)
                os.chown(folder, *folder_owner)
                out, victim = os.path.join(folder, "out.wav"), os.path.join(folder, "victim.txt")
                write_wav(out, self.RATE, tone_in_noise(2 * self.COUNT, self.RATE, 5))
                with open(victim, "w") as f:
                    f.write("the user's notes\n")
                for name in (out, victim):
                    os.chown(name, *owner)
                names = ["moved.wav", "out.wav", "victim.txt"]
                if linked:
                    os.link(out, os.path.join(folder, "alias.wav"))
                    names.insert(0, "alias.wav")
                # The samples wait beside OUT, or in a temporary folder of the test's.
                command, env, waiting = [DENOISE], None, os.path.join(folder, ".out.wav.")
                if as_user:
                    staging = self.path("staging")
                    os.mkdir(staging)
                    os.chmod(staging, 0o1777)
                    command, env = user_command([user_denoise()])
                    env["TMPDIR"] = staging
                    waiting = staging + os.sep
                # IN comes through a FIFO that the run opens itself, whoever it runs as.
                fifo = self.path("in.fifo")
                os.mkfifo(fifo)
                os.chmod(fifo, 0o644)
                p = subprocess.Popen(command + [fifo, out, "--progress", "never"], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env)
                with writing_into_fifo(self, fifo, p) as f:
                    f.write(content[:len(content) // 2])
                    f.flush()
                    wait_for_open_file(self, p, waiting)
                    os.rename(out, os.path.join(folder, "moved.wav"))
                    os.symlink("victim.txt", out)
                    f.write(content[len(content) // 2:])
                _, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 0, err)
                self.assertEqual(self.read(os.path.join("folder", "victim.txt")), b"the user's notes\n")
                self.assertEqual(self.read(os.path.join("folder", "moved.wav")), reference)
                self.assertEqual(os.readlink(out), "victim.txt")
                self.assertEqual(sorted(os.listdir(folder)), names)

    def test_an_out_with_an_acl_or_attributes_keeps_them(self):
        # A new file put in OUT's place would have none, and the ACL's mask would
        # become its group's permissions: such an OUT is written into in place.
        reference = self.reference()
        # Mode 0640, and read and write for uid 65534: the mask is read and write.
        entries = [(0x01, 6, 0xFFFFFFFF), (0x02, 6, NOBODY), (0x04, 4, 0xFFFFFFFF), (0x10, 6, 0xFFFFFFFF),
                   (0x20, 0, 0xFFFFFFFF)]
        acl = struct.pack("<I", 2) + b"".join(struct.pack("<HHI", *entry) for entry in entries)
        # (case, attribute, value)
        cases = [("an ACL that lets another user write", "system.posix_acl_access", acl),
                 ("a comment", "user.comment", b"take 3, mic 2")]
        for case, name, value in cases:
            with self.subTest(case):
                self.clear()
                out = self.path("out.wav")
                write_wav(out, self.RATE, tone_in_noise(2 * self.COUNT, self.RATE, 5))
                os.chmod(out, 0o640)
                try:
                    os.setxattr(out, name, value)
                except OSError as e:
                    if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                        raise
                    self.skipTest("%s: the file system keeps no such attribute" % name)

                def attributes():
                    return {key: os.getxattr(out, key) for key in os.listxattr(out)}, oct(os.stat(out).st_mode)

                before = attributes()
                r = subprocess.run([DENOISE, self.path("in.wav"), out], capture_output=True)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(attributes(), before)
                self.assertEqual(self.read("out.wav"), reference)
                self.assertEqual(sorted(os.listdir(self.tmp.name)), ["in.wav", "out.wav"])

    def test_the_file_being_written_is_readable_by_its_owner_only(self):
        # IN comes through a pipe held open half-way, so that the file being written can
        # be looked at while the run waits; it gets OUT's mode (or a new file's) at the end.
        with open(self.path("in.wav"), "rb") as f:
            content = f.read()
        half = len(content) // 2
        # (case, OUT's mode before the run, None: no OUT yet; its mode after, umask 022)
        cases = [("a private OUT", 0o600, 0o600), ("a new OUT", None, 0o644)]
        for case, mode, final in cases:
            with self.subTest(case):
                self.clear()
                out = self.path("out.wav")
                if mode is not None:
                    write_wav(out, self.RATE, tone_in_noise(100, self.RATE, 1))
                    os.chmod(out, mode)
                p = subprocess.Popen([DENOISE, "/dev/stdin", out, "--progress", "never"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, preexec_fn=lambda: os.umask(0o022))
                p.stdin.write(content[:half])
                p.stdin.flush()
                partial = wait_for_partial_file(self, self.tmp.name, p)
                seen = stat.S_IMODE(os.stat(self.path(partial)).st_mode)
                _, err = p.communicate(content[half:], timeout=60)
                self.assertEqual(p.returncode, 0, err)
                self.assertEqual((oct(seen), oct(stat.S_IMODE(os.stat(out).st_mode))), (oct(0o600), oct(final)))
                self.assertWav(self.read("out.wav"))

    def mount_namespace(self):
        """A command prefix that runs a command in a mount namespace of its own, where it
        may mount a tmpfs; the test is skipped where neither way is allowed."""
        if shutil.which("unshare") is None:
            self.skipTest("needs unshare")
        for prefix in (["unshare", "--mount"], ["unshare", "--user", "--map-root-user", "--mount"]):
            probe = subprocess.run(prefix + ["sh", "-c", 'mount -t tmpfs -o size=8k tmpfs "$0"', self.tmp.name],
                                   capture_output=True)
            if probe.returncode == 0:
                return prefix
        self.skipTest("cannot mount a tmpfs in a mount namespace of its own here")

    def in_mount_namespace(self, script, *args, env=None):
        """Runs the shell script with args ($1...) in a mount namespace of its own; what
        it finds is left in files of the folder "seen" ($1), returned as texts by name.
        Mounts end with the namespace, so what must be seen through them is seen there."""
        prefix = self.mount_namespace()
        seen = self.path("seen")
        shutil.rmtree(seen, ignore_errors=True)
        os.mkdir(seen)
        r = subprocess.run(prefix + ["sh", "-c", script, "sh", seen] + list(args), env=env, capture_output=True,
                           text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return {name: self.read(os.path.join("seen", name)).decode(errors="replace") for name in os.listdir(seen)}

    def test_a_full_disk_leaves_a_hard_linked_out_as_it_was(self):
        # OUT has two names, so it is written into in place once the room it needs is
        # reserved: the disk holds OUT and the 96 KB file being written, but not OUT at
        # that size as well, so the run fails before OUT is touched. A sparse OUT's
        # holes have no room of their own either.
        write_wav(self.path("long.wav"), 16000, tone_in_noise(48000, 16000, 4))
        write_wav(self.path("old.wav"), 16000, tone_in_noise(8000, 16000, 2))
        old = self.read("old.wav")
        script = textwrap.dedent("""\
            seen=$1 fs=$2 size=$3 length=$4
            mkdir -p "$fs" && mount -t tmpfs -o size="$size" tmpfs "$fs" || exit 99
            cp "$5/old.wav" "$fs/old.wav" && truncate -s "$length" "$fs/old.wav" || exit 98
            ln "$fs/old.wav" "$fs/alias.wav" || exit 97
            "$6" "$5/long.wav" "$fs/old.wav" --progress never 2>"$seen/err"
            echo $? >"$seen/code"
            cp "$fs/old.wav" "$seen/old.wav"
            ls -A "$fs" >"$seen/names"
            stat -c %h "$fs/old.wav" >"$seen/links"
            """)
        # (case, the disk's size, OUT's length: the 16 KB file, or that and a hole)
        cases = [("OUT of 16 KB on a 120 KB disk", "120k", len(old)),
                 ("a sparse OUT of 150,000 bytes on a 160 KB disk", "160k", 150000)]
        for case, size, length in cases:
            with self.subTest(case):
                seen = self.in_mount_namespace(script, self.path("fs"), size, str(length), self.tmp.name, DENOISE)
                del seen["old.wav"]
                self.assertEqual(self.read(os.path.join("seen", "old.wav")), old + bytes(length - len(old)))
                self.assertEqual(seen, {"err": "denoise: cannot write %s: No space left on device\n"
                                               % self.path("fs", "old.wav"),
                                        "code": "2\n", "names": "alias.wav\nold.wav\n", "links": "2\n"})

    def test_a_mounted_out_is_written_where_it_is_mounted(self):
        # OUT is a file bind-mounted into its folder, as a container is given one: a
        # rename over it is refused, so it is written into in place, also in a folder
        # mounted read-only (the samples then wait in the temporary folder).
        reference = self.reference()
        old = tone_in_noise(2 * self.COUNT, self.RATE, 5)
        script = textwrap.dedent("""\
            seen=$1 folder=$2 host=$3 how=$4
            mkdir -p "$folder" || exit 99
            if [ "$how" != same ]; then mount -t tmpfs -o size=64k tmpfs "$folder" || exit 98; fi
            touch "$folder/out.wav" || exit 97
            if [ "$how" = read-only ]; then
                mount --bind "$folder" "$folder" && mount -o remount,bind,ro "$folder" || exit 96
            fi
            mount --bind "$host" "$folder/out.wav" || exit 95
            "$5" "$6" "$folder/out.wav" --progress never 2>"$seen/err"
            echo $? >"$seen/code"
            ls -A "$folder" >"$seen/names"
            """)
        # (case, how the folder is made)
        cases = [("from the same file system", "same"), ("from another file system", "other"),
                 ("into a read-only folder", "read-only")]
        for case, how in cases:
            with self.subTest(case):
                host = self.path("host.wav")
                write_wav(host, self.RATE, old)
                seen = self.in_mount_namespace(script, self.path("folder-" + how), host, how, DENOISE,
                                               self.path("in.wav"))
                self.assertEqual(seen, {"err": "", "code": "0\n", "names": "out.wav\n"})
                self.assertEqual(self.read("host.wav"), reference)

    def test_a_full_temporary_folder_is_named(self):
        # OUT is writable but its folder is not, so the samples wait in the temporary
        # folder, which is full: the error names it, not OUT's disk, and OUT is left as
        # it was. The folder is another user's, or mounted read-only with OUT a file
        # mounted on it.
        script = textwrap.dedent("""\
            seen=$1 folder=$2 tmp=$3 how=$4
            mkdir -p "$tmp" && mount -t tmpfs -o size=32k,mode=1777 tmpfs "$tmp" || exit 99
            if [ "$how" = read-only ]; then
                mkdir -p "$folder" && mount -t tmpfs -o size=64k tmpfs "$folder" || exit 98
                touch "$folder/out.wav" && mount --bind "$folder" "$folder" || exit 97
                mount -o remount,bind,ro "$folder" || exit 97
                mount --bind "$5" "$folder/out.wav" || exit 96
            fi
            shift 5
            TMPDIR=$tmp "$@" "$folder/out.wav" --progress never 2>"$seen/err"
            echo $? >"$seen/code"
            ls -A "$tmp" >"$seen/left"
            """)
        # (case, how OUT's folder is made, run as an ordinary user)
        cases = [("another user's folder", "another user's", True), ("a read-only folder", "read-only", False)]
        for case, how, as_user in cases:
            with self.subTest(case):
                if as_user and not can_drop_to_nobody():
                    self.skipTest("needs root, to give files to another user, and setpriv")
                self.clear()
                write_wav(self.path("long.wav"), 16000, tone_in_noise(48000, 16000, 4))
                os.chmod(self.path("long.wav"), 0o644)
                folder = self.path("folder")
                host = self.path("host.wav")
                write_wav(host, self.RATE, tone_in_noise(100, self.RATE, 1))
                before = self.read("host.wav")
                command, env = [DENOISE, self.path("long.wav")], None
                if as_user:
                    # Root's folder, holding the user's own OUT.
                    os.mkdir(folder, 0o755)
                    os.rename(host, os.path.join(folder, "out.wav"))
                    host = os.path.join(folder, "out.wav")
                    os.chown(host, NOBODY, NOBODY)
                    command, env = user_command([user_denoise(), self.path("long.wav")])
                seen = self.in_mount_namespace(script, folder, self.path("tmp"), how, host, *command, env=env)
                self.assertEqual(seen, {"err": "denoise: cannot write %s: No space left on device in the temporary "
                                               "folder %s\n" % (os.path.join(folder, "out.wav"), self.path("tmp")),
                                        "code": "2\n", "left": ""})
                with open(host, "rb") as f:
                    self.assertEqual(f.read(), before)

    def test_disk_faults_while_out_is_written_into_in_place(self):
        # Faults injected into the writing of a file with two names, which is written
        # into in place: a write error after OUT's first bytes were overwritten (a disk
        # error), and a file system without fallocate, where the C library's stand-in
        # reads the blocks below the file's end first, which a descriptor open for
        # writing only cannot.
        script = textwrap.dedent("""\
            import errno, os, sys, types
            sys.path.insert(0, sys.argv[1])
            import murel.denoise, murel.wavfile
            fault = sys.argv[2]

            class FaultyOs(types.ModuleType):
                writes = 0

                def __getattr__(self, name):
                    return getattr(os, name)

                def write(self, fd, data):
                    FaultyOs.writes += 1
                    if fault != "write":
                        return os.write(fd, data)
                    if FaultyOs.writes > 1:
                        raise OSError(errno.EIO, os.strerror(errno.EIO))
                    return os.write(fd, data[:100])

                def posix_fallocate(self, fd, offset, length):
                    if fault != "no fallocate":
                        return os.posix_fallocate(fd, offset, length)
                    if offset < os.fstat(fd).st_size:
                        raise OSError(errno.EBADF, os.strerror(errno.EBADF))
                    os.pwrite(fd, b"\\0", offset + length - 1)

            murel.wavfile.os = FaultyOs("os")
            sys.exit(murel.denoise.main(sys.argv[3:]))
            """)
        reference = self.reference()
        out = self.path("out.wav")
        # (fault, exit code, stderr, OUT afterwards: None when damaged)
        cases = [("write", 3, "denoise: cannot write %s: Input/output error; it was partly overwritten and is "
                              "damaged\n" % out, None),
                 ("no fallocate", 0, "", reference)]
        for fault, code, stderr, content in cases:
            with self.subTest(fault):
                self.clear()
                write_wav(out, self.RATE, tone_in_noise(100, self.RATE, 1))
                os.link(out, self.path("alias.wav"))
                r = subprocess.run([sys.executable, "-c", script, PYTHON_DIR, fault, self.path("in.wav"), out],
                                   capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stderr), (code, stderr))
                self.assertEqual(sorted(os.listdir(self.tmp.name)), ["alias.wav", "in.wav", "out.wav"])
                if content is not None:
                    self.assertEqual(self.read("alias.wav"), content)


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
            ("finished empty recording", riff(fmt_chunk(), (b"data", b"", None)), False, 0, "", 0),
            ("finished empty recording, through a pipe", riff(fmt_chunk(), (b"data", b"", None)), True, 0, "", 0),
            ("data chunk of size 0 before samples, through a pipe", riff(fmt_chunk(), (b"data", data, 0)), True, 0,
             "/dev/stdin: the data chunk's size is 0", len(samples)),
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

    def test_a_chunk_header_that_reaches_the_pipe_in_two_parts(self):
        # An empty recording with tags whose LIST header comes in two writes: the second
        # only once denoise has taken in the first (the pipe holds nothing more).
        content = riff(fmt_chunk(), (b"data", b"", None), (b"LIST", b"INFOISFT\x06\0\0\0tagger", None))
        cut = 44 + 4
        p = subprocess.Popen([DENOISE, "/dev/stdin", self.path("out.wav"), "--level", "0"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=False)
        p.stdin.write(content[:cut])
        p.stdin.flush()
        deadline = time.monotonic() + 60
        waiting = bytearray(4)
        while fcntl.ioctl(p.stdin.fileno(), termios.FIONREAD, waiting) == 0 and int.from_bytes(waiting, "little"):
            self.assertLess(time.monotonic(), deadline)
            time.sleep(0.005)
        time.sleep(0.2)
        _, err = p.communicate(content[cut:], timeout=60)
        self.assertEqual(p.returncode, 0, err)
        with wave.open(self.path("out.wav"), "rb") as w:
            self.assertEqual(w.getnframes(), 0)
        self.assertNotIn(b"warning", err)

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
