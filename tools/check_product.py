#!/usr/bin/python3
"""Checks the shipped form of libmurel.so (run by CTest in the optimised build).

    check_product.py install --build DIR --ort-dir DIR [--libdir lib] [--includedir include] [--cxx C++] [--cmake CMAKE]
    check_product.py hardening --library libmurel.so [--fortify]

install: the build tree's library and an installed copy (cmake --install to a temporary
prefix) find ONNX Runtime beside themselves and nowhere else; the installed copy, loaded by
python/denoise with an empty HOME and no LD_LIBRARY_PATH, cleans a WAV file, and the loader
takes libonnxruntime.so.1 from the prefix. The installed header compiles on its own.

hardening: the library got the flags Debian builds its packages with: full RELRO (BIND_NOW
and a GNU_RELRO segment), stack canaries, the x86 CET shadow-stack mark and endbr64 at its exported
entry points, and (--fortify, optimised builds) fortified libc calls.

Standard library only, for Debian's /usr/bin/python3. Exits 1 with the failures listed.
"""

import argparse
import glob
import math
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.realpath(__file__)))
ORT = "libonnxruntime.so.1"
ENDBR64 = bytes.fromhex("f30f1efa")


class Failures(list):
    def check(self, ok, text):
        if not ok:
            self.append(text)
        return ok


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, **kw).stdout


def dynamic_section(path):
    return run(["readelf", "-dW", path])


def runpath(path):
    """The RUNPATH (or RPATH) entries of an ELF file, in order."""
    m = re.search(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[([^\]]*)\]", dynamic_section(path))
    return m.group(1).split(":") if m else []


def check_runpath(failures, path, ort_dir):
    """$ORIGIN first, then only system folders: nothing of the build machine's homes or caches."""
    entries = runpath(path)
    failures.check(entries[:1] == ["$ORIGIN"], "%s: run path %s does not start with $ORIGIN" % (path, entries))
    for entry in entries[1:]:
        system = re.match(r"^/(usr/)?lib(64|32|x32)?(/|$)", entry) is not None
        failures.check(system and ".cache" not in entry and not entry.startswith(os.path.realpath(ort_dir)),
                       "%s: run path entry %r is not a system folder" % (path, entry))


