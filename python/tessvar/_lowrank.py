"""Low-rank thin plate fits on knots over the extension: the knot choice,
the knot basis, the row compression and its fit.

A thin plate spline restricted to the kernel functions at K knots is a
semi-norm model with p = K + ncov coefficients.  Its rows are never held as
one design matrix: KnotBasis.compress folds blocks of `block` rows of
[X | y] into one (p+1) x (p+1) triangle (a Compression), which holds
everything the fit needs.  Two compressions of disjoint rows combine into
the compression of all of them (Compression.combine), which is what a
distributed reduction needs (see tessvar.dask).  KnotBasis.fit chooses
lambda by GCV on the compression; fitted values, the hat diagonal and
standard errors of rows need a second pass over them
(LowRankTpsFit.hat_pass, or predict for fitted values).

Memory beyond the inputs: O(block p + p^2) whatever the number of rows.
"""

from typing import Any, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _tessvar
from ._convert import as_int, floats, is_table, lnlim as _lnlim, named, names_of
from ._core import (DEFAULT_NGRID, _Fit, _Saved, _normal_quantile, _order,
                    _prediction_columns, _prediction_points,
                    _warn, _weighting)

__all__ = ["choose_knots", "knot_count", "tps_lowrank", "KnotBasis", "Compression",
           "LowRankTpsFit", "DEFAULT_NKNOT", "DEFAULT_BLOCK"]

ArrayLike = Any

#: Knots of a low-rank fit when the caller gives none.
DEFAULT_NKNOT: int = _tessvar.DEFAULT_KNOTS
#: Rows formed and folded at a time.
DEFAULT_BLOCK: int = _tessvar.DEFAULT_BLOCK


def choose_knots(x: ArrayLike, k: int) -> np.ndarray:
    """k knots among the design points by farthest-point selection.

    Parameters
    ----------
    x : array_like
        n design points (n x d, or a vector for d = 1).
    k : int
        The number of knots.

    Returns
    -------
    ndarray
        k distinct points of x (k x d), in the order chosen: first the point
        nearest the centroid, then each time the point farthest from those
        chosen, in coordinates scaled by their ranges.

    Raises
    ------
    TessvarError
        Fewer distinct points than k, and the library's other codes.
    """
    return _tessvar.choose_knots(floats(x, "x"), as_int(k, "k"))


def knot_count(x: ArrayLike, k: int) -> int:
    """The knots a fit asking for k gets from these design points: k, capped
    at their number of distinct points.

    Parameters
    ----------
    x : array_like
        n design points.
    k : int
        The knots asked for (>= 1).

    Returns
    -------
    int
    """
    return _tessvar.knot_count(floats(x, "x"), as_int(k, "k"))


