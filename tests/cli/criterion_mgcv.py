"""REML and ML against mgcv: the effective degrees of freedom of the tool's
REML and ML fits of a full-rank thin plate spline (every distinct point a
basis function) agree with mgcv's gam(y ~ s(x, bs = "tp", k = distinct
points), method = "REML") and method = "ML" on R's cars, faithful and trees data (the last in two
coordinates, with replicated points), on cars with observation weights
(mgcv's prior weights), and of the weighted partial fit (--extra) against
gam(Volume ~ s(Girth) + Height, weights = w) on trees, to 1e-5 relative
(weighted ML to 2e-4: mgcv centres the smooth's random part with unit
weights, this library with the observations' own).  Where the likelihood
decreases all the way to the straight line (ML on cars), both stop at
their end: ours with the upper-end warning.  EDF is free of the scaling by
which mgcv's sp and our lambda differ.  Skips (exit 77) without Rscript or
mgcv.

Usage: criterion_mgcv.py TOOL WORKDIR
"""
import json
import os
import subprocess
import sys

import mgcv_peer

# (name, data set, coordinates, response, weighted, extra linear columns)
CASES = [("cars", "cars", ["speed"], "dist", False, []),
         ("faithful", "faithful", ["waiting"], "eruptions", False, []),
         ("trees", "trees", ["Girth", "Height"], "Volume", False, []),
         ("airquality", "airquality", ["Temp", "Wind"], "Ozone", False, []),
         ("mtcars", "mtcars", ["hp"], "mpg", False, []),
         ("cars_weighted", "cars", ["speed"], "dist", True, []),
         ("trees_partial", "trees", ["Girth"], "Volume", True, ["Height"])]

# The weights of the weighted case: speed over its mean, a precision that
# grows along the data.
R_SCRIPT = r"""
suppressMessages(library(mgcv))
cases <- list(list("cars", "cars", "speed", "dist", FALSE, character(0)),
              list("faithful", "faithful", "waiting", "eruptions", FALSE, character(0)),
              list("trees", "trees", c("Girth", "Height"), "Volume", FALSE, character(0)),
              list("airquality", "airquality", c("Temp", "Wind"), "Ozone", FALSE, character(0)),
              list("mtcars", "mtcars", "hp", "mpg", FALSE, character(0)),
              list("cars_weighted", "cars", "speed", "dist", TRUE, character(0)),
              list("trees_partial", "trees", "Girth", "Volume", TRUE, "Height"))
for (case in cases) {
  d <- get(case[[2]])
  d <- d[complete.cases(d), ]
  xs <- case[[3]]
  out <- d[, c(xs, case[[6]], case[[4]])]
  out$w <- d[[xs[1]]] / mean(d[[xs[1]]])
  write.csv(out, paste0(case[[1]], ".csv"), row.names = FALSE)
  k <- nrow(unique(d[, xs, drop = FALSE]))
  f <- as.formula(sprintf("%s ~ s(%s, bs = 'tp', k = %d)%s", case[[4]], paste(xs, collapse = ", "), k,
                          if (length(case[[6]])) paste0(" + ", case[[6]]) else ""))
  for (method in c("REML", "ML")) {
    b <- if (case[[5]]) gam(f, data = out, weights = w, method = method) else gam(f, data = out, method = method)
    cat(sprintf("%s %s %.12f\n", case[[1]], tolower(method), sum(b$edf)))
  }
}
"""


def main():
    tool, work = sys.argv[1], sys.argv[2]
    rscript = mgcv_peer.rscript_with_mgcv()
    if not rscript:
        return 77
    os.makedirs(work, exist_ok=True)
    out = mgcv_peer.run_r(rscript, work, R_SCRIPT)
    peer = {tuple(line.split()[:2]): float(line.split()[2]) for line in out.splitlines() if line.strip()}
    failed = False
    for (name, _, xs, y, weighted, extra), method in ((c, m) for c in CASES for m in ("reml", "ml")):
        cmd = [tool, "fit", name + ".csv", "-x", *xs, "-y", y, "--method", method, "--summary-json", "-"]
        if weighted:
            cmd += ["--weights", "w"]
        if extra:
            cmd += ["--extra", *extra]
        out = subprocess.run(cmd, cwd=work, capture_output=True, text=True, check=True)
        s = json.loads(out.stdout)
        assert s["criterion"] == method
        ours, theirs = s["edf"], peer[(name, method)]
        if theirs - s["null_space_columns"] < 1e-3:
            # The likelihood falls all the way to lambda -> infinity (the
            # straight line): mgcv stops where its optimizer gives up, we at
            # the upper end of the search interval, and say so.
            at_end = s["warning"]["code"] == -2 and ours - s["null_space_columns"] < 0.05
            print("%s %s: minimum at lambda -> infinity; EDF ours %.6f (warning %d) mgcv %.6f"
                  % (name, method, ours, s["warning"]["code"], theirs))
            failed = failed or not at_end
            continue
        rel = abs(ours - theirs) / theirs
        print("%s %s: EDF ours %.9f mgcv %.9f relative difference %.2e" % (name, method, ours, theirs, rel))
        # Weighted ML: mgcv centres the smooth with unit weights, this
        # library with the observations' weights (so that integer weights
        # are repeated rows); the two likelihoods differ slightly.
        tol = 2e-4 if (weighted and method == "ml") else 1e-5
        failed = failed or not rel < tol
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
