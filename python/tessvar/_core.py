"""The full-rank fits (thin plate, partial thin plate, semi-norm) over the
extension tessvar._tessvar, and what every fit object shares: its
statistics, intervals, report, pickling and plotting.  The package's
__init__ re-exports the public names; see its docstring for the user's view.
"""

import warnings
from typing import Any, Dict, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _tessvar
from ._convert import as_int, floats, is_table, lnlim as _lnlim, named, names_of, \
    refuse_complex, select
from ._errors import TessvarError, TessvarWarning

__all__ = [
    "tps", "partial_tps", "seminorm", "predict_tps",
    "TpsFit", "PartialTpsFit", "SemiNormFit",
    "TessvarError", "TessvarWarning",
    "message", "default_order", "count_distinct_points", "status",
    "DEFAULT_NGRID", "MAX_ORDER",
]

ArrayLike = Any  # numbers, sequences, numpy arrays, DataFrames, dicts of columns

#: Grid points of the GCV search before the golden-section steps.
DEFAULT_NGRID: int = _tessvar.DEFAULT_GRID
#: The highest order m the library fits.
MAX_ORDER: int = _tessvar.MAX_ORDER
#: Status codes of the library by name (``status.LAMBDA_AT_LOWER_END``, ...).
status = _tessvar.status

# The version tag of the pickled state (beside the versioned bytes of the
# library's saved form).
_STATE_VERSION = 1


def message(routine: str, code: int) -> str:
    """The sentence of the library's message table for a status code.

    Parameters
    ----------
    routine : str
        The routine, e.g. ``"dtpss"``.
    code : int
        Its status code.

    Returns
    -------
    str
        The sentence; a generic one for a code without a row.
    """
    return _tessvar.message(routine, as_int(code, "code"))


def default_order(d: int) -> int:
    """The order m of a thin plate fit in d dimensions when the caller gives
    none: max(2, d // 2 + 1).

    Parameters
    ----------
    d : int
        The number of coordinates.

    Returns
    -------
    int
        The order.
    """
    return _tessvar.default_order(as_int(d, "d"))


def count_distinct_points(x: ArrayLike, cov: Optional[ArrayLike] = None) -> int:
    """The number of distinct design points a fit that collapses replicates
    works with (near replicates join their group).

    Parameters
    ----------
    x : array_like
        n points (a vector for d = 1, or n x d).
    cov : array_like, optional
        Covariates at the points (n x ncov).

    Returns
    -------
    int
        The count.
    """
    return _tessvar.count_distinct_points(floats(x, "x"), floats(cov, "cov"))


def _warn(routine, c, stacklevel=3):
    if c.warning_code:
        warnings.warn("%s warning %d: %s" % (routine, c.warning_code, c.warning_sentence),
                      TessvarWarning, stacklevel=stacklevel)


def _order(m):
    return 0 if m is None else as_int(m, "m")


# ---------------------------------------------------------------------------
# Pickling: the library's saved form of the object (versioned bytes, checked
# field by field when read back), the responses beside it
# ---------------------------------------------------------------------------

_KINDS: Dict[str, type] = {}


def _restore(kind, version, payload, extras):
    """An object from its pickled state (see _Saved.__reduce__)."""
    cls = _KINDS.get(kind) if isinstance(kind, str) else None
    if cls is None:
        raise ValueError("saved tessvar object: unknown kind %r" % (kind,))
    if version != _STATE_VERSION:
        raise ValueError("saved %s: state version %r, this package reads %d"
                         % (kind, version, _STATE_VERSION))
    if not isinstance(payload, (bytes, bytearray)):
        raise ValueError("saved %s: the state is a %s, not bytes" % (kind, type(payload).__name__))
    if not isinstance(extras, dict) or not all(isinstance(k, str) for k in extras):
        raise ValueError("saved %s: the extra fields are not a dict of names" % kind)
    return cls._from_saved(cls._load(bytes(payload)), extras)


class _Saved:
    """Objects that pickle as the library's bytes (save()), read back by
    their class's _LOADER."""

    _LOADER = None

    def __init_subclass__(cls, **kw):
        super().__init_subclass__(**kw)
        _KINDS[cls.__name__] = cls

    def _extras(self):
        return {}

    def __reduce__(self):
        return (_restore, (type(self).__name__, _STATE_VERSION, self._c.save(), self._extras()))

    @classmethod
    def _wrap(cls, c):
        obj = object.__new__(cls)
        obj._c = c
        return obj

    @classmethod
    def _load(cls, payload):
        return cls._LOADER(payload)

    @classmethod
    def _from_saved(cls, c, extras):
        if extras:
            raise ValueError("saved %s: field %r is not of this object"
                             % (cls.__name__, sorted(extras)[0]))
        return cls._wrap(c)


