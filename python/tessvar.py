"""Python binding of libtessvar: thin plate, partial thin plate and semi-norm
smoothing fits with the smoothing parameter chosen by generalized
cross-validation, and prediction from a thin plate fit.

The module loads the shared library with ctypes, converts the caller's data
(numpy arrays or anything numpy.asarray accepts) into the column-major double
and 32-bit integer arrays the flat routines take, sizes every work array by
the library's workspace query, calls the driver and returns a small result
object.  The defaults are those of every host of the library: the order
max(2, d // 2 + 1), replicates collapsed, a grid of 20 points, the hat
diagonal, the library's own search interval, no truncation, and the optimal
work lengths, with which the drivers run their fast path (LAPACK's blocked
routines).  minimal_path=True on a fit asks for the minimal lengths instead:
the drivers then run their minimal path, for reproducing results computed
with it (the two agree to rounding).

    import numpy as np, tessvar
    x = np.linspace(0, 1, 50); y = np.sin(6 * x) + 0.1 * np.random.randn(50)
    fit = tessvar.tps(x, y)
    print(fit.lam, fit.gcv, fit.df)
    yhat = fit.predict(np.linspace(0, 1, 200))

Library: $TESSVAR_LIBRARY if set, else libtessvar.so beside this file, in the
repository's build directory or on the system loader's path.
Messages: the table messages.tsv ($TESSVAR_MESSAGES, beside this file, or
share/messages.tsv of the repository or installation prefix).

Errors of the library raise TessvarError (with .routine, .code, .sentence);
warnings are issued with warnings.warn as TessvarWarning and the fit is
returned.  The fitting routines share one process-wide record inside the
library, so the calls are serialized by a lock.
"""

import ctypes
import ctypes.util
import os
import re
import threading
import warnings

import numpy as np

__all__ = [
    "tps", "partial_tps", "seminorm", "predict_tps",
    "TpsFit", "PartialTpsFit", "SemiNormFit",
    "TessvarError", "TessvarWarning",
    "load_library", "load_messages", "message", "constants", "default_order",
    "DEFAULT_NGRID",
]

_INT_MAX = 2**31 - 1
_I32 = ctypes.c_int32
_F64 = ctypes.c_double
_PI = ctypes.POINTER(_I32)
_PD = ctypes.POINTER(_F64)

_HERE = os.path.dirname(os.path.abspath(__file__))

# One criterion search at a time per process (the library's shared record).
_FIT_LOCK = threading.Lock()

# ---------------------------------------------------------------------------
# Named constants of the library, with the names and values of its C header
# include/tessvar.h (a job code is the sum of the digits wanted)
# ---------------------------------------------------------------------------

TESSVAR_WORKSPACE_QUERY = -1   # lwork / liwork asking for the optimal lengths (fast path)
TESSVAR_WORKSPACE_QUERY_MINIMAL = -2  # ... for the minimal lengths (minimal path)
TESSVAR_MAX_ORDER = 13         # highest order m the drivers and dpred_ take

TESSVAR_TPSS_COLLAPSE = 1      # dtpss_: collapse replicated design points
TESSVAR_TPSS_HAT = 10          # dtpss_: hat diagonal into hatd
TESSVAR_TPSS_LIMITS = 100      # dtpss_: lnlim holds the caller's interval
TESSVAR_TPSS_LOSS = 1000       # dtpss_: true loss against hatd on entry

TESSVAR_SNSM_HAT = 1           # dsnsm_: hat diagonal into hatd
TESSVAR_SNSM_LIMITS = 10       # dsnsm_: lnlim holds the caller's interval
TESSVAR_SNSM_LOSS = 100        # dsnsm_: true loss against hatd on entry
TESSVAR_SNSM_TRUNCATE = 1000   # dsnsm_: truncated decomposition (trtol)

# dptpss_ hands its job to dsnsm_ unchanged.
TESSVAR_PTPSS_HAT = TESSVAR_SNSM_HAT
TESSVAR_PTPSS_LIMITS = TESSVAR_SNSM_LIMITS
TESSVAR_PTPSS_LOSS = TESSVAR_SNSM_LOSS
TESSVAR_PTPSS_TRUNCATE = TESSVAR_SNSM_TRUNCATE


def constants():
    """The named constants above, by name."""
    return {k: v for k, v in globals().items() if k.startswith("TESSVAR_")}


__all__ += sorted(constants())


