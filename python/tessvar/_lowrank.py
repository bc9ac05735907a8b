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

import sys
import time
from typing import Any, Callable, List, Optional, Sequence, Tuple, Union

import numpy as np

from . import _tessvar
from ._convert import as_int, floats, is_table, lnlim as _lnlim, named, names_of
from ._core import (DEFAULT_NGRID, _Fit, _Saved, _normal_quantile, _order,
                    _prediction_columns, _prediction_points,
                    _warn, _weighting)

__all__ = ["choose_knots", "knot_count", "knot_sample_keys", "knot_sample_size",
           "knots_from_sample", "tps_lowrank", "KnotBasis", "Compression", "LowRankTpsFit",
           "DEFAULT_NKNOT", "DEFAULT_BLOCK", "DEFAULT_KNOT_SAMPLE", "KNOT_RULES"]

ArrayLike = Any

#: Knots of a low-rank fit when the caller gives none.
DEFAULT_NKNOT: int = _tessvar.DEFAULT_KNOTS
#: Rows formed and folded at a time.
DEFAULT_BLOCK: int = _tessvar.DEFAULT_BLOCK
#: The least number of rows the density rule samples (and 10 per knot).
DEFAULT_KNOT_SAMPLE: int = _tessvar.DEFAULT_KNOT_SAMPLE
#: The rules that choose the knots of a fit given a count.
KNOT_RULES: Tuple[str, str] = ("density", "farthest_point")

_SEED_END = 1 << 64
#: Fits of at least this many rows show a progress bar by default when
#: stderr is a terminal.
PROGRESS_ROWS = 200000


def _knot_rule(rule):
    if not isinstance(rule, str) or rule not in KNOT_RULES:
        raise ValueError("knot_rule must be \"density\" or \"farthest_point\", not %r" % (rule,))
    return rule


def _seed(seed):
    """A seed of the knot sample: a whole number 0 <= seed < 2**64."""
    if isinstance(seed, (bool, np.bool_)) or not isinstance(seed, (int, np.integer)):
        raise TypeError("seed must be a whole number 0 <= seed < 2**64, not %r" % (seed,))
    seed = int(seed)
    if not 0 <= seed < _SEED_END:
        raise ValueError("seed must be a whole number 0 <= seed < 2**64, not %d" % seed)
    return seed


def choose_knots(x: ArrayLike, k: int, knot_rule: str = "density", seed: int = 0, *,
                 sample: int = DEFAULT_KNOT_SAMPLE) -> np.ndarray:
    """The knots a low-rank fit asking for k gets from the design points x:
    those of :func:`tps_lowrank` with the same x, k, knot_rule and seed.

    Parameters
    ----------
    x : array_like
        n design points (n x d, or a vector for d = 1).
    k : int
        The number of knots asked for (>= 1).
    knot_rule : {"density", "farthest_point"}
        "density" (the default): knots that follow the data.  A sample of
        ``knot_sample_size(n, k, sample)`` rows, those of the smallest
        ``knot_sample_keys(seed, 0, n)`` (all rows when n is no larger); its
        distinct points, weighted by their counts, cut into cells (each
        time the one of the largest sqrt(count) times extent^(d/2)), each
        cell's knot its point nearest the cell's mean, in coordinates
        scaled by the sample's ranges.  The knots' density follows about
        the square root of the points': dense regions get more knots, a
        sparse tail fewer, the empty space around outliers none.  min(k,
        the sample's distinct points) knots.
        "farthest_point": farthest-point selection over every point, the
        rule of earlier releases: first the point nearest the centroid,
        then each time the point farthest from those chosen, in coordinates
        scaled by their ranges; min(k, the distinct points) knots.
    seed : int
        The seed of the density rule's sample, 0 <= seed < 2**64 (not used
        by farthest_point).
    sample : int
        The least number of rows the density rule samples.

    Returns
    -------
    ndarray
        The knots (K x d), distinct points of x.

    Raises
    ------
    ValueError
        An unknown knot_rule, a seed out of range, values that are not finite.
    TessvarError
        The library's codes.
    """
    return _tessvar.choose_knots(floats(x, "x"), as_int(k, "k"), _knot_rule(knot_rule),
                                 _seed(seed), as_int(sample, "sample"))


def knot_sample_keys(seed: int, first_row: int, count: int) -> np.ndarray:
    """The keys of the density rule's sample for the rows first_row ..
    first_row + count - 1 (0-based positions among all the rows of a fit):
    a 64-bit hash of the seed and the position, the same on every machine.
    The sample is the rows of the smallest keys, so rows seen in parts
    (partitions of a distributed fit) give the sample of the rows seen at
    once: each part keeps its smallest ``knot_sample_size`` keys and the
    union keeps the smallest of those.

    Returns
    -------
    ndarray of numpy.uint64
    """
    first, n = _count(first_row, "first_row"), _count(count, "count")
    return _tessvar.knot_sample_keys(_seed(seed), first, n)


def knot_sample_size(n: int, k: int, sample: int = DEFAULT_KNOT_SAMPLE) -> int:
    """The rows the density rule samples from n rows for k knots:
    min(n, max(sample, 10 k))."""
    return _tessvar.knot_sample_size(_count(n, "n"), as_int(k, "k"),
                                     as_int(sample, "sample"))


