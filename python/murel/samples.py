"""Sample arrays through a filter: one call, a whole signal, and the filter's delay."""

import array
import math

from .bindings import MurelError, MurelOvraFilter, MurelOvraFilterSettings, NativeInt16BufferMut

# Where the impulse goes when the delay is measured: late enough for the resamplers'
# start-up to be over, and followed by a window longer than any delay of the filter.
_IMPULSE_AT_MS = 40
_DELAY_WINDOW_MS = 250
_IMPULSE = 16000


def as_samples(samples):
    """array('h') from an array('h'), bytes of native-order int16, or a sequence of ints."""
    if isinstance(samples, array.array) and samples.typecode == "h":
        return samples
    if isinstance(samples, (bytes, bytearray, memoryview)):
        out = array.array("h")
        out.frombytes(bytes(samples))
        return out
    return array.array("h", samples)


def process_samples(filt, samples):
    """Runs samples through filt and returns array('h') of the same length."""
    inp = as_samples(samples)
    n = len(inp)
    out = array.array("h", bytes(2 * n))
    # An empty array may have no address at all; the library refuses null pointers.
    scratch = array.array("h", [0])
    in_ptr = (inp if n else scratch).buffer_info()[0]
    out_ptr = (out if n else scratch).buffer_info()[0]
    filt.process(NativeInt16BufferMut(in_ptr, n), NativeInt16BufferMut(out_ptr, n))
    return out


def _settings(mode, sample_rate, frame_duration_ms, level):
    return MurelOvraFilterSettings(mode, sample_rate, frame_duration_ms, level)


def measure_delay(mode, sample_rate, frame_duration_ms, library=None):
    """The filter's delay in stream samples, measured once: an impulse is pushed through a
    filter at suppression level 0 (which passes the signal through unchanged, only late),
    one frame per call, and the delay is where the largest output sample lands."""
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
    # Resampling can leave a fractional delay: the peak of the parabola through the three
    # largest samples, rounded, is the closest whole-sample shift.
    a, b, c = out[peak - 1], out[peak], out[peak + 1]
    curvature = a - 2 * b + c
    offset = 0.5 * (a - c) / curvature if curvature else 0.0
    return int(math.floor(peak + offset - at + 0.5))


def denoise_samples(samples, mode, sample_rate, frame_duration_ms=10, level=100.0, library=None,
                    progress=None, delay=None):
    """Cleans a whole signal and returns it aligned with the input, at the input's length.

    The signal is fed one frame per call (so the filter's queues add no delay), followed by
    zeros that flush the filter's own delay out; the first `delay` output samples, which
    belong to no input sample, are dropped. `delay` defaults to measure_delay(). progress,
    when given, is called with (samples done, samples total)."""
    samples = as_samples(samples)
    if delay is None:
        delay = measure_delay(mode, sample_rate, frame_duration_ms, library)
    settings = _settings(mode, sample_rate, frame_duration_ms, level)
    frame = settings.frame_size
    total = len(samples) + delay
    padded = array.array("h", samples)
    padded.extend([0] * (-(-total // frame) * frame - len(samples)))
    out = array.array("h")
    with MurelOvraFilter(settings, library) as filt:
        for start in range(0, len(padded), frame):
            out.extend(process_samples(filt, padded[start:start + frame]))
            if progress is not None:
                progress(min(start + frame, len(samples)), len(samples))
    return out[delay:delay + len(samples)]
