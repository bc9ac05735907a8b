"""REML against mgcv: the effective degrees of freedom of the tool's REML fit
of a full-rank thin plate spline (every distinct point a basis function)
agree with mgcv's gam(y ~ s(x, bs = "tp", k = distinct points),
method = "REML") on R's cars and faithful data to 1e-5 relative.  EDF is
free of the scaling by which mgcv's sp and our lambda differ.  Skips
(exit 77) without Rscript or mgcv.

Usage: criterion_mgcv.py TOOL WORKDIR
"""
import json
import os
import shutil
import subprocess
import sys

CASES = [("cars", "speed", "dist"), ("faithful", "waiting", "eruptions")]

R_SCRIPT = r"""
suppressMessages(library(mgcv))
for (case in list(list("cars", "speed", "dist"), list("faithful", "waiting", "eruptions"))) {
  d <- get(case[[1]])
  write.csv(d[, c(case[[2]], case[[3]])], paste0(case[[1]], ".csv"), row.names = FALSE)
  f <- as.formula(sprintf("%s ~ s(%s, bs = 'tp', k = %d)", case[[3]], case[[2]], length(unique(d[[case[[2]]]]))))
  b <- gam(f, data = d, method = "REML")
  cat(sprintf("%s %.12f\n", case[[1]], sum(b$edf)))
}
"""


def main():
    tool, work = sys.argv[1], sys.argv[2]
    rscript = shutil.which("Rscript")
    if not rscript:
        print("skipped: no Rscript")
        return 77
    os.makedirs(work, exist_ok=True)
    if subprocess.run([rscript, "-e", "library(mgcv)"], capture_output=True).returncode != 0:
        print("skipped: no mgcv")
        return 77
    r = subprocess.run([rscript, "-e", R_SCRIPT], cwd=work, capture_output=True, text=True, check=True)
    peer = {line.split()[0]: float(line.split()[1]) for line in r.stdout.splitlines() if line.strip()}
    failed = False
    for name, x, y in CASES:
        out = subprocess.run([tool, "fit", name + ".csv", "-x", x, "-y", y, "--method", "reml",
                              "--summary-json", "-"], cwd=work, capture_output=True, text=True, check=True)
        s = json.loads(out.stdout)
        assert s["criterion"] == "reml"
        ours = s["edf"]
        rel = abs(ours - peer[name]) / peer[name]
        print("%s: EDF ours %.9f mgcv %.9f relative difference %.2e" % (name, ours, peer[name], rel))
        failed = failed or not rel < 1e-5
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