def _saved_weights(owner, w, n):
    """The weights kept beside a saved fit: None, or n finite positive float64."""
    if w is None:
        return None
    if type(w) is not np.ndarray or w.dtype != np.float64 or w.shape != (n,) \
            or not np.all(np.isfinite(w) & (w > 0)):
        raise ValueError("saved %s: field 'weights' must be a float64 array of %d finite "
                         "positive values" % (owner, n))
    return w


def _saved_responses(owner, extras, n, optional):
    """The responses kept beside a saved fit: a finite float64 vector of n
    values (None allowed for a fit of a compression)."""
    extras = dict(extras)
    y = extras.pop("y", None)
    if extras:
        raise ValueError("saved %s: field %r is not of this object" % (owner, sorted(extras)[0]))
    if y is None:
        if optional:
            return None
        raise ValueError("saved %s: field 'y' is missing" % owner)
    if type(y) is not np.ndarray or y.dtype != np.float64 or y.shape != (n,):
        raise ValueError("saved %s: field 'y' must be a float64 array of %d values" % (owner, n))
    if not np.all(np.isfinite(y)):
        raise ValueError("saved %s: field 'y' holds values that are not finite" % owner)
    return y


_NO_SE_AT_NEW_POINTS = (
    "standard errors at new points need what the fit keeps for them: fit "
    "with posterior=True (the standard errors at the design points are fit.se)")


_NO_COVARIANCE = ("the covariance of the coefficients needs what the fit keeps for it: "
                  "fit with posterior=True")


def _normal_quantile(level):
    """z with P(|Z| <= z) = level, for a level strictly between 0 and 1."""
    level = float(level)
    if not 0.0 < level < 1.0:
        raise ValueError("level must lie strictly between 0 and 1")
    from statistics import NormalDist
    return NormalDist().inv_cdf(0.5 + level / 2.0)


def _with_std(mean, pts, single, std_of):
    """(mean, std) of a prediction: std the posterior standard errors
    sqrt(sigma2 phi(x)'(X'WX + n lambda S)^-1 phi(x)) of the C++ interface."""
    std = std_of(pts)
    return (float(mean[0]), float(std[0])) if single else (mean, std)


