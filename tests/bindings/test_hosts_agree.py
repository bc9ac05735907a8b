"""The command-line tool, the Python binding and the R binding give the same
fit, to the last bit, with their defaults on one data set; and each equals the
flat driver called with the lengths its workspace query answers, on both
paths: the defaults against the optimal lengths (the fast path), the
minimal-path option of each host (--minimal-path, minimal_path=True,
minimal_path = TRUE) against the minimal lengths.

Run as  TESSVAR_LIBRARY=/path/to/libtessvar.so /usr/bin/python3 \
            tests/bindings/test_hosts_agree.py TOOL WORKDIR [RSCRIPT]

Every host takes the same defaults (the automatic order, replicates
collapsed, a grid of 20 points, the library's search interval) and sizes its
work arrays by the library's workspace query, so the three fits run the same
arithmetic.  The data are 60 observations of 3 coordinates and a response,
one design point repeated; every value is a multiple of 2^-12 written out in
full, so that every CSV reader turns it into the same double.  Compared, as
printed with 17 significant digits: lambda, the GCV value, the coefficients,
the fitted values, the hat diagonal and predictions at new points between the
bindings; the fitted values, predictions (and hat diagonal when the tool
writes it) with the tool, whose lambda and GCV are compared at the precision
it prints them with.  The flat driver dtpss_ (and dpred_ for the predictions)
is called here through ctypes on the same doubles.  The fitted values of the
two paths agree to 1e-7 relative.  Without RSCRIPT (default: Rscript on the
PATH) the R part is skipped.
"""

import csv
import ctypes
import os
import random
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "python"))

try:
    import numpy as np
    import tessvar
except ImportError as exc:
    print("the Python binding cannot be imported: %s" % exc)
    sys.exit(77)

R_SCRIPT = r"""
args <- commandArgs(TRUE)
source(file.path(args[1L], "R", "tessvar.R"))
tessvar_load()
data <- read.csv(args[2L])
points <- read.csv(args[3L])
coords <- c("x1", "x2", "x3")
fit <- tessvar_tps(as.matrix(data[, coords]), data$y, minimal_path = args[4L] == "minimal")
g <- function(v) sprintf("%.17g", v)
cat("lambda", g(fit$lambda), "\n")
cat("gcv", g(fit$gcv), "\n")
cat("coef", g(fit$coefficients), "\n")
cat("fitted", g(fit$fitted.values), "\n")
cat("hat", g(fit$hat), "\n")
cat("pred", g(predict(fit, as.matrix(points[, coords]))), "\n")
"""

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


def g17(values):
    return ["%.17g" % v for v in np.atleast_1d(values)]


def dyadic(rng, lo, hi):
    """A multiple of 2^-12 in [lo, hi): exact in binary and in decimal."""
    return rng.randrange(int(lo * 4096), int(hi * 4096)) / 4096.0


def write_data(workdir):
    rng = random.Random(20)
    rows = []
    for _ in range(59):
        x = [dyadic(rng, 0.0, 1.0) for _ in range(3)]
        f = np.sin(3.0 * x[0]) * x[1] + x[2] ** 2
        rows.append(x + [round((f + rng.uniform(-0.1, 0.1)) * 4096) / 4096.0])
    rows.append(rows[7][:3] + [rows[7][3] + 0.0625])  # the repeated design point
    data = os.path.join(workdir, "data.csv")
    with open(data, "w", newline="") as fh:
        fh.write("x1,x2,x3,y\n")
        for r in rows:
            fh.write(",".join(repr(v) for v in r) + "\n")
    pts = [[dyadic(rng, -0.1, 1.1) for _ in range(3)] for _ in range(12)]
    points = os.path.join(workdir, "points.csv")
    with open(points, "w", newline="") as fh:
        fh.write("x1,x2,x3\n")
        for p in pts:
            fh.write(",".join(repr(v) for v in p) + "\n")
    return data, points


def read_columns(path):
    with open(path, newline="") as fh:
        rows = list(csv.DictReader(fh))
    return {k: [r[k] for r in rows] for k in rows[0]}


def read_problem(data, points):
    """The coordinates, responses and prediction points as doubles."""
    cols = read_columns(data)
    x = np.array([[float(v) for v in cols[c]] for c in ("x1", "x2", "x3")]).T
    y = np.array([float(v) for v in cols["y"]])
    p = read_columns(points)
    xp = np.array([[float(v) for v in p[c]] for c in ("x1", "x2", "x3")]).T
    return x, y, xp


