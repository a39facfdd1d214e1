#!/usr/bin/python3
"""Packs trained networks into the two built-in model containers.

    pack_containers.py --vi RUN_DIR --csd CSD_DIR --tel RUN_DIR [--models models/]

RUN_DIR holds final.pt and stats.npz of a noise-network run (train_noise.py), CSD_DIR
final.pt and stats.npz of the classifier run (train_classifier.py). Writes the weight
files with the project's weight-file writer, the FrameProcessorCfg.json of each
container, and packs MUREL_OVRA_PRO_V1.oxu and MUREL_OVRA_TEL_V2.oxu with the
project's container packer (fileUid = SHA-1 of the file body).
"""

import argparse
import hashlib
import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "weights"))
sys.path.insert(0, os.path.join(ROOT, "tools", "container"))
import murel_features as mf  # noqa: E402
from oxu_pack import pack  # noqa: E402
from write_weights import encode_weights  # noqa: E402


def rescale_range(geo):
    return {"filterRangeStart": geo.filter_start, "filterRangeEnd": geo.filter_end,
            "coefficientNumber": geo.coefficient_number, "en": geo.en, "ampl": geo.ampl, "rescale": True}


def norm(mu, sd):
    return {"weight_MU": [float(v) for v in mu], "weight_SD": [float(v) for v in sd]}


def fp_config(geo, mu, sd, csd=None):
    cfg = {
        "volumeUp": {"perc": 0.0, "apply": False},
        "skipFrame": {"threshold": 0.0, "skip": False},
        "energyThresholdCut": {"cutRefEn": 0.0, "enable": False},
        "rescaleRange": rescale_range(geo),
        "normalizationParams": norm(mu, sd),
        "backgroundSpeakerFix": {"cutStartDB": 10.0, "cutEndDB": 5.0, "runFrameCount": 40.0, "runMinLen": 2,
                                 "utteranceLen": 2.0, "varWindMode": True},
        "clipFix": {"apply": False, "point": 0.0},
        "znr": {"freezeLowEnThr": geo.freeze_low, "freezeHighEnThr": geo.freeze_high, "halfLifeInSec": geo.half_life},
        "workingSampleRate": geo.rate,
        "workingFrameDuration": 30.0,
        "step": geo.step,
        "compressRate": geo.compress_rate,
        "lpsEps": geo.lps_eps,
        "frameCount": geo.frame_count,
        "smoothRmModify": False,
        "highFreqSmooth": False,
        "smoothCoef": 1.0,
        "enableRmThreshold": False,
        "rmThreshold": 0.5,
    }
    if csd is not None:
        cgeo, cmu, csd_sd = csd
        cfg["csdEnabled"] = True
        cfg["csdConfig"] = {
            "energyThresholdCut": {"cutRefEn": 0.0, "enable": False},
            "rescaleRange": rescale_range(cgeo),
            "normalizationParams": norm(cmu, csd_sd),
            "workingSampleRate": cgeo.rate,
            "workingFrameDuration": 30.0,
            "step": cgeo.step,
            "compressRate": float(cgeo.compress_rate),
            "lpsEps": cgeo.lps_eps,
            "frameCount": cgeo.frame_count,
            "rmPower": 3.0,
        }
    return json.dumps(cfg, indent=1).encode("utf-8")


def file_ref(name, file_name, data):
    return {"name": name, "fileName": file_name, "fileUid": hashlib.sha1(data).hexdigest()}


def container(fp_bytes, networks):
    """networks: [(inference name, file reference name, file name, bytes)]."""
    main = {
        "frameProcessorConfig": {"name": "fpConfig", "processorType": "nc",
                                 "files": [file_ref("fpConfig", "FrameProcessorCfg.json", fp_bytes)]},
        "inferConfigs": [{"name": infer, "deviceToRun": "CPU", "engType": "NATIVE",
                          "files": [file_ref(ref, fname, data)]} for infer, ref, fname, data in networks],
    }
    entries = [{"fileUid": hashlib.sha1(data).hexdigest(), "size": len(data), "name": ref,
                "fileName": fname, "data": data} for _, ref, fname, data in networks]
    entries.append({"fileUid": hashlib.sha1(fp_bytes).hexdigest(), "size": len(fp_bytes), "name": "fpConfig",
                    "fileName": "FrameProcessorCfg.json", "data": fp_bytes})
    main_bytes = json.dumps(main, separators=(",", ":")).encode("utf-8")
    return pack(main_bytes, entries)


def noise_weights(run_dir, geo):
    import torch
    from train_noise import build_model, export_records, load_state
    state = load_state(torch, run_dir)
    hidden = state["gate.weight"].shape[0]
    model = build_model(torch, geo.frame_count * geo.bands, hidden, geo.bands)
    model.load_state_dict(state)
    stats = np.load(os.path.join(run_dir, "stats.npz"))
    return encode_weights(export_records(model)), stats["mu"], stats["sd"]


def classifier_weights(run_dir):
    import torch
    from train_classifier import build_classifier, export_records
    state = torch.load(os.path.join(run_dir, "final.pt"))
    model = build_classifier(torch, state)
    stats = np.load(os.path.join(run_dir, "stats.npz"))
    return encode_weights(export_records(model)), stats["mu"], stats["sd"]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--vi")
    p.add_argument("--csd")
    p.add_argument("--tel")
    p.add_argument("--models", default=os.path.join(ROOT, "models"))
    args = p.parse_args()
    if args.vi:
        znr, mu, sd = noise_weights(args.vi, mf.VOICE_ISOLATION)
        networks = [("inferConfigNc", "nativeModelNc", "znr.thw", znr)]
        csd = None
        if args.csd:
            csd_bytes, cmu, csd_sd = classifier_weights(args.csd)
            networks.append(("inferConfigCsd", "nativeModelCsd", "csd.thw", csd_bytes))
            csd = (mf.CLASSIFIER, cmu, csd_sd)
        image = container(fp_config(mf.VOICE_ISOLATION, mu, sd, csd), networks)
        with open(os.path.join(args.models, "MUREL_OVRA_PRO_V1.oxu"), "wb") as f:
            f.write(image)
        print(f"MUREL_OVRA_PRO_V1.oxu: {len(image)} bytes")
    if args.tel:
        znr, mu, sd = noise_weights(args.tel, mf.TELEPHONY)
        image = container(fp_config(mf.TELEPHONY, mu, sd), [("inferConfigNc", "nativeModelNc", "znr.thw", znr)])
        with open(os.path.join(args.models, "MUREL_OVRA_TEL_V2.oxu"), "wb") as f:
            f.write(image)
        print(f"MUREL_OVRA_TEL_V2.oxu: {len(image)} bytes")


if __name__ == "__main__":
    main()
