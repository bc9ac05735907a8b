"""Low-rank thin plate fits on knots: the library's knot choice, knot basis,
row compression and compressed fit, from Python.

A thin plate spline restricted to the kernel functions at K knots is a
semi-norm model with p = K + ncov coefficients.  Its rows are never held
as one design matrix: KnotBasis.compress forms blocks of `block` rows of
[X | y] and folds them into one (p+1) x (p+1) triangular factor (a
Compression), which holds everything the fit needs.  Two compressions of
disjoint rows combine into the compression of all of them
(Compression.combine), which is what a distributed reduction needs (see
tessvar.dask).  KnotBasis.fit chooses lambda by GCV on the compression;
fitted values, the hat diagonal and standard errors of rows need a second
pass over them (LowRankTpsFit.hat_pass, or predict for fitted values).

Memory beyond the inputs: O(block p + p^2) whatever the number of rows.
"""

import ctypes

import numpy as np

from ._core import (
    _FIT_LOCK, _I32, _INT_MAX, _PD, _PI, _PROTOTYPES, DEFAULT_NGRID,
    TESSVAR_MAX_ORDER, TESSVAR_SNSM_HAT, TESSVAR_SNSM_LIMITS,
    TessvarError, _Fit, _NO_SE_AT_NEW_POINTS, _State, _as_int, _as_matrix, _as_vector, _dbuf,
    _dpred, _float_array, _i, _ibuf, _job, _lnlim, _mkpoly, _monomials, _named, _names_list, _p,
    _prediction_columns, _prediction_points, _report, _routine, _workspace, default_order,
    load_library, message,
)

__all__ = ["choose_knots", "tps_lowrank", "KnotBasis", "Compression", "LowRankTpsFit",
           "DEFAULT_NKNOT", "DEFAULT_BLOCK"]

DEFAULT_NKNOT = 200    # knots of a low-rank fit when the caller gives none
DEFAULT_BLOCK = 4096   # rows formed and folded at a time

_PROTOTYPES.update({
    "dknot_": (None, [_PD, _PI, _PI, _PI, _PI, _PD, _PI, _PI, _PD, _PI, _PI]),
    "dtpkn_": (None, [_PD, _PI, _PI, _PI, _PI, _PD, _PI, _PD, _PD, _PI, _PD, _PI, _PI, _PI]),
    "dtpxb_": (None, [_PD, _PI, _PI, _PI, _PD, _PI, _PI, _PD, _PD, _PI, _PI, _PI, _PD,
                      _PI, _PD, _PD, _PI, _PI, _PI]),
    "dqrfd_": (None, [_PD, _PI, _PI, _PI, _PD, _PI, _PI, _PD, _PI, _PI]),
    "dtplr_": (None, [_PD, _PI, _PI, _PI, _PI, _PI, _PI, _PD, _PI, _PD, _PD, _PI, _PD,
                      _PI, _PD, _PI, _PD, _PD, _PD, _PI, _PD, _PD, _PI, _PI, _PI, _PD,
                      _PI, _PI, _PI]),
    "dlrhd_": (None, [_PD, _PI, _PI, _PI, _PD, _PD, _PI, _PD, _PD, _PI]),
})


# ---------------------------------------------------------------------------
# Conversion without the finiteness check: non-finite values are found by
# the library, block by block, and then located here
# ---------------------------------------------------------------------------

def _columns(a, name, nrow=None, ncol=None):
    """_as_matrix without the finiteness check, its columns checked against
    ncol when given."""
    m = _as_matrix(a, name, nrow, finite=False)
    if ncol is not None and m.shape[1] != ncol:
        raise ValueError("%s has %d columns, expected %d" % (name, m.shape[1], ncol))
    return m


def _response(a, name, n):
    return np.zeros(n) if a is None else _as_vector(a, name, n, finite=False)


def _queried(routine, call):
    """Status of call(work, lwork) with the work array of the length the
    routine's workspace query answers (a bad scalar argument reported)."""
    lwork, _ = _workspace(routine, lambda work, lw, iwork, liw: call(work, lw), liwork=False)
    return call(_dbuf(lwork), lwork)