def python_fit(data, points, minimal_path):
    x, y, xp = read_problem(data, points)
    fit = tessvar.tps(x, y, minimal_path=minimal_path)
    return fit, {"lambda": g17(fit.lam), "gcv": g17(fit.gcv), "coef": g17(fit.coef),
                 "fitted": g17(fit.fitted), "hat": g17(fit.hat), "pred": g17(fit.predict(xp))}


def flat_fit(data, points, query):
    """The defaults of the hosts through dtpss_ itself (order 2, replicates
    collapsed, the hat diagonal, the default grid, the library's interval),
    with work arrays of the lengths `query` answers; then dpred_ at the
    points.  The same figures as python_fit."""
    lib = ctypes.CDLL(os.environ["TESSVAR_LIBRARY"])
    x, y, xp = read_problem(data, points)
    n, d, m, ngrid = x.shape[0], x.shape[1], 2, tessvar.DEFAULT_NGRID
    job = tessvar.TESSVAR_TPSS_COLLAPSE + tessvar.TESSVAR_TPSS_HAT
    I32 = ctypes.c_int32
    k = lib.mkpoly_(ctypes.byref(I32(m)), ctypes.byref(I32(d)))

    def ref(v):
        return ctypes.byref(I32(v))

    def ptr(a):
        return a.ctypes.data_as(ctypes.c_void_p)

    pts, resp, cov, hatd = np.asfortranarray(x), y.copy(), np.zeros(n), np.zeros(n)
    lnlim, dres, ires = np.zeros(2), np.zeros(5), np.zeros(4, dtype=np.int32)
    coefs, sv = np.zeros(k + n), np.zeros(n)
    gtab, xtab = np.zeros((ngrid, 3), order="F"), np.zeros((3, 3), order="F")
    info = I32(0)

    def dtpss(work, lwork, iwork, liwork):
        lib.dtpss_(ptr(pts), ref(n), ref(n), ref(d), ref(m), ptr(cov), ref(n), ref(0), ptr(resp),
                   ref(ngrid), ptr(hatd), ptr(lnlim), ptr(dres), ptr(ires), ptr(coefs), ptr(sv),
                   ptr(gtab), ref(ngrid), ptr(xtab), ptr(work), ref(lwork), ptr(iwork),
                   ref(liwork), ref(job), ctypes.byref(info))
        return info.value

    work, iwork = np.zeros(1), np.zeros(1, dtype=np.int32)
    check(dtpss(work, query, iwork, query) == 0, "dtpss_ query %d answered %d" % (query, info.value))
    lwork, liwork = int(work[0]), int(iwork[0])
    check(dtpss(np.zeros(lwork), lwork, np.zeros(liwork, dtype=np.int32), liwork) == 0,
          "dtpss_ answered %d" % info.value)
    u, ncoef, npred = int(ires[3]), int(ires[1]), xp.shape[0]
    upts, c, xpf = np.asfortranarray(pts[:u]), coefs[:ncoef].copy(), np.asfortranarray(xp)
    pcov, pred, piwork = np.zeros(1), np.zeros(npred), np.zeros(d, dtype=np.int32)

    def dpred(work, lwork):
        lib.dpred_(ptr(xpf), ref(npred), ref(npred), ref(d), ref(m), ptr(upts), ref(u), ref(u),
                   ptr(pcov), ref(1), ref(0), ref(0), ptr(c), ref(ncoef), ptr(pred), ptr(work),
                   ref(lwork), ptr(piwork), ctypes.byref(info))
        return info.value

    pwork = np.zeros(1)
    check(dpred(pwork, tessvar.TESSVAR_WORKSPACE_QUERY) == 0, "dpred_ query answered %d" % info.value)
    plwork = int(pwork[0])
    check(dpred(np.zeros(plwork), plwork) == 0, "dpred_ answered %d" % info.value)
    return {"lambda": g17(dres[0]), "gcv": g17(xtab[0, 1]), "coef": g17(c), "fitted": g17(resp),
            "hat": g17(hatd), "pred": g17(pred)}


