"""The exported interface of libmurel.so, driven through the host module.

    MUREL_LIBRARY=build/release/libmurel.so /usr/bin/python3 -m unittest discover -s python/tests
"""

import array
import ctypes
import os
import random
import signal
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import murel  # noqa: E402
from murel import bindings  # noqa: E402
from murel.bindings import (FfiBuffer, FfiCallStatus, FilterError, ForeignBytes, InternalError,  # noqa: E402
                            MurelOvraFilter, MurelOvraFilterSettings, NativeInt16BufferMut, OvraMode)

NULL_POINTER = "Foreign language passed a null pointer"
MISALIGNED = ("Foreign language passed a misaligned sample pointer "
              "(int16 samples need an address aligned to 2 bytes)")


def settings(rate=16000, ms=10, mode=OvraMode.VOICE_ISOLATION, level=100.0):
    return MurelOvraFilterSettings(mode, rate, ms, level)


def noise(n, seed, amplitude=3000):
    rnd = random.Random(seed)
    return array.array("h", [int(rnd.uniform(-amplitude, amplitude)) for _ in range(n)])


def raw_call(lib, fn, *args):
    """Calls fn with a fresh status; returns (result, status code, error bytes)."""
    status = FfiCallStatus()
    result = fn(*args, ctypes.byref(status))
    data = lib.take_bytes(status.error_buf) if status.code else b""
    return result, status.code, data


def descriptor(samples):
    return NativeInt16BufferMut(samples.buffer_info()[0], len(samples))


class CountingLibrary(bindings.Library):
    """The library with its clone and free entry points counted."""

    def __init__(self, path):
        super().__init__(path)
        self.clones = 0
        self.frees = 0
        clone, free = self.fn_clone, self.fn_free

        def counted_clone(*args):
            self.clones += 1
            return clone(*args)

        def counted_free(*args):
            self.frees += 1
            return free(*args)

        self.fn_clone, self.fn_free = counted_clone, counted_free


class LoadTest(unittest.TestCase):
    def test_contract_is_checked_at_load(self):
        lib = murel.load_library()
        self.assertEqual(lib.contract_version(), murel.CONTRACT_VERSION)

        class Stub:
            path = "stub.so"
            contract_version = staticmethod(lambda: murel.CONTRACT_VERSION)
            checksums = {key: (lambda v=v: v) for key, v in bindings.CHECKSUMS.items()}

        bindings.check_contract(Stub)
        for broken in ("version", "method_murelovrafilter_process"):
            stub = type("Broken", (Stub,), {})
            if broken == "version":
                stub.contract_version = staticmethod(lambda: murel.CONTRACT_VERSION + 1)
            else:
                stub.checksums = dict(Stub.checksums, **{broken: lambda: 1})
            with self.assertRaises(murel.ContractError):
                bindings.check_contract(stub)


    def test_a_missing_library_names_the_variable_that_gives_its_path(self):
        candidates, variable = bindings._candidate_paths, os.environ.pop("MUREL_LIBRARY", None)
        bindings._candidate_paths = lambda: []
        try:
            with self.assertRaises(FileNotFoundError) as ctx:
                murel.find_library()
        finally:
            bindings._candidate_paths = candidates
            if variable is not None:
                os.environ["MUREL_LIBRARY"] = variable
        self.assertIn("set MUREL_LIBRARY to its path", str(ctx.exception))
        self.assertNotIn("--lib", str(ctx.exception))


class MetadataTest(unittest.TestCase):
    def test_records_are_json_and_process_takes_any_equal_length(self):
        import json
        lib = murel.load_library()
        names = ["namespace", "error_filtererror", "enum_ovramode", "record_murelovrafiltersettings",
                 "record_nativeint16buffermut", "object_murelovrafilter", "constructor_murelovrafilter_new",
                 "method_murelovrafilter_process", "method_murelovrafilter_set_noise_suppression_level",
                 "method_murelovrafilter_close_session"]
        # NUL-terminated JSON texts.
        records = {name: json.loads(ctypes.string_at(ctypes.addressof(
            ctypes.c_char.in_dll(lib.cdll, "plugins_murel_ffi_metadata_" + name)))) for name in names}
        process = records["method_murelovrafilter_process"]
        self.assertEqual(process["checksum"], bindings.CHECKSUMS["method_murelovrafilter_process"])
        # The filter queues samples into frames (see ProcessTest): the docstring that host
        # bindings are generated from must not ask for exactly one frame per call.
        self.assertIn("same length, which may be any length", process["docstring"])