class _Fit(_Saved):
    """What every fit reports.

    Attributes
    ----------
    lambda_, lam : float
        The chosen smoothing parameter (the criterion uses n lambda).
    log10_nlambda : float
        log10(n lambda).
    gcv : float
        The value at lambda of the criterion that chose it (GCV, or minus
        the log REML or ML up to a constant).
    method, criterion : str
        That criterion: "gcv", "reml" or "ml".
    weights : ndarray or None
        The observation weights (precisions) given to the fit; None: all 1.
    rss : float
        Residual sum of squares over all n observations (weighted).
    trace : float
        tr(I - A), the residual degrees of freedom.
    edf, df : float
        n - tr(I - A), the equivalent degrees of freedom.
    sigma2 : float
        rss / tr(I - A) (NaN for an interpolating fit).
    r2 : float
        1 - rss / sum((y - mean(y))^2).
    penalty : float
        The penalty at the fit.
    coef : ndarray
        The coefficients.
    y, fitted, residuals : ndarray
        Responses, fitted values and y - fitted, in the input order.
    hat, se : ndarray or None
        The hat diagonal and sqrt(sigma2 hat) (None without the hat diagonal).
    sv : ndarray
        Singular values of the decomposition.
    grid : ndarray
        The criterion grid: log10(n lambda), the criterion (and the true loss).
    summary : ndarray
        3 x 3: the chosen lambda, lambda -> 0, lambda -> inf (see summary_rows()).
    lnlim : ndarray
        The search interval of log10(n lambda) used.
    info : int
        0, or the warning code (see ``tessvar.status``).
    n, nobs : int
        The number of observations.
    """

    _ROUTINE = ""

    def __init__(self, *args, **kwargs):
        raise TypeError("%s objects are made by the fitting functions" % type(self).__name__)

    @classmethod
    def _wrap(cls, c, y=None):
        obj = object.__new__(cls)
        obj._c = c
        obj.y = y
        obj._x = None  # the design points as given, for plot() (not pickled)
        obj.weights = None
        return obj

    # Whether a saved fit may come without its responses (a low-rank fit of
    # rows that were never in memory).
    _Y_OPTIONAL = False

    @classmethod
    def _from_saved(cls, c, extras):
        extras = dict(extras)
        w = _saved_weights(cls.__name__, extras.pop("weights", None), c.n)
        fit = cls._wrap(c, _saved_responses(cls.__name__, extras, c.n, optional=cls._Y_OPTIONAL))
        fit.weights = w
        return fit

    def _extras(self):
        return {"y": self.y, "weights": self.weights}

    # The statistics every host reports.
    n = property(lambda self: self._c.n)
    nobs = n
    lam = property(lambda self: self._c.lambda_)
    lambda_ = lam
    log10_nlambda = property(lambda self: self._c.log10_nlambda)
    gcv = property(lambda self: self._c.gcv)
    criterion = property(lambda self: self._c.criterion)
    method = criterion
    rss = property(lambda self: self._c.rss)
    trace = property(lambda self: self._c.tr_resid)
    edf = property(lambda self: self._c.edf)
    df = edf
    penalty = property(lambda self: self._c.penalty)
    sigma2 = property(lambda self: self._c.sigma2)
    r2 = property(lambda self: self._c.r_squared)
    coef = property(lambda self: self._c.coefs)
    fitted = property(lambda self: self._c.fitted)
    hat = property(lambda self: self._c.hat)
    se = property(lambda self: self._c.se)
    sv = property(lambda self: self._c.singular_values)
    summary = property(lambda self: self._c.summary)
    lnlim = property(lambda self: self._c.search_interval)
    info = property(lambda self: self._c.warning_code)
    has_loss = property(lambda self: self._c.has_true_loss)

    @property
    def grid(self) -> np.ndarray:
        return self._c.grid[:, :3 if self.has_loss else 2]

    @property
    def columns(self) -> Optional[List[str]]:
        """Names of the coordinate (design) columns, when the data had them."""
        return self._c.names[0]

    @property
    def residuals(self):
        if self.y is None or self.fitted is None:
            return None
        return self.y - self.fitted

    def interval(self, level: float = 0.95) -> Tuple[np.ndarray, np.ndarray]:
        """Bayesian confidence intervals of the fitted values at the design
        points.

        Parameters
        ----------
        level : float
            The coverage, strictly between 0 and 1.

        Returns
        -------
        (lower, upper) : tuple of ndarray
            fitted -/+ z se, z the normal quantile of (1 + level) / 2.

        Raises
        ------
        ValueError
            For a level outside (0, 1), or a fit without the hat diagonal.
        """
        z = _normal_quantile(level)
        se = self.se
        if se is None:
            raise ValueError("the fit has no hat diagonal: fit with hat=True")
        return self.fitted - z * se, self.fitted + z * se

    def summary_rows(self) -> List[Tuple[str, Optional[float], str, float, Optional[float]]]:
        """The summary table by what each row holds.

        Returns
        -------
        list of tuple
            (row, log10(n lambda), name of the value, value, true loss),
            None where nothing was computed: the limit rows have no
            log10(n lambda), and no row has a loss without true values.  The
            lambda -> 0 row holds the limit of GCV; the lambda -> inf row
            RSS/(n - k) of the fit by the null space alone.  With REML or ML
            they hold the likelihood at the lower end of the search interval
            and its limit as lambda -> inf.
        """
        x = self.summary

        def loss(i):
            return float(x[i, 2]) if self.has_loss else None

        if self.criterion == "gcv":
            return [("chosen lambda", float(x[0, 0]), "GCV", float(x[0, 1]), loss(0)),
                    ("lambda -> 0", None, "GCV limit", float(x[1, 1]), loss(1)),
                    ("lambda -> inf", None, "null-space RSS/(n-k)", float(x[2, 1]), loss(2))]
        # A likelihood is infinite as lambda -> 0: that row holds its value at
        # the lower end of the search interval.
        crit = self.criterion.upper()
        return [("chosen lambda", float(x[0, 0]), crit, float(x[0, 1]), loss(0)),
                ("lower end", None, crit + " at the lower end", float(x[1, 1]), loss(1)),
                ("lambda -> inf", None, crit + " limit", float(x[2, 1]), loss(2))]

    def report(self) -> str:
        """A printable account of the fit: its statistics and the labelled
        summary table.

        Returns
        -------
        str
        """
        lines = ["%s: %d observations%s, lambda by %s"
                 % (self._title(), self.n, "" if self.weights is None else " (weighted)",
                    self.criterion.upper()),
                 "  lambda            %.6g  (log10(n*lambda) = %.4f)" % (self.lam, self.log10_nlambda),
                 "  EDF               %.4f" % self.edf,
                 "  %-17s %.6g" % (self.criterion.upper(), self.gcv),
                 "  sigma^2           %.6g" % self.sigma2,
                 "  R^2               %.6f" % self.r2,
                 "  RSS               %.6g" % self.rss]
        pure = getattr(self, "pure_error", None)
        if pure is not None:
            lines.append("  pure-error SS     %.6g" % pure)
        lines.append("  %-14s %16s  %-22s %12s %12s"
                     % ("row", "log10(n*lambda)", "value", "", "true loss"))
        for label, lnl, name, value, loss in self.summary_rows():
            lines.append("  %-14s %16s  %-22s %12.6g %12s"
                         % (label, "-" if lnl is None else "%.4f" % lnl, name, value,
                            "-" if loss is None else "%.6g" % loss))
        return "\n".join(lines)

    def __str__(self):
        return self.report()

    def __repr__(self):
        return ("<%s n=%d lambda=%.6g %s=%.6g rss=%.6g df=%.4g>"
                % (type(self).__name__, self.n, self.lam, self.criterion, self.gcv, self.rss,
                   self.df))

    def _title(self):
        return type(self).__name__

    def plot(self, kind: Optional[str] = None, ax=None, level: float = 0.95, **kwargs):
        """Draw the fit with matplotlib.

        Parameters
        ----------
        kind : {"fit", "gcv"}, optional
            "fit" (the default): in one dimension the curve with the data and
            the Bayesian intervals, in two a filled contour map with a colour
            bar; "gcv": the criterion on the grid of log10(n lambda).
        ax : matplotlib.axes.Axes, optional
            Where to draw (default: a new figure).
        level : float
            The coverage of the intervals of a 1-D plot.
        **kwargs
            Passed to the drawing call (plot, contourf).

        Returns
        -------
        matplotlib.axes.Axes

        Raises
        ------
        ImportError
            Without matplotlib.
        ValueError
            For a kind this fit has no picture of.
        """
        from ._plot import plot
        return plot(self, kind, ax, level, **kwargs)


