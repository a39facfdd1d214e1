#!/usr/bin/python3
"""Writes the seed containers of fuzz/model_container_reader_fuzz.

Entries marked "encrypted" are enciphered with the default key and IV of the build
(read from model_container/cmake/extra.cmake) unless --aes-key-hex/--aes-iv-hex
are given. Run from anywhere: python3 tools/container/make_fuzz_seeds.py
"""

import argparse
import json
import os
import re
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import oxu_pack  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def build_default(name):
    with open(os.path.join(ROOT, "model_container", "cmake", "extra.cmake")) as f:
        match = re.search(r'set\(%s "([0-9a-fA-F]{32})"' % name, f.read())
    if not match:
        raise SystemExit(f"no default for {name} in model_container/cmake/extra.cmake")
    return match.group(1)


def main_config(with_csd):
    infer = [{"name": "inferConfigNc", "deviceToRun": "CPU", "engType": "NATIVE",
              "files": [{"name": "nativeModelNc", "fileName": "znr.thw", "fileUid": "u-nc"}]}]
    if with_csd:
        infer.append({"name": "inferConfigCsd", "deviceToRun": "CPU", "engType": "NATIVE", "threadCount": 1,
                      "files": [{"name": "nativeModelCsd", "fileName": "csd.thw", "fileUid": "u-csd"}]})
    doc = {"frameProcessorConfig": {"name": "fpConfig", "processorType": "nc",
                                    "files": [{"name": "fpConfig", "fileName": "FrameProcessorCfg.json",
                                               "fileUid": "u-fp"}]},
           "inferConfigs": infer}
    return json.dumps(doc).encode()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", default=os.path.join(ROOT, "fuzz", "seeds", "model_container_reader_fuzz"))
    parser.add_argument("--aes-key-hex", default=build_default("MUREL_CONTAINER_AES_KEY_HEX"))
    parser.add_argument("--aes-iv-hex", default=build_default("MUREL_CONTAINER_AES_IV_HEX"))
    args = parser.parse_args()
    key, iv = bytes.fromhex(args.aes_key_hex), bytes.fromhex(args.aes_iv_hex)
    fp = b'{"workingSampleRate": 16000, "workingFrameDuration": 30.0, "csdEnabled": false}'
    weights = bytes(range(64))
    seeds = {
        "plain.oxu": oxu_pack.pack(main_config(False), [
            {"fileUid": "u-fp", "fileName": "FrameProcessorCfg.json", "data": fp},
            {"fileUid": "u-nc", "fileName": "znr.thw", "data": weights}]),
        "enciphered.oxu": oxu_pack.pack(main_config(True), [
            {"fileUid": "u-fp", "fileName": "FrameProcessorCfg.json", "encrypted": True, "data": fp},
            {"fileUid": "u-nc", "fileName": "znr.thw", "encrypted": False, "data": weights},
            {"fileUid": "u-csd", "fileName": "csd.thw", "encrypted": True, "data": weights[:20]}], key, iv),
        "empty_map.oxu": oxu_pack.pack(b"{}", []),
    }
    os.makedirs(args.out, exist_ok=True)
    for name, image in seeds.items():
        with open(os.path.join(args.out, name), "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