def _job(*digits):
    """A job code from (digit, wanted) pairs: the sum of the digits wanted."""
    return sum(digit for digit, on in digits if on)


# ---------------------------------------------------------------------------
# Defaults, the same for every host of the library
# ---------------------------------------------------------------------------

DEFAULT_NGRID = 20             # grid points of the GCV search


def default_order(d):
    """The order m of a thin plate fit in d dimensions when the caller gives
    none: the lowest order of at least 2 whose penalty is defined (2m > d)."""
    return max(2, d // 2 + 1)


class TessvarError(RuntimeError):
    """A library routine refused the call or failed; `code` is its status."""

    def __init__(self, routine, code, sentence):
        self.routine = routine
        self.code = int(code)
        self.sentence = sentence
        super().__init__("%s failed with code %d: %s" % (routine, self.code, sentence))


class TessvarWarning(UserWarning):
    """A library routine completed with a warning (negative status)."""


# ---------------------------------------------------------------------------
# Loading the library
# ---------------------------------------------------------------------------

_lib = None
_lib_lock = threading.Lock()


def _library_candidates():
    env = os.environ.get("TESSVAR_LIBRARY")
    if env:
        return [env]
    repo = os.path.dirname(_HERE)
    prefix_lib = os.path.join(repo, "lib")
    cands = [os.path.join(_HERE, "libtessvar.so"),
             os.path.join(repo, "build", "libtessvar.so"),
             os.path.join(prefix_lib, "libtessvar.so")]
    found = ctypes.util.find_library("tessvar")
    if found:
        cands.append(found)
    cands.append("libtessvar.so.0")
    return cands


_PROTOTYPES = {
    "mkpoly_": (_I32, [_PI, _PI]),
    "dtpss_": (None, [_PD, _PI, _PI, _PI, _PI, _PD, _PI, _PI, _PD, _PI, _PD, _PD, _PD,
                      _PI, _PD, _PD, _PD, _PI, _PD, _PD, _PI, _PI, _PI, _PI, _PI]),
    "dptpss_": (None, [_PD, _PI, _PI, _PI, _PI, _PD, _PI, _PI, _PI, _PD, _PI, _PD, _PD,
                       _PD, _PI, _PD, _PD, _PD, _PI, _PD, _PD, _PI, _PI, _PI, _PI, _PI]),
    "dsnsm_": (None, [_PD, _PI, _PD, _PD, _PI, _PI, _PI, _PI, _PD, _PD, _PD, _PI, _PD,
                      _PI, _PD, _PD, _PD, _PI, _PD, _PI, _PI, _PD, _PI, _PI, _PI]),
    "dpred_": (None, [_PD, _PI, _PI, _PI, _PI, _PD, _PI, _PI, _PD, _PI, _PI, _PI, _PD,
                      _PI, _PD, _PD, _PI, _PI, _PI]),
}


def _routine(lib, name):
    """The entry point `name` of the library with its prototype declared."""
    try:
        fn = getattr(lib, name)
    except AttributeError:
        raise OSError("the loaded libtessvar has no routine %s" % name)
    restype, argtypes = _PROTOTYPES[name]
    if fn.argtypes is None:
        fn.restype = restype
        fn.argtypes = argtypes
    return fn


def load_library(path=None):
    """Load libtessvar (once) and return the ctypes handle.

    `path` overrides the search; otherwise $TESSVAR_LIBRARY, this file's
    directory, the repository's build directory and the system loader are
    tried in turn."""
    global _lib
    with _lib_lock:
        if path is None and _lib is not None:
            return _lib
        cands = [path] if path is not None else _library_candidates()
        errors = []
        for c in cands:
            if os.path.sep in c and not os.path.exists(c):
                errors.append("%s: no such file" % c)
                continue
            try:
                lib = ctypes.CDLL(c)
                _routine(lib, "mkpoly_")
            except OSError as exc:
                errors.append("%s: %s" % (c, exc))
                continue
            if path is None:
                _lib = lib
            return lib
        raise OSError("libtessvar could not be loaded (set TESSVAR_LIBRARY): "
                      + "; ".join(errors))


# ---------------------------------------------------------------------------
# The table of sentences
# ---------------------------------------------------------------------------

_messages = None
_messages_lock = threading.Lock()


def _messages_candidates():
    env = os.environ.get("TESSVAR_MESSAGES")
    if env:
        return [env]
    repo = os.path.dirname(_HERE)
    return [os.path.join(_HERE, "messages.tsv"),
            os.path.join(repo, "share", "messages.tsv"),
            os.path.join(repo, "share", "tessvar", "messages.tsv"),
            os.path.join(os.path.dirname(repo), "share", "tessvar", "messages.tsv")]


class _Messages:
    """Sentences by (routine, code), read from the tab-separated table.

    A row's code is a decimal integer or a pattern BASE+j, which stands for
    every code BASE + j (j >= 1) of that routine without a row of its own;
    the nearest pattern below a code applies.  The sentence of a pattern row
    is either text, with {j} replaced by j, or '=' and the name of another
    routine: code BASE + j then has that routine's sentence for code j,
    looked up by the same rules (its exact rows, then its own pattern rows).
    That is how a driver's codes are composed from the codes of its stages,
    each stage's sentences being written once."""

    _REFERENCE = re.compile(r"=([A-Za-z_][A-Za-z0-9_]*)$")

    def __init__(self, path):
        self.path = path
        self.exact = {}
        self.patterns = {}  # routine -> [(base, sentence)]
        header = None
        with open(path, encoding="utf-8") as fh:
            for lineno, raw in enumerate(fh, 1):
                line = raw.rstrip("\r\n")
                if not line.strip() or line.startswith("#"):
                    continue
                fields = line.split("\t")
                if header is None:
                    header = [f.strip().lower() for f in fields]
                    missing = {"routine", "code", "sentence"} - set(header)
                    if missing:
                        raise ValueError("%s: header lacks %s" % (path, ", ".join(sorted(missing))))
                    continue
                if len(fields) != len(header):
                    raise ValueError("%s:%d: %d fields, expected %d"
                                     % (path, lineno, len(fields), len(header)))
                row = dict(zip(header, fields))
                self._add(path, lineno, row["routine"].strip(), row["code"].strip(),
                          row["sentence"].strip())
        if header is None:
            raise ValueError("%s: no header line" % path)

    def _add(self, path, lineno, routine, code, sentence):
        pattern = code.endswith("+j")
        if sentence.startswith("=") and (not pattern or not self._REFERENCE.match(sentence)):
            raise ValueError("%s:%d: a sentence '=ROUTINE' stands only in a pattern row "
                             "BASE+j, and names one routine: %r" % (path, lineno, sentence))
        if pattern:
            try:
                base = int(code[:-2])
            except ValueError:
                raise ValueError("%s:%d: bad code pattern %r" % (path, lineno, code))
            self.patterns.setdefault(routine, []).append((base, sentence))
            return
        try:
            self.exact[(routine, int(code))] = sentence
        except ValueError:
            raise ValueError("%s:%d: bad code %r" % (path, lineno, code))

    def lookup(self, routine, code):
        """The sentence for `code` of `routine`, or None without one."""
        code = int(code)
        seen = set()
        while (routine, code) not in seen:
            seen.add((routine, code))
            s = self.exact.get((routine, code))
            if s is not None:
                return s
            # The nearest pattern below the code: its j is the smallest one.
            best = None
            for base, sentence in self.patterns.get(routine, ()):
                if code - base >= 1 and (best is None or base > best[0]):
                    best = (base, sentence)
            if best is None:
                return None
            j = code - best[0]
            ref = self._REFERENCE.match(best[1])
            if ref is None:
                return best[1].replace("{j}", str(j))
            routine, code = ref.group(1), j
        return None  # the references run in a circle


def load_messages(path=None):
    """Read the table of sentences (once) and return it."""
    global _messages
    with _messages_lock:
        if path is None and _messages is not None:
            return _messages
        cands = [path] if path is not None else _messages_candidates()
        for c in cands:
            if os.path.exists(c):
                table = _Messages(c)
                if path is None:
                    _messages = table
                return table
        raise OSError("messages.tsv not found (set TESSVAR_MESSAGES); tried "
                      + ", ".join(cands))


def message(routine, code):
    """The sentence the library's table gives for `code` of `routine`."""
    try:
        table = load_messages()
    except OSError as exc:
        return "no sentence available (%s)" % exc
    s = table.lookup(routine, code)
    if s is None:
        return "status %d of %s is not in %s" % (code, routine, table.path)
    return s


def _report(routine, info, stacklevel=3):
    """Raise the library's error, or issue its warning at the caller of the
    public function (`stacklevel` frames up)."""
    if info > 0:
        raise TessvarError(routine, info, message(routine, info))
    if info < 0:
        warnings.warn("%s warning %d: %s" % (routine, info, message(routine, info)),
                      TessvarWarning, stacklevel=stacklevel)


# ---------------------------------------------------------------------------
# Argument conversion
# ---------------------------------------------------------------------------

def _finite(a, name):
    if not np.all(np.isfinite(a)):
        raise ValueError("%s contains values that are not finite" % name)


def _as_matrix(a, name, nrow=None):
    """Column-major double copy with one row per observation (1-D -> 1 column)."""
    try:
        m = np.array(a, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError("%s must be numeric: %s" % (name, exc))
    if m.ndim == 1:
        m = m.reshape(-1, 1)
    if m.ndim != 2:
        raise ValueError("%s must be a vector or a matrix, not %d-dimensional"
                         % (name, m.ndim))
    if nrow is not None and m.shape[0] != nrow:
        raise ValueError("%s has %d rows, expected %d" % (name, m.shape[0], nrow))
    _finite(m, name)
    return np.asfortranarray(m)


def _as_vector(a, name, n):
    try:
        v = np.array(a, dtype=np.float64).reshape(-1)
    except (TypeError, ValueError) as exc:
        raise TypeError("%s must be numeric: %s" % (name, exc))
    if v.shape[0] != n:
        raise ValueError("%s has length %d, expected %d" % (name, v.shape[0], n))
    _finite(v, name)
    return np.ascontiguousarray(v)


def _optional_columns(a, name, n):
    if a is None:
        return np.zeros((n, 0), order="F")
    m = _as_matrix(a, name, n)
    return m


def _as_int(v, name):
    """A whole number that fits the library's 32-bit integers; its range
    (an order of 1 to TESSVAR_MAX_ORDER, a grid size of 0 or more, ...) is
    the library's to check."""
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, np.integer)):
        if isinstance(v, (float, np.floating)) and float(v).is_integer():
            v = int(v)
        else:
            raise TypeError("%s must be an integer" % name)
    v = int(v)
    if not -_INT_MAX - 1 <= v <= _INT_MAX:
        raise ValueError("%s is outside the range of the library's 32-bit integers" % name)
    return v


