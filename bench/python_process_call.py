#!/usr/bin/python3
"""Per-call cost of murel.process_samples for a 10 ms chunk, by input type.

    bench/python_process_call.py [--python DIR ...] [--rate 48000] [--calls 3000] [--rounds 5]

Each --python DIR is a folder holding the `murel` module (default: this checkout's
python/); give two to compare an older module with this one side by side: their rounds
alternate in fresh interpreters on the same library ($MUREL_LIBRARY or the build
folders), and the median of the rounds is printed. Time is the calling thread's CPU
time per call, with the library's cleaning and with a stand-in filter whose process does
nothing (the host side alone, which the machine's load disturbs far less).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PYTHON = os.path.normpath(os.path.join(HERE, "..", "python"))

# Runs in a fresh interpreter with the module's folder first on the path.
ROUND = r"""
import array, json, sys, time
sys.path.insert(0, sys.argv[1])
import numpy as np
import murel
rate, calls = int(sys.argv[2]), int(sys.argv[3])
n = rate // 100
rng = np.random.default_rng(1)
chunk = (rng.standard_normal(n) * 3000).astype(np.int16)
inputs = {"numpy int16": chunk, "array('h')": array.array("h", chunk.tobytes()), "bytes": chunk.tobytes()}
settings = murel.MurelOvraFilterSettings(murel.OvraMode.VOICE_ISOLATION, rate, 10, 100.0)
class HostSideOnly:
    def process(self, input, output):
        pass
def per_call(f, samples, calls):
    for _ in range(50):
        murel.process_samples(f, samples)
    start = time.thread_time()
    for _ in range(calls):
        murel.process_samples(f, samples)
    return (time.thread_time() - start) / calls * 1e6
out = {}
with murel.MurelOvraFilter(settings) as f:
    for name, samples in inputs.items():
        out[name] = per_call(f, samples, calls)
for name, samples in inputs.items():
    out[name + " (host side)"] = per_call(HostSideOnly(), samples, 10 * calls)
print(json.dumps(out))
"""


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--python", action="append", help="folder holding the murel module (repeatable)")
    p.add_argument("--rate", type=int, default=48000)
    p.add_argument("--calls", type=int, default=3000)
    p.add_argument("--rounds", type=int, default=5)
    args = p.parse_args()
    dirs = args.python or [DEFAULT_PYTHON]
    results = {d: [] for d in dirs}
    for _ in range(args.rounds):
        for d in dirs:
            r = subprocess.run([sys.executable, "-c", ROUND, os.path.abspath(d), str(args.rate), str(args.calls)],
                               capture_output=True, text=True)
            if r.returncode != 0:
                sys.exit("round failed for %s:\n%s" % (d, r.stderr))
            results[d].append(json.loads(r.stdout))
    names = list(results[dirs[0]][0])
    print("process_samples, 10 ms at %d Hz: thread CPU per call (median of %d rounds of %d calls)"
          % (args.rate, args.rounds, args.calls))
    for title, group in (("with the library's cleaning", [n for n in names if "(host" not in n]),
                         ("host side only (the filter's process does nothing)", [n for n in names if "(host" in n])):
        print(title)
        print("%-40s" % "  module" + "".join("%16s" % name.replace(" (host side)", "") for name in group))
        for d in dirs:
            row = "".join("%13.1f us" % statistics.median(r[name] for r in results[d]) for name in group)
            print("  %-38s%s" % (d[-38:], row))


if __name__ == "__main__":
    main()