class _ThinPlate(_Fit):

    m = property(lambda self: self._c.order)
    d = property(lambda self: self._c.d)
    ncov = property(lambda self: self._c.ncov)
    nnull = property(lambda self: self._c.null_dim)
    nunique = property(lambda self: self._c.nunique)
    points = property(lambda self: self._c.unique_points)

    _LOADER = staticmethod(_tessvar.load_tps_fit)

    @property
    def has_posterior(self) -> bool:
        """Whether the fit keeps what standard errors at new points need
        (fitted with posterior=True)."""
        return bool(self._c.has_posterior)

    def _posterior_se(self, pts, pcov=None):
        if not self._c.has_posterior:
            raise ValueError(_NO_SE_AT_NEW_POINTS)
        return self._c.predict_se(pts, pcov)

    def coef_covariance(self, unpenalized_only: bool = False) -> np.ndarray:
        """The posterior covariance sigma2 (X'WX + n lambda S)^-1 of coef
        (flat priors on the monomials and covariates; mgcv's Vp): its
        monomial and covariate block is the covariance of those
        coefficients, the kernel block has rank nunique - M.

        Parameters
        ----------
        unpenalized_only : bool
            Only the monomial and covariate block (nnull square).

        Returns
        -------
        ndarray

        Raises
        ------
        ValueError
            A fit without posterior=True.
        """
        if not self._c.has_posterior:
            raise ValueError(_NO_COVARIANCE)
        return self._c.coef_covariance(bool(unpenalized_only))

    vcov = property(lambda self: self.coef_covariance(),
                    doc="The posterior covariance of coef (coef_covariance()).")

    def interval(self, level: float = 0.95, x: Optional[ArrayLike] = None,  # type: ignore[override]
                 cov: Optional[ArrayLike] = None, extra: Optional[ArrayLike] = None
                 ) -> Tuple[np.ndarray, np.ndarray]:
        """Bayesian confidence intervals of the fitted function: at the
        design points when x is None (fitted -/+ z se, a fit with hat=True),
        otherwise at the points x (a fit with posterior=True), mean -/+ z
        std from ``predict(x, return_std=True)``; z the normal quantile of
        (1 + level) / 2.
        """
        if x is None:
            return super().interval(level)
        z = _normal_quantile(level)
        cols = (cov,) if extra is None else (cov, extra)
        mean, std = self.predict(x, *cols, return_std=True)  # type: ignore[attr-defined]
        return mean - z * std, mean + z * std

    @property
    def cov_columns(self) -> Optional[List[str]]:
        """Names of the covariate columns, when the data had them."""
        return self._c.names[1]

    def _title(self):
        return "%s of order %d in %d dimension%s" % (
            self._NAME, self.m, self.d, "" if self.d == 1 else "s")


