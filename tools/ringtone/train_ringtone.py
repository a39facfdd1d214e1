#!/usr/bin/python3
"""Trains the ringtone detector and writes its model container.

    OPENBLAS_NUM_THREADS=1 /usr/bin/python3 tools/ringtone/train_ringtone.py [--epochs 36] [--minutes 20]

Needs the decoded sources of prepare_sources.py. Builds mixtures (ringtones from
ringtones.py over silence, speech, noise and music, and the same backgrounds without
ringtone), computes the detector's features exactly as the library does (the NumPy
feature path of tools/train/murel_features.py with the detector's settings), trains a
GruLayerNorm network ("0.0.6") with torch on two threads, and writes:

    models/ringtone/MUREL_RINGTONE_V1.oxu     the container (fpConfig + ringtoneModel)
    models/ringtone/training_log.txt          losses and the held-out figures
    tests/ringtone/data/ring_fixture_16k.raw  a short clip (int16, 16000 Hz) ...
    tests/ringtone/data/ring_fixture_16k.expected  ... and the probabilities the network gives it

Checkpoints go to $MUREL_DATA_DIR/ringtone/checkpoint.pt; a run resumes from it.
"""

import argparse
import json
import os
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
sys.path.insert(0, os.path.join(ROOT, "tools", "weights"))
sys.path.insert(0, os.path.join(ROOT, "tools", "container"))
import murel_features as mf  # noqa: E402
import oxu_pack  # noqa: E402
import ringtones  # noqa: E402
from training_run import TrainingRun, standardize  # noqa: E402
from data_dir import DATA_DIR  # noqa: E402
from write_weights import encode_weights  # noqa: E402

SOURCES = os.path.join(DATA_DIR, "ringtone")
RATE = 16000
STEP = 160
GEO = mf.NcGeometry(RATE, STEP, 2, frame_count=1, lps_eps=1000.0, filter_start=1, filter_end=STEP + 1,
                    en=100.0, ampl=2000.0, freeze_low=0.0, freeze_high=0.0)
HIDDEN = 48
SECONDS = 5.0
ONSET_GRACE = 8     # hops after a ringtone starts that are not scored (the network needs context)
OFFSET_GRACE = 12   # hops after it stops (decay, reverberation)
THRESHOLD = 0.97


# ---------------------------------------------------------------- data

class Pools:
    def __init__(self, split):
        self.data, self.index = {}, {}
        for kind in ("speech", "noise", "music"):
            self.data[kind] = np.load(os.path.join(SOURCES, f"{split}_{kind}.npy"))
            with open(os.path.join(SOURCES, f"{split}_{kind}.json")) as f:
                self.index[kind] = json.load(f)

    def fill(self, rng, kind, n):
        """n samples of one kind, clips picked at random and joined (float, about [-1, 1])."""
        out = np.zeros(n, np.float32)
        pos = 0
        while pos < n and self.index[kind]:
            _, start, length = self.index[kind][rng.integers(len(self.index[kind]))]
            take = min(length, n - pos)
            offset = rng.integers(0, length - take + 1)
            clip = self.data[kind][start + offset:start + offset + take].astype(np.float32) / 32768.0
            out[pos:pos + take] = clip * 10 ** (rng.uniform(-10, 0) / 20)
            pos += take
            if kind == "speech":
                pos += int(rng.uniform(0, 0.6) * RATE)
        return out


def rms(x):
    return float(np.sqrt(np.mean(x.astype(np.float64) ** 2) + 1e-12))


