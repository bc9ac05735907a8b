"""Two thin plate fits at once in two Python threads against the same two
fits one after the other: the fits release the GIL, so with two cores the
concurrent pair should take about half the serial time.

Run as  OPENBLAS_NUM_THREADS=1 PYTHONPATH=<build>/python /usr/bin/python3 bench/bench_python_threads.py [N] [REPEATS]

Prints the best wall time of each over REPEATS runs, their ratio
(concurrent / serial; 0.5 is perfect overlap, 1.0 none), the BLAS the
library runs with and the OpenBLAS thread setting.
"""

import os
import sys
import threading
import time

import numpy as np
import tessvar


def blas_name():
    with open("/proc/self/maps") as fh:
        libs = {os.path.basename(line.split()[-1]) for line in fh
                if "blas" in line.lower() or "lapack" in line.lower()}
    return ", ".join(sorted(libs)) or "unknown"


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1500
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    rng = np.random.default_rng(1)
    problems = []
    for _ in range(2):
        x = rng.uniform(size=(n, 2))
        problems.append((x, np.sin(4 * x[:, 0]) * x[:, 1] + 0.1 * rng.standard_normal(n)))

    def serial():
        for x, y in problems:
            tessvar.tps(x, y)

    def concurrent():
        threads = [threading.Thread(target=tessvar.tps, args=p) for p in problems]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    tessvar.tps(*problems[0])  # warm up: the library and BLAS loaded, buffers taken
    best = {}
    for name, fn in (("serial", serial), ("concurrent", concurrent)):
        times = []
        for _ in range(repeats):
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
        best[name] = min(times)
    print("thin plate fits, n = %d in 2 dimensions, 2 fits; BLAS: %s; OPENBLAS_NUM_THREADS=%s"
          % (n, blas_name(), os.environ.get("OPENBLAS_NUM_THREADS", "unset")))
    print("serial      %.3f s" % best["serial"])
    print("concurrent  %.3f s" % best["concurrent"])
    print("ratio concurrent/serial  %.3f" % (best["concurrent"] / best["serial"]))


if __name__ == "__main__":
    main()