def _prediction_points(fit, x):
    """(points, single) for a prediction: a table read by the fit's names
    (by position, with a warning, when the fit has none); one point from a
    number (d = 1) or from a vector of d values (d > 1), which `single`
    reports."""
    if is_table(x):
        return select(x, fit.columns, fit.d, "coordinates", "x"), False
    a = floats(x, "x")
    if a.ndim == 0 or (a.ndim == 1 and fit.d > 1):
        if a.size != fit.d:
            raise ValueError("x has %d values: a single point of the fit has %d coordinates"
                             % (a.size, fit.d))
        return a.reshape(1, -1), True
    return a, False


def _prediction_columns(a, x, what, argument, ncol, names, single):
    """Covariate values at the prediction points: from `a` (a table by the
    fit's names, or values), or, when `a` is not given and x is a table
    holding the fit's columns `names`, from x."""
    if ncol == 0:
        return None if a is None else floats(a, argument)
    if a is None and names and is_table(x):
        a = x
    if a is None:
        raise ValueError("the fit has %d %s columns: give %s at the prediction points"
                         % (ncol, argument, argument))
    if is_table(a):
        return select(a, names, ncol, what, argument)
    v = floats(a, argument)
    if single and v.ndim <= 1:
        v = v.reshape(1, -1)
    return v


class TpsFit(_ThinPlate):
    """A thin plate smoothing spline fit (from :func:`tps`).

    Further attributes: m (the order), d, ncov, nnull (monomials +
    covariates), nunique, points (the distinct points that carry the kernel
    coefficients), pure_error (the pure-error sum of squares of collapsed
    replicates), columns and cov_columns (the names of the data's columns).
    """

    _ROUTINE = "dtpss"
    _NAME = "Thin plate smoothing spline"
    pure_error = property(lambda self: self._c.pure_error_ss)

    def predict(self, x: ArrayLike, cov: Optional[ArrayLike] = None, *,
                return_std: bool = False, se_fit: bool = False
                ) -> Union[np.ndarray, float, Tuple[Any, Any]]:
        """Values of the fitted function at new points.

        Parameters
        ----------
        x : array_like or table
            The points (n x d; a number or a vector of d values is one
            point).  A table is read by the fit's column names (extra columns
            ignored), and also gives the covariates when cov is not given.
        cov : array_like or table, optional
            The covariates at the points, when the fit has covariates.
        return_std, se_fit : bool
            Also return the posterior standard errors of the fitted function
            at the points, sqrt(sigma2 phi(x)'(X'WX + n lambda S)^-1 phi(x))
            with sigma2 = rss / trace (trace degrees of freedom); at the
            design points they are fit.se; with covariates, of the whole
            fitted value, covariate terms included.  Needs a fit with
            posterior=True.

        Returns
        -------
        ndarray or float, or (mean, std)
            One value per point (a float for one point); with return_std the
            pair of values and standard errors.

        Raises
        ------
        ValueError
            For a table without a column the fit names, or wrong shapes;
            standard errors from a fit without posterior=True.
        """
        pts, single = _prediction_points(self, x)
        pcov = _prediction_columns(cov, x, "covariates", "cov", self.ncov, self.cov_columns,
                                   single)
        pred = self._c.predict(pts, pcov)
        if return_std or se_fit:
            return _with_std(pred, pts, single, lambda p: self._posterior_se(p, pcov))
        return float(pred[0]) if single else pred


