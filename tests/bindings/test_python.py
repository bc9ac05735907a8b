"""Tests of the Python package (python/tessvar/).

Run as  TESSVAR_LIBRARY=/path/to/libtessvar.so PYTHONPATH=<build>/python /usr/bin/python3 tests/bindings/test_python.py

Two kinds of oracle:
- the flat drivers of TESSVAR_LIBRARY called directly through ctypes in
  this file (the package itself is an extension over the C++ interface), with work
  arrays of the lengths their workspace query answers: the binding must
  return the same numbers (bit for bit on each path: a default fit against
  the optimally queried lengths, a fit with minimal_path=True against the
  minimally queried ones);
- independent dense computations in numpy at the lambda the library chose:
  a natural cubic smoothing spline (d = 1, m = 2) from the Reinsch form
  (I + n*lambda*Q R^-1 Q') f = y, and penalized least squares
  min ||y - X b||^2 + n*lambda*b'Pb solved as the augmented least-squares
  problem [X; sqrt(n*lambda) L] with P = L'L.
"""

import ctypes
import os
import unittest
import warnings

from python_harness import HEADER_CONSTANTS, REPO

import numpy as np  # noqa: E402
import tessvar  # noqa: E402

EPS = np.finfo(float).eps


class T:
    """The header's constants by their names without the TESSVAR_ prefix."""


for _k, _v in HEADER_CONSTANTS.items():
    setattr(T, _k, _v)
TPSS_HAT, TPSS_COLLAPSE = T.TESSVAR_TPSS_HAT, T.TESSVAR_TPSS_COLLAPSE
TPSS_LIMITS, TPSS_LOSS = T.TESSVAR_TPSS_LIMITS, T.TESSVAR_TPSS_LOSS
SNSM_HAT, SNSM_TRUNCATE = T.TESSVAR_SNSM_HAT, T.TESSVAR_SNSM_TRUNCATE
PTPSS_HAT, PTPSS_TRUNCATE = T.TESSVAR_PTPSS_HAT, T.TESSVAR_PTPSS_TRUNCATE
NGRID = tessvar.DEFAULT_NGRID
LIB = ctypes.CDLL(os.environ["TESSVAR_LIBRARY"])
I32, F64 = ctypes.c_int32, ctypes.c_double


def iref(v):
    return ctypes.byref(I32(int(v)))


def dptr(a):
    return a.ctypes.data_as(ctypes.POINTER(F64))


def iptr(a):
    return a.ctypes.data_as(ctypes.POINTER(I32))


# Agreement with the flat drivers: both sides run the same routine on the same
# data; only the addresses of the arrays differ, so the results agree to
# rounding of the BLAS kernels.  Allowed: 8 ulps of the
# largest entry of the array compared.
def assert_same(tc, got, ref, what):
    got, ref = np.asarray(got, dtype=float), np.asarray(ref, dtype=float)
    tc.assertEqual(got.shape, ref.shape, what)
    scale = max(np.max(np.abs(ref)) if ref.size else 0.0, np.finfo(float).tiny)
    err = np.max(np.abs(got - ref)) if ref.size else 0.0
    tc.assertLessEqual(err, 8 * EPS * scale, "%s: difference %.3g (scale %.3g)" % (what, err, scale))


def cubic_kernel(s, t):
    """Thin plate semi-kernel for d = 1, m = 2: E(r) = |r|^3 / 12."""
    return np.abs(np.subtract.outer(s, t)) ** 3 / 12.0


# ---------------------------------------------------------------------------
# Direct calls of the flat drivers, work arrays sized by their workspace query
# ---------------------------------------------------------------------------

def queried(call, liwork=True, q=T.TESSVAR_WORKSPACE_QUERY):
    """Run call(work, lwork, iwork, liwork) -- a routine with every other
    argument as for the fit -- once as a workspace query (lwork, liwork = q)
    and once with work arrays of exactly the lengths it answered; return the
    second status."""
    work, iwork = np.full(1, np.nan), np.full(1, -7, dtype=np.int32)
    info = call(work, q, iwork, q if liwork else None)
    assert info == 0, "workspace query answered %d" % info
    lwork, liw = int(work[0]), int(iwork[0]) if liwork else None
    assert lwork == work[0] and lwork >= 0
    return call(np.zeros(max(lwork, 1)), lwork,
                np.zeros(max(liw, 1) if liwork else 1, dtype=np.int32), liw)


def direct_dtpss(x, y, m, job, ngrid, u, truth=None, lnlim=None, q=T.TESSVAR_WORKSPACE_QUERY):
    x = np.asfortranarray(np.array(x, dtype=float).reshape(len(y), -1))
    n, d = x.shape
    k = int(LIB.mkpoly_(iref(m), iref(d)))
    pts, resp = x.copy(order="F"), np.array(y, dtype=float)
    cov = np.zeros(n)
    hatd = np.zeros(n) if truth is None else np.array(truth, dtype=float)
    lnlim = np.zeros(2) if lnlim is None else np.array(lnlim, dtype=float)
    dres, ires = np.zeros(5), np.zeros(4, dtype=np.int32)
    coefs, sv = np.zeros(k + u), np.zeros(u - k)
    gtab, xtab = np.zeros((ngrid, 3), order="F"), np.zeros((3, 3), order="F")

    def call(work, lwork, iwork, liwork):
        info = I32(0)
        LIB.dtpss_(dptr(pts), iref(n), iref(n), iref(d), iref(m), dptr(cov), iref(n), iref(0),
                   dptr(resp), iref(ngrid), dptr(hatd), dptr(lnlim), dptr(dres), iptr(ires),
                   dptr(coefs), dptr(sv), dptr(gtab), iref(ngrid), dptr(xtab), dptr(work),
                   iref(lwork), iptr(iwork), iref(liwork), iref(job), ctypes.byref(info))
        return info.value

    info = queried(call, q=q)
    return dict(info=info, pts=pts[:u], resp=resp, hatd=hatd, dres=dres, ires=ires,
                coefs=coefs, sv=sv, gtab=gtab, xtab=xtab, lnlim=lnlim)