def _first_nonfinite(parts, offset):
    """(argument, row, column) of the first value that is not finite among
    parts = [(name, array, column names or None)], rows counted from 0 and
    shifted by `offset`; None when every value is finite."""
    for name, a, names in parts:
        if a is None:
            continue
        bad = ~np.isfinite(a)
        if bad.any():
            rows = np.nonzero(bad.reshape(a.shape[0], -1).any(axis=1))[0]
            r = int(rows[0])
            c = int(np.nonzero(~np.isfinite(a.reshape(a.shape[0], -1)[r]))[0][0])
            col = names[c] if names is not None and c < len(names) else c
            return name, r + offset, col
    return None


def _located(routine, code, where, **fields):
    """The library's error for `code` of `routine`, with where the host
    found its cause (the fields row, column, argument, partition)."""
    err = TessvarError(routine, code, "%s (%s)" % (message(routine, code), where))
    for k, v in fields.items():
        setattr(err, k, v)
    return err


def _where(found, what="value"):
    arg, row, col = found
    return ("%s: row %d, column %r is not finite" % (arg, row, col)
            if isinstance(col, str) else
            "%s: row %d, column %d is not finite" % (arg, row, col))


class _Arrays:
    """Objects whose arrays go to the library.  Their state is checked on
    unpickling, field by field (see _checked_state), and their arrays
    realigned: arrays that arrive by pickle's out-of-band buffers (Dask's
    transfers between processes) may start at any byte.  The state never
    holds a library."""

    def __getstate__(self):
        state = dict(self.__dict__)
        state.pop("_library", None)
        return state

    def __setstate__(self, state):
        self.__dict__.update(self._checked_state(state))


def _distinct(pts):
    return int(np.unique(pts, axis=0).shape[0]) if pts.shape[0] else 0


# ---------------------------------------------------------------------------
# Knots
# ---------------------------------------------------------------------------

def choose_knots(x, k, *, library=None):
    """k knots among the design points x (n x d, or a vector for d = 1): the
    library's deterministic farthest-point selection in coordinates scaled
    by their ranges, starting from the point nearest the centroid.  The
    knots are k distinct points of x, in the order chosen (k x d)."""
    lib = load_library(library)
    pts = _columns(x, "x")
    n, d = pts.shape
    k = _as_int(k, "k")
    knots = np.zeros((max(k, 1), d), order="F")
    kidx = _ibuf(k)
    dknot = _routine(lib, "dknot_")

    def call(work, lwork):
        info = _I32(0)
        dknot(_p(pts), _i(max(n, 1)), _i(n), _i(d), _i(k), _p(knots), _i(max(k, 1)),
              _p(kidx), _p(work), _i(lwork), ctypes.byref(info))
        return info.value

    info = _queried("dknot", call)
    if info == 3:
        found = _first_nonfinite([("x", pts, None)], 0)
        if found is not None:
            raise _located("dknot", info, _where(found), argument=found[0], row=found[1],
                           column=found[2])
    _report("dknot", info)
    return knots[:k].copy()


# ---------------------------------------------------------------------------
# Knot basis and compression
# ---------------------------------------------------------------------------