class KnotBasis(_Saved):
    """The basis of a low-rank thin plate fit of order m on the given knots.

    Parameters
    ----------
    knots : array_like
        K x d knots (a vector for d = 1): at least M + 1 (M the monomials of
        order m in d variables), distinct, and not all on a surface of the
        polynomial part.
    m : int, optional
        The order (None: ``default_order(d)``).

    Raises
    ------
    TessvarError
        Knots the library refuses.

    Notes
    -----
    Pickles as the library's bytes, checked when read back.
    """

    def __init__(self, knots: ArrayLike, m: Optional[int] = None) -> None:
        self._c = _tessvar.KnotBasis(floats(knots, "knots"), _order(m))

    _LOADER = staticmethod(_tessvar.load_knot_basis)

    knots = property(lambda self: self._c.knots)
    m = property(lambda self: self._c.order)
    d = property(lambda self: self._c.d)
    nknot = property(lambda self: self._c.nknot)
    nmono = property(lambda self: self._c.nmono)

    def compress(self, x: ArrayLike, y: ArrayLike, cov: Optional[ArrayLike] = None,
                 block: int = DEFAULT_BLOCK, *, into: "Optional[Compression]" = None,
                 weights: Optional[ArrayLike] = None) -> "Compression":
        """The Compression of the rows (x, cov, y).

        Parameters
        ----------
        x : array_like
            n x d points.
        y : array_like
            n responses.
        cov : array_like, optional
            n x ncov covariates.
        block : int
            Rows formed and folded at a time.
        into : Compression, optional
            A compression to continue (it is not changed).
        weights : array_like, optional
            n observation weights (precisions, finite and > 0): each row is
            folded scaled by sqrt(w_i), so compressions with and without
            weights combine into one weighted problem (no weights: all 1).

        Returns
        -------
        Compression
            A new compression holding the rows of `into` and these.

        Raises
        ------
        ValueError
            Wrong shapes or values that are not finite (named by row and column).
        """
        x, y, cov = floats(x, "x"), floats(y, "y"), floats(cov, "cov")
        ncov = 0 if cov is None else (1 if cov.ndim == 1 else cov.shape[1])
        if into is None:
            comp = Compression(self, ncov)
        else:
            if not isinstance(into, Compression):
                raise TypeError("into must be a Compression, not %s" % type(into).__name__)
            comp = into.copy()
        w = None if weights is None else floats(weights, "weights").reshape(-1)
        comp._c.add(x, cov, y, as_int(block, "block"), w)
        return comp

    def fit(self, compression: "Compression", *, hat: bool = False, ngrid: int = DEFAULT_NGRID,
            lnlim: Optional[Sequence[float]] = None, minimal_path: bool = False,
            names: Optional[Tuple[Optional[List[str]], Optional[List[str]]]] = None,
            method: str = "gcv") -> "LowRankTpsFit":
        """The low-rank fit of compressed rows: lambda by GCV over the
        compression's observations, coefficients for prediction.

        Parameters
        ----------
        compression : Compression
            Rows compressed with this basis.
        hat : bool
            Keep the factor that :meth:`LowRankTpsFit.hat_pass` needs.
        ngrid, lnlim, minimal_path, method
            As for :func:`tessvar.tps` (the weights are those the rows were
            compressed with).
        names : (list of str, list of str), optional
            Names of the coordinate and covariate columns, for prediction by name.

        Returns
        -------
        LowRankTpsFit
            Without fitted values (the fit has no rows).
        """
        if not isinstance(compression, Compression):
            raise TypeError("fit takes a Compression, not %s" % type(compression).__name__)
        pts, cov = names if names is not None else (None, None)
        c = _tessvar.fit_compressed(self._c, compression._c, hat=bool(hat),
                                    grid=as_int(ngrid, "ngrid"), lnlim=_lnlim(lnlim),
                                    minimal_path=bool(minimal_path), names=names_of(pts, cov),
                                    method=_weighting(None, method, None)["method"])
        _warn("dtplr", c)
        return LowRankTpsFit._wrap(c)

    def __repr__(self):
        return "<KnotBasis K=%d d=%d m=%d>" % (self.nknot, self.d, self.m)


class Compression(_Saved):
    """The rows of a low-rank problem folded into one triangle.

    Parameters
    ----------
    basis : KnotBasis
        The knot basis the rows are formed with.
    ncov : int
        The number of covariates.
    rfac : array_like, optional
        A triangle kept from an earlier compression of the same basis.
    nobs : int
        The rows that triangle holds.

    Attributes
    ----------
    rfac : ndarray
        (p+1) x (p+1) upper triangle R with R'R = [X | y]'[X | y] of every
        row folded so far (p = K + ncov).
    nobs, p, ncov : int
    basis : KnotBasis

    Notes
    -----
    Pickles as the library's bytes (with its basis), checked when read back.
    """

    def __init__(self, basis: KnotBasis, ncov: int = 0, rfac: Optional[ArrayLike] = None,
                 nobs: int = 0) -> None:
        if not isinstance(basis, KnotBasis):
            raise TypeError("a Compression is made with a KnotBasis, not %s" % type(basis).__name__)
        self._c = _tessvar.Compression(basis._c, as_int(ncov, "ncov"), floats(rfac, "rfac"),
                                       as_int(nobs, "nobs"))

    _LOADER = staticmethod(_tessvar.load_compression)

    rfac = property(lambda self: self._c.rfac)
    nobs = property(lambda self: self._c.nobs)
    p = property(lambda self: self._c.nparam)
    ncov = property(lambda self: self._c.ncov)
    basis = property(lambda self: KnotBasis._wrap(self._c.basis))

    def copy(self) -> "Compression":
        """An independent copy."""
        return Compression._wrap(_tessvar.Compression(self._c))

    def combine(self, other: "Compression") -> "Compression":
        """The compression of the rows of both (a new object; neither is changed).

        Parameters
        ----------
        other : Compression
            Rows of the same basis and covariates.

        Returns
        -------
        Compression

        Raises
        ------
        ValueError
            Compressions of other bases or sizes.
        """
        if not isinstance(other, Compression):
            raise TypeError("combine takes a Compression, not %s" % type(other).__name__)
        out = self.copy()
        out._c.combine(other._c)
        return out

    def __repr__(self):
        return "<Compression p=%d ncov=%d nobs=%d>" % (self.p, self.ncov, self.nobs)


