"""The package's host conventions: the statistics of a fit, its intervals,
the labelled summary, predictions at one point, columns by name (dicts, and
pandas DataFrames when pandas is installed), pickling and multiprocessing.

Run as  PYTHONPATH=<build>/python /usr/bin/python3 tests/bindings/test_python_package.py
"""

import multiprocessing
import os
import pickle
import re
import threading
import unittest
import warnings

from python_harness import REPO

import numpy as np  # noqa: E402
import tessvar  # noqa: E402

try:
    import pandas as pd
except ImportError:
    pd = None

EPS = np.finfo(float).eps
Z975 = 1.959963984540054  # the normal quantile of 0.975


def data_1d(n=40, seed=3, replicates=False):
    rng = np.random.default_rng(seed)
    x = np.sort(rng.uniform(size=n))
    if replicates:
        x[1::4] = x[0::4][:len(x[1::4])]  # every fourth point twice
    return x, np.sin(2 * np.pi * x) + 0.2 * rng.standard_normal(n)


def data_2d(n=30, seed=5):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 2))
    return x, np.cos(3 * x[:, 0]) * x[:, 1] + 0.05 * rng.standard_normal(n)


def fits():
    """One fit of each kind, by name."""
    x, y = data_1d()
    x2, y2 = data_2d()
    c = np.linspace(-1.0, 1.0, 30)
    X = np.vander(x, 6, increasing=True)
    S = np.diag([0.0, 0.0, 1.0, 1.0, 1.0, 1.0])
    return {"tps 1-D": tessvar.tps(x, y),
            "tps 2-D with a covariate": tessvar.tps(x2, y2, cov=c),
            "partial tps": tessvar.partial_tps(x2, y2, extra=c ** 2),
            "seminorm": tessvar.seminorm(X, y, S, 2)}


class Statistics(unittest.TestCase):

    def check(self, fit, what):
        y, f = fit.y, fit.fitted
        n = len(y)
        self.assertEqual((fit.nobs, fit.lambda_, fit.edf), (n, fit.lam, n - fit.trace), what)
        # The residuals are y - fitted in the input order: their sum of
        # squares is the library's RSS (found in rotated coordinates) to
        # rounding of the responses' size.
        assert_close(self, np.sum(fit.residuals ** 2), fit.rss, 4 * n * EPS * np.sum(y ** 2), what)
        self.assertEqual(fit.sigma2, fit.rss / fit.trace, what)
        assert_close(self, fit.r2, 1.0 - fit.rss / np.sum((y - np.mean(y)) ** 2), 8 * EPS, what)
        self.assertTrue(0.0 < fit.r2 < 1.0, what)
        self.assertTrue(np.array_equal(fit.se, np.sqrt(fit.sigma2 * fit.hat)), what)
        lo, hi = fit.interval(0.95)
        assert_close(self, (hi - lo) / 2.0, Z975 * fit.se, 4 * EPS * np.max(np.abs(f)), what)
        assert_close(self, (hi + lo) / 2.0, f, 4 * EPS * np.max(np.abs(f)), what)

    def test_every_kind_of_fit(self):
        for what, fit in fits().items():
            with self.subTest(what):
                self.check(fit, what)

    def test_collapsed_replicates(self):
        x, y = data_1d(replicates=True)
        fit = tessvar.tps(x, y)
        self.assertLess(fit.nunique, len(x))
        self.check(fit, "replicates")
        # The pure-error sum of squares of the pairs, from the responses.
        groups = {}
        for xi, yi in zip(x, y):
            groups.setdefault(xi, []).append(yi)
        pure = sum(np.sum((np.array(g) - np.mean(g)) ** 2) for g in groups.values())
        assert_close(self, fit.pure_error, pure, 8 * EPS * np.sum(y ** 2), "pure error")
        self.assertIn("pure-error SS", fit.report())

    def test_the_input_arrays_are_left_alone(self):
        x, y = data_1d()
        x0, y0 = x.copy(), y.copy()
        fit = tessvar.tps(x, y)
        self.assertTrue(np.array_equal(x, x0) and np.array_equal(y, y0))
        self.assertTrue(np.array_equal(fit.y, y0))

    def test_without_the_hat_diagonal(self):
        x, y = data_1d()
        fit = tessvar.tps(x, y, hat=False)
        self.assertIsNone(fit.se)
        with self.assertRaisesRegex(ValueError, "hat=True"):
            fit.interval()

    def test_levels_outside_zero_one_are_refused(self):
        fit = fits()["tps 1-D"]
        for level in (0.0, 1.0, -0.5, 95):
            with self.subTest(level=level), self.assertRaises(ValueError):
                fit.interval(level)

    def test_standard_errors_at_new_points_need_posterior(self):
        fit = fits()["tps 1-D"]
        for kw in ("return_std", "se_fit"):
            with self.subTest(kw), self.assertRaisesRegex(ValueError, "posterior=True"):
                fit.predict([0.5], **{kw: True})


