#!/usr/bin/python3
"""Short-time objective intelligibility (Taal, Hendriks, Heusdens, Jensen 2011).

10 kHz analysis, 256-sample Hann frames with 50 % overlap zero-padded to 512 points,
15 one-third-octave bands from 150 Hz, 30-frame (384 ms) segments, clipping at
-15 dB signal-to-distortion, silent frames (40 dB below the loudest) removed first.
"""

import numpy as np
from scipy.signal import resample_poly

FS = 10000
N_FRAME = 256
NFFT = 512
N_BANDS = 15
MIN_FREQ = 150
SEGMENT = 30
BETA = -15.0
DYN_RANGE = 40


def third_octave_bands():
    f = np.linspace(0, FS, NFFT + 1)[:NFFT // 2 + 1]
    k = np.arange(N_BANDS)
    cf = 2.0 ** (k / 3.0) * MIN_FREQ
    lo = MIN_FREQ * 2.0 ** ((2 * k - 1) / 6.0)
    hi = MIN_FREQ * 2.0 ** ((2 * k + 1) / 6.0)
    obm = np.zeros((N_BANDS, len(f)))
    for i in range(N_BANDS):
        a = np.argmin((f - lo[i]) ** 2)
        b = np.argmin((f - hi[i]) ** 2)
        obm[i, a:b] = 1.0
    return obm, cf


def _frames(x, w):
    n = (len(x) - N_FRAME) // (N_FRAME // 2) + 1
    idx = np.arange(N_FRAME)[None, :] + (N_FRAME // 2) * np.arange(max(n, 0))[:, None]
    return x[idx] * w


def remove_silent_frames(x, y):
    w = np.hanning(N_FRAME + 2)[1:-1]
    fx, fy = _frames(x, w), _frames(y, w)
    e = 20 * np.log10(np.linalg.norm(fx, axis=1) + np.finfo(float).eps)
    keep = e > e.max() - DYN_RANGE
    fx, fy = fx[keep], fy[keep]

    def ola(f):
        out = np.zeros((len(f) + 1) * (N_FRAME // 2))
        for i, fr in enumerate(f):
            out[i * (N_FRAME // 2):i * (N_FRAME // 2) + N_FRAME] += fr
        return out
    return ola(fx), ola(fy)


def stoi(clean, processed, rate):
    x = np.asarray(clean, np.float64)
    y = np.asarray(processed, np.float64)
    n = min(len(x), len(y))
    x, y = x[:n], y[:n]
    if rate != FS:
        g = np.gcd(rate, FS)
        x = resample_poly(x, FS // g, rate // g)
        y = resample_poly(y, FS // g, rate // g)
    x, y = remove_silent_frames(x, y)
    w = np.hanning(N_FRAME + 2)[1:-1]
    X = np.fft.rfft(_frames(x, w), NFFT, axis=1)
    Y = np.fft.rfft(_frames(y, w), NFFT, axis=1)
    obm, _ = third_octave_bands()
    xb = np.sqrt(np.abs(X) ** 2 @ obm.T).T  # bands x frames
    yb = np.sqrt(np.abs(Y) ** 2 @ obm.T).T
    frames = xb.shape[1]
    if frames < SEGMENT:
        return float("nan")
    c = 10 ** (-BETA / 20)
    scores = []
    for m in range(SEGMENT, frames + 1):
        xs = xb[:, m - SEGMENT:m]
        ys = yb[:, m - SEGMENT:m]
        alpha = np.linalg.norm(xs, axis=1, keepdims=True) / (np.linalg.norm(ys, axis=1, keepdims=True) + 1e-12)
        yn = np.minimum(ys * alpha, xs * (1 + c))
        xm = xs - xs.mean(axis=1, keepdims=True)
        ym = yn - yn.mean(axis=1, keepdims=True)
        num = (xm * ym).sum(axis=1)
        den = np.linalg.norm(xm, axis=1) * np.linalg.norm(ym, axis=1) + 1e-12
        scores.append(num / den)
    return float(np.mean(scores))
