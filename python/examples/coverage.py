"""Coverage of the Bayesian confidence intervals at the design points.

For each replication: n points on [0, 1], responses f(x) + sigma * noise,
a thin plate fit (order 2) with lambda by GCV, and the nominal-level
intervals fitted -/+ z * se, se_i = sqrt(sigma2 * A_ii) with
sigma2 = RSS / tr(I - A).  The coverage of a replication is the fraction of
design points whose interval holds f(x_i); the script prints the average
over replications (these intervals are meant to cover on average across
the points, not at every point) with its standard error and median, the
average of sigma2 / sigma^2, and how many fits had lambda at an end of the
search interval (an interpolating fit covers almost nothing).

    TESSVAR_LIBRARY=build/libtessvar.so python3 python/examples/coverage.py [--reps 500]
"""

import argparse
import os
import sys
import warnings

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import tessvar  # noqa: E402

FUNCTIONS = {
    "sine": lambda x: np.sin(2 * np.pi * x),
    "bump": lambda x: np.exp(-((x - 0.5) / 0.1) ** 2),
    "ramp": lambda x: x ** 2 - x,
}


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--reps", type=int, default=500)
    ap.add_argument("--n", type=int, default=100)
    ap.add_argument("--sigma", type=float, default=0.2)
    ap.add_argument("--level", type=float, default=0.95)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = np.random.default_rng(args.seed)
    print("n = %d, sigma = %g, %d replications, nominal level %g"
          % (args.n, args.sigma, args.reps, args.level))
    for name, f in FUNCTIONS.items():
        cover, ratio, edge = [], [], 0
        for _ in range(args.reps):
            x = np.sort(rng.uniform(size=args.n))
            y = f(x) + args.sigma * rng.standard_normal(args.n)
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", tessvar.TessvarWarning)
                fit = tessvar.tps(x, y)
            edge += fit.info != 0  # lambda at an end of the search interval
            lo, hi = fit.interval(args.level)
            cover.append(np.mean((lo <= f(x)) & (f(x) <= hi)))
            ratio.append(fit.sigma2 / args.sigma ** 2)
        cover = np.array(cover)
        print("%-5s average coverage %.4f (se %.4f), median %.4f, sigma2/sigma^2 %.3f, "
              "lambda at an end of the interval in %d"
              % (name, cover.mean(), cover.std(ddof=1) / np.sqrt(len(cover)), np.median(cover),
                 np.mean(ratio), edge))


if __name__ == "__main__":
    main()