def _lnlim(lnlim):
    if lnlim is None:
        return np.zeros(2), False
    v = np.array(lnlim, dtype=np.float64).reshape(-1)
    if v.shape[0] != 2:
        raise ValueError("lnlim must hold two values (lower, upper) of log10(n*lambda)")
    _finite(v, "lnlim")
    return np.ascontiguousarray(v), True


def _search(n, ngrid, lnlim, truth):
    """What every driver's criterion search takes: the interval and whether
    it is the caller's, hatd (true values on entry, if any), the grid table
    (leading dimension at least 1) and its leading dimension, the 3 x 3
    summary."""
    lim, uselim = _lnlim(lnlim)
    hatd = np.zeros(n) if truth is None else _as_vector(truth, "truth", n).copy()
    ldgtab = max(ngrid, 1)
    return (lim, uselim, hatd, ldgtab, np.zeros((ldgtab, 3), order="F"),
            np.zeros((3, 3), order="F"))


def _dbuf(n):
    return np.zeros(max(int(n), 1), dtype=np.float64)


def _ibuf(n):
    return np.zeros(max(int(n), 1), dtype=np.int32)


def _p(a):
    if a.dtype == np.int32:
        return a.ctypes.data_as(_PI)
    return a.ctypes.data_as(_PD)


