"""16-bit mono PCM WAV files, read and written in blocks, with a clear refusal for
anything else.

Both forms of the format header are read: the plain one (format tag 1) and the
extensible one (tag 0xFFFE) whose subformat is PCM, which several recorders and editors
write even for 16-bit mono files.
"""

import array
import contextlib
import errno
import os
import shlex
import stat
import struct
import sys
import tempfile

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
# The most a format chunk of any accepted form holds (the extensible form); the rest of a
# longer one is skipped.
_FMT_BYTES = 40
# Bytes read at a time when a chunk is skipped in a stream that cannot seek.
_SKIP_PIECE = 1 << 16
# Chunks after an empty data chunk that are looked at to tell it from a header never
# finalised; a file with more is read the old way.
_MAX_TRAILING_CHUNKS = 64
# The most samples a WAV file holds: its RIFF size, 36 bytes of header and the data,
# must fit in 32 bits.
MAX_SAMPLES = (0xFFFFFFFF - 36) // 2

# Format tags by name, for refusals that say what a file holds.
_FORMAT_NAMES = {
    2: "Microsoft ADPCM", 3: "floating-point", 6: "A-law", 7: "mu-law", 0x11: "IMA ADPCM", 0x31: "GSM 6.10",
    0x50: "MPEG", 0x55: "MP3",
}
ACCEPTED = ("16-bit mono PCM WAV at %s or %d Hz"
            % (", ".join(map(str, SAMPLE_RATES[:-1])), SAMPLE_RATES[-1]))


class WavFormatError(ValueError):
    """The file is not 16-bit mono PCM WAV at a rate the filter supports."""


def _convert_hint(path, rate=None, regular=True):
    """How to make a file that is accepted, with sox: 16-bit mono at the file's rate when
    that is supported, else at the lowest supported rate above it (or the highest). Input
    that is not a regular file (a pipe, /dev/stdin) cannot be read a second time, so the
    conversion goes into the same pipe."""
    target = rate if rate in SAMPLE_RATES else next((r for r in SAMPLE_RATES if rate and r > rate),
                                                    SAMPLE_RATES[-1])
    if not regular:
        return ("accepted: %s; convert it first, e.g.: ... | sox -t wav - -b 16 -c 1 -r %d -t wav - "
                "| denoise /dev/stdin OUT.wav" % (ACCEPTED, target))
    stem = os.path.splitext(path)[0]
    return "accepted: %s; convert it first, e.g.: sox %s -b 16 -c 1 -r %d %s" % (
        ACCEPTED, shlex.quote(path), target, shlex.quote(stem + "-16bit-mono.wav"))


def _refuse(path, what, rate=None, regular=True):
    return WavFormatError("%s: %s\n  %s" % (path, what, _convert_hint(path, rate, regular)))