def write_noisy_wav(path, rate=16000, seconds=2.0):
    """A vowel-like harmonic tone that comes and goes over steady white noise."""
    rng = random.Random(7)
    frames = bytearray()
    for i in range(int(rate * seconds)):
        t = i / rate
        voiced = 0.5 * (1 + math.sin(2 * math.pi * 1.5 * t))
        tone = sum(math.sin(2 * math.pi * 140 * k * t) / k for k in range(1, 8)) * voiced
        value = int(4000 * tone + rng.gauss(0.0, 1500.0))
        frames += struct.pack("<h", max(-32768, min(32767, value)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def read_samples(path):
    with wave.open(path, "rb") as w:
        data = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(data) // 2), data)


def rms(samples):
    return math.sqrt(sum(s * s for s in samples) / max(1, len(samples)))


def check_install(args):
    failures = Failures()
    built = os.path.join(args.build, "libmurel.so")
    check_runpath(failures, built, args.ort_dir)
    failures.check(os.path.isfile(os.path.join(args.build, ORT)), "%s is not beside %s" % (ORT, built))

    work = tempfile.mkdtemp(prefix="murel_install_check_")
    try:
        prefix = os.path.join(work, "prefix")
        run([args.cmake, "--install", args.build, "--prefix", prefix])
        lib = os.path.join(prefix, args.libdir, "libmurel.so")
        ort = os.path.join(prefix, args.libdir, ORT)
        header = os.path.join(prefix, args.includedir, "murel_ffi.h")
        for path in (lib, ort, header):
            failures.check(os.path.isfile(path) and not os.path.islink(path), "not installed: %s" % path)
        if failures:
            return failures
        check_runpath(failures, lib, args.ort_dir)

        # The installed header is all a host includes.
        source = os.path.join(work, "host.cpp")
        with open(source, "w") as f:
            f.write("#include <murel_ffi.h>\nint main() { return plugins_murel_ffi_contract_version() == 0; }\n")
        compiled = subprocess.run([args.cxx, "-std=c++17", "-fsyntax-only", "-I", os.path.dirname(header), source],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        failures.check(compiled.returncode == 0, "the installed header does not compile alone:\n" + compiled.stdout)

        # A host on a machine without the build's cache: empty HOME, no search path but the
        # library's own; the loader reports where each library came from.
        home = os.path.join(work, "home")
        os.mkdir(home)
        noisy, clean = os.path.join(work, "noisy.wav"), os.path.join(work, "clean.wav")
        write_noisy_wav(noisy)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8",
               "LD_DEBUG": "libs", "LD_DEBUG_OUTPUT": os.path.join(work, "ld")}
        denoise = subprocess.run([sys.executable, os.path.join(ROOT, "python", "denoise"), noisy, clean,
                                  "--lib", lib, "--progress", "never"], env=env, cwd=work,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True)
        if not failures.check(denoise.returncode == 0, "denoise with the installed library failed:\n" +
                              denoise.stdout):
            return failures
        before, after = read_samples(noisy), read_samples(clean)
        failures.check(len(after) == len(before), "cleaned file has %d samples, not %d" % (len(after), len(before)))
        failures.check(0 < rms(after) < 0.8 * rms(before),
                       "the installed library did not clean: rms %.0f in, %.0f out" % (rms(before), rms(after)))

        log = ""
        for name in glob.glob(os.path.join(work, "ld.*")):
            with open(name, errors="replace") as f:
                log += f.read()
        loaded = set(re.findall(r"calling init: (\S*%s)" % re.escape(ORT), log))
        failures.check(loaded == {ort}, "%s loaded from %s, not from the prefix" % (ORT, sorted(loaded) or "nowhere"))
        cache = os.path.realpath(args.ort_dir)
        failures.check(cache not in log, "the loader looked into the ONNX Runtime cache %s" % cache)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return failures


def check_hardening(args):
    failures = Failures()
    lib = args.library
    dynamic = dynamic_section(lib)
    failures.check(re.search(r"\(FLAGS\)\s+.*\bBIND_NOW\b", dynamic) or re.search(r"\(FLAGS_1\)\s+.*\bNOW\b", dynamic),
                   "no BIND_NOW: relocations are resolved lazily and the GOT stays writable")
    failures.check(re.search(r"^\s*GNU_RELRO\s", run(["readelf", "-lW", lib]), re.M), "no GNU_RELRO segment")
    undefined = run(["nm", "-D", "--undefined-only", lib])
    failures.check(re.search(r"\b__stack_chk_fail\b", undefined), "no stack protector (__stack_chk_fail unused)")
    if args.fortify:
        # __stack_chk_fail does not match: the name goes on after "_chk".
        failures.check(re.search(r"\b__\w+_chk\b", undefined), "no fortified libc calls (_FORTIFY_SOURCE)")
    notes = run(["readelf", "-nW", lib])
    feature = re.search(r"x86 feature: (.*)", notes)
    marks = set(x.strip() for x in feature.group(1).split(",")) if feature else set()
    failures.check("SHSTK" in marks, "no CET shadow-stack mark (SHSTK) in the property notes: %s" % sorted(marks))

    # Every exported function of the interface starts at an indirect-branch landing pad.
    segments = [(int(m.group(2), 16), int(m.group(1), 16), int(m.group(3), 16))
                for m in re.finditer(r"^\s*LOAD\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+0x[0-9a-f]+\s+(0x[0-9a-f]+)",
                                     run(["readelf", "-lW", lib]), re.M)]
    exported = re.findall(r"^([0-9a-f]+) T (plugins_murel_ffi_\w+)", run(["nm", "-D", "--defined-only", lib]), re.M)
    failures.check(exported, "no exported functions found")
    with open(lib, "rb") as f:
        image = f.read()
    missing = []
    for address, name in exported:
        address = int(address, 16)
        offset = next((off + address - vaddr for vaddr, off, size in segments if vaddr <= address < vaddr + size), None)
        if offset is None or image[offset:offset + 4] != ENDBR64:
            missing.append(name)
    failures.check(not missing, "%d of %d exported functions do not start with endbr64: %s"
                   % (len(missing), len(exported), ", ".join(missing)))
    return failures


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    sub = p.add_subparsers(dest="what", required=True)
    i = sub.add_parser("install")
    i.add_argument("--build", required=True)
    i.add_argument("--libdir", default="lib")
    i.add_argument("--includedir", default="include")
    i.add_argument("--cxx", default="c++")
    i.add_argument("--cmake", default="cmake")
    i.add_argument("--ort-dir", required=True, help="the ONNX Runtime cache folder the build was made from")
    h = sub.add_parser("hardening")
    h.add_argument("--library", required=True)
    h.add_argument("--fortify", action="store_true")
    args = p.parse_args()
    failures = check_install(args) if args.what == "install" else check_hardening(args)
    for text in failures:
        print("FAIL:", text)
    if not failures:
        print("ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