def direct_dptpss(x, y, m, extra, job, ngrid, nuniq, q=T.TESSVAR_WORKSPACE_QUERY):
    x = np.asfortranarray(np.array(x, dtype=float).reshape(len(y), -1))
    n, d = x.shape
    extra = np.asfortranarray(np.array(extra, dtype=float).reshape(n, -1))
    nextra = extra.shape[1]
    nt = int(LIB.mkpoly_(iref(m), iref(d)))
    nn = nt + nextra
    pts, resp, cov = x.copy(order="F"), np.array(y, dtype=float), extra.copy(order="F")
    hatd, lnlim = np.zeros(n), np.zeros(2)
    dres, ires = np.zeros(4), np.zeros(4, dtype=np.int32)
    coefs, sv = np.zeros(nn + nuniq), np.zeros(nuniq - nt)
    gtab, xtab = np.zeros((ngrid, 3), order="F"), np.zeros((3, 3), order="F")

    def call(work, lwork, iwork, liwork):
        info = I32(0)
        LIB.dptpss_(dptr(pts), iref(n), iref(n), iref(d), iref(m), dptr(cov), iref(n), iref(0),
                    iref(nextra), dptr(resp), iref(ngrid), dptr(hatd), dptr(lnlim), dptr(dres),
                    iptr(ires), dptr(coefs), dptr(sv), dptr(gtab), iref(ngrid), dptr(xtab),
                    dptr(work), iref(lwork), iptr(iwork), iref(liwork), iref(job),
                    ctypes.byref(info))
        return info.value

    info = queried(call, q=q)
    return dict(info=info, pts=pts[:nuniq], resp=resp, hatd=hatd, dres=dres, ires=ires,
                coefs=coefs, sv=sv, gtab=gtab, xtab=xtab)


def direct_dsnsm(X, y, S, nnsp, job, ngrid, trtol=0.0, q=T.TESSVAR_WORKSPACE_QUERY):
    n, p = X.shape
    ldx = max(n, p)
    xm = np.zeros((ldx, p), order="F")
    xm[:n] = X
    pen = np.asfortranarray(S, dtype=float).copy(order="F")
    resp, hatd, lnlim = np.array(y, dtype=float), np.zeros(n), np.zeros(2)
    dres, ires = np.zeros(5), np.zeros(3, dtype=np.int32)
    coefs, sv = np.zeros(p), np.zeros(p - nnsp)
    gtab, xtab = np.zeros((ngrid, 3), order="F"), np.zeros((3, 3), order="F")
    nn = I32(nnsp)

    def call(work, lwork, iwork, liwork):
        info = I32(0)
        LIB.dsnsm_(dptr(xm), iref(ldx), dptr(resp), dptr(pen), iref(p), iref(n), iref(p),
                   ctypes.byref(nn), dptr(hatd), ctypes.byref(F64(trtol)), dptr(lnlim),
                   iref(ngrid), dptr(dres), iptr(ires), dptr(coefs), dptr(sv), dptr(gtab),
                   iref(ngrid), dptr(xtab), iptr(iwork), iref(liwork), dptr(work), iref(lwork),
                   iref(job), ctypes.byref(info))
        return info.value

    info = queried(call, q=q)
    return dict(info=info, nnsp=nn.value, resp=resp, hatd=hatd, dres=dres, ires=ires,
                coefs=coefs, sv=sv, gtab=gtab, xtab=xtab)


def direct_dpred(xnew, m, pts, coefs, pcov=None, ncov=0, nextra=0):
    xnew = np.asfortranarray(np.array(xnew, dtype=float).reshape(len(xnew), -1))
    npred, d = xnew.shape
    pts = np.asfortranarray(pts)
    npts = pts.shape[0]
    pc = np.asfortranarray(pcov) if pcov is not None else np.zeros(1)
    pred, iw = np.zeros(npred), np.zeros(d, dtype=np.int32)

    def call(work, lwork, _iwork, _liwork):
        info = I32(0)
        LIB.dpred_(dptr(xnew), iref(npred), iref(npred), iref(d), iref(m), dptr(pts),
                   iref(npts), iref(npts), dptr(pc), iref(npred if pcov is not None else 1),
                   iref(ncov), iref(nextra), dptr(coefs), iref(len(coefs)), dptr(pred),
                   dptr(work), iref(lwork), iptr(iw), ctypes.byref(info))
        return info.value

    return queried(call, liwork=False), pred


# ---------------------------------------------------------------------------
# Independent references
# ---------------------------------------------------------------------------

def natural_spline_operator(t):
    """Q (n x n-2) and R (n-2 x n-2) of the natural cubic spline on sorted
    knots t, with int g''^2 = g' Q R^-1 Q' g (Green and Silverman)."""
    n = len(t)
    h = np.diff(t)
    Q = np.zeros((n, n - 2))
    R = np.zeros((n - 2, n - 2))
    for j in range(1, n - 1):
        Q[j - 1, j - 1] = 1.0 / h[j - 1]
        Q[j, j - 1] = -1.0 / h[j - 1] - 1.0 / h[j]
        Q[j + 1, j - 1] = 1.0 / h[j]
        R[j - 1, j - 1] = (h[j - 1] + h[j]) / 3.0
        if j < n - 2:
            R[j - 1, j] = R[j, j - 1] = h[j] / 6.0
    return Q, R


def natural_spline_eval(t, g, gamma, x):
    """Value at x of the natural cubic spline with values g and second
    derivatives gamma (zero at both ends) at the knots t; linear outside."""
    out = np.empty(len(x))
    h = np.diff(t)
    for i, xv in enumerate(x):
        if xv <= t[0]:
            slope = (g[1] - g[0]) / h[0] - h[0] * gamma[1] / 6.0
            out[i] = g[0] + (xv - t[0]) * slope
        elif xv >= t[-1]:
            slope = (g[-1] - g[-2]) / h[-1] + h[-1] * gamma[-2] / 6.0
            out[i] = g[-1] + (xv - t[-1]) * slope
        else:
            j = np.searchsorted(t, xv) - 1
            a, b, hj = xv - t[j], t[j + 1] - xv, h[j]
            out[i] = (a * g[j + 1] + b * g[j]) / hj - a * b / 6.0 * (
                (1.0 + a / hj) * gamma[j + 1] + (1.0 + b / hj) * gamma[j])
    return out


