"""The low-rank thin plate fit on a Dask LocalCluster: wall time, peak
resident memory per worker and of the client, and scaling efficiency for
1, 2, 4 and 8 worker processes of one thread each.

    PYTHONPATH=build/python /usr/bin/python3 bench/bench_dask.py [N] [K] [CHUNK]

N rows (default 10**7), d = 2, K knots (default 400) chosen from the
default sample, CHUNK rows a partition (default 250000).  The rows are
generated on the workers (dask.array.random), so the client never holds
them.  Efficiency = T(1 worker) / (workers * T(workers)).  Worker memory
is each process's peak resident set (getrusage), which includes its share
of the generated rows; the client's peak is that of this process.
"""

import os
import resource
import sys
import time

# The package is the build's (PYTHONPATH=build/python, which the worker
# processes inherit) or an installed one.
# One BLAS thread per worker process: the workers are the parallelism.
for var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(var, "1")

import numpy as np  # noqa: E402
import dask.array as da  # noqa: E402
from distributed import Client, LocalCluster  # noqa: E402

import tessvar.dask  # noqa: E402


def peak_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def surface(block):
    x1, x2 = block[:, 0], block[:, 1]
    return np.sin(4 * x1) * np.cos(3 * x2)


def rows(n, chunk, seed=1):
    rs = da.random.RandomState(seed)
    x = rs.uniform(size=(n, 2), chunks=(chunk, 2))
    noise = rs.normal(scale=0.2, size=n, chunks=chunk)
    y = x.map_blocks(surface, drop_axis=1, dtype=float) + noise
    return x, y


def main():
    n = int(float(sys.argv[1])) if len(sys.argv) > 1 else 10 ** 7
    knots = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    chunk = int(float(sys.argv[3])) if len(sys.argv) > 3 else 250000
    print("n = %d, d = 2, K = %d, %d partitions of at most %d rows" % (
        n, knots, -(-n // chunk), chunk))
    print("%8s %10s %12s %18s %14s %10s" % ("workers", "time (s)", "efficiency",
                                           "worker peak (MiB)", "log10(n lam)", "EDF"))
    base = None
    for workers in (1, 2, 4, 8):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          dashboard_address=None, silence_logs=40) as cluster, \
                Client(cluster) as client:
            x, y = rows(n, chunk)
            start = time.perf_counter()
            fit = tessvar.dask.tps_lowrank(x, y, knots=knots, client=client)
            elapsed = time.perf_counter() - start
            peaks = client.run(peak_mib)
            base = elapsed if base is None else base
            print("%8d %10.2f %12.2f %18.0f %14.4f %10.2f" % (
                workers, elapsed, base / (workers * elapsed), max(peaks.values()),
                fit.log10_nlambda, fit.edf))
    print("client peak resident memory: %.0f MiB" % peak_mib())


if __name__ == "__main__":
    main()
