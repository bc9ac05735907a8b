"""The Python binding's low-rank thin plate fits on knots: with every
distinct point a knot they are the full-rank fit; the row compression does
not depend on the block size nor on how the rows are split; bad input names
its cause; prediction, the hat pass and pickling.

Run as  PYTHONPATH=<build>/python /usr/bin/python3 tests/bindings/test_python_lowrank.py
"""

import pickle
import unittest
import warnings

import python_harness  # noqa: F401

import numpy as np  # noqa: E402
import tessvar  # noqa: E402


def rel(got, want):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    return float(np.max(np.abs(got - want)) / max(np.max(np.abs(want)), 1e-300))


def data(n=40, d=2, seed=5, ncov=0):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, d))
    if d == 1:
        # Spread out: the kernel coefficients of two very close points in
        # one dimension are ill-conditioned.
        x = (np.arange(n)[:, None] + 0.5 * x) / n
    y = np.cos(3 * x[:, 0]) * (x[:, -1] + 0.5) + 0.2 * rng.standard_normal(n)
    cov = rng.standard_normal((n, ncov)) if ncov else None
    if ncov:
        y = y + cov @ np.arange(1.0, ncov + 1.0)
    return x, y, cov


def pinned(log10_nlambda):
    """A search interval of one point: the fit at that lambda (the library
    warns that the minimum lies at the end of the interval)."""
    return (log10_nlambda, log10_nlambda)


def quiet(fn, *args, **kw):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tessvar.TessvarWarning)
        return fn(*args, **kw)


class FullRank(unittest.TestCase):
    """Every distinct design point a knot: the full-rank fit of dtpss_ (the
    same criterion search, and at the same lambda the same fit).  Without
    covariates: with them the low-rank columns outnumber the points."""

    CASES = {"1-D": dict(d=1), "2-D": dict(d=2), "3-D": dict(d=3)}

    def test_equals_the_full_rank_fit(self):
        for what, case in self.CASES.items():
            with self.subTest(what):
                x, y, _ = data(n=36, **case)
                full = tessvar.tps(x, y)
                low = tessvar.tps_lowrank(x, y, knots=len(y))
                self.assertEqual(low.nknot, len(y))
                self.assertLessEqual(abs(low.log10_nlambda - full.log10_nlambda), 1e-6, what)
                lim = pinned(full.log10_nlambda)
                low = quiet(tessvar.tps_lowrank, x, y, knots=len(y), hat=True, lnlim=lim)
                full = quiet(tessvar.tps, x, y, lnlim=lim)
                self.assertLessEqual(rel(low.fitted, full.fitted), 1e-9, what)
                self.assertLessEqual(rel(low.hat, full.hat), 1e-9, what)
                self.assertLessEqual(abs(low.edf - full.edf), 1e-9 * full.edf, what)
                self.assertLessEqual(abs(low.gcv - full.gcv), 1e-9 * full.gcv, what)
                self.assertLessEqual(abs(low.rss - full.rss), 1e-9 * full.rss, what)
                # The coefficients at the knots are those at the same points
                # of the full-rank fit.
                nfix = full.nnull
                order = [int(np.nonzero((full.points == k).all(axis=1))[0][0])
                         for k in low.knots]
                self.assertLessEqual(rel(low.coef[:nfix], full.coef[:nfix]), 1e-9, what)
                self.assertLessEqual(rel(low.coef[nfix:], full.coef[nfix:][order]), 1e-9, what)
                xnew, _, _ = data(n=9, seed=11, **case)
                self.assertLessEqual(rel(low.predict(xnew), full.predict(xnew)), 1e-9, what)
                self.assertLessEqual(rel(low.se, full.se), 1e-9, what)


