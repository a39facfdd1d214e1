#!/usr/bin/python3
"""The canceller's feature path in NumPy, batched over streams.

Mirrors what the native canceller computes for every hop: the Vorbis-windowed
frame of two hops, its spectrum, the level rescaling by the running mean energy
with its freeze hysteresis, the band reduction, the log, the window of the last
`frameCount` feature frames and the per-band normalisation. Also the ideal band
gains used as training targets and the band expansion of the gains.

Samples are floats in the 16-bit scale (-32768 .. 32767) at the working rate.
"""

import numpy as np
import scipy.fft


class NcGeometry:
    """Settings of one container's noise canceller (what FrameProcessorCfg.json holds)."""

    def __init__(self, rate, step, compress_rate, frame_count=4, lps_eps=1000.0,
                 filter_start=1, filter_end=None, en=100.0, ampl=2000.0,
                 freeze_low=700.0, freeze_high=710.0, half_life=-1.0):
        self.rate = rate
        self.step = step
        self.n = 2 * step
        self.compress_rate = compress_rate
        self.frame_count = frame_count
        self.lps_eps = lps_eps
        self.filter_start = filter_start
        self.filter_end = step + 1 if filter_end is None else filter_end
        self.bins = self.filter_end - self.filter_start
        self.bands = self.bins * (compress_rate + 2) // 2 ** (compress_rate + 1)
        self.en = en
        self.ampl = ampl
        self.freeze_low = freeze_low
        self.freeze_high = freeze_high
        self.history = (3 * rate) // step
        self.half_life = half_life  # "halfLifeInSec": release of the level history in silence

    @property
    def idle_release(self):
        """Factor by which the level history's excess over the initial energy shrinks in a
        hop that releases it, by the library's rule (MeanEnergy::setIdleRelease); 1: kept, as
        stored containers without a half-life do."""
        if self.half_life <= 0:
            return 1.0
        return float(2.0 ** (-(self.step / self.rate) / float(np.float32(self.half_life))))

    @property
    def coefficient_number(self):
        return self.n // 2 + 1


QUIET_BELOW_LEVEL = 1e2
# The built-in containers let a loud event's level go within a few hops of silence.
RELEASE_HALF_LIFE = 0.05
VOICE_ISOLATION = NcGeometry(32000, 480, 3, half_life=RELEASE_HALF_LIFE)
TELEPHONY = NcGeometry(16000, 240, 2, half_life=RELEASE_HALF_LIFE)
# The classifier's detector: same frames, coarser bands, one frame, no freeze test.
CLASSIFIER = NcGeometry(32000, 480, 4, frame_count=1, freeze_low=0.0, freeze_high=0.0)


def vorbis_window(n):
    i = np.arange(n, dtype=np.float64)
    s = np.sin(i * (np.pi / n))
    return np.sin((np.pi / 2) * s * s).astype(np.float32)


def band_edges(n, c):
    """Start and width of every output value of the band reducer for n inputs."""
    k = n // 2 ** c
    starts, widths = list(range(k)), [1] * k
    g, w, m = k, 2, k
    while g < n:
        if g == 2 * m:
            w *= 2
            m = g
        starts.append(g)
        widths.append(w)
        g += w
    return np.array(starts), np.array(widths)


_REDUCERS = {}


def _reducer(n, c):
    key = (n, c)
    if key not in _REDUCERS:
        starts, widths = band_edges(n, c)
        m = np.zeros((n, len(starts)), np.float32)
        for j, (s, w) in enumerate(zip(starts, widths)):
            m[s:s + w, j] = 1.0
        _REDUCERS[key] = m
    return _REDUCERS[key]


def reduce_bands(p, c):
    """Sums bins into bands along the last axis (first n / 2^c bins kept)."""
    return p @ _reducer(p.shape[-1], c)


def enlarge_bands(g, c, n):
    """Repeats every band value over its bins along the last axis."""
    return g @ _reducer(n, c).T


def frames_of(signal, step):
    """Hop k covers samples [(k - 1) step, (k + 1) step) of the stream; the first hop
    starts with step zeros. signal: (..., L) -> (..., L // step, 2 step)."""
    signal = np.asarray(signal, np.float32)
    hops = signal.shape[-1] // step
    padded = np.concatenate([np.zeros(signal.shape[:-1] + (step,), np.float32),
                             signal[..., :hops * step]], axis=-1)
    idx = np.arange(hops)[:, None] * step + np.arange(2 * step)[None, :]
    return padded[..., idx]


def spectra(frames, window):
    return scipy.fft.rfft(frames * window, axis=-1).astype(np.complex64)


