"""ctypes bindings of libmurel.so's exported interface.

Laid out the way generated foreign-function bindings are: one converter per wire type
(big-endian, records field by field), library-owned byte buffers for every record
argument, a call status checked after every call, the contract version and the
function checksums verified when the library is loaded, and one cloned object handle
handed to (and consumed by) every method call.

Only the standard library is used, so this runs with Debian's /usr/bin/python3.
"""

import _thread
import ctypes
import enum
import operator
import os
import queue
import signal
import struct
import threading
import weakref
from dataclasses import dataclass

CONTRACT_VERSION = 30
CHECKSUMS = {
    "constructor_murelovrafilter_new": 19863,
    "method_murelovrafilter_process": 33918,
    "method_murelovrafilter_set_noise_suppression_level": 55523,
    "method_murelovrafilter_close_session": 13032,
}

SAMPLE_RATES = (8000, 16000, 24000, 32000, 44100, 48000)
FRAME_DURATIONS = (10, 15, 20, 30, 32)

CALL_SUCCESS = 0
CALL_ERROR = 1
CALL_UNEXPECTED_ERROR = 2


# ---- C records ----

class FfiBuffer(ctypes.Structure):
    """Bytes owned by the library."""
    _fields_ = [
        ("capacity", ctypes.c_uint64),
        ("length", ctypes.c_uint64),
        ("data", ctypes.POINTER(ctypes.c_uint8)),
    ]


class FfiCallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error_buf", FfiBuffer)]


class ForeignBytes(ctypes.Structure):
    """Bytes owned by the host, lent for one call."""
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


# ---- errors ----

class MurelError(Exception):
    """Base of every failure this module raises."""


class InternalError(MurelError):
    """An argument the library could not decode, or a fault it caught inside a call."""


class ContractError(MurelError):
    """The library was built for another version of this interface."""


class FilterError(MurelError):
    """The filter's declared error. `variant` is the variant's name, `message` its text.

    Each variant is also a subclass (FilterError.Sdk, FilterError.UnsupportedSampleRate,
    FilterError.UnsupportedFrameDuration, FilterError.FrameSizeMismatch)."""

    variant = None
    variant_number = None

    def __init__(self, message):
        super().__init__(message)
        self.message = message


def _filter_error_variant(name, number):
    cls = type(name, (FilterError,), {"variant": name, "variant_number": number,
                                      "__qualname__": "FilterError." + name})
    setattr(FilterError, name, cls)
    return cls


_FILTER_ERROR_VARIANTS = {
    number: _filter_error_variant(name, number)
    for number, name in enumerate(
        ("Sdk", "UnsupportedSampleRate", "UnsupportedFrameDuration", "FrameSizeMismatch"), start=1)
}


# ---- records ----

class OvraMode(enum.IntEnum):
    VOICE_ISOLATION = 1
    VOICE_ISOLATION_TELEPHONY = 2


@dataclass
class MurelOvraFilterSettings:
    mode: OvraMode
    sample_rate: int
    frame_duration_ms: int
    noise_suppression_level: float

    @property
    def frame_size(self):
        """Samples per frame: sample_rate * frame_duration_ms / 1000, truncated."""
        return self.sample_rate * self.frame_duration_ms // 1000


@dataclass
class NativeInt16BufferMut:
    """A buffer of 16-bit samples that the host owns: its address and its sample count.
    The library reads and writes it only during the call that receives it."""
    ptr: int
    len: int


# ---- wire format ----

class _Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def unpack(self, fmt):
        size = struct.calcsize(fmt)
        if len(self.data) - self.pos < size:
            raise InternalError("not enough bytes remaining in buffer (%d < %d)"
                                % (len(self.data) - self.pos, size))
        value = struct.unpack_from(fmt, self.data, self.pos)[0]
        self.pos += size
        return value

    def text(self):
        size = self.unpack(">i")
        if size < 0 or len(self.data) - self.pos < size:
            raise InternalError("text of %d bytes does not fit in the buffer" % size)
        value = self.data[self.pos:self.pos + size].decode("utf-8")
        self.pos += size
        return value

    def finish(self):
        if self.pos != len(self.data):
            raise InternalError("junk data left in buffer after lifting (count: %d)" % (len(self.data) - self.pos))


def _pack(fmt, value, what):
    try:
        return struct.pack(fmt, value)
    except struct.error:
        raise ValueError("%s out of range: %r" % (what, value)) from None