def _i(v):
    """An integer argument by address; it must fit 32 bits (ctypes would
    wrap it silently)."""
    v = int(v)
    if not -_INT_MAX - 1 <= v <= _INT_MAX:
        raise ValueError("%d is outside the range of the library's 32-bit integers" % v)
    return ctypes.byref(_I32(v))


def _mkpoly(lib, m, d):
    """Number of monomials of degree < m in d variables; m and d must have
    passed the library's checks (a workspace query answered)."""
    return int(_routine(lib, "mkpoly_")(_i(m), _i(d)))


def _length(value, what):
    """A length the library asked for: a whole number that fits its 32-bit
    lengths, else the problem is too large for them."""
    v = float(value)
    if not v.is_integer() or v < 0:
        raise RuntimeError("the library answered the workspace query with %r for %s" % (v, what))
    if v > _INT_MAX:
        raise ValueError("the problem is too large: %s needs %d elements, more than "
                         "the library's 32-bit lengths can address" % (what, v))
    return int(v)


def _query(minimal_path):
    """The workspace query a fit asks with: the optimal lengths (the fast
    path) unless the caller wants the minimal path."""
    return TESSVAR_WORKSPACE_QUERY_MINIMAL if minimal_path else TESSVAR_WORKSPACE_QUERY


def _workspace(routine, call, liwork=True, query=TESSVAR_WORKSPACE_QUERY):
    """(lwork, liwork) for a driver, from its workspace query.

    call(work, lwork, iwork, liwork) calls the driver with every other
    argument as for the fit; here it is called with lwork (and liwork) =
    `query` (TESSVAR_WORKSPACE_QUERY or TESSVAR_WORKSPACE_QUERY_MINIMAL) and
    one-element work arrays, into whose first elements the library writes
    the lengths it needs (for the drivers, at as many distinct design points
    as observations, which covers any pattern of replicates).  A bad size
    argument is reported with the library's code, as the fit would report
    it."""
    work, iwork = np.zeros(1), np.zeros(1, dtype=np.int32)
    info = call(work, query, iwork, query)
    _report(routine, info)
    return _length(work[0], "work"), (_length(iwork[0], "iwork") if liwork else None)