def level_track(frames, geo):
    """Runs the freeze hysteresis and the running mean energy over the hops.
    frames: (B, T, N) raw samples. Returns (frozen (B, T) bool, gain (B, T) float32):
    the level gain x that multiplies the spectrum magnitudes of non-frozen hops."""
    e = np.mean(frames.astype(np.float64) ** 2, axis=-1)  # (B, T)
    B, T = e.shape
    freeze_test = geo.freeze_low > 0 and geo.freeze_high > 0
    frozen = np.zeros((B, T), bool)
    gain = np.ones((B, T), np.float32)
    state = np.zeros(B, bool)
    hist = np.zeros((B, geo.history))
    e0 = float(np.float32(geo.ampl) * np.float32(geo.ampl))
    hist[:, 0] = e0
    release = geo.idle_release
    count = np.ones(B, np.int64)
    write = np.zeros(B, np.int64)
    rows = np.arange(B)
    for t in range(T):
        et = e[:, t]
        if freeze_test:
            unfreeze = state & (et >= np.float32(geo.freeze_high))
            freeze = ~state & (et <= np.float32(geo.freeze_low))
            state = (state & ~unfreeze) | freeze
            frozen[:, t] = state
        live = ~state
        acc = live & (et >= np.float32(geo.en))
        # A hop 20 dB or more below the level held counts as silence for the release.
        quiet = acc & (et * QUIET_BELOW_LEVEL < hist.sum(axis=1) / count)
        grow = acc & (count < geo.history)
        hist[rows[grow], count[grow]] = et[grow]
        count = count + grow
        full = acc & ~grow
        hist[rows[full], write[full]] = et[full]
        write = np.where(full, (write + 1) % geo.history, write)
        if release < 1.0:
            idle = ~acc | quiet
            if np.any(idle):
                h = hist[idle]
                hist[idle] = np.where(h > e0, e0 + (h - e0) * release, h)
        mean = (hist.sum(axis=1) / count).astype(np.float32)
        x = np.where(mean > np.float32(1e-6),
                     np.float32(geo.ampl) / np.sqrt(np.maximum(mean, np.float32(1e-30))),
                     np.float32(1.0)).astype(np.float32)
        gain[:, t] = np.where(live, x, np.float32(1.0))
    return frozen, gain


def log_bands(spec, gain, geo):
    """Log band energies of hops: spec (..., N/2+1) complex, gain (...) level gains."""
    mag = np.abs(spec[..., geo.filter_start:geo.filter_end]) * gain[..., None]
    p = (mag * mag).astype(np.float32)
    return np.log(reduce_bands(p, geo.compress_rate) + np.float32(geo.lps_eps)).astype(np.float32)


def stack_context(feats, valid, geo):
    """Network inputs over the live hops of each stream, before normalisation.
    feats: (B, T, F) log bands; valid: (B, T) bool (not frozen). Returns
    (inputs (B, T, frameCount F), index (B, T) of the hop each input belongs to,
    count (B,) of live hops). Inputs past a stream's live count are zeros."""
    B, T, F = feats.shape
    fc = geo.frame_count
    fill = np.float32(np.log(np.float32(geo.lps_eps)))
    out = np.zeros((B, T, fc * F), np.float32)
    index = np.zeros((B, T), np.int64)
    counts = valid.sum(axis=1)
    for b in range(B):
        hops = np.nonzero(valid[b])[0]
        live = feats[b, hops]
        padded = np.concatenate([np.full((fc - 1, F), fill, np.float32), live])
        for j in range(fc):
            out[b, :len(hops), j * F:(j + 1) * F] = padded[j:j + len(hops)]
        index[b, :len(hops)] = hops
    return out, index, counts


def normalize(inputs, mu, sd, frame_count):
    mu = np.tile(np.asarray(mu, np.float32), frame_count)
    sd = np.tile(np.asarray(sd, np.float32), frame_count)
    return ((inputs - mu) / sd).astype(np.float32)


def band_energies(spec, geo):
    p = np.abs(spec[..., geo.filter_start:geo.filter_end]) ** 2
    return reduce_bands(p.astype(np.float32), geo.compress_rate)


def ideal_gains(clean_spec, mix_spec, geo, floor=1e-3):
    """sqrt(clean band energy / mix band energy), capped at 1: the amplitude gain that
    maps the mixture's band to the clean band."""
    pc = band_energies(clean_spec, geo)
    pm = band_energies(mix_spec, geo)
    return np.minimum(1.0, np.sqrt(pc / (pm + floor))).astype(np.float32)


def analyse(signal, geo):
    """Everything the canceller computes before the network for a batch of streams.
    signal: (B, L) floats in the 16-bit scale. Returns a dict with the frames'
    spectra, frozen flags, level gains and log band features per hop."""
    signal = np.atleast_2d(np.asarray(signal, np.float32))
    frames = frames_of(signal, geo.step)
    spec = spectra(frames, vorbis_window(geo.n))
    frozen, gain = level_track(frames, geo)
    feats = log_bands(spec, gain, geo)
    return {"frames": frames, "spec": spec, "frozen": frozen, "gain": gain, "feats": feats}


def network_inputs(signal, geo, mu, sd):
    """Normalised network inputs of the live hops of one stream: (hops, frameCount F),
    and the indices of those hops."""
    a = analyse(signal, geo)
    inputs, index, counts = stack_context(a["feats"], ~a["frozen"], geo)
    n = counts[0]
    return normalize(inputs[0, :n], mu, sd, geo.frame_count), index[0, :n], a