def penalized_lsq(X, L, alpha, y):
    """Coefficients, fitted values and hat diagonal of
    min ||y - X b||^2 + alpha ||L b||^2 by a QR of [X; sqrt(alpha) L]."""
    n = X.shape[0]
    A = np.vstack([X, np.sqrt(alpha) * L])
    Qa, Ra = np.linalg.qr(A)
    b = np.linalg.solve(Ra, Qa[:n].T @ y)
    q1 = Qa[:n]
    return b, X @ b, np.sum(q1 * q1, axis=1), np.linalg.cond(Ra)


MESSAGES = os.path.join(REPO, "share", "messages.tsv")


def table_rows(path=MESSAGES):
    """The rows (routine, code, sentence) of a message table, read here
    independently of the binding."""
    with open(path, encoding="utf-8") as fh:
        rows = [l.rstrip("\n").split("\t") for l in fh if l.strip() and not l.startswith("#")]
    return [tuple(r) for r in rows[1:]]


def table_sentence(routine, code):
    """The sentence the binding gives for `code` of `routine`, checked to be
    one of the text sentences of share/messages.tsv (which rows hold it is
    the table's business: an exact row or a reference to a stage)."""
    s = tessvar.message(routine, code)
    texts = {r[2] for r in table_rows() if not r[2].startswith("=")}
    if s not in texts:
        raise AssertionError("%s %d: %r is not a sentence of %s" % (routine, code, s, MESSAGES))
    return s


def second_difference_penalty(p, drop_last=False):
    """Second differences of the p coefficients (null space: lines, dimension 2);
    with drop_last, of the first p - 1 only, so that the last coefficient is
    unpenalized too and the null space has dimension 3."""
    q = p - 1 if drop_last else p
    D = np.zeros((q - 2, p))
    for i in range(q - 2):
        D[i, i:i + 3] = (1.0, -2.0, 1.0)
    return D


# ---------------------------------------------------------------------------
# Tests
# ---------------------------------------------------------------------------

