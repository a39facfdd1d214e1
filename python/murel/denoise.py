"""denoise IN.wav OUT.wav [--mode voice-isolation|telephony] [--level 0-100] [--frame-ms 10]

Removes background noise from a 16-bit mono WAV file. OUT has IN's rate and length and
lines up with it: the filter's delay is measured once, to a fraction of a sample, and
compensated. Without --mode the mode that cleans best at IN's rate is used.
"""

import argparse
import contextlib
import os
import signal
import sys
import time

from . import samples
from .bindings import FRAME_DURATIONS, MurelError, OvraMode
from .samples import denoise_blocks
from .wavfile import TemporaryFolderError, WavFormatError, WavReader, WavWriter, discard_unfinished

MODES = {"voice-isolation": OvraMode.VOICE_ISOLATION, "telephony": OvraMode.VOICE_ISOLATION_TELEPHONY}

# Up to this rate the telephony network cleans better than voice isolation (measured
# with tools/quality on held-out recordings); above it voice isolation keeps the upper band.
TELEPHONY_UP_TO_HZ = 16000


def default_mode(rate):
    return "telephony" if rate <= TELEPHONY_UP_TO_HZ else "voice-isolation"

# The exit code of a run that failed while writing into OUT in place, after part of it
# had been overwritten (2 says OUT was left as it was).
EXIT_DAMAGED = 3

# Files shorter than this are cleaned without a progress bar.
PROGRESS_MIN_SECONDS = 10.0


class ProgressBar:
    """A one-line bar on a terminal stream, redrawn at most every `interval` seconds."""

    def __init__(self, stream, label, width=40, interval=0.1):
        self.stream = stream
        self.label = label
        self.width = width
        self.interval = interval
        self.last = None
        self.finished = False
        self.started = time.monotonic()

    def __call__(self, done, total):
        now = time.monotonic()
        if self.finished or (done < total and self.last is not None and now - self.last < self.interval):
            return
        self.finished = done >= total
        self.last = now
        fraction = done / total if total else 1.0
        filled = int(round(self.width * fraction))
        self.stream.write("\r%s [%s%s] %3d%% %5.1fs" % (self.label, "#" * filled, "." * (self.width - filled),
                                                      int(100 * fraction), now - self.started))
        if done >= total:
            self.stream.write("\n")
        self.stream.flush()


class _QuietStream:
    """A message stream (stdout, stderr) that goes quiet once writing to it fails (a
    closed pipe, a full disk): the cleaning does not depend on its messages. Each message
    is flushed at once, so that a failure shows where it happens; the stream's descriptor
    is then pointed at the null device, so that the interpreter's flush at exit has
    nothing left to fail on."""

    def __init__(self, stream):
        self.stream = stream
        self.failed = stream is None

    def write(self, text):
        if not self.failed:
            try:
                self.stream.write(text)
                self.stream.flush()
            except OSError:
                self._fail()
        return len(text)

    def flush(self):
        if not self.failed:
            try:
                self.stream.flush()
            except OSError:
                self._fail()

    def isatty(self):
        try:
            return not self.failed and self.stream.isatty()
        except (OSError, ValueError):
            return False

    def _fail(self):
        self.failed = True
        try:
            fd = self.stream.fileno()
        except (OSError, ValueError, AttributeError):
            return  # not a file (an in-memory stream)
        try:
            null = os.open(os.devnull, os.O_WRONLY)
            os.dup2(null, fd)
            os.close(null)
        except OSError:
            pass


def parse_args(argv):
    p = argparse.ArgumentParser(prog="denoise", description="Remove background noise from a 16-bit mono WAV file.")
    p.add_argument("input", metavar="IN.wav", help="16-bit mono PCM WAV at 8000, 16000, 24000, 32000, 44100 "
                                                   "or 48000 Hz")
    p.add_argument("output", metavar="OUT.wav",
                   help="cleaned file, same rate and length, aligned with IN to a fraction of a sample")
    p.add_argument("--mode", choices=list(MODES), default=None,
                   help="voice-isolation or telephony; by default telephony up to %d Hz, where it cleans "
                        "better, and voice-isolation above" % TELEPHONY_UP_TO_HZ)
    p.add_argument("--level", type=float, default=100.0, metavar="0-100",
                   help="noise suppression level: 0 keeps the noise, 100 (default) removes all it can")
    p.add_argument("--frame-ms", type=int, choices=FRAME_DURATIONS, default=10,
                   help="frame duration of the filter in ms (default 10)")
    p.add_argument("--lib", default=None, help="path of libmurel.so (default: $MUREL_LIBRARY or the build folders)")
    p.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                   help="progress bar: auto shows it on a terminal for files of %g s or more"
                        % PROGRESS_MIN_SECONDS)
    args = p.parse_args(argv)
    if not 0.0 <= args.level <= 100.0:
        p.error("--level must be within 0-100, got %g" % args.level)
    return args


