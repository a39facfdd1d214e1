"""Sample arrays through a filter: one call, a whole signal (at once or streamed in
blocks), and the filter's delay."""

import array
import cmath
import ctypes
import math
import sys

from .bindings import MurelError, MurelOvraFilter, MurelOvraFilterSettings, NativeInt16BufferMut

# Where the impulse goes when the delay is measured: late enough for the resamplers'
# start-up to be over, and followed by a window longer than any delay of the filter.
_IMPULSE_AT_MS = 40
_DELAY_WINDOW_MS = 250
_IMPULSE = 16000
# Half-widths of the pulse window whose phase gives the fractional delay, and of the
# interpolator that compensates it.
_PHASE_WINDOW = 16
_SHIFT_HALF = 16


_EXPECTED = ("samples must be 16-bit integers (int16): a numpy int16 array, array('h'), a memoryview of "
             "format 'h', bytes of native-order int16 or a sequence of ints")
# Byte-order prefixes of a buffer format that still mean this machine's order.
_NATIVE_PREFIXES = "@=" + ("<" if sys.byteorder == "little" else ">")


def _describe(samples, view):
    dtype = getattr(samples, "dtype", None)
    if dtype is not None:
        return "numpy %s" % dtype
    if isinstance(samples, array.array):
        return "array('%s')" % samples.typecode
    return "a buffer of format %r" % view.format


def _as_h(view):
    """A contiguous view of native int16 under another spelling of its format ('=h' of a
    numpy array at an odd address, '<h') as format 'h': memoryviews copy between equal
    formats only."""
    return view if view.format == "h" else view.cast("B").cast("h")


def int16_view(samples):
    """samples as a one-dimensional, C-contiguous memoryview of format 'h'.

    A buffer of int16 samples in this machine's byte order (numpy int16, array('h'), a
    memoryview of format 'h') is viewed where it lies, without a copy, unless it is not
    contiguous (then it is copied in one piece). bytes, bytearray and memoryviews of
    unsigned bytes are read as native-order int16. Anything else that is not a buffer is
    taken as a sequence of ints. Other sample types, signed 8-bit samples among them,
    raise TypeError."""
    try:
        view = memoryview(samples)
    except TypeError:
        try:
            return memoryview(array.array("h", samples))
        except TypeError as e:
            raise TypeError("%s; got %s (%s)" % (_EXPECTED, type(samples).__name__, e)) from None
        except OverflowError:
            raise ValueError("samples must be 16-bit integers (int16): a value is outside -32768..32767") from None
    fmt = view.format
    if fmt[:1] in _NATIVE_PREFIXES:
        fmt = fmt[1:]
    if fmt in ("B", "c") and (isinstance(samples, (bytes, bytearray, memoryview))):
        if view.nbytes % 2:
            raise ValueError("samples given as bytes must hold whole int16 samples: %d bytes is odd" % view.nbytes)
        raw = view.cast("B") if view.c_contiguous else memoryview(view.tobytes())
        return raw.cast("h")
    if fmt != "h":
        raise TypeError("%s; got %s" % (_EXPECTED, _describe(samples, view)))
    if view.ndim != 1:
        raise ValueError("samples must be one-dimensional (mono); got shape %s" % (view.shape,))
    if not view.c_contiguous:
        return memoryview(view.tobytes()).cast("h")
    return _as_h(view)


class _Pinned:
    """The address of a one-dimensional int16 memoryview's first sample, for the length
    of a call; `view` is where the samples are. A writable buffer is used in place and
    cannot be resized meanwhile; a read-only one (bytes), or one at an odd address, which
    the library refuses, is copied in one piece to an aligned array first."""

    __slots__ = ("address", "view", "_keep")

    def __init__(self, view):
        if not view.readonly and len(view):
            self._keep = ctypes.c_char.from_buffer(view)
            self.address = ctypes.addressof(self._keep)
            if self.address % 2 == 0:
                self.view = view
                return
        copy = array.array("h")
        copy.frombytes(view.cast("B"))
        if not copy:
            copy.append(0)  # an empty array may have no address; the library refuses null pointers
        self.view = memoryview(copy)[:len(view)]
        self._keep = copy
        self.address = copy.buffer_info()[0]