class Posterior(unittest.TestCase):
    """predict(x, return_std=True): the posterior standard errors of the C++
    interface, sqrt(sigma2 phi(x)'(X'WX + n lambda S)^-1 phi(x))."""

    def posterior_fits(self):
        x1, y1 = data_1d(replicates=True)
        x2, y2 = data_2d()
        w2 = np.exp(np.sin(1.7 * np.arange(len(y2))))
        return {"tps 1-D replicates": (tessvar.tps(x1, y1, posterior=True), x1.reshape(-1, 1)),
                "tps 2-D": (tessvar.tps(x2, y2, posterior=True), x2),
                "tps 2-D weighted": (tessvar.tps(x2, y2, weights=w2, posterior=True), x2),
                "partial 2-D": (tessvar.partial_tps(x2, y2, posterior=True), x2),
                "partial 2-D weighted": (tessvar.partial_tps(x2, y2, weights=w2, posterior=True), x2)}

    def test_at_the_design_points_the_fits_se(self):
        for what, (fit, x) in self.posterior_fits().items():
            with self.subTest(what):
                self.assertTrue(fit.has_posterior)
                mean, std = fit.predict(x, return_std=True)
                self.assertTrue(np.array_equal(mean, fit.predict(x)), what)
                self.assertLessEqual(np.max(np.abs(std / fit.se - 1.0)), 1e-8, what)

    def test_one_point_and_many_agree(self):
        # One point is a float pair; a block of points is solved at once
        # (a blocked triangular solve: the same figures to rounding).
        for what, (fit, x) in self.posterior_fits().items():
            with self.subTest(what):
                at = 1.3 * x[:6] - 0.15
                mean, std = fit.predict(at, return_std=True)
                for i in range(len(at)):
                    m1, s1 = fit.predict(at[i] if at.shape[1] > 1 else at[i, 0], return_std=True)
                    self.assertIsInstance(s1, float)
                    self.assertLessEqual(abs(m1 - mean[i]), 1e-12 * np.max(np.abs(mean)), what)
                    self.assertLessEqual(abs(s1 / std[i] - 1.0), 1e-12, what)
                # The intervals at new points: mean -/+ z std.
                lo, hi = fit.interval(0.95, at)
                # hi - lo cancels the mean: its rounding is relative to |mean|.
                self.assertTrue(np.allclose((hi - lo) / 2.0, Z975 * std, rtol=4 * EPS,
                                            atol=4 * EPS * np.max(np.abs(mean))), what)
                self.assertTrue(np.allclose((hi + lo) / 2.0, mean, rtol=0,
                                            atol=4 * EPS * np.max(np.abs(mean))), what)

    def test_dense_oracle_on_a_line(self):
        # A cubic smoothing spline (order 2 on a line): the basis [1, x,
        # |x - x_i|^3 / 12] with the constraint T'c = 0 written as c = Q2 w,
        # penalty (E Q2)'Q2 over the distinct points; the posterior
        # covariance (X'X + n lambda S)^-1 solved by numpy.
        x, y = data_1d()
        fit = tessvar.tps(x, y, posterior=True)
        z = fit.points[:, 0]
        t = np.column_stack([np.ones_like(z), z])
        q, _ = np.linalg.qr(t, mode="complete")
        q2 = q[:, 2:]
        kernel = lambda a: np.abs(a[:, None] - z[None, :]) ** 3 / 12.0  # noqa: E731
        basis = lambda a: np.column_stack([np.ones_like(a), a, kernel(a) @ q2])  # noqa: E731
        pen = np.zeros((len(z), len(z)))
        pen[2:, 2:] = q2.T @ kernel(z) @ q2
        xm = basis(x)
        at = np.linspace(-0.1, 1.1, 25)
        phi = basis(at)
        cov = np.linalg.solve(xm.T @ xm + fit.nobs * fit.lam * pen, phi.T)
        dense = np.sqrt(fit.sigma2 * np.sum(phi.T * cov, axis=0))
        self.assertLessEqual(np.max(np.abs(fit.predict(at, return_std=True)[1] / dense - 1.0)), 1e-7)


