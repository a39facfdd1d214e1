#!/usr/bin/python3
"""Trains the production noise network (single-gate GRU with a three-layer head).

    train_noise.py --model vi|tel --hidden 256 --minutes 45 --out DIR

The network sees exactly the canceller's inputs (murel_features); its output y is
squared before it is applied per band, so it is trained towards y* = sqrt(g*), where
g* = sqrt(clean band energy / mix band energy) capped at 1 is the ideal amplitude gain.
Loss: squared error on y with under-estimates (speech removed) weighted four times
as much as over-estimates, plus the squared error of the applied gain y^2 against g*.

State is kept in DIR: stats.npz (normalisation), checkpoint.pt (every few minutes;
a new run with the same DIR resumes), log.txt. Fixed seed.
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
from data_dir import shown  # noqa: E402
from training_run import TrainingRun  # noqa: E402

GEOMETRY = {"vi": mf.VOICE_ISOLATION, "tel": mf.TELEPHONY}


def make_batch(source, geo, rng, batch, hops, mu=None, sd=None):
    """Inputs (B, T, fc F), targets (B, T, F), mask (B, T), plus raw material for the
    classifier and evaluation. T counts live (not frozen) hops."""
    n = hops * geo.step
    clean, noise, talk = zip(*(source.mixture(rng, n) for _ in range(batch)))
    clean, noise = np.stack(clean), np.stack(noise)
    mix = clean + noise
    a = mf.analyse(mix, geo)
    clean_frames = mf.frames_of(clean, geo.step)
    clean_spec = mf.spectra(clean_frames, mf.vorbis_window(geo.n))
    target = mf.ideal_gains(clean_spec, a["spec"], geo)
    inputs, index, counts = mf.stack_context(a["feats"], ~a["frozen"], geo)
    rows = np.arange(batch)[:, None]
    target = target[rows, index]
    mask = np.arange(hops)[None, :] < counts[:, None]
    energies = band_statistics(clean_spec, a["spec"], geo)[:, rows, index] * mask[None, :, :, None]
    # Relative to each sequence's mixture energy, so that every sequence weighs the same.
    energies /= energies[0].sum(axis=(1, 2))[None, :, None, None] + np.float32(1e-9)
    # The first second of each sequence's speech: a talker must be kept from the first
    # syllable, whatever came before (nothing, or a loud event and silence).
    hop_energy = np.mean(clean_frames.astype(np.float64) ** 2, axis=-1)  # (B, hops)
    loud = hop_energy > 1e-3 * hop_energy.max(axis=1, keepdims=True) + 1e-9
    onset = np.where(loud.any(axis=1), loud.argmax(axis=1), hops)[:, None]
    first = (index >= onset) & (index < onset + int(round(geo.rate / geo.step))) & mask
    onset_energies = energies * first[None, :, :, None]
    if mu is not None:
        inputs = mf.normalize(inputs, mu, sd, geo.frame_count) * mask[..., None]
    return {"inputs": inputs, "target": target, "mask": mask, "feats": a["feats"],
            "frozen": a["frozen"], "talk": np.array(talk), "mix": mix, "clean": clean,
            "spec": a["spec"], "index": index, "counts": counts, "energies": energies,
            "onset_energies": onset_energies}


def band_statistics(clean_spec, mix_spec, geo):
    """Per hop and band: mixture energy, clean energy and their real cross term.
    With a gain g on every bin of a band, the band's output error is
    g^2 P_mix - 2 g X + P_clean. Returns (3, B, T, F) float32."""
    lo, hi = geo.filter_start, geo.filter_end
    cross = np.real(clean_spec[..., lo:hi] * np.conj(mix_spec[..., lo:hi])).astype(np.float32)
    return np.stack([mf.band_energies(mix_spec, geo), mf.band_energies(clean_spec, geo),
                     mf.reduce_bands(cross, geo.compress_rate)]).astype(np.float32)


def worker(args, seed, queue, mu, sd):
    import warnings
    warnings.filterwarnings("ignore")
    geo = GEOMETRY[args.model]
    source = MixtureSource(geo.rate, "train", telephony=args.model == "tel", low_frequency=args.low_frequency,
                           narrow_band=args.narrow_band, events=args.events, random_cut=args.random_cut,
                           cues=args.cues, noise_only=args.noise_only)
    rng = np.random.default_rng(seed)
    while True:
        b = make_batch(source, geo, rng, args.batch, args.hops, mu, sd)
        queue.put((b["inputs"], b["target"], b["mask"], b["energies"], b["onset_energies"]))


def compute_stats(args, geo):
    """Per-band mean and deviation of the log band features of live hops."""
    source = MixtureSource(geo.rate, "train", telephony=args.model == "tel")
    rng = np.random.default_rng(args.seed + 1000)
    total, total2, count = 0.0, 0.0, 0
    for _ in range(args.stats_batches):
        b = make_batch(source, geo, rng, args.batch, args.hops)
        live = b["feats"][~b["frozen"]].astype(np.float64)
        total = total + live.sum(axis=0)
        total2 = total2 + (live ** 2).sum(axis=0)
        count += live.shape[0]
    mu = total / count
    sd = np.sqrt(np.maximum(total2 / count - mu ** 2, 1e-6))
    return mu.astype(np.float32), sd.astype(np.float32)


def build_model(torch, features, hidden, outputs):
    nn = torch.nn

    class GruMini(nn.Module):
        """h' = z n + (1 - z) h with z = sigmoid(Wg [h, x] + bg),
        n = tanh(W0 [(1 - z) h, x] + b0); y = sigmoid(W3 relu(W2 relu(W1 n + b1) + b2) + b3)."""

        def __init__(self):
            super().__init__()
            self.H, self.F = hidden, features
            self.gate = nn.Linear(hidden + features, hidden)
            self.cand = nn.Linear(hidden + features, hidden)
            self.head = nn.Sequential(nn.Linear(hidden, hidden), nn.ReLU(), nn.Linear(hidden, hidden),
                                      nn.ReLU(), nn.Linear(hidden, outputs), nn.Sigmoid())
            with torch.no_grad():
                self.gate.bias.fill_(-1.0)  # start by keeping most of the state

        def forward(self, x):  # x: (T, B, F) time-major
            H = self.H
            gx = torch.nn.functional.linear(x, self.gate.weight[:, H:], self.gate.bias)
            cx = torch.nn.functional.linear(x, self.cand.weight[:, H:], self.cand.bias)
            wgh = self.gate.weight[:, :H]
            wch = self.cand.weight[:, :H]
            h = x.new_zeros(x.shape[1], H)
            outs = []
            for g_t, c_t in zip(gx.unbind(0), cx.unbind(0)):
                z = torch.sigmoid(g_t + h @ wgh.t())
                c = (1.0 - z) * h
                n = torch.tanh(c_t + c @ wch.t())
                h = z * n + c
                outs.append(n)
            return self.head(torch.stack(outs))

    return GruMini()


def loss_fn(torch, y, target, mask, under_weight=4.0):
    ystar = torch.sqrt(target)
    err = y - ystar
    w = 1.0 + (under_weight - 1.0) * (err < 0).float()
    m = mask.unsqueeze(-1)
    denom = m.sum() * y.shape[-1] + 1e-9
    l1 = (w * err ** 2 * m).sum() / denom
    l2 = (((y * y - target) ** 2) * m).sum() / denom
    return l1 + l2


def signal_loss(torch, y, energies, floor=3e-4, scale_invariant=0.0, speech_weight=1.0):
    """Output-to-error ratio of each sequence in dB, averaged (a negative SNR of the
    cleaned spectra): y (T, B, F) network outputs, energies (3, T, B, F) mixture, clean
    and cross band energies relative to the sequence's mixture energy. The floor caps
    what a noise-only sequence can gain at about 35 dB of attenuation.

    With scale_invariant = a > 0, sequences that hold speech take that share a of their
    loss from the negative SI-SDR of the cleaned spectra instead: the output O = g M
    splits into its projection on the clean spectra C, with energy <O, C>^2 / |C|^2,
    and the rest. Under the plain SNR a sequence of loud noise is served best by
    muting it, speech and all; under SI-SDR muting the talker is the worst outcome.

    speech_weight > 1 adds (speech_weight - 1) times the speech distortion
    sum (1 - g)^2 P_clean to the error: removing speech then costs more than leaving
    the same energy of noise, which is what lowers intelligibility."""
    g = y * y
    pm, pc, x = energies.unbind(0)
    out = (g * g * pm).sum(dim=(0, 2))
    dot = (g * x).sum(dim=(0, 2))
    ref = pc.sum(dim=(0, 2))
    err = out - 2.0 * dot + ref
    if speech_weight != 1.0:
        err = err + (speech_weight - 1.0) * ((1.0 - g) ** 2 * pc).sum(dim=(0, 2))
    loss = 10.0 * torch.log10(err + floor) - 10.0 * torch.log10(ref + floor)
    if scale_invariant > 0:
        dot = dot.clamp(min=0.0)
        target = dot * dot / (ref + 1e-9)
        si = 10.0 * torch.log10((out - target).clamp(min=0.0) + 1e-6) - 10.0 * torch.log10(target + 1e-6)
        speech = ref > 1e-4
        loss = torch.where(speech, (1.0 - scale_invariant) * loss + scale_invariant * si, loss)
    return loss.mean()


def load_state(torch, run_dir):
    """The trained weights of a run: final.pt, or the last checkpoint while it still runs."""
    final = os.path.join(run_dir, "final.pt")
    if os.path.exists(final):
        return torch.load(final)
    return torch.load(os.path.join(run_dir, "checkpoint.pt"))["model"]


def load_run(torch, run_dir, geo):
    """(model in evaluation mode, mu, sd) of a run's latest weights and its normalisation."""
    state = load_state(torch, run_dir)
    model = build_model(torch, geo.frame_count * geo.bands, state["gate.weight"].shape[0], geo.bands)
    model.load_state_dict(state)
    model.eval()
    stats = np.load(os.path.join(run_dir, "stats.npz"))
    return model, stats["mu"], stats["sd"]