def _not_pcm(path, reason, regular=True):
    return _refuse(path, "not a 16-bit PCM WAV file (%s)" % reason, regular=regular)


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
        # Bytes of the samples already read from a pipe, to come first out of blocks().
        self._ahead = b""
        self.file = open(path, "rb")
        try:
            # A regular file's length bounds what its header may claim; a pipe's is unknown.
            st = os.fstat(self.file.fileno())
            self.size = st.st_size if stat.S_ISREG(st.st_mode) else None
            self._read_header()
        except BaseException:
            self.file.close()
            raise

    def _refuse(self, what, rate=None):
        return _refuse(self.path, what, rate, self.size is not None)

    def _not_pcm(self, reason):
        return _not_pcm(self.path, reason, self.size is not None)

    def _truncated(self):
        return WavFormatError("%s: truncated WAV file" % self.path)

    def _skip(self, size):
        """Skips size bytes; through a pipe in bounded pieces, whatever the size claims."""
        f = self.file
        if self.size is not None:
            f.seek(size, os.SEEK_CUR)
            return
        while size > 0:
            piece = f.read(min(size, _SKIP_PIECE))
            if not piece:
                return
            size -= len(piece)

    def _read_header(self):
        f = self.file
        riff = f.read(12)
        if len(riff) < 12:
            raise self._truncated()
        if riff[:4] in (b"RF64", b"BW64"):
            raise self._refuse("an %s file (the 64-bit form of WAV); only RIFF WAV files are read"
                               % riff[:4].decode())
        if riff[:4] == b"RIFX":
            raise self._refuse("a big-endian RIFX file; only little-endian RIFF WAV files are read")
        if riff[:4] != b"RIFF":
            raise self._not_pcm("file does not start with RIFF id")
        if riff[8:12] != b"WAVE":
            raise self._not_pcm("not a WAVE file")
        fmt = None
        # Where the next chunk starts (a pipe cannot tell).
        at = 12
        while True:
            header = f.read(8)
            if len(header) < 8:
                raise self._not_pcm("fmt chunk and/or data chunk missing")
            name, size = header[:4], struct.unpack("<I", header[4:])[0]
            at += 8
            if name == b"fmt ":
                if fmt is not None:
                    raise self._not_pcm("two fmt chunks; the file's format is ambiguous")
                # Only what a format needs is read: the size is the file's word, not yet
                # checked against anything.
                if self.size is not None and size > self.size - at:
                    raise self._truncated()
                fmt = f.read(min(size, _FMT_BYTES))
                if len(fmt) < min(size, _FMT_BYTES):
                    raise self._truncated()
                self._check_format(fmt)
                self._skip(size - len(fmt) + size % 2)
            elif name == b"data":
                if fmt is None:
                    raise self._not_pcm("data chunk before fmt chunk")
                self._data_size(size, struct.unpack("<I", riff[4:8])[0], at)
                return
            else:
                self._skip(size + size % 2)
            at += size + size % 2

    def _data_size(self, size, riff_size, at):
        """Sets count from the data chunk's size, the RIFF size and what the file holds;
        its samples start at byte `at`."""
        available = None
        if self.size is not None:
            available = max(self.size - at, 0) // 2
        if size == 0 and self._empty_data(riff_size, at):
            # A finalised header whose data chunk is empty, followed by nothing or by
            # other chunks (tags): those are no samples.
            self.count = 0
        elif size in _OPEN_ENDED_SIZES:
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

    def _empty_data(self, riff_size, at):
        """Whether a data chunk of size 0 is really empty rather than a header never
        finalised whose samples run to the end. A header never finalised keeps a
        placeholder RIFF size: 0, the streaming 0xFFFFFFFF, or that of the header alone.
        The last is also what a finished empty recording holds, told apart by nothing
        following the data chunk's header; with any other RIFF size, what follows must
        read as chunks (tags) that end where the RIFF size says (and, for a regular file,
        where the file does). Through a pipe only the eight bytes after the data chunk's
        header are looked at, and blocks() reads them all the same when they turn out
        to be samples."""
        f = self.file
        end = riff_size + 8
        # A RIFF size that ends the file at the data chunk's header, as writers put it in
        # a finished empty recording, or that leaves room for at least one chunk.
        if riff_size in _OPEN_ENDED_SIZES or (end != at and end < at + 8):
            return False
        if self.size is None:
            # All eight bytes, however the pipe delivers them; kept for blocks().
            self._ahead = f.read(8)
            if end == at:
                return not self._ahead
            return self._chunk_fits(self._ahead, end - at) is not False
        if self.size not in (end, end + 1):
            return False
        if end == at:
            return True
        try:
            chunk = at
            for _ in range(_MAX_TRAILING_CHUNKS):
                f.seek(chunk)
                size = self._chunk_fits(f.read(8), end - chunk)
                if size is False:
                    return False
                chunk += 8 + size
                if chunk >= end:
                    return True
            return False
        finally:
            f.seek(at)

    @staticmethod
    def _chunk_fits(header, room):
        """The padded size of the chunk whose header this is, when it has a chunk's
        name (four printable ASCII characters) and fits, header included, in room bytes
        (a last pad byte may be missing); else False."""
        if len(header) < 8 or not all(0x20 <= c < 0x7F for c in header[:4]):
            return False
        size = struct.unpack("<I", header[4:])[0]
        size += size % 2
        return size if size + 8 <= room + 1 else False

    def _check_format(self, fmt):
        if len(fmt) < 16:
            raise self._not_pcm("fmt chunk of %d bytes" % len(fmt))
        tag, channels, rate, _, block_align, bits = struct.unpack("<HHIIHH", fmt[:16])
        if tag == _EXTENSIBLE:
            if len(fmt) < 40:
                raise self._not_pcm("extensible format without its subformat")
            valid_bits = struct.unpack("<H", fmt[18:20])[0]
            subformat = fmt[24:40]
            sub_tag = struct.unpack("<H", subformat[:2])[0]
            if subformat[2:] != _SUBFORMAT_TAIL:
                raise self._not_pcm("extensible format with a subformat that is not a WAV format")
            if sub_tag != _PCM:
                raise self._refuse(_format_name(sub_tag, bits) + " in an extensible header", rate)
            if valid_bits > bits:
                raise self._not_pcm("extensible header with %d valid bits in a %d-bit container"
                                    % (valid_bits, bits))
        elif tag != _PCM:
            raise self._refuse(_format_name(tag, bits), rate)
        width = (bits + 7) // 8
        if channels != 1:
            raise self._refuse("%d channels; only mono is supported" % channels, rate)
        if width != 2:
            raise self._refuse("%d-bit samples; only 16-bit PCM is supported" % (8 * width), rate)
        if block_align != 2:
            raise self._not_pcm("block align %d, where 16-bit mono samples take 2 bytes" % block_align)
        if rate not in SAMPLE_RATES:
            raise self._refuse("sample rate %d Hz is not supported" % rate, rate)
        self.rate = rate

    def blocks(self, samples=BLOCK_SAMPLES):
        """Yields the samples as array('h') blocks of at most `samples` each; once."""
        left = self.count
        while left is None or left > 0:
            size = 2 * (samples if left is None else min(samples, left))
            data, self._ahead = self._ahead[:size], self._ahead[size:]
            if len(data) < size:
                data += self.file.read(size - len(data))
            if len(data) < 2:
                if left is not None:
                    # Only a pipe's data chunk ends before its size says: a regular
                    # file's count was set from its length.
                    done = self.count - left
                    self.warnings.append("%s: the data chunk says %d samples but the file ends after %d; cleaning "
                                         "the %d samples that are there" % (self.path, self.count, done, done))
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
# Bytes copied at a time when a finished file is written into OUT in place.
_COPY_PIECE = 1 << 20
# What creating the temporary file beside OUT fails with when its folder does not let
# the user make one there: a folder the user may not write, a read-only mount.
_NO_FILE_HERE = (errno.EACCES, errno.EPERM, errno.EROFS)
# What a rename over OUT fails with when OUT is a mount point (a file bind-mounted into
# its folder, as a container is given one).
_MOUNTED = (errno.EBUSY, errno.EXDEV)