def kernel_rows(fit, x, design):
    """phi(x) in coef's layout (monomials, then one kernel term per design
    point), column k the fit's predictor with coef e_k."""
    p = design.shape[0] + fit.nnull
    eye = np.eye(p)
    x = np.asarray(x, dtype=float).reshape(len(x), -1)
    return np.column_stack([tessvar._tessvar.predict_tps(x, None, fit.m, design, 0, 0, eye[k])
                            for k in range(p)])


class CoefCovariance(unittest.TestCase):
    """coef_covariance(): the posterior covariance V of coef, whose quadratic
    form at the row phi_i of a design point is se_i^2."""

    def test_the_standard_errors_are_its_quadratic_form(self):
        # (Points in the plane: on a line the cubic kernel's coefficients
        # cancel to ~1e-7 in this quadratic form, whatever computes it.)
        x2, y2 = data_2d(n=60)
        xr = x2.copy()
        xr[1::5] = xr[0::5]  # replicated points share one kernel term
        cases = {"tps 2-D replicates": (tessvar.tps(xr, y2, posterior=True), xr),
                 "partial 2-D": (tessvar.partial_tps(x2, y2, posterior=True), x2),
                 "low-rank 2-D": (tessvar.tps_lowrank(x2, y2, knots=25, hat=True), x2)}
        for what, (fit, x) in cases.items():
            with self.subTest(what):
                V = fit.coef_covariance()
                self.assertEqual(V.shape, (len(fit.coef),) * 2)
                self.assertTrue(np.array_equal(V, fit.vcov))
                phi = kernel_rows(fit, x, fit.points)
                se2 = np.einsum("ij,jk,ik->i", phi, V, phi)
                self.assertLessEqual(np.max(np.abs(se2 / fit.se ** 2 - 1.0)), 1e-6, what)
                k = fit.nnull
                top = fit.coef_covariance(unpenalized_only=True)
                self.assertLessEqual(np.max(np.abs(top - V[:k, :k])),
                                     1e-10 * np.max(np.abs(V[:k, :k])), what)

    def test_seminorm_against_a_dense_inverse(self):
        x, y = data_1d()
        X = np.vander(x, 6, increasing=True)
        S = np.diag([0.0, 0.0, 1.0, 1.0, 1.0, 1.0])
        fit = tessvar.seminorm(X, y, S, 2, posterior=True)
        dense = fit.sigma2 * np.linalg.inv(X.T @ X + fit.nobs * fit.lam * S)
        V = fit.coef_covariance()
        self.assertLessEqual(np.max(np.abs(V - dense)), 1e-8 * np.max(np.abs(dense)))
        mean, std = fit.predict(X, return_std=True)
        self.assertTrue(np.array_equal(mean, fit.predict(X)))
        self.assertLessEqual(np.max(np.abs(std / fit.se - 1.0)), 1e-8)

    def test_needs_what_the_fit_keeps(self):
        x, y = data_2d()
        X = np.vander(x[:, 0], 4, increasing=True)
        for what, fit, needs in (
                ("tps", tessvar.tps(x, y), "posterior=True"),
                ("partial", tessvar.partial_tps(x, y), "posterior=True"),
                ("seminorm", tessvar.seminorm(X, y, np.diag([0.0, 0, 1, 1]), 2), "posterior=True"),
                ("low-rank", tessvar.tps_lowrank(x, y, knots=10), "hat")):
            with self.subTest(what), self.assertRaisesRegex((ValueError, tessvar.TessvarError),
                                                            needs):
                fit.coef_covariance()


def assert_close(tc, got, want, tol, what):
    err = np.max(np.abs(np.asarray(got, dtype=float) - np.asarray(want, dtype=float)))
    tc.assertLessEqual(err, tol, "%s: difference %.3g, allowed %.3g" % (what, err, tol))


