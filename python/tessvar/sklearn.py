"""A scikit-learn regressor over tessvar's thin plate fits.

    from tessvar.sklearn import ThinPlateRegressor
    reg = ThinPlateRegressor().fit(X, y)          # lambda by GCV
    reg.predict(X_new), reg.score(X, y)           # R^2
    reg.lambda_, reg.edf_, reg.fit_               # the fit of tessvar

The estimator is a scikit-learn one (get_params/set_params, clone,
pickling, Pipeline, cross_val_score, GridSearchCV over its parameters); the
rows of X are the design points of a thin plate smoothing spline in
n_features_in_ coordinates, full rank (knots=None) or low rank on knots.
scikit-learn is imported by this module only: ``import tessvar`` does not
import it.
"""

import inspect
import numbers

import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.utils.validation import _check_sample_weight, check_is_fitted

from . import _tessvar
from ._core import DEFAULT_NGRID, MAX_ORDER, default_order, tps
from ._lowrank import tps_lowrank

try:  # scikit-learn >= 1.6 has the validation as a function
    from sklearn.utils.validation import validate_data as _sk_validate_data
except ImportError:  # pragma: no cover - depends on the installed version
    _sk_validate_data = None

__all__ = ["ThinPlateRegressor"]

_WEIGHTS_NEEDED = ("sample weights need a tessvar whose fits take observation weights "
                   "(tessvar.tps(..., weights=)); this one fits every observation with weight 1")


def _accepts(function, name):
    """Whether `function` takes the keyword `name`."""
    return name in inspect.signature(function).parameters


def _validate(estimator, *args, **kwargs):
    if _sk_validate_data is not None:
        return _sk_validate_data(estimator, *args, **kwargs)
    return estimator._validate_data(*args, **kwargs)