def export_records(model):
    """Weight-file records of the network ("ZNR_0.0.1"; tensors stored outputs x inputs)."""
    sd = {k: v.detach().cpu().numpy().astype(np.float32) for k, v in model.state_dict().items()}
    return [
        ("Version", "string", "ZNR_0.0.1"),
        ("WeightLinear", "tensor_list", [sd["cand.weight"], sd["head.0.weight"], sd["head.2.weight"],
                                         sd["head.4.weight"]]),
        ("BaesLinear", "tensor_list", [sd["cand.bias"], sd["head.0.bias"], sd["head.2.bias"],
                                       sd["head.4.bias"]]),
        ("WeightGRU", "tensor", sd["gate.weight"]),
        ("BaesGRU", "tensor", sd["gate.bias"]),
    ]


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--model", choices=["vi", "tel"], required=True)
    p.add_argument("--hidden", type=int, default=256)
    p.add_argument("--minutes", type=float, default=45.0)
    p.add_argument("--steps", type=int, default=0,
                   help="train for this many steps instead of --minutes (repeatable runs)")
    p.add_argument("--stop-after", type=int, default=0,
                   help="stop at this step, with the learning rate still on the schedule of --steps")
    p.add_argument("--out", required=True)
    p.add_argument("--batch", type=int, default=32)
    p.add_argument("--hops", type=int, default=400)
    p.add_argument("--threads", type=int, default=3)
    p.add_argument("--workers", type=int, default=2)
    p.add_argument("--lr", type=float, default=1e-3)
    p.add_argument("--seed", type=int, default=1234)
    p.add_argument("--stats-batches", type=int, default=12)
    p.add_argument("--under-weight", type=float, default=4.0,
                   help="weight of under-estimated gains (speech removed) against over-estimated ones")
    p.add_argument("--signal-weight", type=float, default=0.0,
                   help="weight of the signal loss (negative SNR of the cleaned spectra, in units of 10 dB)")
    p.add_argument("--scale-invariant", type=float, default=0.0,
                   help="share of the signal loss taken from SI-SDR in sequences with speech")
    p.add_argument("--speech-weight", type=float, default=1.0,
                   help="weight of speech distortion against residual noise in the signal loss")
    p.add_argument("--mask-weight", type=float, default=1.0, help="weight of the gain loss")
    p.add_argument("--low-frequency", type=float, default=0.0,
                   help="share of noise that is or carries loud low-frequency noise (hum, brown, engines, drones)")
    p.add_argument("--narrow-band", type=float, default=0.0,
                   help="share of voice-isolation mixtures band-limited to a telephone band as a whole")
    p.add_argument("--events", type=float, default=0.0,
                   help="share of sequences that open with a loud event and silence before the mixture")
    p.add_argument("--random-cut", type=float, default=0.0,
                   help="share of sequences cut at a random point of a longer stream (half of them mid-speech)")
    p.add_argument("--cues", type=float, default=0.0,
                   help="share of sequences that open with a ringtone, chord, alarm or music, then the talker")
    p.add_argument("--noise-only", type=float, default=0.08, help="share of sequences without speech")
    p.add_argument("--onset-weight", type=float, default=0.0,
                   help="weight of the signal loss over the first second of each sequence's speech")
    p.add_argument("--init", help="start from the weights of this run (fine-tuning)")
    args = p.parse_args()

    import torch
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    geo = GEOMETRY[args.model]
    run = TrainingRun(args.out)

    def stats():
        mu, sd = compute_stats(args, geo)
        run.say(f"normalisation from {args.stats_batches} batches: mu {mu.min():.2f}..{mu.max():.2f}, "
                f"sd {sd.min():.2f}..{sd.max():.2f}")
        return mu, sd

    mu, sd = run.statistics(stats)
    model = build_model(torch, geo.frame_count * geo.bands, args.hidden, geo.bands)
    opt = torch.optim.Adam(model.parameters(), lr=args.lr)
    counters = run.resume(torch, model, opt, step=0, elapsed=0.0)
    step, elapsed = counters["step"], counters["elapsed"]
    if step:
        run.say(f"resumed at step {step} after {elapsed / 60:.1f} min")
    elif args.init:
        model.load_state_dict(load_state(torch, args.init))
        run.say(f"starting from the weights of {shown(args.init)}")
    run.say(f"model {args.model} H={args.hidden} F={geo.frame_count * geo.bands} O={geo.bands} "
            f"params={sum(p.numel() for p in model.parameters())}")

    queue = mp.Queue(maxsize=6)
    procs = [mp.Process(target=worker, args=(args, args.seed * 100 + step + i, queue, mu, sd), daemon=True)
             for i in range(args.workers)]
    for proc in procs:
        proc.start()

    budget = args.minutes * 60
    start = time.time() - elapsed
    running = None
    def progress():
        if args.steps:
            return step / args.steps
        return (time.time() - start) / budget

    while progress() < 1.0 and not (args.stop_after and step >= args.stop_after):
        x, t, m, e, eo = queue.get()
        for group in opt.param_groups:  # cosine decay to a tenth
            group["lr"] = args.lr * (0.1 + 0.9 * 0.5 * (1 + np.cos(np.pi * min(progress(), 1.0))))
        x = torch.from_numpy(x).transpose(0, 1).contiguous()
        t = torch.from_numpy(t).transpose(0, 1).contiguous()
        m = torch.from_numpy(m.astype(np.float32)).transpose(0, 1).contiguous()
        y = model(x)
        loss = loss_fn(torch, y, t, m, args.under_weight)
        if args.signal_weight > 0:
            e = torch.from_numpy(e).transpose(1, 2).contiguous()
            loss = (args.mask_weight * loss
                    + args.signal_weight * signal_loss(torch, y, e, scale_invariant=args.scale_invariant,
                                                          speech_weight=args.speech_weight) / 10.0)
            if args.onset_weight > 0:
                eo = torch.from_numpy(eo).transpose(1, 2).contiguous()
                loss = loss + args.onset_weight * args.signal_weight * signal_loss(
                    torch, y, eo, scale_invariant=args.scale_invariant, speech_weight=args.speech_weight) / 10.0
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(model.parameters(), 1.0)
        opt.step()
        step += 1
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if step % 50 == 0:
            run.say(f"step {step} loss {running:.5f} lr {opt.param_groups[0]['lr']:.2e} "
                    f"{(time.time() - start) / 60:.1f} min")
        run.checkpoint(torch, model, opt, every=180, step=step, elapsed=time.time() - start)
    run.checkpoint(torch, model, opt, step=step, elapsed=time.time() - start)
    run.finish(torch, model, f"done: {step} steps, loss {running:.5f}", procs)


if __name__ == "__main__":
    main()