class OutputDamaged(OSError):
    """Writing into OUT in place failed after part of it had been overwritten: it is
    neither what it was nor what it was to become."""


class TemporaryFolderError(OSError):
    """Writing the samples into the temporary folder, where they wait while OUT's own
    folder cannot be written, failed (it is full, say); `filename` is that folder, and
    OUT is as it was."""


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


def _temporary_name(directory, name):
    """A new name beside `name` for the file being written: hidden, marked as partial and
    within the folder's limit on a name's length (the part borrowed from `name` is cut to
    fit, at a byte: the limit counts bytes)."""
    try:
        limit = os.pathconf(directory, "PC_NAME_MAX")
    except (OSError, ValueError):
        limit = 255
    tail = ".%d.%s.part" % (os.getpid(), os.urandom(4).hex())
    borrowed = os.fsencode(name)[:max(limit - 1 - len(tail), 0)]
    return os.path.join(directory, "." + os.fsdecode(borrowed) + tail)


def _umask():
    """The process's umask; read from /proc where it can be, so that it is not changed
    even for a moment."""
    try:
        with open("/proc/self/status") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _attributes(fd):
    """The open file's extended attributes (an ACL, a comment, a security label) by
    name; None for a value that cannot be read."""
    try:
        names = os.listxattr(fd)
    except OSError:
        return {}  # a file system without them
    values = {}
    for name in names:
        try:
            values[name] = os.getxattr(fd, name)
        except OSError:
            values[name] = None
    return values


