"""The exported interface of libmurel.so, driven through the host module.

    MUREL_LIBRARY=build/release/libmurel.so /usr/bin/python3 -m unittest discover -s python/tests
"""

import array
import ctypes
import os
import random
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
        new, clone, free = self.fn_new, self.fn_clone, self.fn_free

        def tracked_new(*args):
            handle = new(*args)
            with self.lock:
                self.counts[handle] = 1
            return handle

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


if __name__ == "__main__":
    unittest.main()