class Summary(unittest.TestCase):

    def test_rows_are_labelled_by_what_they_hold(self):
        x, y = data_1d()
        plain = tessvar.tps(x, y)
        truth = tessvar.tps(x, y, truth=np.sin(2 * np.pi * x))
        for fit, loss in ((plain, False), (truth, True)):
            rows = fit.summary_rows()
            self.assertEqual([r[0] for r in rows], ["chosen lambda", "lambda -> 0", "lambda -> inf"])
            self.assertEqual([r[2] for r in rows], ["GCV", "GCV limit", "null-space RSS/(n-k)"])
            self.assertEqual(rows[0][1], fit.log10_nlambda)
            self.assertEqual([r[1] for r in rows[1:]], [None, None])
            self.assertEqual([r[3] for r in rows], list(fit.summary[:, 1]))
            self.assertEqual([r[4] is not None for r in rows], [loss] * 3)
            if loss:
                self.assertEqual([r[4] for r in rows], list(fit.summary[:, 2]))

    def test_the_limit_at_infinity_is_the_null_space_fit(self):
        # lambda -> inf leaves the straight line: its RSS over n - 2.
        x, y = data_1d()
        fit = tessvar.tps(x, y)
        line = np.polyval(np.polyfit(x, y, 1), x)
        want = np.sum((y - line) ** 2) / (len(x) - 2)
        assert_close(self, fit.summary_rows()[2][3], want, 1e-12 * want, "Rinf/(n-k)")

    def test_report(self):
        fit = fits()["tps 2-D with a covariate"]
        text = str(fit)
        for label in ("lambda", "EDF", "GCV", "sigma^2", "R^2", "RSS"):
            self.assertRegex(text, r"(?m)^  %s\s" % re.escape(label))
        inf = [l for l in text.splitlines() if l.strip().startswith("lambda -> inf")][0]
        self.assertNotIn("GCV", inf)
        # No log10(n*lambda) or loss where none was computed.
        self.assertEqual(inf.split()[3], "-")
        self.assertEqual(inf.split()[-1], "-")


