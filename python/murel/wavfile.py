"""16-bit mono PCM WAV files, read and written in blocks, with a clear refusal for
anything else.

Both forms of the format header are read: the plain one (format tag 1) and the
extensible one (tag 0xFFFE) whose subformat is PCM, which several recorders and editors
write even for 16-bit mono files.
"""

import array
import os
import shlex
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
# Data sizes that recorders leave in a header they never finalised (or, for 0xFFFFFFFF,
# that streaming writers put there on purpose): the samples run to the end of the file.
_OPEN_ENDED_SIZES = (0, 0xFFFFFFFF)

# Format tags by name, for refusals that say what a file holds.
_FORMAT_NAMES = {
    2: "Microsoft ADPCM", 3: "floating-point", 6: "A-law", 7: "mu-law", 0x11: "IMA ADPCM", 0x31: "GSM 6.10",
    0x50: "MPEG", 0x55: "MP3",
}
ACCEPTED = ("16-bit mono PCM WAV at %s or %d Hz"
            % (", ".join(map(str, SAMPLE_RATES[:-1])), SAMPLE_RATES[-1]))


class WavFormatError(ValueError):
    """The file is not 16-bit mono PCM WAV at a rate the filter supports."""


def _convert_hint(path, rate=None):
    """How to make a file that is accepted, with sox: 16-bit mono at the file's rate when
    that is supported, else at the lowest supported rate above it (or the highest)."""
    target = rate if rate in SAMPLE_RATES else next((r for r in SAMPLE_RATES if rate and r > rate),
                                                    SAMPLE_RATES[-1])
    stem = os.path.splitext(path)[0]
    return "accepted: %s; convert it first, e.g.: sox %s -b 16 -c 1 -r %d %s" % (
        ACCEPTED, shlex.quote(path), target, shlex.quote(stem + "-16bit-mono.wav"))


def _refuse(path, what, rate=None):
    return WavFormatError("%s: %s\n  %s" % (path, what, _convert_hint(path, rate)))


def _not_pcm(path, reason):
    return _refuse(path, "not a 16-bit PCM WAV file (%s)" % reason)


def _format_name(tag, bits):
    if tag == _PCM:
        return "%d-bit PCM samples" % bits
    if tag == 3:
        return "%d-bit floating-point samples (format 3)" % bits
    if tag in _FORMAT_NAMES:
        return "%s samples (format %d)" % (_FORMAT_NAMES[tag], tag)
    return "samples in an unknown format (format tag %d)" % tag