def colour(rng, x):
    """Random tilt, optional telephone band and light reverberation."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / RATE)
    tilt = rng.uniform(-6, 6)
    spectrum *= 10 ** (tilt * np.log2(np.maximum(f, 100) / 1000) / 20 / 4)
    if rng.random() < 0.2:
        spectrum *= ((f > 300) & (f < 3400)).astype(np.float32)
    y = np.fft.irfft(spectrum, len(x)).astype(np.float32)
    if rng.random() < 0.2:
        length = int(rng.uniform(0.05, 0.3) * RATE)
        ir = rng.normal(size=length) * np.exp(-np.arange(length) / (length / 5))
        ir[0] = 1.0
        y = np.convolve(y, ir / np.sqrt(np.sum(ir ** 2)))[:len(x)].astype(np.float32)
    return y


BACKGROUNDS = ("silence", "speech", "noise", "music", "speech+noise")


def sequence(rng, pools, with_ring, background=None):
    """One mixture in the 16-bit scale and its per-sample ringtone mask."""
    n = int(SECONDS * RATE)
    background = background or BACKGROUNDS[rng.choice(5, p=[0.12, 0.28, 0.25, 0.2, 0.15])]
    if background == "silence":
        bg = rng.normal(size=n).astype(np.float32) * 1e-4
    elif background == "speech+noise":
        bg = pools.fill(rng, "speech", n) + pools.fill(rng, "noise", n) * 10 ** (rng.uniform(-20, 0) / 20)
    else:
        bg = pools.fill(rng, background, n)
    mask = np.zeros(n, bool)
    x = bg
    if with_ring:
        ring, mask, _ = ringtones.render(rng, SECONDS, RATE)
        if rng.random() < 0.5:  # ringing starts or stops inside the sequence
            a = int(rng.uniform(0, 0.5) * n)
            b = a + int(rng.uniform(0.4, 1.0) * (n - a))
            gate = np.zeros(n, bool)
            gate[a:b] = True
            ring, mask = ring * gate, mask & gate
        ring = colour(rng, ring)
        snr = rng.uniform(-5, 30)
        if background != "silence":
            on = mask if mask.any() else slice(None)
            ring *= rms(bg) / max(rms(ring[on]), 1e-9) * 10 ** (snr / 20)
        x = bg + ring
    x = colour(rng, x) if rng.random() < 0.5 else x
    peak = np.max(np.abs(x)) + 1e-9
    x = x / peak * 10 ** (rng.uniform(-45, -1) / 20)
    return np.clip(np.round(x * 32767), -32768, 32767).astype(np.float32), mask


def hop_labels(masks):
    """Label of hop k: the ringtone sounds in most of the hop's newest step. Weight 0 just
    after ringing starts or stops."""
    B, n = masks.shape
    hops = n // STEP
    on = masks[:, :hops * STEP].reshape(B, hops, STEP).mean(axis=2) > 0.5
    weight = np.ones((B, hops), np.float32)
    for b in range(B):
        edges = np.nonzero(np.diff(on[b].astype(np.int8)))[0] + 1
        for e in edges:
            grace = ONSET_GRACE if on[b, e] else OFFSET_GRACE
            weight[b, e:e + grace] = 0.0
    return on.astype(np.float32), weight


def features(signals):
    a = mf.analyse(signals, GEO)
    return a["feats"]  # (B, T, 80), log band energies before normalisation


def dataset(rng, pools, count, chunk=100):
    feats, labels, weights, kinds = [], [], [], []
    for start in range(0, count, chunk):
        m = min(chunk, count - start)
        sig, masks, ks = [], [], []
        for _ in range(m):
            ring = rng.random() < 0.55
            bg = BACKGROUNDS[rng.choice(5, p=[0.12, 0.28, 0.25, 0.2, 0.15])]
            s, mk = sequence(rng, pools, ring, bg)
            sig.append(s)
            masks.append(mk)
            ks.append(bg)
        feats.append(features(np.stack(sig)))
        lab, w = hop_labels(np.stack(masks))
        labels.append(lab)
        weights.append(w)
        kinds += ks
    return np.concatenate(feats), np.concatenate(labels), np.concatenate(weights), kinds


# ---------------------------------------------------------------- network

def build_model(torch, F, H):
    nn = torch.nn

    def p(*shape, scale=None):
        scale = scale if scale is not None else 1.0 / np.sqrt(shape[0])
        return nn.Parameter(torch.randn(*shape) * scale)

    class Detector(nn.Module):
        """The library's GruLayerNorm with three non-linear and two linear maps."""

        def __init__(self):
            super().__init__()
            self.Wz, self.bz = p(H + F, H), nn.Parameter(torch.zeros(H))
            self.Wr, self.br = p(H + F, H), nn.Parameter(torch.zeros(H))
            self.L0, self.l0 = p(H + F, H), nn.Parameter(torch.zeros(H))
            self.N0, self.n0 = p(H + F, H), nn.Parameter(torch.zeros(H))
            self.L1, self.l1 = p(H, H), nn.Parameter(torch.zeros(H))
            self.N1, self.n1 = p(H, H), nn.Parameter(torch.zeros(H))
            self.N2, self.n2 = p(H, 1), nn.Parameter(torch.zeros(1))
            self.gL = nn.Parameter(torch.ones(2, H))
            self.bL = nn.Parameter(torch.zeros(2, H))
            self.gN = nn.Parameter(torch.ones(2, H))
            self.bN = nn.Parameter(torch.zeros(2, H))

        @staticmethod
        def ln(v):
            v = v - v.mean(dim=-1, keepdim=True)
            return v / (torch.sqrt((v * v).mean(dim=-1, keepdim=True)) + 1e-6)

        def forward(self, x):  # x: (B, T, F) -> logits (B, T)
            xs = x.transpose(0, 1)
            # Input-side products for all hops at once; the loop only runs the recurrence,
            # with the two gates and the two branches each fused into one product.
            xg = xs @ torch.cat([self.Wz[H:], self.Wr[H:]], 1) + torch.cat([self.bz, self.br])
            xb = xs @ torch.cat([self.N0[H:], self.L0[H:]], 1) + torch.cat([self.n0, self.l0])
            Wg = torch.cat([self.Wz[:H], self.Wr[:H]], 1)
            Wb = torch.cat([self.N0[:H], self.L0[:H]], 1)
            gain = torch.stack([self.gN[0], self.gL[0]])
            bias = torch.stack([self.bN[0], self.bL[0]])
            h = torch.zeros(x.shape[0], H)
            states = []
            for tg, tb in zip(xg.unbind(0), xb.unbind(0)):
                zr = torch.sigmoid(h @ Wg + tg)
                z, r = zr[:, :H], zr[:, H:]
                qp = self.ln(((r * h) @ Wb + tb).view(-1, 2, H)) * gain + bias
                v = torch.relu(qp[:, 0]) + qp[:, 1]
                h = z * h + (1 - z) * v
                states.append(h)
            hs = torch.stack(states)
            q = self.ln(hs @ self.N1 + self.n1) * self.gN[1] + self.bN[1]
            pl = self.ln(hs @ self.L1 + self.l1) * self.gL[1] + self.bL[1]
            v = torch.relu(q) + pl
            return (v @ self.N2 + self.n2)[..., 0].transpose(0, 1)

    return Detector()