class PartialTpsFit(_ThinPlate):
    """A partial thin plate smoothing spline fit (from :func:`partial_tps`).

    Further attributes as :class:`TpsFit` plus nextra, nsv and extra_columns;
    coef holds the monomials, the ncov covariates, the nextra covariates and
    the kernel coefficients at `points`.
    """

    _ROUTINE = "dptpss"
    _NAME = "Partial thin plate smoothing spline"
    nextra = property(lambda self: self._c.nextra)
    nsv = property(lambda self: len(self._c.singular_values))

    @property
    def extra_columns(self) -> Optional[List[str]]:
        """Names of the extra covariate columns, when the data had them."""
        return self._c.names[2]

    def predict(self, x: ArrayLike, cov: Optional[ArrayLike] = None,  # type: ignore[override]
                extra: Optional[ArrayLike] = None, *, return_std: bool = False,
                se_fit: bool = False) -> Union[np.ndarray, float, Tuple[Any, Any]]:
        """Values of the fitted function at new points, as
        :meth:`TpsFit.predict`, with the extra covariates at those points.

        Parameters
        ----------
        x : array_like or table
            The points.
        cov, extra : array_like or table, optional
            The covariates and extra covariates at the points.
        return_std, se_fit : bool
            As for :meth:`TpsFit.predict` (a fit with posterior=True).

        Returns
        -------
        ndarray or float, or (mean, std)
        """
        pts, single = _prediction_points(self, x)
        parts = [_prediction_columns(cov, x, "covariates", "cov", self.ncov, self.cov_columns,
                                     single),
                 _prediction_columns(extra, x, "extra covariates", "extra", self.nextra,
                                     self.extra_columns, single)]
        parts = [p.reshape(p.shape[0], -1) for p in parts if p is not None]
        pcov = np.hstack(parts) if parts else None
        pred = self._c.predict(pts, pcov)
        if return_std or se_fit:
            return _with_std(pred, pts, single, lambda p: self._posterior_se(p, pcov))
        return float(pred[0]) if single else pred


class SemiNormFit(_Fit):
    """A semi-norm smoothing fit (from :func:`seminorm`).

    Further attributes: nnsp (the null-space dimension after the rank test),
    nsv, trunc_ratio, columns (the names of the design's columns).
    """

    _ROUTINE = "dsnsm"
    nnsp = property(lambda self: self._c.null_dim)
    nsv = property(lambda self: self._c.nsv)
    trunc_ratio = property(lambda self: self._c.truncation_ratio)

    _LOADER = staticmethod(_tessvar.load_seminorm_fit)

    @property
    def has_posterior(self) -> bool:
        """Whether the fit keeps what standard errors at new rows and the
        covariance of beta need (fitted with posterior=True)."""
        return bool(self._c.has_posterior)

    def predict(self, X: ArrayLike, *, return_std: bool = False
                ) -> Union[np.ndarray, float, Tuple[Any, Any]]:
        """X beta at new rows of the design.

        Parameters
        ----------
        X : array_like or table
            Rows of the design (a table by the fit's column names; a vector:
            one row, and a float is returned).
        return_std : bool
            Also return the posterior standard errors sqrt(sigma2
            x'(X'WX + n lambda S)^-1 x) at the rows (a fit with posterior=True).

        Returns
        -------
        ndarray or float, or (mean, std)
        """
        p = self._c.nprm
        if is_table(X):
            Xa, single = select(X, self.columns, p, "columns of X", "X"), False
        else:
            Xa = floats(X, "X")
            single = Xa.ndim == 1 and p > 1
            Xa = Xa.reshape(1, -1) if single else Xa
        pred = self._c.predict(Xa)
        if return_std:
            if not self._c.has_posterior:
                raise ValueError(_NO_SE_AT_NEW_POINTS)
            return _with_std(pred, Xa, single, self._c.predict_se)
        return float(pred[0]) if single else pred

    def coef_covariance(self) -> np.ndarray:
        """The posterior covariance sigma2 (X'WX + n lambda S)^-1 of coef
        (flat on the null space of S; mgcv's Vp), nprm square.

        Raises
        ------
        ValueError
            A fit without posterior=True.
        """
        if not self._c.has_posterior:
            raise ValueError(_NO_COVARIANCE)
        return self._c.coef_covariance()

    vcov = property(lambda self: self.coef_covariance(),
                    doc="The posterior covariance of coef (coef_covariance()).")

    def _title(self):
        return "Semi-norm smoothing fit with %d coefficients" % self._c.nprm


# ---------------------------------------------------------------------------
# The fits
# ---------------------------------------------------------------------------

def _search(ngrid, lnlim, truth, minimal_path):
    return dict(grid=as_int(ngrid, "ngrid"), lnlim=_lnlim(lnlim),
                truth=None if truth is None else floats(truth, "truth").reshape(-1),
                minimal_path=bool(minimal_path))


_METHODS = ("gcv", "reml", "ml")


