"""What every training script keeps in its run folder: a timestamped log, the
normalisation statistics of its inputs, and a checkpoint to resume from.

    run = TrainingRun(folder, log_name="log.txt")
    run.say("text")                                 # printed and appended to the log
    mu, sd = run.statistics(compute)                # stats.npz, computed once
    counters = run.resume(torch, model, opt, step=0, elapsed=0.0)
    run.checkpoint(torch, model, opt, step=..., elapsed=..., every=180)
    run.finish(torch, model, "done: ...", workers)  # final.pt, last line, workers stopped

A run restarted with the same folder reloads its statistics (so the network keeps
seeing the inputs it was trained on) and continues from its last checkpoint.
"""

import os
import time

import numpy as np


def standardize(features, floor=1e-3):
    """Per-feature mean and deviation (float32) of rows of features (the last axis)."""
    f = np.asarray(features, np.float64).reshape(-1, np.shape(features)[-1])
    return f.mean(axis=0).astype(np.float32), np.maximum(f.std(axis=0), floor).astype(np.float32)


class TrainingRun:
    def __init__(self, folder, log_name="log.txt", checkpoint_name="checkpoint.pt", timestamps=True):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.log_path = os.path.join(folder, log_name) if log_name else None
        self.checkpoint_path = os.path.join(folder, checkpoint_name)
        self.timestamps = timestamps
        self.lines = []  # this session's log lines, for scripts that write a log of their own
        self.last_checkpoint = time.time()

    def say(self, text):
        line = (time.strftime("%H:%M:%S ") if self.timestamps else "") + text
        print(line, flush=True)
        self.lines.append(line)
        if self.log_path:
            with open(self.log_path, "a") as log:
                log.write(line + "\n")

    def statistics(self, compute, name="stats.npz"):
        """(mu, sd) stored in the run folder; compute() -> (mu, sd) makes them the first time."""
        path = os.path.join(self.folder, name)
        if os.path.exists(path):
            s = np.load(path)
            return s["mu"], s["sd"]
        mu, sd = compute()
        np.savez(path, mu=mu, sd=sd)
        return mu, sd

    def resume(self, torch, model, opt, **counters):
        """Loads the last checkpoint into model and opt if there is one; returns the
        counters it saved (step, elapsed time, epoch...), else the defaults given."""
        if not os.path.exists(self.checkpoint_path):
            return counters
        ck = torch.load(self.checkpoint_path)
        model.load_state_dict(ck["model"])
        opt.load_state_dict(ck["opt"])
        return {k: ck.get(k, v) for k, v in counters.items()}

    def checkpoint(self, torch, model, opt, every=0.0, **counters):
        """Saves model, optimiser and counters; with every > 0 only when that many seconds
        have passed since the last save. Written to a temporary file and renamed, so a run
        stopped while saving keeps its previous checkpoint."""
        if every > 0 and time.time() - self.last_checkpoint < every:
            return False
        tmp = self.checkpoint_path + ".tmp"
        torch.save({"model": model.state_dict(), "opt": opt.state_dict(), **counters}, tmp)
        os.replace(tmp, self.checkpoint_path)
        self.last_checkpoint = time.time()
        return True

    def finish(self, torch, model, text, workers=()):
        """Saves the trained weights as final.pt, logs text and stops the batch workers."""
        torch.save(model.state_dict(), os.path.join(self.folder, "final.pt"))
        self.say(text)
        for proc in workers:
            proc.terminate()
