#!/usr/bin/python3
"""Trains the per-frame classifier (layer-normalised GRU, version "0.0.6").

    train_classifier.py --noise RUN_DIR --out DIR --minutes 12

Its output is the probability that the part of the signal the noise network removes
contains speech, i.e. background talkers. It is trained on the classifier inputs the
canceller itself produces with the trained noise network (RUN_DIR): the removed part
(1 - gain)^3 of every hop is resynthesised, overlap-added as the canceller does and
analysed with the detector's own features (32 kHz, 90 bands, one frame). Mixtures
whose noise is babble or a second talker are positives wherever that noise is
present; non-speech noise and clean speech are negatives.
"""

import argparse
import os
import sys
import time

os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
os.environ.setdefault("OMP_NUM_THREADS", "1")

import multiprocessing as mp  # noqa: E402

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import murel_features as mf  # noqa: E402
from mixtures import MixtureSource  # noqa: E402
from train_noise import load_run, make_batch  # noqa: E402
from data_dir import shown  # noqa: E402
from training_run import TrainingRun, standardize  # noqa: E402

NC = mf.VOICE_ISOLATION
CSD = mf.CLASSIFIER
RM_POWER = 3.0


def detector_windows(spec, gains, frozen):
    """The windows of masked noise the detector analyses, hop 1 onwards.
    spec (B, T, N/2+1), gains (B, T, F) raw network outputs (0 for frozen hops)."""
    B, T, _ = spec.shape
    g = mf.enlarge_bands(gains, NC.compress_rate, NC.bins)
    m = np.zeros((B, T, NC.coefficient_number), np.float32)
    m[..., NC.filter_start:NC.filter_end] = (1.0 - g) ** RM_POWER
    n = np.fft.irfft(spec * m, NC.n, axis=-1).astype(np.float32)
    c = n * mf.vorbis_window(CSD.n)
    s = CSD.step
    # Buffer after hop t: [c_{t-1}[s:] + c_t[:s], ...]: hop t (t >= 1) sees the first
    # half of c_{t-1} plus the overlap of the second half with c_t's first half.
    out = np.empty((B, T - 1, 2 * s), np.float32)
    prev_tail = c[:, 0, :s].copy()
    carry = c[:, 0, s:].copy()
    for t in range(1, T):
        out[:, t - 1, :s] = prev_tail
        out[:, t - 1, s:] = carry + c[:, t, :s]
        prev_tail = out[:, t - 1, s:]
        carry = c[:, t, s:]
    return out


def detector_features(windows):
    spec = mf.spectra(windows, mf.vorbis_window(CSD.n))
    _, gain = mf.level_track(windows, CSD)
    return mf.log_bands(spec, gain, CSD)


def classifier_batch(source, noise_model, torch, nc_mu, nc_sd, rng, batch, hops):
    b = make_batch(source, NC, rng, batch, hops, nc_mu, nc_sd)
    with torch.no_grad():
        y = noise_model(torch.from_numpy(b["inputs"]).transpose(0, 1)).transpose(0, 1).numpy()
    gains = np.zeros((batch, hops, NC.bands), np.float32)
    rows = np.arange(batch)[:, None]
    live = b["mask"]
    gains[rows.repeat(hops, 1)[live], b["index"][live]] = y[live]
    feats = detector_features(detector_windows(b["spec"], gains, b["frozen"]))
    noise = b["mix"] - b["clean"]
    e = np.mean(mf.frames_of(noise, NC.step) ** 2, axis=-1)[:, 1:]
    present = e > 0.01 * (e.mean(axis=1, keepdims=True) + 1e-9)
    label = (b["talk"][:, None] & present).astype(np.float32)
    return feats, label


def worker(args, seed, queue):
    import torch
    torch.set_num_threads(1)
    model, mu, sd = load_run(torch, args.noise, NC)
    source = MixtureSource(NC.rate, "train")
    rng = np.random.default_rng(seed)
    count = 0
    while True:
        queue.put(classifier_batch(source, model, torch, mu, sd, rng, args.batch, args.hops))
        count += 1
        if count % 10 == 0:  # a noise network still training: follow its latest weights
            model, mu, sd = load_run(torch, args.noise, NC)