def _thin_plate_fit(lib, routine, call, m, d, more, query):
    """Status and coefficients of a thin plate driver's fit.

    call(coefs, work, lwork, iwork, liwork) runs the driver.  The coefficient
    vector -- the monomials of order m in d variables, then `more` (the
    covariates and at most n kernel coefficients) -- is sized once the
    workspace query (`query`) has accepted the order; the query writes
    nothing else, so it is handed a one-element dummy."""
    lwork, liwork = _workspace(routine, lambda *w: call(_dbuf(1), *w), query=query)
    coefs = _dbuf(_mkpoly(lib, m, d) + more)
    with _FIT_LOCK:
        info = call(coefs, _dbuf(lwork), lwork, _ibuf(liwork), liwork)
    _report(routine, info, stacklevel=4)
    return info, coefs


# ---------------------------------------------------------------------------
# Result objects
# ---------------------------------------------------------------------------

class _Fit:
    """Common fields of every fit.

    lam      chosen smoothing parameter lambda (the criterion uses n*lambda)
    gcv      GCV value at lam (summary[0, 1])
    rss      residual sum of squares at lam
    trace    tr(I - A), the residual degrees of freedom
    df       n - trace, the equivalent degrees of freedom of the fit
    penalty  value of the penalty at the fit
    coef     coefficient vector
    fitted   fitted values, one per observation, in the input order
    hat      diagonal of the hat matrix (None unless requested)
    sv       singular values of the decomposition
    grid     criterion grid: columns log10(n*lambda), GCV, true loss
    summary  3 x 3 table, rows: chosen lambda, lambda -> 0, lambda -> inf;
             columns: log10(n*lambda), criterion, true loss
    lnlim    search interval of log10(n*lambda) that was used
    info     status of the driver (0 or a warning code)
    """

    def _common(self, n, dres, xtab, gtab, ngrid, lnlim, info, loss):
        self.n = n
        self.lam = float(dres[0])
        self.penalty = float(dres[1])
        self.rss = float(dres[2])
        self.trace = float(dres[3])
        self.df = n - self.trace
        self.summary = xtab.copy()
        self.gcv = float(xtab[0, 1])
        self.log10_nlambda = float(xtab[0, 0])
        self.grid = gtab[:ngrid, :3 if loss else 2].copy()
        self.lnlim = lnlim.copy()
        self.info = int(info)

    def __repr__(self):
        return ("<%s n=%d lambda=%.6g gcv=%.6g rss=%.6g df=%.4g>"
                % (type(self).__name__, self.n, self.lam, self.gcv, self.rss, self.df))


class TpsFit(_Fit):
    """Thin plate smoothing spline fit (dtpss).  Further fields: m, d, ncov,
    nnull (monomials + covariates), nunique, points (the unique points that
    carry the kernel coefficients), cov_points, pure_error."""

    def predict(self, x, cov=None):
        """Values of the fitted function at the rows of x; cov holds the
        covariate values at those points when the fit had covariates."""
        return predict_tps(self, x, cov)