def _native(data):
    """array('h') of little-endian 16-bit samples."""
    samples = array.array("h")
    samples.frombytes(data[:len(data) // 2 * 2])
    if sys.byteorder == "big":
        samples.byteswap()
    return samples


class WavReader:
    """An open 16-bit mono PCM WAV file: `rate`, `count` (samples; None when an
    open-ended data chunk is read from a pipe), `warnings` (texts about a header that
    does not match the file, which is read all the same) and `blocks()`.

    Opening reads the header only and raises WavFormatError for anything that is not
    16-bit mono PCM at a supported rate or whose header contradicts itself, OSError
    when the file cannot be read."""

    def __init__(self, path):
        self.path = path
        self.warnings = []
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
        if riff[:4] in (b"RF64", b"BW64"):
            raise _refuse(path, "an %s file (the 64-bit form of WAV); only RIFF WAV files are read"
                          % riff[:4].decode())
        if riff[:4] == b"RIFX":
            raise _refuse(path, "a big-endian RIFX file; only little-endian RIFF WAV files are read")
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
                if fmt is not None:
                    raise _not_pcm(path, "two fmt chunks; the file's format is ambiguous")
                fmt = f.read(size)
                if len(fmt) < size:
                    raise WavFormatError("%s: truncated WAV file" % path)
                self._check_format(fmt)
                if size % 2:
                    f.read(1)
            elif name == b"data":
                if fmt is None:
                    raise _not_pcm(path, "data chunk before fmt chunk")
                self._data_size(size)
                return
            elif f.seekable():
                f.seek(size + size % 2, os.SEEK_CUR)
            else:
                f.read(size + size % 2)

    def _data_size(self, size):
        """Sets count from the data chunk's size and what the file holds."""
        f = self.file
        available = None
        if stat.S_ISREG(os.fstat(f.fileno()).st_mode):
            available = max(os.fstat(f.fileno()).st_size - f.tell(), 0) // 2
        if size in _OPEN_ENDED_SIZES:
            self.count = available
            self.warnings.append("%s: the data chunk's size is %d (a header never finalised, or one written "
                                 "for streaming); reading the samples to the end of the file" % (self.path, size))
        elif available is not None and available < size // 2:
            # Read what is there, as sox does with a file cut short.
            self.count = available
            self.warnings.append("%s: the data chunk says %d samples but the file ends after %d; cleaning the "
                                 "%d samples that are there" % (self.path, size // 2, available, available))
        else:
            self.count = size // 2

    def _check_format(self, fmt):
        path = self.path
        if len(fmt) < 16:
            raise _not_pcm(path, "fmt chunk of %d bytes" % len(fmt))
        tag, channels, rate, _, block_align, bits = struct.unpack("<HHIIHH", fmt[:16])
        if tag == _EXTENSIBLE:
            if len(fmt) < 40:
                raise _not_pcm(path, "extensible format without its subformat")
            valid_bits = struct.unpack("<H", fmt[18:20])[0]
            subformat = fmt[24:40]
            sub_tag = struct.unpack("<H", subformat[:2])[0]
            if subformat[2:] != _SUBFORMAT_TAIL:
                raise _not_pcm(path, "extensible format with a subformat that is not a WAV format")
            if sub_tag != _PCM:
                raise _refuse(path, _format_name(sub_tag, bits) + " in an extensible header", rate)
            if valid_bits > bits:
                raise _not_pcm(path, "extensible header with %d valid bits in a %d-bit container"
                               % (valid_bits, bits))
        elif tag != _PCM:
            raise _refuse(path, _format_name(tag, bits), rate)
        width = (bits + 7) // 8
        if channels != 1:
            raise _refuse(path, "%d channels; only mono is supported" % channels, rate)
        if width != 2:
            raise _refuse(path, "%d-bit samples; only 16-bit PCM is supported" % (8 * width), rate)
        if block_align != 2:
            raise _not_pcm(path, "block align %d, where 16-bit mono samples take 2 bytes" % block_align)
        if rate not in SAMPLE_RATES:
            raise _refuse(path, "sample rate %d Hz is not supported" % rate, rate)
        self.rate = rate

    def blocks(self, samples=BLOCK_SAMPLES):
        """Yields the samples as array('h') blocks of at most `samples` each; once."""
        left = self.count
        while left is None or left > 0:
            data = self.file.read(2 * (samples if left is None else min(samples, left)))
            if len(data) < 2:
                return
            block = _native(data)
            if left is not None:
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


# Temporary files of the writers not yet committed or discarded, so that a run cut
# short by a signal can remove whichever one it was writing.
_unfinished = set()


def _remove(temporary):
    try:
        os.unlink(temporary)
    except OSError:
        pass
    _unfinished.discard(temporary)


def discard_unfinished():
    """Removes the temporary files of every writer not committed or discarded."""
    for temporary in list(_unfinished):
        _remove(temporary)


class WavWriter:
    """Writes a 16-bit mono PCM WAV file in blocks. The samples go to a new file beside
    `path` that commit() puts in its place, so a failed or interrupted run leaves `path`
    as it was (and `path` may be the file being read); an existing `path` keeps its
    permissions. Creating the writer raises OSError when that file cannot be made."""

    def __init__(self, path, rate):
        self.path = path
        self.rate = rate
        self.count = 0
        directory, name = os.path.split(os.path.abspath(path))
        self.temporary = os.path.join(directory, ".%s.%d.%s.part" % (name, os.getpid(), os.urandom(4).hex()))
        _unfinished.add(self.temporary)
        try:
            fd = os.open(self.temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
            self.file = os.fdopen(fd, "wb")
            self.file.write(self._header())
        except BaseException:
            _remove(self.temporary)
            raise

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
        """Completes the header and gives the file its name, and the permissions of the
        file it replaces."""
        if 2 * self.count + 36 > 0xFFFFFFFF:
            raise OSError("more samples than a WAV file can hold")
        self.file.seek(0)
        self.file.write(self._header())
        try:
            os.fchmod(self.file.fileno(), stat.S_IMODE(os.stat(self.path).st_mode))
        except FileNotFoundError:
            pass
        self.file.close()
        os.replace(self.temporary, self.path)
        _unfinished.discard(self.temporary)

    def discard(self):
        self.file.close()
        _remove(self.temporary)


def write_wav(path, rate, samples):
    writer = WavWriter(path, rate)
    try:
        writer.write(samples)
        writer.commit()
    except BaseException:
        writer.discard()
        raise