class Compression(unittest.TestCase):

    def setUp(self):
        self.x, self.y, self.cov = data(n=150, ncov=1, seed=9)
        self.knots = tessvar.choose_knots(self.x, 25)
        self.basis = tessvar.KnotBasis(self.knots)

    def fits(self, lnlim=None):
        out = {}
        for block in (1, 7, 4096):
            out["block %d" % block] = quiet(tessvar.tps_lowrank,
                                            self.x, self.y, self.cov, knots=self.knots,
                                            block=block, hat=True, lnlim=lnlim)
        return out

    def test_block_size_changes_nothing_but_rounding(self):
        # The criterion search ends within its tolerance, which rounding can
        # move; at one lambda the fits agree to rounding.
        searched = self.fits()
        ref = searched.pop("block 4096")
        for what, fit in searched.items():
            self.assertLessEqual(abs(fit.log10_nlambda - ref.log10_nlambda), 1e-6, what)
        fits = self.fits(lnlim=pinned(ref.log10_nlambda))
        ref = fits.pop("block 4096")
        for what, fit in fits.items():
            with self.subTest(what):
                for field in ("coef", "beta", "fitted", "hat"):
                    self.assertLessEqual(rel(getattr(fit, field), getattr(ref, field)), 1e-12,
                                         field)

    def test_combined_parts_equal_the_whole(self):
        whole = self.basis.compress(self.x, self.y, self.cov)
        cuts = [0, 3, 60, 61, 150]
        parts = [self.basis.compress(self.x[a:b], self.y[a:b], self.cov[a:b], block=16)
                 for a, b in zip(cuts, cuts[1:])]
        empty = tessvar.Compression(self.basis, whole.ncov)
        tree = parts[0].combine(parts[1]).combine(empty.combine(parts[2].combine(parts[3])))
        self.assertEqual((tree.nobs, whole.nobs, parts[0].nobs), (150, 150, 3))
        # The triangles agree up to the signs of their rows.
        sign = np.sign(np.diag(whole.rfac)) * np.sign(np.diag(tree.rfac))
        self.assertLessEqual(rel(sign[:, None] * np.triu(tree.rfac), np.triu(whole.rfac)), 1e-12)
        # Continuing a compression is combining with the rest.
        cont = self.basis.compress(self.x[60:], self.y[60:], self.cov[60:],
                                   into=self.basis.compress(self.x[:60], self.y[:60],
                                                            self.cov[:60]))
        ref = self.basis.fit(whole)
        lim = pinned(ref.log10_nlambda)
        ref = quiet(self.basis.fit, whole, lnlim=lim)
        for fit in (self.basis.fit(tree), self.basis.fit(cont)):
            self.assertLessEqual(abs(fit.log10_nlambda - ref.log10_nlambda), 1e-6)
        for fit in (quiet(self.basis.fit, tree, lnlim=lim), quiet(self.basis.fit, cont, lnlim=lim)):
            self.assertLessEqual(rel(fit.coef, ref.coef), 1e-12)
        # Compressions pickle.
        again = pickle.loads(pickle.dumps(tree))
        self.assertTrue(np.array_equal(again.rfac, tree.rfac) and again.nobs == tree.nobs)

    def test_fit_of_a_compression_and_its_hat_pass(self):
        full = tessvar.tps_lowrank(self.x, self.y, self.cov, knots=self.knots, hat=True)
        fit = self.basis.fit(self.basis.compress(self.x, self.y, self.cov), hat=True)
        self.assertIsNone(fit.fitted)
        self.assertIsNone(fit.residuals)
        self.assertEqual((fit.n, fit.nknot, fit.ncov), (150, 25, 1))
        # R^2 from the factor alone (its first column is the constant).
        self.assertLessEqual(abs(fit.r2 - full.r2), 1e-12)
        fitted, hat, se = fit.hat_pass(self.x[10:40], self.cov[10:40], block=7)
        self.assertLessEqual(rel(fitted, full.fitted[10:40]), 1e-12)
        self.assertLessEqual(rel(hat, full.hat[10:40]), 1e-12)
        self.assertTrue(np.array_equal(se, np.sqrt(fit.sigma2 * hat)))
        # The hat diagonal sums to the fit's degrees of freedom.
        self.assertLessEqual(abs(np.sum(full.hat) - full.edf), 1e-9 * full.edf)
        # Without the factor there is no hat pass.
        with self.assertRaisesRegex(ValueError, "needs the hat factor"):
            self.basis.fit(self.basis.compress(self.x, self.y, self.cov)).hat_pass(
                self.x, self.cov)