def lower_settings(settings):
    """The 13-byte wire form of MurelOvraFilterSettings."""
    return (_pack(">i", int(OvraMode(settings.mode)), "mode")
            + _pack(">I", int(settings.sample_rate), "sample_rate")
            + _pack(">B", int(settings.frame_duration_ms), "frame_duration_ms")
            + _pack(">f", float(settings.noise_suppression_level), "noise_suppression_level"))


def lower_native_buffer(buffer):
    """The 16-byte wire form of NativeInt16BufferMut."""
    return _pack(">Q", int(buffer.ptr), "ptr") + _pack(">Q", int(buffer.len), "len")


def lift_filter_error(data):
    reader = _Reader(data)
    number = reader.unpack(">i")
    message = reader.text()
    reader.finish()
    cls = _FILTER_ERROR_VARIANTS.get(number)
    if cls is None:
        raise InternalError("unknown FilterError variant %d: %s" % (number, message))
    return cls(message)


# ---- the library ----

class Library:
    """A loaded libmurel.so whose contract has been checked."""

    def __init__(self, path):
        self.path = path
        self.cdll = ctypes.CDLL(path)
        status_p = ctypes.POINTER(FfiCallStatus)
        u64 = ctypes.c_uint64

        def fn(name, restype, *argtypes):
            f = getattr(self.cdll, "plugins_murel_ffi_" + name)
            f.restype = restype
            f.argtypes = list(argtypes)
            return f

        self.contract_version = fn("contract_version", ctypes.c_uint32)
        self.checksums = {key: fn("checksum_" + key, ctypes.c_uint16) for key in CHECKSUMS}
        self.fn_new = fn("fn_constructor_murelovrafilter_new", u64, FfiBuffer, status_p)
        # The same constructor writing its handle and status into an array of the
        # host's, which can be made and recorded before the call.
        self.fn_packed_new = fn("packed_fn_constructor_murelovrafilter_new", None, ctypes.POINTER(u64),
                                ctypes.POINTER(u64))
        self.fn_clone = fn("fn_clone_murelovrafilter", u64, u64, status_p)
        self.fn_free = fn("fn_free_murelovrafilter", None, u64, status_p)
        self.fn_process = fn("fn_method_murelovrafilter_process", None, u64, FfiBuffer, FfiBuffer, status_p)
        self.fn_set_level = fn("fn_method_murelovrafilter_set_noise_suppression_level", None, u64,
                               ctypes.c_float, status_p)
        self.fn_close_session = fn("fn_method_murelovrafilter_close_session", None, u64, status_p)
        self.fn_buffer_alloc = fn("ffibuffer_alloc", FfiBuffer, u64, status_p)
        self.fn_buffer_from_bytes = fn("ffibuffer_from_bytes", FfiBuffer, ForeignBytes, status_p)
        self.fn_buffer_free = fn("ffibuffer_free", None, FfiBuffer, status_p)
        self.fn_buffer_reserve = fn("ffibuffer_reserve", FfiBuffer, FfiBuffer, u64, status_p)
        check_contract(self)

    def call(self, fn, *args):
        """Calls fn with a fresh status as last argument; raises what the status reports.
        The status's error buffer is freed whatever happens."""
        status = FfiCallStatus()
        try:
            result = fn(*args, ctypes.byref(status))
            self.raise_status(status)
            return result
        finally:
            if status.error_buf.data:
                self.fn_buffer_free(status.error_buf, None)

    def raise_status(self, status):
        """Raises the failure that a call status reports. Its error buffer is read, not
        freed: that stays with the caller."""
        self.raise_code(status.code, status.error_buf)

    def raise_code(self, code, buf):
        """raise_status for a status given as its code and its error buffer."""
        if code == CALL_SUCCESS:
            return
        data = ctypes.string_at(buf.data, buf.length) if buf.length else b""
        if code == CALL_ERROR:
            raise lift_filter_error(data)
        if code == CALL_UNEXPECTED_ERROR:
            raise InternalError(data.decode("utf-8", "replace") or "unexpected failure inside libmurel")
        raise InternalError("unknown call status code %d" % code)

    def buffer_from_bytes(self, data):
        """A new library-owned FfiBuffer holding a copy of data."""
        raw = (ctypes.c_uint8 * len(data)).from_buffer_copy(data) if data else None
        return self.call(self.fn_buffer_from_bytes, ForeignBytes(len(data), raw))

    def take_bytes(self, buffer):
        """Copies a library-owned buffer out and frees it."""
        data = ctypes.string_at(buffer.data, buffer.length) if buffer.length else b""
        self.call(self.fn_buffer_free, buffer)
        return data

    def free_buffer(self, buffer):
        self.call(self.fn_buffer_free, buffer)


