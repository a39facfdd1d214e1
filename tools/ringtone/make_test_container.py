#!/usr/bin/python3
"""Variants of a ringtone model container for the unit tests.

    make_test_container.py --from models/ringtone/MUREL_RINGTONE_V1.oxu --out x.oxu \
        [--set rescaleRange.ampl=null] [--delete rescaleRange.ampl] \
        [--infer-file-name other] [--constant 0.9701]

--set replaces a value of FrameProcessorCfg.json (JSON text); --delete removes a key;
--infer-file-name renames the network's file reference; --constant replaces the network
by a GruLayerNorm ("0.0.6") whose output is the given probability for every input
("nan" is accepted). Without --from, the committed model is the starting point.
"""

import argparse
import hashlib
import json
import os
import struct
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "container"))
sys.path.insert(0, os.path.join(ROOT, "tools", "weights"))
import oxu_pack  # noqa: E402
from write_weights import encode_weights  # noqa: E402

DEFAULT = os.path.join(ROOT, "models", "ringtone", "MUREL_RINGTONE_V1.oxu")


def unpack(blob):
    header_size, main_len, map_len = struct.unpack_from("<3I", blob, 40)
    main = json.loads(blob[header_size:header_size + main_len])
    files = json.loads(blob[header_size + main_len:header_size + main_len + map_len])
    pos = header_size + main_len + map_len
    bodies = {}
    for entry in files:
        bodies[entry["fileUid"]] = blob[pos:pos + entry["size"]]
        pos += entry["size"]
    return main, files, bodies


def constant_network(probability, features, hidden=4):
    """Every weight zero: the layer norms see zeros, and the output is sigmoid(bias).
    Two residual blocks; the state has the gates' width (hidden)."""
    if probability == "nan":
        bias = np.float32("nan")
    else:
        p = float(probability)
        bias = np.float32(np.log(p / (1 - p)))
    z = lambda *s: np.zeros(s, np.float32)  # noqa: E731
    return encode_weights([
        ("Version", "string", "0.0.6"),
        ("WeightLinear", "matrix_list", [z(hidden + features, hidden), z(hidden, hidden)]),
        ("BaesLinear", "vector_list", [z(hidden), z(hidden)]),
        ("WeightGRU", "matrix", z(hidden + features, hidden)),
        ("BaesGRU", "vector", z(hidden)),
        ("WeightNonLinear", "matrix_list", [z(hidden + features, hidden), z(hidden, hidden), z(hidden, 1)]),
        ("BaesNonLinear", "vector_list", [z(hidden), z(hidden), np.array([bias], np.float32)]),
        ("WeightGRU_reset", "matrix", z(hidden + features, hidden)),
        ("BiasGRU_reset", "vector", z(hidden)),
        ("BiasLinearNorm", "vector_list", [z(hidden)] * 2),
        ("BiasNonLinearNorm", "vector_list", [z(hidden)] * 2),
        ("GainLinearNorm", "vector_list", [np.ones(hidden, np.float32)] * 2),
        ("GainNonLinearNorm", "vector_list", [np.ones(hidden, np.float32)] * 2),
    ])


def walk(doc, dotted):
    keys = dotted.split(".")
    for k in keys[:-1]:
        doc = doc[k]
    return doc, keys[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--from", dest="source", default=DEFAULT)
    parser.add_argument("--out", required=True)
    parser.add_argument("--set", action="append", default=[])
    parser.add_argument("--delete", action="append", default=[])
    parser.add_argument("--infer-file-name")
    parser.add_argument("--constant")
    args = parser.parse_args()

    main_cfg, files, bodies = unpack(open(args.source, "rb").read())
    fp_uid = main_cfg["frameProcessorConfig"]["files"][0]["fileUid"]
    net_uid = main_cfg["inferConfigs"][0]["files"][0]["fileUid"]
    fp = json.loads(bodies[fp_uid])
    for assignment in args.set:
        key, value = assignment.split("=", 1)
        parent, last = walk(fp, key)
        parent[last] = json.loads(value)
    for key in args.delete:
        parent, last = walk(fp, key)
        del parent[last]
    net = bodies[net_uid]
    if args.constant is not None:
        net = constant_network(args.constant, len(fp["normalizationParams"]["weight_MU"]))
    fp_bytes = json.dumps(fp, indent=1).encode()
    uid = lambda b: hashlib.sha1(b).hexdigest()  # noqa: E731
    main_cfg["frameProcessorConfig"]["files"][0]["fileUid"] = uid(fp_bytes)
    main_cfg["inferConfigs"][0]["files"][0]["fileUid"] = uid(net)
    if args.infer_file_name:
        main_cfg["inferConfigs"][0]["files"][0]["name"] = args.infer_file_name
    entries = [{"fileUid": uid(fp_bytes), "data": fp_bytes, "fileName": "FrameProcessorCfg.json"},
               {"fileUid": uid(net), "data": net, "fileName": "ringtone.thw"}]
    with open(args.out, "wb") as f:
        f.write(oxu_pack.pack(json.dumps(main_cfg).encode(), entries))
    return 0


if __name__ == "__main__":
    sys.exit(main())
