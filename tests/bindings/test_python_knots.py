"""The knot rules of the low-rank fit through the package: choose_knots gives
the fit's knots for every rule and seed, the density rule in its two steps
(keys of row positions, knots from the sample as a set), seeds, the
farthest-point rule of earlier releases, bad arguments; the Dask fit on
Dask's local scheduler chooses the single-machine knots bit for bit and
gives its fit at one lambda whatever the partitions; progress bars and
callbacks.

Run as  PYTHONPATH=<build>/python /usr/bin/python3 tests/bindings/test_python_knots.py
"""

import contextlib
import io
import sys
import threading
import unittest
import warnings

import python_harness  # noqa: F401

import numpy as np

import tessvar  # noqa: E402

try:
    import dask
    import dask.array as da
    import tessvar.dask  # noqa: F401
except ImportError:
    dask = None
needs_dask = unittest.skipIf(dask is None, "Dask is not available: install python3-dask")

# Smooth rows on 20 knots choose lambda at the lower end of the search
# interval; that warning is not what these tests are about.
warnings.filterwarnings("ignore", category=tessvar.TessvarWarning)

K = 20
# More rows than the density rule's least sample, so that the sample is a
# proper subset and the seed matters.
N_BIG = tessvar.DEFAULT_KNOT_SAMPLE + 5000


def rows(n, seed=7):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 2))
    y = np.sin(4 * x[:, 0]) * x[:, 1] + 0.1 * rng.standard_normal(n)
    return x, y


def rel(got, want):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    return float(np.max(np.abs(got - want)) / np.max(np.abs(want)))


@contextlib.contextmanager
def captured_stderr():
    old, sys.stderr = sys.stderr, io.StringIO()
    try:
        yield sys.stderr
    finally:
        sys.stderr = old