class CreationTest(unittest.TestCase):
    def test_every_supported_rate_and_duration_in_both_modes(self):
        for mode in OvraMode:
            for rate in murel.SAMPLE_RATES:
                for ms in murel.FRAME_DURATIONS:
                    with self.subTest(mode=mode.name, rate=rate, ms=ms):
                        with MurelOvraFilter(settings(rate, ms, mode)) as f:
                            n = rate * ms // 1000
                            self.assertEqual(f.frame_size, n)
                            for i in range(3):
                                out = murel.process_samples(f, noise(n, i))
                                self.assertEqual(len(out), n)

    def test_unsupported_settings_raise_the_variant_with_its_text(self):
        cases = [
            (12000, 10, FilterError.UnsupportedSampleRate, "Unsupported sample rate: 12000 Hz"),
            (96000, 10, FilterError.UnsupportedSampleRate, "Unsupported sample rate: 96000 Hz"),
            (0, 10, FilterError.UnsupportedSampleRate, "Unsupported sample rate: 0 Hz"),
            (12000, 40, FilterError.UnsupportedSampleRate, "Unsupported sample rate: 12000 Hz"),
            (48000, 40, FilterError.UnsupportedFrameDuration, "Unsupported frame duration: 40 ms"),
            (48000, 255, FilterError.UnsupportedFrameDuration, "Unsupported frame duration: 255 ms"),
        ]
        for rate, ms, cls, text in cases:
            with self.subTest(rate=rate, ms=ms):
                with self.assertRaises(cls) as ctx:
                    MurelOvraFilter(settings(rate, ms))
                self.assertEqual(ctx.exception.variant, cls.__name__)
                self.assertEqual(str(ctx.exception), text)
                self.assertIsInstance(ctx.exception, FilterError)

    def test_malformed_settings_bytes_are_refused_with_the_reason(self):
        good = bindings.lower_settings(settings())
        prefix = "Failed to convert arg 'settings':\n"
        cases = [
            (b"", "not enough bytes remaining in buffer (0 < 4)"),
            (good[:12], "not enough bytes remaining in buffer (3 < 4)"),
            (good[:8], "not enough bytes remaining in buffer (0 < 1)"),
            (good + b"\0", "junk data left in buffer after lifting (count: 1)"),
            (struct.pack(">i", 0) + good[4:], "Invalid OvraMode enum value: 0"),
            (struct.pack(">i", 3) + good[4:], "Invalid OvraMode enum value: 3"),
            (struct.pack(">i", -1) + good[4:], "Invalid OvraMode enum value: -1"),
        ]
        lib = murel.load_library()
        for data, reason in cases:
            with self.subTest(data=data.hex()):
                handle, code, text = raw_call(lib, lib.fn_new, lib.buffer_from_bytes(data))
                self.assertEqual((handle, code), (0, 2))
                self.assertEqual(text.decode(), prefix + reason)

    def test_invalid_byte_buffers_are_refused(self):
        lib = murel.load_library()
        handle, code, text = raw_call(lib, lib.fn_new, FfiBuffer(0, 13, None))
        self.assertEqual((handle, code), (0, 2))
        self.assertIn("null data pointer", text.decode())

        buf = lib.buffer_from_bytes(bindings.lower_settings(settings()))
        _, code, text = raw_call(lib, lib.fn_new, FfiBuffer(buf.length - 1, buf.length, buf.data))
        self.assertEqual(code, 2)
        self.assertIn("greater than its capacity", text.decode())
        lib.free_buffer(buf)  # a refused buffer stays the caller's

        one = (ctypes.c_uint8 * 1)(7)
        for foreign, reason in [(ForeignBytes(-1, one), "bytes length negative or overflowed"),
                                (ForeignBytes(3, None), "null ForeignBytes had non-zero length")]:
            _, code, text = raw_call(lib, lib.fn_buffer_from_bytes, foreign)
            self.assertEqual((code, text.decode()), (2, reason))
        empty = lib.call(lib.fn_buffer_from_bytes, ForeignBytes(0, None))
        self.assertEqual((empty.capacity, empty.length), (0, 0))

        grown = lib.call(lib.fn_buffer_reserve, lib.call(lib.fn_buffer_alloc, 0), 10)
        self.assertEqual(grown.length, 0)
        self.assertGreaterEqual(grown.capacity, 10)
        lib.free_buffer(grown)