class Weights(unittest.TestCase):
    """Observation weights (precisions) and the criterion that chooses lambda."""

    def test_weights_of_one_are_the_unweighted_fit(self):
        x, y = data_2d()
        for method in ("gcv", "reml"):
            plain = tessvar.tps(x, y, method=method)
            ones = tessvar.tps(x, y, weights=np.ones(len(y)), method=method)
            self.assertEqual((ones.lam, ones.gcv, ones.rss), (plain.lam, plain.gcv, plain.rss), method)
            self.assertTrue(np.array_equal(ones.fitted, plain.fitted), method)
            self.assertTrue(np.array_equal(ones.weights, np.ones(len(y))), method)
            self.assertIsNone(plain.weights)

    def test_integer_weights_are_repeated_rows(self):
        # At one n lambda, weight k is the row repeated k times: the
        # objective sum w_i (y_i - f)^2 + n lambda J is the same.
        x, y = data_2d()
        w = np.random.default_rng(7).integers(1, 4, size=len(y)).astype(float)
        k = w.astype(int)
        xr, yr = np.repeat(x, k, axis=0), np.repeat(y, k)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tessvar.TessvarWarning)
            for lnl in (-4.0, -2.0):
                weighted = tessvar.tps(x, y, weights=w, lnlim=(lnl, lnl), ngrid=0)
                repeated = tessvar.tps(xr, yr, lnlim=(lnl, lnl), ngrid=0)
                assert_close(self, np.repeat(weighted.fitted, k), repeated.fitted, 1e-10, lnl)
                assert_close(self, weighted.rss, repeated.rss, 1e-10, lnl)

    def test_weights_by_column_name(self):
        x, y = data_2d()
        w = np.linspace(0.5, 2.0, len(y))
        table = {"a": x[:, 0], "b": x[:, 1], "y": y, "w": w}
        by_name = tessvar.tps(["a", "b"], "y", data=table, weights="w")
        by_value = tessvar.tps(x, y, weights=w)
        self.assertTrue(np.array_equal(by_name.fitted, by_value.fitted))
        self.assertEqual(by_name.lam, by_value.lam)

    def test_bad_weights_are_refused_naming_the_row(self):
        x, y = data_2d()
        n = len(y)
        for bad, text in ((np.r_[np.ones(n - 1), 0.0], "row %d is not positive" % n),
                          (np.r_[1.0, -2.0, np.ones(n - 2)], "row 2 is not positive"),
                          (np.r_[np.ones(3), np.nan, np.ones(n - 4)], "row 4 is not finite"),
                          (np.ones(n - 1), "%d observations but %d weights" % (n, n - 1))):
            with self.assertRaisesRegex(ValueError, text):
                tessvar.tps(x, y, weights=bad)
        with self.assertRaisesRegex(ValueError, "method must be"):
            tessvar.tps(x, y, method="aic")

    def test_the_fit_names_its_criterion(self):
        x, y = data_1d()
        for method in ("gcv", "reml", "ml"):
            fit = tessvar.tps(x, y, method=method)
            self.assertEqual((fit.method, fit.criterion), (method, method))
            self.assertEqual(fit.summary_rows()[0][2], method.upper())
            self.assertRegex(str(fit), r"(?m)^  %s\s" % method.upper())
            self.assertIn("%s=" % method, repr(fit))
        self.assertEqual(tessvar.tps(x, y, method="ml").summary_rows()[1][0], "lower end")

    def test_reml_agrees_with_the_tool(self):
        import json
        import subprocess
        import tempfile
        tool = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
            os.path.abspath(tessvar.__file__)))), "cli", "tessvar")
        if not os.access(tool, os.X_OK):
            self.skipTest("the tool is not beside the package (%s)" % tool)
        x, y = data_2d()
        w = np.linspace(0.5, 2.0, len(y))
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "d.csv")
            np.savetxt(path, np.column_stack([x, y, w]), delimiter=",", header="x1,x2,y,w",
                       comments="", fmt="%.17g")
            for weighted in (False, True):
                args = [tool, "fit", path, "-x", "x1", "x2", "-y", "y", "--method", "reml",
                        "--summary-json", "-"] + (["--weights", "w"] if weighted else [])
                out = json.loads(subprocess.run(args, capture_output=True, text=True,
                                                check=True).stdout)
                fit = tessvar.tps(x, y, method="reml", weights=w if weighted else None)
                self.assertEqual(out["criterion"], "reml")
                self.assertEqual(out["lambda"], fit.lam, weighted)
                self.assertEqual(out["reml"], fit.gcv, weighted)

    def test_weighted_compressions_are_the_weighted_low_rank_fit(self):
        # Rows compressed in two parts with their weights, then fitted, are
        # the weighted low-rank fit of all of them (to the rounding of the
        # fold's order and of the search's last step).
        rng = np.random.default_rng(2)
        x = rng.uniform(size=(200, 2))
        y = np.sin(3 * x[:, 0]) + x[:, 1] + 0.1 * rng.standard_normal(200)
        w = rng.uniform(0.5, 2.0, 200)
        for method in ("gcv", "reml"):
            whole = tessvar.tps_lowrank(x, y, knots=30, weights=w, method=method)
            basis = whole.basis
            part = basis.compress(x[:120], y[:120], weights=w[:120])
            part = basis.compress(x[120:], y[120:], weights=w[120:], into=part)
            fit = basis.fit(part, method=method)
            self.assertEqual((fit.method, whole.method), (method, method))
            assert_close(self, fit.log10_nlambda, whole.log10_nlambda, 1e-6, method)
            assert_close(self, fit.predict(x), whole.predict(x), 1e-6, method)
            self.assertTrue(np.array_equal(whole.weights, w))

    def test_weights_survive_pickling(self):
        x, y = data_1d()
        w = np.linspace(0.5, 2.0, len(y))
        fit = tessvar.tps(x, y, weights=w, method="ml")
        back = pickle.loads(pickle.dumps(fit))
        self.assertTrue(np.array_equal(back.weights, w))
        self.assertEqual((back.method, back.lam), ("ml", fit.lam))


