#!/usr/bin/python3
"""Decodes the fetched sources into training and test pools.

Every clip is decoded once at 32000 Hz (and resampled to 16000 Hz); for each working
rate and each split (train, test) it writes one int16 array of speech and one of noise,
plus an index of the clips in them:

    $MUREL_DATA_DIR/pools/{rate}/{split}_{kind}.npy   int16, clips back to back
    $MUREL_DATA_DIR/pools/{rate}/{split}_{kind}.json  [[source, group, start, length], ...]

The split keeps whole speakers, languages or scenes apart (see HELD_OUT). Synthetic
speech comes from espeak-ng and flite, with the voices split the same way.
Idempotent: a pool that exists is kept. Usage: prepare_data.py [--jobs N]
"""

import argparse
import glob
import json
import os
import re
import subprocess
import sys
import zlib
from multiprocessing import Pool

import numpy as np

from data_dir import DATA_DIR  # noqa: E402
PKG = os.path.join(DATA_DIR, "pkg")
UNZ = os.path.join(DATA_DIR, "unzipped")
RATES = (16000, 32000)
AUDIO = re.compile(r"\.(ogg|wav|flac|gsm|mp3)$", re.I)

# Held-out parts: klettres languages, fillets scenes (by hash), one prompt speaker,
# the codec2 clean clips, some synthetic voices, and one noise file in seven.
HELD_OUT_LANGS = {"en", "it", "ru", "hu"}
CODEC2_CLEAN = ["hts1a", "hts2a", "forig", "morig", "kristoff", "big_dog"]


def stable_hash(text):
    return zlib.crc32(text.encode("utf-8"))


def speech_sources():
    """(path, source, group, split) of every recorded speech clip."""
    out = []
    for f in glob.glob(f"{PKG}/klettres-data/usr/share/klettres/*/*/*.ogg"):
        lang = f.split("/")[-3]
        out.append((f, "klettres", "klettres-" + lang, "test" if lang in HELD_OUT_LANGS else "train"))
    for lang in ("cs", "nl"):
        for f in glob.glob(f"{PKG}/fillets-ng-data-{lang}/usr/share/games/fillets-ng/sound/*/{lang}/*.ogg"):
            scene = f.split("/")[-3]
            split = "test" if stable_hash(scene) % 8 == 0 else "train"
            out.append((f, "fillets-" + lang, f"fillets-{lang}-{scene}", split))
    for f in glob.glob(f"{PKG}/asterisk-prompt-it-menardi-wav/usr/share/asterisk/sounds/**/*.wav", recursive=True):
        out.append((f, "asterisk-it", "menardi", "train"))
    for f in glob.glob(f"{PKG}/asterisk-prompt-fr-armelle/**/*.gsm", recursive=True):
        out.append((f, "asterisk-fr", "armelle", "train"))
    for f in glob.glob(f"{PKG}/asterisk-prompt-es-co/**/*.gsm", recursive=True):
        out.append((f, "asterisk-es", "es-co", "test"))
    for f in glob.glob(f"{PKG}/gcin-voice/usr/share/gcin-voice/ogg/*/*.ogg"):
        out.append((f, "gcin", "gcin", "train"))
    for name in CODEC2_CLEAN:
        f = f"{PKG}/codec2-examples/usr/share/codec2/raw/{name}.raw"
        if os.path.exists(f):
            out.append((f, "codec2", "codec2-" + name, "test"))
    for name in ("speech_orig_16k.wav",):
        f = f"{PKG}/codec2-examples/usr/share/codec2/raw/{name}"
        if os.path.exists(f):
            out.append((f, "codec2", "codec2-" + name, "test"))
    f = f"{PKG}/codec2-examples/usr/share/codec2/wav/wia_16kHz.wav"
    if os.path.exists(f):
        out.append((f, "codec2", "codec2-wia", "test"))
    return out