class BadInput(unittest.TestCase):

    def setUp(self):
        self.x, self.y, _ = data(n=40)

    def assertLibraryError(self, routine, code, call, *located):
        with self.assertRaises(tessvar.TessvarError) as cm:
            call()
        err = cm.exception
        self.assertEqual((err.routine, err.code), (routine, code), str(err))
        self.assertNotIn("is not in", err.sentence)  # a sentence of the table
        for text in located:
            self.assertIn(text, str(err))
        return err

    def test_knots_the_library_refuses(self):
        x, y = self.x, self.y
        line = np.column_stack([np.linspace(0, 1, 6), np.linspace(0, 1, 6)])
        twice = np.vstack([x[:10], x[3:4]])
        cases = {
            "fewer than M + 1 knots": (lambda: tessvar.tps_lowrank(x, y, knots=3), "dtpkn", 2),
            "duplicate knots": (lambda: tessvar.tps_lowrank(x, y, knots=twice), "dtpkn", 5),
            "knots on one line": (lambda: tessvar.KnotBasis(line), "dtpkn", 6),
            "fewer observations than coefficients":
                (lambda: tessvar.tps_lowrank(x[:12], y[:12], knots=x[:20]), "dtplr", 5),
        }
        for what, (call, routine, code) in cases.items():
            with self.subTest(what):
                self.assertLibraryError(routine, code, call)

    def test_values_that_are_not_finite_are_located(self):
        # Refused before any library call, with the row and column counted
        # from 1, whatever the block size.
        knots = self.x[:15]
        for arg, row, col, named in (("x", 17, 1, "design point row 18, column 2"),
                                     ("y", 33, 0, "response entry 34"),
                                     ("cov", 5, 0, "covariate row 6, column 1")):
            x, y, cov = self.x.copy(), self.y.copy(), np.linspace(0, 1, 40)
            {"x": x, "y": y.reshape(-1, 1), "cov": cov.reshape(-1, 1)}[arg][row, col] = np.nan
            for block in (1, 16):
                with self.subTest(arg=arg, block=block):
                    with self.assertRaisesRegex(ValueError, named + " is not finite"):
                        tessvar.tps_lowrank(x, y, cov, knots=knots, block=block)
                    basis = tessvar.KnotBasis(knots)
                    with self.assertRaisesRegex(ValueError, named + " is not finite"):
                        basis.compress(x, y, cov, block=block)
        # Knots chosen from points one of which is not finite.
        x = self.x.copy()
        x[21, 0] = np.inf
        with self.assertRaisesRegex(ValueError, "design point row 22, column 1 is not finite"):
            tessvar.tps_lowrank(x, self.y)
        bad = self.x[:12].copy()
        bad[4, 1] = np.nan
        with self.assertRaisesRegex(ValueError, "knot row 5, column 2 is not finite"):
            tessvar.KnotBasis(bad)

    def test_shapes(self):
        x, y = self.x, self.y
        basis = tessvar.KnotBasis(x[:15])
        cases = {
            "x with a third column": lambda: basis.compress(np.hstack([x, x[:, :1]]), y),
            "y of another length": lambda: tessvar.tps_lowrank(x, y[:-1]),
            "cov of another length": lambda: tessvar.tps_lowrank(x, y, np.ones(39)),
            "knots in another dimension": lambda: tessvar.tps_lowrank(x, y, knots=x[:15, :1]),
            "combine of other sizes": lambda: basis.compress(x, y).combine(
                basis.compress(x, y, np.ones(40))),
            "block of no rows": lambda: basis.compress(x, y, block=0),
        }
        for what, call in cases.items():
            with self.subTest(what), self.assertRaises(ValueError):
                call()


class Prediction(unittest.TestCase):

    def test_predict_pickle_and_names(self):
        x, y, cov = data(n=60, ncov=1, seed=2)
        fit = tessvar.tps_lowrank(x, y, cov, knots=20)
        self.assertEqual(fit.nknot, 20)
        self.assertIsNone(fit.hat)
        self.assertIsNone(fit.se)
        # The fitted values are the predictions at the design points.
        self.assertLessEqual(rel(fit.predict(x, cov), fit.fitted), 1e-14)
        self.assertLessEqual(np.max(np.abs(np.sum(fit.residuals ** 2) - fit.rss)),
                             1e-10 * fit.rss)
        one = fit.predict(x[3], cov[3])
        self.assertIsInstance(one, float)
        self.assertEqual(one, fit.predict(x[3:4], cov[3:4])[0])
        with self.assertRaisesRegex(ValueError, "hat=True"):
            fit.predict(x[:2], cov[:2], return_std=True)
        again = pickle.loads(pickle.dumps(fit))
        self.assertTrue(np.array_equal(again.predict(x, cov), fit.predict(x, cov)))
        self.assertIn("Low-rank thin plate", fit.report())
        # Columns by name: prediction reads them by name, in any order.
        table = {"b": x[:, 1], "a": x[:, 0], "c": cov[:, 0], "z": y}
        named = tessvar.tps_lowrank(["a", "b"], "z", "c", data=table, knots=20)
        self.assertEqual((named.columns, named.cov_columns), (["a", "b"], ["c"]))
        self.assertTrue(np.array_equal(named.predict(table), fit.predict(x, cov)))

    def test_chosen_knots(self):
        x, _, _ = data(n=80, seed=4)
        knots = tessvar.choose_knots(x, 12)
        self.assertEqual(knots.shape, (12, 2))
        self.assertTrue(np.array_equal(knots, tessvar.choose_knots(x, 12)))
        rows = [np.nonzero((x == k).all(axis=1))[0] for k in knots]
        self.assertTrue(all(len(r) == 1 for r in rows))
        self.assertEqual(len({int(r[0]) for r in rows}), 12)
        # The default count is capped at the distinct points.
        few = np.repeat(x[:7], 3, axis=0)
        fit = tessvar.tps_lowrank(few, np.arange(21.0))
        self.assertEqual(fit.nknot, 7)


if __name__ == "__main__":
    unittest.main(verbosity=2)
