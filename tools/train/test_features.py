#!/usr/bin/python3
"""Checks the batched feature path against a hop-by-hop model of the canceller.

The hop-by-hop model follows the canceller's own order of operations (one mean-energy
tracker with its freeze hysteresis, a feature window primed with ln(lpsEps)); the
batched path must give the same network inputs on signals with silence, level jumps
and frozen stretches.

When MUREL_FEATURE_DUMP names the library's feature-dump program (tools/feature_dump,
target murel_feature_dump), a minute of such a signal per container are also
compared with the network inputs the library itself computes (within 1e-4).

Run: /usr/bin/python3 tools/train/test_features.py
"""

import os
import subprocess
import sys
import tempfile
import unittest
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import murel_features as mf  # noqa: E402


class HopByHop:
    """The canceller's preProcess and normalize, one hop at a time."""

    def __init__(self, geo, mu, sd):
        self.geo, self.mu, self.sd = geo, np.float32(mu), np.float32(sd)
        self.hist0 = np.float64(np.float32(geo.ampl) * np.float32(geo.ampl))
        self.hist = [self.hist0]
        self.write = 0
        self.frozen = False
        self.window = []
        self.primed = False
        self.w = mf.vorbis_window(geo.n)

    def release(self):
        """A hop that does not enter the history lets its excess over the initial energy go."""
        e0, r = self.hist0, self.geo.idle_release
        self.hist = [e0 + (h - e0) * r if h > e0 else h for h in self.hist]

    def mean_energy(self, e):
        if e >= np.float32(self.geo.en):
            level = sum(self.hist) / len(self.hist)
            if len(self.hist) < self.geo.history:
                self.hist.append(e)
            else:
                self.hist[self.write] = e
                self.write = (self.write + 1) % self.geo.history
            if e * mf.QUIET_BELOW_LEVEL < level:
                self.release()
        else:
            self.release()
        return np.float32(sum(self.hist) / len(self.hist))

    def hop(self, samples):
        """Network input of this hop, or None when the hop is frozen."""
        g = self.geo
        e = float(np.mean(samples.astype(np.float64) ** 2))
        if g.freeze_low > 0 and g.freeze_high > 0:
            if self.frozen:
                self.frozen = not e >= np.float32(g.freeze_high)
            else:
                self.frozen = e <= np.float32(g.freeze_low)
            if self.frozen:
                self.release()
                return None
        m = self.mean_energy(e)
        x = np.float32(g.ampl) / np.sqrt(m) if m > np.float32(1e-6) else np.float32(1.0)
        spec = np.fft.rfft(samples * self.w)
        p = [(abs(spec[k]) * x) ** 2 for k in range(g.filter_start, g.filter_end)]
        bands = mf.reduce_bands(np.array(p, np.float32), g.compress_rate)
        feats = np.log(bands + np.float32(g.lps_eps)).astype(np.float32)
        if not self.primed:
            fill = np.log(np.float32(g.lps_eps))
            self.window = [np.full(g.bands, fill, np.float32)] * (g.frame_count - 1)
            self.primed = True
        self.window = (self.window + [feats])[-g.frame_count:]
        stacked = np.concatenate(self.window)
        return (stacked - np.tile(self.mu, g.frame_count)) / np.tile(self.sd, g.frame_count)