class ThinPlateRegressor(RegressorMixin, BaseEstimator):
    """Thin plate smoothing spline regression, the smoothing parameter
    chosen by the criterion of `method`.

    Parameters
    ----------
    order : int, optional
        The order m of the spline, 2m > n_features (None: the library's
        default, max(2, n_features // 2 + 1)).
    knots : None, int or array_like
        None: the full-rank spline, a kernel function at every distinct
        design point; an int K: the low-rank spline on K knots chosen among
        the design points by knot_rule and seed (at most the distinct
        points); an array (K x n_features): those knots.
    knot_rule : {"density", "farthest_point"}
        How K knots are chosen (see :func:`tessvar.choose_knots`): knots
        that follow the data's density, or farthest-point selection.
    seed : int
        The seed of the density rule's sample of rows, 0 <= seed < 2**64.
    method : str
        How lambda is chosen: "gcv" (generalized cross-validation), or a
        criterion the installed tessvar's fits name (passed to them as their
        ``method=`` or ``criterion=``).
    lnlim : (float, float), optional
        The search interval of log10(n lambda) (None: the library's own).
    ngrid : int
        Grid points of the search before the golden-section steps.
    minimal_path : bool
        The library's minimal path (for reproducing earlier results).
    replicates : bool
        Collapse replicated design points (full-rank fits; a repeated point
        without it makes the kernel singular).
    return_std : bool
        Keep at the fit what ``predict(X, return_std=True)`` reads: the
        posterior factor of a full-rank fit (about the cost of a second
        fit), the hat factor of a low-rank one (a second pass over the
        rows).  Off by default.

    Attributes
    ----------
    fit_ : tessvar.TpsFit or tessvar.LowRankTpsFit
        The fit of the training data.
    lambda_ : float
        The chosen smoothing parameter.
    edf_ : float
        The effective degrees of freedom n - tr(I - A).
    n_features_in_ : int
        The number of coordinates.
    feature_names_in_ : ndarray of str
        The column names of X, when it had them (a DataFrame); predict
        warns when its X has other names.

    Notes
    -----
    A thin plate spline in d coordinates needs more distinct design points
    than the M monomials of degree < m in d variables (2m > d): with the
    default order at least 3 points for d = 1, 4 for d = 2, 5 for d = 3,
    16 for d = 4, 22 for d = 5 and 3004 for d = 10.  Fewer samples than
    M + 1 raise a ValueError; enough samples but too few distinct points
    the library's TessvarError (status ``DTPSS_TOO_FEW_POINTS``).
    """

    def __init__(self, order=None, knots=None, method="gcv", lnlim=None, ngrid=DEFAULT_NGRID,
                 minimal_path=False, replicates=True, return_std=False, knot_rule="density",
                 seed=0):
        self.order = order
        self.knots = knots
        self.knot_rule = knot_rule
        self.seed = seed
        self.method = method
        self.lnlim = lnlim
        self.ngrid = ngrid
        self.minimal_path = minimal_path
        self.replicates = replicates
        self.return_std = return_std

    def _fit_function(self):
        """The fitting function of the knots parameter and its keywords."""
        kw = dict(m=self.order, ngrid=self.ngrid, lnlim=self.lnlim,
                  minimal_path=self.minimal_path)
        # What predict(return_std=True) reads is kept at the fit when asked:
        # the posterior factor of a full-rank fit, the hat factor of a
        # low-rank one.
        if self.knots is None:
            function = tps
            kw["replicates"] = self.replicates
            if self.return_std:
                kw["posterior"] = True
        else:
            function = tps_lowrank
            kw["hat"] = bool(self.return_std)
            # Estimators are quiet (cross-validation fits many).
            kw.update(knot_rule=self.knot_rule, seed=self.seed, progress=False)
            if isinstance(self.knots, numbers.Integral) and not isinstance(self.knots, bool):
                kw["knots"] = int(self.knots)
            elif np.ndim(self.knots) == 2 or np.ndim(self.knots) == 1:
                kw["knots"] = np.asarray(self.knots, dtype=np.float64)
            else:
                raise ValueError("knots must be None (full rank), a number of knots or the "
                                 "knots themselves (K x n_features), not %r" % (self.knots,))
        # The criterion keyword of the installed fits, if they have one.
        keyword = next((k for k in ("method", "criterion") if _accepts(function, k)), None)
        if keyword is not None:
            kw[keyword] = self.method
        elif self.method != "gcv":
            raise ValueError("method=%r: this tessvar chooses lambda by GCV only "
                             "(method='gcv')" % (self.method,))
        return function, kw

    def fit(self, X, y, sample_weight=None):
        """Fit the spline to the rows of X (design points) and y.

        Parameters
        ----------
        X : array_like or DataFrame, shape (n_samples, n_features)
        y : array_like, shape (n_samples,)
        sample_weight : array_like, shape (n_samples,), optional
            Observation weights (the variance of y_i is sigma^2 / w_i),
            passed to the fit when the installed tessvar takes them; a
            weight of 0 leaves its sample out.

        Returns
        -------
        self

        Raises
        ------
        ValueError
            X or y not finite, of mismatched lengths, sample weights the fit
            cannot take, or parameters out of range.
        tessvar.TessvarError
            A status code of the library (too few distinct points for the
            order, ...).
        """
        X, y = _validate(self, X, y, y_numeric=True, dtype=np.float64)
        function, kw = self._fit_function()
        self._check_samples(X.shape[0], X.shape[1])
        if sample_weight is not None:
            if not _accepts(function, "weights"):
                raise ValueError(_WEIGHTS_NEEDED)
            w = _check_sample_weight(sample_weight, X, dtype=np.float64)
            # A weight of 0 leaves its sample out, as in scikit-learn; the
            # library takes positive weights only and names any other row.
            if np.all(np.isfinite(w)) and np.all(w >= 0) and np.any(w == 0):
                keep = w > 0
                X, y, w = X[keep], y[keep], w[keep]
            kw["weights"] = w
        self.fit_ = function(X, y, **kw)
        self.lambda_ = self.fit_.lambda_
        self.edf_ = self.fit_.edf
        return self

    def _check_samples(self, n, d):
        """Refuses fewer samples than the spline has polynomial terms plus
        one (the library checks the distinct points)."""
        m = default_order(d) if self.order is None else self.order
        if not isinstance(m, numbers.Integral) or not 2 * m > d or m > MAX_ORDER:
            return  # the library refuses the order, naming it
        need = _tessvar.monomial_count(int(m), d) + 1
        if n < need:
            raise ValueError("a thin plate spline of order %d in %d feature%s needs at least %d "
                             "samples (more distinct points than its %d polynomial terms), got "
                             "%d sample%s" % (m, d, "" if d == 1 else "s", need, need - 1, n,
                                             "" if n == 1 else "s"))

    def predict(self, X, return_std=False):
        """Values of the fitted function at the rows of X.

        Parameters
        ----------
        X : array_like or DataFrame, shape (n_samples, n_features_in_)
        return_std : bool
            Also return the standard deviations of the fitted function at
            the rows (Bayesian, under the spline's Gaussian prior; they do
            not include the noise of a new observation).

        Returns
        -------
        y_pred : ndarray, shape (n_samples,)
        y_std : ndarray, shape (n_samples,)
            With return_std.

        Raises
        ------
        ValueError
            return_std from an estimator fitted without ``return_std=True``.
        """
        check_is_fitted(self, "fit_")
        X = _validate(self, X, reset=False, dtype=np.float64)
        if not return_std:
            return np.asarray(self.fit_.predict(X), dtype=np.float64).reshape(-1)
        if not self.return_std:
            raise ValueError("predict(X, return_std=True) needs what the fit keeps for standard "
                             "errors: construct the estimator with return_std=True")
        return _values_and_se(self.fit_.predict(X, return_std=True))

    def _more_tags(self):
        tags = {"multioutput": False, "requires_y": True}
        xfail = dict(_CHECKS_THAT_CANNOT_PASS)
        if not _accepts(tps if self.knots is None else tps_lowrank, "weights"):
            xfail.update(_WEIGHT_CHECKS)
        tags["_xfail_checks"] = xfail
        return tags