class _WriteError(Exception):
    """Writing OUT failed (the OSError is its cause)."""


def _clean(reader, writer, args, mode, progress):
    for block in denoise_blocks(reader.blocks(), MODES[mode], reader.rate, args.frame_ms, args.level, args.lib,
                                progress, total=reader.count):
        try:
            writer.write(block)
        except OSError as e:
            raise _WriteError() from e
        _check_stop()
    _check_stop()


class _Interrupted(BaseException):
    """A signal that ends the run (SIGINT, SIGTERM, SIGHUP); `signum` is its number."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


_STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class _RunState:
    """Where the run stands, for what a stop signal does and what its line says."""

    def __init__(self):
        self.writer = None  # the WavWriter of OUT, once it is open
        self.written = False  # OUT is in place, complete
        self.holding = False  # a stop signal is recorded, and taken at the end of a step that must not be cut
        self.stop = None  # the _Interrupted of the stop signal that came, recorded before it is raised
        self.over = False  # the run has settled how it ends and says so: a signal no longer changes it


_run_state = _RunState()


def run_over():
    """True once the current (or last) run has settled how it ends."""
    return _run_state.over


def _on_stop_signal(signum, frame):
    if _run_state.over:
        return
    # Later signals are ignored: the run is ending and removes its partial file.
    for sig in _STOP_SIGNALS:
        signal.signal(sig, signal.SIG_IGN)
    # Recorded before it is raised: code that swallows the exception (an import that
    # turns it into ImportError, a library's broad except) must not let the run go on.
    _run_state.stop = _Interrupted(signum)
    if not _run_state.holding:
        raise _run_state.stop


def _quiet_about_stops(hook):
    """An unraisable-exception hook that passes over a stop signal's exception: raised
    where Python cannot raise it (in a finalizer or a weak reference's callback, run
    wherever the collector happens to run them), it is recorded all the same and taken
    at the run's next check, and its one line says so. Anything else goes to `hook`."""
    def quiet(unraisable):
        if not isinstance(unraisable.exc_value, _Interrupted):
            hook(unraisable)
    return quiet


def _check_stop():
    """Ends the run if a stop signal came and its exception was swallowed."""
    if _run_state.stop is not None:
        raise _Interrupted(_run_state.stop.signum)


@contextlib.contextmanager
def _stops_held():
    """A stop signal within the block is taken at its end, even when the block fails:
    the block is not cut in the middle."""
    _run_state.holding = True
    try:
        yield
    finally:
        _run_state.holding = False
        _check_stop()


def _commit(writer):
    """Puts OUT in place; a stop signal meanwhile is taken once it is known whether OUT
    was replaced, so that its line can say which."""
    with _stops_held():
        writer.commit()
        _run_state.written = True


def _interrupted_line(name, output):
    state = _run_state
    if output is None:
        return "denoise: interrupted by %s; nothing was written" % name
    if state.written:
        return "denoise: interrupted by %s after %s was written" % (name, output)
    if getattr(state.writer, "damaged", False):
        return "denoise: interrupted by %s; %s was partly overwritten and is damaged" % (name, output)
    if getattr(state.writer, "direct", False):
        return "denoise: interrupted by %s; %s was being written and is incomplete" % (name, output)
    return "denoise: interrupted by %s; %s left as it was" % (name, output)