class ProcessTest(unittest.TestCase):
    def test_odd_buffer_sizes_follow_the_frame_queue(self):
        # The cleaned stream does not depend on how the input is cut into calls: a call of n
        # samples answers with the next n cleaned samples once n of them are queued, and
        # with zeros before.
        rate, ms, mode = 48000, 10, OvraMode.VOICE_ISOLATION_TELEPHONY
        frame = rate * ms // 1000
        signal = noise(frame * 40, 7)
        with MurelOvraFilter(settings(rate, ms, mode)) as f:
            reference = array.array("h")
            for start in range(0, len(signal), frame):
                reference.extend(murel.process_samples(f, signal[start:start + frame]))
        self.assertTrue(any(reference))

        for sizes in ([1, 7, 479, 481, 960, 1001, 3], [4801, 13, 1], [240], [2000, 1, 2]):
            with self.subTest(sizes=sizes):
                fed = queued_out = returned = 0
                with MurelOvraFilter(settings(rate, ms, mode)) as f:
                    i = 0
                    while fed + sizes[i % len(sizes)] <= len(signal):
                        n = sizes[i % len(sizes)]
                        i += 1
                        out = murel.process_samples(f, signal[fed:fed + n])
                        fed += n
                        cleaned = fed // frame * frame
                        if cleaned - returned >= n:
                            self.assertEqual(out, reference[returned:returned + n], "call %d" % i)
                            returned += n
                        else:
                            self.assertEqual(out, array.array("h", bytes(2 * n)), "call %d" % i)
                        queued_out = cleaned - returned
                self.assertGreater(returned, 0)
                self.assertLess(queued_out, frame + max(sizes))

    def test_mismatched_lengths_raise_and_leave_the_queues_alone(self):
        # Half a frame is queued before the refused call; the stream then goes on as in a
        # filter that never saw that call.
        first, rest = noise(80, 1), [noise(160, seed) for seed in range(2, 12)]
        with MurelOvraFilter(settings()) as reference:
            murel.process_samples(reference, first)
            expected = [murel.process_samples(reference, chunk) for chunk in rest]
        self.assertTrue(any(any(chunk) for chunk in expected))
        with MurelOvraFilter(settings()) as f:
            murel.process_samples(f, first)
            inp, out = noise(100, 3), array.array("h", [7] * 101)
            with self.assertRaises(FilterError.FrameSizeMismatch) as ctx:
                f.process(descriptor(inp), descriptor(out))
            self.assertEqual(str(ctx.exception), "Frame size mismatch: expected 100 samples, got 101")
            self.assertEqual(out, array.array("h", [7] * 101))
            self.assertEqual([murel.process_samples(f, chunk) for chunk in rest], expected)

    def test_empty_buffers_and_session_restart(self):
        with MurelOvraFilter(settings(48000, 10)) as f:
            self.assertEqual(len(murel.process_samples(f, [])), 0)
            self.assertEqual(murel.process_samples(f, noise(240, 1)), array.array("h", bytes(480)))
            self.assertEqual(len(murel.process_samples(f, noise(240, 2))), 240)
            f.set_noise_suppression_level(150)
            f.close_session()
            # Fresh queues: half a frame answers with zeros again.
            self.assertEqual(murel.process_samples(f, noise(240, 3)), array.array("h", bytes(480)))

    def test_null_pointers_and_handles(self):
        lib = murel.load_library()
        with MurelOvraFilter(settings()) as f:
            frame = noise(160, 1)
            valid = descriptor(frame)
            odd = NativeInt16BufferMut(valid.ptr + 1, 80)  # no int16 can sit there
            for inp, out, text in [(NativeInt16BufferMut(0, 0), valid, NULL_POINTER),
                                   (valid, NativeInt16BufferMut(0, 160), NULL_POINTER),
                                   (NativeInt16BufferMut(0, 0), NativeInt16BufferMut(0, 0), NULL_POINTER),
                                   (odd, NativeInt16BufferMut(valid.ptr, 80), MISALIGNED),
                                   (NativeInt16BufferMut(valid.ptr, 80), odd, MISALIGNED)]:
                with self.subTest(input=inp.ptr, output=out.ptr):
                    with self.assertRaises(InternalError) as ctx:
                        f.process(inp, out)
                    self.assertEqual(str(ctx.exception), text)
            self.assertEqual(len(murel.process_samples(f, frame)), 160)

            # A call without a status still does its work.
            lib.fn_set_level(lib.call(lib.fn_clone, f._handle), 30.0, None)

        for fn, args in [(lib.fn_clone, ()), (lib.fn_free, ()), (lib.fn_close_session, ()),
                         (lib.fn_set_level, (50.0,))]:
            with self.subTest(fn=fn.__name__):
                _, code, text = raw_call(lib, fn, 0, *args)
                self.assertEqual((code, text.decode()), (2, "Foreign language passed a null object handle"))

    def test_malformed_descriptors_name_the_argument(self):
        lib = murel.load_library()
        with MurelOvraFilter(settings()) as f:
            frame = noise(160, 1)
            good = bindings.lower_native_buffer(descriptor(frame))
            cases = [
                (good[:15], good, "Failed to convert arg 'input':\nnot enough bytes remaining in buffer (7 < 8)"),
                (good, good + b"\0", "Failed to convert arg 'output':\njunk data left in buffer after lifting "
                                     "(count: 1)"),
                (b"", b"", "Failed to convert arg 'input':\nnot enough bytes remaining in buffer (0 < 8)"),
            ]
            for inp, out, text in cases:
                with self.subTest(text=text):
                    _, code, data = raw_call(lib, lib.fn_process, lib.call(lib.fn_clone, f._handle),
                                             lib.buffer_from_bytes(inp), lib.buffer_from_bytes(out))
                    self.assertEqual((code, data.decode()), (2, text))
            self.assertEqual(len(murel.process_samples(f, frame)), 160)


class RecordingFilter:
    """Stands in for a filter: records the descriptors it is handed and writes a marker."""

    def __init__(self):
        self.calls = []

    def process(self, input, output):
        self.calls.append((input, output))
        ctypes.memset(output.ptr, 0x11, 2 * output.len)


