"""The command-line tool, the Python package and the R package give the same
fits, to the last bit: full rank with and without replicates, with a
covariate, partial, semi-norm and low rank on knots (also from a sample of
more rows than the knot rule samples, with a seed), each on the fast path
(the defaults) and on the minimal path (--minimal-path, minimal_path=True,
minimal_path = TRUE).

Run as  /usr/bin/python3 tests/bindings/test_hosts_agree.py TOOL WORKDIR [RSCRIPT]
with PYTHONPATH naming the built Python package and R_LIBS the library the
R package is installed in.

All three hosts are skins over the C++ interface, so the same call with the
same defaults must run the same arithmetic; the interface itself is held to
the flat drivers bit for bit by the C++ tests.  The data are 60 observations
of 3 coordinates, a covariate, an extra covariate and a response, one design
point repeated; every value is a multiple of 2^-12 written out in full, so
that every CSV reader turns it into the same double.  Compared, as printed
with 17 significant digits: lambda, the GCV value, the coefficients, the
fitted values, the hat diagonal and predictions at new points between the
packages; the fitted values and predictions (and the hat diagonal when the
tool writes it) with the tool, whose lambda and GCV are compared at the
precision it prints them with.  The tool fits no semi-norm model.  The
fitted values of the two paths agree to 1e-7 relative.  Without RSCRIPT
(default: Rscript on the PATH) the R part is skipped.
"""

import csv
import os
import random
import shutil
import subprocess
import sys

try:
    import numpy as np
    import tessvar
except ImportError as exc:
    print("the Python package cannot be imported: %s" % exc)
    sys.exit(77)

# Each case: the columns of the data it fits, the tool's options, and the
# call of each package (the same arguments in each).
CASES = {
    "thin plate": dict(x=["x1", "x2", "x3"], tool=[]),
    "thin plate, no replicates": dict(x=["x1", "x2", "x3"], tool=[], distinct=True),
    "covariate": dict(x=["x1", "x2"], cov=["z"], tool=["--cov", "z"]),
    "partial": dict(x=["x1", "x2"], extra=["e"], tool=["--extra", "e"]),
    "semi-norm": dict(x=["x1"], seminorm=True),
    "low rank": dict(x=["x1", "x2", "x3"], knots=30, tool=["--knots", "30", "--hat"]),
    "low rank, covariate": dict(x=["x1", "x2", "x3"], cov=["z"], knots=24,
                                tool=["--cov", "z", "--knots", "24", "--hat"]),
    # More rows than the knot sample: the density rule's knots come from the
    # rows of seed 7's smallest keys, read by the tool in passes.
    "low rank, sampled knots": dict(x=["x1", "x2"], knots=40, seed=7, large=True,
                                    tool=["--knots", "40", "--seed", "7", "--hat"]),
}

# The semi-norm model: a cubic in x1 with the squares of the quadratic and
# cubic coefficients penalized (a null space of the linear functions).
SEMINORM_DEGREE = 3

