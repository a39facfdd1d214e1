#!/usr/bin/python3
"""Builds native noise-canceller model containers.

A container holds the main configuration, FrameProcessorCfg.json and the weight files
of the noise network and, for the voice-isolation preset, the classifier. The two presets
carry the settings of the built-in containers; --set overrides single keys.

  nc_container.py --preset tel --nc-weights nc.weights --out model.oxu
  nc_container.py --preset pro --random-nc 32 --random-csd 8 --out test.oxu \
      --set skipFrame.skip=true --set skipFrame.threshold=1000

--random-nc H / --random-csd H write small random networks of state length H with the
sizes the preset needs (tests use them; they clean nothing). --working-ms 20|30|32 sets
the working frame (30 ms in both presets); step, filter range and band counts follow it.

--constant-nc G / --constant-csd P make the random networks' outputs constant (every band
gain G, classifier probability P: last layer weights 0, bias logit); --vad P adds a
voice-activity detector whose probability is always P. Tests use them for known gains.

--layer-norm-nc makes the random noise network a layer-normalised one (weight version
"0.0.6") instead of the production class: its input is dynamic, so the canceller reshapes
it before every evaluation.
"""

import argparse
import hashlib
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "weights"))
sys.path.insert(0, os.path.join(HERE, "..", "container"))
from write_weights import encode_weights  # noqa: E402
import oxu_pack  # noqa: E402

PRESETS = {
    # working rate, step, compressRate, band count F
    "pro": dict(rate=32000, step=480, compress=3, bands=150, csd=True),
    "tel": dict(rate=16000, step=240, compress=2, bands=120, csd=False),
}
CSD_COMPRESS = 4
FRAME_COUNT = 4


def band_count(bins, compress):
    return bins * (compress + 2) // 2 ** (compress + 1)


def with_working_frame(preset, ms):
    """The preset with a working frame of ms milliseconds (two hops)."""
    p = dict(PRESETS[preset])
    p["ms"] = ms
    p["step"] = p["rate"] * ms // 2000
    p["bands"] = band_count(p["step"], p["compress"])
    p["csd_bands"] = band_count(p["step"], CSD_COMPRESS)
    return p


def rescale_range(step):
    return {"filterRangeStart": 1, "filterRangeEnd": step + 1, "coefficientNumber": step + 1,
            "en": 100, "ampl": 2000, "rescale": True}


def fp_config(preset, mu=None, sd=None, csd_mu=None, csd_sd=None, working_ms=30):
    p = with_working_frame(preset, working_ms)
    f = p["bands"]
    mu = list(map(float, mu)) if mu is not None else [9.0] * f
    sd = list(map(float, sd)) if sd is not None else [2.0] * f
    doc = {
        "volumeUp": {"perc": 0, "apply": False},
        "skipFrame": {"threshold": 0, "skip": False},
        "energyThresholdCut": {"cutRefEn": 0, "enable": False},
        "rescaleRange": rescale_range(p["step"]),
        "normalizationParams": {"weight_MU": mu, "weight_SD": sd},
        "backgroundSpeakerFix": {"cutStartDB": 10, "cutEndDB": 5, "runFrameCount": 40,
                                 "runMinLen": 2, "utteranceLen": 2, "varWindMode": True},
        "clipFix": {"apply": False, "point": 0},
        "znr": {"freezeLowEnThr": 700, "freezeHighEnThr": 710, "halfLifeInSec": -1},
        "workingSampleRate": p["rate"],
        "workingFrameDuration": float(p["ms"]),
        "step": p["step"],
        "compressRate": p["compress"],
        "lpsEps": 1000,
        "frameCount": FRAME_COUNT,
        "smoothRmModify": False,
        "highFreqSmooth": False,
        "smoothCoef": 1,
        "enableRmThreshold": False,
        "rmThreshold": 0.5,
    }
    if p["csd"]:
        doc["csdEnabled"] = True
        doc["csdConfig"] = {
            "energyThresholdCut": {"cutRefEn": 0, "enable": False},
            "rescaleRange": rescale_range(p["step"]),
            "normalizationParams": {
                "weight_MU": list(map(float, csd_mu)) if csd_mu is not None else [9.0] * p["csd_bands"],
                "weight_SD": list(map(float, csd_sd)) if csd_sd is not None else [2.0] * p["csd_bands"]},
            "workingSampleRate": p["rate"],
            "workingFrameDuration": float(p["ms"]),
            "step": p["step"],
            "compressRate": float(CSD_COMPRESS),
            "lpsEps": 1000,
            "frameCount": 1,
            "rmPower": 3,
        }
    return doc