def numpy_forward(w, x):
    """The network on one stream, in float32 as the library computes it. x: (T, F)."""
    H = w["Wz"].shape[1]

    def ln(v):
        v = v - v.mean()
        return v * np.float32(1.0 / (np.sqrt(np.mean(v.astype(np.float64) ** 2)) + 1e-6))

    def sig(v):
        return (1 / (1 + np.exp(-v))).astype(np.float32)

    h = np.zeros(H, np.float32)
    out = []
    for xt in x:
        a = np.concatenate([h, xt])
        z = sig(a @ w["Wz"] + w["bz"])
        r = sig(a @ w["Wr"] + w["br"])
        v = np.concatenate([r * h, xt])
        q = ln(v @ w["N0"] + w["n0"]) * w["gN"][0] + w["bN"][0]
        p = ln(v @ w["L0"] + w["l0"]) * w["gL"][0] + w["bL"][0]
        v = np.maximum(q, 0) + p
        h = (z * h + (1 - z) * v).astype(np.float32)
        q = ln(h @ w["N1"] + w["n1"]) * w["gN"][1] + w["bN"][1]
        p = ln(h @ w["L1"] + w["l1"]) * w["gL"][1] + w["bL"][1]
        v = np.maximum(q, 0) + p
        out.append(float(sig(v @ w["N2"] + w["n2"])[0]))
    return np.array(out, np.float32)


# ---------------------------------------------------------------- container

def weight_file(w):
    f32 = lambda a: np.asarray(a, np.float32)  # noqa: E731
    return encode_weights([
        ("Version", "string", "0.0.6"),
        ("WeightLinear", "matrix_list", [f32(w["L0"]), f32(w["L1"])]),
        ("BaesLinear", "vector_list", [f32(w["l0"]), f32(w["l1"])]),
        ("WeightGRU", "matrix", f32(w["Wz"])),
        ("BaesGRU", "vector", f32(w["bz"])),
        ("WeightNonLinear", "matrix_list", [f32(w["N0"]), f32(w["N1"]), f32(w["N2"])]),
        ("BaesNonLinear", "vector_list", [f32(w["n0"]), f32(w["n1"]), f32(w["n2"])]),
        ("WeightGRU_reset", "matrix", f32(w["Wr"])),
        ("BiasGRU_reset", "vector", f32(w["br"])),
        ("BiasLinearNorm", "vector_list", [f32(v) for v in w["bL"]]),
        ("BiasNonLinearNorm", "vector_list", [f32(v) for v in w["bN"]]),
        ("GainLinearNorm", "vector_list", [f32(v) for v in w["gL"]]),
        ("GainNonLinearNorm", "vector_list", [f32(v) for v in w["gN"]]),
    ])