R_SCRIPT = r"""
args <- commandArgs(TRUE)
suppressPackageStartupMessages(library(tessvar))
case <- args[1L]
data <- read.csv(args[2L])
points <- read.csv(args[3L])
minimal <- args[4L] == "minimal"
x <- strsplit(args[5L], ",")[[1L]]
cov <- if (nchar(args[6L])) strsplit(args[6L], ",")[[1L]] else character()
extra <- if (nchar(args[7L])) strsplit(args[7L], ",")[[1L]] else character()
knots <- as.integer(args[8L])
seed <- as.numeric(args[9L])
m <- function(d, cols) if (length(cols)) as.matrix(d[, cols, drop = FALSE]) else NULL
if (case == "semi-norm") {
  basis <- function(t) outer(t, 0:3, `^`)
  fit <- tessvar_snsm(basis(data$x1), data$y, diag(c(0, 0, 1, 1)), 2L, minimal_path = minimal)
  pred <- predict(fit, basis(points$x1))
} else if (knots > 0L) {
  fit <- tessvar_tps_lowrank(m(data, x), data$y, cov = m(data, cov), knots = knots, hat = TRUE,
                             minimal_path = minimal, seed = seed, progress = FALSE)
  pred <- predict(fit, m(points, x), cov = m(points, cov))
} else if (length(extra)) {
  fit <- tessvar_ptps(m(data, x), data$y, extra = m(data, extra), minimal_path = minimal)
  pred <- predict(fit, m(points, x), extra = m(points, extra))
} else {
  fit <- tessvar_tps(m(data, x), data$y, cov = m(data, cov), minimal_path = minimal)
  pred <- predict(fit, m(points, x), cov = m(points, cov))
}
g <- function(v) sprintf("%.17g", v)
cat("lambda", g(fit$lambda), "\n")
cat("gcv", g(fit$gcv), "\n")
cat("coef", g(fit$coefficients), "\n")
cat("fitted", g(fit$fitted.values), "\n")
cat("hat", g(fit$hat), "\n")
cat("pred", g(pred), "\n")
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


def write_csv(path, header, rows):
    with open(path, "w", newline="") as fh:
        fh.write(",".join(header) + "\n")
        for r in rows:
            fh.write(",".join(repr(v) for v in r) + "\n")


def write_data(workdir):
    """data.csv (one design point repeated), distinct.csv (without the
    repeat) and points.csv."""
    rng = random.Random(20)
    rows = []
    for _ in range(59):
        x = [dyadic(rng, 0.0, 1.0) for _ in range(3)]
        z, e = dyadic(rng, -1.0, 1.0), dyadic(rng, -1.0, 1.0)
        f = np.sin(3.0 * x[0]) * x[1] + x[2] ** 2 + 0.5 * z - 0.25 * e
        rows.append(x + [z, e, round((f + rng.uniform(-0.1, 0.1)) * 4096) / 4096.0])
    # The repeat shares the covariate (it joins the polynomial part) but not
    # the extra covariate.
    repeat = rows[7][:4] + [rows[7][4] - 0.125, rows[7][5] + 0.0625]
    header = ["x1", "x2", "x3", "z", "e", "y"]
    paths = {}
    for name, body in (("data", rows + [repeat]), ("distinct", rows)):
        paths[name] = os.path.join(workdir, name + ".csv")
        write_csv(paths[name], header, body)
    # More rows than the density rule's sample of 20,000.
    large = []
    for _ in range(24000):
        x = [dyadic(rng, 0.0, 1.0) for _ in range(3)]
        f = np.sin(3.0 * x[0]) * x[1]
        large.append(x + [0.0, 0.0, round((f + rng.uniform(-0.1, 0.1)) * 4096) / 4096.0])
    paths["large"] = os.path.join(workdir, "large.csv")
    write_csv(paths["large"], header, large)
    pts = [[dyadic(rng, -0.1, 1.1) for _ in range(3)] + [dyadic(rng, -1.0, 1.0) for _ in range(2)]
           for _ in range(12)]
    paths["points"] = os.path.join(workdir, "points.csv")
    write_csv(paths["points"], header[:5], pts)
    return paths


def read_columns(path):
    with open(path, newline="") as fh:
        rows = list(csv.DictReader(fh))
    return {k: [r[k] for r in rows] for k in rows[0]}


def numbers(cols, names):
    if not names:
        return None
    return np.array([[float(v) for v in cols[c]] for c in names]).T


def seminorm_basis(t):
    return np.vander(np.asarray(t), SEMINORM_DEGREE + 1, increasing=True)


def python_fit(case, data, points, minimal_path):
    c = CASES[case]
    d, p = read_columns(data), read_columns(points)
    y = np.array([float(v) for v in d["y"]])
    x, xp = numbers(d, c["x"]), numbers(p, c["x"])
    cov, covp = numbers(d, c.get("cov")), numbers(p, c.get("cov"))
    if c.get("seminorm"):
        S = np.diag([0.0, 0.0, 1.0, 1.0])
        fit = tessvar.seminorm(seminorm_basis(x[:, 0]), y, S, 2, minimal_path=minimal_path)
        pred = fit.predict(seminorm_basis(xp[:, 0]))
    elif c.get("knots"):
        fit = tessvar.tps_lowrank(x, y, cov, knots=c["knots"], hat=True, minimal_path=minimal_path,
                                  seed=c.get("seed", 0), progress=False)
        pred = fit.predict(xp, covp)
    elif c.get("extra"):
        fit = tessvar.partial_tps(x, y, extra=numbers(d, c["extra"]), minimal_path=minimal_path)
        pred = fit.predict(xp, extra=numbers(p, c["extra"]))
    else:
        fit = tessvar.tps(x, y, cov=cov, minimal_path=minimal_path)
        pred = fit.predict(xp, covp)
    return fit, {"lambda": g17(fit.lam), "gcv": g17(fit.gcv), "coef": g17(fit.coef),
                 "fitted": g17(fit.fitted), "hat": g17(fit.hat), "pred": g17(pred)}


def r_fit(rscript, workdir, case, data, points, path):
    c = CASES[case]
    script = os.path.join(workdir, "fit.R")
    with open(script, "w") as fh:
        fh.write(R_SCRIPT)
    p = subprocess.run([rscript, "--vanilla", script, case, data, points, path, ",".join(c["x"]),
                        ",".join(c.get("cov", [])), ",".join(c.get("extra", [])), str(c.get("knots", 0)),
                        str(c.get("seed", 0))],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    check(p.returncode == 0, "%s, %s path: R fit failed: %s" % (case, path, p.stderr))
    out = {}
    for line in p.stdout.splitlines():
        words = line.split()
        if words:
            out[words[0]] = words[1:]
    return out


def tool_fit(tool, workdir, case, data, points, options):
    c = CASES[case]
    fitted, pred = os.path.join(workdir, "fitted.csv"), os.path.join(workdir, "pred.csv")
    args = [tool, "fit", data, "-x"] + c["x"] + ["-y", "y", "-o", fitted, "--predict", points,
                                                 "--predict-out", pred] + c["tool"] + options
    p = subprocess.run(args, cwd=workdir, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, text=True, timeout=120)
    check(p.returncode == 0, "%s: tool failed (%d): %s" % (case, p.returncode, p.stderr))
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


# The two paths: the name, the tool's options and the packages' minimal_path.
PATHS = [("fast", [], False), ("minimal", ["--minimal-path"], True)]


def compare(case, path, tool_options, minimal_path, tool, workdir, rscript, paths):
    data = paths["distinct" if CASES[case].get("distinct") else "large" if CASES[case].get("large") else "data"]
    fit, py = python_fit(case, data, paths["points"], minimal_path)
    where = "%s, %s path" % (case, path)
    if rscript:
        r = r_fit(rscript, workdir, case, data, paths["points"], path)
        for key, values in py.items():
            check(r.get(key) == values, "%s: R and Python differ in %s:\n  R      %s\n  Python %s"
                  % (where, key, r.get(key), values))
    if "tool" not in CASES[case]:
        return fit, py
    printed, fitted, pred = tool_fit(tool, workdir, case, data, paths["points"], tool_options)
    check(fitted.get("fitted") == py["fitted"], "%s: tool and Python differ in the fitted values:\n"
          "  tool   %s\n  Python %s" % (where, fitted.get("fitted"), py["fitted"]))
    check(pred.get("predicted") == py["pred"], "%s: tool and Python differ in the predictions:\n"
          "  tool   %s\n  Python %s" % (where, pred.get("predicted"), py["pred"]))
    check("hat" in fitted, "%s: the tool wrote no hat diagonal" % where)
    if "hat" in fitted:
        check(fitted["hat"] == py["hat"], "%s: tool and Python differ in the hat diagonal" % where)
    for label, value in (("lambda", fit.lam), ("GCV", fit.gcv)):
        check(label in printed and same_at_printed_precision(printed[label], value),
              "%s: tool prints %s %s, Python has %.17g" % (where, label, printed.get(label), value))
    return fit, py


def main():
    tool, workdir = sys.argv[1], sys.argv[2]
    rscript = sys.argv[3] if len(sys.argv) > 3 else shutil.which("Rscript")
    if rscript and not os.path.isfile(rscript):
        rscript = None
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    paths = write_data(workdir)
    if not rscript:
        print("Rscript not found: the R package is not compared")

    table = []
    for case in CASES:
        fits = {}
        for path, options, minimal_path in PATHS:
            fits[path] = compare(case, path, options, minimal_path, tool, workdir, rscript, paths)
        fast, minimal = fits["fast"][0].fitted, fits["minimal"][0].fitted
        scale = np.max(np.abs(minimal))
        check(np.max(np.abs(fast - minimal)) <= 1e-7 * scale,
              "%s: the paths' fitted values differ by %.3g (scale %.3g)"
              % (case, np.max(np.abs(fast - minimal)), scale))
        table.append((case, fits["fast"][1]["lambda"][0], fits["minimal"][1]["lambda"][0],
                      len(fits["fast"][1]["coef"])))

    if failures:
        print("FAIL:\n" + "\n".join(failures))
        return 1
    hosts = "tool, Python%s" % (", R" if rscript else "")
    print("%-28s %-8s %-24s %-24s %s" % ("case", "coefs", "lambda (fast)", "lambda (minimal)", "agree"))
    for case, lam_fast, lam_min, ncoef in table:
        who = hosts if "tool" in CASES[case] else hosts.replace("tool, ", "")
        print("%-28s %-8d %-24s %-24s %s" % (case, ncoef, lam_fast, lam_min, who))
    return 0


if __name__ == "__main__":
    sys.exit(main())
