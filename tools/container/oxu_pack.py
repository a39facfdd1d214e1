#!/usr/bin/python3
"""Packs model containers and enciphers files the way the container reader expects.

Container layout (integers little-endian):
    40-byte ASCII hash | u32 header size (52) | u32 main-config length | u32 files-map length
    | main-config JSON | files-map JSON | file bodies back to back, in files-map order.

Standard library only; AES-128 and TEA are implemented here (encryption side only for
AES), which is plenty fast for test fixtures.
"""

import argparse
import hashlib
import json
import os
import struct
import sys

HEADER_SIZE = 52

# ---------------------------------------------------------------- AES-128 (encrypt)


def _xtime(a):
    a <<= 1
    return (a ^ 0x11B) if a & 0x100 else a


def _gmul(a, b):
    result = 0
    while b:
        if b & 1:
            result ^= a
        a = _xtime(a)
        b >>= 1
    return result


def _make_sbox():
    # Multiplicative inverses through log/antilog tables of the generator 3.
    exp, log = [0] * 255, [0] * 256
    value = 1
    for i in range(255):
        exp[i] = value
        log[value] = i
        value = _gmul(value, 3)
    sbox = [0] * 256
    for x in range(256):
        inv = exp[(255 - log[x]) % 255] if x else 0
        s = inv
        for shift in range(1, 5):
            s ^= ((inv << shift) | (inv >> (8 - shift))) & 0xFF
        sbox[x] = s ^ 0x63
    return sbox


_SBOX = _make_sbox()
_RCON = [0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80, 0x1B, 0x36]