def fp_config(mu, sd):
    return {
        "skipFrame": {"threshold": 0, "skip": False},
        "energyThresholdCut": {"cutRefEn": 0, "enable": False},
        "rescaleRange": {"filterRangeStart": GEO.filter_start, "filterRangeEnd": GEO.filter_end,
                         "coefficientNumber": GEO.coefficient_number, "en": GEO.en, "ampl": GEO.ampl,
                         "rescale": True},
        "normalizationParams": {"weight_MU": [float(v) for v in mu], "weight_SD": [float(v) for v in sd]},
        "workingSampleRate": RATE,
        "workingFrameDuration": 1000 * 2 * STEP // RATE,
        "step": STEP,
        "compressRate": GEO.compress_rate,
        "lpsEps": GEO.lps_eps,
        "frameCount": GEO.frame_count,
        "windowFuncName": 3,
    }


def container(w, mu, sd):
    import hashlib
    fp = json.dumps(fp_config(mu, sd), indent=1).encode()
    net = weight_file(w)
    uid = lambda b: hashlib.sha1(b).hexdigest()  # noqa: E731
    main = {"frameProcessorConfig": {"name": "fpConfig", "processorType": "ringtone",
                                     "files": [{"name": "fpConfig", "fileUid": uid(fp)}]},
            "inferConfigs": [{"name": "inferConfig", "engType": "NATIVE", "deviceToRun": "CPU",
                              "files": [{"name": "ringtoneModel", "fileUid": uid(net)}]}]}
    entries = [{"fileUid": uid(fp), "data": fp, "fileName": "FrameProcessorCfg.json"},
               {"fileUid": uid(net), "data": net, "fileName": "ringtone.thw"}]
    return oxu_pack.pack(json.dumps(main).encode(), entries)


# ---------------------------------------------------------------- evaluation