class ThinPlate(unittest.TestCase):

    def setUp(self):
        rng = np.random.default_rng(11)
        self.n = 40
        # Jittered grid: spacings at least 0.4/n keep I + n*lambda*Q R^-1 Q'
        # well conditioned, so that the error bounds below are tight.
        self.x = (np.arange(self.n) + 0.5 + 0.3 * rng.uniform(-1.0, 1.0, self.n)) / self.n
        self.y = np.sin(2 * np.pi * self.x) + 0.2 * rng.standard_normal(self.n)

    def test_defaults_agree_with_the_flat_driver(self):
        # The defaults: order max(2, d // 2 + 1) = 2, replicates collapsed,
        # hat diagonal, the grid of DEFAULT_NGRID points, the library's interval.
        rng = np.random.default_rng(5)
        x2 = rng.uniform(size=(30, 2))
        y2 = np.cos(3 * x2[:, 0]) * x2[:, 1] + 0.05 * rng.standard_normal(30)
        fit = tessvar.tps(x2, y2)
        ref = direct_dtpss(x2, y2, 2, TPSS_COLLAPSE + TPSS_HAT, NGRID, 30)
        self.assertEqual((fit.m, fit.grid.shape[0]), (2, NGRID))
        self.assertEqual(ref["info"], 0)
        self.assertEqual(fit.info, 0)
        for name, got, want in [("lambda", fit.lam, ref["dres"][0]),
                                ("penalty", fit.penalty, ref["dres"][1]),
                                ("rss", fit.rss, ref["dres"][2]),
                                ("trace", fit.trace, ref["dres"][3]),
                                ("gcv", fit.gcv, ref["xtab"][0, 1]),
                                ("coef", fit.coef, ref["coefs"]),
                                ("fitted", fit.fitted, ref["resp"]),
                                ("hat", fit.hat, ref["hatd"]),
                                ("sv", fit.sv, ref["sv"]),
                                ("grid", fit.grid, ref["gtab"][:, :2]),
                                ("summary", fit.summary[:, :2], ref["xtab"][:, :2]),
                                ("points", fit.points, ref["pts"])]:
            assert_same(self, got, want, name)
        self.assertAlmostEqual(fit.df, 30 - fit.trace, places=12)
        # A prediction through the binding equals dpred called directly.
        xnew = rng.uniform(-0.1, 1.1, size=(17, 2))
        info, pred = direct_dpred(xnew, 2, ref["pts"], ref["coefs"])
        self.assertEqual(info, 0)
        assert_same(self, fit.predict(xnew), pred, "prediction")

    def test_replicates_agree_with_the_flat_driver(self):
        x = np.repeat(self.x[:20], [1, 2, 3, 1] * 5)[:self.n]
        u = len(np.unique(x))
        y = np.sin(2 * np.pi * x) + 0.1 * np.cos(7 * np.arange(len(x)))
        fit = tessvar.tps(x, y)
        ref = direct_dtpss(x, y, 2, TPSS_COLLAPSE + TPSS_HAT, NGRID, u)
        self.assertEqual(fit.nunique, u)
        assert_same(self, fit.coef, ref["coefs"], "coef")
        assert_same(self, fit.fitted, ref["resp"], "fitted")
        assert_same(self, fit.hat, ref["hatd"], "hat")
        assert_same(self, fit.points, ref["pts"], "points")
        self.assertEqual(fit.pure_error, ref["dres"][4])
        self.assertGreater(fit.pure_error, 0.0)

    def test_options_reach_the_job_digits(self):
        # True values (loss columns) and a caller's interval, with and without
        # replicate handling and the hat diagonal: the binding must set the
        # same digits as the direct call.  The loss columns do not depend on
        # the hat digit.
        truth = np.sin(2 * np.pi * self.x)
        base = TPSS_LIMITS + TPSS_LOSS
        loss = {}
        for replicates, hat in [(False, True), (True, True), (True, False), (False, False)]:
            job = base + (TPSS_COLLAPSE if replicates else 0) + (TPSS_HAT if hat else 0)
            fit = tessvar.tps(self.x, self.y, truth=truth, lnlim=(-6.0, 1.0),
                              replicates=replicates, hat=hat, ngrid=7)
            ref = direct_dtpss(self.x, self.y, 2, job, 7, self.n, truth, (-6.0, 1.0))
            self.assertEqual(fit.hat is None, not hat)
            loss.setdefault(replicates, []).append((fit.grid.tobytes(), fit.summary.tobytes()))
            self.assertEqual(ref["info"], fit.info)
            assert_same(self, fit.grid, ref["gtab"], "grid with loss")
            assert_same(self, fit.summary, ref["xtab"], "summary with loss")
            assert_same(self, fit.fitted, ref["resp"], "fitted")
            assert_same(self, fit.lnlim, [-6.0, 1.0], "caller's interval")
            self.assertTrue(np.all(fit.grid[:, 2] > 0) and fit.summary[0, 2] > 0)
        for replicates, tables in loss.items():
            self.assertEqual(tables[0], tables[1], "loss tables with and without the hat digit")

    def test_cubic_spline_is_the_natural_smoothing_spline(self):
        n, x, y = self.n, self.x, self.y
        fit = tessvar.tps(x, y, m=2, hat=True)
        self.assertEqual(fit.info, 0)
        alpha = n * fit.lam
        Q, R = natural_spline_operator(x)
        Kq = Q @ np.linalg.solve(R, Q.T)
        M = np.eye(n) + alpha * Kq
        f_ref = np.linalg.solve(M, y)
        A = np.linalg.inv(M)
        # Error model: the reference solve has forward error ~ n*eps*cond(M)*|y|;
        # the library represents f = T a + K c, whose rounding is ~ eps times
        # the sum of the magnitudes of its terms.  Threshold 30 on both.
        terms = np.abs(np.column_stack([np.ones(n), x])) @ np.abs(fit.coef[:2]) \
            + np.abs(cubic_kernel(x, fit.points[:, 0])) @ np.abs(fit.coef[2:])
        tol = 30 * n * EPS * (np.linalg.cond(M) * np.max(np.abs(y)) + np.max(terms))
        self.assertLessEqual(np.max(np.abs(fit.fitted - f_ref)), tol)
        hat_tol = 30 * n * EPS * np.linalg.cond(M)
        self.assertLessEqual(np.max(np.abs(fit.hat - np.diag(A))), hat_tol)
        # RSS, trace and GCV inherit those errors: |d RSS| <= 2 tol |y - f|_1 + n tol^2,
        # |d TR| <= n hat_tol, and V = n RSS / TR^2 has relative error
        # d RSS / RSS + 2 d TR / TR.
        rss_ref = np.sum((y - f_ref) ** 2)
        tr_ref = n - np.trace(A)
        rss_tol = 2 * tol * np.sum(np.abs(y - f_ref)) + n * tol ** 2 + 30 * n * EPS * rss_ref
        self.assertLessEqual(abs(fit.rss - rss_ref), rss_tol)
        self.assertLessEqual(abs(fit.trace - tr_ref), n * hat_tol)
        gcv_ref = n * rss_ref / tr_ref ** 2
        self.assertLessEqual(abs(fit.gcv - gcv_ref) / gcv_ref,
                             rss_tol / rss_ref + 2 * n * hat_tol / tr_ref)
        self.assertAlmostEqual(fit.gcv / (n * fit.rss / fit.trace ** 2), 1.0, places=12)
        # Penalty int f''^2 = f' Kq f = c'Kc: |d| <= 2 |Kq f|_1 tol plus the
        # rounding of c'Kc, eps times |c|'|K||c| with threshold 30 n.
        pen_ref = f_ref @ Kq @ f_ref
        c = fit.coef[2:]
        Kc = cubic_kernel(fit.points[:, 0], fit.points[:, 0])
        pen_tol = 2 * np.sum(np.abs(Kq @ f_ref)) * tol + 30 * n * EPS * (np.abs(c) @ Kc @ np.abs(c))
        self.assertLessEqual(abs(fit.penalty - pen_ref), pen_tol)
        # Prediction, inside and outside the knots, against the spline's
        # piecewise cubic form (second derivatives gamma = R^-1 Q' f).
        gamma = np.zeros(n)
        gamma[1:-1] = np.linalg.solve(R, Q.T @ f_ref)
        xnew = np.linspace(-0.2, 1.2, 57)
        terms_new = np.abs(np.column_stack([np.ones(57), xnew])) @ np.abs(fit.coef[:2]) \
            + np.abs(cubic_kernel(xnew, fit.points[:, 0])) @ np.abs(fit.coef[2:])
        pred_tol = tol * (1 + np.max(np.abs(xnew))) + 30 * n * EPS * np.max(terms_new)
        err = np.max(np.abs(fit.predict(xnew) - natural_spline_eval(x, f_ref, gamma, xnew)))
        self.assertLessEqual(err, pred_tol)

    def test_data_as_lists_and_columns(self):
        a = tessvar.tps(self.x.tolist(), list(self.y), hat=False)
        b = tessvar.tps(self.x.reshape(-1, 1), self.y.reshape(-1, 1), hat=False)
        self.assertIsNone(a.hat)
        assert_same(self, a.fitted, b.fitted, "fitted")

    def test_error_raises_with_code_and_sentence(self):
        x = np.array([[0.0, 0.0], [1.0, 0.0], [0.0, 1.0]])
        with self.assertRaises(tessvar.TessvarError) as cm:
            tessvar.tps(x, [1.0, 2.0, 3.0])
        self.assertEqual(cm.exception.code, 201)
        self.assertEqual(cm.exception.routine, "dtpss")
        self.assertEqual(cm.exception.sentence, table_sentence("dtpss", 201))
        self.assertIn("201", str(cm.exception))
        with self.assertRaises(tessvar.TessvarError) as cm:
            tessvar.tps(np.zeros((6, 4)) + np.arange(6)[:, None], np.arange(6.0), m=2)
        self.assertEqual(cm.exception.code, 1)

    def test_warning_keeps_the_fit(self):
        # An interval far above the GCV minimum: the search ends below it.
        with warnings.catch_warnings(record=True) as w:
            warnings.simplefilter("always")
            fit = tessvar.tps(self.x, self.y, lnlim=(6.0, 8.0), ngrid=5)
        hits = [x for x in w if issubclass(x.category, tessvar.TessvarWarning)]
        self.assertEqual(len(hits), 1)
        self.assertIn(table_sentence("dtpss", -1), str(hits[0].message))
        self.assertEqual(fit.info, -1)
        self.assertTrue(np.all(np.isfinite(fit.fitted)))
        assert_same(self, fit.lnlim, [6.0, 8.0], "lnlim")

    def test_inputs_are_checked_before_the_call(self):
        y = self.y.copy()
        y[3] = np.nan
        with self.assertRaises(ValueError):
            tessvar.tps(self.x, y)
        with self.assertRaises(ValueError):
            tessvar.tps(self.x, self.y[:-1])
        with self.assertRaises(ValueError):
            tessvar.tps(self.x, self.y, cov=np.ones(self.n - 1))
        with self.assertRaises(ValueError):
            tessvar.tps(self.x, self.y, lnlim=(0.0, np.inf))
        x = self.x.copy()
        tessvar.tps(x, self.y)
        assert_same(self, x, self.x, "caller's x untouched")


