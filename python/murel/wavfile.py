"""16-bit mono PCM WAV files, read and written in blocks, with a clear refusal for
anything else.

Both forms of the format header are read: the plain one (format tag 1) and the
extensible one (tag 0xFFFE) whose subformat is PCM, which several recorders and editors
write even for 16-bit mono files.
"""

import array
import os
import stat
import struct
import sys

from .bindings import SAMPLE_RATES

_PCM = 1
_EXTENSIBLE = 0xFFFE
# A subformat GUID is its format tag (2 bytes, little-endian) followed by this fixed tail.
_SUBFORMAT_TAIL = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
# Samples read per block by WavReader.blocks().
BLOCK_SAMPLES = 1 << 15


class WavFormatError(ValueError):
    """The file is not 16-bit mono PCM WAV at a rate the filter supports."""


def _not_pcm(path, reason):
    return WavFormatError("%s: not a 16-bit PCM WAV file (%s)" % (path, reason))


def _native(data):
    """array('h') of little-endian 16-bit samples."""
    samples = array.array("h")
    samples.frombytes(data[:len(data) // 2 * 2])
    if sys.byteorder == "big":
        samples.byteswap()
    return samples


class WavReader:
    """An open 16-bit mono PCM WAV file: `rate`, `count` (samples) and `blocks()`.

    Opening reads the header only and raises WavFormatError for anything that is not
    16-bit mono PCM at a supported rate, OSError when the file cannot be read."""

    def __init__(self, path):
        self.path = path
        self.file = open(path, "rb")
        try:
            self._read_header()
        except BaseException:
            self.file.close()
            raise

    def _read_header(self):
        path, f = self.path, self.file
        riff = f.read(12)
        if len(riff) < 12:
            raise WavFormatError("%s: truncated WAV file" % path)
        if riff[:4] != b"RIFF":
            raise _not_pcm(path, "file does not start with RIFF id")
        if riff[8:12] != b"WAVE":
            raise _not_pcm(path, "not a WAVE file")
        fmt = None
        while True:
            header = f.read(8)
            if len(header) < 8:
                raise _not_pcm(path, "fmt chunk and/or data chunk missing")
            name, size = header[:4], struct.unpack("<I", header[4:])[0]
            if name == b"fmt ":
                fmt = f.read(size)
                if len(fmt) < size:
                    raise WavFormatError("%s: truncated WAV file" % path)
                self._check_format(fmt)
                if size % 2:
                    f.read(1)
            elif name == b"data":
                if fmt is None:
                    raise _not_pcm(path, "data chunk before fmt chunk")
                self.count = size // 2
                if stat.S_ISREG(os.fstat(f.fileno()).st_mode):
                    # A data chunk longer than the file (a recording cut short, or a
                    # size left unwritten) gives what is there.
                    available = os.fstat(f.fileno()).st_size - f.tell()
                    self.count = min(size, max(available, 0)) // 2
                return
            elif f.seekable():
                f.seek(size + size % 2, os.SEEK_CUR)
            else:
                f.read(size + size % 2)

    def _check_format(self, fmt):
        path = self.path
        if len(fmt) < 16:
            raise _not_pcm(path, "fmt chunk of %d bytes" % len(fmt))
        tag, channels, rate, _, _, bits = struct.unpack("<HHIIHH", fmt[:16])
        if tag == _EXTENSIBLE:
            if len(fmt) < 40:
                raise _not_pcm(path, "extensible format without its subformat")
            subformat = fmt[24:40]
            sub_tag = struct.unpack("<H", subformat[:2])[0]
            if subformat[2:] != _SUBFORMAT_TAIL:
                raise _not_pcm(path, "unknown format: %d with an unknown subformat" % tag)
            if sub_tag != _PCM:
                raise _not_pcm(path, "unknown format: %d with subformat %d" % (tag, sub_tag))
        elif tag != _PCM:
            raise _not_pcm(path, "unknown format: %d" % tag)
        width = (bits + 7) // 8
        if channels != 1:
            raise WavFormatError("%s: %d channels; only mono is supported" % (path, channels))
        if width != 2:
            raise WavFormatError("%s: %d-bit samples; only 16-bit PCM is supported" % (path, 8 * width))
        if rate not in SAMPLE_RATES:
            raise WavFormatError("%s: sample rate %d Hz is not supported (supported: %s Hz)"
                                 % (path, rate, ", ".join(map(str, SAMPLE_RATES))))
        self.rate = rate

    def blocks(self, samples=BLOCK_SAMPLES):
        """Yields the samples as array('h') blocks of at most `samples` each; once."""
        left = self.count
        while left > 0:
            data = self.file.read(2 * min(samples, left))
            if len(data) < 2:
                return
            block = _native(data)
            left -= len(block)
            yield block

    def close(self):
        self.file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def read_wav(path):
    """Returns (sample rate, array('h')) of a 16-bit mono PCM WAV file."""
    with WavReader(path) as reader:
        samples = array.array("h")
        for block in reader.blocks():
            samples.extend(block)
        return reader.rate, samples


class WavWriter:
    """Writes a 16-bit mono PCM WAV file in blocks. The samples go to a new file beside
    `path` that commit() puts in its place, so a failed or interrupted run leaves `path`
    as it was (and `path` may be the file being read). Creating the writer raises
    OSError when that file cannot be made."""

    def __init__(self, path, rate):
        self.path = path
        self.rate = rate
        self.count = 0
        directory, name = os.path.split(os.path.abspath(path))
        self.temporary = os.path.join(directory, ".%s.%d.%s.part" % (name, os.getpid(), os.urandom(4).hex()))
        fd = os.open(self.temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
        self.file = os.fdopen(fd, "wb")
        self.file.write(self._header())

    def _header(self):
        data = 2 * self.count
        return (b"RIFF" + struct.pack("<I", 36 + data) + b"WAVEfmt "
                + struct.pack("<IHHIIHH", 16, _PCM, 1, self.rate, 2 * self.rate, 2, 16)
                + b"data" + struct.pack("<I", data))

    def write(self, samples):
        data = array.array("h", samples) if not isinstance(samples, array.array) else samples
        if sys.byteorder == "big":
            data = array.array("h", data)
            data.byteswap()
        self.file.write(data)
        self.count += len(data)

    def commit(self):
        """Completes the header and gives the file its name."""
        if 2 * self.count + 36 > 0xFFFFFFFF:
            raise OSError("more samples than a WAV file can hold")
        self.file.seek(0)
        self.file.write(self._header())
        self.file.close()
        os.replace(self.temporary, self.path)

    def discard(self):
        self.file.close()
        try:
            os.unlink(self.temporary)
        except OSError:
            pass


def write_wav(path, rate, samples):
    writer = WavWriter(path, rate)
    try:
        writer.write(samples)
        writer.commit()
    except BaseException:
        writer.discard()
        raise