class SampleTypesTest(unittest.TestCase):
    def test_int16_buffers_of_every_kind_give_the_same_samples(self):
        import numpy as np
        chunks = [noise(160, seed) for seed in range(12)]
        with MurelOvraFilter(settings()) as f:
            expected = [murel.process_samples(f, chunk) for chunk in chunks]
        self.assertTrue(any(any(chunk) for chunk in expected))
        odd = bytearray(1 + 320)  # int16 samples at an odd address are copied, not refused
        kinds = {
            "numpy int16": lambda c: np.frombuffer(c.tobytes(), dtype=np.int16).copy(),
            "read-only numpy": lambda c: np.frombuffer(c.tobytes(), dtype=np.int16),
            "strided numpy": lambda c: np.repeat(np.frombuffer(c.tobytes(), dtype=np.int16), 2)[::2],
            "bytes": lambda c: c.tobytes(),
            "bytearray": lambda c: bytearray(c.tobytes()),
            "memoryview 'h'": lambda c: memoryview(bytearray(c.tobytes())).cast("h"),
            "memoryview of bytes": lambda c: memoryview(c.tobytes()),
            "misaligned memoryview": lambda c: (odd.__setitem__(slice(1, 321), c.tobytes()),
                                                memoryview(odd)[1:].cast("h"))[1],
            "list": lambda c: list(c),
        }
        for name, convert in kinds.items():
            with self.subTest(kind=name):
                with MurelOvraFilter(settings()) as f:
                    self.assertEqual([murel.process_samples(f, convert(chunk)) for chunk in chunks], expected)
        # Cleaned into a buffer of the caller's.
        with MurelOvraFilter(settings()) as f:
            outs = [np.zeros(160, dtype=np.int16) for _ in chunks]
            for chunk, out in zip(chunks, outs):
                self.assertIs(murel.process_samples(f, chunk, out=out), out)
            self.assertEqual([array.array("h", out.tobytes()) for out in outs], expected)

    def test_every_buffer_is_checked_before_the_samples_are_cleaned(self):
        # numpy views int16 at an odd address with the format '=h'; such buffers, as
        # input, as output or both, give the same cleaned samples as plain arrays. What
        # cannot be used is refused before the call, so the stream has not moved on.
        import numpy as np
        chunks = [noise(160, seed) for seed in range(3)]
        with MurelOvraFilter(settings()) as f:
            expected = [murel.process_samples(f, chunk) for chunk in chunks]

        def misaligned(samples):
            a = np.frombuffer(bytearray(2 * len(samples) + 1), np.int16, count=len(samples), offset=1)
            a[:] = samples
            return a

        zeros = array.array("h", bytes(320))
        accepted = {
            "misaligned numpy in": lambda c: (misaligned(c), None),
            "misaligned numpy out": lambda c: (c, misaligned(zeros)),
            "misaligned numpy in place": lambda c: (lambda a: (a, a))(misaligned(c)),
        }
        for name, make in accepted.items():
            with self.subTest(name), MurelOvraFilter(settings()) as f:
                got = []
                for chunk in chunks:
                    samples, out = make(chunk)
                    got.append(array.array("h", bytes(murel.process_samples(f, samples, out=out))))
                self.assertEqual(got, expected)
        strided = np.frombuffer(bytearray(641), np.int16, count=320, offset=1)[::2]
        refused = {
            "memoryview of int8": (memoryview(np.zeros(320, np.int8)), None),
            "memoryview of array('b')": (memoryview(array.array("b", bytes(320))), None),
            "strided misaligned out": (chunks[0], strided),
        }
        for name, (samples, out) in refused.items():
            with self.subTest(name), MurelOvraFilter(settings()) as f:
                with self.assertRaises(TypeError):
                    murel.process_samples(f, samples, out=out)
                self.assertEqual(murel.process_samples(f, chunks[0]), expected[0])

    def test_int16_buffers_are_used_where_they_lie(self):
        import numpy as np
        samples = np.arange(480, dtype=np.int16)
        shared = bytearray(320)
        out = np.zeros(480, dtype=np.int16)
        cases = [(samples, samples.ctypes.data), (memoryview(shared).cast("h"), ctypes.addressof(
            (ctypes.c_char * 320).from_buffer(shared))), (array.array("h", range(7)), None)]
        for samples_in, address in cases:
            with self.subTest(kind=type(samples_in).__name__):
                f = RecordingFilter()
                murel.process_samples(f, samples_in)
                (inp, _), = f.calls
                expected = address if address is not None else samples_in.buffer_info()[0]
                self.assertEqual((inp.ptr, inp.len), (expected, len(samples_in)))
        f = RecordingFilter()
        murel.process_samples(f, samples, out=out)
        self.assertEqual(f.calls[0][1].ptr, out.ctypes.data)
        self.assertTrue((out == 0x1111).all())

    def test_other_sample_types_are_refused_with_what_is_expected(self):
        import numpy as np
        expected = "samples must be 16-bit integers (int16)"
        cases = [
            (np.zeros(160, dtype=np.float32), TypeError, "float32"),
            (np.zeros(160, dtype=np.float64), TypeError, "float64"),
            (np.zeros(160, dtype=np.int32), TypeError, "int32"),
            (np.zeros(160, dtype=np.uint8), TypeError, "uint8"),
            (np.zeros(160, dtype=">i2"), TypeError, ">i2"),
            (array.array("i", [0] * 160), TypeError, "array('i')"),
            (array.array("f", [0] * 160), TypeError, "array('f')"),
            ([0.5] * 160, TypeError, "list"),
            ([40000] * 160, ValueError, "outside -32768..32767"),
            (np.zeros((160, 2), dtype=np.int16), ValueError, "one-dimensional"),
            (b"\0" * 321, ValueError, "321 bytes is odd"),
        ]
        with MurelOvraFilter(settings()) as f:
            for samples, error, detail in cases:
                with self.subTest(samples=detail):
                    with self.assertRaises(error) as ctx:
                        murel.process_samples(f, samples)
                    if error is TypeError:
                        self.assertIn(expected, str(ctx.exception))
                    self.assertIn(detail, str(ctx.exception))
            # The filter is untouched by refused calls.
            self.assertEqual(len(murel.process_samples(f, noise(160, 1))), 160)
            for out, error in [(np.zeros(160, dtype=np.float32), TypeError), (bytes(320), TypeError),
                               (np.zeros(159, dtype=np.int16), ValueError)]:
                with self.subTest(out=repr(out)[:30]):
                    with self.assertRaises(error):
                        murel.process_samples(f, noise(160, 1), out=out)