def noise_sources():
    """(path, source, group, split) of every recorded noise clip."""
    rules = [
        ("hedgewars", f"{PKG}/hedgewars-data/usr/share/games/hedgewars/Data/Music/**/*", None),
        ("hedgewars-sfx", f"{PKG}/hedgewars-data/usr/share/games/hedgewars/Data/Sounds/*", None),
        ("0ad-ambient", f"{UNZ}/0ad/**/ambient/**/*", None),
        ("0ad-music", f"{UNZ}/0ad/**/music/**/*", None),
        ("ufoai", f"{UNZ}/ufoai/*/sound/ambience/*", re.compile(r"/alien[^/]*$")),
        ("megaglest-ambient", f"{PKG}/megaglest-data/usr/share/games/megaglest/tilesets/*/sounds/*", None),
        ("megaglest-music", f"{PKG}/megaglest-data/usr/share/games/megaglest/**/music/*", None),
        ("lincity", f"{PKG}/lincity-ng-data/usr/share/games/lincity-ng/**/*", None),
        ("lmms", f"{PKG}/lmms-common/usr/share/lmms/samples/**/*", None),
        ("tuxtype", f"{PKG}/tuxtype-data/usr/share/tuxtype/sounds/*", None),
        ("colobot", f"{PKG}/colobot-common-sounds/usr/share/games/colobot/**/*", None),
        ("openclonk", f"{PKG}/openclonk-data/usr/share/games/openclonk/Music.ocg/*", None),
        ("bucklespring", f"{PKG}/bucklespring-data/usr/share/buckle/wav/*", None),
    ]
    out = []
    for source, pattern, exclude in rules:
        for f in sorted(glob.glob(pattern, recursive=True)):
            if not AUDIO.search(f) or "/voices/" in f or (exclude and exclude.search(f)):
                continue
            split = "test" if stable_hash(os.path.basename(f)) % 7 == 0 else "train"
            out.append((f, source, source, split))
    return out


def decode(path, rate):
    """Mono float32 samples in [-1, 1) at rate, or None. libsndfile reads Ogg and WAV in
    process; ffmpeg handles what it cannot (GSM prompts, headerless 8 kHz codec clips)."""
    from scipy.signal import resample_poly
    x, source_rate = None, rate
    if not path.endswith((".raw", ".gsm")):
        try:
            import soundfile
            data, source_rate = soundfile.read(path, dtype="float32", always_2d=True)
            x = data.mean(axis=1)
        except Exception:  # noqa: BLE001  (unreadable for libsndfile: try ffmpeg)
            x = None
    if x is None:
        cmd = ["ffmpeg", "-v", "error", "-nostdin", "-threads", "1"]
        if path.endswith(".raw"):
            cmd += ["-f", "s16le", "-ar", "8000", "-ac", "1"]
        cmd += ["-i", path, "-ac", "1", "-ar", str(rate), "-f", "f32le", "-"]
        try:
            data = subprocess.run(cmd, capture_output=True, check=True, timeout=300).stdout
        except (subprocess.CalledProcessError, subprocess.TimeoutExpired):
            return None
        x, source_rate = np.frombuffer(data, np.float32), rate
    if x.size == 0:
        return None
    if source_rate != rate:
        g = np.gcd(int(source_rate), int(rate))
        x = resample_poly(x, rate // g, int(source_rate) // g).astype(np.float32)
    return x


def trim(x, rate, floor_db=-40.0):
    block = rate // 100
    n = len(x) // block
    if n == 0:
        return x
    e = (x[:n * block].reshape(n, block) ** 2).mean(axis=1)
    loud = np.nonzero(e > e.max() * 10 ** (floor_db / 10))[0]
    if loud.size == 0:
        return x[:0]
    return x[max(0, loud[0] - 5) * block:min(n, loud[-1] + 6) * block]


def to_int16(x):
    peak = np.max(np.abs(x)) if x.size else 0.0
    if peak <= 0:
        return None
    return np.round(x * (0.7 * 32767 / peak)).astype(np.int16)


def job(args):
    path, source, group, split, kind, rate = args
    x = decode(path, rate)
    if x is None:
        return None
    if kind == "speech":
        x = trim(x, rate)
    if len(x) < rate // 4:
        return None
    y = to_int16(x)
    return None if y is None else (source, group, split, y)


ESPEAK_VOICES = ["en", "en-us", "en-gb-scotland", "de", "fr", "es", "it", "pt", "nl", "pl", "cs",
                 "sv", "ru", "hi", "tr", "fi", "el", "hu", "ro", "vi"]
ESPEAK_VARIANTS = ["m1", "m2", "m3", "m4", "m5", "m6", "m7", "f1", "f2", "f3", "f4", "f5", "croak",
                   "klatt", "klatt2", "whisper"]
FLITE_VOICES = ["awb", "rms", "slt", "kal16", "kal"]


def texts(count, rng):
    words = []
    for f in sorted(glob.glob("/usr/share/common-licenses/*"))[:12]:
        try:
            words += open(f, encoding="utf-8", errors="ignore").read().split()
        except OSError:
            pass
    words = [w for w in words if w.isalpha()] or ["hello", "world", "speech", "noise"]
    return [" ".join(rng.choice(words, size=rng.integers(6, 18))) for _ in range(count)]


def synth_job(args):
    engine, voice, text, pitch, speed, out = args
    if os.path.exists(out):
        return out
    if engine == "espeak":
        cmd = ["espeak-ng", "-v", voice, "-p", str(pitch), "-s", str(speed), "-w", out, text]
    else:
        cmd = ["flite", "-voice", voice, "-t", text, "-o", out]
    try:
        subprocess.run(cmd, capture_output=True, check=True, timeout=60)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired, FileNotFoundError):
        return None
    return out