def evaluate(probs, labels, weights, kinds):
    det = probs > THRESHOLD
    pos = (labels > 0.5) & (weights > 0)
    neg = (labels < 0.5) & (weights > 0)
    ring_seq = labels.max(axis=1) > 0.5
    report = {
        "hop detection rate": float(det[pos].mean()),
        "hop false-alarm rate": float(det[neg].mean()),
        "hop false-alarm rate, sequences without ringtone": float(det[~ring_seq][neg[~ring_seq]].mean()),
    }
    for kind in BACKGROUNDS:
        rows = np.array([k == kind for k in kinds]) & ~ring_seq
        if rows.any():
            report[f"false-alarm rate over {kind}"] = float(det[rows][neg[rows]].mean())
        rows = np.array([k == kind for k in kinds]) & ring_seq
        if rows.any():
            report[f"detection rate over {kind}"] = float(det[rows][pos[rows]].mean())
    # Ringing bursts (runs of positive hops of at least 0.3 s) caught in most of their hops.
    caught = total = 0
    for b in range(labels.shape[0]):
        lab = labels[b] > 0.5
        edges = np.flatnonzero(np.diff(np.concatenate([[0], lab.astype(np.int8), [0]])))
        for a, e in zip(edges[::2], edges[1::2]):
            if e - a >= 30:
                total += 1
                caught += det[b, a + ONSET_GRACE:e].mean() > 0.5
    report["bursts detected (>= 50% of their hops)"] = f"{caught}/{total}"
    minutes = (~ring_seq).sum() * SECONDS / 60
    onsets = sum(int(np.sum(np.diff(det[b].astype(np.int8)) == 1) + det[b, 0])
                 for b in np.flatnonzero(~ring_seq))
    report["false alarms per minute without ringtone"] = float(onsets / max(minutes, 1e-9))
    return report


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--epochs", type=int, default=36)
    parser.add_argument("--minutes", type=float, default=20.0, help="stops earlier when time runs out")
    parser.add_argument("--train", type=int, default=1400)
    parser.add_argument("--test", type=int, default=300)
    parser.add_argument("--batch", type=int, default=128)
    parser.add_argument("--crop", type=int, default=200)
    args = parser.parse_args()
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    import torch
    torch.set_num_threads(2)
    torch.manual_seed(5)
    run = TrainingRun(SOURCES, log_name=None, timestamps=False)
    log = run.say

    t0 = time.time()
    rng = np.random.default_rng(2026)
    train_x, train_y, train_w, _ = dataset(rng, Pools("train"), args.train)
    test_x, test_y, test_w, test_kinds = dataset(np.random.default_rng(777), Pools("test"), args.test)
    mu, sd = standardize(train_x, floor=0.0)
    sd = sd + np.float32(1e-3)
    norm = lambda x: ((x - mu) / sd).astype(np.float32)  # noqa: E731
    train_x, test_x = norm(train_x), norm(test_x)
    log(f"data: {len(train_x)} train and {len(test_x)} held-out sequences of {SECONDS} s, "
        f"{train_y.mean():.2f} of training hops ringing, built in {time.time() - t0:.0f} s")

    model = build_model(torch, train_x.shape[-1], HIDDEN)
    opt = torch.optim.Adam(model.parameters(), lr=3e-3)
    epoch = run.resume(torch, model, opt, epoch=0)["epoch"]
    if epoch:
        log(f"resumed at epoch {epoch}")
    X, Y, W = map(torch.from_numpy, (train_x, train_y, train_w))
    TX = torch.from_numpy(test_x)
    bce = torch.nn.BCEWithLogitsLoss(reduction="none")
    start = time.time()
    gen = torch.Generator().manual_seed(11)
    while epoch < args.epochs and time.time() - start < args.minutes * 60:
        model.train()
        order = torch.randperm(len(X), generator=gen)
        total = 0.0
        for i in range(0, len(X) - args.batch + 1, args.batch):
            idx = order[i:i + args.batch]
            x, y, w = X[idx], Y[idx], W[idx]
            # A random window of each sequence: cheaper steps, and the network learns to
            # decide from any starting point.
            off = int(torch.randint(0, X.shape[1] - args.crop + 1, (1,), generator=gen))
            x, y, w = x[:, off:off + args.crop], y[:, off:off + args.crop], w[:, off:off + args.crop]
            logits = model(x)
            # False alarms cost twice as much: the canceller stops cleaning on every one.
            cost = w * (1.0 + (1 - y))
            loss = (bce(logits, y) * cost).sum() / cost.sum()
            opt.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
            opt.step()
            total += float(loss) * len(idx)
        epoch += 1
        if epoch % 10 == 0:
            for g in opt.param_groups:
                g["lr"] *= 0.7
        with torch.no_grad():
            model.eval()
            p = torch.sigmoid(model(TX)).numpy()
        r = evaluate(p, test_y, test_w, test_kinds)
        log(f"epoch {epoch}: train loss {total / len(X):.4f}, held-out detection "
            f"{r['hop detection rate']:.3f}, false alarms {r['hop false-alarm rate']:.4f} "
            f"({time.time() - start:.0f} s)")
        run.checkpoint(torch, model, opt, epoch=epoch)

    w = {k: v.detach().numpy().astype(np.float32) for k, v in model.state_dict().items()}
    with torch.no_grad():
        p = torch.sigmoid(model(TX)).numpy()
    report = evaluate(p, test_y, test_w, test_kinds)
    log(f"held-out set: {len(test_x)} sequences of {SECONDS} s (held-out speakers, scenes and noise "
        f"files), threshold {THRESHOLD}:")
    for k, v in report.items():
        log(f"  {k}: {v:.4f}" if isinstance(v, float) else f"  {k}: {v}")

    out = os.path.join(ROOT, "models", "ringtone")
    os.makedirs(out, exist_ok=True)
    with open(os.path.join(out, "MUREL_RINGTONE_V1.oxu"), "wb") as f:
        f.write(container(w, mu, sd))
    with open(os.path.join(out, "training_log.txt"), "w") as f:
        f.write("\n".join(run.lines) + "\n")
    with open(os.path.join(out, "heldout_report.json"), "w") as f:
        json.dump(report, f, indent=1)

    # The fixture: noise, then a North American ring over it; the library must give the
    # probabilities the trained network gives here.
    frng = np.random.default_rng(99)
    n = 2 * RATE
    t = np.arange(n) / RATE
    noise = frng.normal(size=n) * 600
    ring = (np.sin(2 * np.pi * 440 * t) + np.sin(2 * np.pi * 480 * t)) * 4000
    ring[: int(0.6 * RATE)] = 0
    clip = np.clip(np.round(noise + ring), -32768, 32767).astype(np.int16)
    data = os.path.join(ROOT, "tests", "ringtone", "data")
    os.makedirs(data, exist_ok=True)
    clip.astype("<i2").tofile(os.path.join(data, "ring_fixture_16k.raw"))
    x = norm(features(clip.astype(np.float32)[None])[0])
    probs = numpy_forward(w, x)
    np.savetxt(os.path.join(data, "ring_fixture_16k.expected"), probs, fmt="%.7f")
    log(f"fixture: {len(probs)} hops, mean probability before the ring "
        f"{probs[:60].mean():.3f}, over the ring {probs[70:].mean():.3f}")
    with open(os.path.join(out, "training_log.txt"), "w") as f:
        f.write("\n".join(run.lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