class ReferenceCountTest(unittest.TestCase):
    def test_every_call_clones_once_and_close_frees_once(self):
        lib = CountingLibrary(murel.find_library())
        f = MurelOvraFilter(settings(), lib)
        frame = noise(160, 1)
        murel.process_samples(f, frame)
        with self.assertRaises(FilterError):
            f.process(descriptor(frame), descriptor(array.array("h", [0] * 3)))
        with self.assertRaises(InternalError):
            f.process(NativeInt16BufferMut(0, 0), descriptor(frame))
        f.set_noise_suppression_level(20)
        f.close_session()
        self.assertEqual((lib.clones, lib.frees), (5, 0))
        f.close()
        f.close()
        del f
        self.assertEqual((lib.clones, lib.frees), (5, 1))
        # A released filter refuses calls without touching the library.
        g = MurelOvraFilter(settings(), lib)
        g.close()
        with self.assertRaises(murel.MurelError):
            g.close_session()
        self.assertEqual((lib.clones, lib.frees), (5, 2))

    def test_filter_lives_until_its_last_reference_is_freed(self):
        lib = murel.load_library()
        handle = lib.call(lib.fn_new, lib.buffer_from_bytes(bindings.lower_settings(settings())))
        self.assertEqual(lib.call(lib.fn_clone, handle), handle)
        self.assertEqual(lib.call(lib.fn_clone, handle), handle)
        frame, out = noise(160, 1), array.array("h", bytes(320))
        for _ in range(2):
            lib.call(lib.fn_free, handle)
            # Still alive: a call on a fresh clone works.
            lib.call(lib.fn_process, lib.call(lib.fn_clone, handle),
                     lib.buffer_from_bytes(bindings.lower_native_buffer(descriptor(frame))),
                     lib.buffer_from_bytes(bindings.lower_native_buffer(descriptor(out))))
        lib.call(lib.fn_free, handle)


class LedgerLibrary(bindings.Library):
    """The library with each handle's strong count kept beside it. A clone of a handle
    that has no reference left is refused here, and counted, instead of being passed on:
    the library would write freed memory. The clone waits a little first, which widens
    the window in which another thread may give up the last reference."""

    def __init__(self, path):
        super().__init__(path)
        self.lock = threading.Lock()
        self.counts = {}
        self.late_clones = 0
        new, packed_new, clone, free = self.fn_new, self.fn_packed_new, self.fn_clone, self.fn_free

        def tracked_new(*args):
            handle = new(*args)
            with self.lock:
                self.counts[handle] = 1
            return handle

        def tracked_packed_new(args, results):
            packed_new(args, results)
            if results[0]:
                with self.lock:
                    self.counts[results[0]] = 1

        def tracked_clone(handle, status):
            time.sleep(0.0005)
            with self.lock:
                if self.counts.get(handle, 0) <= 0:
                    self.late_clones += 1
                    raise murel.MurelError("clone of a released handle")
                self.counts[handle] += 1
            return clone(handle, status)

        def consumes_handle(method):
            def call(handle, *args):
                try:
                    return method(handle, *args)
                finally:
                    with self.lock:
                        self.counts[handle] -= 1
            return call

        def tracked_free(handle, status):
            with self.lock:
                self.counts[handle] -= 1
            return free(handle, status)

        self.fn_new, self.fn_clone, self.fn_free = tracked_new, tracked_clone, tracked_free
        self.fn_packed_new = tracked_packed_new
        self.fn_process = consumes_handle(self.fn_process)
        self.fn_set_level = consumes_handle(self.fn_set_level)
        self.fn_close_session = consumes_handle(self.fn_close_session)