class LibraryChecks(unittest.TestCase):

    def setUp(self):
        rng = np.random.default_rng(8)
        self.x = rng.uniform(size=(25, 2))
        self.y = self.x[:, 0] - self.x[:, 1] ** 2 + 0.05 * rng.standard_normal(25)

    def test_bad_arguments_get_the_library_code(self):
        # The host checks only its own types; the library refuses an order
        # beyond TESSVAR_MAX_ORDER, a negative one, one with 2m <= d, a
        # negative grid size, and the caller's arrays are left alone.
        x = np.linspace(0.0, 1.0, 30)
        cases = [("order above the limit", x, dict(m=T.TESSVAR_MAX_ORDER + 1)),
                 ("negative order", x, dict(m=-1)),
                 ("2m <= d", self.x, dict(m=1)),
                 ("negative grid", x, dict(ngrid=-1))]
        for name, pts, kw in cases:
            with self.subTest(name):
                before = np.array(pts, copy=True)
                with self.assertRaises(tessvar.TessvarError) as cm:
                    tessvar.tps(pts, np.sin(np.arange(len(pts))), **kw)
                self.assertEqual((cm.exception.routine, cm.exception.code), ("dtpss", 1))
                self.assertTrue(np.array_equal(pts, before))

    def test_integers_beyond_32_bits_are_refused_by_the_host(self):
        with self.assertRaises(ValueError):
            tessvar.tps(self.x, self.y, ngrid=2**31)
        with self.assertRaises(ValueError):
            tessvar.tps(self.x, self.y, m=-2**31 - 1)

    def test_strided_and_other_typed_arrays_are_read_as_they_are(self):
        # A row-major array, a transposed one, every other row of a larger
        # one, float32 values and a list: the same fit as the column-major copy.
        ref = tessvar.tps(np.asfortranarray(self.x), self.y)
        big = np.zeros((50, 3))
        big[::2, :2] = self.x
        yy = np.zeros(50)
        yy[::2] = self.y
        # Memory that does not start on a double (as pickle's out-of-band
        # buffers may arrive): read from an aligned copy.
        raw = np.ndarray(self.x.shape, dtype=np.float64, buffer=bytearray(self.x.nbytes + 1), offset=1)
        raw[:] = self.x
        self.assertFalse(raw.flags.aligned)
        for name, x, y in [("row-major", np.ascontiguousarray(self.x), self.y),
                           ("unaligned", raw, self.y),
                           ("transposed", np.ascontiguousarray(self.x.T).T, self.y),
                           ("every other row", big[::2, :2], yy[::2]),
                           ("list", self.x.tolist(), list(self.y))]:
            with self.subTest(name):
                fit = tessvar.tps(x, y)
                assert_identical(self, fit.coef, ref.coef, name)
                assert_identical(self, fit.fitted, ref.fitted, name)
        f32 = tessvar.tps(self.x.astype(np.float32), self.y)
        ref32 = tessvar.tps(self.x.astype(np.float32).astype(np.float64), self.y)
        assert_identical(self, f32.coef, ref32.coef, "float32")