class Compression(_Arrays):
    """The rows of a low-rank problem folded into one triangular factor.

    rfac  (p+1) x (p+1) upper triangular R with R'R = [X | y]'[X | y] of
          every row folded so far: R of X, Q'y in its last column and the
          residual sum of squares of the least squares fit as
          rfac[p, p]**2
    nobs  number of rows folded
    p, ncov  coefficients (knots + covariates) and covariates

    A new Compression holds no rows (rfac = 0, nobs = 0).  Compressions
    pickle (arrays only; checked on unpickling, as fits are), so they can
    travel between processes."""

    def __init__(self, p, ncov=0, rfac=None, nobs=0):
        self.p, self.ncov = int(p), int(ncov)
        self.rfac = (np.zeros((self.p + 1, self.p + 1), order="F") if rfac is None
                     else np.asfortranarray(_float_array(rfac, "rfac")))
        self.nobs = int(nobs)
        if self.rfac.shape != (self.p + 1, self.p + 1):
            raise ValueError("rfac must be %d x %d" % (self.p + 1, self.p + 1))

    @classmethod
    def _checked_state(cls, state):
        st = _State(cls.__name__, state)
        p = st.integer("p", 1, _INT_MAX - 1)
        st.integer("ncov", 0, p)
        st.array("rfac", (p + 1, p + 1), why="p + 1 rows and columns")
        st.integer("nobs", 0)
        return st.done()

    def copy(self):
        return Compression(self.p, self.ncov, self.rfac.copy(), self.nobs)

    def combine(self, other, *, library=None):
        """The compression of the rows of both (a new object; neither is
        changed): other's triangle is folded into a copy of this one."""
        if not isinstance(other, Compression):
            raise TypeError("combine takes a Compression, not %s" % type(other).__name__)
        if (other.p, other.ncov) != (self.p, self.ncov):
            raise ValueError("the compressions differ in size: %d coefficients (%d covariates) "
                             "and %d (%d)" % (self.p, self.ncov, other.p, other.ncov))
        total = self.nobs + other.nobs
        if total > _INT_MAX:
            raise ValueError("%d rows in all: more than the library's 32-bit counts" % total)
        if other.nobs == 0:
            return self.copy()
        if self.nobs == 0:
            return other.copy()
        if self.rfac.shape != other.rfac.shape or self.rfac.shape != (self.p + 1,) * 2:
            raise ValueError("the factors are %d x %d and %d x %d, expected %d x %d"
                             % (self.rfac.shape + other.rfac.shape + (self.p + 1,) * 2))
        out = self.copy()
        block = np.asfortranarray(np.triu(other.rfac))
        _Folder(load_library(library), self.p + 1, self.p + 1).fold(block, self.p + 1, out)
        out.nobs = total
        return out

    def tss(self):
        """sum((y - mean(y))^2) of the folded rows, from the factor: the
        first column of X is the constant, so ||y||^2 less the square of
        its component along that column."""
        col = self.rfac[:, self.p]
        return float(np.sum(col ** 2) - col[0] ** 2)

    def __repr__(self):
        return "<Compression p=%d ncov=%d nobs=%d>" % (self.p, self.ncov, self.nobs)


class _Folder:
    """dqrfd_ with its work array, for blocks of at most `rows` rows."""

    def __init__(self, lib, rows, ncol):
        self.fn = _routine(lib, "dqrfd_")
        self.ncol = ncol
        def query(work, lwork, iwork, liwork):
            info, nobs, dummy = _I32(0), _I32(0), np.zeros(1)
            self.fn(_p(dummy), _i(max(rows, 1)), _i(0), _i(ncol), _p(dummy), _i(ncol),
                    ctypes.byref(nobs), _p(work), _i(lwork), ctypes.byref(info))
            return info.value

        self.lwork, _ = _workspace("dqrfd", query, liwork=False)
        self.work = _dbuf(self.lwork)

    def fold(self, xblk, nb, comp):
        """Fold the nb rows of xblk (leading dimension xblk.shape[0]) into
        comp.rfac; comp.nobs is advanced by nb."""
        if comp.rfac.shape != (self.ncol, self.ncol) or xblk.shape[1] != self.ncol:
            raise ValueError("the factor is %d x %d and the block has %d columns, expected %d"
                             % (comp.rfac.shape + (xblk.shape[1], self.ncol)))
        nobs, info = _I32(comp.nobs), _I32(0)
        self.fn(_p(xblk), _i(xblk.shape[0]), _i(nb), _i(self.ncol), _p(comp.rfac),
                _i(comp.rfac.shape[0]), ctypes.byref(nobs), _p(self.work), _i(self.lwork),
                ctypes.byref(info))
        _report("dqrfd", info.value, stacklevel=4)
        comp.nobs = int(nobs.value)