def _output_view(out, n):
    view = memoryview(out)
    fmt = view.format[1:] if view.format[:1] in _NATIVE_PREFIXES else view.format
    if fmt != "h" or view.ndim != 1:
        raise TypeError("out must be a one-dimensional buffer of 16-bit integers (int16); got %s"
                        % _describe(out, view))
    if view.readonly:
        raise TypeError("out must be writable")
    if len(view) != n:
        raise ValueError("out holds %d samples, samples %d: they must have the same length" % (len(view), n))
    if view.format != "h" and not view.c_contiguous:
        # The cleaned samples could not be copied into it once the filter has moved on.
        raise TypeError("out must be contiguous when its format is %r (a strided int16 view at an odd address)"
                        % view.format)
    return _as_h(view) if view.c_contiguous else view


def process_samples(filt, samples, out=None):
    """Runs samples through filt (one process call) and returns as many samples.

    A call is all or nothing: the filter cleans whole frames (filt.frame_size samples)
    and returns cleaned samples only when its queue holds all the call asks for, else
    zeros, keeping everything queued. With one frame per call (or any multiple) each call
    returns its samples cleaned, late by the filter's delay (measure_delay); with n
    samples per call the queues add n * ceil((frame - gcd(frame, n)) / n) samples of
    delay, and one call with a whole signal whose length is not a multiple of the frame
    returns only zeros. A stream's last samples come out only when more follow:
    denoise_samples and denoise_blocks pad, flush and line the output up.

    samples: a numpy int16 array, array('h'), a memoryview of format 'h' (all used where
    they lie, without a copy), bytes or bytearray of native-order int16, or a sequence of
    ints. Other sample types (float32, int32, int8, ...) raise TypeError: convert them
    first. out: a writable one-dimensional int16 buffer of the same length that receives
    the cleaned samples; by default a new array('h'). Every buffer is checked before the
    call, so a refused one leaves the filter's stream where it was. Returns out."""
    inp = int16_view(samples)
    n = len(inp)
    if out is None:
        out = array.array("h", bytes(2 * n))
    out_view = _output_view(out, n)
    src = _Pinned(inp)
    # A strided or misaligned out receives the samples from an aligned copy.
    dst = _Pinned(out_view if out_view.c_contiguous else memoryview(array.array("h", bytes(2 * n))))
    filt.process(NativeInt16BufferMut(src.address, n), NativeInt16BufferMut(dst.address, n))
    if dst.view is not out_view:
        out_view[:] = dst.view
    return out


def _settings(mode, sample_rate, frame_duration_ms, level):
    return MurelOvraFilterSettings(mode, sample_rate, frame_duration_ms, level)


def _group_delay(response, peak):
    """Delay (in samples, relative to peak) of the pulse around response[peak], from the
    slope of its phase over the lower half of the band, weighted by energy: unlike a
    parabola through the peak it is not biased between whole and half samples."""
    half = _PHASE_WINDOW
    taps = [(n, response[peak + n]) for n in range(-half, half + 1) if 0 <= peak + n < len(response)]
    num = den = 0.0
    for j in range(1, half + 1):  # frequencies up to half the Nyquist frequency
        w = math.pi * j / (2 * half)
        x = sum(v * cmath.exp(-1j * w * n) for n, v in taps)
        weight = abs(x) ** 2
        num += weight * w * -cmath.phase(x)
        den += weight * w * w
    return num / den if den else 0.0