class OnePoint(unittest.TestCase):

    def test_a_number_for_one_point(self):
        for what, fit in fits().items():
            if what == "seminorm":
                continue
            d = fit.d
            x = np.full(d, 0.4) if d > 1 else 0.4
            extra = {}
            if getattr(fit, "ncov", 0):
                extra["cov"] = 0.25
            if getattr(fit, "nextra", 0):
                extra["extra"] = 0.25
            rows = fit.predict(np.full((1, d), 0.4),
                               **{k: np.full(1, v) for k, v in extra.items()})
            with self.subTest(what):
                one = fit.predict(x, **extra)
                self.assertIsInstance(one, float)
                self.assertEqual(rows.shape, (1,))
                self.assertEqual(one, rows[0])

    def test_vectors_in_one_dimension_are_many_points(self):
        fit = fits()["tps 1-D"]
        self.assertEqual(fit.predict([0.1, 0.2, 0.3]).shape, (3,))

    def test_a_point_needs_d_coordinates(self):
        fit = fits()["tps 2-D with a covariate"]
        with self.assertRaisesRegex(ValueError, "2 coordinates"):
            fit.predict([0.1, 0.2, 0.3], cov=0.0)

    def test_seminorm_one_row(self):
        fit = fits()["seminorm"]
        row = np.linspace(0.0, 1.0, fit.coef.shape[0])
        self.assertEqual(fit.predict(row), float(row @ fit.coef))


class ByName(unittest.TestCase):
    """Columns by name from dicts; the same with pandas when it is installed."""

    def setUp(self):
        rng = np.random.default_rng(8)
        n = 30
        self.cols = {"lat": rng.uniform(size=n), "long": rng.uniform(size=n),
                     "cov": rng.uniform(size=n)}
        self.cols["depth"] = np.sin(3 * self.cols["long"]) + self.cols["lat"] ** 2 + 0.1 * self.cols["cov"]
        self.new = {"cov": np.array([0.5, 0.1]), "lat": np.array([0.2, 0.9]),
                    "long": np.array([0.7, 0.3])}

    def reference(self):
        c = self.cols
        fit = tessvar.tps(np.column_stack([c["long"], c["lat"]]), c["depth"], cov=c["cov"])
        return fit, fit.predict(np.column_stack([self.new["long"], self.new["lat"]]),
                                cov=self.new["cov"])

    def check_by_name(self, table, new, frame):
        ref, want = self.reference()
        fit = tessvar.tps(["long", "lat"], "depth", cov="cov", data=table)
        self.assertEqual((fit.columns, fit.cov_columns), (["long", "lat"], ["cov"]))
        self.assertTrue(np.array_equal(fit.coef, ref.coef))
        # A table with its columns in another order: read by name, the
        # covariate too.
        self.assertTrue(np.array_equal(fit.predict(new), want))
        if frame is not None:
            df = frame(self.cols)
            byframe = tessvar.tps(df[["long", "lat"]], df["depth"], cov=df[["cov"]])
            self.assertEqual(byframe.columns, ["long", "lat"])
            self.assertTrue(np.array_equal(byframe.predict(frame(self.new)), want))
            self.assertEqual(byframe.predict(frame({k: v[:1] for k, v in self.new.items()})).shape,
                             (1,))
        with self.assertRaisesRegex(ValueError, r"no column 'long' \(the fit's coordinates are long, lat\)"):
            fit.predict({"lat": new["lat"], "cov": new["cov"]})

    def test_dicts(self):
        self.check_by_name(self.cols, self.new, None)

    def test_frames_by_their_columns_and_to_numpy(self):
        # What the package reads of a pandas DataFrame and Series, without pandas.
        self.check_by_name(Frame(self.cols), Frame(self.new), Frame)

    @unittest.skipIf(pd is None, "pandas is not installed")
    def test_data_frames(self):
        self.check_by_name(pd.DataFrame(self.cols), pd.DataFrame(self.new), pd.DataFrame)

    def test_prediction_by_name(self):
        # (name, the prediction data, the expected outcome): the values of
        # the positional prediction, or the error or warning.
        ref, want = self.reference()
        named = tessvar.tps(Frame(self.cols)[["long", "lat"]], self.cols["depth"],
                            cov=Frame(self.cols)[["cov"]])
        extra = dict(self.new, other=np.array(["a", "b"]), depth=np.zeros(2))
        cases = [("reordered columns", Frame({k: self.new[k] for k in ("lat", "cov", "long")})),
                 ("extra columns ignored, even text", Frame(extra))]
        for what, frame in cases:
            with self.subTest(what):
                self.assertTrue(np.array_equal(named.predict(frame), want))
        with self.assertRaisesRegex(ValueError, "no column 'lat'"):
            named.predict(Frame({"long": self.new["long"], "cov": self.new["cov"]}))
        with self.assertRaisesRegex(ValueError, "no column 'cov'"):
            named.predict(Frame({"long": self.new["long"], "lat": self.new["lat"]}))
        # A fit without names given a table: read by position, with the
        # library's warning.
        frame = Frame({"p": self.new["long"], "q": self.new["lat"]})
        with warnings.catch_warnings(record=True) as w:
            warnings.simplefilter("always")
            got = ref.predict(frame, cov=self.new["cov"])
        self.assertTrue(np.array_equal(got, want))
        hits = [str(x.message) for x in w if x.category is UserWarning]
        self.assertEqual(hits, [tessvar._tessvar.unnamed_fit_warning("coordinates")])
        self.assertIn("read by position", hits[0])

    def test_names_need_a_table(self):
        with self.assertRaisesRegex(TypeError, "data="):
            tessvar.tps(["long", "lat"], "depth")

    def test_positional_arrays_still_work_on_a_named_fit(self):
        fit = tessvar.tps(["long", "lat"], "depth", cov="cov", data=self.cols)
        _, want = self.reference()
        got = fit.predict(np.column_stack([self.new["long"], self.new["lat"]]), cov=self.new["cov"])
        self.assertTrue(np.array_equal(got, want))