def build_classifier(torch, state=None, hidden=64, features=90, blocks=4):
    nn = torch.nn
    if state is not None:
        hidden = state["Wz"].shape[1]
        features = state["Wz"].shape[0] - hidden
        blocks = sum(1 for k in state if k.startswith("N."))

    class GruLayerNorm(nn.Module):
        def __init__(self):
            super().__init__()
            H, F, K = hidden, features, blocks
            self.H, self.K = H, K

            def mat(r, c):
                return nn.Parameter(torch.randn(r, c) / np.sqrt(r))

            self.Wz, self.bz = mat(H + F, H), nn.Parameter(torch.zeros(H))
            self.Wr, self.br = mat(H + F, H), nn.Parameter(torch.zeros(H))
            self.L = nn.ParameterList([mat(H + F if i == 0 else H, H) for i in range(K - 1)])
            self.l = nn.ParameterList([nn.Parameter(torch.zeros(H)) for _ in range(K - 1)])
            self.N = nn.ParameterList([mat(H + F if i == 0 else H, 1 if i == K - 1 else H) for i in range(K)])
            self.n = nn.ParameterList([nn.Parameter(torch.zeros(1 if i == K - 1 else H)) for i in range(K)])
            self.gL = nn.ParameterList([nn.Parameter(torch.ones(H)) for _ in range(K - 1)])
            self.bL = nn.ParameterList([nn.Parameter(torch.zeros(H)) for _ in range(K - 1)])
            self.gN = nn.ParameterList([nn.Parameter(torch.ones(H)) for _ in range(K - 1)])
            self.bN = nn.ParameterList([nn.Parameter(torch.zeros(H)) for _ in range(K - 1)])

        @staticmethod
        def ln(p):
            p = p - p.mean(dim=-1, keepdim=True)
            return p / (torch.sqrt((p * p).mean(dim=-1, keepdim=True)) + 1e-6)

        def block(self, i, v):
            q = self.ln(v @ self.N[i] + self.n[i]) * self.gN[i] + self.bN[i]
            p = self.ln(v @ self.L[i] + self.l[i]) * self.gL[i] + self.bL[i]
            return torch.relu(q) + p

        def forward(self, x):  # (T, B, F) time-major
            H = self.H
            zx = x @ self.Wz[H:] + self.bz
            rx = x @ self.Wr[H:] + self.br
            nx = x @ self.N[0][H:] + self.n[0]
            lx = x @ self.L[0][H:] + self.l[0]
            h = x.new_zeros(x.shape[1], H)
            states = []
            for zt, rt, nt, lt in zip(zx.unbind(0), rx.unbind(0), nx.unbind(0), lx.unbind(0)):
                z = torch.sigmoid(zt + h @ self.Wz[:H])
                r = torch.sigmoid(rt + h @ self.Wr[:H])
                rh = r * h
                q = self.ln(nt + rh @ self.N[0][:H]) * self.gN[0] + self.bN[0]
                p = self.ln(lt + rh @ self.L[0][:H]) * self.gL[0] + self.bL[0]
                v = torch.relu(q) + p
                h = z * h + (1.0 - z) * v
                states.append(h)
            v = torch.stack(states)
            for i in range(1, self.K - 1):
                v = self.block(i, v)
            return torch.sigmoid(v @ self.N[self.K - 1] + self.n[self.K - 1]).squeeze(-1)

    model = GruLayerNorm()
    if state is not None:
        model.load_state_dict(state)
    return model


def export_records(model):
    """Weight-file records ("0.0.6"; matrices stored inputs x outputs)."""
    def a(p):
        return p.detach().cpu().numpy().astype(np.float32)
    return [
        ("Version", "string", "0.0.6"),
        ("WeightLinear", "matrix_list", [a(p) for p in model.L]),
        ("BaesLinear", "vector_list", [a(p) for p in model.l]),
        ("WeightGRU", "matrix", a(model.Wz)),
        ("BaesGRU", "vector", a(model.bz)),
        ("WeightNonLinear", "matrix_list", [a(p) for p in model.N]),
        ("BaesNonLinear", "vector_list", [a(p) for p in model.n]),
        ("WeightGRU_reset", "matrix", a(model.Wr)),
        ("BiasGRU_reset", "vector", a(model.br)),
        ("BiasLinearNorm", "vector_list", [a(p) for p in model.bL]),
        ("BiasNonLinearNorm", "vector_list", [a(p) for p in model.bN]),
        ("GainLinearNorm", "vector_list", [a(p) for p in model.gL]),
        ("GainNonLinearNorm", "vector_list", [a(p) for p in model.gN]),
    ]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--noise", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--minutes", type=float, default=12.0)
    p.add_argument("--steps", type=int, default=0, help="train for this many steps instead of --minutes")
    p.add_argument("--hidden", type=int, default=64)
    p.add_argument("--batch", type=int, default=16)
    p.add_argument("--hops", type=int, default=300)
    p.add_argument("--threads", type=int, default=2)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--seed", type=int, default=4321)
    p.add_argument("--init", help="start from the weights of this classifier run (its final.pt)")
    args = p.parse_args()

    import torch
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    run = TrainingRun(args.out)

    queue = mp.Queue(maxsize=6)
    procs = [mp.Process(target=worker, args=(args, args.seed * 100 + i, queue), daemon=True)
             for i in range(args.workers)]
    for proc in procs:
        proc.start()

    first = [queue.get() for _ in range(4)]
    mu, sd = run.statistics(lambda: standardize(np.concatenate([b[0].reshape(-1, CSD.bands) for b in first])))
    model = build_classifier(torch, hidden=args.hidden, features=CSD.bands)
    opt = torch.optim.Adam(model.parameters(), lr=2e-3)
    counters = run.resume(torch, model, opt, step=0, elapsed=0.0)
    step, elapsed = counters["step"], counters["elapsed"]
    if step:
        run.say(f"resumed at step {step}")
    elif args.init:
        model.load_state_dict(torch.load(os.path.join(args.init, "final.pt")))
        run.say(f"starting from the weights of {shown(args.init)}")
    budget = args.minutes * 60
    start = time.time() - elapsed
    running, acc = None, None
    while (step < args.steps) if args.steps else (time.time() - start < budget):
        feats, label = first.pop() if first else queue.get()
        x = torch.from_numpy(((feats - mu) / sd).astype(np.float32)).transpose(0, 1).contiguous()
        t = torch.from_numpy(label).transpose(0, 1).contiguous()
        prob = model(x)
        loss = torch.nn.functional.binary_cross_entropy(prob.clamp(1e-6, 1 - 1e-6), t)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        step += 1
        a = ((prob > 0.5).float() == t).float().mean().item()
        running = loss.item() if running is None else 0.95 * running + 0.05 * loss.item()
        acc = a if acc is None else 0.95 * acc + 0.05 * a
        if step % 20 == 0:
            run.say(f"step {step} bce {running:.4f} accuracy {acc:.3f} {(time.time() - start) / 60:.1f} min")
        run.checkpoint(torch, model, opt, every=180, step=step, elapsed=time.time() - start)
    run.finish(torch, model, f"done: {step} steps, bce {running:.4f}, accuracy {acc:.3f}", procs)


if __name__ == "__main__":
    main()