def measure_delay(mode, sample_rate, frame_duration_ms, library=None, exact=False):
    """The filter's delay in stream samples, measured once: an impulse is pushed through a
    filter at suppression level 0 (which passes the signal through unchanged, only late),
    one frame per call, and the delay is where the output pulse lands. Rounded to whole
    samples, or with exact=True to a fraction of a sample (resampling to the working
    rate and back leaves a fraction)."""
    settings = _settings(mode, sample_rate, frame_duration_ms, 0.0)
    frame = settings.frame_size
    at = sample_rate * _IMPULSE_AT_MS // 1000
    frames = -(-(at + sample_rate * _DELAY_WINDOW_MS // 1000) // frame)
    signal = array.array("h", bytes(2 * frames * frame))
    signal[at] = _IMPULSE
    out = array.array("h")
    with MurelOvraFilter(settings, library) as filt:
        for start in range(0, len(signal), frame):
            out.extend(process_samples(filt, signal[start:start + frame]))
    peak = max(range(len(out)), key=lambda i: abs(out[i]))
    if abs(out[peak]) < _IMPULSE // 8 or peak < at or peak + 1 >= len(out):
        raise MurelError("cannot measure the filter's delay at %d Hz, %d ms: the impulse did not come through"
                         % (sample_rate, frame_duration_ms))
    delay = peak - at + _group_delay(out, peak)
    return delay if exact else int(math.floor(delay + 0.5))


def _shift_kernel(fraction):
    """Windowed-sinc taps that advance a signal by `fraction` of a sample (|fraction| <= 0.5):
    y[n] = sum_k taps[k] x[n + k - _SHIFT_HALF]."""
    taps = []
    for k in range(-_SHIFT_HALF, _SHIFT_HALF + 1):
        t = k - fraction
        sinc = 1.0 if t == 0 else math.sin(math.pi * t) / (math.pi * t)
        window = 0.42 + 0.5 * math.cos(math.pi * t / (_SHIFT_HALF + 1)) + 0.08 * math.cos(2 * math.pi * t / (_SHIFT_HALF + 1))
        taps.append(sinc * window)
    return taps


def _numpy():
    try:
        import numpy
    except ImportError:
        return None
    return numpy


# How much cleaned signal is gathered before it is shifted and handed on: memory stays
# at a few blocks whatever the length of the signal.
_BLOCK_SECONDS = 1.0


class _AlignedStream:
    """Feeds a signal to a filter one frame per call and hands the cleaned stream back
    advanced by the filter's delay, a fraction of a sample included, in blocks.

    Output sample n is made from the raw cleaned samples raw[whole + n - half] to
    raw[whole + n + half] (half = 0 for a shift in whole samples); raw samples before the
    stream's start read as zeros. Only the raw samples that later output still needs are
    kept, so memory does not grow with the signal."""

    def __init__(self, filt, frame, delay, block, progress, total):
        np = _numpy()
        whole = int(math.floor(delay + 0.5))
        fraction = delay - whole
        if np is not None and abs(fraction) >= 1e-3:
            # y[n] = sum_k taps[k] x[whole + n + k - half]: a correlation, so the taps reversed.
            self.taps = np.array(_shift_kernel(fraction))[::-1]
            self.half = _SHIFT_HALF
        else:
            # Without NumPy the fraction is rounded away.
            self.taps = None
            self.half = 0
            whole += int(round(fraction))
        self.np = np
        self.filt = filt
        self.frame = frame
        self.whole = whole
        self.block = max(block, frame)
        self.progress = progress
        self.total = total
        self.pending = array.array("h")  # signal samples short of a whole frame
        self.fed = 0  # signal samples taken
        self.emitted = 0  # output samples handed on
        lead = max(0, self.half - whole)
        self.raw = array.array("h", bytes(2 * lead))
        self.raw_start = -lead  # stream index of raw[0]
        self.since_emit = 0

    def _clean(self, frame_view):
        self.raw.extend(process_samples(self.filt, frame_view))
        self.since_emit += self.frame

    def push(self, samples):
        """Takes the next samples of the signal (anything int16_view takes); returns the
        output blocks that became complete."""
        view = int16_view(samples)
        n, i, out = len(view), 0, []
        self.fed += n
        if self.pending:
            i = min(self.frame - len(self.pending), n)
            self.pending.frombytes(view[:i].cast("B"))
            if len(self.pending) == self.frame:
                self._clean(self.pending)
                self.pending = array.array("h")
        while n - i >= self.frame:
            self._clean(view[i:i + self.frame])
            i += self.frame
            if self.since_emit >= self.block:
                out += self._emit(None)
        if i < n:
            self.pending.frombytes(view[i:].cast("B"))
        out += self._emit(None)
        return out

    def finish(self):
        """Flushes the filter's delay out with zeros; returns the last output blocks, which
        bring the output to the signal's length."""
        length = self.fed
        if self.pending:
            self.pending.frombytes(bytes(2 * (self.frame - len(self.pending))))
            self._clean(self.pending)
            self.pending = array.array("h")
        out = []
        zeros = array.array("h", bytes(2 * self.frame))
        while self.raw_start + len(self.raw) < self.whole + length + self.half:
            self._clean(zeros)
            if self.since_emit >= self.block:
                out += self._emit(length)
        out += self._emit(length)
        return out

    def _emit(self, length):
        self.since_emit = 0
        limit = self.raw_start + len(self.raw) - self.whole - self.half
        if length is not None:
            limit = min(limit, length)
        if limit <= self.emitted:
            return []
        first = self.whole + self.emitted - self.half - self.raw_start
        last = self.whole + limit + self.half - self.raw_start
        segment = self.raw[first:last]
        if self.taps is not None:
            np = self.np
            y = np.convolve(np.frombuffer(segment, dtype=np.int16).astype(np.float64), self.taps, mode="valid")
            block = array.array("h", np.clip(np.round(y), -32768, 32767).astype(np.int16).tobytes())
        else:
            block = segment
        # Raw samples before the next output's window are no longer needed.
        keep_from = self.whole + limit - self.half - self.raw_start
        del self.raw[:keep_from]
        self.raw_start += keep_from
        self.emitted = limit
        if self.progress is not None and self.total is not None:
            self.progress(min(self.emitted, self.total), self.total)
        return [block]


def denoise_blocks(blocks, mode, sample_rate, frame_duration_ms=10, level=100.0, library=None,
                   progress=None, delay=None, total=None):
    """Cleans a signal that arrives in blocks and yields it cleaned, in blocks: put
    together they are what denoise_samples returns for the whole signal (its length,
    aligned with it), while memory stays at a few seconds of audio whatever the length.

    blocks is an iterable of sample blocks of any lengths (anything process_samples
    takes). progress, when given with total (the signal's length in samples), is called
    with (samples done, total)."""
    if delay is None:
        delay = measure_delay(mode, sample_rate, frame_duration_ms, library, exact=True)
    settings = _settings(mode, sample_rate, frame_duration_ms, level)
    block = int(sample_rate * _BLOCK_SECONDS)
    with MurelOvraFilter(settings, library) as filt:
        stream = _AlignedStream(filt, settings.frame_size, delay, block, progress, total)
        for samples in blocks:
            yield from stream.push(samples)
        yield from stream.finish()
    if progress is not None and total is not None:
        progress(total, total)


def denoise_samples(samples, mode, sample_rate, frame_duration_ms=10, level=100.0, library=None,
                    progress=None, delay=None):
    """Cleans a whole signal and returns it aligned with the input, at the input's length,
    as array('h').

    The signal is fed one frame per call (so the filter's queues add no delay), followed by
    zeros that flush the filter's own delay out; the output is then advanced by `delay`
    samples, a fraction included (by a windowed-sinc interpolator; needs NumPy, else the
    shift is rounded). `delay` defaults to measure_delay(exact=True). progress, when
    given, is called with (samples done, samples total). denoise_blocks does the same
    for a signal that arrives, and leaves, in blocks."""
    view = int16_view(samples)
    out = array.array("h")
    for block in denoise_blocks([view], mode, sample_rate, frame_duration_ms, level, library, progress, delay,
                                total=len(view)):
        out.extend(block)
    return out
