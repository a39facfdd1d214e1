"""Host-side access to libmurel.so through its exported foreign-function interface.

Only the standard library is used (ctypes, struct, array), so this runs with the
system's /usr/bin/python3.

    from murel_filter import MurelOvraFilter
    with MurelOvraFilter("VoiceIsolation", sample_rate=48000, frame_duration_ms=10) as f:
        cleaned = f.process(samples)   # array('h') in, array('h') of the same length out
"""

import array
import ctypes
import os
import struct
import sys

CONTRACT_VERSION = 30
CHECKSUMS = {
    "constructor_murelovrafilter_new": 19863,
    "method_murelovrafilter_process": 33918,
    "method_murelovrafilter_set_noise_suppression_level": 55523,
    "method_murelovrafilter_close_session": 13032,
}
MODES = {"VoiceIsolation": 1, "VoiceIsolationTelephony": 2}
FILTER_ERROR_VARIANTS = {
    1: "Sdk",
    2: "UnsupportedSampleRate",
    3: "UnsupportedFrameDuration",
    4: "FrameSizeMismatch",
}


class FfiBuffer(ctypes.Structure):
    _fields_ = [
        ("capacity", ctypes.c_uint64),
        ("length", ctypes.c_uint64),
        ("data", ctypes.POINTER(ctypes.c_uint8)),
    ]


class FfiCallStatus(ctypes.Structure):
    _fields_ = [("code", ctypes.c_int8), ("error_buf", FfiBuffer)]


class ForeignBytes(ctypes.Structure):
    _fields_ = [("len", ctypes.c_int32), ("data", ctypes.POINTER(ctypes.c_uint8))]


class MurelFfiError(Exception):
    """A failure reported by the library."""


class FilterError(MurelFfiError):
    """The filter's declared error: variant name and display text."""

    def __init__(self, variant, message):
        super().__init__(message)
        self.variant = variant
        self.message = message


class InternalError(MurelFfiError):
    """An argument that failed to decode or a fault caught inside the library."""


def _default_library_paths():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.normpath(os.path.join(here, "..", ".."))
    candidates = [
        os.path.join(root, "build", "release", "libmurel.so"),
        os.path.join(root, "build", "libmurel.so"),
    ]
    try:
        for entry in sorted(os.listdir(root)):
            if entry.startswith("build"):
                candidates.append(os.path.join(root, entry, "libmurel.so"))
    except OSError:
        pass
    return candidates


def find_library(path=None):
    """Returns the path of libmurel.so: the given one, or the first found in the build folders."""
    if path:
        if not os.path.isfile(path):
            raise FileNotFoundError("libmurel.so not found at %s" % path)
        return path
    for candidate in _default_library_paths():
        if os.path.isfile(candidate):
            return candidate
    raise FileNotFoundError(
        "libmurel.so not found; build it (cmake --build build/release --target murel) or pass its path")


class _Library:
    def __init__(self, path):
        self.path = path
        lib = ctypes.CDLL(path)
        self.lib = lib
        status_p = ctypes.POINTER(FfiCallStatus)

        def fn(name, restype, *argtypes):
            f = getattr(lib, "plugins_murel_ffi_" + name)
            f.restype = restype
            f.argtypes = list(argtypes)
            return f

        self.contract_version = fn("contract_version", ctypes.c_uint32)
        self.checksums = {key: fn("checksum_" + key, ctypes.c_uint16) for key in CHECKSUMS}
        self.new = fn("fn_constructor_murelovrafilter_new", ctypes.c_uint64, FfiBuffer, status_p)
        self.clone = fn("fn_clone_murelovrafilter", ctypes.c_uint64, ctypes.c_uint64, status_p)
        self.free = fn("fn_free_murelovrafilter", None, ctypes.c_uint64, status_p)
        self.process = fn("fn_method_murelovrafilter_process", None, ctypes.c_uint64, FfiBuffer, FfiBuffer, status_p)
        self.set_level = fn("fn_method_murelovrafilter_set_noise_suppression_level", None, ctypes.c_uint64,
                            ctypes.c_float, status_p)
        self.close_session = fn("fn_method_murelovrafilter_close_session", None, ctypes.c_uint64, status_p)
        self.buffer_from_bytes = fn("ffibuffer_from_bytes", FfiBuffer, ForeignBytes, status_p)
        self.buffer_free = fn("ffibuffer_free", None, FfiBuffer, status_p)
        self._check_contract()

    def _check_contract(self):
        version = self.contract_version()
        if version != CONTRACT_VERSION:
            raise MurelFfiError("%s: contract version %d, expected %d" % (self.path, version, CONTRACT_VERSION))
        for key, expected in CHECKSUMS.items():
            got = self.checksums[key]()
            if got != expected:
                raise MurelFfiError("%s: checksum of %s is %d, expected %d" % (self.path, key, got, expected))

    # ---- buffers and statuses ----

    def lower(self, data):
        raw = (ctypes.c_uint8 * len(data)).from_buffer_copy(data)
        status = FfiCallStatus()
        buf = self.buffer_from_bytes(ForeignBytes(len(data), raw), ctypes.byref(status))
        self.check(status)
        return buf

    def take_bytes(self, buf):
        data = ctypes.string_at(buf.data, buf.length) if buf.length else b""
        status = FfiCallStatus()
        self.buffer_free(buf, ctypes.byref(status))
        return data

    def check(self, status):
        if status.code == 0:
            return
        data = self.take_bytes(status.error_buf)
        if status.code == 1:
            variant, length = struct.unpack(">iI", data[:8])
            message = data[8:8 + length].decode("utf-8", "replace")
            raise FilterError(FILTER_ERROR_VARIANTS.get(variant, str(variant)), message)
        raise InternalError(data.decode("utf-8", "replace") or "unexpected failure in libmurel")