class BlockingLibrary(CountingLibrary):
    """The counting library whose process calls wait until they are let through."""

    def __init__(self, path):
        super().__init__(path)
        self.entered, self.proceed = threading.Event(), threading.Event()
        process = self.fn_process

        def blocking_process(*args):
            self.entered.set()
            self.proceed.wait(30)
            return process(*args)

        self.fn_process = blocking_process


class CloseConcurrencyTest(unittest.TestCase):
    def test_close_waits_for_the_call_in_flight_and_refuses_later_calls(self):
        lib = BlockingLibrary(murel.find_library())
        f = MurelOvraFilter(settings(), lib)
        results = []
        worker = threading.Thread(target=lambda: results.append(murel.process_samples(f, noise(160, 1))))
        worker.start()
        try:
            self.assertTrue(lib.entered.wait(30))
            closer = threading.Thread(target=f.close)
            closer.start()
            closer.join(0.3)
            self.assertTrue(closer.is_alive(), "close() returned while a call was in flight")
            self.assertEqual(lib.frees, 0)
            clones = lib.clones
            with self.assertRaises(murel.MurelError):
                f.set_noise_suppression_level(10)
            self.assertEqual(lib.clones, clones)
        finally:
            lib.proceed.set()
            worker.join(30)
        closer.join(30)
        self.assertFalse(closer.is_alive())
        self.assertEqual(lib.frees, 1)
        self.assertEqual(len(results), 1)
        self.assertEqual(len(results[0]), 160)

    def test_refused_calls_and_repeated_closes_leave_no_wake_up_behind(self):
        # close() waits on a queue that the end of a call fills; on a closed filter
        # nobody waits, so nothing may pile up there.
        f = MurelOvraFilter(settings())
        f.close()
        frame = noise(160, 1)
        refused = {
            "process": lambda: murel.process_samples(f, frame),
            "set_noise_suppression_level": lambda: f.set_noise_suppression_level(10),
            "close_session": f.close_session,
            "close": f.close,
        }
        for name, call in refused.items():
            with self.subTest(name):
                for _ in range(1000):
                    try:
                        call()
                    except murel.MurelError:
                        pass
                self.assertLessEqual(f._ended.qsize(), 1)

    def test_threads_calling_process_while_another_closes(self):
        lib = LedgerLibrary(murel.find_library())
        unexpected = []
        completed = [0]

        def drive(f, seed):
            frame = noise(80, seed)
            try:
                while True:
                    murel.process_samples(f, frame)
                    completed[0] += 1
            except murel.MurelError as e:
                if str(e) != "the filter has been released":
                    unexpected.append(repr(e))
            except BaseException as e:  # noqa: B902 - everything else is a finding
                unexpected.append(repr(e))

        rnd = random.Random(5)
        for _ in range(25):
            f = MurelOvraFilter(settings(8000, 10), lib)
            workers = [threading.Thread(target=drive, args=(f, seed)) for seed in range(3)]
            for w in workers:
                w.start()
            time.sleep(rnd.uniform(0, 0.01))
            f.close()
            for w in workers:
                w.join(30)
            del f
        self.assertEqual(lib.late_clones, 0)
        self.assertEqual(unexpected, [])
        self.assertGreater(completed[0], 0)
        self.assertTrue(all(count == 0 for count in lib.counts.values()), lib.counts)


class BufferLedgerLibrary(LedgerLibrary):
    """The ledger library that also keeps the byte buffers the host holds: those made by
    ffibuffer_from_bytes and the error buffers of call statuses, until they are freed
    or handed to a function that consumes them."""

    def __init__(self, path):
        super().__init__(path)
        self.buffers = set()
        from_bytes, buffer_free = self.fn_buffer_from_bytes, self.fn_buffer_free

        def address(buffer):
            return ctypes.cast(buffer.data, ctypes.c_void_p).value

        def tracked_from_bytes(foreign, status):
            buffer = from_bytes(foreign, status)
            if buffer.data:
                self.buffers.add(address(buffer))
            return buffer

        def tracked_buffer_free(buffer, status):
            self.buffers.discard(address(buffer))
            return buffer_free(buffer, status)

        def consumes_buffers(method):
            def call(*args):
                for argument in args:
                    if isinstance(argument, FfiBuffer):
                        self.buffers.discard(address(argument))
                result = method(*args)
                status = getattr(args[-1], "_obj", None)
                if status is not None and status.error_buf.data:
                    self.buffers.add(address(status.error_buf))
                return result
            return call

        def consumes_packed_settings(method):
            # args [0:3] the settings buffer; results [2:5] the error buffer.
            def call(args, results):
                self.buffers.discard(args[2])
                method(args, results)
                if results[4]:
                    self.buffers.add(results[4])
            return call

        self.fn_buffer_from_bytes, self.fn_buffer_free = tracked_from_bytes, tracked_buffer_free
        for name in ("fn_new", "fn_process", "fn_set_level", "fn_close_session"):
            setattr(self, name, consumes_buffers(getattr(self, name)))
        self.fn_packed_new = consumes_packed_settings(self.fn_packed_new)
        # The functions that stand in for the library's own: an exception cannot reach
        # a foreign call before it runs, only once it has returned.
        self.stand_ins = {f.__code__ for f in (tracked_from_bytes, tracked_buffer_free, consumes_buffers(None),
                                               consumes_packed_settings(None))}
        self.stand_ins |= {code for code in _codes(LedgerLibrary.__init__)}