def _weighting(weights, method, data):
    """The fit's weights= (values, or a column name in data) and method=, as
    the extension takes them."""
    if not isinstance(method, str) or method.lower() not in _METHODS:
        raise ValueError('method must be "gcv", "reml" or "ml", not %r' % (method,))
    w, _ = named(weights, "weights", data)
    if w is not None:
        w = np.array(w, dtype=np.float64).reshape(-1)
    return dict(weights=w, method=method.lower())


def _keep_weights(fit, kw):
    fit.weights = kw["weights"]
    return fit


def tps(x: ArrayLike, y: ArrayLike, m: Optional[int] = None, cov: Optional[ArrayLike] = None, *,
        data: Any = None, replicates: bool = True, hat: bool = True, ngrid: int = DEFAULT_NGRID,
        lnlim: Optional[Sequence[float]] = None, truth: Optional[ArrayLike] = None,
        minimal_path: bool = False, posterior: bool = False, weights: Optional[ArrayLike] = None,
        method: str = "gcv", threads: int = 0) -> TpsFit:
    """Thin plate smoothing spline of order m through (x, y), lambda chosen
    by GCV (or REML or ML).

    Parameters
    ----------
    x : array_like, table or column names
        n points (a vector for d = 1, or n x d); a DataFrame or dict of
        columns (named), or column names in `data`.
    y : array_like or column name
        n responses.
    m : int, optional
        The order, 2m > d (None: ``default_order(d)``).
    cov : array_like, table or column names, optional
        n x ncov covariates joining the polynomial part.
    data : table, optional
        A DataFrame or dict of columns in which x, y and cov are names.  A
        fit given names predicts from tables by those names.
    replicates : bool
        Collapse replicated points before fitting (without it a repeated
        design point makes the kernel singular).
    hat : bool
        Compute the hat diagonal (and so se and interval()).
    ngrid : int
        Grid points of the GCV search (0: golden section only).
    lnlim : (float, float), optional
        The search interval of log10(n lambda) (default: the library's own).
    truth : array_like, optional
        True function values: the true loss fills the third column of grid
        and summary.
    minimal_path : bool
        Work arrays of the minimal lengths, with which the library runs its
        minimal path (for reproducing results computed with it); by default
        the fast path, which agrees to rounding.
    posterior : bool
        Keep what standard errors at new points need (``predict(x,
        return_std=True)``, ``interval(level, x)``): once O(n u^2 + u^3)
        time and p^2 numbers, p the distinct points plus the covariates.
        Not with weights.
    weights : array_like or column name, optional
        n observation weights, finite and > 0, as precisions: the fit
        minimizes sum w_i (y_i - f(x_i))^2 + n lambda J(f) (None: all 1).
    method : {"gcv", "reml", "ml"}
        The criterion that chooses lambda: GCV (weighted, n RSS_w / tr(I -
        A)^2), or the restricted or marginal likelihood.
    threads : int
        OpenBLAS's threads for the fit while it runs alone (with other fits
        running at once every one runs on one).  0: one below 2,000
        observations, where threads cost more than they save, OpenBLAS's
        own count above.

    Returns
    -------
    TpsFit

    Raises
    ------
    TessvarError
        A status code of the library (bad sizes or order, too few points, ...).
    ValueError
        Inputs of the wrong shape or not finite.
    TypeError
        Complex or non-numeric inputs, or names without `data`.

    Warns
    -----
    TessvarWarning
        The library's warnings (lambda at an end of the interval, ...).
    """
    x, xnames = named(x, "x", data)
    y, _ = named(y, "y", data)
    cov, covnames = named(cov, "cov", data)
    kw = _weighting(weights, method, data)
    c = _tessvar.fit_tps(x, y, cov, order=_order(m), hat=bool(hat), collapse=bool(replicates),
                         names=names_of(xnames, covnames), posterior=bool(posterior),
                         threads=as_int(threads, "threads"),
                         **kw, **_search(ngrid, lnlim, truth, minimal_path))
    _warn("dtpss", c)
    fit = TpsFit._wrap(c, np.array(y, dtype=np.float64).reshape(-1))
    fit._x = x
    return _keep_weights(fit, kw)