def check_contract(lib):
    """Raises ContractError unless the library speaks this module's version of the interface."""
    version = lib.contract_version()
    if version != CONTRACT_VERSION:
        raise ContractError("%s: contract version %d, expected %d" % (lib.path, version, CONTRACT_VERSION))
    for key, expected in CHECKSUMS.items():
        got = lib.checksums[key]()
        if got != expected:
            raise ContractError("%s: checksum of %s is %d, expected %d" % (lib.path, key, got, expected))


def _candidate_paths():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", ".."))
    candidates = [os.path.join(root, "build", "release", "libmurel.so"),
                  os.path.join(root, "build", "libmurel.so")]
    try:
        candidates += [os.path.join(root, entry, "libmurel.so")
                       for entry in sorted(os.listdir(root)) if entry.startswith("build")]
    except OSError:
        pass
    return candidates


def find_library(path=None):
    """The given path, else $MUREL_LIBRARY, else the first libmurel.so in the project's build folders."""
    path = path or os.environ.get("MUREL_LIBRARY")
    if path:
        if not os.path.isfile(path):
            raise FileNotFoundError("libmurel.so not found at %s" % path)
        return os.path.abspath(path)
    for candidate in _candidate_paths():
        if os.path.isfile(candidate):
            return candidate
    raise FileNotFoundError("libmurel.so not found; build it (cmake --build build/release --target murel), "
                            "or set MUREL_LIBRARY to its path")


_libraries = {}
_libraries_lock = threading.Lock()


def load_library(path=None):
    """Loads (once per path) and checks libmurel.so."""
    path = find_library(path)
    with _libraries_lock:
        if path not in _libraries:
            _libraries[path] = Library(path)
        return _libraries[path]


# ---- the object ----

# What the status code of a construction holds until the constructor has run: the
# library writes 0, 1 or 2 there, always.
_NOT_RUN = -1


class _Construction:
    """The constructor call of a filter and what it holds until it has been given back:
    the settings buffer, until the constructor has run (it consumes the buffer whatever
    the outcome), and the constructor's results, written by the library in the same
    C-level step that makes them: the new handle and the status, whose error buffer is
    the host's to free."""

    __slots__ = ("buffers", "results", "code", "error")

    def __init__(self):
        self.buffers = []
        # [0] handle, [1] status code in its first byte, [2:5] error buffer.
        self.results = (ctypes.c_uint64 * 5)()
        self.code = ctypes.c_int8.from_buffer(self.results, 1 * 8)
        self.code.value = _NOT_RUN
        self.error = FfiBuffer.from_buffer(self.results, 2 * 8)


class _Redelivery:
    """Hands an interrupt caught in __del__ on to the main thread's code.

    _thread.interrupt_main() runs SIGINT's handler at the next point where the main
    thread checks for signals, and a call made by a Python function is such a point,
    reached in that function as soon as the call returns. Reading `now` calls it from
    C instead (a property whose getter is a C callable) and does not check for signals,
    so the handler runs only once __del__ has returned, in the code that dropped the
    filter, as if the Ctrl-C had come a moment later."""

    interrupt_main = _thread.interrupt_main  # a builtin: no method binding
    now = property(operator.methodcaller("interrupt_main"))


_REDELIVERY = _Redelivery()


class _Call:
    """One method call of a filter and what it holds until it has been given back: the
    clone of the handle it has taken and not handed to the library, the argument
    buffers it has made and not handed over, and its call status, whose error buffer is
    the host's to free."""

    __slots__ = ("thread", "done", "clone", "buffers", "status")

    def __init__(self, thread):
        self.thread = thread
        self.done = False
        self.clone = 0
        self.buffers = []
        self.status = FfiCallStatus()