def _codes(function):
    """The code objects of the functions defined inside function."""
    return [c for c in function.__code__.co_consts if isinstance(c, type(function.__code__))]


class Interrupter:
    """A profile function that raises KeyboardInterrupt at the n-th point, counted from 1,
    at which CPython may deliver an asynchronous exception (a signal handler's) to the
    host module's code: on entry to one of its Python functions, once any function that
    it calls has returned, and inside a lock wait before the lock is taken. A library
    function (a stand-in) runs whole; one called from C code (map inside list.extend)
    returns into C, where nothing is delivered. `points` counts the points passed."""

    SCOPE = {os.path.realpath(m.__file__) for m in (bindings, murel.samples, threading)}
    LOCK_WAITS = {"acquire", "__enter__", "wait", "get"}

    def __init__(self, at, stand_ins):
        self.at, self.stand_ins = at, stand_ins
        self.points = 0
        self.c_depth = 0

    def in_scope(self, frame):
        return frame is not None and os.path.realpath(frame.f_code.co_filename) in self.SCOPE

    def __call__(self, frame, event, arg):
        point = False
        if event == "call":
            point = self.in_scope(frame)
        elif event == "return":
            point = self.in_scope(frame) or (frame.f_code in self.stand_ins and self.in_scope(frame.f_back)
                                             and not self.c_depth)
        elif event == "c_call" and self.in_scope(frame):
            self.c_depth += 1
            point = getattr(arg, "__name__", "") in self.LOCK_WAITS
        elif event in ("c_return", "c_exception") and self.in_scope(frame):
            self.c_depth -= 1
            point = event == "c_return"
        if point:
            self.points += 1
            if self.points == self.at:
                sys.setprofile(None)
                raise KeyboardInterrupt("injected at point %d" % self.at)


class InterruptTest(unittest.TestCase):
    def test_an_exception_at_any_point_of_a_call_leaves_nothing_held(self):
        # Each call is interrupted in turn at every point where CPython can deliver a
        # signal handler's exception. After each, the filter must still clean, hold no
        # clone or buffer of the library, and close() from another thread must free it.
        lib = BufferLedgerLibrary(murel.find_library())
        frame, short = noise(80, 1), array.array("h", bytes(2))
        calls = {
            "process_samples": lambda f: murel.process_samples(f, frame),
            "process failing": lambda f: f.process(descriptor(frame), descriptor(short)),
            "set_noise_suppression_level": lambda f: f.set_noise_suppression_level(30),
        }
        for name, call in calls.items():
            at = 1
            while True:
                lib.buffers.clear()
                f = MurelOvraFilter(settings(8000, 10), lib)
                handle = f._handle
                interrupter = Interrupter(at, lib.stand_ins)
                sys.setprofile(interrupter)
                try:
                    call(f)
                except (KeyboardInterrupt, murel.MurelError):
                    pass
                finally:
                    sys.setprofile(None)
                with self.subTest(call=name, at=at):
                    self.assertEqual(len(murel.process_samples(f, frame)), 80)
                    closer = threading.Thread(target=f.close, daemon=True)
                    closer.start()
                    closer.join(10)
                    self.assertFalse(closer.is_alive(), "close() waits for a call that has ended")
                    self.assertEqual((lib.counts[handle], lib.buffers), (0, set()))
                if interrupter.points < at:
                    break
                at += 1
            self.assertGreater(at, 20)
        self.assertEqual(lib.late_clones, 0)

    def test_an_exception_at_any_point_of_the_constructor_leaves_nothing_held(self):
        # The constructor is interrupted at every point, making a filter and refusing
        # settings (whose error text is the host's to free). Once the exception has been
        # handled, and the half-made object with it, no filter and no buffer is held.
        lib = BufferLedgerLibrary(murel.find_library())
        made_filters = 0
        for name, made in {"made": settings(8000, 10), "refused": settings(12000, 10)}.items():
            at = 1
            while True:
                lib.buffers.clear()
                lib.counts.clear()
                interrupter = Interrupter(at, lib.stand_ins)
                sys.setprofile(interrupter)
                try:
                    f = MurelOvraFilter(made, lib)
                except (KeyboardInterrupt, FilterError):
                    sys.setprofile(None)  # the half-made object's __del__ has a test of its own
                    f = None
                finally:
                    sys.setprofile(None)
                if f is not None:
                    f.close()
                    f = None
                made_filters += len(lib.counts)
                with self.subTest(constructor=name, at=at):
                    self.assertEqual(({h: n for h, n in lib.counts.items() if h and n}, lib.buffers), ({}, set()))
                if interrupter.points < at:
                    break
                at += 1
            self.assertGreater(at, 5)
        self.assertGreater(made_filters, 0)

    def test_an_exception_at_any_point_of_del_frees_the_filter_and_is_not_lost(self):
        # A filter dropped without close() is interrupted at every point of its release.
        # The filter is freed all the same, and the KeyboardInterrupt is raised again in
        # the code that dropped it when SIGINT's handler is Python's own, or else
        # reported as an exception ignored (as it is where it cuts __del__ short on its
        # first instruction): never swallowed unseen.
        lib = BufferLedgerLibrary(murel.find_library())
        frame = noise(80, 1)
        reported = []

        def own_handler(signum, frame):
            raise KeyboardInterrupt

        hook, sigint = sys.unraisablehook, signal.getsignal(signal.SIGINT)
        sys.unraisablehook = lambda unraisable: reported.append(unraisable.exc_type)
        try:
            for handler in (signal.default_int_handler, own_handler):
                signal.signal(signal.SIGINT, handler)
                at = 1
                while True:
                    f = MurelOvraFilter(settings(8000, 10), lib)
                    murel.process_samples(f, frame)
                    handle = f._handle
                    lib.buffers.clear()
                    reported.clear()
                    delivered = []
                    interrupter = Interrupter(at, lib.stand_ins)
                    try:
                        sys.setprofile(interrupter)
                        f = None
                        sys.setprofile(None)
                    except KeyboardInterrupt as e:
                        delivered.append(type(e))
                    finally:
                        sys.setprofile(None)
                    fired = interrupter.points >= at
                    with self.subTest(handler=handler.__name__, at=at):
                        self.assertEqual((lib.counts[handle], lib.buffers), (0, set()))
                        self.assertEqual(delivered + reported, [KeyboardInterrupt] if fired else [])
                        if handler is own_handler:
                            self.assertEqual(delivered, [])
                    if not fired:
                        break
                    at += 1
                self.assertGreater(at, 5)
        finally:
            sys.unraisablehook = hook
            signal.signal(signal.SIGINT, sigint)