def _same_attributes(out, new):
    """Whether the new file has just the extended attributes that OUT has, so that it
    may take OUT's place: a security label that the folder gives every new file alike,
    say, but no ACL that OUT lacks nor one that it has."""
    theirs = _attributes(out)
    return None not in theirs.values() and theirs == _attributes(new)


def _give_owner(fd, st):
    """Gives the open new file the owner and group of `st`, OUT's status, where they
    differ from its own: root replacing a user's file, or a user's file whose group is
    not the user's. False where that is not allowed; a file of another user in a shared
    sticky folder, which only its owner may rename over, lands here too."""
    own = os.fstat(fd)
    if (own.st_uid, own.st_gid) == (st.st_uid, st.st_gid):
        return True
    try:
        os.fchown(fd, st.st_uid, st.st_gid)
    except OSError as e:
        # EINVAL: an owner this user namespace does not map.
        if e.errno not in (errno.EPERM, errno.EINVAL):
            raise
        return False
    return True


def _reserve(fd, size):
    """Makes room for the open file `fd` to hold `size` bytes, or raises the disk's or
    the size limit's error with the file as it was. The whole range is reserved: a
    sparse file's holes have no room of their own either."""
    old = os.fstat(fd).st_size
    try:
        try:
            os.posix_fallocate(fd, 0, size)
        except OSError as e:
            if e.errno != errno.EBADF:
                raise
            # The C library's stand-in on a file system without fallocate reads every
            # block below the file's end, which a descriptor open for writing only
            # cannot: only what the file grows by is reserved there.
            if size > old:
                os.posix_fallocate(fd, old, size - old)
    except OSError:
        # A reservation cut short may have lengthened the file.
        if size > old:
            try:
                os.ftruncate(fd, old)
            except OSError:
                pass
        raise


def _write_into(source, out):
    """Writes the whole of the open file `source` over the open file `out`, which keeps
    its names, owner, group, mode and attributes, and closes `out`. The room it needs is
    reserved before any byte of it is overwritten, so that a full disk or a size limit
    refuses the write while `out` is as it was. A failure after that (also one that a
    network file system reports when `out` is closed) raises OutputDamaged."""
    overwriting = False
    try:
        try:
            size = os.fstat(source).st_size
            _reserve(out, size)
            os.lseek(out, 0, os.SEEK_SET)
            overwriting = True
            offset = 0
            while offset < size:
                data = os.pread(source, min(_COPY_PIECE, size - offset), offset)
                if not data:
                    raise OSError(errno.EIO, "the finished file ended early")
                offset += len(data)
                piece = memoryview(data)
                while piece:
                    piece = piece[os.write(out, piece):]
            os.ftruncate(out, size)
        finally:
            os.close(out)
    except OSError as e:
        if not overwriting:
            raise
        raise OutputDamaged(e.errno, e.strerror) from e


def _close_quietly(file):
    # Called once the run has failed: a second error from the buffered rest (a pipe
    # whose reader went away fails again) says nothing new.
    try:
        file.close()
    except OSError:
        pass