class PartialTpsFit(_Fit):
    """Partial thin plate smoothing spline fit (dptpss).  Further fields as
    TpsFit plus nextra; coef = monomials, ncov covariates, nextra covariates,
    kernel coefficients at `points`."""

    def predict(self, x, cov=None, extra=None):
        """Values at the rows of x with covariates cov (ncov columns) and
        extra (nextra columns) at those points."""
        x = _as_matrix(x, "x")
        npred = x.shape[0]
        parts = [_new_columns(cov, "cov", npred, self.ncov),
                 _new_columns(extra, "extra", npred, self.nextra)]
        parts = [p for p in parts if p is not None]
        pcov = np.hstack(parts) if parts else None
        return _dpred(self, x, pcov, self.ncov, self.nextra)


class SemiNormFit(_Fit):
    """Semi-norm smoothing fit (dsnsm).  Further fields: nnsp (null-space
    dimension after the rank test), nsv, trunc_ratio."""

    def predict(self, X):
        """X @ coef for a design matrix X of new rows."""
        X = _as_matrix(X, "X")
        if X.shape[1] != self.coef.shape[0]:
            raise ValueError("X has %d columns, the fit %d coefficients"
                             % (X.shape[1], self.coef.shape[0]))
        return X @ self.coef


# ---------------------------------------------------------------------------
# Drivers
# ---------------------------------------------------------------------------

def tps(x, y, m=None, cov=None, *, replicates=True, hat=True, ngrid=DEFAULT_NGRID,
        lnlim=None, truth=None, minimal_path=False, library=None):
    """Thin plate smoothing spline of order m through (x, y).

    x: n points (vector for d = 1, or n x d matrix); y: n responses;
    m: the order, 2m > d (None: default_order(d) = max(2, d // 2 + 1));
    cov: optional n x ncov covariates joining the polynomial part;
    replicates: collapse replicated points before fitting (without it a
    repeated design point makes the kernel matrix singular);
    hat: return the hat diagonal; ngrid: grid points of the GCV search
    (0 = golden section only); lnlim: (lo, hi) search interval of
    log10(n*lambda), default the library's own from the singular values;
    truth: true function values, which fill the loss column of grid and
    summary; minimal_path: work arrays of the minimal lengths, with which
    the library runs its minimal path, for reproducing results computed
    with it (default: the optimal lengths and the fast path, LAPACK's
    blocked routines; the two agree to rounding).  The library checks the
    sizes, the order and the grid and answers a bad one with its status
    code (TessvarError)."""
    lib = load_library(library)
    pts = _as_matrix(x, "x")
    n, d = pts.shape
    resp = _as_vector(y, "y", n)
    covm = _optional_columns(cov, "cov", n)
    ncov = covm.shape[1]
    m = _as_int(default_order(d) if m is None else m, "m")
    ngrid = _as_int(ngrid, "ngrid")
    lim, uselim, hatd, ldgtab, gtab, xtab = _search(n, ngrid, lnlim, truth)
    job = _job((TESSVAR_TPSS_COLLAPSE, replicates), (TESSVAR_TPSS_HAT, hat),
               (TESSVAR_TPSS_LIMITS, uselim), (TESSVAR_TPSS_LOSS, truth is not None))
    covbuf = covm if ncov else np.zeros((n, 1), order="F")
    dres, ires, sv = np.zeros(5), _ibuf(4), _dbuf(n)
    dtpss = _routine(lib, "dtpss_")

    def call(coefs, work, lwork, iwork, liwork):
        info = _I32(0)
        dtpss(_p(pts), _i(n), _i(n), _i(d), _i(m), _p(covbuf), _i(n), _i(ncov),
              _p(resp), _i(ngrid), _p(hatd), _p(lim), _p(dres), _p(ires),
              _p(coefs), _p(sv), _p(gtab), _i(ldgtab), _p(xtab), _p(work),
              _i(lwork), _p(iwork), _i(liwork), _i(job), ctypes.byref(info))
        return info.value

    info, coefs = _thin_plate_fit(lib, "dtpss", call, m, d, ncov + n, _query(minimal_path))
    fit = TpsFit()
    fit._lib = lib
    fit._common(n, dres, xtab, gtab, ngrid, lim, info, truth is not None)
    u, k, nsv = int(ires[3]), int(ires[2]), int(ires[0])
    fit.m, fit.d, fit.ncov, fit.nnull, fit.nunique = m, d, ncov, k, u
    fit.pure_error = float(dres[4])
    fit.coef = coefs[:k + u].copy()
    fit.points = pts[:u, :].copy()
    fit.cov_points = covbuf[:u, :ncov].copy()
    fit.fitted = resp.copy()
    fit.hat = hatd.copy() if hat else None
    fit.sv = sv[:nsv].copy()
    return fit