def synthetic_sources(jobs, count=600):
    folder = os.path.join(DATA_DIR, "synth")
    os.makedirs(folder, exist_ok=True)
    rng = np.random.default_rng(7)
    lines = texts(count, rng)
    tasks = []
    for i, text in enumerate(lines):
        if i % 4 == 3:
            voice = FLITE_VOICES[i % len(FLITE_VOICES)]
            tasks.append(("flite", voice, text, 0, 0, f"{folder}/flite_{voice}_{i}.wav"))
        else:
            voice = ESPEAK_VOICES[i % len(ESPEAK_VOICES)] + "+" + ESPEAK_VARIANTS[i % len(ESPEAK_VARIANTS)]
            tasks.append(("espeak", voice, text, int(rng.integers(20, 80)), int(rng.integers(120, 200)),
                          f"{folder}/espeak_{voice.replace('+', '_')}_{i}.wav"))
    with Pool(jobs) as pool:
        made = pool.map(synth_job, tasks)
    out = []
    for task, path in zip(tasks, made):
        if path is None:
            continue
        voice = task[1]
        # Held out: the flite voice slt, and espeak's variants f5 and m7.
        held = voice == "slt" or voice.endswith("+f5") or voice.endswith("+m7")
        out.append((path, "synth-" + task[0], voice, "test" if held else "train"))
    return out


def build(jobs, with_synth):
    """Decodes every clip once at 32000 Hz; the 16000 Hz pools are resampled from it."""
    from scipy.signal import resample_poly
    folders = {rate: os.path.join(DATA_DIR, "pools", str(rate)) for rate in RATES}
    if all(os.path.exists(os.path.join(f, ".done")) for f in folders.values()):
        print("pools exist")
        return
    for f in folders.values():
        os.makedirs(f, exist_ok=True)
    speech = speech_sources() + (synthetic_sources(jobs) if with_synth else [])
    noise = noise_sources()
    for kind, sources in (("speech", speech), ("noise", noise)):
        tasks = [(p, s, g, sp, kind, 32000) for p, s, g, sp in sources]
        with Pool(jobs) as pool:
            results = []
            for i, r in enumerate(pool.imap(job, tasks, chunksize=16)):
                results.append(r)
                if i % 500 == 0:
                    print(f"{kind}: {i} of {len(tasks)} decoded", flush=True)
        for rate in RATES:
            for split in ("train", "test"):
                clips = [r for r in results if r is not None and r[2] == split]
                index, parts, start = [], [], 0
                for source, group, _, y in clips:
                    if rate != 32000:
                        y = np.clip(np.round(resample_poly(y.astype(np.float32), rate, 32000)),
                                    -32768, 32767).astype(np.int16)
                    index.append([source, group, start, len(y)])
                    parts.append(y)
                    start += len(y)
                data = np.concatenate(parts) if parts else np.zeros(0, np.int16)
                np.save(os.path.join(folders[rate], f"{split}_{kind}.npy"), data)
                with open(os.path.join(folders[rate], f"{split}_{kind}.json"), "w") as f:
                    json.dump(index, f)
                minutes = {}
                for source, _, _, n in index:
                    minutes[source] = minutes.get(source, 0) + n / rate / 60
                print(rate, split, kind, {k: round(v, 1) for k, v in sorted(minutes.items())}, flush=True)
    for f in folders.values():
        open(os.path.join(f, ".done"), "w").close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--no-synth", action="store_true")
    args = parser.parse_args()
    build(args.jobs, not args.no_synth)


if __name__ == "__main__":
    sys.exit(main())