def _knot_state(st):
    """The knots of a saved basis or fit checked against d and the order:
    returns (knots, K, d, m, M), M the monomials, with K > M."""
    knots = st.array("knots", (None, None))
    K = st.equal("nknot", knots.shape[0], "the rows of knots")
    d = st.integer("d", 1)
    if d != knots.shape[1]:
        st.fail("d", "is %d, knots has %d columns" % (d, knots.shape[1]))
    m = st.order(d)
    M = _monomials(m, d)
    if K <= M:
        st.fail("knots", "has %d rows: at least M + 1 = %d knots are needed" % (K, M + 1))
    return knots, K, d, m, M


class KnotBasis(_Arrays):
    """The basis of a low-rank thin plate fit of order m on the given knots
    (K x d, or a vector for d = 1; m None: default_order(d)): the compact QR
    form of the knots' polynomial matrix T(z) and the penalty block.  At
    least M + 1 knots (M = the monomials of order m in d variables), all
    distinct and not all on a surface of the polynomial part (for m = 2 in
    the plane: not all on one line).  Pickles (arrays only, not the library;
    checked on unpickling, as fits are)."""

    _library = None

    @classmethod
    def _checked_state(cls, state):
        st = _State(cls.__name__, state)
        knots, K, d, m, M = _knot_state(st)
        st.equal("nmono", M, "the monomials of order m in d variables")
        st.array("tq", (K, M), why="K knots by the M monomials")
        st.array("qraux", (M,))
        st.array("pen", (K - M, K - M), why="of order K - M")
        return st.done()

    def _sizes(self):
        """(K, d, M) from the arrays, which must agree with each other and
        the order."""
        K, d = self.knots.shape
        M = _monomials(self.m, d) if 1 <= self.m <= TESSVAR_MAX_ORDER and 2 * self.m > d else 0
        if K <= M or self.tq.shape != (K, M) or self.qraux.shape != (M,) \
                or self.pen.shape != (K - M, K - M):
            raise ValueError("the knot basis is inconsistent: knots %r, tq %r, qraux %r, pen %r "
                             "for order %d" % (self.knots.shape, self.tq.shape,
                                               self.qraux.shape, self.pen.shape, self.m))
        return K, d, M

    def __init__(self, knots, m=None, *, library=None):
        lib = load_library(library)
        self.knots = _columns(knots, "knots")
        K, d = self.knots.shape
        self.nknot, self.d = K, d
        self.m = _as_int(default_order(d) if m is None else m, "m")
        self._library = library
        # The monomial count only sizes the arrays; the library checks the
        # order itself and answers a bad one with its code.
        valid = 1 <= self.m <= TESSVAR_MAX_ORDER and 2 * self.m > d
        M = _mkpoly(lib, self.m, d) if valid else 0
        ldpen = max(1, K - M)
        self.tq = np.zeros((max(K, 1), max(M, 1)), order="F")
        self.qraux = _dbuf(M)
        self.pen = np.zeros((ldpen, ldpen), order="F")
        iwork = _ibuf(d)
        dtpkn = _routine(lib, "dtpkn_")

        def call(work, lwork):
            info = _I32(0)
            dtpkn(_p(self.knots), _i(max(K, 1)), _i(K), _i(d), _i(self.m), _p(self.tq),
                  _i(max(K, 1)), _p(self.qraux), _p(self.pen), _i(ldpen), _p(work), _i(lwork),
                  _p(iwork), ctypes.byref(info))
            return info.value

        info = _queried("dtpkn", call)
        if info == 4:
            found = _first_nonfinite([("knots", self.knots, None)], 0)
            if found is not None:
                raise _located("dtpkn", info, _where(found), argument=found[0],
                               row=found[1], column=found[2])
        _report("dtpkn", info)
        self.nmono = M

    def _lib(self):
        return load_library(self._library)

    def compress(self, x, y, cov=None, block=DEFAULT_BLOCK, *, into=None, names=None,
                 cov_names=None, offset=0):
        """The Compression of the rows (x, cov, y): x n x d points, y n
        responses, cov n x ncov covariates (None: none), formed and folded
        `block` rows at a time.  `into`: a Compression to continue (it is
        not changed; the result holds its rows and these).  A value that is
        not finite is reported with its row (counted from `offset`) and
        column (by `names`, `cov_names` when given)."""
        K, d, _ = self._sizes()
        pts = _columns(x, "x", ncol=d)
        n = pts.shape[0]
        resp = _response(y, "y", n)
        covm = None if cov is None else _columns(cov, "cov", nrow=n)
        ncov = 0 if covm is None else covm.shape[1]
        p = K + ncov
        if into is None:
            comp = Compression(p, ncov)
        else:
            if (into.p, into.ncov) != (p, ncov):
                raise ValueError("the compression to continue has %d coefficients (%d "
                                 "covariates), these rows %d (%d)"
                                 % (into.p, into.ncov, p, ncov))
            comp = into.copy()
        if comp.nobs + n > _INT_MAX:
            raise ValueError("%d rows in all: more than the library's 32-bit counts"
                             % (comp.nobs + n))
        folder = None
        for start, nb, xblk in self._design_blocks(pts, covm, resp, block, names, cov_names,
                                                   offset):
            if folder is None:
                folder = _Folder(self._lib(), xblk.shape[0], p + 1)
            folder.fold(xblk, nb, comp)
        return comp

    def _design_blocks(self, pts, covm, resp, block, names, cov_names, offset):
        """(start, nb, xblk) for the blocks of at most `block` rows of the
        checked arrays: xblk (leading dimension min(block, n)) holds
        [X | y] of rows start .. start+nb-1, formed by dtpxb_."""
        block = _as_int(block, "block")
        if block < 1:
            raise ValueError("block must be at least 1")
        K, d, _ = self._sizes()
        n = pts.shape[0]
        if n == 0:
            return
        if pts.shape[1] != d:
            raise ValueError("x has %d columns, the knots %d" % (pts.shape[1], d))
        ncov = 0 if covm is None else covm.shape[1]
        rows = min(block, n)
        xblk = np.zeros((rows, K + ncov + 1), order="F")
        iwork = _ibuf(d)
        dtpxb = _routine(self._lib(), "dtpxb_")
        covbuf = covm if ncov else np.zeros(1)
        ldcov = n if ncov else 1
        for start in range(0, n, rows):
            nb = min(rows, n - start)
            info = _I32(0)
            # Column-major views of rows start.. of the whole arrays: the
            # leading dimension stays n.
            dtpxb(pts[start:].ctypes.data_as(_PD), _i(n), _i(nb), _i(d),
                  (covbuf[start:] if ncov else covbuf).ctypes.data_as(_PD), _i(ldcov),
                  _i(ncov), resp[start:].ctypes.data_as(_PD), _p(self.knots),
                  _i(K), _i(K), _i(self.m), _p(self.tq), _i(self.tq.shape[0]),
                  _p(self.qraux), _p(xblk), _i(rows), _p(iwork), ctypes.byref(info))
            if info.value == 2:
                self._raise_nonfinite(pts, covm, resp, start, nb, names, cov_names, offset)
            _report("dtpxb", info.value, stacklevel=4)
            yield start, nb, xblk

    def _raise_nonfinite(self, pts, covm, resp, start, nb, names, cov_names, offset):
        stop = start + nb
        found = _first_nonfinite(
            [("x", pts[start:stop], names),
             ("cov", None if covm is None else covm[start:stop], cov_names),
             ("y", resp[start:stop].reshape(-1, 1), None)], start + offset)
        where = _where(found) if found else "rows %d to %d" % (start + offset, stop - 1 + offset)
        raise _located("dtpxb", 2, where, **(dict(argument=found[0], row=found[1],
                                                  column=found[2]) if found else {}))

    def fit(self, compression, *, hat=False, ngrid=DEFAULT_NGRID, lnlim=None):
        """The low-rank fit of the compressed rows: lambda by GCV over the
        compression's nobs observations, coefficients for prediction.  The
        fit has no fitted values (it has no rows); hat=True keeps the
        factor that LowRankTpsFit.hat_pass needs for the hat diagonal."""
        if not isinstance(compression, Compression):
            raise TypeError("fit takes a Compression, not %s" % type(compression).__name__)
        lib = self._lib()
        K, d, M = self._sizes()
        ncov = compression.ncov
        p = compression.rfac.shape[0] - 1
        if compression.rfac.shape != (p + 1, p + 1) or p != compression.p or p != K + ncov:
            raise ValueError("the compression has %d coefficients (a %d x %d factor), the basis "
                             "%d knots and %d covariates"
                             % ((compression.p,) + compression.rfac.shape + (K, ncov)))
        ngrid = _as_int(ngrid, "ngrid")
        lim, uselim = _lnlim(lnlim)
        ldgtab = max(ngrid, 1)
        gtab = np.zeros((ldgtab, 3), order="F")
        xtab = np.zeros((3, 3), order="F")
        dres, ires = np.zeros(5), _ibuf(3)
        coefs, beta = _dbuf(M + ncov + K), _dbuf(p)
        gfac = np.zeros((p, p), order="F") if hat else np.zeros(1)
        job = _job((TESSVAR_SNSM_HAT, hat), (TESSVAR_SNSM_LIMITS, uselim))
        rfac = np.asfortranarray(compression.rfac)
        dtplr = _routine(lib, "dtplr_")

        def call(work, lwork, iwork, liwork):
            info = _I32(0)
            dtplr(_p(rfac), _i(p + 1), _i(compression.nobs), _i(K), _i(d), _i(self.m),
                  _i(ncov), _p(self.tq), _i(self.tq.shape[0]), _p(self.qraux), _p(self.pen),
                  _i(self.pen.shape[0]), _p(lim), _i(ngrid), _p(dres), _p(ires), _p(coefs),
                  _p(beta), _p(gtab), _i(ldgtab), _p(xtab), _p(gfac), _i(p), _p(iwork),
                  _i(liwork), _p(work), _i(lwork), _i(job), ctypes.byref(info))
            return info.value

        lwork, liwork = _workspace("dtplr", call)
        with _FIT_LOCK:
            info = call(_dbuf(lwork), lwork, _ibuf(liwork), liwork)
        _report("dtplr", info)
        fit = LowRankTpsFit()
        fit._lib = lib
        fit._common(compression.nobs, dres, xtab, gtab, ngrid, lim, info, False, None,
                    self._library)
        fit.basis = self
        fit.knots = fit.points = self.knots
        fit.m, fit.d, fit.ncov, fit.nknot = self.m, d, ncov, K
        fit.nnull = int(ires[2])
        fit.nsv = int(ires[0])
        fit.coef = coefs.copy()
        fit.beta = beta.copy()
        fit.gfac = gfac if hat else None
        fit._tss = compression.tss()
        fit.fitted = fit.hat = None
        return fit

    def __repr__(self):
        return "<KnotBasis K=%d d=%d m=%d>" % (self.nknot, self.d, self.m)


