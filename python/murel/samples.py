"""Sample arrays through a filter: one call, a whole signal, and the filter's delay."""

import array
import cmath
import math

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


def _advance(samples, whole, fraction, length):
    """samples advanced by whole + fraction samples, cut to length, as array('h'). The
    fraction needs NumPy; without it the shift is rounded to whole samples."""
    try:
        import numpy as np
    except ImportError:
        np = None
    if np is None or abs(fraction) < 1e-3:
        whole += int(round(fraction))
        return samples[whole:whole + length]
    x = np.frombuffer(samples, dtype=np.int16).astype(np.float64)
    taps = np.array(_shift_kernel(fraction))
    # y[n] = sum_k taps[k] x[whole + n + k - half]: a correlation, so the taps reversed.
    start = whole - _SHIFT_HALF
    lo = max(start, 0)
    seg = np.concatenate([np.zeros(lo - start), x[lo:start + length + 2 * _SHIFT_HALF]])
    seg = np.concatenate([seg, np.zeros(length + 2 * _SHIFT_HALF - len(seg))])
    y = np.convolve(seg, taps[::-1], mode="valid")[:length]
    return array.array("h", np.clip(np.round(y), -32768, 32767).astype(np.int16).tobytes())


def denoise_samples(samples, mode, sample_rate, frame_duration_ms=10, level=100.0, library=None,
                    progress=None, delay=None):
    """Cleans a whole signal and returns it aligned with the input, at the input's length.

    The signal is fed one frame per call (so the filter's queues add no delay), followed by
    zeros that flush the filter's own delay out; the output is then advanced by `delay`
    samples, a fraction included (by a windowed-sinc interpolator; needs NumPy, else the
    shift is rounded). `delay` defaults to measure_delay(exact=True). progress, when
    given, is called with (samples done, samples total)."""
    samples = as_samples(samples)
    if delay is None:
        delay = measure_delay(mode, sample_rate, frame_duration_ms, library, exact=True)
    whole = int(math.floor(delay + 0.5))
    settings = _settings(mode, sample_rate, frame_duration_ms, level)
    frame = settings.frame_size
    total = len(samples) + whole + _SHIFT_HALF + 1
    padded = array.array("h", samples)
    padded.extend([0] * (-(-total // frame) * frame - len(samples)))
    out = array.array("h")
    with MurelOvraFilter(settings, library) as filt:
        for start in range(0, len(padded), frame):
            out.extend(process_samples(filt, padded[start:start + frame]))
            if progress is not None:
                progress(min(start + frame, len(samples)), len(samples))
    return _advance(out, whole, delay - whole, len(samples))