def sha1(data):
    return hashlib.sha1(data).hexdigest()


def infer_config(name, file_name, uid):
    return {"name": name, "engType": "NATIVE", "deviceToRun": "CPU", "threadCount": 1,
            "files": [{"name": file_name, "fileUid": uid}]}


def build(fp_doc, nc_weights, csd_weights=None, vad_weights=None):
    """Returns the container bytes for a FrameProcessorCfg document and weight-file bodies."""
    fp_bytes = json.dumps(fp_doc, indent=1).encode()
    entries = [{"fileUid": sha1(fp_bytes), "data": fp_bytes, "fileName": "FrameProcessorCfg.json"},
               {"fileUid": sha1(nc_weights), "data": nc_weights, "fileName": "nc.weights"}]
    configs = [infer_config("inferConfigNc", "nativeModelNc", sha1(nc_weights))]
    if csd_weights is not None:
        entries.append({"fileUid": sha1(csd_weights), "data": csd_weights, "fileName": "csd.weights"})
        configs.append(infer_config("inferConfigCsd", "nativeModelCsd", sha1(csd_weights)))
    if vad_weights is not None:
        entries.append({"fileUid": sha1(vad_weights), "data": vad_weights, "fileName": "vad.weights"})
        configs.append(infer_config("inferConfigVad", "nativeModelVad", sha1(vad_weights)))
    main = {"frameProcessorConfig": {"files": [{"name": "fpConfig", "fileUid": sha1(fp_bytes)}]},
            "inferConfigs": configs}
    # Identical files share one entry.
    unique = {}
    for e in entries:
        unique.setdefault(e["fileUid"], e)
    return oxu_pack.pack(json.dumps(main).encode(), list(unique.values()))


def logit(p):
    return float(np.log(p / (1.0 - p)))


def random_mini(rng, hidden, inputs, outputs, constant=None):
    def rand(*shape):
        return rng.normal(0.0, 1.0 / np.sqrt(shape[-1]), size=shape).astype(np.float32)
    shapes = [(hidden, hidden + inputs), (hidden, hidden), (hidden, hidden), (outputs, hidden)]
    weights = [rand(*s) for s in shapes]
    biases = [rand(s[0]) * 0.1 for s in shapes]
    if constant is not None:
        weights[-1][:] = 0.0
        biases[-1][:] = logit(constant)
    return encode_weights([
        ("Version", "string", "ZNR_0.0.1"),
        ("WeightLinear", "tensor_list", weights),
        ("BaesLinear", "tensor_list", biases),
        ("WeightGRU", "tensor", rand(hidden, hidden + inputs)),
        ("BaesGRU", "tensor", rand(hidden) * 0.1),
    ])

