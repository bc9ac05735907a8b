"""The scikit-learn estimator tessvar.sklearn.ThinPlateRegressor: the fits
of tessvar.tps and tessvar.tps_lowrank bit for bit; scikit-learn's own
validation messages (NaN and infinity, feature counts and names, one
sample, a 2-D y); clone, pickling, Pipeline, cross_val_score and
GridSearchCV against the same computations done by hand; check_estimator
with the checks a thin plate spline cannot pass skipped for their reasons;
``import tessvar`` without scikit-learn.  Skipped without python3-sklearn.

Run as  PYTHONPATH=<build>/python /usr/bin/python3 tests/bindings/test_python_sklearn.py
"""

import inspect
import pickle
import subprocess
import sys
import unittest
import warnings

import python_harness  # noqa: F401

try:
    import sklearn  # noqa: F401
    from sklearn.base import clone
    from sklearn.exceptions import DataConversionWarning, SkipTestWarning
    from sklearn.model_selection import GridSearchCV, KFold, cross_val_score
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler
    from sklearn.utils.estimator_checks import check_estimator
except ImportError as exc:
    print("scikit-learn is not available to %s (%s): install python3-sklearn"
          % (sys.executable, exc))
    sys.exit(77)
try:
    import pandas as pd
except ImportError:
    pd = None

import numpy as np  # noqa: E402

import tessvar  # noqa: E402
from tessvar.sklearn import ThinPlateRegressor  # noqa: E402

HAS_WEIGHTS = "weights" in inspect.signature(tessvar.tps).parameters


def data(n=60, d=2, seed=3):
    rng = np.random.default_rng(seed)
    X = rng.uniform(size=(n, d))
    y = np.sin(4 * X[:, 0]) + X[:, -1] ** 2 + 0.1 * rng.standard_normal(n)
    return X, y


class Table:
    """A table with column names and no pandas: what scikit-learn reads
    feature names from (columns) and values from (__array__)."""

    def __init__(self, values, columns):
        self.values = np.asarray(values)
        self.columns = list(columns)
        self.shape = self.values.shape

    def __array__(self, dtype=None):
        return self.values if dtype is None else self.values.astype(dtype)

    def __len__(self):
        return self.shape[0]


class TheFits(unittest.TestCase):
    """The estimator is the library's fit of the same rows."""

    def test_full_and_low_rank_fits_are_tessvars(self):
        X, y = data(d=2)
        Xn = data(n=15, d=2, seed=9)[0]
        cases = [({}, lambda: tessvar.tps(X, y)),
                 ({"order": 3}, lambda: tessvar.tps(X, y, m=3)),
                 ({"ngrid": 5, "lnlim": (-6.0, 0.0)},
                  lambda: tessvar.tps(X, y, ngrid=5, lnlim=(-6.0, 0.0))),
                 ({"knots": 15}, lambda: tessvar.tps_lowrank(X, y, knots=15)),
                 ({"knots": X[:12]}, lambda: tessvar.tps_lowrank(X, y, knots=X[:12])),
                 ({"knots": 15, "knot_rule": "farthest_point"},
                  lambda: tessvar.tps_lowrank(X, y, knots=15, knot_rule="farthest_point"))]
        for params, direct in cases:
            with self.subTest(params=sorted(params)):
                reg = ThinPlateRegressor(**params).fit(X, y)
                ref = direct()
                self.assertEqual(reg.lambda_, ref.lambda_)
                self.assertEqual(reg.edf_, ref.edf)
                self.assertEqual(type(reg.fit_), type(ref))
                np.testing.assert_array_equal(reg.predict(Xn), ref.predict(Xn))
                self.assertEqual(reg.n_features_in_, 2)
                # score is R^2, which the library reports for the training data.
                self.assertAlmostEqual(reg.score(X, y), ref.r2, places=12)

    def test_score_is_r2_on_new_data(self):
        X, y = data(n=80)
        reg = ThinPlateRegressor().fit(X[:60], y[:60])
        f, t = reg.predict(X[60:]), y[60:]
        self.assertAlmostEqual(reg.score(X[60:], t),
                               1 - np.sum((t - f) ** 2) / np.sum((t - t.mean()) ** 2), places=12)

    def test_one_feature_from_a_column(self):
        x = np.linspace(0, 1, 30)
        y = np.cos(5 * x) + 0.1 * np.random.default_rng(5).standard_normal(30)
        reg = ThinPlateRegressor().fit(x.reshape(-1, 1), y)
        np.testing.assert_array_equal(reg.predict(x[:4].reshape(-1, 1)),
                                      tessvar.tps(x, y).predict(x[:4]))


