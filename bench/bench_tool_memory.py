"""Peak memory of the tool's low-rank fit of a data file against its size:
the file is read in passes (the knot sample, the fold, the rows written),
so the peak resident set should hardly grow from 1e5 to 3e6 rows.

Run as  OPENBLAS_NUM_THREADS=1 /usr/bin/python3 bench/bench_tool_memory.py TOOL [WORKDIR] [SMALL] [LARGE]

TOOL is the built tool (<build>/cli/tessvar).  For SMALL (default 100000)
and LARGE (default 3000000) rows it writes a CSV of two coordinates in
different units (miles 0 to 2000, hours 0 to 3) and a response, runs

    tessvar fit data.csv -x miles,hours -y y --knots 400 -o out.csv --plot p.svg --predict grid.csv

in a fresh child and reports the child's peak resident set (its own
getrusage, from wait4), the wall time, the ratio of the two peaks (target:
within 1.3), the size of the surface map's SVG and whether rsvg-convert
renders it; also, for reference, the peak of the same fit held in memory
(the data through a pipe, without -o, which needs a file).  Names the BLAS
the tool loads and the OpenBLAS thread setting.
"""

import math
import os
import random
import shutil
import subprocess
import sys
import time


def blas_name(tool):
    out = subprocess.run(["ldd", tool], stdout=subprocess.PIPE, text=True).stdout
    libs = []
    for line in out.splitlines():
        if "blas" in line.lower() or "lapack" in line.lower():
            parts = line.split("=>")
            path = parts[1].split()[0] if len(parts) > 1 else parts[0].split()[0]
            libs.append(os.path.realpath(path))
    return ", ".join(sorted(set(libs))) or "unknown"


def write_data(path, n, seed=1):
    rng = random.Random(seed)
    with open(path, "w") as f:
        f.write("miles,hours,y\n")
        block = []
        for i in range(n):
            a, b = 2000 * rng.random(), 3 * rng.random()
            y = math.sin(3 * a / 2000) * math.cos(2 * b / 3) + 0.3 * (a > 1000) + 0.1 * rng.gauss(0, 1)
            block.append("%.4f,%.5f,%.6f\n" % (a, b, y))
            if len(block) == 100000:
                f.write("".join(block))
                block = []
        f.write("".join(block))


def run(cmd, cwd, stdin=None):
    """Wall time, peak resident set in MiB and exit code of one child."""
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=cwd, stdin=stdin or subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.perf_counter() - t0
    if p.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(cmd), p.returncode, err.decode(errors="replace")))
    return wall, usage.ru_maxrss / 1024.0


def main():
    tool = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else "bench-tool-memory")
    sizes = [int(sys.argv[3]) if len(sys.argv) > 3 else 100000, int(sys.argv[4]) if len(sys.argv) > 4 else 3000000]
    os.makedirs(work, exist_ok=True)
    with open(os.path.join(work, "grid.csv"), "w") as f:
        f.write("miles,hours\n" + "".join("%g,%g\n" % (2000 * i / 49, 3 * j / 49) for i in range(50) for j in range(50)))
    print("BLAS: %s; OPENBLAS_NUM_THREADS=%s" % (blas_name(tool), os.environ.get("OPENBLAS_NUM_THREADS", "unset")), flush=True)
    peaks = []
    for n in sizes:
        d = os.path.join(work, "n%d" % n)
        os.makedirs(d, exist_ok=True)
        data = os.path.join(d, "data.csv")
        if not os.path.exists(data):
            write_data(data, n)
        wall, peak = run([tool, "fit", "data.csv", "-x", "miles,hours", "-y", "y", "--knots", "400", "-o", "out.csv", "--plot", "p.svg",
                          "--predict", "../grid.csv", "--predict-out", "pred.csv"], d)
        peaks.append(peak)
        svg = os.path.join(d, "p-surface.svg")
        size = os.path.getsize(svg)
        rendered = "rsvg-convert not found"
        if shutil.which("rsvg-convert"):
            r = subprocess.run(["rsvg-convert", "-o", os.path.join(d, "p-surface.png"), svg],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            rendered = "renders" if r.returncode == 0 else "fails: " + r.stderr.strip()[:200]
        # The same fit with the data through a pipe, every row held.
        cat = subprocess.Popen(["cat", data], stdout=subprocess.PIPE)
        mwall, mpeak = run([tool, "fit", "/dev/stdin", "-x", "miles,hours", "-y", "y", "--knots", "400",
                            "--plot", "p_mem.svg", "--predict", "../grid.csv", "--predict-out", "pred_mem.csv"], d,
                           stdin=cat.stdout)
        cat.stdout.close()
        cat.wait()
        print("n = %8d: file in passes %7.1f MiB peak, %6.1f s; surface SVG %.2f MB, rsvg-convert %s; "
              "held in memory (pipe, no -o) %7.1f MiB, %6.1f s"
              % (n, peak, wall, size / 1e6, rendered, mpeak, mwall), flush=True)
    print("peak ratio %d / %d rows: %.3f (target <= 1.3)" % (sizes[1], sizes[0], peaks[1] / peaks[0]))


if __name__ == "__main__":
    main()