def partial_tps(x, y, m=None, cov=None, extra=None, *, hat=True, ngrid=DEFAULT_NGRID,
                lnlim=None, truth=None, truncate=False, minimal_path=False, library=None):
    """Partial thin plate smoothing spline: a thin plate spline of order m in
    x, plus the covariates cov (which join the polynomial part and must agree
    among replicates) and extra (further linear terms that may differ among
    replicates).  Replicated points share one kernel function.  truncate
    asks for the truncated decomposition (default: the full one).  Other
    arguments as for tps()."""
    lib = load_library(library)
    pts = _as_matrix(x, "x")
    n, d = pts.shape
    resp = _as_vector(y, "y", n)
    c1 = _optional_columns(cov, "cov", n)
    c2 = _optional_columns(extra, "extra", n)
    ncov, nextra = c1.shape[1], c2.shape[1]
    m = _as_int(default_order(d) if m is None else m, "m")
    ngrid = _as_int(ngrid, "ngrid")
    lim, uselim, hatd, ldgtab, gtab, xtab = _search(n, ngrid, lnlim, truth)
    job = _job((TESSVAR_PTPSS_HAT, hat), (TESSVAR_PTPSS_LIMITS, uselim),
               (TESSVAR_PTPSS_LOSS, truth is not None), (TESSVAR_PTPSS_TRUNCATE, truncate))
    covbuf = np.asfortranarray(np.hstack([c1, c2])) if ncov + nextra else np.zeros((n, 1), order="F")
    dres, ires, sv = np.zeros(4), _ibuf(4), _dbuf(n)
    dptpss = _routine(lib, "dptpss_")

    def call(coefs, work, lwork, iwork, liwork):
        info = _I32(0)
        dptpss(_p(pts), _i(n), _i(n), _i(d), _i(m), _p(covbuf), _i(n), _i(ncov),
               _i(nextra), _p(resp), _i(ngrid), _p(hatd), _p(lim), _p(dres),
               _p(ires), _p(coefs), _p(sv), _p(gtab), _i(ldgtab), _p(xtab),
               _p(work), _i(lwork), _p(iwork), _i(liwork), _i(job), ctypes.byref(info))
        return info.value

    info, coefs = _thin_plate_fit(lib, "dptpss", call, m, d, ncov + nextra + n,
                                  _query(minimal_path))
    fit = PartialTpsFit()
    fit._lib = lib
    fit._common(n, dres, xtab, gtab, ngrid, lim, info, truth is not None)
    u = int(ires[3])
    fit.m, fit.d, fit.ncov, fit.nextra, fit.nunique = m, d, ncov, nextra, u
    fit.nnull = int(ires[2])
    fit.nsv = int(ires[0])
    fit.coef = coefs[:int(ires[1])].copy()
    fit.points = pts[:u, :].copy()
    fit.fitted = resp.copy()
    fit.hat = hatd.copy() if hat else None
    fit.sv = sv[:fit.nsv].copy()
    return fit