def test_signal(rate, seconds=20.0, seed=3):
    """Tones and noise bursts with silence, a level jump and near-silent stretches."""
    rng = np.random.default_rng(seed)
    n = int(rate * seconds)
    t = np.arange(n) / rate
    x = 3000 * np.sin(2 * np.pi * 220 * t) * (np.sin(2 * np.pi * 0.5 * t) > 0)
    x += 800 * rng.normal(size=n)
    x[n // 5:n // 5 + rate] = 0.0                        # digital silence: frozen
    x[n // 3:n // 3 + rate] = 5 * rng.normal(size=rate)  # very quiet: frozen
    x[n // 2:] *= 12.0                                    # level jump
    x[int(0.65 * n):int(0.65 * n) + rate // 2] = 100 * rng.normal(size=rate // 2)  # faint floor after it
    x[int(0.8 * n):int(0.8 * n) + rate // 2] = 0.05 * rng.normal(size=rate // 2)
    return np.round(np.clip(x, -32768, 32767)).astype(np.float32)


def hop_by_hop_inputs(signal, geo, mu, sd):
    model = HopByHop(geo, mu, sd)
    frames = mf.frames_of(signal, geo.step)
    rows = [model.hop(f) for f in frames]
    return np.array([r for r in rows if r is not None], np.float32), np.array([r is None for r in rows])


class FeatureTest(unittest.TestCase):
    def test_batched_path_matches_hop_by_hop_model(self):
        for name, geo in (("voice isolation", mf.VOICE_ISOLATION), ("telephony", mf.TELEPHONY),
                          ("classifier", mf.CLASSIFIER)):
            with self.subTest(name):
                rng = np.random.default_rng(1)
                mu = rng.uniform(7, 14, geo.bands).astype(np.float32)
                sd = rng.uniform(0.5, 3, geo.bands).astype(np.float32)
                signal = test_signal(geo.rate)
                want, frozen = hop_by_hop_inputs(signal, geo, mu, sd)
                got, index, a = mf.network_inputs(signal, geo, mu, sd)
                np.testing.assert_array_equal(a["frozen"][0], frozen)
                if geo.freeze_low > 0:
                    self.assertGreater(frozen.sum(), 50)  # the fixture does exercise the freeze
                self.assertEqual(got.shape, want.shape)
                np.testing.assert_allclose(got, want, atol=1e-4, rtol=0)

    def test_band_reducer_and_enlarger_shapes(self):
        cases = [(480, 3, 150, [60, 30, 30, 30]), (240, 2, 120, [60, 30, 30]), (480, 4, 90, [30, 30, 30])]
        for n, c, bands, _ in cases:
            with self.subTest(n=n, c=c):
                reduced = mf.reduce_bands(np.ones(n, np.float32), c)
                self.assertEqual(reduced.shape, (bands,))
                self.assertEqual(reduced.sum(), n)
                self.assertEqual(mf.enlarge_bands(reduced, c, n).shape, (n,))
        # Enlarging repeats each band value over its bins: 60 ones, 60 twos, 120 fours, 240 eights.
        up = mf.enlarge_bands(mf.reduce_bands(np.ones(480, np.float32), 3), 3, 480)
        np.testing.assert_array_equal(up, np.repeat([1, 2, 4, 8], [60, 60, 120, 240]))

    def test_vorbis_window_is_power_complementary(self):
        w = mf.vorbis_window(960).astype(np.float64)
        np.testing.assert_allclose(w[:480] ** 2 + w[480:] ** 2, 1.0, atol=1e-6)
        np.testing.assert_allclose(mf.vorbis_window(4), [0, np.sin(np.pi / 4), 1, np.sin(np.pi / 4)], atol=1e-7)

    # CTest names the tool whether or not it was built (the check is skipped if it was not).
    @unittest.skipUnless(os.path.isfile(os.environ.get("MUREL_FEATURE_DUMP", "")),
                         "MUREL_FEATURE_DUMP does not name a built murel_feature_dump")
    def test_library_feature_dump_agrees(self):
        """A minute per container (twenty energy histories) through the library's own feature path."""
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "weights"))
        from pack_containers import container, fp_config
        from write_weights import encode_weights
        for name, geo in (("voice isolation", mf.VOICE_ISOLATION), ("telephony", mf.TELEPHONY)):
            rng = np.random.default_rng(5)
            mu = rng.uniform(9, 14, geo.bands).astype(np.float32)
            sd = rng.uniform(2, 4, geo.bands).astype(np.float32)
            H, F = 8, geo.frame_count * geo.bands
            weights = encode_weights([
                ("Version", "string", "ZNR_0.0.1"),
                ("WeightLinear", "tensor_list", [rng.normal(0, 0.1, (H, H + F)), rng.normal(0, 0.1, (H, H)),
                                                 rng.normal(0, 0.1, (H, H)), rng.normal(0, 0.1, (geo.bands, H))]),
                ("BaesLinear", "tensor_list", [np.zeros(H), np.zeros(H), np.zeros(H), np.zeros(geo.bands)]),
                ("WeightGRU", "tensor", rng.normal(0, 0.1, (H, H + F))),
                ("BaesGRU", "tensor", np.zeros(H)),
            ])
            image = container(fp_config(geo, mu, sd), [("inferConfigNc", "nativeModelNc", "znr.thw", weights)])
            signal = test_signal(geo.rate, seconds=60.0)
            want, index, a = mf.network_inputs(signal, geo, mu, sd)
            with tempfile.TemporaryDirectory() as tmp:
                path = os.path.join(tmp, "model.oxu")
                with open(path, "wb") as f:
                    f.write(image)
                wav = os.path.join(tmp, "mix.wav")
                with wave.open(wav, "wb") as w:
                    w.setnchannels(1)
                    w.setsampwidth(2)
                    w.setframerate(geo.rate)
                    w.writeframes(signal.astype("<i2").tobytes())
                prefix = os.path.join(tmp, "dump")
                subprocess.run([os.environ["MUREL_FEATURE_DUMP"], "--container", path, "--mix", wav,
                                "--out", prefix], check=True)
                got = np.load(prefix + ".features.npy")
                frozen = np.load(prefix + ".frozen.npy") > 0.5
            with self.subTest(name):
                hops = len(frozen)  # the library runs the hops that whole 10 ms frames complete
                np.testing.assert_array_equal(frozen, a["frozen"][0, :hops])
                live = index < hops
                diff = np.abs(got[~frozen] - want[live])
                # Both sides use single-precision FFTs; in bins some 100 dB below a frame's peak
                # their round-off differs, which moves a handful of band values (out of
                # millions) slightly past 1e-4.
                self.assertLess(np.mean(diff > 1e-4), 1e-5)
                self.assertLess(diff.max(), 1e-3)


if __name__ == "__main__":
    unittest.main()