def main(argv=None):
    """Runs the command; returns its exit code. SIGINT, SIGTERM and SIGHUP end the run
    with one line on stderr and 128 + the signal's number, leaving OUT as it was (the
    line says so when OUT was already in place). A message that cannot be shown (stderr
    closed, a pipe whose reader has gone) does not stop the cleaning."""
    global _run_state
    _run_state = _RunState()
    streams = sys.stdout, sys.stderr
    sys.stdout, sys.stderr = _QuietStream(sys.stdout), _QuietStream(sys.stderr)
    previous = {}
    args = None
    unraisable = sys.unraisablehook
    sys.unraisablehook = _quiet_about_stops(unraisable)
    try:
        for sig in _STOP_SIGNALS:
            previous[sig] = signal.signal(sig, _on_stop_signal)
        args = parse_args(sys.argv[1:] if argv is None else argv)
        return _run(args)
    except _Interrupted as e:
        discard_unfinished()
        print(_interrupted_line(signal.Signals(e.signum).name, None if args is None else args.output),
              file=sys.stderr)
        return 128 + e.signum
    finally:
        _run_state.over = True
        discard_unfinished()
        for sig, handler in previous.items():
            signal.signal(sig, handler)
        sys.unraisablehook = unraisable
        sys.stdout, sys.stderr = streams


def _run(args):
    try:
        reader = WavReader(args.input)
    except WavFormatError as e:
        print("denoise: %s" % e, file=sys.stderr)
        return 2
    except OSError as e:
        print("denoise: cannot read %s: %s" % (args.input, e.strerror or e), file=sys.stderr)
        return 2

    with reader:
        for warning in reader.warnings:
            print("denoise: warning: %s" % warning, file=sys.stderr)
        rate = reader.rate
        mode = args.mode or default_mode(rate)
        long_file = reader.count is not None and reader.count >= PROGRESS_MIN_SECONDS * rate
        show = args.progress == "always" or (args.progress == "auto" and sys.stderr.isatty() and long_file)
        progress = ProgressBar(sys.stderr, "denoise") if show else None
        # Loaded here, whole: an exception raised inside the import machinery or NumPy's own
        # start-up can be reported by them, or come out as ImportError.
        with _stops_held():
            numpy = samples._numpy()
        if numpy is None:
            print("denoise: warning: NumPy cannot be imported, so %s is aligned with %s to whole samples only "
                  "(up to half a sample off)" % (args.output, args.input), file=sys.stderr)
        try:
            # A stop signal while the temporary file is made and recorded is taken once
            # that is done, so that the file is removed and each descriptor closed once.
            writer = WavWriter(args.output, rate, reader.count, hold=_stops_held)
        except OSError as e:
            print("denoise: cannot write %s: %s" % (args.output, e.strerror or e), file=sys.stderr)
            return 2
        _run_state.writer = writer  # a device or pipe OUT may have its header already
        # The file is read, cleaned and written block by block; a regular OUT appears
        # only once it is complete.
        committed = False
        try:
            warned = len(reader.warnings)
            _clean(reader, writer, args, mode, progress)
            # A pipe's data chunk that ends early is found only while reading it.
            for warning in reader.warnings[warned:]:
                print("denoise: warning: %s" % warning, file=sys.stderr)
            try:
                _commit(writer)
            except OSError as e:
                raise _WriteError() from e
            committed = True
        except _WriteError as e:
            cause = e.__cause__
            if writer.damaged:
                print("denoise: cannot write %s: %s; it was partly overwritten and is damaged"
                      % (args.output, cause.strerror or cause), file=sys.stderr)
                return EXIT_DAMAGED
            if isinstance(cause, TemporaryFolderError):
                # OUT's own disk may have all the room it needs.
                print("denoise: cannot write %s: %s in the temporary folder %s"
                      % (args.output, cause.strerror, cause.filename), file=sys.stderr)
                return 2
            print("denoise: cannot write %s: %s" % (args.output, cause.strerror or cause), file=sys.stderr)
            return 2
        except (MurelError, OSError) as e:
            print("denoise: %s" % e, file=sys.stderr)
            return 1
        finally:
            if not committed:
                writer.discard()
    _check_stop()
    _run_state.over = True
    # With OUT the pipe stdout goes to, the line would end up inside the WAV stream.
    print("denoise: %s -> %s (%.2f s at %d Hz, %s, level %g, %d ms frames)"
          % (args.input, args.output, writer.count / rate, rate, mode, args.level, args.frame_ms),
          file=sys.stderr if writer.mixes_with(1) else sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