class Inputs(unittest.TestCase):
    """scikit-learn's validation, on data a thin plate spline can fit (the
    data of check_estimator's checks of dtypes are too few points for the
    dimension)."""

    def test_other_types_give_the_float64_fit(self):
        X, y = data(n=40)
        Xi = np.round(X * 1000).astype(np.int64)
        ref = ThinPlateRegressor().fit(Xi.astype(np.float64), y)
        for name, Xa, ya in [("float32", Xi.astype(np.float32), y),
                             ("int", Xi, y),
                             ("object", Xi.astype(object), y),
                             ("lists", Xi.tolist(), list(y))]:
            with self.subTest(name):
                reg = ThinPlateRegressor().fit(Xa, ya)
                self.assertEqual(reg.lambda_, ref.lambda_)
                np.testing.assert_array_equal(reg.predict(Xa), ref.predict(Xi.astype(np.float64)))
        # Integer responses are fitted as floats.
        yi = np.round(10 * y).astype(np.int64)
        self.assertEqual(ThinPlateRegressor().fit(X, yi).lambda_,
                         ThinPlateRegressor().fit(X, yi.astype(float)).lambda_)

    def test_values_that_are_not_finite_are_refused(self):
        X, y = data(n=20)
        for bad, where, message in [(np.nan, "X", "Input X contains NaN"),
                                    (np.inf, "X", "Input X contains infinity"),
                                    (np.nan, "y", "Input y contains NaN"),
                                    (-np.inf, "y", "Input y contains infinity")]:
            Xb, yb = X.copy(), y.copy()
            (Xb if where == "X" else yb)[3] = bad
            with self.subTest(where=where, bad=bad), self.assertRaisesRegex(ValueError, message):
                ThinPlateRegressor().fit(Xb, yb)
        reg = ThinPlateRegressor().fit(X, y)
        X[0, 1] = np.nan
        with self.assertRaisesRegex(ValueError, "Input X contains NaN"):
            reg.predict(X)

    def test_shapes(self):
        X, y = data(n=30)
        with self.assertWarns(DataConversionWarning):
            reg = ThinPlateRegressor().fit(X, y.reshape(-1, 1))
        self.assertEqual(reg.lambda_, ThinPlateRegressor().fit(X, y).lambda_)
        with self.assertRaises(ValueError):
            ThinPlateRegressor().fit(X, np.column_stack([y, y]))
        with self.assertRaisesRegex(ValueError, "X has 3 features, but ThinPlateRegressor is "
                                                "expecting 2 features"):
            reg.predict(np.ones((4, 3)))
        with self.assertRaisesRegex(ValueError, "got 1 sample$"):
            ThinPlateRegressor().fit(X[:1], y[:1])
        # Order 3 in two coordinates has 6 polynomial terms.
        with self.assertRaisesRegex(ValueError, "order 3 in 2 features needs at least 7 samples"):
            ThinPlateRegressor(order=3).fit(X[:6], y[:6])
        # Enough rows but too few distinct points: the library's status.
        with self.assertRaises(tessvar.TessvarError) as cm:
            ThinPlateRegressor().fit(np.repeat(X[:3], 4, axis=0), np.arange(12.0))
        self.assertEqual(cm.exception.code, tessvar.status.DTPSS_TOO_FEW_POINTS)
        with self.assertRaisesRegex(ValueError, "knots must be None"):
            ThinPlateRegressor(knots="many").fit(X, y)

    def test_feature_names(self):
        X, y = data(n=30)
        reg = ThinPlateRegressor().fit(Table(X, ["lon", "lat"]), y)
        np.testing.assert_array_equal(reg.feature_names_in_, ["lon", "lat"])
        # Names in another order are refused, a plain array is read with a warning.
        with self.assertRaisesRegex(ValueError, "The feature names should match"):
            reg.predict(Table(X, ["lat", "lon"]))
        with self.assertWarnsRegex(UserWarning, "X does not have valid feature names"):
            plain = reg.predict(X)
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            np.testing.assert_array_equal(reg.predict(Table(X, ["lon", "lat"])), plain)
        self.assertFalse(hasattr(ThinPlateRegressor().fit(X, y), "feature_names_in_"))

    @unittest.skipIf(pd is None, "pandas is not available: install python3-pandas")
    def test_data_frames(self):
        X, y = data(n=30)
        df = pd.DataFrame(X, columns=["lon", "lat"])
        reg = ThinPlateRegressor().fit(df, pd.Series(y))
        np.testing.assert_array_equal(reg.feature_names_in_, ["lon", "lat"])
        np.testing.assert_array_equal(reg.predict(df), ThinPlateRegressor().fit(X, y).predict(X))
        with self.assertRaisesRegex(ValueError, "The feature names should match"):
            reg.predict(df[["lat", "lon"]])

    def test_weights_and_criteria_the_fits_take(self):
        X, y = data(n=30)
        if HAS_WEIGHTS:
            one = ThinPlateRegressor().fit(X, y, sample_weight=np.ones(30))
            self.assertEqual(one.lambda_, ThinPlateRegressor().fit(X, y).lambda_)
            w = np.linspace(0.5, 2.0, 30)
            for method in ("gcv", "reml"):
                reg = ThinPlateRegressor(method=method).fit(X, y, sample_weight=w)
                fit = tessvar.tps(X, y, weights=w, method=method)
                self.assertEqual((reg.lambda_, reg.fit_.method), (fit.lambda_, method))
                np.testing.assert_array_equal(reg.predict(X), fit.predict(X))
            # A weight of 0 leaves the sample out, as scikit-learn means it.
            w0 = w.copy()
            w0[::5] = 0.0
            keep = w0 > 0
            reg = ThinPlateRegressor().fit(X, y, sample_weight=w0)
            fit = tessvar.tps(X[keep], y[keep], weights=w0[keep])
            self.assertEqual(reg.lambda_, fit.lambda_)
            with self.assertRaisesRegex(ValueError, "row 2 is not positive"):
                ThinPlateRegressor().fit(X, y, sample_weight=np.r_[1.0, -1.0, np.ones(28)])
        else:
            with self.assertRaisesRegex(ValueError, "sample weights need"):
                ThinPlateRegressor().fit(X, y, sample_weight=np.ones(30))
        if not {"method", "criterion"} & set(inspect.signature(tessvar.tps).parameters):
            with self.assertRaisesRegex(ValueError, "GCV only"):
                ThinPlateRegressor(method="reml").fit(X, y)

    def test_standard_deviations(self):
        X, y = data(n=30)
        with self.assertRaisesRegex(ValueError, "construct the estimator with return_std=True"):
            ThinPlateRegressor().fit(X, y).predict(X, return_std=True)
        reg = ThinPlateRegressor(return_std=True).fit(X, y)
        mean, std = reg.predict(X, return_std=True)
        np.testing.assert_array_equal(mean, reg.predict(X))
        # At the design points the standard errors are sqrt(sigma^2 A_ii).
        np.testing.assert_allclose(std, reg.fit_.se, rtol=1e-8)