def knots_from_sample(sample: ArrayLike, k: int) -> np.ndarray:
    """The density rule's knots from its sample (the points of the rows of
    the smallest keys, see :func:`knot_sample_keys`): they depend on the
    sample as a set of points, not on its order.  The seed chose the
    sample; this step has no randomness of its own."""
    return _tessvar.knots_from_sample(floats(sample, "sample"), as_int(k, "k"))


def _count(v, name):
    """A whole number >= 0 of any size (rows are counted in 64 bits)."""
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, np.integer)):
        raise TypeError("%s must be a whole number" % name)
    if int(v) < 0:
        raise ValueError("%s must be 0 or more, not %d" % (name, int(v)))
    return int(v)


class _ProgressBar:
    """A bar on stderr for the fit's passes, drawn at most every `interval`
    seconds (the first and last report of each pass always)."""

    def __init__(self, interval: float = 0.25, width: int = 30) -> None:
        self.interval, self.width = interval, width
        self.last, self.pass_, self.ended = -1.0, None, False

    def __call__(self, pass_: str, done: int, total: int) -> None:
        now = time.monotonic()
        if pass_ != self.pass_:
            self.pass_, self.ended = pass_, False
        elif self.ended or (done < total and now - self.last < self.interval):
            return  # a pass on threads may report its end twice
        self.last, self.ended = now, done >= total
        frac = done / total if total > 0 else 1.0
        filled = int(self.width * frac)
        out = sys.stderr
        bar = "#" * filled + "-" * (self.width - filled)
        out.write("\r%-12s [%s] %3d%% %d/%d rows" % (pass_, bar, int(100 * frac), done, total))
        if done >= total:
            out.write("\n")
        out.flush()


def _progress(progress, n):
    """The fit's progress callback: None (a bar when stderr is a terminal
    and the fit has at least PROGRESS_ROWS rows), False, True, or a
    callable of (pass, done, total) the caller draws with."""
    if callable(progress) and not isinstance(progress, bool):
        return progress
    if progress is None:
        tty = getattr(sys.stderr, "isatty", None)
        progress = n >= PROGRESS_ROWS and tty is not None and tty()
    elif not isinstance(progress, (bool, np.bool_)):
        raise TypeError("progress must be None, True, False or a callable (pass, done, total)")
    return _ProgressBar() if progress else None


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
                 weights: Optional[ArrayLike] = None,
                 progress: Union[None, bool, Callable[[str, int, int], None]] = False
                 ) -> "Compression":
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
        threads : int
        Threads of the passes over the rows (the fold, the hat pass, the
        fitted values), each with OpenBLAS on one thread.  0: one per
        16,384 rows up to the machine's hardware threads.  The hat pass and
        the fitted values give the same bits on any count; the fold moves by
        rounding with the count (the same bits for the same count).
    progress : None, bool or callable
            As for :func:`tps_lowrank` (off by default: a distributed fit
            compresses many parts at once).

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
        comp._c.add(x, cov, y, as_int(block, "block"), w, _progress(progress, x.shape[0]))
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
                 block: int = DEFAULT_BLOCK,
                 progress: Union[None, bool, Callable[[str, int, int], None]] = False
                 ) -> Tuple[np.ndarray, np.ndarray, np.ndarray]:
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
        progress : None, bool or callable
            As for :func:`tps_lowrank` (off by default: the Dask fit runs
            many hat passes at once).

        Returns
        -------
        (fitted, hat, se) : tuple of ndarray
            se = sqrt(sigma2 hat).

        Raises
        ------
        ValueError
            A fit without the factor (fit with hat=True), wrong shapes.
        """
        x = floats(x, "x")
        return self._c.hat_pass(x, floats(cov, "cov"), as_int(block, "block"),
                                _progress(progress, x.shape[0]))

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
                method: str = "gcv", knot_rule: str = "density", seed: int = 0,
                progress: Union[None, bool, Callable[[str, int, int], None]] = None,
                threads: int = 0) -> LowRankTpsFit:
    """Low-rank thin plate smoothing spline of order m through (x, y) on knots.

    Parameters
    ----------
    x, y, cov, data, m, ngrid, lnlim, minimal_path, weights, method
        As for :func:`tessvar.tps`.
    knots : int or array_like
        A count (that many chosen by :func:`choose_knots` under knot_rule
        and seed; default 200) or the knot points (K x d).
    knot_rule : {"density", "farthest_point"}
        How a count of knots is chosen (see :func:`choose_knots`): knots
        that follow the data's density (the default), or farthest-point
        selection, the rule of earlier releases.
    seed : int
        The seed of the density rule's sample of rows, 0 <= seed < 2**64.
    hat : bool
        Run the second pass for the hat diagonal and standard errors.
    block : int
        Rows compressed at a time: memory beyond the inputs is
        O(block p + p^2), p = K + ncov.
    progress : None, bool or callable
        A bar on stderr for the passes over the rows ("folding rows",
        "hat pass"), a few updates a second.  None: on when stderr is a
        terminal and there are at least 200,000 rows; True, False: on, off;
        a callable: called with (pass, rows done, rows in all) after each
        block instead.  Ctrl-C interrupts a fit that reports progress.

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
              names=names_of(xnames, covnames), **_weighting(weights, method, data),
              knot_rule=_knot_rule(knot_rule), seed=_seed(seed),
              progress=_progress(progress, int(np.shape(x)[0]) if np.ndim(x) else 1),
              threads=as_int(threads, "threads"))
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