class MurelOvraFilter:
    """Murel Ovra noise filter exposed across the FFI boundary.

    Methods may be called from any thread. close() refuses the calls that start after it
    and waits for the calls in flight, except on a thread that is itself inside a call of
    this filter (close() from a signal handler): there it returns at once, and the last
    call in flight gives the filter up.

    An exception may reach a call at any point (KeyboardInterrupt, or SystemExit from a
    signal handler): whatever the call has taken from the library is recorded before or
    by the same C-level step that takes it, where Python delivers no exception, and is
    given back from that record, by the call itself or, when the exception interrupted
    that too, by the next close(). The same holds for the constructor, whose leftovers
    are given back before its exception leaves it or, failing that, when the half-made
    object is collected; and for __del__, which finishes the release before it hands
    the exception on."""

    def __init__(self, settings, library=None):
        """Creates a filter; the first filter of the process initialises the SDK.

        The handle is written by the constructor into the results of a _Construction
        recorded beforehand, and the settings buffer is recorded by the step that makes
        it; whatever an exception cuts short is given back from that record, here or,
        when the exception interrupted that too, by __del__."""
        # __del__ can be cut short on its first instruction, before any handler of its
        # own is in place; what the filter holds is then given back once it is gone.
        # Detached by the close() that has given everything back, so that a filter's
        # end runs no more Python code than __del__ (any of it could be where a
        # Ctrl-C lands, and there it would be reported as ignored, not raised).
        self._remains = weakref.finalize(self, _release_remains, vars(self))
        self._remains.atexit = False
        self._handle = 0
        self._closing = False
        self._calls = {}  # _Call -> its thread, from its start until all it holds is given back
        self._new = None  # the _Construction, until what it holds has been taken or given back
        # Wakes close() when a call ends while it waits. A C-level queue: Python code
        # around a lock (threading.Condition) could be cut short between acquire and
        # release by an exception.
        self._ended = queue.SimpleQueue()
        self._lib = lib = load_library(library) if not isinstance(library, Library) else library
        encoded = lower_settings(settings)
        self.settings = MurelOvraFilterSettings(OvraMode(settings.mode), int(settings.sample_rate),
                                                int(settings.frame_duration_ms),
                                                float(settings.noise_suppression_level))
        source = [ForeignBytes(len(encoded), (ctypes.c_uint8 * len(encoded)).from_buffer_copy(encoded))]
        self._new = new = _Construction()
        try:
            new.buffers.extend(map(lib.fn_buffer_from_bytes, source, [None]))
            buffer = new.buffers[0]
            args = (ctypes.c_uint64 * 3)(buffer.capacity, buffer.length,
                                         ctypes.cast(buffer.data, ctypes.c_void_p).value or 0)
            lib.fn_packed_new(args, new.results)  # consumes the buffer
            # The handle moves to the object by one step, with nothing between the read
            # and the writes; the record then holds an error buffer at most.
            self._handle, new.results[0] = new.results[0], 0
            code = new.code.value
            if code == CALL_SUCCESS:
                self._new = None
            else:
                lib.raise_code(code, new.error)
        except BaseException:
            self.close()
            raise

    @property
    def frame_size(self):
        return self.settings.frame_size

    def _call_method(self, fn, *args, lowered=()):
        """Calls the method fn on a fresh clone of the handle, which the call consumes,
        with a library buffer made from each bytes object of lowered before args.

        The clone is taken only while this object still holds its own reference, and that
        reference is not given up before every call has ended: a clone of a handle whose
        last reference is gone would write freed memory.

        Between two Python steps an exception may be delivered; inside one C-level step
        (a dict store, list.extend over a map of library functions, a foreign call) none
        is. So each resource is recorded in the call's _Call before the foreign call that
        takes it, or by the same step, and marked handed over just before the foreign call
        that consumes it; _reap gives back what is still recorded."""
        lib = self._lib
        if self._closing:
            # Refused before it is recorded: a refused call has nothing to give back,
            # and so nothing to reap nor anyone to wake.
            raise MurelError("the filter has been released")
        call = _Call(threading.get_ident())
        status_ref = ctypes.byref(call.status)
        sources = [ForeignBytes(len(data), (ctypes.c_uint8 * len(data)).from_buffer_copy(data)) for data in lowered]
        no_status = [None] * len(sources)
        try:
            self._calls[call] = call.thread
            handle = 0 if self._closing else self._handle
            if not handle:
                raise MurelError("the filter has been released")
            call.buffers.extend(map(lib.fn_buffer_from_bytes, sources, no_status))
            arguments = (handle, *call.buffers, *args, status_ref)
            call.clone = handle
            lib.fn_clone(handle, None)  # cannot fail; the clone is recorded already
            call.clone = 0
            call.buffers = []
            fn(*arguments)  # consumes the clone and the buffers
            lib.raise_status(call.status)
        finally:
            call.done = True
            self._reap()

    def _reap(self, wake=True):
        """Gives back what ended calls and an interrupted construction still hold,
        forgets them, and gives this object's own reference up once it is closing and no
        call is left. With wake, a close() waiting for the calls is told to look again.

        Each resource is taken out of its record and then freed, with no step between at
        which an exception could be delivered: an interrupted reap leaves every resource
        either freed or still recorded, for the next reap."""
        lib = self._lib
        new = self._new
        if new is not None:
            if new.code.value == _NOT_RUN:
                # Made but never handed over: still the host's.
                for i in range(len(new.buffers)):
                    buffer, new.buffers[i] = new.buffers[i], None
                    if buffer is not None:
                        lib.fn_buffer_free(buffer, None)
            else:
                handle, new.results[0] = new.results[0], 0
                if handle:
                    lib.fn_free(handle, None)
                error, new.error = new.error, None
                if error is not None and error.data:
                    lib.fn_buffer_free(error, None)
            self._new = None
        for call in list(self._calls):
            if not call.done:
                continue
            # Taken by one swap, with no call between the read and the write, so that two
            # threads reaping the same call (a call's own end and close(), say) cannot both
            # free its error buffer.
            status, call.status = call.status, None
            if status is not None and status.error_buf.data:
                lib.fn_buffer_free(status.error_buf, None)
            for i in range(len(call.buffers)):
                buffer, call.buffers[i] = call.buffers[i], None
                if buffer is not None:
                    lib.fn_buffer_free(buffer, None)
            clone, call.clone = call.clone, 0
            if clone:
                lib.fn_free(clone, None)
            self._calls.pop(call, None)
        if self._closing:
            if not self._calls:
                handle, self._handle = self._handle, 0
                if handle:
                    lib.fn_free(handle, None)
            if wake:
                self._ended.put(None)

    def process(self, input, output):
        """Cleans input into output (NativeInt16BufferMut each, of the same length).

        Any equal length is accepted, but the filter cleans whole frames only: it queues
        the input, cleans every whole frame queued, and writes zeros until its queue of
        cleaned samples holds as many samples as the call asks for."""
        self._call_method(self._lib.fn_process, lowered=(lower_native_buffer(input), lower_native_buffer(output)))

    def set_noise_suppression_level(self, level):
        """Update the noise suppression level (0.0..=100.0) applied to subsequent frames."""
        self._call_method(self._lib.fn_set_level, float(level))

    def close_session(self):
        """Drops the per-track session without affecting the process-global SDK reference
        count; the next process() re-creates it."""
        self._call_method(self._lib.fn_close_session)

    # How often close() looks again while it waits, should the wake-up of a call that
    # ended have been cut short by an exception.
    _CLOSE_POLL_SECONDS = 0.05

    def close(self):
        """Gives up this object's reference once the calls in flight have ended; the last
        filter of the process shuts the SDK down. Later calls raise MurelError.

        On a thread that is itself inside a call of this filter (a signal handler that
        interrupted it) close() cannot wait for that call: it returns at once and the
        last call in flight gives the reference up when it ends."""
        if getattr(self, "_lib", None) is None:  # __init__ failed before anything was created
            return
        self._closing = True
        me = threading.get_ident()
        while True:
            # Wakes nobody: only the end of a call is worth waking a close() for, and
            # what close() put there itself would only be taken by its own next wait.
            self._reap(wake=False)
            if not self._handle:
                self._remains.detach()
                return
            if any(thread == me and not call.done for call, thread in list(self._calls.items())):
                return
            try:
                self._ended.get(timeout=self._CLOSE_POLL_SECONDS)
            except queue.Empty:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        # An exception delivered in here (Ctrl-C while a dropped filter is collected)
        # must not cut the release short: close() is run again until it has finished,
        # and the first such exception is then handed on.
        interrupted = None
        while True:
            try:
                self.close()
                break
            except Exception:  # interpreter shutdown: nothing left to report to
                break
            except BaseException as e:  # noqa: B902 - given on below
                if interrupted is None:
                    interrupted = e
        if interrupted is None:
            return
        try:
            if (isinstance(interrupted, KeyboardInterrupt)
                    and threading.current_thread() is threading.main_thread()
                    and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
                # Running SIGINT's handler again raises the same KeyboardInterrupt and
                # does nothing else, outside __del__, where it is not swallowed.
                _REDELIVERY.now  # noqa: B018 - read for its getter's call
                return
            # Any other handler's exception could not be given again without running
            # that handler twice: it is reported as an exception ignored in __del__.
            raise interrupted
        finally:
            # Its traceback holds this frame, which would hold it, and self, in a cycle.
            interrupted = None


def _release_remains(state):
    """Closes a filter that is gone, from its attributes (`state`, its __dict__): a
    no-op unless its __del__ was cut short before it began."""
    remains = MurelOvraFilter.__new__(MurelOvraFilter)
    remains.__dict__ = state  # dropped on return: its __del__ closes the filter