class KnotRules(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.x, cls.y = rows(N_BIG)

    def test_choose_knots_gives_the_fits_knots(self):
        for rule, seed in [("density", 0), ("density", 7), ("density", 2**64 - 1),
                           ("farthest_point", 0)]:
            with self.subTest(rule=rule, seed=seed):
                fit = tessvar.tps_lowrank(self.x, self.y, knots=K, knot_rule=rule, seed=seed)
                knots = tessvar.choose_knots(self.x, K, rule, seed)
                self.assertEqual(knots.shape, (K, 2))
                self.assertTrue(np.array_equal(fit.knots, knots))
        # The default rule is the density rule with seed 0.
        self.assertTrue(np.array_equal(tessvar.tps_lowrank(self.x, self.y, knots=K).knots,
                                       tessvar.choose_knots(self.x, K, "density", 0)))

    def test_seeds(self):
        a, b = (tessvar.choose_knots(self.x, K, seed=s) for s in (0, 1))
        self.assertFalse(np.array_equal(a, b))
        self.assertTrue(np.array_equal(a, tessvar.choose_knots(self.x, K, seed=0)))
        # numpy integers are seeds too; the largest seed is a seed.
        self.assertTrue(np.array_equal(tessvar.choose_knots(self.x, K, seed=np.uint64(1)), b))
        # With no more rows than the sample, the sample is every row and
        # the seed does not matter.
        small = self.x[:3000]
        self.assertTrue(np.array_equal(tessvar.choose_knots(small, K, seed=0),
                                       tessvar.choose_knots(small, K, seed=12345)))

    def test_the_density_rule_in_two_steps(self):
        n, seed = self.x.shape[0], 11
        keys = tessvar.knot_sample_keys(seed, 0, n)
        self.assertEqual(keys.dtype, np.uint64)
        self.assertEqual(len(np.unique(keys)), n)
        # A key depends on the row's position only: any part gives the
        # same keys as the whole.
        self.assertTrue(np.array_equal(tessvar.knot_sample_keys(seed, 9000, 777), keys[9000:9777]))
        self.assertFalse(np.array_equal(tessvar.knot_sample_keys(seed + 1, 0, 100), keys[:100]))
        for args, want in [((n, K), tessvar.DEFAULT_KNOT_SAMPLE), ((n, 3000), n),
                           ((n, K, 100), 200), ((50, K, 100), 50)]:
            self.assertEqual(tessvar.knot_sample_size(*args), want, args)
        size = tessvar.knot_sample_size(n, K)
        sample = self.x[np.argsort(keys)[:size]]
        want = tessvar.choose_knots(self.x, K, seed=seed)
        self.assertTrue(np.array_equal(tessvar.knots_from_sample(sample, K), want))
        # The sample as a set: its order does not matter.
        shuffled = sample[np.random.default_rng(2).permutation(size)]
        self.assertTrue(np.array_equal(tessvar.knots_from_sample(shuffled, K), want))
        # The least sample size reaches choose_knots.
        small = self.x[np.argsort(keys)[:200]]
        self.assertTrue(np.array_equal(tessvar.choose_knots(self.x, K, seed=seed, sample=100),
                                       tessvar.knots_from_sample(small, K)))

    def test_farthest_point_is_the_rule_of_earlier_releases(self):
        x, y = self.x[:2000], self.y[:2000]
        earlier = tessvar._tessvar.choose_knots(x, K)  # the two-argument call
        self.assertTrue(np.array_equal(tessvar.choose_knots(x, K, "farthest_point"), earlier))
        self.assertTrue(np.array_equal(tessvar.choose_knots(x, K, knot_rule="farthest_point",
                                                            seed=99), earlier))
        self.assertFalse(np.array_equal(tessvar.choose_knots(x, K), earlier))
        fit = tessvar.tps_lowrank(x, y, knots=K, knot_rule="farthest_point")
        self.assertTrue(np.array_equal(fit.coef, tessvar.tps_lowrank(x, y, knots=earlier).coef))
        # Both rules cap the count at the distinct points.
        grid = np.array([[i, j] for i in range(4) for j in range(4)] * 3, dtype=float)
        for rule in tessvar.KNOT_RULES:
            self.assertEqual(tessvar.choose_knots(grid, 50, rule).shape, (16, 2), rule)

    def test_the_density_rule_follows_the_rows(self):
        # Nine rows in ten in a small square, the rest spread over a square
        # 100 times its area: the density rule puts most knots in the small
        # square, farthest-point selection few.
        rng = np.random.default_rng(3)
        x = np.vstack([10 * rng.uniform(size=(400, 2)), 4.5 + rng.uniform(size=(3600, 2))])
        share = {}
        for rule in tessvar.KNOT_RULES:
            k = tessvar.choose_knots(x, 40, rule)
            share[rule] = np.all((k >= 4.5) & (k <= 5.5), axis=1).mean()
        self.assertGreater(share["density"], 0.6)
        self.assertLess(share["farthest_point"], 0.2)

    def test_bad_arguments(self):
        rules = 'knot_rule must be "density" or "farthest_point"'
        cases = [(dict(knot_rule="dense"), ValueError, rules),
                 (dict(knot_rule=None), ValueError, "knot_rule"),
                 (dict(seed=-1), ValueError, r"seed must be a whole number 0 <= seed < 2\*\*64"),
                 (dict(seed=2**64), ValueError, "seed"),
                 (dict(seed=1.5), TypeError, "seed"),
                 (dict(seed=True), TypeError, "seed")]
        x, y = self.x[:500], self.y[:500]
        for kw, exc, msg in cases:
            with self.subTest(**kw):
                with self.assertRaisesRegex(exc, msg):
                    tessvar.tps_lowrank(x, y, knots=K, **kw)
                with self.assertRaisesRegex(exc, msg):
                    tessvar.choose_knots(x, K, **kw)
        with self.assertRaisesRegex(ValueError, "count must be 0 or more"):
            tessvar.knot_sample_keys(0, 0, -1)
        with self.assertRaisesRegex(ValueError, "not finite"):
            tessvar.knots_from_sample(np.array([[0.0, 1.0], [np.nan, 2.0]]), 2)


class Progress(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.x, cls.y = rows(3000)

    def fit(self, **kw):
        return tessvar.tps_lowrank(self.x, self.y, knots=K, hat=True, block=500, **kw)

    def test_a_callback_sees_each_block_of_each_pass(self):
        calls = []
        fit = self.fit(progress=lambda *a: calls.append(a))
        want = [(p, 500 * i, 3000) for p in ("folding rows", "hat pass") for i in range(1, 7)]
        self.assertEqual(calls, want)
        self.assertTrue(np.array_equal(fit.coef, self.fit(progress=False).coef))
        # The passes of the parts: a compression and a hat pass.
        calls.clear()
        fit.basis.compress(self.x, self.y, block=1000, progress=lambda *a: calls.append(a))
        fit.hat_pass(self.x, block=1500, progress=lambda *a: calls.append(a))
        self.assertEqual(calls, [("folding rows", 1000, 3000), ("folding rows", 2000, 3000),
                                 ("folding rows", 3000, 3000), ("hat pass", 1500, 3000),
                                 ("hat pass", 3000, 3000)])

    def test_the_bar_is_drawn_on_stderr_when_asked(self):
        with captured_stderr() as err:
            self.fit(progress=True)
        text = err.getvalue()
        for pass_ in ("folding rows", "hat pass"):
            self.assertIn(pass_, text)
        self.assertEqual(text.count("100% 3000/3000 rows\n"), 2)
        for progress in (False, None):  # None: not a terminal, too few rows
            with captured_stderr() as err:
                self.fit(progress=progress)
            self.assertEqual(err.getvalue(), "", progress)
        with self.assertRaisesRegex(TypeError, "progress must be"):
            self.fit(progress="yes")

    def test_a_fit_on_threads_reports_on_the_calling_thread(self):
        # Enough rows for two threads (one per four blocks): the calling
        # thread reports (taking the GIL) while the other folds; the bar
        # ends each pass once.
        n = 9 * tessvar.DEFAULT_BLOCK
        x, y = rows(n)
        seen = []
        fit = tessvar.tps_lowrank(x, y, knots=K, hat=True, progress=lambda *a: seen.append(
            (a, threading.get_ident())))
        self.assertEqual({t for _, t in seen}, {threading.get_ident()})
        for pass_ in ("folding rows", "hat pass"):
            done = [a[1] for a, _ in seen if a[0] == pass_]
            self.assertEqual(done, sorted(done))
            self.assertEqual(done[-1], n)
        self.assertTrue(np.array_equal(fit.coef, tessvar.tps_lowrank(x, y, knots=K, hat=True).coef))
        with captured_stderr() as err:
            tessvar.tps_lowrank(x, y, knots=K, hat=True, progress=True)
        self.assertEqual(err.getvalue().count("\n"), 2)

    def test_an_exception_of_the_callback_ends_the_fit(self):
        def stop(pass_, done, total):
            if pass_ == "hat pass":
                raise KeyError("enough")

        with self.assertRaisesRegex(KeyError, "enough"):
            self.fit(progress=stop)
        self.assertEqual(self.fit(progress=False).n, 3000)  # still usable


@needs_dask
class OnDask(unittest.TestCase):
    """The Dask fit on the local threaded scheduler."""

    @classmethod
    def setUpClass(cls):
        cls.x, cls.y = rows(N_BIG, seed=5)

    def dask_fit(self, chunks, **kw):
        with dask.config.set(scheduler="threads"), warnings.catch_warnings():
            warnings.simplefilter("ignore", tessvar.TessvarWarning)
            return tessvar.dask.tps_lowrank(da.from_array(self.x, chunks=(chunks, 2)),
                                            da.from_array(self.y, chunks=chunks), **kw)

    def test_the_density_rule_gives_the_single_machine_knots_and_fit(self):
        seed = 9
        ref = tessvar.tps_lowrank(self.x, self.y, knots=K, seed=seed)
        lim = (ref.log10_nlambda,) * 2
        ref = tessvar.tps_lowrank(self.x, self.y, knots=K, seed=seed, lnlim=lim)
        for chunks in [(N_BIG,), (7000, 1, 12999, 5000), (3000,) * 8 + (1000,)]:
            with self.subTest(partitions=len(chunks)):
                fit = self.dask_fit(chunks, knots=K, seed=seed, lnlim=lim)
                self.assertTrue(np.array_equal(fit.knots, ref.knots))
                self.assertEqual(fit.log10_nlambda, ref.log10_nlambda)
                self.assertLessEqual(rel(fit.coef, ref.coef), 1e-10)
                self.assertLessEqual(abs(fit.gcv / ref.gcv - 1), 1e-10)
                with dask.config.set(scheduler="threads"):
                    self.assertLessEqual(rel(fit.fitted.compute(), ref.fitted), 1e-10)

    def test_the_sample_size_and_seed_reach_the_partitions(self):
        want = tessvar.choose_knots(self.x, K, seed=4, sample=120)
        for chunks in [(N_BIG,), (31, 9000, 15969)]:
            fit = self.dask_fit(chunks, knots=K, seed=4, sample=120)
            self.assertTrue(np.array_equal(fit.knots, want), chunks)
        other = self.dask_fit((5000,) * 5, knots=K, seed=5, sample=120)
        self.assertFalse(np.array_equal(other.knots, want))

    def test_farthest_point_selection_over_the_sample_of_earlier_releases(self):
        mask = tessvar.dask.sample_rows(0, N_BIG, N_BIG, seed=4, sample=300)
        want = tessvar.choose_knots(self.x[mask], K, "farthest_point")
        for chunks in [(N_BIG,), (31, 9000, 15969)]:
            fit = self.dask_fit(chunks, knots=K, seed=4, sample=300, knot_rule="farthest_point")
            self.assertTrue(np.array_equal(fit.knots, want), chunks)
        with self.assertRaisesRegex(ValueError, "knot_rule"):
            self.dask_fit((N_BIG,), knots=K, knot_rule="uniform")

    def test_progress_on_the_local_scheduler(self):
        with captured_stderr() as err:
            self.dask_fit((10000, 15000), knots=K, progress=True)
        self.assertIn("Completed", err.getvalue())
        with captured_stderr() as err:
            self.dask_fit((10000, 15000), knots=K, progress=False)
        self.assertEqual(err.getvalue(), "")


class Threads(unittest.TestCase):
    """threads= reaches every fit: a full-rank fit's lambda does not move
    with OpenBLAS's threads beyond rounding, a low-rank fit on 3 threads
    is the 1-thread fit to rounding, and a negative count is refused."""

    def test_threads_reach_the_fits(self):
        r = np.random.default_rng(4)
        x = r.uniform(size=(300, 2))
        y = np.sin(3 * x[:, 0]) + 0.1 * r.standard_normal(300)
        a, b = tessvar.tps(x, y), tessvar.tps(x, y, threads=2)
        # Rounding moves the minimizer of a flat criterion by about sqrt(eps).
        self.assertAlmostEqual(b.lam / a.lam, 1.0, delta=1e-6)
        one = tessvar.tps_lowrank(x, y, knots=30, threads=1)
        three = tessvar.tps_lowrank(x, y, knots=30, threads=3)
        self.assertLessEqual(np.max(np.abs(three.fitted - one.fitted)), 1e-10 * np.max(np.abs(one.fitted)))
        for call in (lambda: tessvar.tps(x, y, threads=-1), lambda: tessvar.tps_lowrank(x, y, knots=30, threads=-2)):
            with self.assertRaisesRegex(ValueError, "threads"):
                call()


if __name__ == "__main__":
    unittest.main(verbosity=2)
