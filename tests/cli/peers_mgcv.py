"""The tool's fits against R's: weighted GCV against mgcv's
gam(y ~ s(x, bs = "tp", k = distinct points), weights = w, method = "GCV.Cp")
and against smooth.spline(x, y, w = w, all.knots = TRUE), and posterior
standard errors at new points against predict.gam(..., se.fit = TRUE).

mgcv's smoothing parameter maps to ours exactly: it penalizes sp b'S b with
S the thin plate penalty divided by S.scale, so n lambda = sp / S.scale.
smooth.spline scales x to [0, 1] (a factor r^-3 in the integral of f''^2, r
the range of x) and the weights to mean 1 (a factor c = n / sum w on the
residual sum), so its lambda is nominally c n lambda / r^3 (found to 3e-5 in
log10). Each check fixes our lambda to mgcv's with a one-point search
interval and compares fitted values (1e-8 relative to the largest) and
standard errors (1e-6 relative); the GCV optima agree in log10(n lambda) to
1e-5 with mgcv's and in EDF to 1e-5 relative with smooth.spline's. Skips
(exit 77) without Rscript or mgcv.

Usage: peers_mgcv.py TOOL WORKDIR
"""
import csv
import json
import os
import subprocess
import sys

import mgcv_peer

# (name, coordinates, response).  cars is weighted by 1 / speed; sim is a
# smooth surface with noise on 60 random points, weighted by 1 / (0.5 + u).
# Both have interior GCV minima: with replicated points (trees, rock) GCV
# can fall towards interpolation of the distinct points, where tr(I - A)
# stays at n - distinct > 0, and mgcv's Newton search stops at a local
# minimum inside.
GCV_CASES = [("cars", ["speed"], "dist"), ("sim", ["u", "v"], "z")]

R_SCRIPT = r"""
suppressMessages(library(mgcv))
set.seed(7)
sim <- data.frame(u = runif(60), v = runif(60))
sim$z <- sin(2 * pi * sim$u) * cos(pi * sim$v) + rnorm(60, sd = 0.3)
sets <- list(cars = list(cars, "speed", "dist"), sim = list(sim, c("u", "v"), "z"))
ctl <- gam.control(epsilon = 1e-12, newton = list(conv.tol = 1e-12))
for (name in names(sets)) {
  d <- sets[[name]][[1]]; xs <- sets[[name]][[2]]; y <- sets[[name]][[3]]
  d <- d[, c(xs, y)]
  d$w <- if (name == "cars") 1 / d$speed else 1 / (0.5 + d$u)
  write.csv(d, paste0(name, ".csv"), row.names = FALSE)
  k <- nrow(unique(d[, xs, drop = FALSE]))
  f <- as.formula(sprintf("%s ~ s(%s, bs = 'tp', k = %d)", y, paste(xs, collapse = ", "), k))
  # New points: four quantiles of each coordinate.
  nd <- as.data.frame(lapply(d[, xs, drop = FALSE], function(v) quantile(v, c(0.1, 0.37, 0.5, 0.83), names = FALSE)))
  write.csv(nd, paste0(name, "_new.csv"), row.names = FALSE)
  for (weighted in c(TRUE, FALSE)) {
    b <- if (weighted) gam(f, data = d, weights = w, method = "GCV.Cp", control = ctl)
         else gam(f, data = d, method = "GCV.Cp", control = ctl)
    tag <- paste0(name, if (weighted) "_w" else "")
    cat(sprintf("%s_log10nl %.15g\n", tag, log10(b$sp / b$smooth[[1]]$S.scale)))
    cat(sprintf("%s_edf %.15g\n", tag, sum(b$edf)))
    write.csv(data.frame(fitted = fitted(b)), paste0(tag, "_mgcv_fitted.csv"), row.names = FALSE)
    p <- predict(b, nd, se.fit = TRUE)
    write.csv(data.frame(fit = as.numeric(p$fit), se = as.numeric(p$se.fit)), paste0(tag, "_mgcv_se.csv"), row.names = FALSE)
  }
}
d <- read.csv("cars.csv")
s <- smooth.spline(d$speed, d$dist, w = d$w, all.knots = TRUE, control.spar = list(tol = 1e-12, eps = 1e-14))
cat(sprintf("ss_edf %.15g\n", s$df))
"""

# smooth.spline at the degrees of freedom given as the argument.
R_SS_DF = r"""
d <- read.csv("cars.csv")
s <- smooth.spline(d$speed, d$dist, w = d$w, all.knots = TRUE, df = as.numeric(commandArgs(TRUE)[1]),
                   control.spar = list(tol = 1e-13, eps = 1e-15))
cat(sprintf("%.15g %.15g\n", s$df, log10(s$lambda * diff(range(d$speed))^3 * sum(d$w) / nrow(d))))
write.csv(data.frame(fitted = predict(s, d$speed)$y), "ss_fitted.csv", row.names = FALSE)
"""


def column(path, name):
    with open(path, newline="") as f:
        return [float(r[name]) for r in csv.DictReader(f)]