class WavWriter:
    """Writes a 16-bit mono PCM WAV file in blocks.

    A regular `path` (or one that does not exist yet) gets the file only once it is
    complete, at commit(): a failed or interrupted run leaves `path` as it was, and
    `path` may be the file being read. Until then the samples go to a new file readable
    by its owner only, beside `path`. How `path` will be written is settled when the
    writer is made, from `path`'s status, as a careful editor saves a file: the new file
    takes `path`'s place by a rename only where the rename keeps all that `path` is: its
    only name, its owner and group (given to the new file), its mode (given at the
    commit), its extended attributes (an ACL is one: the new file must have the same),
    its folder's file system (a bind-mounted file is not). Otherwise, and where the
    rename is refused for a mount, the complete file is written into `path` in place,
    through the descriptor opened when the writer was made, once the room it needs is
    reserved; `path` is never opened by name again. Where `path`'s folder lets the user
    make no file (a folder the user may not write, a read-only mount), the samples wait
    in a nameless file in the temporary folder. An existing `path` that the user may not
    write is refused up front. A symlink is followed and its target written, the link
    kept.

    Anything else (a device such as /dev/null, a FIFO, /dev/stdout into a pipe) is
    written straight into, header first: `count`, the number of samples to come, gives
    its sizes, None the sizes a streaming writer gives (0xFFFFFFFF).

    `hold` makes a context in which the caller's stop signals wait (by default none):
    making the temporary file and recording it, to be removed, is not cut in the middle.
    Creating the writer raises OSError when OUT cannot be written."""

    def __init__(self, path, rate, count=None, hold=contextlib.nullcontext):
        self.path = path
        self.rate = rate
        self.count = 0
        self.file = None
        self.temporary = None  # the name of the file being written, while it has one
        # True when the samples go straight into OUT (a device, a FIFO, a pipe): a run
        # that stops has then written part of them there.
        self.direct = False
        # True once writing into OUT in place has failed after overwriting part of it.
        self.damaged = False
        # The temporary folder, when the samples wait there in a nameless file.
        self.staging_folder = None
        self._out = None  # OUT's descriptor, from the start to the end, when it exists
        self._in_place = False
        if count is not None and count > MAX_SAMPLES:
            raise OSError(errno.EFBIG, "more samples than a WAV file can hold")
        try:
            st = os.stat(path)
        except FileNotFoundError:
            st = None
        if st is not None and not stat.S_ISREG(st.st_mode):
            # A device or a pipe is no file to replace, nor one to go back in: the header
            # goes first, with the sizes known now. Opening a FIFO waits for its reader.
            self.direct = True
            self.file = os.fdopen(os.open(path, os.O_WRONLY), "wb")
            try:
                self._stat = os.fstat(self.file.fileno())
                self.file.write(self._header(count))
            except BaseException:
                _close_quietly(self.file)
                raise
            return
        # The final name of a symlink, also of a chain or of one whose target is missing:
        # the result goes there and the link stays.
        self.target = os.path.realpath(path) if os.path.islink(path) else path
        try:
            if st is not None:
                # What the kernel says about writing it (mode, owner, ACLs, a read-only
                # mount), asked without truncating anything; writing into it in place
                # needs no more than this descriptor.
                self._out = os.open(self.target, os.O_WRONLY)
            with hold():
                self._open_staging()
            self.file.write(self._header(0))
        except BaseException:
            self.discard()
            raise

    def _open_staging(self):
        """Opens the file the samples go to until the commit and settles, from OUT's
        status, how it will take OUT's place."""
        directory, name = os.path.split(os.path.abspath(self.target))
        st = None
        if self._out is not None:
            st = os.fstat(self._out)
            # A rename would split a file with several names, or be refused over a file
            # mounted on its folder.
            self._in_place = st.st_nlink > 1 or st.st_dev != os.stat(directory).st_dev
        temporary = _temporary_name(directory, name)
        try:
            fd = os.open(temporary, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
        except OSError as e:
            if st is None or e.errno not in _NO_FILE_HERE:
                raise
            # A folder that the user may not write, holding an OUT the user may: OUT is
            # written into, as sox does, once the samples are complete.
            self._in_place = True
            self.staging_folder = tempfile.gettempdir()
            self.file = tempfile.TemporaryFile(dir=self.staging_folder)
            return
        self.temporary = temporary
        _unfinished.add(temporary)
        try:
            if st is not None and not self._in_place:
                # Nor may it change OUT's ACL or other extended attributes, or its owner
                # and group.
                self._in_place = not (_same_attributes(self._out, fd) and _give_owner(fd, st))
        except BaseException:
            os.close(fd)
            raise
        self.file = os.fdopen(fd, "r+b")  # which closes fd itself should it fail

    def _header(self, count):
        if count is None:
            riff = data = 0xFFFFFFFF
        else:
            data = 2 * count
            riff = 36 + data
        return (b"RIFF" + struct.pack("<I", riff) + b"WAVEfmt "
                + struct.pack("<IHHIIHH", 16, _PCM, 1, self.rate, 2 * self.rate, 2, 16)
                + b"data" + struct.pack("<I", data))

    @contextlib.contextmanager
    def _writing_staged(self):
        """Errors of writing the samples where they wait: in the temporary folder, they
        name it."""
        try:
            yield
        except OSError as e:
            if self.staging_folder is None:
                raise
            raise TemporaryFolderError(e.errno, e.strerror, self.staging_folder) from e

    def write(self, samples):
        data = array.array("h", samples) if not isinstance(samples, array.array) else samples
        # Refused before the samples that would not fit are written, so that a long
        # open-ended input stops here and is not cleaned to its end first.
        if self.count + len(data) > MAX_SAMPLES:
            raise OSError(errno.EFBIG, "more samples than a WAV file can hold")
        if sys.byteorder == "big":
            data = array.array("h", data)
            data.byteswap()
        with self._writing_staged():
            self.file.write(data)
        self.count += len(data)

    def commit(self):
        """Completes the file: written straight into, it is flushed; else its header is
        completed and it takes OUT's place (see the class). OutputDamaged when writing
        into OUT in place failed after it had begun."""
        if self.direct:
            self.file.close()
            return
        try:
            with self._writing_staged():
                self.file.seek(0)
                self.file.write(self._header(self.count))
                self.file.flush()
            if self._in_place or not self._replace():
                out, self._out = self._out, None
                try:
                    _write_into(self.file.fileno(), out)
                except OutputDamaged:
                    self.damaged = True
                    raise
        finally:
            self.discard()

    def _replace(self):
        """Puts the finished file in OUT's place by a rename. False where the kernel
        refuses the rename because OUT is mounted on its folder (a file bind-mounted from
        the same file system looks no different before), with the finished file open
        as `file` still."""
        fd = self.file.fileno()
        if self._out is not None:
            mode = stat.S_IMODE(os.fstat(self._out).st_mode)
        else:
            mode = 0o666 & ~_umask()  # what a file created in its place would get
        os.fchmod(fd, mode)
        finished = os.dup(fd)
        try:
            # The file's last errors (a network file system reports them when it is
            # closed) come before it replaces OUT.
            self.file.close()
            os.replace(self.temporary, self.target)
        except OSError as e:
            if self._out is None or e.errno not in _MOUNTED:
                os.close(finished)
                raise
            self.file = os.fdopen(finished, "rb")
            return False
        os.close(finished)
        _unfinished.discard(self.temporary)
        self.temporary = None
        return True

    def mixes_with(self, fd):
        """Whether what is written to the open file `fd` lands in the stream the samples
        are written straight into (OUT is /dev/stdout into a pipe). A character device
        such as /dev/null keeps no stream to mix."""
        try:
            return (self.direct and not stat.S_ISCHR(self._stat.st_mode)
                    and os.path.samestat(os.fstat(fd), self._stat))
        except OSError:
            return False

    def discard(self):
        """Closes what the writer holds open and removes its temporary file; once or
        more, at any point."""
        if self.file is not None:
            _close_quietly(self.file)
        if self.temporary is not None:
            _remove(self.temporary)
            self.temporary = None
        if self._out is not None:
            out, self._out = self._out, None
            try:
                os.close(out)
            except OSError:
                pass


def write_wav(path, rate, samples):
    writer = WavWriter(path, rate, len(samples))
    try:
        writer.write(samples)
        writer.commit()
    except BaseException:
        writer.discard()
        raise