def partial_tps(x: ArrayLike, y: ArrayLike, m: Optional[int] = None,
                cov: Optional[ArrayLike] = None, extra: Optional[ArrayLike] = None, *,
                data: Any = None, hat: bool = True, ngrid: int = DEFAULT_NGRID,
                lnlim: Optional[Sequence[float]] = None, truth: Optional[ArrayLike] = None,
                truncate: bool = False, minimal_path: bool = False,
                posterior: bool = False, weights: Optional[ArrayLike] = None,
                method: str = "gcv", threads: int = 0) -> PartialTpsFit:
    """Partial thin plate smoothing spline: a thin plate spline of order m
    in x plus the covariates cov (which join the polynomial part and must
    agree among replicates) and extra (further linear terms that may differ
    among replicates).  Replicated points share one kernel function.

    Parameters
    ----------
    x, y, m, cov, data, hat, ngrid, lnlim, truth, minimal_path, posterior, weights, method, threads
        As for :func:`tps`.
    extra : array_like, table or column names, optional
        n x nextra further linear covariates.
    truncate : bool
        The truncated decomposition (default: the full one).

    Returns
    -------
    PartialTpsFit

    Raises
    ------
    TessvarError, ValueError, TypeError
        As for :func:`tps`.
    """
    x, xnames = named(x, "x", data)
    y, _ = named(y, "y", data)
    cov, covnames = named(cov, "cov", data)
    extra, extranames = named(extra, "extra", data)
    kw = _weighting(weights, method, data)
    c = _tessvar.fit_partial_tps(x, y, cov, extra, order=_order(m), hat=bool(hat),
                                 truncate=bool(truncate),
                                 names=names_of(xnames, covnames, extranames),
                                 posterior=bool(posterior), threads=as_int(threads, "threads"), **kw,
                                 **_search(ngrid, lnlim, truth, minimal_path))
    _warn("dptpss", c)
    fit = PartialTpsFit._wrap(c, np.array(y, dtype=np.float64).reshape(-1))
    fit._x = x
    return _keep_weights(fit, kw)


def seminorm(X: ArrayLike, y: ArrayLike, S: ArrayLike, nnsp: int, *, data: Any = None,
             hat: bool = True, ngrid: int = DEFAULT_NGRID,
             lnlim: Optional[Sequence[float]] = None, truth: Optional[ArrayLike] = None,
             truncate: Optional[float] = None, minimal_path: bool = False,
             weights: Optional[ArrayLike] = None, method: str = "gcv",
             posterior: bool = False, threads: int = 0) -> SemiNormFit:
    """Semi-norm smoothing: beta minimizes ||y - X beta||^2 + n lambda beta'S beta.

    Parameters
    ----------
    X : array_like, table or column names
        The n x p design.
    y : array_like or column name
        n responses.
    S : array_like
        p x p symmetric nonnegative definite penalty (upper triangle read).
    nnsp : int
        The dimension of its null space.
    truncate : float, optional
        None for the full decomposition, or a tolerance (a multiple of
        machine epsilon, >= 0) for the truncated one.
    data, hat, ngrid, lnlim, truth, minimal_path, weights, method, threads
        As for :func:`tps` (weights: the fit minimizes sum w_i (y_i -
        x_i'beta)^2 + n lambda beta'S beta).
    posterior : bool
        Keep what ``predict(X, return_std=True)`` and
        :meth:`SemiNormFit.coef_covariance` need: O(n p^2 + p^3) once (not
        with truncate).

    Returns
    -------
    SemiNormFit

    Raises
    ------
    TessvarError, ValueError, TypeError
        As for :func:`tps`.
    """
    X, xnames = named(X, "X", data)
    y, _ = named(y, "y", data)
    S = floats(S, "S")
    tol = None
    if truncate is not None:
        refuse_complex(truncate, "truncate")
        tol = float(truncate)
        if not np.isfinite(tol):
            raise ValueError("truncate must be finite")
    kw = _weighting(weights, method, data)
    c = _tessvar.fit_seminorm(X, y, S, as_int(nnsp, "nnsp"), hat=bool(hat), truncation_tol=tol,
                              names=names_of(xnames), posterior=bool(posterior),
                              threads=as_int(threads, "threads"), **kw,
                              **_search(ngrid, lnlim, truth, minimal_path))
    _warn("dsnsm", c)
    return _keep_weights(SemiNormFit._wrap(c, np.array(y, dtype=np.float64).reshape(-1)), kw)


def predict_tps(fit: TpsFit, x: ArrayLike, cov: Optional[ArrayLike] = None) -> np.ndarray:
    """Values of a thin plate fit at the rows of x, as ``fit.predict(x, cov)``.

    Parameters
    ----------
    fit : TpsFit
    x, cov : array_like
        As for :meth:`TpsFit.predict`.

    Returns
    -------
    ndarray or float
    """
    return fit.predict(x, cov)