class Frame:
    """What the package reads of a DataFrame: columns, to_numpy and columns
    by name (a list of names gives a Frame, one name a Series)."""

    def __init__(self, cols):
        self.cols = dict(cols)
        self.columns = list(self.cols)

    def __getitem__(self, key):
        if isinstance(key, list):
            return Frame({k: self.cols[k] for k in key})
        return Series(key, self.cols[key])

    def to_numpy(self, dtype=None):
        return np.column_stack([self.cols[k] for k in self.columns]).astype(dtype)


class Series:
    def __init__(self, name, values):
        self.name, self.values = name, np.asarray(values)

    def to_numpy(self, dtype=None):
        return self.values if dtype is None else self.values.astype(dtype)


# Run in a fresh interpreter by multiprocessing's spawn start method: the
# fits cross the process boundary by pickle both ways.
def _predict_in_worker(args):
    fit, x = args
    return fit.predict(x)


def _fit_in_worker(args):
    x, y = args
    return tessvar.tps(x, y)


class Pickling(unittest.TestCase):

    FIELDS = ("n", "lam", "gcv", "rss", "trace", "edf", "penalty", "sigma2", "r2", "info",
              "coef", "fitted", "hat", "se", "sv", "grid", "summary", "lnlim", "y", "columns")

    def test_round_trip(self):
        for what, fit in fits().items():
            with self.subTest(what):
                back = pickle.loads(pickle.dumps(fit))
                self.assertIs(type(back), type(fit))
                for name in self.FIELDS:
                    got, want = getattr(back, name), getattr(fit, name)
                    if isinstance(want, np.ndarray):
                        self.assertTrue(np.array_equal(got, want), name)
                    elif isinstance(want, float) and np.isnan(want):
                        self.assertTrue(np.isnan(got), name)
                    else:
                        self.assertEqual(got, want, name)
                if what == "seminorm":
                    X = np.ones((2, fit.coef.shape[0]))
                    self.assertTrue(np.array_equal(back.predict(X), fit.predict(X)))
                    continue
                xnew = np.full((4, fit.d), 0.3)
                kw = {k: np.zeros(4) for k, n in (("cov", getattr(fit, "ncov", 0)),
                                                   ("extra", getattr(fit, "nextra", 0))) if n}
                self.assertTrue(np.array_equal(back.predict(xnew, **kw), fit.predict(xnew, **kw)))

    def test_names_survive_the_round_trip(self):
        cols = {"a": np.linspace(0, 1, 30), "b": np.cos(np.arange(30.0)),
                "z": np.sin(np.arange(30.0))}
        fit = tessvar.tps(["a", "b"], "z", data=cols)
        back = pickle.loads(pickle.dumps(fit))
        self.assertEqual(back.columns, ["a", "b"])
        new = {"b": cols["b"][:5], "a": cols["a"][:5]}
        self.assertTrue(np.array_equal(back.predict(new), fit.predict(new)))

    def test_across_processes(self):
        x, y = data_1d()
        fit = tessvar.tps(x, y)
        xnew = np.linspace(-0.1, 1.1, 25)
        ctx = multiprocessing.get_context("spawn")
        with ctx.Pool(1) as pool:
            pred = pool.map(_predict_in_worker, [(fit, xnew)])[0]
            other = pool.map(_fit_in_worker, [(x, y)])[0]
        self.assertTrue(np.array_equal(pred, fit.predict(xnew)))
        self.assertTrue(np.array_equal(other.coef, fit.coef))
        self.assertTrue(np.array_equal(other.predict(xnew), fit.predict(xnew)))


