#!/usr/bin/python3
"""Writes the seeds of fuzz/binding_ffi_fuzz.cpp into fuzz/seeds/binding_ffi_fuzz/.

The layout they follow is described at the top of binding_ffi_fuzz.cpp.
"""

import os
import struct

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "binding_ffi_fuzz")


def settings(mode=1, rate=16000, ms=10, level=100.0):
    return struct.pack(">iIBf", mode, rate, ms, level)


def with_settings(data):
    return bytes([len(data)]) + data


def new_filter(data):
    """Settings of 13 bytes for a filter of its own rather than a kept one."""
    assert len(data) == 13
    return bytes([255]) + data


def pool(offset, length):
    return bytes([0]) + struct.pack(">HH", offset, length)


def null(length):
    return bytes([1]) + struct.pack(">I", length)


def raw(data):
    return bytes([2, len(data)]) + data


def invalid(length):
    return bytes([3, length])


def odd(offset, length):
    return bytes([4]) + struct.pack(">HH", offset, length)


def process(inp, out, packed=False):
    return bytes([3 if packed else 0]) + inp + out


def level(value):
    return bytes([4]) + struct.pack(">f", value)


CLOSE = bytes([5])

SEEDS = {
    "frames_16k.bin": with_settings(settings()) + process(pool(0, 160), pool(160, 160)) * 3,
    "odd_sizes_44k_15ms.bin": with_settings(settings(2, 44100, 15, 60.0))
    + process(pool(0, 661), pool(700, 661)) + process(pool(0, 7), pool(10, 7))
    + process(pool(100, 1323), pool(1500, 1323)),
    "level_and_close_48k.bin": with_settings(settings(1, 48000, 32, float("nan")))
    + process(pool(0, 1536), pool(2048, 1536)) + level(150.0) + level(-5.0) + CLOSE
    + process(pool(0, 240), pool(0, 240), packed=True),
    "mismatch_and_null.bin": with_settings(settings(2, 8000, 20))
    + process(pool(0, 100), pool(200, 101)) + process(null(0), pool(0, 160))
    + process(pool(0, 160), null(160), packed=True) + process(pool(0, 160), pool(400, 160)),
    "malformed_descriptors.bin": with_settings(settings())
    + process(raw(b"\0" * 15), pool(0, 16)) + process(pool(0, 16), raw(b"\0" * 17))
    + process(invalid(16), pool(0, 16)) + process(pool(0, 16), invalid(5), packed=True),
    "short_settings.bin": with_settings(settings()[:12]) + process(pool(0, 80), pool(80, 80)),
    "long_settings.bin": with_settings(settings() + b"\0") + CLOSE,
    "bad_mode.bin": with_settings(settings(3)),
    "unsupported_rate.bin": with_settings(settings(1, 12000, 10)),
    "unsupported_duration.bin": with_settings(settings(1, 48000, 40)),
    "no_settings.bin": bytes([0]) + process(pool(0, 80), pool(80, 80)) + level(0.0),
    "odd_address.bin": with_settings(settings()) + process(odd(0, 160), pool(200, 160))
    + process(pool(0, 160), odd(200, 160), packed=True) + process(pool(0, 160), pool(200, 160)),
    "new_filter_close.bin": new_filter(settings(2, 16000, 20, 80.0)) + process(pool(0, 320), pool(400, 320))
    + CLOSE + process(pool(0, 320), pool(400, 320)),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)
    print("wrote %d seeds to %s" % (len(SEEDS), OUT))


if __name__ == "__main__":
    main()