class PartialThinPlate(unittest.TestCase):

    def setUp(self):
        rng = np.random.default_rng(23)
        base = np.sort(rng.uniform(0.0, 1.0, 18))
        self.x = np.concatenate([base, base[::3]])       # 6 points observed twice
        self.nuniq = 18
        n = len(self.x)
        self.v = rng.standard_normal(n)                   # differs among replicates
        self.y = np.sin(3 * self.x) + 0.7 * self.v + 0.05 * rng.standard_normal(n)

    def test_agrees_with_the_flat_driver(self):
        fit = tessvar.partial_tps(self.x, self.y, extra=self.v)
        ref = direct_dptpss(self.x, self.y, 2, self.v, PTPSS_HAT, NGRID, self.nuniq)
        self.assertEqual(ref["info"], 0)
        self.assertEqual(fit.nunique, self.nuniq)
        for name, got, want in [("lambda", fit.lam, ref["dres"][0]),
                                ("rss", fit.rss, ref["dres"][2]),
                                ("trace", fit.trace, ref["dres"][3]),
                                ("coef", fit.coef, ref["coefs"]),
                                ("fitted", fit.fitted, ref["resp"]),
                                ("hat", fit.hat, ref["hatd"]),
                                ("grid", fit.grid, ref["gtab"][:, :2]),
                                ("points", fit.points, ref["pts"])]:
            assert_same(self, got, want, name)
        tfit = tessvar.partial_tps(self.x, self.y, extra=self.v, truncate=True)
        tref = direct_dptpss(self.x, self.y, 2, self.v, PTPSS_HAT + PTPSS_TRUNCATE, NGRID,
                             self.nuniq)
        assert_same(self, tfit.coef, tref["coefs"], "coef, truncated decomposition")
        xnew = np.linspace(0, 1, 9)
        vnew = np.linspace(-1, 1, 9)
        info, pred = direct_dpred(xnew, 2, ref["pts"], ref["coefs"], vnew.reshape(-1, 1), 0, 1)
        self.assertEqual(info, 0)
        assert_same(self, fit.predict(xnew, extra=vnew), pred, "prediction")

    def test_is_the_penalized_least_squares_fit(self):
        x, v, y = self.x, self.v, self.y
        n = len(x)
        fit = tessvar.partial_tps(x, y, extra=v, hat=True)
        u = fit.points[:, 0]
        T = np.column_stack([np.ones(n), x])
        Tu = np.column_stack([np.ones(len(u)), u])
        Qf, _ = np.linalg.qr(Tu, mode="complete")
        Z = Qf[:, 2:]                                  # T_u' c = 0  <=>  c = Z w
        K, Ku = cubic_kernel(x, u), cubic_kernel(u, u)
        X = np.column_stack([T, v, K @ Z])
        L = np.zeros((len(u) - 2, X.shape[1]))
        L[:, 3:] = np.linalg.cholesky(Z.T @ Ku @ Z).T
        b, f_ref, h_ref, cond = penalized_lsq(X, L, n * fit.lam, y)
        # Error model: least squares by QR, forward error ~ n*eps*cond*|y|.
        tol = 30 * n * EPS * cond * np.max(np.abs(y))
        self.assertLessEqual(np.max(np.abs(fit.fitted - f_ref)), tol)
        self.assertLessEqual(np.max(np.abs(fit.hat - h_ref)), 30 * n * EPS * cond)
        self.assertLessEqual(abs(fit.coef[2] - b[2]), tol)   # extra covariate's coefficient

    def test_error_and_warning(self):
        x = np.array([0.0, 0.2, 0.2, 0.5, 0.7, 0.9])
        cov = np.array([1.0, 2.0, 3.0, 1.0, 2.0, 3.0])   # differs at the replicated 0.2
        with self.assertRaises(tessvar.TessvarError) as cm:
            tessvar.partial_tps(x, np.arange(6.0), cov=cov)
        self.assertEqual(cm.exception.code, 2)
        self.assertEqual(cm.exception.sentence, table_sentence("dptpss", 2))
        with warnings.catch_warnings(record=True) as w:
            warnings.simplefilter("always")
            fit = tessvar.partial_tps(self.x, self.y, extra=self.v, lnlim=(6.0, 8.0), ngrid=5)
        self.assertEqual(fit.info, -1)
        self.assertTrue(any(issubclass(x.category, tessvar.TessvarWarning) for x in w))


class SemiNorm(unittest.TestCase):

    def problem(self, n, p, seed):
        rng = np.random.default_rng(seed)
        t = np.linspace(0, 1, n)
        centres = np.linspace(0, 1, p)
        X = np.exp(-((t[:, None] - centres[None, :]) / 0.15) ** 2)
        y = np.sin(4 * t) + 0.1 * rng.standard_normal(n)
        return X, y

    def test_agrees_with_the_flat_driver(self):
        X, y = self.problem(40, 12, 3)
        D = second_difference_penalty(12)
        S = D.T @ D
        fit = tessvar.seminorm(X, y, S, 2)
        ref = direct_dsnsm(X, y, S, 2, SNSM_HAT, NGRID)
        self.assertEqual(ref["info"], 0)
        for name, got, want in [("lambda", fit.lam, ref["dres"][0]),
                                ("penalty", fit.penalty, ref["dres"][1]),
                                ("rss", fit.rss, ref["dres"][2]),
                                ("trace", fit.trace, ref["dres"][3]),
                                ("ratio", fit.trunc_ratio, ref["dres"][4]),
                                ("coef", fit.coef, ref["coefs"]),
                                ("fitted", fit.fitted, ref["resp"]),
                                ("hat", fit.hat, ref["hatd"]),
                                ("sv", fit.sv, ref["sv"][:ref["ires"][0]]),
                                ("grid", fit.grid, ref["gtab"][:, :2])]:
            assert_same(self, got, want, name)
        assert_same(self, fit.predict(X[:5]), X[:5] @ ref["coefs"], "prediction")

    def test_truncated_decomposition(self):
        # truncate=None: full decomposition; truncate=t: the truncation digit
        # with trtol t.  A tolerance of 0 truncates nothing (ratio exactly 1); a large
        # one drops a tail of the nearly collinear Gaussian columns.
        X, y = self.problem(40, 12, 3)
        D = second_difference_penalty(12)
        for trunc, job in [(None, SNSM_HAT), (0.0, SNSM_HAT + SNSM_TRUNCATE),
                           (1e10, SNSM_HAT + SNSM_TRUNCATE)]:
            fit = tessvar.seminorm(X, y, D.T @ D, 2, truncate=trunc)
            ref = direct_dsnsm(X, y, D.T @ D, 2, job, NGRID, trunc or 0.0)
            self.assertEqual(fit.info, ref["info"])
            self.assertEqual(fit.nsv, ref["ires"][0])
            assert_same(self, fit.coef, ref["coefs"], "coef, truncate=%r" % trunc)
            assert_same(self, fit.trunc_ratio, ref["dres"][4], "ratio, truncate=%r" % trunc)
            if trunc is None or trunc == 0.0:
                self.assertEqual(fit.trunc_ratio, 1.0)
                self.assertEqual(fit.nsv, 10)
        self.assertLess(fit.nsv, 10)

    def test_tall_and_wide_designs_are_penalized_least_squares(self):
        for n, p in [(40, 12), (15, 25)]:           # the second has more coefficients than rows
            X, y = self.problem(n, p, 7)
            D = second_difference_penalty(p)
            fit = tessvar.seminorm(X, y, D.T @ D, 2, hat=True)
            self.assertEqual(fit.info, 0)
            b, f_ref, h_ref, cond = penalized_lsq(X, D, n * fit.lam, y)
            tol = 30 * n * EPS * cond * np.max(np.abs(y))
            self.assertLessEqual(np.max(np.abs(fit.fitted - f_ref)), tol, (n, p))
            self.assertLessEqual(np.max(np.abs(fit.hat - h_ref)), 30 * n * EPS * cond, (n, p))
            self.assertLessEqual(abs(fit.trace - (n - h_ref.sum())), 30 * n * n * EPS * cond)

    def test_error_and_warning(self):
        X, y = self.problem(30, 10, 1)
        with self.assertRaises(tessvar.TessvarError) as cm:
            tessvar.seminorm(X, y, np.eye(10), 2)        # full rank penalty, nnsp 2
        self.assertEqual(cm.exception.code, 111)
        self.assertEqual(cm.exception.sentence, table_sentence("dsnsm", 111))
        D = second_difference_penalty(10, drop_last=True)
        with warnings.catch_warnings(record=True) as w:
            warnings.simplefilter("always")
            fit = tessvar.seminorm(X, y, D.T @ D, 2)
        self.assertEqual(fit.info, -3)
        self.assertEqual(fit.nnsp, 3)
        msgs = [str(x.message) for x in w if issubclass(x.category, tessvar.TessvarWarning)]
        self.assertEqual(len(msgs), 1)
        self.assertIn(table_sentence("dsnsm", -3), msgs[0])

    def test_inputs_are_checked_before_the_call(self):
        X, y = self.problem(20, 6, 2)
        with self.assertRaises(ValueError):
            tessvar.seminorm(X, y, np.eye(5), 2)
        Xb = X.copy()
        Xb[0, 0] = np.inf
        with self.assertRaises(ValueError):
            tessvar.seminorm(Xb, y, np.eye(6), 0)