class Threads(unittest.TestCase):
    """Fits release the GIL: two threads fitting at once give the numbers
    of the same fits one after the other, bit for bit."""

    def test_concurrent_fits_equal_the_serial_ones(self):
        rng = np.random.default_rng(17)
        problems = []
        for seed in range(2):
            x = rng.uniform(size=(400, 2))
            problems.append((x, np.sin(4 * x[:, 0]) * x[:, 1] + 0.1 * rng.standard_normal(400)))
        calls = [lambda x, y: tessvar.tps(x, y),
                 lambda x, y: tessvar.tps_lowrank(x, y, knots=60, hat=True)]
        for call in calls:
            serial = [call(x, y) for x, y in problems]
            got = [None, None]
            start = threading.Barrier(2)

            def run(i):
                start.wait()
                got[i] = call(*problems[i])

            threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            for a, b in zip(got, serial):
                for name in ("coef", "fitted", "hat", "grid"):
                    self.assertTrue(np.array_equal(getattr(a, name), getattr(b, name)), name)
                self.assertEqual(a.lam, b.lam)


try:
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
except ImportError:
    plt = None


@unittest.skipIf(plt is None, "matplotlib is not installed")
class Plots(unittest.TestCase):

    def tearDown(self):
        plt.close("all")

    def test_the_pictures_of_a_fit(self):
        fit1 = fits()["tps 1-D"]
        x2, y2 = data_2d()
        fit2 = tessvar.tps(x2, y2)
        ax = fit1.plot()
        # The data, the curve and the band of the intervals.
        self.assertEqual(len(ax.collections[0].get_offsets()), fit1.n)
        self.assertGreaterEqual(len(ax.lines), 1)
        self.assertEqual(len(ax.collections), 2)
        ax = fit2.plot()
        self.assertTrue(ax.collections, "no filled contours")
        self.assertEqual(len(ax.figure.axes), 2, "no colour bar")
        ax = fit1.plot("gcv")
        line = ax.lines[0]
        self.assertTrue(np.array_equal(line.get_xdata(), fit1.grid[:, 0]))
        self.assertTrue(np.array_equal(line.get_ydata(), fit1.grid[:, 1]))
        fig, given = plt.subplots()
        self.assertIs(fit1.plot(ax=given), given)
        with self.assertRaisesRegex(ValueError, "kind"):
            fit1.plot("histogram")
        with self.assertRaisesRegex(ValueError, "one or two"):
            tessvar.tps(np.random.default_rng(1).uniform(size=(30, 3)), np.arange(30.0)).plot()


class Version(unittest.TestCase):

    def test_the_version_is_the_library_release(self):
        with open(os.path.join(REPO, "CMakeLists.txt"), encoding="utf-8") as fh:
            project = re.search(r"project\(tessvar\s+VERSION\s+([0-9.]+)", fh.read()).group(1)
        self.assertEqual(tessvar.__version__, project)
        with open(os.path.join(REPO, "include", "tessvar.h"), encoding="utf-8") as fh:
            header = fh.read()
        parts = [re.search(r"#\s*define\s+TESSVAR_VERSION_%s\s+(\d+)" % k, header)
                 for k in ("MAJOR", "MINOR", "PATCH")]
        if all(parts):
            self.assertEqual(".".join(p.group(1) for p in parts), project)


if __name__ == "__main__":
    unittest.main(verbosity=2)