def _values_and_se(out):
    """The values and standard errors of a prediction with se_fit=True: a
    pair, or an object with fields fit and se_fit (or se)."""
    if isinstance(out, tuple) and len(out) == 2:
        values, se = out
    elif isinstance(out, dict):
        values, se = out["fit"], out.get("se_fit", out.get("se"))
    else:
        values = getattr(out, "fit")
        se = getattr(out, "se_fit", None)
        if se is None:
            se = getattr(out, "se")
    return (np.asarray(values, dtype=np.float64).reshape(-1),
            np.asarray(se, dtype=np.float64).reshape(-1))


# Checks of sklearn.utils.estimator_checks that a thin plate spline cannot
# pass, with the reason (reported as skipped by check_estimator).
_TOO_FEW = ("its data (%d samples in %d features) are fewer points than a thin plate spline "
            "of the default order %d has polynomial terms plus one (%d): the same behaviour "
            "is tested on data it can fit")
_CHECKS_THAT_CANNOT_PASS = {
    "check_estimators_dtypes": _TOO_FEW % (20, 5, 3, 22),
    "check_dtype_object": _TOO_FEW % (40, 10, 6, 3004),
    "check_regressors_train": _TOO_FEW % (200, 10, 6, 3004),
    "check_regressor_data_not_an_array": _TOO_FEW % (200, 10, 6, 3004),
    "check_regressors_int": _TOO_FEW % (200, 10, 6, 3004),
    "check_regressors_no_decision_function": _TOO_FEW % (10, 4, 3, 16),
}

_WEIGHT_CHECKS = {
    name: "this tessvar's fits take no observation weights"
    for name in ("check_sample_weights_pandas_series", "check_sample_weights_not_an_array",
                 "check_sample_weights_list", "check_sample_weights_shape",
                 "check_sample_weights_not_overwritten", "check_sample_weights_invariance")
}