# ---------------------------------------------------------------------------
# The fit
# ---------------------------------------------------------------------------

class LowRankTpsFit(_Fit):
    """Low-rank thin plate smoothing spline on knots.  Fields of every fit
    (lambda_, edf, gcv, rss, sigma2, r2, summary, grid, report(), pickling)
    plus: knots (K x d; also points, where the kernel coefficients sit),
    nknot, m, d, ncov, nnull (monomials + covariates, raised when the
    penalty block has lower rank), coef (monomials, covariates, kernel
    coefficients at the knots), beta (the coefficients of the fit's own
    columns), basis (the KnotBasis), gfac (the factor for hat_pass, when
    fitted with hat=True), columns and cov_columns when the data were given
    by name.  fitted, y, residuals, hat and se are those of the rows the fit
    was given (None for a fit of a compression alone, see hat_pass)."""

    cov_columns = None
    gfac = None
    _tss = None

    @classmethod
    def _checked_state(cls, state):
        st = _State(cls.__name__, state)
        n = cls._common_state(st, y_optional=True)
        knots, K, d, m, M = _knot_state(st)
        ncov = st.integer("ncov", 0)
        p = K + ncov
        points = st.array("points", (K, d))
        if not np.array_equal(points, knots):
            st.fail("points", "differs from knots (the kernel coefficients sit at the knots)")
        st.keep("points", st.out["knots"])
        st.integer("nnull", M + ncov, p)
        st.integer("nsv", 0, p)
        st.array("coef", (M + ncov + K,), why="the monomials, the covariates and one kernel "
                 "coefficient per knot")
        st.array("beta", (p,), why="one per knot and covariate")
        st.array("gfac", (p, p), optional=True)
        st.number("_tss", optional=True)
        st.array("fitted", (n,), optional=True, lazy=True)
        st.array("hat", (n,), optional=True, lazy=True)
        basis = st.instance("basis", KnotBasis)
        if basis is not None and (basis.m != m or not np.array_equal(basis.knots, knots)):
            st.fail("basis", "is not the basis of the fit's knots and order")
        comp = st.instance("compression", Compression)
        if comp is not None and (comp.p, comp.ncov, comp.nobs) != (p, ncov, n):
            st.fail("compression", "holds %d rows of %d coefficients (%d covariates), the fit "
                    "%d of %d (%d)" % (comp.nobs, comp.p, comp.ncov, n, p, ncov))
        st.names("columns", d)
        st.names("cov_columns", ncov)
        return st.done()

    @property
    def residuals(self):
        if self.y is None or self.fitted is None:
            return None
        return self.y - self.fitted

    @property
    def r2(self):
        tss = self._tss if self._tss is not None else (
            float(np.sum((self.y - np.mean(self.y)) ** 2)) if self.y is not None else 0.0)
        return 1.0 - self.rss / tss if tss > 0 else float("nan")

    def predict(self, x, cov=None, *, se_fit=False):
        """Values of the fitted function at the rows of x (one point gives a
        number), with the covariates cov at those points; tables by the
        fit's column names, as for TpsFit.predict.  A Dask array x gives a
        Dask array, computed block by block where the blocks are.
        se_fit=True is refused, as for full-rank fits."""
        if se_fit:
            raise NotImplementedError(_NO_SE_AT_NEW_POINTS)
        if _is_dask(x) or _is_dask(cov):
            from .dask import predict as dask_predict
            return dask_predict(self, x, cov)
        pts, single = _prediction_points(self, x)
        pcov = _prediction_columns(cov, x, "cov", self.ncov, self.cov_columns,
                                   pts.shape[0], single)
        pred = self._predict_blocks(pts, pcov)
        return float(pred[0]) if single else pred

    def _predict_blocks(self, pts, pcov, block=DEFAULT_BLOCK):
        """dpred_ a block of rows at a time (its work grows with the rows)."""
        n = pts.shape[0]
        if n <= block:
            return _dpred(self, pts, pcov, self.ncov, 0)
        out = np.empty(n)
        for s in range(0, n, block):
            e = min(n, s + block)
            out[s:e] = _dpred(self, np.asfortranarray(pts[s:e]),
                              None if pcov is None else pcov[s:e], self.ncov, 0)
        return out

    def hat_pass(self, x, cov=None, y=None, *, block=DEFAULT_BLOCK, offset=0):
        """(fitted, hat, se) at the rows (x, cov): fitted values, the hat
        diagonal x_i'(X'X + n lambda S)^-1 x_i and the Bayesian standard
        errors sqrt(sigma2 * hat), `block` rows at a time.  y (the rows'
        responses) is only checked for finiteness.  Needs the fit's factor
        (a fit made with hat=True)."""
        if self.gfac is None or self.basis is None:
            raise ValueError("the fit keeps no factor for the hat diagonal: fit with hat=True")
        basis = self.basis
        K, d, _ = basis._sizes()
        # The lengths are those of the arrays: beta's p, checked against the
        # knots and covariates and the factor.
        p = self.beta.shape[0]
        if p != K + self.ncov or self.gfac.shape != (p, p):
            raise ValueError("the fit's coefficients (%d) and factor (%d x %d) do not match "
                             "its %d knots and %d covariates"
                             % ((p,) + self.gfac.shape + (K, self.ncov)))
        pts = _columns(x, "x", ncol=d)
        n = pts.shape[0]
        resp = _response(y, "y", n)
        covm = None if self.ncov == 0 else _columns(cov, "cov", nrow=n, ncol=self.ncov)
        if cov is not None and self.ncov == 0:
            raise ValueError("the fit has no covariates")
        fit, hatd = np.zeros(n), np.zeros(n)
        dlrhd = _routine(basis._lib(), "dlrhd_")
        gfac = np.asfortranarray(self.gfac)
        beta = np.ascontiguousarray(self.beta)
        for start, nb, xblk in basis._design_blocks(pts, covm, resp, block, self.columns,
                                                    self.cov_columns, offset):
            info = _I32(0)
            dlrhd(_p(xblk), _i(xblk.shape[0]), _i(nb), _i(p), _p(beta), _p(gfac), _i(p),
                  fit[start:].ctypes.data_as(_PD), hatd[start:].ctypes.data_as(_PD),
                  ctypes.byref(info))
            _report("dlrhd", info.value)
        return fit, hatd, np.sqrt(self.sigma2 * hatd)

    def _light(self):
        """A copy without the per-row arrays, for sending to workers."""
        out = LowRankTpsFit.__new__(LowRankTpsFit)
        out.__dict__.update({k: v for k, v in self.__dict__.items()
                             if k not in ("y", "fitted", "hat", "_lib")})
        out.y = out.fitted = out.hat = None
        out._lib = None
        return out

    def _title(self):
        return "Low-rank thin plate smoothing spline of order %d in %d dimension%s on %d knots" % (
            self.m, self.d, "" if self.d == 1 else "s", self.nknot)


