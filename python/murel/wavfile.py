"""16-bit mono PCM WAV files, read with a clear refusal for anything else."""

import array
import sys
import wave

from .bindings import SAMPLE_RATES


class WavFormatError(ValueError):
    """The file is not 16-bit mono PCM WAV at a rate the filter supports."""


def read_wav(path):
    """Returns (sample rate, array('h')) of a 16-bit mono PCM WAV file."""
    try:
        with wave.open(path, "rb") as w:
            channels, width, rate = w.getnchannels(), w.getsampwidth(), w.getframerate()
            if channels != 1:
                raise WavFormatError("%s: %d channels; only mono is supported" % (path, channels))
            if width != 2:
                raise WavFormatError("%s: %d-bit samples; only 16-bit PCM is supported" % (path, 8 * width))
            if rate not in SAMPLE_RATES:
                raise WavFormatError("%s: sample rate %d Hz is not supported (supported: %s Hz)"
                                     % (path, rate, ", ".join(map(str, SAMPLE_RATES))))
            data = w.readframes(w.getnframes())
    except wave.Error as e:
        raise WavFormatError("%s: not a 16-bit PCM WAV file (%s)" % (path, e)) from None
    except EOFError:
        raise WavFormatError("%s: truncated WAV file" % path) from None
    samples = array.array("h")
    samples.frombytes(data[:len(data) // 2 * 2])
    if sys.byteorder == "big":
        samples.byteswap()
    return rate, samples


def write_wav(path, rate, samples):
    data = array.array("h", samples)
    if sys.byteorder == "big":
        data.byteswap()
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(data.tobytes())