def seminorm(X, y, S, nnsp, *, hat=True, ngrid=DEFAULT_NGRID, lnlim=None, truth=None,
             truncate=None, minimal_path=False, library=None):
    """Semi-norm smoothing: beta minimizes ||y - X beta||^2 + n*lambda*beta'S beta.

    X: n x p design; S: p x p symmetric nonnegative definite penalty whose
    null space has dimension nnsp; truncate: None for the full decomposition,
    or a tolerance (a multiple of machine epsilon, >= 0) for the truncated
    one (default: no truncation).  Other arguments as for tps()."""
    lib = load_library(library)
    Xm = _as_matrix(X, "X")
    n, p = Xm.shape
    resp = _as_vector(y, "y", n)
    Sm = _as_matrix(S, "S")
    if Sm.shape != (p, p):
        raise ValueError("S must be %d x %d, not %d x %d" % (p, p, Sm.shape[0], Sm.shape[1]))
    nnsp_in = _as_int(nnsp, "nnsp")
    ngrid = _as_int(ngrid, "ngrid")
    lim, uselim, hatd, ldgtab, gtab, xtab = _search(n, ngrid, lnlim, truth)
    trtol = 0.0
    if truncate is not None:
        trtol = float(truncate)
        _finite(np.array([trtol]), "truncate")
    # The design array has room for the decomposition: as many rows as
    # observations and as coefficients.
    ldx = max(n, p)
    xbuf = np.zeros((ldx, p), order="F")
    xbuf[:n, :] = Xm
    job = _job((TESSVAR_SNSM_HAT, hat), (TESSVAR_SNSM_LIMITS, uselim),
               (TESSVAR_SNSM_LOSS, truth is not None), (TESSVAR_SNSM_TRUNCATE, truncate is not None))
    # At most p singular values, whatever null-space dimension the rank
    # test settles on.
    dres, ires, coefs, sv = np.zeros(5), _ibuf(3), _dbuf(p), _dbuf(p)
    nnsp_io = _I32(nnsp_in)
    dsnsm = _routine(lib, "dsnsm_")

    def call(work, lwork, iwork, liwork):
        info = _I32(0)
        dsnsm(_p(xbuf), _i(ldx), _p(resp), _p(Sm), _i(p), _i(n), _i(p),
              ctypes.byref(nnsp_io), _p(hatd), ctypes.byref(_F64(trtol)), _p(lim),
              _i(ngrid), _p(dres), _p(ires), _p(coefs), _p(sv), _p(gtab),
              _i(ldgtab), _p(xtab), _p(iwork), _i(liwork), _p(work), _i(lwork),
              _i(job), ctypes.byref(info))
        return info.value

    lwork, liwork = _workspace("dsnsm", call, query=_query(minimal_path))
    with _FIT_LOCK:
        info = call(_dbuf(lwork), lwork, _ibuf(liwork), liwork)
    _report("dsnsm", info)
    fit = SemiNormFit()
    fit._common(n, dres, xtab, gtab, ngrid, lim, info, truth is not None)
    fit.nnsp = int(nnsp_io.value)
    fit.nsv = int(ires[0])
    fit.trunc_ratio = float(dres[4])
    fit.coef = coefs[:p].copy()
    fit.fitted = resp.copy()
    fit.hat = hatd.copy() if hat else None
    fit.sv = sv[:fit.nsv].copy()
    return fit


def _dpred(fit, x, pcov, ncov, nextra):
    lib = getattr(fit, "_lib", None) or load_library()
    npred, d = x.shape
    if d != fit.d:
        raise ValueError("x has %d columns, the fit %d coordinates" % (d, fit.d))
    npts = fit.points.shape[0]
    ncoef = fit.coef.shape[0]
    if pcov is None:
        pbuf, ldp = np.zeros(1), 1
    else:
        pbuf, ldp = np.asfortranarray(pcov, dtype=np.float64), max(npred, 1)
    pts = np.asfortranarray(fit.points)
    pred, iwork = _dbuf(npred), _ibuf(d)
    coefs = np.ascontiguousarray(fit.coef)
    xb = np.asfortranarray(x) if npred else np.zeros((1, d), order="F")
    dpred = _routine(lib, "dpred_")

    def call(work, lwork, _iwork=None, _liwork=None):
        info = _I32(0)
        dpred(_p(xb), _i(max(npred, 1)), _i(npred), _i(d), _i(fit.m), _p(pts),
              _i(npts), _i(npts), _p(pbuf), _i(ldp), _i(ncov), _i(nextra),
              _p(coefs), _i(ncoef), _p(pred), _p(work), _i(lwork), _p(iwork),
              ctypes.byref(info))
        return info.value

    lwork, _ = _workspace("dpred", call, liwork=False)
    _report("dpred", call(_dbuf(lwork), lwork))
    return pred[:npred].copy()


def predict_tps(fit, x, cov=None):
    """Values of a thin plate fit (from tps()) at the rows of x."""
    x = _as_matrix(x, "x")
    pcov = _new_columns(cov, "cov", x.shape[0], fit.ncov)
    return _dpred(fit, x, pcov, fit.ncov, 0)


def _new_columns(a, name, npred, ncol):
    """Covariate values at the prediction points: npred rows, ncol columns."""
    if ncol == 0:
        return None
    if a is None:
        raise ValueError("the fit has %d %s columns: give %s at the prediction points"
                         % (ncol, name, name))
    m = _as_matrix(a, name, npred)
    if m.shape[1] != ncol:
        raise ValueError("%s has %d columns, the fit %d" % (name, m.shape[1], ncol))
    return m