class Composition(unittest.TestCase):
    """The estimator in scikit-learn's machinery, against the same
    computation by hand."""

    def test_clone_and_params(self):
        reg = ThinPlateRegressor(order=3, knots=20, lnlim=(-5.0, 1.0), ngrid=7, seed=5)
        self.assertEqual(reg.get_params(), {"order": 3, "knots": 20, "method": "gcv",
                                            "lnlim": (-5.0, 1.0), "ngrid": 7,
                                            "minimal_path": False, "replicates": True,
                                            "return_std": False, "knot_rule": "density",
                                            "seed": 5})
        X, y = data()
        reg.fit(X, y)
        twin = clone(reg)
        self.assertEqual(twin.get_params(), reg.get_params())
        self.assertFalse(hasattr(twin, "fit_"))
        twin.set_params(order=2, knots=None)
        self.assertEqual(twin.fit(X, y).lambda_, tessvar.tps(X, y, m=2, lnlim=(-5.0, 1.0),
                                                             ngrid=7).lambda_)

    def test_pickled_estimators_predict_the_same(self):
        X, y = data()
        for reg in (ThinPlateRegressor().fit(X, y), ThinPlateRegressor(knots=15).fit(X, y)):
            back = pickle.loads(pickle.dumps(reg))
            np.testing.assert_array_equal(back.predict(X), reg.predict(X))
            self.assertEqual(back.lambda_, reg.lambda_)
            self.assertEqual(back.get_params(), reg.get_params())

    def test_pipeline_is_the_fit_of_scaled_data(self):
        X, y = data()
        X = X * [100.0, 0.01]
        pipe = make_pipeline(StandardScaler(), ThinPlateRegressor()).fit(X, y)
        scaler = StandardScaler().fit(X)
        ref = tessvar.tps(scaler.transform(X), y)
        np.testing.assert_array_equal(pipe.predict(X[:9]), ref.predict(scaler.transform(X[:9])))

    def test_cross_validation_and_grid_search(self):
        X, y = data(n=60)
        folds = KFold(5, shuffle=True, random_state=0)

        def by_hand(order):
            out = []
            for train, test in folds.split(X):
                f = tessvar.tps(X[train], y[train], m=order).predict(X[test])
                t = y[test]
                out.append(1 - np.sum((t - f) ** 2) / np.sum((t - t.mean()) ** 2))
            return np.array(out)

        np.testing.assert_allclose(cross_val_score(ThinPlateRegressor(), X, y, cv=folds),
                                   by_hand(None), rtol=1e-12)
        with warnings.catch_warnings():
            # Order 4 smooths some folds down to its cubic part (lambda at the upper end).
            warnings.simplefilter("ignore", tessvar.TessvarWarning)
            grid = GridSearchCV(ThinPlateRegressor(), {"order": [2, 3, 4]}, cv=folds).fit(X, y)
            means = {m: by_hand(m).mean() for m in (2, 3, 4)}
        best = max(means, key=means.get)
        self.assertEqual(grid.best_params_, {"order": best})
        self.assertAlmostEqual(grid.best_score_, means[best], places=12)
        self.assertEqual(grid.best_estimator_.lambda_, tessvar.tps(X, y, m=best).lambda_)

    def test_check_estimator(self):
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            check_estimator(ThinPlateRegressor())
        # The checks skipped by name ("Skipping <check> for <estimator>: <reason>").
        skipped = {str(w.message).split()[1] for w in caught
                   if issubclass(w.category, SkipTestWarning)
                   and str(w.message).startswith("Skipping ")}
        expected = {"check_estimators_dtypes", "check_dtype_object", "check_regressors_train",
                    "check_regressor_data_not_an_array", "check_regressors_int",
                    "check_regressors_no_decision_function"}
        if not HAS_WEIGHTS:
            expected |= {"check_sample_weights_pandas_series", "check_sample_weights_not_an_array",
                         "check_sample_weights_list", "check_sample_weights_shape",
                         "check_sample_weights_not_overwritten",
                         "check_sample_weights_invariance"}
        self.assertEqual(skipped, expected)

    def test_import_tessvar_leaves_sklearn_out(self):
        code = "import sys, tessvar; tessvar.tps([0, 1, 2, 3.0], [1, 0, 2, 1.0]); " \
               "print('sklearn' in sys.modules)"
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                             check=True)
        self.assertEqual(out.stdout.strip(), "False")


if __name__ == "__main__":
    unittest.main(verbosity=2)