# numpy's warning for a complex-to-real cast (np.exceptions from numpy 1.25).
COMPLEX_WARNING = getattr(getattr(np, "exceptions", np), "ComplexWarning")


def imag(a):
    """a with imaginary parts 0.5: a real cast would keep a alone."""
    return np.asarray(a, dtype=float) + 0.5j


class ComplexInput(unittest.TestCase):
    """Complex arguments are refused with a TypeError naming the argument,
    before any cast, instead of being fitted by their real parts (numpy's
    cast only warns).  The cast's warning is an error here, so a path that
    still casts fails rather than warns."""

    def setUp(self):
        rng = np.random.default_rng(23)
        self.n = 16
        self.x = np.sort(rng.uniform(size=self.n))
        self.x2 = rng.uniform(size=(self.n, 2))
        self.c = rng.standard_normal(self.n)
        self.y = np.sin(4 * self.x) + 0.3 * self.c + 0.1 * rng.standard_normal(self.n)

    def assert_refused(self, name, call):
        with warnings.catch_warnings():
            warnings.simplefilter("error", COMPLEX_WARNING)
            warnings.simplefilter("ignore", tessvar.TessvarWarning)
            with self.assertRaises(TypeError, msg=name) as cm:
                call()
        self.assertRegex(str(cm.exception), r"^%s\b.* must be real: .*complex" % name)

    def test_fits_and_predictions_refuse_complex_arguments(self):
        x, x2, y, c, n = self.x, self.x2, self.y, self.c, self.n
        X = np.column_stack([np.ones(n), x, x ** 2, x ** 3])
        S = np.diag([0.0, 0.0, 1.0, 1.0])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tessvar.TessvarWarning)
            tfit = tessvar.tps(x, y, cov=c)
            pfit = tessvar.partial_tps(x, y, extra=c)
            sfit = tessvar.seminorm(X, y, S, 2)
            basis = tessvar.KnotBasis(x2[:8])
            lfit = basis.fit(basis.compress(x2, y, c), hat=True)
        cases = [
            ("x", lambda: tessvar.tps(imag(x), y)),
            ("x", lambda: tessvar.tps(list(imag(x)), y)),  # Python complex numbers
            ("x", lambda: tessvar.tps("a", y, data={"a": imag(x)})),
            ("y", lambda: tessvar.tps(x, imag(y))),
            # A complex dtype is refused whatever its imaginary parts hold.
            ("y", lambda: tessvar.tps(x, y.astype(complex))),
            ("y", lambda: tessvar.tps(x, np.array(list(imag(y)), dtype=object))),
            ("cov", lambda: tessvar.tps(x, y, cov=imag(c))),
            ("truth", lambda: tessvar.tps(x, y, truth=imag(y))),
            ("lnlim", lambda: tessvar.tps(x, y, lnlim=(-3.0 + 1j, 0.0))),
            ("x", lambda: tessvar.partial_tps(imag(x), y, extra=c)),
            ("extra", lambda: tessvar.partial_tps(x, y, extra=imag(c))),
            ("X", lambda: tessvar.seminorm(imag(X), y, S, 2)),
            ("y", lambda: tessvar.seminorm(X, imag(y), S, 2)),
            ("S", lambda: tessvar.seminorm(X, y, imag(S), 2)),
            ("truncate", lambda: tessvar.seminorm(X, y, S, 2, truncate=1.0 + 1j)),
            ("x", lambda: tfit.predict(imag(x[:3]), c[:3])),
            ("x", lambda: tfit.predict(0.5 + 0.5j, 0.0)),  # one point
            ("cov", lambda: tfit.predict(x[:3], imag(c[:3]))),
            ("cov", lambda: tfit.predict(0.5, 0.5j)),
            ("extra", lambda: pfit.predict(x[:3], extra=imag(c[:3]))),
            ("X", lambda: sfit.predict(imag(X[:3]))),
            ("X", lambda: sfit.predict(imag(X[0]))),  # one row
            ("x", lambda: tessvar.choose_knots(imag(x2), 5)),
            ("knots", lambda: tessvar.KnotBasis(imag(x2[:8]))),
            ("x", lambda: basis.compress(imag(x2), y, c)),
            ("y", lambda: basis.compress(x2, imag(y), c)),
            ("cov", lambda: basis.compress(x2, y, imag(c))),
            ("rfac", lambda: tessvar.Compression(basis, 0, rfac=imag(np.eye(9)))),
            ("x", lambda: tessvar.tps_lowrank(imag(x2), y, knots=8)),
            ("y", lambda: tessvar.tps_lowrank(x2, imag(y), knots=8)),
            ("cov", lambda: tessvar.tps_lowrank(x2, y, imag(c), knots=8)),
            ("knots", lambda: tessvar.tps_lowrank(x2, y, knots=imag(x2[:8]))),
            ("x", lambda: lfit.predict(imag(x2[:3]), c[:3])),
            ("cov", lambda: lfit.predict(x2[:3], imag(c[:3]))),
            ("x", lambda: lfit.hat_pass(imag(x2), c)),
            ("cov", lambda: lfit.hat_pass(x2, imag(c))),
        ]
        for name, call in cases:
            self.assert_refused(name, call)

    def test_dask_collections_refuse_complex_arguments(self):
        try:
            import dask.array as da
            import tessvar.dask as tdask
        except ImportError:
            self.skipTest("dask.array is not available")
        x2, y, c = self.x2, self.y, self.c
        basis = tessvar.KnotBasis(x2[:8])
        fit = basis.fit(basis.compress(x2, y, c))

        def rows(a):
            return da.from_array(a, chunks=(8,) + np.shape(a)[1:])

        cases = [
            ("points", lambda: tdask.tps_lowrank(rows(imag(x2)), rows(y), knots=x2[:8])),
            ("y", lambda: tdask.tps_lowrank(rows(x2), rows(imag(y)), knots=x2[:8])),
            ("y", lambda: tdask.tps_lowrank(rows(x2), imag(y), knots=x2[:8])),  # NumPy y
            ("covariates", lambda: tdask.tps_lowrank(rows(x2), rows(y), knots=x2[:8],
                                                     covariates=rows(imag(c)))),
            ("x", lambda: tdask.predict(fit, rows(imag(x2)), rows(c))),
            ("cov", lambda: tdask.predict(fit, rows(x2), rows(imag(c)))),
        ]
        for name, call in cases:
            self.assert_refused(name, call)