# Runs in a fresh interpreter: the main thread cleans a long buffer in one call while
# another thread sends the process SIGTERM, whose handler closes the filter. Python runs
# the handler on the main thread as soon as the library returns, still inside that call.
SIGNAL_CLOSE = r"""
import array, json, os, signal, sys, threading, time
sys.path.insert(0, sys.argv[1])
import murel
from murel import bindings

class Library(bindings.Library):
    def __init__(self, path):
        super().__init__(path)
        self.frees = 0
        self.entered = threading.Event()
        free, process = self.fn_free, self.fn_process
        def counted_free(*args):
            self.frees += 1
            return free(*args)
        def announced_process(*args):
            self.entered.set()
            return process(*args)
        self.fn_free, self.fn_process = counted_free, announced_process

lib = Library(murel.find_library())
f = murel.MurelOvraFilter(murel.MurelOvraFilterSettings(murel.OvraMode.VOICE_ISOLATION, 48000, 10, 100.0), lib)
seen = {}
def on_term(signum, frame):
    seen["calls in flight"] = sum(not call.done for call in f._calls)
    f.close()
    seen["frees after close"] = lib.frees
signal.signal(signal.SIGTERM, on_term)
def terminate():
    lib.entered.wait(60)
    time.sleep(0.005)
    os.kill(os.getpid(), signal.SIGTERM)
threading.Thread(target=terminate, daemon=True).start()
out = murel.process_samples(f, array.array("h", range(-24000, 24000)) * 10)
seen["samples out"] = len(out)
seen["frees"] = lib.frees
try:
    murel.process_samples(f, array.array("h", bytes(960)))
except murel.MurelError as e:
    seen["later call"] = str(e)
print(json.dumps(seen))
"""


class SignalCloseTest(unittest.TestCase):
    def test_close_from_a_signal_handler_inside_a_call_does_not_wait_for_itself(self):
        import json
        import subprocess
        python_dir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        try:
            r = subprocess.run([sys.executable, "-c", SIGNAL_CLOSE, python_dir], capture_output=True, text=True,
                               timeout=60)
        except subprocess.TimeoutExpired:
            self.fail("close() in the signal handler waited for the call it interrupted")
        self.assertEqual(r.returncode, 0, r.stderr)
        seen = json.loads(r.stdout)
        # The handler ran inside the call; close() returned without freeing the filter,
        # the call finished with its samples and then freed it, once.
        self.assertEqual(seen, {"calls in flight": 1, "frees after close": 0, "samples out": 480000,
                                "frees": 1, "later call": "the filter has been released"})


if __name__ == "__main__":
    unittest.main()