class LowRankTpsFit(_Fit):
    """A low-rank thin plate smoothing spline on knots.

    The attributes of every fit plus: knots (K x d; also points), nknot, m,
    d, ncov, nnull, coef (monomials, covariates, kernel coefficients at the
    knots), beta (the coefficients of the fit's own columns), basis (the
    KnotBasis), gfac (the factor for hat_pass, with hat=True), columns and
    cov_columns.  fitted, y, residuals, hat and se are those of the rows the
    fit was given (None for a fit of a compression alone, see hat_pass;
    Dask arrays for a fit of tessvar.dask).
    """

    _ROUTINE = "dtplr"

    @classmethod
    def _wrap(cls, c, y=None):
        obj = super()._wrap(c, y)
        obj._fitted = obj._hat = obj._se = None
        obj.compression = None
        return obj

    _Y_OPTIONAL = True

    def _extras(self):
        return {"y": self.y if isinstance(self.y, np.ndarray) else None,
                "weights": self.weights if isinstance(self.weights, np.ndarray) else None}

    _LOADER = staticmethod(_tessvar.load_lowrank_fit)

    knots = property(lambda self: self._c.knots)
    points = knots
    nknot = property(lambda self: self._c.nknot)
    m = property(lambda self: self._c.order)
    d = property(lambda self: self._c.d)
    ncov = property(lambda self: self._c.ncov)
    nnull = property(lambda self: self._c.null_dim)
    nsv = property(lambda self: len(self._c.singular_values))
    beta = property(lambda self: self._c.beta)
    gfac = property(lambda self: self._c.hat_factor)
    basis = property(lambda self: KnotBasis._wrap(self._c.basis))

    @property
    def cov_columns(self) -> Optional[List[str]]:
        return self._c.names[1]

    # Fitted values and the hat diagonal: the library's, or those of a
    # distributed second pass (Dask arrays).
    @property
    def fitted(self):
        return self._fitted if self._fitted is not None else self._c.fitted

    @fitted.setter
    def fitted(self, value):
        self._fitted = value

    @property
    def hat(self):
        return self._hat if self._hat is not None else self._c.hat

    @hat.setter
    def hat(self, value):
        self._hat = value

    @property
    def se(self):
        if self._se is not None:
            return self._se
        if self._hat is not None:
            return np.sqrt(self.sigma2 * self._hat)
        return self._c.se

    @se.setter
    def se(self, value):
        self._se = value

    def coef_covariance(self, unpenalized_only: bool = False) -> np.ndarray:
        """The posterior covariance sigma2 (R'R + n lambda S)^-1 of the
        coefficients, in coef's layout (monomials, covariates, kernel
        coefficients at the knots; the kernel block has rank K - M).

        Parameters
        ----------
        unpenalized_only : bool
            Only the monomial and covariate block (nnull square).

        Returns
        -------
        ndarray

        Raises
        ------
        TessvarError
            A fit without the hat factor (fit with hat=True).
        """
        return self._c.coef_covariance(bool(unpenalized_only))

    vcov = property(lambda self: self.coef_covariance(),
                    doc="The posterior covariance of coef (coef_covariance()).")

    def predict(self, x: ArrayLike, cov: Optional[ArrayLike] = None, *,
                return_std: bool = False, se_fit: bool = False) -> Union[np.ndarray, float, Tuple[Any, Any]]:
        """Values of the fitted function at new points.

        Parameters
        ----------
        x : array_like, table or Dask array
            The points (one point gives a float); a table by the fit's
            column names, as for :meth:`TpsFit.predict`.  A Dask array gives
            a Dask array, computed block by block where the blocks are.
        cov : array_like, optional
            The covariates at the points.
        return_std, se_fit : bool
            Also return the posterior standard errors sqrt(sigma2
            ||G^-T phi(x)||^2) at the points (a fit with hat=True; for a
            Dask array both are Dask arrays).

        Returns
        -------
        ndarray, float or dask.array.Array, or (mean, std)
        """
        if return_std or se_fit:
            if self._c.hat_factor is None:
                raise ValueError("standard errors at new points need the hat factor: fit with hat=True")
            if _is_dask(x) or _is_dask(cov):
                from .dask import predict as dask_predict
                return dask_predict(self, x, cov, return_std=True)
            pts, single = _prediction_points(self, x)
            pcov = _prediction_columns(cov, x, "covariates", "cov", self.ncov, self.cov_columns,
                                       single)
            mean, std = self._c.predict(pts, pcov), self._c.predict_se(pts, pcov)
            return (float(mean[0]), float(std[0])) if single else (mean, std)
        if _is_dask(x) or _is_dask(cov):
            from .dask import predict as dask_predict
            return dask_predict(self, x, cov)
        pts, single = _prediction_points(self, x)
        pcov = _prediction_columns(cov, x, "covariates", "cov", self.ncov, self.cov_columns,
                                   single)
        pred = self._c.predict(pts, pcov)
        return float(pred[0]) if single else pred

    def interval(self, level: float = 0.95, x: Optional[ArrayLike] = None,  # type: ignore[override]
                 cov: Optional[ArrayLike] = None) -> Tuple[np.ndarray, np.ndarray]:
        """Bayesian confidence intervals: at the design points when x is
        None, otherwise at the points x, mean -/+ z std from
        ``predict(x, return_std=True)`` (a fit with hat=True)."""
        if x is None:
            return super().interval(level)
        z = _normal_quantile(level)
        mean, std = self.predict(x, cov, return_std=True)
        return mean - z * std, mean + z * std

    def hat_pass(self, x: ArrayLike, cov: Optional[ArrayLike] = None, *,
                 block: int = DEFAULT_BLOCK) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Fitted values, hat diagonal and standard errors of rows, one pass
        in blocks.

        Parameters
        ----------
        x : array_like
            n x d points.
        cov : array_like, optional
            Their covariates.
        block : int
            Rows formed at a time.

        Returns
        -------
        (fitted, hat, se) : tuple of ndarray
            se = sqrt(sigma2 hat).

        Raises
        ------
        ValueError
            A fit without the factor (fit with hat=True), wrong shapes.
        """
        return self._c.hat_pass(floats(x, "x"), floats(cov, "cov"), as_int(block, "block"))

    def _light(self) -> "LowRankTpsFit":
        """The same fit without the per-row arrays, for sending to workers."""
        return LowRankTpsFit._wrap(self._c)

    def _title(self):
        return "Low-rank thin plate smoothing spline of order %d in %d dimension%s on %d knots" % (
            self.m, self.d, "" if self.d == 1 else "s", self.nknot)


def _is_dask(a):
    return a is not None and type(a).__module__.split(".")[0] == "dask"


def tps_lowrank(x: ArrayLike, y: ArrayLike, cov: Optional[ArrayLike] = None, *,
                knots: Union[int, ArrayLike] = DEFAULT_NKNOT, m: Optional[int] = None,
                hat: bool = False, block: int = DEFAULT_BLOCK, ngrid: int = DEFAULT_NGRID,
                lnlim: Optional[Sequence[float]] = None, minimal_path: bool = False,
                data: Any = None, weights: Optional[ArrayLike] = None,
                method: str = "gcv") -> LowRankTpsFit:
    """Low-rank thin plate smoothing spline of order m through (x, y) on knots.

    Parameters
    ----------
    x, y, cov, data, m, ngrid, lnlim, minimal_path, weights, method
        As for :func:`tessvar.tps`.
    knots : int or array_like
        A count (that many chosen by :func:`choose_knots`, capped at the
        distinct design points; default 200) or the knot points (K x d).
    hat : bool
        Run the second pass for the hat diagonal and standard errors.
    block : int
        Rows compressed at a time: memory beyond the inputs is
        O(block p + p^2), p = K + ncov.

    Returns
    -------
    LowRankTpsFit

    Raises
    ------
    TessvarError, ValueError, TypeError
        As for :func:`tessvar.tps`.
    """
    x, xnames = named(x, "x", data)
    y, _ = named(y, "y", data)
    cov, covnames = named(cov, "cov", data)
    kw = dict(order=_order(m), block=as_int(block, "block"), hat=bool(hat),
              grid=as_int(ngrid, "ngrid"), lnlim=_lnlim(lnlim), minimal_path=bool(minimal_path),
              names=names_of(xnames, covnames), **_weighting(weights, method, data))
    if np.ndim(knots) == 0:
        kw["nknot"] = as_int(knots, "knots")
    else:
        kw["knots"] = floats(knots, "knots")
    c = _tessvar.fit_tps_lowrank(x, y, cov, **kw)
    _warn("dtplr", c)
    fit = LowRankTpsFit._wrap(c, np.array(y, dtype=np.float64).reshape(-1))
    fit._x = x
    fit.weights = kw["weights"]
    return fit