def random_layer_norm(rng, hidden, inputs, layers=3, constant=None, outputs=1):
    def rand(*shape):
        return rng.normal(0.0, 1.0 / np.sqrt(shape[0]), size=shape).astype(np.float32)
    n_in = [hidden + inputs if i == 0 else hidden for i in range(layers)]
    n_out = [outputs if i == layers - 1 else hidden for i in range(layers)]
    entries = [
        ("Version", "string", "0.0.6"),
        ("WeightLinear", "matrix_list", [rand(n_in[i], hidden) for i in range(layers - 1)]),
        ("BaesLinear", "vector_list", [rand(hidden) * 0.1 for _ in range(layers - 1)]),
        ("WeightGRU", "matrix", rand(hidden + inputs, hidden)),
        ("BaesGRU", "vector", rand(hidden) * 0.1),
        ("WeightNonLinear", "matrix_list", [rand(n_in[i], n_out[i]) for i in range(layers)]),
        ("BaesNonLinear", "vector_list", [rand(n_out[i]) * 0.1 for i in range(layers)]),
        ("WeightGRU_reset", "matrix", rand(hidden + inputs, hidden)),
        ("BiasGRU_reset", "vector", rand(hidden) * 0.1),
        ("BiasLinearNorm", "vector_list", [np.zeros(hidden, np.float32) for _ in range(layers - 1)]),
        ("BiasNonLinearNorm", "vector_list", [np.zeros(hidden, np.float32) for _ in range(layers - 1)]),
        ("GainLinearNorm", "vector_list", [np.ones(hidden, np.float32) for _ in range(layers - 1)]),
        ("GainNonLinearNorm", "vector_list", [np.ones(hidden, np.float32) for _ in range(layers - 1)]),
    ]
    if constant is not None:
        names = [e[0] for e in entries]
        entries[names.index("WeightNonLinear")][2][-1][:] = 0.0
        entries[names.index("BaesNonLinear")][2][-1][:] = logit(constant)
    return encode_weights(entries)


def apply_override(doc, assignment):
    key, _, text = assignment.partition("=")
    value = json.loads(text)
    node = doc
    parts = key.split(".")
    for part in parts[:-1]:
        node = node.setdefault(part, {})
    node[parts[-1]] = value


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--preset", choices=sorted(PRESETS), required=True)
    ap.add_argument("--nc-weights")
    ap.add_argument("--csd-weights")
    ap.add_argument("--random-nc", type=int, metavar="H")
    ap.add_argument("--random-csd", type=int, metavar="H")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--working-ms", type=int, choices=(20, 30, 32), default=30)
    ap.add_argument("--constant-nc", type=float, metavar="G")
    ap.add_argument("--constant-csd", type=float, metavar="P")
    ap.add_argument("--vad", type=float, metavar="P")
    ap.add_argument("--layer-norm-nc", action="store_true")
    ap.add_argument("--set", action="append", default=[], metavar="KEY=JSON")
    ap.add_argument("--out", required=True)
    args = ap.parse_args()

    p = with_working_frame(args.preset, args.working_ms)
    rng = np.random.default_rng(args.seed)
    doc = fp_config(args.preset, working_ms=args.working_ms)
    if args.vad is not None:
        # The detector hop lasts as long as the canceller's.
        doc["vadEnabled"] = True
        doc["vadConfig"] = {k: v for k, v in fp_config("pro", working_ms=args.working_ms)["csdConfig"].items()
                            if k != "rmPower"}
        doc["vadConfig"].update({"workingSampleRate": p["rate"], "step": p["step"],
                                 "rescaleRange": rescale_range(p["step"]),
                                 "normalizationParams": {"weight_MU": [9.0] * p["csd_bands"],
                                                         "weight_SD": [2.0] * p["csd_bands"]}})
    for assignment in args.set:
        apply_override(doc, assignment)

    if args.nc_weights:
        nc = open(args.nc_weights, "rb").read()
    elif args.random_nc and args.layer_norm_nc:
        nc = random_layer_norm(rng, args.random_nc, FRAME_COUNT * p["bands"], constant=args.constant_nc,
                               outputs=p["bands"])
    elif args.random_nc:
        nc = random_mini(rng, args.random_nc, FRAME_COUNT * p["bands"], p["bands"], args.constant_nc)
    else:
        ap.error("give --nc-weights or --random-nc")
    csd = None
    if doc.get("csdEnabled"):
        if args.csd_weights:
            csd = open(args.csd_weights, "rb").read()
        elif args.random_csd:
            csd = random_layer_norm(rng, args.random_csd, p["csd_bands"], constant=args.constant_csd)
        else:
            ap.error("the classifier is on: give --csd-weights or --random-csd")
    vad = None
    if args.vad is not None:
        vad = random_layer_norm(rng, 8, p["csd_bands"], constant=args.vad)
    with open(args.out, "wb") as f:
        f.write(build(doc, nc, csd, vad))


if __name__ == "__main__":
    main()
