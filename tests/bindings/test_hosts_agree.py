"""The command-line tool, the Python binding and the R binding give the same
fit, to the last bit, with their defaults on one data set.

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
it prints them with.  Without RSCRIPT (default: Rscript on the PATH) the R
part is skipped.
"""

import csv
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
fit <- tessvar_tps(as.matrix(data[, coords]), data$y)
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


def python_fit(data, points):
    cols = read_columns(data)
    x = np.array([[float(v) for v in cols[c]] for c in ("x1", "x2", "x3")]).T
    y = np.array([float(v) for v in cols["y"]])
    p = read_columns(points)
    xp = np.array([[float(v) for v in p[c]] for c in ("x1", "x2", "x3")]).T
    fit = tessvar.tps(x, y)
    return fit, {"lambda": g17(fit.lam), "gcv": g17(fit.gcv), "coef": g17(fit.coef),
                 "fitted": g17(fit.fitted), "hat": g17(fit.hat), "pred": g17(fit.predict(xp))}


def r_fit(rscript, workdir, data, points):
    script = os.path.join(workdir, "fit.R")
    with open(script, "w") as fh:
        fh.write(R_SCRIPT)
    p = subprocess.run([rscript, "--vanilla", script, REPO, data, points],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    check(p.returncode == 0, "R fit failed: %s" % p.stderr)
    out = {}
    for line in p.stdout.splitlines():
        words = line.split()
        if words:
            out[words[0]] = words[1:]
    return out


def tool_fit(tool, workdir, data, points):
    fitted, pred = os.path.join(workdir, "fitted.csv"), os.path.join(workdir, "pred.csv")
    p = subprocess.run([tool, "fit", data, "-o", fitted, "--predict", points,
                        "--predict-out", pred], cwd=workdir, stdin=subprocess.DEVNULL,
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


def main():
    tool, workdir = sys.argv[1], sys.argv[2]
    rscript = sys.argv[3] if len(sys.argv) > 3 else shutil.which("Rscript")
    if rscript and not os.path.isfile(rscript):
        rscript = None
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    data, points = write_data(workdir)

    fit, py = python_fit(data, points)
    check(fit.nunique == 59 and fit.m == 2 and fit.grid.shape[0] == tessvar.DEFAULT_NGRID,
          "Python defaults: %d distinct points, order %d, %d grid points"
          % (fit.nunique, fit.m, fit.grid.shape[0]))

    if rscript:
        r = r_fit(rscript, workdir, data, points)
        for key, values in py.items():
            check(r.get(key) == values, "R and Python differ in %s:\n  R      %s\n  Python %s"
                  % (key, r.get(key), values))
    else:
        print("Rscript not found: the R binding is not compared")

    printed, fitted, pred = tool_fit(tool, workdir, data, points)
    check(fitted.get("fitted") == py["fitted"], "tool and Python differ in the fitted values:\n"
          "  tool   %s\n  Python %s" % (fitted.get("fitted"), py["fitted"]))
    check(pred.get("predicted") == py["pred"], "tool and Python differ in the predictions:\n"
          "  tool   %s\n  Python %s" % (pred.get("predicted"), py["pred"]))
    if "hat" in fitted:
        check(fitted["hat"] == py["hat"], "tool and Python differ in the hat diagonal")
    for label, value in (("lambda", fit.lam), ("GCV", fit.gcv)):
        check(label in printed and same_at_printed_precision(printed[label], value),
              "tool prints %s %s, Python has %.17g" % (label, printed.get(label), value))

    if failures:
        print("FAIL:\n" + "\n".join(failures))
        return 1
    print("tool, Python%s agree: lambda %s, GCV %s" % (" and R" if rscript else "",
                                                       py["lambda"][0], py["gcv"][0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