def _expand_key(key):
    words = [list(key[4 * i:4 * i + 4]) for i in range(4)]
    for i in range(4, 44):
        t = list(words[i - 1])
        if i % 4 == 0:
            t = t[1:] + t[:1]
            t = [_SBOX[b] for b in t]
            t[0] ^= _RCON[i // 4 - 1]
        words.append([a ^ b for a, b in zip(words[i - 4], t)])
    return [sum(words[4 * r:4 * r + 4], []) for r in range(11)]


def _encrypt_block(block, round_keys):
    s = [b ^ k for b, k in zip(block, round_keys[0])]
    for rnd in range(1, 11):
        s = [_SBOX[b] for b in s]
        s = [s[r + 4 * ((c + r) % 4)] for c in range(4) for r in range(4)]
        if rnd != 10:
            mixed = []
            for c in range(4):
                a0, a1, a2, a3 = s[4 * c:4 * c + 4]
                mixed += [
                    _gmul(a0, 2) ^ _gmul(a1, 3) ^ a2 ^ a3,
                    a0 ^ _gmul(a1, 2) ^ _gmul(a2, 3) ^ a3,
                    a0 ^ a1 ^ _gmul(a2, 2) ^ _gmul(a3, 3),
                    _gmul(a0, 3) ^ a1 ^ a2 ^ _gmul(a3, 2),
                ]
            s = mixed
        s = [b ^ k for b, k in zip(s, round_keys[rnd])]
    return s


def aes128_cbc_encrypt(data, key, iv):
    """AES-128-CBC with PKCS#7 padding: 16 * (len // 16 + 1) bytes out."""
    if len(key) != 16 or len(iv) != 16:
        raise ValueError("AES-128 key and IV must be 16 bytes each")
    pad = 16 - len(data) % 16
    data = bytes(data) + bytes([pad]) * pad
    round_keys = _expand_key(key)
    previous = list(iv)
    out = bytearray()
    for offset in range(0, len(data), 16):
        block = [a ^ b for a, b in zip(data[offset:offset + 16], previous)]
        previous = _encrypt_block(block, round_keys)
        out += bytes(previous)
    return bytes(out)


# ---------------------------------------------------------------- TEA (ECB)

_TEA_DELTA = 0x9E3779B9


def _tea_key_words(key):
    if len(key) != 16:
        raise ValueError("TEA key must be 16 bytes")
    return struct.unpack(">4I", key)


def tea_encrypt(data, key):
    if len(data) % 8:
        raise ValueError("TEA data length must be a multiple of 8 bytes")
    k0, k1, k2, k3 = _tea_key_words(key)
    out = bytearray()
    for offset in range(0, len(data), 8):
        v0, v1 = struct.unpack_from("<2I", data, offset)
        total = 0
        for _ in range(32):
            total = (total + _TEA_DELTA) & 0xFFFFFFFF
            v0 = (v0 + ((((v1 << 4) + k0) ^ (v1 + total) ^ ((v1 >> 5) + k1)) & 0xFFFFFFFF)) & 0xFFFFFFFF
            v1 = (v1 + ((((v0 << 4) + k2) ^ (v0 + total) ^ ((v0 >> 5) + k3)) & 0xFFFFFFFF)) & 0xFFFFFFFF
        out += struct.pack("<2I", v0, v1)
    return bytes(out)


# ---------------------------------------------------------------- container


def pack(main_config, entries, aes_key=None, aes_iv=None, config_hash=None):
    """main_config: bytes of the main-configuration document.
    entries: dicts with the files-map keys plus "data" (bytes of the plain file).
    Entries with "encrypted": true are enciphered with AES-128-CBC; "size" is set
    to the stored length unless the entry already carries one (useful for
    deliberately broken fixtures). Returns the container bytes."""
    files_map = []
    bodies = []
    for entry in entries:
        entry = dict(entry)
        data = entry.pop("data")
        if "fileUid" not in entry:
            entry["fileUid"] = hashlib.sha1(data).hexdigest()
        if entry.get("encrypted") is True:
            if aes_key is None or aes_iv is None:
                raise ValueError("enciphered entries need --aes-key-hex and --aes-iv-hex")
            data = aes128_cbc_encrypt(data, aes_key, aes_iv)
        entry.setdefault("size", len(data))
        files_map.append(entry)
        bodies.append(data)
    files_map_bytes = json.dumps(files_map, separators=(",", ":")).encode("utf-8")
    if config_hash is None:
        config_hash = hashlib.sha1(main_config + files_map_bytes).hexdigest()
    hash_bytes = config_hash.encode("ascii")
    if len(hash_bytes) != 40:
        raise ValueError("the configuration hash must be 40 ASCII characters")
    header = hash_bytes + struct.pack("<3I", HEADER_SIZE, len(main_config), len(files_map_bytes))
    return header + main_config + files_map_bytes + b"".join(bodies)


def _hex_key(text, what):
    try:
        key = bytes.fromhex(text)
    except ValueError:
        key = b""
    if len(key) != 16:
        raise SystemExit(f"{what} must be 32 hexadecimal digits")
    return key


def _cmd_pack(args):
    with open(args.main_config, "rb") as f:
        main_config = f.read()
    with open(args.files_map, "rb") as f:
        entries = json.load(f)
    if not isinstance(entries, list):
        raise SystemExit("the files map must be a JSON array")
    base = os.path.dirname(os.path.abspath(args.files_map))
    for entry in entries:
        source = entry.pop("source", None)
        if source is None:
            raise SystemExit("every files-map entry needs a \"source\" path")
        with open(os.path.join(base, source), "rb") as f:
            entry["data"] = f.read()
    aes_key = _hex_key(args.aes_key_hex, "--aes-key-hex") if args.aes_key_hex else None
    aes_iv = _hex_key(args.aes_iv_hex, "--aes-iv-hex") if args.aes_iv_hex else None
    image = pack(main_config, entries, aes_key, aes_iv, args.hash)
    with open(args.out, "wb") as f:
        f.write(image)


def _cmd_encipher(args):
    with open(args.input, "rb") as f:
        data = f.read()
    key = _hex_key(args.key_hex, "--key-hex")
    if args.algo == "aes":
        data = aes128_cbc_encrypt(data, key, _hex_key(args.iv_hex or "", "--iv-hex"))
    else:
        data = tea_encrypt(data, key)
    with open(args.output, "wb") as f:
        f.write(data)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)

    p = sub.add_parser("pack", help="write a container")
    p.add_argument("--main-config", required=True, help="main-configuration JSON file (stored byte for byte)")
    p.add_argument("--files-map", required=True,
                   help="JSON array of files-map entries, each with a \"source\" path relative to this file")
    p.add_argument("--out", required=True)
    p.add_argument("--hash", help="40-character configuration hash (default: SHA-1 of both documents)")
    p.add_argument("--aes-key-hex", help="AES-128 key for entries marked \"encrypted\": true")
    p.add_argument("--aes-iv-hex", help="AES-128-CBC initialisation vector")
    p.set_defaults(func=_cmd_pack)

    e = sub.add_parser("encipher", help="encipher one file (AES-128-CBC/PKCS#7 or TEA/ECB)")
    e.add_argument("--algo", choices=["aes", "tea"], required=True)
    e.add_argument("--key-hex", required=True)
    e.add_argument("--iv-hex")
    e.add_argument("input")
    e.add_argument("output")
    e.set_defaults(func=_cmd_encipher)

    args = parser.parse_args(argv)
    args.func(args)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