_libraries = {}


def load_library(path=None):
    path = os.path.abspath(find_library(path))
    if path not in _libraries:
        _libraries[path] = _Library(path)
    return _libraries[path]


class MurelOvraFilter:
    """Murel Ovra noise filter for one mono 16-bit track."""

    def __init__(self, mode="VoiceIsolation", sample_rate=48000, frame_duration_ms=10,
                 noise_suppression_level=100.0, library=None):
        if mode not in MODES:
            raise ValueError("mode must be one of %s" % ", ".join(MODES))
        self._lib = load_library(library)
        self.mode = mode
        self.sample_rate = int(sample_rate)
        self.frame_duration_ms = int(frame_duration_ms)
        try:
            settings = struct.pack(">iIBf", MODES[mode], self.sample_rate, self.frame_duration_ms,
                                   float(noise_suppression_level))
        except struct.error as e:
            raise ValueError("sample rate or frame duration out of range: %s" % e) from None
        status = FfiCallStatus()
        handle = self._lib.new(self._lib.lower(settings), ctypes.byref(status))
        self._lib.check(status)
        self._handle = handle

    @property
    def frame_size(self):
        return self.sample_rate * self.frame_duration_ms // 1000

    def _clone(self):
        if not self._handle:
            raise MurelFfiError("filter is closed")
        status = FfiCallStatus()
        handle = self._lib.clone(self._handle, ctypes.byref(status))
        self._lib.check(status)
        return handle

    def process(self, samples):
        """Cleans samples (array('h'), bytes of int16 or a sequence of ints) and returns array('h') of
        the same length. The output lags the input until a whole frame has been cleaned."""
        if isinstance(samples, (bytes, bytearray)):
            inp = array.array("h")
            inp.frombytes(bytes(samples))
        elif isinstance(samples, array.array) and samples.typecode == "h":
            inp = samples
        else:
            inp = array.array("h", samples)
        n = len(inp)
        out = array.array("h", bytes(2 * n))
        # Empty arrays may have no address; the library refuses null pointers.
        scratch = array.array("h", [0])
        in_ptr = (inp if n else scratch).buffer_info()[0]
        out_ptr = (out if n else scratch).buffer_info()[0]
        input_desc = self._lib.lower(struct.pack(">QQ", in_ptr, n))
        output_desc = self._lib.lower(struct.pack(">QQ", out_ptr, n))
        status = FfiCallStatus()
        self._lib.process(self._clone(), input_desc, output_desc, ctypes.byref(status))
        self._lib.check(status)
        return out

    def set_noise_suppression_level(self, level):
        status = FfiCallStatus()
        self._lib.set_level(self._clone(), float(level), ctypes.byref(status))
        self._lib.check(status)

    def close_session(self):
        status = FfiCallStatus()
        self._lib.close_session(self._clone(), ctypes.byref(status))
        self._lib.check(status)

    def close(self):
        """Releases the filter; the last filter of the process shuts the SDK down."""
        handle, self._handle = getattr(self, "_handle", 0), 0
        if handle:
            status = FfiCallStatus()
            self._lib.free(handle, ctypes.byref(status))
            self._lib.check(status)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:  # interpreter shutdown: nothing useful left to report
            pass


if __name__ == "__main__":
    lib = load_library(sys.argv[1] if len(sys.argv) > 1 else None)
    print("%s: contract version %d, checksums match" % (lib.path, lib.contract_version()))