def _is_dask(a):
    return a is not None and type(a).__module__.split(".")[0] == "dask"


def _knots_for(pts, knots, library):
    """The knots of a fit: the caller's (an array of points) or that many
    chosen by choose_knots, capped at the number of distinct points."""
    if knots is None:
        knots = DEFAULT_NKNOT
    if np.ndim(knots) == 0:
        k = _as_int(knots, "knots")
        if k < 1:
            raise ValueError("knots must be at least 1, or an array of knot points")
        distinct = _distinct(pts[np.isfinite(pts).all(axis=1)])
        return choose_knots(pts, max(1, min(k, distinct)) if distinct else k,
                            library=library)
    return knots


def tps_lowrank(x, y, cov=None, *, knots=DEFAULT_NKNOT, m=None, hat=False,
                block=DEFAULT_BLOCK, ngrid=DEFAULT_NGRID, lnlim=None, data=None,
                library=None):
    """Low-rank thin plate smoothing spline of order m through (x, y) on
    knots: an int (that many chosen by choose_knots among the distinct
    design points, at most as many as there are; default 200) or an array
    of knot points (K x d).  The rows are compressed `block` at a time, so
    memory beyond the inputs is O(block p + p^2), p = K + ncov.  hat=True
    runs the second pass for the hat diagonal and standard errors (off by
    default); fitted values come from the fit's predictions at the design
    points otherwise.  m, cov, data, ngrid and lnlim as for tps()."""
    lib = load_library(library)
    x, xnames = _named(x, "x", data)
    y, _ = _named(y, "y", data)
    cov, covnames = _named(cov, "cov", data)
    pts = _columns(x, "x")
    n, d = pts.shape
    resp = _response(y, "y", n)
    covm = None if cov is None else _columns(cov, "cov", nrow=n)
    basis = KnotBasis(_knots_for(pts, knots, library), m, library=library)
    if basis.d != d:
        raise ValueError("the knots have %d coordinates, x %d" % (basis.d, d))
    comp = basis.compress(pts, resp, covm, block, names=_names_list(xnames),
                          cov_names=_names_list(covnames))
    fit = basis.fit(comp, hat=hat, ngrid=ngrid, lnlim=lnlim)
    fit._lib = lib
    fit.columns, fit.cov_columns = _names_list(xnames), _names_list(covnames)
    fit.y = resp.copy()
    fit._tss = None
    if hat:
        fit.fitted, fit.hat, _ = fit.hat_pass(pts, covm, resp, block=block)
    else:
        fit.fitted = fit._predict_blocks(pts, covm, block)
    return fit