def fit(tool, work, data, xs, y, weighted, interval=None, predict=None):
    """Runs the tool; returns the summary, the fitted values and the (prediction, se) rows."""
    cmd = [tool, "fit", data, "-x", *xs, "-y", y, "-o", "out.csv", "--summary-json", "s.json"]
    if weighted:
        cmd += ["--weights", "w"]
    if interval is not None:
        cmd += ["--interval", repr(interval), repr(interval)]
    if predict:
        cmd += ["--se", "--predict", predict, "--predict-out", "pred.csv"]
    subprocess.run(cmd, cwd=work, capture_output=True, text=True, check=True)
    with open(os.path.join(work, "s.json")) as f:
        s = json.load(f)
    pred = None
    if predict:
        p = os.path.join(work, "pred.csv")
        pred = (column(p, "predicted"), column(p, "se"))
    return s, column(os.path.join(work, "out.csv"), "fitted"), pred


def max_rel(a, b):
    """Largest difference relative to the largest magnitude of b."""
    assert len(a) == len(b)
    return max(abs(u - v) for u, v in zip(a, b)) / max(abs(v) for v in b)


def main():
    tool, work = sys.argv[1], sys.argv[2]
    rscript = mgcv_peer.rscript_with_mgcv()
    if not rscript:
        return 77
    os.makedirs(work, exist_ok=True)
    out = mgcv_peer.run_r(rscript, work, R_SCRIPT)
    peer = {line.split()[0]: float(line.split()[1]) for line in out.splitlines() if line.strip()}
    failed = []

    def check(label, ours, theirs, diff, tol):
        print("%-34s ours %-22.15g peer %-22.15g difference %.2e (tolerance %.0e)" % (label, ours, theirs, diff, tol))
        if not diff < tol:
            failed.append(label)

    # 1. Weighted GCV against mgcv: the optima, and fitted values at mgcv's lambda.
    for name, xs, y in GCV_CASES:
        tag = name + "_w"
        s, _, _ = fit(tool, work, name + ".csv", xs, y, True)
        assert s["criterion"] == "gcv"
        check(tag + " GCV optimum log10(n lambda)", s["log10_nlambda"], peer[tag + "_log10nl"],
              abs(s["log10_nlambda"] - peer[tag + "_log10nl"]), 1e-5)
        s, fitted, _ = fit(tool, work, name + ".csv", xs, y, True, interval=peer[tag + "_log10nl"])
        theirs = column(os.path.join(work, tag + "_mgcv_fitted.csv"), "fitted")
        check(tag + " EDF at mgcv's lambda", s["edf"], peer[tag + "_edf"],
              abs(s["edf"] - peer[tag + "_edf"]) / peer[tag + "_edf"], 1e-8)
        check(tag + " fitted at mgcv's lambda", fitted[0], theirs[0], max_rel(fitted, theirs), 1e-8)

    # 2. Weighted GCV against smooth.spline on cars: the optima through EDF, and
    # fitted values with smooth.spline's df matched to our EDF.  At matched df
    # smooth.spline's fit stands 1.2e-6 relative off both ours and mgcv's
    # (which agree to rounding), and its lambda maps to ours only to 3e-5 in
    # log10, so the fitted values are held to 1e-5.
    s, fitted, _ = fit(tool, work, "cars.csv", ["speed"], "dist", True)
    check("cars_w GCV optimum EDF (smooth.spline)", s["edf"], peer["ss_edf"],
          abs(s["edf"] - peer["ss_edf"]) / peer["ss_edf"], 1e-5)
    ss_df, ss_log10nl = map(float, mgcv_peer.run_r(rscript, work, R_SS_DF, repr(s["edf"])).split())
    check("cars_w smooth.spline df matched", s["edf"], ss_df, abs(s["edf"] - ss_df) / ss_df, 1e-9)
    check("cars_w log10(n lambda) at matched df", s["log10_nlambda"], ss_log10nl,
          abs(s["log10_nlambda"] - ss_log10nl), 1e-4)
    theirs = column(os.path.join(work, "ss_fitted.csv"), "fitted")
    check("cars_w fitted at matched df", fitted[0], theirs[0], max_rel(fitted, theirs), 1e-5)

    # 3. Standard errors at new points against predict.gam at mgcv's lambda.
    for name, xs, y in GCV_CASES:
        _, _, (pred, se) = fit(tool, work, name + ".csv", xs, y, False, interval=peer[name + "_log10nl"],
                               predict=name + "_new.csv")
        p = os.path.join(work, name + "_mgcv_se.csv")
        fit_peer, se_peer = column(p, "fit"), column(p, "se")
        check(name + " predictions at new points", pred[0], fit_peer[0], max_rel(pred, fit_peer), 1e-8)
        for i, (u, v) in enumerate(zip(se, se_peer)):
            check("%s se at new point %d" % (name, i + 1), u, v, abs(u - v) / v, 1e-6)

    if failed:
        print("disagreements: " + ", ".join(failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