def assert_identical(tc, got, ref, what):
    """The same numbers to the last bit."""
    got, ref = np.asarray(got, dtype=float), np.asarray(ref, dtype=float)
    tc.assertEqual(got.shape, ref.shape, what)
    diff = np.max(np.abs(got - ref)) if ref.size else 0.0
    tc.assertTrue(np.array_equal(got, ref), "%s: not identical, difference %.3g" % (what, diff))


# The two paths: (name, the binding's minimal_path, the query a direct call asks with).
PATHS = [("fast", False, T.TESSVAR_WORKSPACE_QUERY),
         ("minimal", True, T.TESSVAR_WORKSPACE_QUERY_MINIMAL)]


class Paths(unittest.TestCase):
    """A fit on each path equals its flat driver called with the lengths that
    path's query answers, bit for bit: the default against the optimal
    lengths, minimal_path=True against the minimal ones.  The two paths agree
    to 1e-7 relative on the fitted values."""

    def setUp(self):
        rng = np.random.default_rng(29)
        self.x = rng.uniform(size=(45, 2))
        self.x[40:] = self.x[:5]                            # 40 distinct points
        self.v = rng.standard_normal(45)                    # differs among replicates
        self.y = np.sin(3 * self.x[:, 0]) * self.x[:, 1] + 0.4 * self.v \
            + 0.05 * rng.standard_normal(45)
        t = np.linspace(0.0, 1.0, 35)
        self.X = np.exp(-np.subtract.outer(t, np.linspace(0.0, 1.0, 12)) ** 2 / 0.15 ** 2)
        self.ys = np.sin(4 * t) + 0.1 * rng.standard_normal(35)
        D = second_difference_penalty(12)
        self.S = D.T @ D

    def cases(self):
        """(name, fit(minimal_path), direct(query), pairs(fit, ref)) per driver;
        pairs lists (what, binding's value, flat driver's value)."""
        def compared(f, r):
            return [("lambda", f.lam, r["dres"][0]), ("rss", f.rss, r["dres"][2]),
                    ("trace", f.trace, r["dres"][3]), ("gcv", f.gcv, r["xtab"][0, 1]),
                    ("coef", f.coef, r["coefs"]), ("fitted", f.fitted, r["resp"]),
                    ("hat", f.hat, r["hatd"]), ("sv", f.sv, r["sv"]),
                    ("grid", f.grid, r["gtab"][:, :2])]
        job = TPSS_COLLAPSE + TPSS_HAT
        return [
            ("tps", lambda mp: tessvar.tps(self.x, self.y, minimal_path=mp),
             lambda q: direct_dtpss(self.x, self.y, 2, job, NGRID, 40, q=q), compared),
            ("partial_tps", lambda mp: tessvar.partial_tps(self.x, self.y, extra=self.v, minimal_path=mp),
             lambda q: direct_dptpss(self.x, self.y, 2, self.v, PTPSS_HAT, NGRID, 40, q=q), compared),
            ("seminorm", lambda mp: tessvar.seminorm(self.X, self.ys, self.S, 2, minimal_path=mp),
             lambda q: direct_dsnsm(self.X, self.ys, self.S, 2, SNSM_HAT, NGRID, q=q), compared),
        ]

    def test_each_path_is_its_flat_driver(self):
        for name, fit, direct, pairs in self.cases():
            for path, minimal, q in PATHS:
                with self.subTest(name, path=path):
                    f, r = fit(minimal), direct(q)
                    self.assertEqual((f.info, r["info"]), (0, 0))
                    for what, got, want in pairs(f, r):
                        assert_identical(self, got, want, "%s %s path: %s" % (name, path, what))

    def test_the_paths_agree(self):
        for name, fit, _, _ in self.cases():
            with self.subTest(name):
                fast, minimal = fit(False).fitted, fit(True).fitted
                scale = np.max(np.abs(minimal))
                self.assertGreater(scale, 0.0)
                self.assertLessEqual(np.max(np.abs(fast - minimal)), 1e-7 * scale, name)


class Messages(unittest.TestCase):

    def test_the_library_table(self):
        rows = table_rows()
        routines = {r[0] for r in rows}
        for routine, code, sentence in rows:
            if sentence.startswith("="):
                self.assertIn(sentence[1:], routines, "%s %s refers to a routine without rows"
                              % (routine, code))
            elif not code.endswith("+j"):
                self.assertEqual(tessvar.message(routine, int(code)), sentence)
        s = tessvar.message("dtpss", 223)
        self.assertIn("column 3", s)
        self.assertNotIn("{j}", s)
        self.assertIn("has no description", tessvar.message("dpred", 99))


if __name__ == "__main__":
    unittest.main(verbosity=2)