def r_fit(rscript, workdir, data, points, path):
    script = os.path.join(workdir, "fit.R")
    with open(script, "w") as fh:
        fh.write(R_SCRIPT)
    p = subprocess.run([rscript, "--vanilla", script, REPO, data, points, path],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    check(p.returncode == 0, "R fit failed: %s" % p.stderr)
    out = {}
    for line in p.stdout.splitlines():
        words = line.split()
        if words:
            out[words[0]] = words[1:]
    return out


def tool_fit(tool, workdir, data, points, options):
    fitted, pred = os.path.join(workdir, "fitted.csv"), os.path.join(workdir, "pred.csv")
    p = subprocess.run([tool, "fit", data, "-o", fitted, "--predict", points,
                        "--predict-out", pred] + options, cwd=workdir, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    check(p.returncode == 0, "tool failed (%d): %s" % (p.returncode, p.stderr))
    # The report lists "  label   value" lines: lambda and GCV among them.
    printed = {}
    for line in p.stdout.splitlines():
        words = line.split()
        if len(words) == 2 and line.startswith("  "):
            printed[words[0]] = words[1]
    return printed, read_columns(fitted), read_columns(pred)


def same_at_printed_precision(printed, value):
    """value rounded to the significant digits of the printed string equals it."""
    mantissa = printed.lstrip("+-").lower().split("e")[0].replace(".", "").lstrip("0")
    digits = max(len(mantissa), 1)
    return float("%.*e" % (digits - 1, value)) == float(printed)


# The two paths: the name, the tool's options, the bindings' minimal_path and
# the workspace query the flat driver is sized by.
PATHS = [("fast", [], False, tessvar.TESSVAR_WORKSPACE_QUERY),
         ("minimal", ["--minimal-path"], True, tessvar.TESSVAR_WORKSPACE_QUERY_MINIMAL)]


def compare_path(path, tool_options, minimal_path, query, tool, workdir, rscript, data, points):
    """Every host on one path against the flat driver on it; the Python fit."""
    flat = flat_fit(data, points, query)
    fit, py = python_fit(data, points, minimal_path)
    check(fit.nunique == 59 and fit.m == 2 and fit.grid.shape[0] == tessvar.DEFAULT_NGRID,
          "Python defaults (%s path): %d distinct points, order %d, %d grid points"
          % (path, fit.nunique, fit.m, fit.grid.shape[0]))
    for key, values in flat.items():
        check(py[key] == values, "%s path: Python and dtpss_ differ in %s:\n  Python %s\n  dtpss_ %s"
              % (path, key, py[key], values))

    if rscript:
        r = r_fit(rscript, workdir, data, points, path)
        for key, values in py.items():
            check(r.get(key) == values, "%s path: R and Python differ in %s:\n  R      %s\n  Python %s"
                  % (path, key, r.get(key), values))
            check(r.get(key) == flat[key], "%s path: R and dtpss_ differ in %s" % (path, key))

    printed, fitted, pred = tool_fit(tool, workdir, data, points, tool_options)
    check(fitted.get("fitted") == py["fitted"], "%s path: tool and Python differ in the fitted values:\n"
          "  tool   %s\n  Python %s" % (path, fitted.get("fitted"), py["fitted"]))
    check(pred.get("predicted") == py["pred"], "%s path: tool and Python differ in the predictions:\n"
          "  tool   %s\n  Python %s" % (path, pred.get("predicted"), py["pred"]))
    check(fitted.get("fitted") == flat["fitted"] and pred.get("predicted") == flat["pred"],
          "%s path: tool and dtpss_ differ in the fitted values or predictions" % path)
    if "hat" in fitted:
        check(fitted["hat"] == py["hat"], "%s path: tool and Python differ in the hat diagonal" % path)
    for label, value in (("lambda", fit.lam), ("GCV", fit.gcv)):
        check(label in printed and same_at_printed_precision(printed[label], value),
              "%s path: tool prints %s %s, Python has %.17g" % (path, label, printed.get(label), value))
    return fit, py


def main():
    tool, workdir = sys.argv[1], sys.argv[2]
    rscript = sys.argv[3] if len(sys.argv) > 3 else shutil.which("Rscript")
    if rscript and not os.path.isfile(rscript):
        rscript = None
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    data, points = write_data(workdir)
    if not rscript:
        print("Rscript not found: the R binding is not compared")

    fits = {}
    for path, options, minimal_path, query in PATHS:
        fits[path] = compare_path(path, options, minimal_path, query, tool, workdir, rscript, data, points)
    fast, minimal = fits["fast"][0].fitted, fits["minimal"][0].fitted
    scale = np.max(np.abs(minimal))
    check(np.max(np.abs(fast - minimal)) <= 1e-7 * scale,
          "the paths' fitted values differ by %.3g (scale %.3g)" % (np.max(np.abs(fast - minimal)), scale))

    if failures:
        print("FAIL:\n" + "\n".join(failures))
        return 1
    for path, (_, py) in fits.items():
        print("%s path: tool, Python%s and dtpss_ agree: lambda %s, GCV %s"
              % (path, ", R" if rscript else "", py["lambda"][0], py["gcv"][0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
