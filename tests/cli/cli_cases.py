#!/usr/bin/env python3
"""End-to-end cases of the command-line tool `tessvar`, one per CTest test.

Usage: cli_cases.py TOOL WORKDIR CASE
Each case writes small CSV files into its own directory under WORKDIR, runs
the tool and checks its exit code, its messages and the files it leaves.
"""
import csv
import json
import math
import os
import random
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"


def surface(a, b):
    return math.sin(3 * a) * math.cos(2 * b) + a * b


def write(path, text, mode="w"):
    with open(path, mode, newline="") as f:
        f.write(text)


def data_2d(path, n=40, seed=1, replicate=3):
    rng = random.Random(seed)
    pts = [(rng.random(), rng.random()) for _ in range(n - replicate)]
    pts += pts[:replicate]
    rows = ["x1,x2,y"]
    for a, b in pts:
        rows.append("%.6f,%.6f,%.6f" % (a, b, surface(a, b) + 0.05 * rng.gauss(0, 1)))
    write(path, "\n".join(rows) + "\n")
    return pts


class Case:
    def __init__(self, tool, workdir, name):
        self.tool = tool
        self.dir = os.path.join(workdir, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run(self, *args):
        p = subprocess.run([self.tool] + list(args), cwd=self.dir, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        return p.returncode, p.stdout, p.stderr

    def ok(self, *args):
        rc, out, err = self.run(*args)
        check(rc == 0, "exit code %d, stderr: %s" % (rc, err))
        # Standard error is not a terminal here: no progress line, nothing.
        check(err == "", "unexpected standard error: %r" % err)
        return out

    def fails(self, needles, *args):
        """A bad input: non-zero exit, the message, no output, no leftovers."""
        before = set(os.listdir(self.dir))
        rc, out, err = self.run(*args)
        check(rc != 0, "exit code 0 for bad input; stdout: %s" % out)
        check(rc < 128, "the tool crashed (exit code %d): %s" % (rc, err))
        for n in needles:
            check(n in err, "message lacks %r: %r" % (n, err))
        check(err.startswith("tessvar: "), "message not prefixed: %r" % err)
        after = set(os.listdir(self.dir))
        check(after == before, "files appeared on failure: %s" % sorted(after - before))
        return err


def check(cond, msg):
    if not cond:
        raise AssertionError(msg)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.reader(f))


def parse_svg(path):
    tree = ET.parse(path)  # raises on malformed XML
    root = tree.getroot()
    check(root.tag == SVG + "svg", "root element is %s" % root.tag)
    return root


def polyline_points(root, ident):
    for el in root.iter(SVG + "polyline"):
        if el.get("id") == ident:
            pts = el.get("points").split()
            return [tuple(float(v) for v in p.split(",")) for p in pts]
    raise AssertionError("no polyline with id %s" % ident)


# ---------------------------------------------------------------------------

def case_fit(c):
    data_2d(c.path("data.csv"))
    out = c.ok("fit", "data.csv", "--hat", "--grid", "12", "--out", "fitted.csv", "--plot", "gcv.svg")
    for word in ["observations n", "distinct design points", "log10(n*lambda)", "GCV", "RSS",
                 "tr(I - A)", "effective df", "penalty", "pure-error SS", "GCV grid", "Summary"]:
        check(word in out, "summary lacks %r" % word)
    check("40" in out and "37" in out, "n or u missing")
    rows = read_csv(c.path("fitted.csv"))
    check(rows[0] == ["x1", "x2", "y", "fitted", "residual", "hat"], "header %s" % rows[0])
    check(len(rows) == 41, "rows %d" % len(rows))
    hat_sum = 0.0
    for r in rows[1:]:
        y, f, res, h = map(float, r[2:6])
        check(abs(y - f - res) <= 1e-12 * max(1.0, abs(y)), "residual is not y - fitted")
        check(0.0 <= h <= 1.0 + 1e-12, "hat diagonal %g outside [0, 1]" % h)
        hat_sum += h
    # The replicated points (rows 38..40 repeat rows 1..3) get equal fits.
    for i in range(3):
        check(rows[1 + i][3] == rows[38 + i][3], "replicates fitted differently")
    root = parse_svg(c.path("gcv.svg"))
    pts = polyline_points(root, "gcv-curve")
    check(len(pts) == 12, "the GCV curve has %d points" % len(pts))
    check(any(el.get("id") == "chosen-lambda" for el in root.iter(SVG + "line")), "no chosen lambda mark")
    surf = parse_svg(c.path("gcv-surface.svg"))
    group = [g for g in surf.iter(SVG + "g") if g.get("id") == "surface"][0]
    cells = list(group.iter(SVG + "rect"))
    # 100 square cells along the longer side of the data's box.
    check(9000 <= int(group.get("data-cells")) <= 10000, "surface cells %s" % group.get("data-cells"))
    check(len(cells) + int(group.get("data-masked")) == int(group.get("data-cells")),
          "drawn and masked cells do not add up")
    dots = [el for g in surf.iter(SVG + "g") if g.get("id") == "data" for el in g.iter(SVG + "circle")]
    check(len(dots) == 40, "data points on the surface %d" % len(dots))
    check(sorted(os.listdir(c.dir)) == ["data.csv", "fitted.csv", "gcv-surface.svg", "gcv.svg"],
          "unexpected files %s" % os.listdir(c.dir))


def case_fit_1d(c):
    rng = random.Random(3)
    rows = ["t,obs"]
    for i in range(30):
        t = i / 29
        rows.append("%.5f,%.6f" % (t, math.sin(5 * t) + 0.1 * rng.gauss(0, 1)))
    write(c.path("d1.csv"), "\n".join(rows) + "\n")
    out = c.ok("fit", "d1.csv", "--x", "t", "--y", "obs", "--plot", "p.svg")
    check("order 2 in 1 dimension" in out, out)
    root = parse_svg(c.path("p.svg"))
    check(len(polyline_points(root, "gcv-curve")) == 20, "default grid of 20")
    fit = polyline_points(root, "fit-curve")
    check(len(fit) == 400, "fitted curve points %d" % len(fit))
    data = [el for g in root.iter(SVG + "g") if g.get("id") == "data" for el in g.iter(SVG + "circle")]
    check(len(data) == 30, "data points %d" % len(data))
    check(not os.path.exists(c.path("p-surface.svg")), "a surface for d = 1")


def case_predict(c):
    pts = data_2d(c.path("data.csv"), replicate=0)
    # Columns in another order, an unused column, quoted header, CRLF.
    lines = ['id,"x2",x1']
    for i, (a, b) in enumerate(pts[:5]):
        lines.append("%d,%.6f,%.6f" % (i, b, a))
    lines.append("99,0.5,0.25")
    write(c.path("new.csv"), "\r\n".join(lines) + "\r\n")
    c.ok("fit", "data.csv", "--out", "fit.csv", "--predict", "new.csv", "--predict-out", "pred.csv")
    pred = read_csv(c.path("pred.csv"))
    fit = read_csv(c.path("fit.csv"))
    check(pred[0] == ["x1", "x2", "predicted"], "prediction header %s" % pred[0])
    check(len(pred) == 7, "prediction rows %d" % len(pred))
    for i in range(5):
        p, f = float(pred[1 + i][2]), float(fit[1 + i][3])
        check(abs(p - f) < 1e-6, "prediction at a design point %g vs fitted %g" % (p, f))
    check(abs(float(pred[6][2]) - surface(0.25, 0.5)) < 0.3, "prediction far from the surface")
    # Without --predict-out the predictions are printed.
    out = c.ok("fit", "data.csv", "--predict", "new.csv")
    check("Predictions at the points of new.csv" in out and "predicted" in out, out)


def case_csv_forms(c):
    rng = random.Random(5)
    text = "\ufeff\"x 1\",\"x,2\",resp\r\n\r\n"
    for i in range(25):
        a, b = rng.random(), rng.random()
        text += "%.6f,\"%.6f\",%.6f\r\n" % (a, b, surface(a, b))
        if i == 10:
            text += "   \r\n"
    write(c.path("forms.csv"), text, "w")
    # "x,2" cannot be named in the comma-separated --x list; the coordinates
    # are the columns left over.
    out = c.ok("fit", "forms.csv", "--y", "resp", "--out", "o.csv")
    check("observations n" in out and "25" in out, out)
    rows = read_csv(c.path("o.csv"))
    check(rows[0][:3] == ["x 1", "x,2", "resp"], "header %s" % rows[0])


def case_covariate(c):
    rng = random.Random(9)
    rows = ["x1,x2,z,y"]
    for i in range(30):
        a, b = rng.random(), rng.random()
        z = rng.random()
        rows.append("%.6f,%.6f,%.6f,%.6f" % (a, b, z, surface(a, b) + 2 * z))
    write(c.path("cov.csv"), "\n".join(rows) + "\n")
    out = c.ok("fit", "cov.csv", "--cov", "z", "--hat")
    check("covariates" in out and "null-space columns k" in out, out)
    # The same data with z as an extra covariate: the partial spline.
    out = c.ok("fit", "cov.csv", "--extra", "z")
    check("partial thin plate spline" in out, out)


def case_demo(c):
    out = c.ok("demo", "--plot-dir", ".")
    for word in ["tessvar demo 1", "observations n", "distinct design points", "effective df", "GCV grid",
                 "Predictions beside the true surface", "tessvar demo 2", "true loss at chosen lambda",
                 "true loss at lambda -> 0", "true loss at lambda -> inf", "truncation ratio"]:
        check(word in out, "demo output lacks %r" % word)
    for f in ["demo-tps-gcv.svg", "demo-tps-surface.svg", "demo-deconvolution-gcv.svg"]:
        parse_svg(c.path(f))


def case_defaults(c):
    """The C++ interface's defaults: replicates collapsed, hat diagonal, grid
    of 20, order max(2, floor(d/2) + 1)."""
    data_2d(c.path("data.csv"))  # three replicated points
    out = c.ok("fit", "data.csv", "--out", "fitted.csv", "--plot", "g.svg", "--surface", "s.svg")
    check("thin plate spline of order 2 in 2 dimensions" in out, out)
    check(read_csv(c.path("fitted.csv"))[0][-1] == "hat", "no hat column by default")
    check(len(polyline_points(parse_svg(c.path("g.svg")), "gcv-curve")) == 20, "default grid of 20")
    c.ok("fit", "data.csv", "--no-hat", "--out", "nohat.csv")
    check(read_csv(c.path("nohat.csv"))[0][-1] == "residual", "a hat column with --no-hat")
    rng = random.Random(4)
    rows = ["a,b,c,e,y"]
    for i in range(40):
        p = [rng.random() for _ in range(4)]
        rows.append(",".join("%.6f" % v for v in p) + ",%.6f" % (p[0] - p[3] + 0.1 * rng.gauss(0, 1)))
    write(c.path("d4.csv"), "\n".join(rows) + "\n")
    out = c.ok("fit", "d4.csv", "-y", "y")
    check("thin plate spline of order 3 in 4 dimensions" in out, out)


def case_minimal_path(c):
    """--minimal-path, for reproducing results of the minimal path: its help
    says so; the thin plate and the partial fit take it, and their fitted
    values agree with the default (fast) path's to 1e-7 relative."""
    rc, out, err = c.run("fit", "--help")
    check(rc == 0, "fit --help exits with %d: %s" % (rc, err))
    words = " ".join(out.split())
    check("--minimal-path" in words and "for reproducing results" in words, "help lacks the option: %s" % out)
    data_2d(c.path("data.csv"))
    rng = random.Random(12)
    rows = read_csv(c.path("data.csv"))
    with open(c.path("extra.csv"), "w", newline="") as fh:
        csv.writer(fh).writerows([rows[0] + ["z"]] + [r + ["%.6f" % rng.random()] for r in rows[1:]])
    for name, options in [("thin plate", ["data.csv"]), ("partial", ["extra.csv", "--extra", "z", "--x", "x1,x2"])]:
        c.ok("fit", *options, "--out", "fast.csv")
        c.ok("fit", *options, "--minimal-path", "--out", "minimal.csv")
        fast, minimal = read_csv(c.path("fast.csv")), read_csv(c.path("minimal.csv"))
        col = fast[0].index("fitted")
        check(minimal[0] == fast[0] and len(minimal) == len(fast), "%s: the outputs differ in shape" % name)
        f = [float(r[col]) for r in fast[1:]]
        m = [float(r[col]) for r in minimal[1:]]
        scale = max(abs(v) for v in m)
        diff = max(abs(a - b) for a, b in zip(f, m))
        check(diff <= 1e-7 * scale, "%s: the paths' fitted values differ by %g (scale %g)" % (name, diff, scale))


def case_bad_missing_file(c):
    c.fails(["cannot open 'nope.csv'"], "fit", "nope.csv", "--out", "o.csv")


def case_bad_unknown_column(c):
    data_2d(c.path("data.csv"))
    c.fails(["unknown column 'height'", "x1, x2, y"], "fit", "data.csv", "--y", "height", "--out", "o.csv")


def case_bad_non_numeric(c):
    write(c.path("d.csv"), "x1,x2,y\n0.1,0.2,1\n0.3,0.4,2\n0.5,abc,3\n")
    c.fails(["line 4, column 2 ('x2')", "'abc' is not a number"], "fit", "d.csv", "--out", "o.csv")


def case_bad_empty_cell(c):
    write(c.path("d.csv"), "x1,x2,y\n0.1,0.2,1\n\n0.3,0.4,\n")
    c.fails(["line 4, column 3 ('y')", "empty"], "fit", "d.csv", "--out", "o.csv")


def case_bad_header_mismatch(c):
    data_2d(c.path("data.csv"))
    write(c.path("new.csv"), "x1,z\n0.5,0.5\n")
    c.fails(["new.csv: The prediction data have no column 'x2'", "Its columns are: x1, z"], "fit", "data.csv",
            "--predict", "new.csv", "--predict-out", "p.csv", "--out", "o.csv")
    # A data row with more fields than the header.
    write(c.path("ragged.csv"), "x1,x2,y\n1,2,3\n4,5,6,7\n")
    c.fails(["line 3 has 4 fields, the header has 3"], "fit", "ragged.csv", "--out", "o.csv")


def case_bad_too_few_points(c):
    write(c.path("d.csv"), "x1,x2,y\n0,0,1\n1,0,2\n0,1,3\n0,1,3.5\n")
    err = c.fails(["3 distinct design points", "order 2 in 2 dimensions", "needs more than 3"],
                  "fit", "d.csv", "--out", "o.csv")
    check("span" not in err, "exact replicates blamed on the range: %r" % err)


def case_bad_covariate_differs(c):
    rows = ["x1,x2,z,y"]
    rng = random.Random(2)
    for i in range(12):
        rows.append("%.4f,%.4f,%.3f,%.4f" % (rng.random(), rng.random(), i / 10, rng.random()))
    rows.append(rows[3].rsplit(",", 2)[0] + ",9.5,0.7")  # line 4's point again, other z
    write(c.path("d.csv"), "\n".join(rows) + "\n")
    c.fails(["lines 4 and 14", "covariate 'z'"], "fit", "d.csv", "--cov", "z", "--out", "o.csv")


def case_bad_usage(c):
    data_2d(c.path("data.csv"))
    rc, _, err = c.run("fit", "data.csv", "--grid", "-3")
    check(rc != 0 and rc < 128, "negative grid accepted")
    rc, _, err = c.run("frobnicate")
    check(rc != 0 and rc < 128, "unknown command accepted")
    c.fails(["twice the order must exceed"], "fit", "data.csv", "--order", "1", "--out", "o.csv")
    c.fails(["--plot draws the GCV grid"], "fit", "data.csv", "--grid", "0", "--plot", "g.svg")


def case_bad_fit_and_output(c):
    data_2d(c.path("data.csv"))  # three replicated points
    # Replicates kept apart make the kernel singular: the library's sentence
    # and code, exit 1, a hint.
    err = c.fails(["the fit failed", "not numerically positive definite", "dtpss status 102",
                   "without --no-collapse"], "fit", "data.csv", "--no-collapse", "--out", "o.csv")
    rc, _, _ = c.run("fit", "data.csv", "--no-collapse")
    check(rc == 1, "a library error exits with %d" % rc)
    # An output that cannot be written: exit 3, and the other output is not
    # written either.
    c.fails(["cannot write 'no/such/dir/p.svg'"], "fit", "data.csv", "--out", "o.csv", "--plot",
            "no/such/dir/p.svg")
    rc, _, _ = c.run("fit", "data.csv", "--out", "no/such/o.csv")
    check(rc == 3, "an unwritable output exits with %d" % rc)


def case_bad_nul_byte(c):
    """A NUL byte in a cell would end the number before it unseen: refused
    where it stands, in the data and in the prediction file."""
    write(c.path("d.csv"), "x1,x2,y\n0.1,0.2,1\n0.3,0.4,2\n0.5\x001,0.6,3\n0.7,0.8,4\n")
    c.fails(["d.csv: line 4, column 1 ('x1')", "NUL byte"], "fit", "d.csv", "--out", "o.csv")
    data_2d(c.path("data.csv"))
    write(c.path("new.csv"), 'x1,x2\n0.5,0.5\n0.25,"0.7\x00"\n')
    c.fails(["new.csv: line 3, column 2 ('x2')", "NUL byte"], "fit", "data.csv", "--predict", "new.csv",
            "--out", "o.csv")


def case_bad_order(c):
    """-m takes an order of 1 or more; the automatic order comes from leaving
    -m out, and where it exceeds the library's highest order the message
    says so and asks for fewer columns."""
    data_2d(c.path("data.csv"))
    for m in ["0", "-1"]:
        c.fails(["-m/--order %s" % m, "1 or more", "leave -m out"], "fit", "data.csv", "-m", m, "--out", "o.csv")
    rng = random.Random(8)
    rows = [",".join("c%d" % j for j in range(26)) + ",y"]
    for i in range(60):
        rows.append(",".join("%.5f" % rng.random() for _ in range(27)))
    write(c.path("wide.csv"), "\n".join(rows) + "\n")
    err = c.fails(["automatic order", "d = 26", "is 14", "largest order", "(13)", "at most 25"],
                  "fit", "wide.csv", "-y", "y", "--out", "o.csv")
    check("Invalid sizes" not in err and "between 1 and 13" not in err, "the library's sentence: %r" % err)
    # A given order is the caller's: the library's sentence names it.
    c.fails(["twice the order must exceed"], "fit", "wide.csv", "-y", "y", "-m", "13", "--out", "o.csv")


def case_bad_directory(c):
    os.makedirs(c.path("folder"))
    data_2d(c.path("data.csv"))
    for args in [["folder"], ["data.csv", "--predict", "folder"]]:
        err = c.fails(["cannot read 'folder': it is a directory"], "fit", *args, "--out", "o.csv")
        check("empty" not in err, "a directory called empty: %r" % err)


def case_bad_grid_limit(c):
    """--grid is checked against its bound before the grid table is made:
    no allocation failure, a message naming the option and the limit."""
    rc, out, err = c.run("fit", "--help")
    check(rc == 0, "fit --help exits with %d: %s" % (rc, err))
    words = " ".join(out.split())
    check("golden section, 0 to 100000" in words, "help lacks the grid bound: %s" % out)
    check("1 to 13 with 2m > d (default: leave it out" in words, "help lacks the order range: %s" % out)
    data_2d(c.path("data.csv"))
    for g in ["2000000000", "100001", "-1"]:
        c.fails(["--grid %s" % g, "0 to 100000 points"], "fit", "data.csv", "--grid", g, "--out", "o.csv")
    c.fails(["tessvar: ", "--grid"], "fit", "data.csv", "--grid", "99999999999")
    # The bound itself is taken: one printed row per grid point.
    out = c.ok("fit", "data.csv", "--grid", "100000")
    rows = out.split("\nGCV grid\n")[1].split("\n\nSummary")[0].splitlines()
    check(len(rows) == 1 + 100000, "grid rows %d" % (len(rows) - 1))


def case_bad_wide_range(c):
    """29 points in the unit square and one at x1 = 2e154: relative to so
    wide a bounding box the 29 lie within sqrt(100 eps) of each other and
    count as one group, so too few distinct points are left; the message
    names the cause with the box and the counts."""
    rng = random.Random(6)
    rows = ["x1,x2,y"]
    for i in range(29):
        a, b = rng.random(), rng.random()
        rows.append("%.6f,%.6f,%.6f" % (a, b, surface(a, b)))
    rows.append("2e154,0.5,1.0")
    write(c.path("far.csv"), "\n".join(rows) + "\n")
    needs = ["span so wide a range", "count as replicates", "bounding box", "x1 from", "to 2e+154", "x2 from",
             "2 distinct design points of the 30 in the file", "needs more than 3"]
    c.fails(needs + ["dtpss status 201"], "fit", "far.csv", "--out", "o.csv")
    rc, _, _ = c.run("fit", "far.csv")
    check(rc == 1, "the failed fit exits with %d" % rc)
    # The partial fit merges them the same way.
    c.fails(["span so wide a range", "2 distinct design points of the 30", "dptpss status 1001"],
            "fit", "far.csv", "--x", "x1", "--extra", "x2", "--out", "o.csv")
    # The same points with the last one near the others fit.
    write(c.path("near.csv"), "\n".join(rows[:-1] + ["2,0.5,1.0"]) + "\n")
    out = c.ok("fit", "near.csv")
    check("distinct design points       30" in out, out)


def case_response_column(c):
    """Without -y the response must be the one column left that is neither a
    coordinate nor otherwise used; otherwise an error lists the columns."""
    rng = random.Random(11)
    rows = ["x,y,height"]
    for i in range(30):
        a, b = rng.random(), rng.random()
        rows.append("%.6f,%.6f,%.6f" % (a, b, surface(a, b)))
    write(c.path("xyh.csv"), "\n".join(rows) + "\n")
    c.fails(["name the response column with -y", "'y', 'height'", "the columns are: x, y, height"],
            "fit", "xyh.csv", "--out", "o.csv")
    rc, _, _ = c.run("fit", "xyh.csv")
    check(rc == 2, "an undecided response exits with %d" % rc)
    out = c.ok("fit", "xyh.csv", "-x", "x,y")
    check("response                     height" in out and "coordinates                  x, y" in out, out)
    out = c.ok("fit", "xyh.csv", "-y", "height")
    check("response                     height" in out, out)
    write(c.path("lonlat.csv"), "\n".join(["Lon,lat,z"] + rows[1:]) + "\n")
    out = c.ok("fit", "lonlat.csv")
    check("response                     z" in out and "Lon, lat" in out, out)


def case_version_usage(c):
    """--version prints the library's version; every usage error exits 2."""
    out = c.ok("--version")
    check(out.strip() == "tessvar 0.1.0", out)
    data_2d(c.path("data.csv"))
    for args in [[], ["frobnicate"], ["fit"], ["fit", "data.csv", "--grid", "abc"], ["fit", "data.csv", "--na", "keep"],
                 ["fit", "data.csv", "--bogus"], ["fit", "data.csv", "--se"], ["fit", "data.csv", "--se", "--no-hat",
                                                                            "-o", "o.csv"]]:
        rc, _, err = c.run(*args)
        check(rc == 2, "%s exits with %d: %s" % (args, rc, err))
        check(err.startswith("tessvar: "), "message not prefixed: %r" % err)


def case_output_as_read(c):
    """-o repeats every input field as written (row names, quoting, digits,
    blanks, line breaks inside quotes: the bytes of the file) and puts the
    new columns beside them; R's write.csv form is read."""
    rng = random.Random(13)
    text = '"","x1","x2","note","y"\n'
    for i in range(30):
        a, b = rng.random(), rng.random()
        text += '"r%d",%.3f,%.3f,"a, b",%s\n' % (i, a, b, "%.2f" % surface(a, b) if i != 4 else "-20.42")
    write(c.path("r.csv"), text)
    c.ok("fit", "r.csv", "-x", "x1,x2", "-y", "y", "--se", "-o", "o.csv")
    got = read_csv(c.path("o.csv"))
    given = read_csv(c.path("r.csv"))
    check(got[0] == given[0] + ["fitted", "residual", "hat", "se"], "header %s" % got[0])
    for g, r in zip(got[1:], given[1:]):
        check(g[:5] == r, "input fields changed: %s vs %s" % (g[:5], r))
    check(got[5][4] == "-20.42", "a value re-formatted: %s" % got[5][4])
    for r in got[1:]:
        y, f, res, se = float(r[4]), float(r[5]), float(r[6]), float(r[8])
        check(abs(y - f - res) <= 1e-12 * max(1.0, abs(y)), "residual is not y - fitted")
        check(se > 0, "se %g" % se)
    # se^2 / hat is the same sigma^2 in every row.
    ratios = [float(r[8]) ** 2 / float(r[7]) for r in got[1:]]
    check(max(ratios) - min(ratios) <= 1e-9 * max(ratios), "se^2/hat varies: %s" % ratios[:3])
    # Byte for byte, in the full-rank and the low-rank pass alike: blanks
    # around fields, a quoted number, quoted text holding a CRLF, CRLF and LF
    # record ends (each record is followed by the new fields and an LF), a
    # row left out for its missing value.
    head = ' x1 , "x2" ,note ,y'
    records = []
    for i in range(30):
        a, b = rng.random(), rng.random()
        note = '"one\r\ntwo, three"' if i % 5 == 0 else " plain  text "
        yv = " NA " if i == 6 else "%.4f" % surface(a, b)
        records.append(" %.3f ,\"%.3f\" ,%s,  %s  " % (a, b, note, yv))
    write(c.path("blanks.csv"), head + "\r\n" + "".join(
        r + ("\r\n" if i % 2 else "\n") for i, r in enumerate(records)))
    for extra in ([], ["--knots", "10"]):
        c.ok("fit", "blanks.csv", "-x", "x1,x2", "-y", "y", "--na", "omit", "--se", "-o", "b.csv", *extra)
        with open(c.path("b.csv"), "rb") as f:
            out = f.read().decode("utf-8")
        pos = 0
        for k, rec in enumerate([head] + records):
            check(out.startswith(rec + ",", pos),
                  "%s: record %d changed: %r, written %r" % (extra, k, rec, out[pos:pos + len(rec) + 1]))
            end = out.index("\n", pos + len(rec))
            added = out[pos + len(rec) + 1:end].split(",")
            want = ["fitted", "residual", "hat", "se"] if k == 0 else ["NA"] * 4 if k == 7 else None
            check(added == want if want else len(added) == 4 and "NA" not in added,
                  "%s: new fields of record %d: %s" % (extra, k, added))
            pos = end + 1
        check(pos == len(out), "%s: text after the last record: %r" % (extra, out[pos:]))


def case_missing_values(c):
    """NA and empty cells: an error naming line and column, or with --na omit
    the rows left out (NA in their new columns of -o)."""
    rng = random.Random(14)
    rows = ["x1,x2,y,unused"]
    for i in range(30):
        a, b = rng.random(), rng.random()
        yv = "NA" if i == 3 else ("" if i == 7 else "%.6f" % surface(a, b))
        rows.append("%.6f,%.6f,%s,%s" % (a, b, yv, "NA"))
    write(c.path("na.csv"), "\n".join(rows) + "\n")
    c.fails(["na.csv: line 5, column 3 ('y')", "missing value", "'NA'", "--na omit"],
            "fit", "na.csv", "-y", "y", "-x", "x1,x2", "--out", "o.csv")
    out = c.ok("fit", "na.csv", "-y", "y", "-x", "x1,x2", "--na", "omit", "--out", "o.csv")
    check("rows left out (missing)      2 of 30" in out and "observations n               28" in out, out)
    got = read_csv(c.path("o.csv"))
    check(len(got) == 31, "rows %d" % len(got))
    check(got[4][4:] == ["NA", "NA", "NA"] and got[8][4:] == ["NA", "NA", "NA"], "%s %s" % (got[4], got[8]))
    check(got[4][2] == "NA" and got[8][2] == "", "input fields changed")


def case_plot_dir(c):
    out = c.ok("demo", "--plot-dir", "new/pictures")
    for f in ["demo-tps-gcv.svg", "demo-tps-surface.svg", "demo-deconvolution-gcv.svg"]:
        parse_svg(c.path(os.path.join("new/pictures", f)))
    check("Wrote new/pictures/demo-tps-gcv.svg" in out, out)


def svg_group(root, ident):
    return [g for g in root.iter(SVG + "g") if g.get("id") == ident][0]


def case_surface_picture(c):
    """The surface map: cells far from the data left out, square cells in a
    plot area of the data's aspect, contour lines, a colour bar labelled
    within the range drawn and named, small data marks."""
    rng = random.Random(15)
    rows = ["east,north,height"]
    pts = []
    for i in range(80):  # a band along the diagonal of a 4 by 2 box
        while True:
            a, b = 4 * rng.random(), 2 * rng.random()
            if abs(a / 2 - b) < 0.3:
                break
        pts.append((a, b))
        rows.append("%.6f,%.6f,%.6f" % (a, b, 10 * a + 5 * math.sin(3 * b) + rng.gauss(0, 0.2)))
    write(c.path("band.csv"), "\n".join(rows) + "\n")
    c.ok("fit", "band.csv", "-y", "height", "--surface", "s.svg", "--equal-aspect")
    root = parse_svg(c.path("s.svg"))
    area = [el for el in root.iter(SVG + "rect") if el.get("id") == "plot-area"][0]
    w, h = float(area.get("width")), float(area.get("height"))
    x0, x1 = float(area.get("data-x0")), float(area.get("data-x1"))
    y0, y1 = float(area.get("data-y0")), float(area.get("data-y1"))
    check(abs(w / h - (x1 - x0) / (y1 - y0)) < 0.01, "unequal scales: %g by %g for %g by %g" % (w, h, x1 - x0, y1 - y0))
    vb = [float(v) for v in root.get("viewBox").split()]
    check(vb[2] >= area_right(area) and vb[3] > float(area.get("y")) + h, "view box %s" % vb)
    g = svg_group(root, "surface")
    dist = float(g.get("data-mask-distance"))
    xs, ys = [p[0] for p in pts], [p[1] for p in pts]
    check(abs(dist - 0.1 * max(max(xs) - min(xs), max(ys) - min(ys))) < 1e-5, "default mask distance %g" % dist)
    cells = list(g.iter(SVG + "rect"))
    masked = int(g.get("data-masked"))
    check(len(cells) + masked == int(g.get("data-cells")), "cells do not add up")
    check(masked > 0.4 * int(g.get("data-cells")), "only %d cells masked" % masked)
    # Every drawn cell has its centre within the distance of an observation.
    sx, sy = (x1 - x0) / w, (y1 - y0) / h
    for el in cells:
        cx = x0 + (float(el.get("x")) - float(area.get("x")) + float(el.get("width")) / 2) * sx
        cy = y1 - (float(el.get("y")) - float(area.get("y")) + float(el.get("height")) / 2) * sy
        near = min(math.hypot(cx - a, cy - b) for a, b in pts)
        check(near <= dist * 1.02 + 0.5 * max(sx, sy), "a cell %g from the data is drawn" % near)
    # Contours and colour bar share the labelled levels, inside the range of
    # the fitted values drawn.
    bar = svg_group(root, "colour-bar")
    ticks = [float(t.text) for t in bar.iter(SVG + "text") if t.get("class") == "tick"]
    check(len(ticks) >= 3, "colour bar labels %s" % ticks)
    titles = [t.text for t in bar.iter(SVG + "text") if t.get("id") == "colour-bar-title"]
    check(titles == ["fitted height"], "colour bar title %s" % titles)
    levels = [float(p.get("data-level")) for p in svg_group(root, "contours").iter(SVG + "path")]
    check(len(levels) >= 3 and set(levels) <= set(ticks), "contour levels %s, ticks %s" % (levels, ticks))
    heights = [float(r.split(",")[2]) for r in rows[1:]]
    check(min(ticks) >= min(heights) - 5 and max(ticks) <= max(heights) + 5, "labels %s beyond the data" % ticks)
    dots = list(svg_group(root, "data").iter(SVG + "circle"))
    check(len(dots) == 80 and all(float(d.get("r")) <= 1.5 for d in dots), "data marks")
    # --mask-distance 0 draws every cell.
    c.ok("fit", "band.csv", "-y", "height", "--surface", "all.svg", "--mask-distance", "0")
    g = svg_group(parse_svg(c.path("all.svg")), "surface")
    check(g.get("data-masked") == "0" and len(list(g.iter(SVG + "rect"))) == int(g.get("data-cells")), "mask 0")
    # Without --equal-aspect the panel is square, each axis over its own
    # range, and as many cells along either side.
    area = [el for el in parse_svg(c.path("all.svg")).iter(SVG + "rect") if el.get("id") == "plot-area"][0]
    check(float(area.get("width")) == float(area.get("height")) == 440, "panel not square")
    check(int(g.get("data-cells")) == 100 * 100, "cells %s" % g.get("data-cells"))


def area_right(area):
    return float(area.get("x")) + float(area.get("width"))


def case_band_1d(c):
    """The 1-D picture carries the band fitted +- 1.96 se at the data."""
    rng = random.Random(16)
    rows = ["t,obs"]
    for i in range(40):
        t = rng.random()
        rows.append("%.5f,%.6f" % (t, math.sin(5 * t) + 0.2 * rng.gauss(0, 1)))
    write(c.path("d1.csv"), "\n".join(rows) + "\n")
    c.ok("fit", "d1.csv", "-y", "obs", "--plot", "p.svg", "--se", "-o", "o.csv")
    root = parse_svg(c.path("p.svg"))
    band = [el for el in root.iter(SVG + "polygon") if el.get("id") == "band"]
    check(len(band) == 1 and len(band[0].get("points").split()) == 80, "band of 2 x 40 points")
    c.ok("fit", "d1.csv", "-y", "obs", "--plot", "q.svg", "--no-hat")
    check(not any(el.get("id") == "band" for el in parse_svg(c.path("q.svg")).iter(SVG + "polygon")),
          "a band without the hat diagonal")


def fitted_column(path, name="fitted"):
    rows = read_csv(path)
    col = rows[0].index(name)
    return [float(r[col]) if r[col] != "NA" else None for r in rows[1:]]


def close(a, b, rel):
    scale = max(abs(v) for v in b if v is not None)
    return all((u is None and v is None) or abs(u - v) <= rel * scale for u, v in zip(a, b)) and len(a) == len(b)


def case_lowrank(c):
    """--knots K and --knots-file: every distinct point a knot is the
    full-rank fit; the hat column only with --hat or --se; knots by column
    name or in the coordinates' order; a file read in several blocks, with
    rows left out, written back whole."""
    data_2d(c.path("data.csv"))  # 37 distinct points, three replicated
    out = c.ok("fit", "data.csv", "--knots", "500", "-o", "low.csv")
    check("low-rank thin plate spline of order 2 in 2 dimensions on 37 knots" in out, out)
    for word in ["knots K", "chosen from the design points", "effective df", "GCV grid", "Summary"]:
        check(word in out, "summary lacks %r" % word)
    c.ok("fit", "data.csv", "--no-hat", "-o", "full.csv")
    check(read_csv(c.path("low.csv"))[0] == read_csv(c.path("full.csv"))[0], "columns differ from a full fit")
    # At one lambda the two fits agree to rounding (under the search lambda
    # agrees only to the resolution of the minimizer on a flat criterion).
    c.ok("fit", "data.csv", "--knots", "500", "--interval=-2,-2", "-o", "low_at.csv")
    c.ok("fit", "data.csv", "--no-hat", "--interval=-2,-2", "-o", "full_at.csv")
    check(close(fitted_column(c.path("low_at.csv")), fitted_column(c.path("full_at.csv")), 1e-9),
          "not the full-rank fit")
    # Fewer knots, standard errors: hat and se columns, the hat pass.
    out = c.ok("fit", "data.csv", "--knots", "12", "--se", "-o", "se.csv")
    rows = read_csv(c.path("se.csv"))
    check(rows[0][-2:] == ["hat", "se"], "header %s" % rows[0])
    edf = float([l for l in out.splitlines() if "effective df" in l][0].split()[-1])
    hat = [float(r[-2]) for r in rows[1:]]
    check(all(0.0 <= h <= 1.0 + 1e-12 for h in hat), "hat outside [0, 1]")
    check(abs(sum(hat) - edf) <= 1e-4 * edf, "the hat diagonal sums to %g, edf %g" % (sum(hat), edf))
    # The same knots by name (columns swapped, one more column) and in order.
    knots = read_csv(c.path("data.csv"))[1:13]
    write(c.path("named.csv"), "w,x2,x1\n" + "".join("0,%s,%s\n" % (k[1], k[0]) for k in knots))
    write(c.path("plain.csv"), "a,b\n" + "".join("%s,%s\n" % (k[0], k[1]) for k in knots))
    c.ok("fit", "data.csv", "--knots-file", "named.csv", "-o", "named_out.csv")
    c.ok("fit", "data.csv", "--knots-file", "plain.csv", "-o", "plain_out.csv")
    check(read_csv(c.path("named_out.csv")) == read_csv(c.path("plain_out.csv")), "knots by name and by order differ")
    check(read_csv(c.path("plain_out.csv"))[0][-1] == "residual", "a hat column without --hat")
    # More rows than one block of reading, some missing: every row written
    # back, NA where left out; predictions at the design points.
    rng = random.Random(77)
    lines = ["x1,x2,y"]
    n = 70000
    for i in range(n):
        a, b = rng.random(), rng.random()
        y = "NA" if i in (5, 66000) else "%.6f" % (surface(a, b) + 0.1 * rng.gauss(0, 1))
        lines.append("%.6f,%.6f,%s" % (a, b, y))
    write(c.path("big.csv"), "\n".join(lines) + "\n")
    write(c.path("at.csv"), "x1,x2\n" + "\n".join(l.rsplit(",", 1)[0] for l in lines[1:4]) + "\n")
    out = c.ok("fit", "big.csv", "--knots", "30", "--na", "omit", "-o", "big_out.csv", "--predict", "at.csv",
               "--predict-out", "p.csv")
    check("rows left out (missing)" in out and "2 of 70000" in out, out)
    fitted = fitted_column(c.path("big_out.csv"))
    check(len(fitted) == n and fitted[5] is None and fitted[66000] is None and fitted[65999] is not None,
          "rows of the output")
    pred = [float(r[2]) for r in read_csv(c.path("p.csv"))[1:]]
    check(all(abs(p - f) <= 1e-9 * max(1.0, abs(f)) for p, f in zip(pred, fitted[:3])), "predictions at the data")


def case_bad_lowrank(c):
    data_2d(c.path("data.csv"))
    c.fails(["Too few knots", "dtpkn status 2"], "fit", "data.csv", "--knots", "3")
    c.fails(["--knots 0"], "fit", "data.csv", "--knots", "0")
    write(c.path("dup.csv"), "x1,x2\n0,0\n1,0\n0,1\n1,1\n1,0\n")
    c.fails(["dup.csv", "Two knots coincide"], "fit", "data.csv", "--knots-file", "dup.csv")
    write(c.path("three.csv"), "a,b,c\n0,0,0\n1,0,0\n0,1,0\n1,1,0\n")
    c.fails(["three.csv", "2 coordinates x1, x2"], "fit", "data.csv", "--knots-file", "three.csv")
    write(c.path("nan.csv"), "x1,x2\n0,0\n1,0\n0,x\n1,1\n")
    c.fails(["nan.csv: line 4, column 2", "not a number"], "fit", "data.csv", "--knots-file", "nan.csv")
    c.fails(["excludes"], "fit", "data.csv", "--knots", "5", "--knots-file", "dup.csv")
    rows = read_csv(c.path("data.csv"))
    with open(c.path("z.csv"), "w", newline="") as fh:
        csv.writer(fh).writerows([rows[0] + ["z"]] + [r + ["1"] for r in rows[1:]])
    c.fails(["--extra", "low-rank"], "fit", "z.csv", "-x", "x1,x2", "-y", "y", "--extra", "z", "--knots", "9")
    c.fails(["--true", "low-rank"], "fit", "z.csv", "-x", "x1,x2", "-y", "y", "--true", "z", "--knots", "9")
    # Fewer observations than coefficients.
    write(c.path("few.csv"), "x1,x2,y\n" + "".join("%d,%d,%d\n" % (i % 3, i // 3, i) for i in range(9)))
    write(c.path("k12.csv"), "x1,x2\n" + "".join("%g,%g\n" % (0.1 * i, (0.1 * i) ** 2) for i in range(12)))
    c.fails(["Fewer observations than coefficients", "dtplr status 5"], "fit", "few.csv", "--knots-file", "k12.csv")
    # A cell that is no number, beyond the first block of rows read: its
    # line, nothing written.
    rng = random.Random(8)
    lines = ["x1,x2,y"] + ["%.5f,%.5f,%.5f" % (rng.random(), rng.random(), rng.random()) for _ in range(66000)]
    lines[65990] = "0.5,0.5,oops"  # line 65991 of the file
    write(c.path("bad.csv"), "\n".join(lines) + "\n")
    c.fails(["bad.csv: line 65991, column 3 ('y')", "not a number"], "fit", "bad.csv", "--knots", "20", "-o",
            "never.csv")


def run_bytes(c, args, env=None, **kw):
    """The tool with its output as bytes (names need not be UTF-8)."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    return subprocess.run([c.tool] + list(args), cwd=c.dir, stdin=subprocess.DEVNULL, env=full_env,
                          timeout=120, **kw)


def case_out_in_place(c):
    """Destinations that are no regular file are written where they are:
    a device stays a device (exit 3 on /dev/full), /dev/stdout and - go
    into the pipe with the report moved to standard error, a FIFO is written
    for its reader, a symbolic link leads to the file written and stays a
    link."""
    data_2d(c.path("data.csv"))
    # As root a private node of the full device, so that a tool that
    # replaced devices would not damage the system's /dev/full.
    full = c.path("full")
    try:
        os.mknod(full, stat.S_IFCHR | 0o666, os.makedev(1, 7))
    except OSError:
        full = "/dev/full"  # not root: /dev cannot be written anyway
    rc, _, err = c.run("fit", "data.csv", "-o", full)
    check(rc == 3 and "cannot write '%s': No space left on device" % full in err, "exit %d: %r" % (rc, err))
    check(stat.S_ISCHR(os.stat(full).st_mode), "%s is no longer a character device" % full)
    if full != "/dev/full":
        os.remove(full)
    for dest in ["/dev/stdout", "-"]:
        rc, out, err = c.run("fit", "data.csv", "-o", dest)
        check(rc == 0, "-o %s: exit %d: %s" % (dest, rc, err))
        rows = list(csv.reader(out.splitlines()))
        check(rows[0] == ["x1", "x2", "y", "fitted", "residual", "hat"] and len(rows) == 41,
              "-o %s: standard output holds %r" % (dest, out[:200]))
        check("tessvar fit: thin plate spline" in err, "-o %s: the report is not on standard error" % dest)
    check(sorted(os.listdir(c.dir)) == ["data.csv"], "files appeared: %s" % os.listdir(c.dir))
    c.ok("fit", "data.csv", "-o", "ref.csv")
    want = open(c.path("ref.csv")).read()
    # A link to an existing file and a link to a file not there yet.
    write(c.path("target.csv"), "old\n")
    os.symlink("target.csv", c.path("link.csv"))
    os.symlink("made.csv", c.path("dangling.csv"))
    c.ok("fit", "data.csv", "-o", "link.csv", "--predict", "data.csv", "--predict-out", "dangling.csv")
    for link, target in [("link.csv", "target.csv"), ("dangling.csv", "made.csv")]:
        check(os.path.islink(c.path(link)), "%s was replaced" % link)
        check(os.path.isfile(c.path(target)) and not os.path.islink(c.path(target)), "%s not written" % target)
    check(open(c.path("target.csv")).read() == want, "the link's target holds other text")
    check(read_csv(c.path("made.csv"))[0] == ["x1", "x2", "predicted"], "the dangling link's file")
    # A FIFO: read by a thread while the tool writes.
    os.mkfifo(c.path("fifo"))
    got = []
    reader = threading.Thread(target=lambda: got.append(open(c.path("fifo")).read()))
    reader.start()
    c.ok("fit", "data.csv", "-o", "fifo")
    reader.join(60)
    check(got == [want], "the FIFO's reader got %r" % (got[:1] and got[0][:100]))
    check(stat.S_ISFIFO(os.lstat(c.path("fifo")).st_mode), "the FIFO was replaced")


def case_stdout_errors(c):
    """A write error on standard output is an error: exit 3 and a message,
    for the report, the demo, the help and printed predictions."""
    data_2d(c.path("data.csv"))
    for args in [["fit", "data.csv"], ["demo"], ["--help"], ["fit", "--help"], ["--version"],
                 ["fit", "data.csv", "--predict", "data.csv", "-o", "o.csv"]]:
        with open("/dev/full", "w") as full:
            p = run_bytes(c, args, stdout=full, stderr=subprocess.PIPE)
        err = p.stderr.decode()
        check(p.returncode == 3, "%s > /dev/full: exit %d (%r)" % (args, p.returncode, err))
        check("cannot write the standard output" in err, "%s: message %r" % (args, err))
    # The files were written before the report failed.
    check(os.path.exists(c.path("o.csv")), "the output of the fit")


def case_outputs_all_or_nothing(c):
    """Every destination is checked before anything is replaced: an output
    that names a directory leaves the others untouched; two names of one
    file are refused, however spelled."""
    data_2d(c.path("data.csv"))
    write(c.path("out.csv"), "keep\n")
    os.makedirs(c.path("folder"))
    c.fails(["cannot write 'folder': it is a directory"], "fit", "data.csv", "-o", "out.csv", "--plot", "folder")
    rc, _, _ = c.run("fit", "data.csv", "-o", "out.csv", "--plot", "folder")
    check(rc == 3, "exit %d" % rc)
    check(open(c.path("out.csv")).read() == "keep\n", "-o was replaced")
    os.link(c.path("out.csv"), c.path("hard.csv"))
    for other in ["./out.csv", "folder/../out.csv", os.path.join(c.dir, "out.csv"), "hard.csv"]:
        c.fails(["the outputs 'out.csv' and '%s' are the same file" % other], "fit", "data.csv", "-o", "out.csv",
                "--predict", "data.csv", "--predict-out", other)
    c.fails(["are the same file"], "fit", "data.csv", "-o", "new.csv", "--plot", "./new.csv")
    check(open(c.path("out.csv")).read() == "keep\n", "-o was replaced")


def temporaries(c):
    return [f for f in os.listdir(c.dir) if ".tmp-" in f]


def wait_for(path, proc):
    for _ in range(6000):
        if os.path.exists(path) or proc.poll() is not None:
            break
        time.sleep(0.01)
    check(os.path.exists(path), "the tool did not reach its pause (exit %s)" % proc.poll())


def case_signal_cleanup(c):
    """SIGTERM, SIGINT or SIGHUP while the outputs are written ends the
    tool by that signal and leaves no temporary file; the destinations stay
    as they were."""
    data_2d(c.path("data.csv"))
    write(c.path("out.csv"), "keep\n")
    marker = c.path("paused")
    for sig in [signal.SIGTERM, signal.SIGINT, signal.SIGHUP]:
        env = dict(os.environ, TESSVAR_TEST_PAUSE="write:" + marker)
        p = subprocess.Popen([c.tool, "fit", "data.csv", "-o", "out.csv", "--plot", "g.svg"], cwd=c.dir, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wait_for(marker, p)
        check(len(temporaries(c)) == 3, "temporaries while writing: %s" % os.listdir(c.dir))
        p.send_signal(sig)
        p.wait(60)
        os.remove(marker)
        check(p.returncode == -sig, "%s: exit %d" % (sig, p.returncode))
        check(temporaries(c) == [], "%s left %s" % (sig, temporaries(c)))
        check(open(c.path("out.csv")).read() == "keep\n" and not os.path.exists(c.path("g.svg")),
              "%s: a destination changed" % sig)


def case_lowrank_input_changed(c):
    """The second pass of a low-rank -o reads the file of the first pass,
    unchanged, or stops: rows appended (a few, or more than the first pass
    read), the file truncated, rewritten in place at the same size or
    replaced by another file: an error naming the file, no output.  A pipe
    cannot be read twice and is refused before the fit."""
    rng = random.Random(21)
    lines = ["x1,x2,y"] + ["%.6f,%.6f,%.6f" % (rng.random(), rng.random(), rng.random()) for _ in range(3000)]
    original = "\n".join(lines) + "\n"
    extra = "".join("%.6f,%.6f,%.6f\n" % (rng.random(), rng.random(), rng.random()) for _ in range(100000))

    def append_few(path):
        write(path, extra[:len(extra) // 5], "a")

    def append_many(path):
        write(path, extra, "a")

    def truncate(path):
        write(path, "\n".join(lines[:1000]) + "\n")

    def same_size(path):
        write(path, original.replace("0.", "1.", 1))

    def replaced(path):
        write(path + ".new", original)
        os.replace(path + ".new", path)

    marker = c.path("paused")
    for change in [append_few, append_many, truncate, same_size, replaced]:
        write(c.path("data.csv"), original)
        env = dict(os.environ, TESSVAR_TEST_PAUSE="second-pass:" + marker)
        p = subprocess.Popen([c.tool, "fit", "data.csv", "--knots", "20", "--se", "-o", "out.csv"], cwd=c.dir,
                             env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
        wait_for(marker, p)
        change(c.path("data.csv"))
        os.remove(marker)
        out, err = p.communicate(timeout=120)
        name = change.__name__
        check(p.returncode == 2, "%s: exit %d, stderr %r" % (name, p.returncode, err))
        check("data.csv: the data file changed while the fit ran" in err and "nothing is written" in err,
              "%s: message %r" % (name, err))
        check(not os.path.exists(c.path("out.csv")) and temporaries(c) == [], "%s: output written" % name)
    # Unchanged, the same run writes every row.
    write(c.path("data.csv"), original)
    env = dict(os.environ, TESSVAR_TEST_PAUSE="second-pass:" + marker)
    p = subprocess.Popen([c.tool, "fit", "data.csv", "--knots", "20", "-o", "out.csv"], cwd=c.dir, env=env,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_for(marker, p)
    os.remove(marker)
    out, err = p.communicate(timeout=120)
    check(p.returncode == 0 and len(read_csv(c.path("out.csv"))) == 3001, "unchanged: exit %d %r" % (p.returncode, err))
    os.mkfifo(c.path("pipe.csv"))
    c.fails(["pipe.csv", "not a regular file"], "fit", "pipe.csv", "--knots", "20", "-o", "o.csv")


def case_svg_utf8(c):
    """Column and file names that are not UTF-8 make well-formed SVG (the
    bytes replaced by U+FFFD) and a report in UTF-8; -o repeats them."""
    rng = random.Random(22)
    name = b"h\xe9ight\xff"
    rows = [b"x1,x2," + name + b",<&>"]
    for i in range(40):
        a, b = rng.random(), rng.random()
        rows.append(b"%.6f,%.6f,%.6f,1" % (a, b, surface(a, b)))
    data = b"d\xe4ta.csv"
    with open(os.path.join(c.dir.encode(), data), "wb") as f:
        f.write(b"\n".join(rows) + b"\n")
    p = run_bytes(c, [b"fit", data, b"-x", b"x1,x2", b"-y", name, b"--plot", b"g.svg", b"-o", b"o.csv"],
                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    check(p.returncode == 0, "exit %d: %r" % (p.returncode, p.stderr))
    report = p.stdout.decode("utf-8")  # raises on invalid UTF-8
    check("h\ufffdight\ufffd" in report, "the name in the report: %r" % report[:300])
    for f, want in [("g.svg", "d\ufffdta.csv"), ("g-surface.svg", "fitted h\ufffdight\ufffd")]:
        with open(c.path(f), "rb") as fh:
            fh.read().decode("utf-8")
        root = parse_svg(c.path(f))
        texts = " ".join(t.text or "" for t in root.iter(SVG + "text"))
        check(want in texts, "%s texts: %r" % (f, texts[:300]))
    with open(c.path("o.csv"), "rb") as fh:
        check(fh.read().startswith(rows[0] + b","), "-o changed the header")


def case_wide_header(c):
    """A header of a million columns is checked in linear time: the
    duplicate at its end is found, and without one the file is read."""
    names = ["c%d" % j for j in range(10 ** 6)]
    write(c.path("wide.csv"), ",".join(names + ["c0"]) + "\n")
    c.fails(["wide.csv: line 1: the header names column 'c0' twice"], "fit", "wide.csv", "-y", "c1")
    c.fails(["wide.csv: line 1: the header names column 'c0' twice"], "fit", "wide.csv", "-y", "c1", "--knots", "9")
    write(c.path("wide2.csv"), ",".join(names) + "\n")
    c.fails(["wide2.csv: the file has a header but no data rows"], "fit", "wide2.csv", "-x", "c0,c1", "-y", "c2")


def case_bad_sizes_and_points(c):
    """A full-rank fit too large for the default path names --minimal-path
    where it would fit, and --knots; a missing value in a knots or
    prediction file names the file's cell, not --na."""
    rng = random.Random(23)
    for n, minimal in [(27000, True), (47000, False)]:
        rows = ["x1,x2,y"] + ["%.5f,%.5f,%.5f" % (rng.random(), rng.random(), rng.random()) for _ in range(n)]
        write(c.path("big.csv"), "\n".join(rows) + "\n")
        err = c.fails(["too large", "big.csv: a full-rank fit of n = %d points" % n, "--knots K"], "fit", "big.csv")
        check(("--minimal-path holds about n^2 and fits this size" in err) == minimal, "n = %d: %r" % (n, err))
        if not minimal:
            c.fails(["even on the minimal path", "--knots K"], "fit", "big.csv", "--minimal-path")
    data_2d(c.path("data.csv"))
    write(c.path("nan.csv"), "x1,x2\n0,0\n1,NaN\n0,1\n1,1\n0.5,0.5\n")
    err = c.fails(["nan.csv: line 3, column 2 ('x2'): a missing value ('NaN')", "every knot needs all its coordinates"],
                  "fit", "data.csv", "--knots-file", "nan.csv")
    check("--na omit" not in err, "a knots file suggests --na omit: %r" % err)
    write(c.path("at.csv"), "x1,x2\n0.5,\n")
    err = c.fails(["at.csv: line 2, column 2 ('x2'): a missing value (the cell is empty)"], "fit", "data.csv",
                  "--predict", "at.csv")
    check("--na omit" not in err, "a prediction file suggests --na omit: %r" % err)


def png_size(path):
    """Width and height of a PNG from its IHDR chunk, after checking the
    signature."""
    with open(path, "rb") as f:
        head = f.read(24)
    check(head[:8] == b"\x89PNG\r\n\x1a\n", "%s: no PNG signature: %r" % (path, head[:8]))
    check(head[12:16] == b"IHDR", "%s: the first chunk is %r" % (path, head[12:16]))
    return int.from_bytes(head[16:20], "big"), int.from_bytes(head[20:24], "big")


def view_box(path):
    vb = [float(v) for v in parse_svg(path).get("viewBox").split()]
    return vb[2], vb[3]


def case_png_picture(c):
    """A .png name writes PNG, drawn from the picture the .svg name writes:
    its size is twice the SVG's view box (the GCV picture with the 1-D
    panel, the surface map); another extension is refused before the fit,
    nothing written."""
    data_2d(c.path("data.csv"))
    c.ok("fit", "data.csv", "--plot", "g.svg")
    c.ok("fit", "data.csv", "--plot", "q.png")
    check(sorted(f for f in os.listdir(c.dir) if f.startswith("q")) == ["q-surface.png", "q.png"],
          "files %s" % os.listdir(c.dir))
    for png, svg in [("q.png", "g.svg"), ("q-surface.png", "g-surface.svg")]:
        w, h = view_box(c.path(svg))
        check(png_size(c.path(png)) == (2 * w, 2 * h),
              "%s is %s, %s is %g by %g" % (png, png_size(c.path(png)), svg, w, h))
    write(c.path("d1.csv"), "t,obs\n" + "".join("%.4f,%.5f\n" % (i / 29, math.sin(5 * i / 29)) for i in range(30)))
    c.ok("fit", "d1.csv", "-y", "obs", "--plot", "one.svg")
    c.ok("fit", "d1.csv", "-y", "obs", "--plot", "ONE.PNG")
    w, h = view_box(c.path("one.svg"))
    check(png_size(c.path("ONE.PNG")) == (2 * w, 2 * h), "1-D picture size")
    os.makedirs(c.path("dir.png"))
    for args in [["--plot", "g.pdf"], ["--surface", "s.jpeg"], ["--plot", "picture"], ["--plot", "dir.png/x"]]:
        c.fails([args[0] + " " + args[1], "from the name's extension: .svg for SVG or .png for PNG"],
                "fit", "data.csv", "-o", "o.csv", *args)


def svg_texts(root):
    return {t.get("id"): "".join(t.itertext()) for t in root.iter(SVG + "text") if t.get("id")}


def case_picture_labels(c):
    """--title, --xlabel and --ylabel in the pictures (the surface map, the
    1-D panel; the GCV axes keep theirs); contour lines labelled with their
    levels, inside the plot area; a label with no data axis is refused."""
    data_2d(c.path("data.csv"))
    c.ok("fit", "data.csv", "--plot", "g.svg", "--title", "Relief <A & B>", "--xlabel", "Easting (km)",
         "--ylabel", "Northing (km)")
    for f in ["g.svg", "g-surface.svg"]:
        check(svg_texts(parse_svg(c.path(f)))["title"] == "Relief <A & B>", "%s title" % f)
    t = svg_texts(parse_svg(c.path("g-surface.svg")))
    check(t["x-label"] == "Easting (km)" and t["y-label"] == "Northing (km)", "surface labels %s" % t)
    t = svg_texts(parse_svg(c.path("g.svg")))
    check(t["x-label"] == "log10(n lambda)" and t["y-label"] == "log10 GCV", "GCV axes %s" % t)
    # Defaults as before.
    c.ok("fit", "data.csv", "--surface", "d.svg")
    t = svg_texts(parse_svg(c.path("d.svg")))
    check(t["title"] == "Fitted surface of y" and t["x-label"] == "x1" and t["y-label"] == "x2", "defaults %s" % t)
    # Contour labels: one per contour drawn, its text its level.
    root = parse_svg(c.path("d.svg"))
    levels = [p.get("data-level") for p in svg_group(root, "contours").iter(SVG + "path")]
    labels = [el for el in svg_group(root, "contour-labels").iter(SVG + "text")]
    check(len(labels) >= 3 and len(labels) == len(levels), "labels %d for %d contours" % (len(labels), len(levels)))
    check(all(el.text == el.get("data-level") for el in labels) and
          sorted(el.text for el in labels) == sorted(levels), "label texts %s, levels %s" %
          ([el.text for el in labels], levels))
    area = [el for el in root.iter(SVG + "rect") if el.get("id") == "plot-area"][0]
    ax, ay, aw, ah = (float(area.get(k)) for k in ["x", "y", "width", "height"])
    check(all(ax < float(el.get("x")) < ax + aw and ay < float(el.get("y")) < ay + ah for el in labels),
          "a label outside the plot area")
    rng = random.Random(30)
    write(c.path("d1.csv"), "t,obs\n" + "".join("%.4f,%.5f\n" % (i / 29, rng.random()) for i in range(30)))
    c.ok("fit", "d1.csv", "-y", "obs", "--plot", "one.svg", "--xlabel", "time (s)", "--ylabel", "count")
    t = svg_texts(parse_svg(c.path("one.svg")))
    check(list(t.values()).count("time (s)") == 1 and list(t.values()).count("count") == 1, "1-D labels %s" % t)
    c.fails(["--title names a picture"], "fit", "data.csv", "--title", "T", "-o", "o.csv")
    c.fails(["--xlabel labels an axis of the data"], "fit", "data.csv", "--xlabel", "E", "-o", "o.csv")


def case_delimiter(c):
    """--delimiter semicolon, tab or a character reads the fit that commas
    do (the summary JSON byte for byte), for the data, prediction and knots
    files; -o and --predict-out keep the separator.  A row of the wrong
    width names the delimiter tried; a header of one field holding another
    separator says which --delimiter splits it."""
    data_2d(c.path("comma.csv"))
    rows = read_csv(c.path("comma.csv"))
    write(c.path("at0.csv"), "x2,x1\n0.5,0.25\n0.1,0.9\n")
    write(c.path("knots0.csv"), "x1,x2\n" + "".join("%s,%s\n" % (r[0], r[1]) for r in rows[1:13]))
    runs = [("comma", ","), ("semicolon", ";"), ("tab", "\t"), ("|", "|")]
    got = {}
    for name, sep in runs:
        for f, to in [("comma.csv", "data.csv"), ("at0.csv", "at.csv"), ("knots0.csv", "knots.csv")]:
            write(c.path(to), open(c.path(f)).read().replace(",", sep))
        for kind, extra in [("full", []), ("lowrank", ["--knots-file", "knots.csv"])]:
            c.ok("fit", "data.csv", "--delimiter", name, "--predict", "at.csv", "--summary-json", "s.json",
                 "--predict-out", "p.csv", "-o", "o.csv", *extra)
            got[name, kind] = open(c.path("s.json"), "rb").read()
            check(got[name, kind] == got["comma", kind], "%s, %s: the summary differs from the comma's" % (name, kind))
            o = open(c.path("o.csv")).read().splitlines()
            check(o[0] == sep.join(["x1", "x2", "y", "fitted", "residual"] + (["hat"] if kind == "full" else [])),
                  "%s: -o header %r" % (name, o[0]))
            check(open(c.path("p.csv")).readline() == sep.join(["x1", "x2", "predicted"]) + "\n", "%s: p.csv" % name)
    write(c.path("semi.csv"), "x1;x2;y\n0.1;0.2;1\n0.3;0.4;2\n")
    c.fails(["semi.csv: The header is a single field, 'x1;x2;y', which holds ';'", "give --delimiter semicolon"],
            "fit", "semi.csv", "-o", "o.csv")
    write(c.path("tabs.csv"), "x1\tx2\ty\n0.1\t0.2\t1\n")
    c.fails(["'x1\\tx2\\ty', which holds tabs", "give --delimiter tab"], "fit", "tabs.csv", "-o", "o.csv")
    write(c.path("short.csv"), "x1;x2;y\n0.1;0.2;1\n0.3,0.4,2\n")
    c.fails(["short.csv: line 3 has 1 field, the header has 3 (fields separated by ';'; use --delimiter for "
             "another separator)"], "fit", "short.csv", "--delimiter", ";", "-o", "o.csv")
    write(c.path("ragged.csv"), "x1\tx2\ty\n0.1\t0.2\t1\n0.3\t0.4\n")
    c.fails(["line 3 has 2 fields, the header has 3 (fields separated by tabs"], "fit", "ragged.csv",
            "--delimiter", "tab", "-o", "o.csv")
    for bad, needle in [("colon;", "give one character, or comma, semicolon, tab"), ("\"", "a quote"),
                        (".", "part of numbers")]:
        c.fails(["--delimiter", needle], "fit", "comma.csv", "--delimiter", bad, "-o", "o.csv")


def report_value(out, label):
    return [l for l in out.splitlines() if l.startswith("  " + label)][0].split()[-1]


def case_summary_json(c):
    """--summary-json: valid JSON (python3 -m json.tool), lambda and EDF
    those of the text report at its printed precision, the criterion table
    whole, the column names, the predictions with --predict, the knot count
    of a low-rank fit, null for a figure that is not finite, - for standard
    output with the report moved to standard error."""
    data_2d(c.path("data.csv"))
    write(c.path("at.csv"), "x2,x1\n0.5,0.25\n0.1,0.9\n")
    out = c.ok("fit", "data.csv", "--grid", "7", "--summary-json", "s.json", "--predict", "at.csv",
               "--predict-out", "p.csv")
    p = subprocess.run([sys.executable, "-m", "json.tool", c.path("s.json")], stdout=subprocess.PIPE, text=True)
    check(p.returncode == 0, "python3 -m json.tool fails on the summary")
    import json
    s = json.load(open(c.path("s.json")))
    check("%.6e" % s["lambda"] == report_value(out, "lambda"), "lambda %r vs %s" % (s["lambda"], out))
    check("%.6g" % s["edf"] == report_value(out, "effective df"), "edf %r" % s["edf"])
    check("%.6g" % s["gcv"] == report_value(out, "GCV ") and "%.6g" % s["rss"] == report_value(out, "RSS"), "gcv, rss")
    check("%.4f" % s["log10_nlambda"] == report_value(out, "log10(n*lambda)"), "log10(n lambda)")
    check(s["n"] == 40 and s["distinct_points"] == 37 and s["columns"]["coordinates"] == ["x1", "x2"] and
          s["columns"]["response"] == "y", "figures %s" % s)
    check(len(s["grid"]) == 7 and set(s["summary"]) == {"chosen", "lambda_to_zero", "lambda_to_infinity"} and
          "rinf_over_n_minus_k" in s["summary"]["lambda_to_infinity"], "tables %s" % s)
    check(s["summary"]["chosen"]["gcv"] == s["gcv"] and s["warning"] == {"code": 0, "sentence": None}, "chosen row")
    lo, hi = s["search_interval"]
    check(lo <= s["log10_nlambda"] <= hi, "lambda outside the search interval")
    check(s["sigma2"] == s["rss"] / s["tr_resid"], "sigma^2 is not RSS / tr(I - A)")
    pred = [float(r[2]) for r in read_csv(c.path("p.csv"))[1:]]
    check(s["predictions"] == pred, "predictions %s vs %s" % (s["predictions"], pred))
    # The criterion's minimum below the interval: the warning's code and
    # sentence.
    c.ok("fit", "data.csv", "--interval=1,2", "--summary-json", "w.json")
    w = json.load(open(c.path("w.json")))["warning"]
    check(w["code"] == -1 and "lower end" in w["sentence"], "warning %s" % w)
    # Low rank, to standard output; a constant response has no R^2: null.
    rows = read_csv(c.path("data.csv"))
    with open(c.path("flat.csv"), "w", newline="") as fh:
        csv.writer(fh).writerows([rows[0]] + [r[:2] + ["1.5"] for r in rows[1:]])
    rc, sout, err = c.run("fit", "flat.csv", "--knots", "12", "--summary-json", "-")
    check(rc == 0 and "tessvar fit: low-rank" in err, "exit %d: %s" % (rc, err))
    t = json.loads(sout)
    check(t["knots"] == 12 and t["r_squared"] is None and "predictions" not in t, "low-rank summary %s" % t)
    check("NaN" not in sout and "nan" not in sout, "a non-finite number written")


def case_predict_by_name(c):
    """--predict finds the fit's columns by name: reordered columns and
    others (text among them) give the predictions of the file in order, a
    covariate included; a missing column is named, nothing written."""
    rng = random.Random(31)
    rows = ["x1,x2,z,y"]
    pts = []
    for i in range(40):
        a, b, z = rng.random(), rng.random(), rng.random()
        pts.append((a, b, z))
        rows.append("%.6f,%.6f,%.6f,%.6f" % (a, b, z, surface(a, b) + z))
    write(c.path("data.csv"), "\n".join(rows) + "\n")
    at = [(0.2, 0.3, 0.5), (0.7, 0.1, 0.2), (0.5, 0.5, 0.9)]
    write(c.path("order.csv"), "x1,x2,z\n" + "".join("%g,%g,%g\n" % p for p in at))
    write(c.path("mixed.csv"), 'name,z,x2,note,x1\n' + "".join('p%d,%g,%g,"a, b",%g\n' % (i, p[2], p[1], p[0])
                                                             for i, p in enumerate(at)))
    for extra in ([], ["--knots", "15"]):
        c.ok("fit", "data.csv", "-y", "y", "--cov", "z", "--predict", "order.csv", "--predict-out", "a.csv", *extra)
        c.ok("fit", "data.csv", "-y", "y", "--cov", "z", "--predict", "mixed.csv", "--predict-out", "b.csv", *extra)
        a, b = read_csv(c.path("a.csv")), read_csv(c.path("b.csv"))
        check(a == b and a[0] == ["x1", "x2", "z", "predicted"] and len(a) == 4, "%s: %s vs %s" % (extra, a, b))
    write(c.path("noz.csv"), "x2,x1,w\n0.1,0.2,3\n")
    for extra in ([], ["--knots", "15"]):
        c.fails(["noz.csv: The prediction data have no column 'z'", "covariates", "Its columns are: x2, x1, w"],
                "fit", "data.csv", "-y", "y", "--cov", "z", "--predict", "noz.csv", "--predict-out", "p.csv",
                "-o", "o.csv", "--summary-json", "s.json", *extra)


def case_predict_se(c):
    pts = data_2d(c.path("data.csv"))
    at = pts[:5] + [(0.25, 0.5), (1.2, -0.1)]
    write(c.path("new.csv"), "x1,x2\n" + "".join("%.6f,%.6f\n" % p for p in at))
    # The weighted fits' posterior is that of X'WX + n lambda S.
    rows = read_csv(c.path("data.csv"))
    with open(c.path("w.csv"), "w", newline="") as fh:
        csv.writer(fh).writerows([rows[0] + ["w"]] + [r + ["%.6f" % math.exp(math.sin(1.7 * i))]
                                                     for i, r in enumerate(rows[1:])])
    weighted = ["-x", "x1,x2", "-y", "y", "--weights", "w"]
    for data, extra in (("data.csv", []), ("data.csv", ["--knots", "15"]), ("w.csv", weighted),
                        ("w.csv", weighted + ["--knots", "15"])):
        c.ok("fit", data, "--se", "-o", "fit.csv", "--predict", "new.csv", "--predict-out", "pred.csv",
             "--summary-json", "s.json", *extra)
        pred, fit = read_csv(c.path("pred.csv")), read_csv(c.path("fit.csv"))
        check(pred[0] == ["x1", "x2", "predicted", "se"], "%s: prediction header %s" % (extra, pred[0]))
        se_col = fit[0].index("se")
        se = [float(r[3]) for r in pred[1:]]
        # At the design points: the standard errors of -o, sqrt(sigma2 hat).
        for i in range(5):
            f = float(fit[1 + i][se_col])
            check(abs(se[i] - f) <= 1e-8 * f, "%s: se at a design point %r vs %r" % (extra, se[i], f))
        # Beyond the points the posterior widens (less so against design
        # points of small weight).
        check(se[6] > (1.2 if data == "w.csv" else 1.5) * max(se[:6]), "%s: se outside the points %r" % (extra, se))
        with open(c.path("s.json")) as f:
            summary = json.load(f)
        check(summary["prediction_se"] == se and summary["sigma2"] > 0 and summary["tr_resid"] > 0,
              "%s: summary %s" % (extra, summary.get("prediction_se")))
    # A fit with a covariate gives them too (the covariate read from the
    # --predict file); --se needs an output to write into.
    rows = ["x1,x2,z,y"] + ["%.6f,%.6f,%.6f,%.6f" % (a, b, a * b, surface(a, b)) for a, b in pts]
    write(c.path("cov.csv"), "\n".join(rows) + "\n")
    write(c.path("newz.csv"), "x1,x2,z\n0.5,0.5,0.25\n")
    os.remove(c.path("pred.csv"))
    os.remove(c.path("fit.csv"))
    os.remove(c.path("s.json"))
    c.ok("fit", "cov.csv", "-y", "y", "--cov", "z", "--se", "--predict", "newz.csv", "--predict-out", "pred.csv",
         "-o", "fit.csv")
    with open(c.path("pred.csv"), newline="") as f:
        zse = [float(r["se"]) for r in csv.DictReader(f)]
    check(len(zse) == 1 and zse[0] > 0, "the standard error with a covariate: %s" % zse)
    c.fails(["--se", "-o FILE or --predict FILE"], "fit", "data.csv", "--se")


def case_weights_method(c):
    """--weights COLUMN and --method: unit weights are the unweighted fit,
    the report and the JSON summary name the criterion, a bad weight is
    refused naming its row, and the low-rank and partial fits take both."""
    import json
    data_2d(c.path("data.csv"))
    rows = read_csv(c.path("data.csv"))
    with open(c.path("w.csv"), "w", newline="") as fh:
        csv.writer(fh).writerows([rows[0] + ["w"]] + [r + ["1"] for r in rows[1:]])
    c.ok("fit", "data.csv", "-y", "y", "--summary-json", "plain.json")
    c.ok("fit", "w.csv", "-x", "x1,x2", "-y", "y", "--weights", "w", "--summary-json", "unit.json")
    a, b = json.load(open(c.path("plain.json"))), json.load(open(c.path("unit.json")))
    check(a["criterion"] == "gcv" and a["lambda"] == b["lambda"] and a["gcv"] == b["gcv"], "unit weights %s %s" % (a, b))
    out = c.ok("fit", "w.csv", "-x", "x1,x2", "-y", "y", "--weights", "w", "--method", "reml",
               "--summary-json", "reml.json")
    r = json.load(open(c.path("reml.json")))
    check(r["criterion"] == "reml" and "reml" in r["summary"]["chosen"] and "reml" in r["grid"][0],
          "reml summary %s" % r)
    check(report_value(out, "criterion") == "REML" and "REML grid" in out, "report %s" % out)
    with open(c.path("bad.csv"), "w", newline="") as fh:
        csv.writer(fh).writerows([rows[0] + ["w"]] + [r + ["-1" if i == 4 else "2"] for i, r in enumerate(rows[1:])])
    c.fails(["weight row 5 is not positive (-1)"], "fit", "bad.csv", "-x", "x1,x2", "-y", "y", "--weights", "w")
    c.ok("fit", "w.csv", "-x", "x1,x2", "-y", "y", "--weights", "w", "--method", "reml", "--knots", "10")
    c.fails(["--method"], "fit", "data.csv", "-y", "y", "--method", "aic")


def case_reml_picture(c):
    """--method reml --plot: the picture's title and axis name REML, and its
    axis is linear (REML values are negative here): the curve's heights are
    an affine function of the grid's REML values."""
    import json
    data_2d(c.path("data.csv"))
    c.ok("fit", "data.csv", "-y", "y", "--method", "reml", "--grid", "12", "--plot", "r.svg",
         "--summary-json", "r.json")
    grid = [row["reml"] for row in json.load(open(c.path("r.json")))["grid"]]
    root = parse_svg(c.path("r.svg"))
    t = svg_texts(root)
    check(t["title"].startswith("REML of") and t["y-label"] == "REML", "REML labels %s" % t)
    check(min(grid) < 0, "REML values %s" % grid)
    ys = [p[1] for p in polyline_points(root, "gcv-curve")]
    check(len(ys) == len(grid) == 12, "curve of %d points, grid of %d" % (len(ys), len(grid)))
    lo, hi = grid.index(min(grid)), grid.index(max(grid))
    slope = (ys[hi] - ys[lo]) / (grid[hi] - grid[lo])
    check(slope < 0, "larger values are not drawn higher")
    span = abs(ys[hi] - ys[lo])
    check(all(abs(ys[lo] + slope * (v - grid[lo]) - y) <= 1e-3 * span + 0.02 for v, y in zip(grid, ys)),
          "the REML axis is not linear: %s against %s" % (ys, grid))



def wide_units(path, n, seed, na_every=0, d=2):
    """n rows of a surface in miles (0 to 2000) and hours (0 to 3), with a
    covariate and weights; every na_every-th response missing."""
    rng = random.Random(seed)
    lines = ["miles,hours,z,w,y"] if d == 2 else ["miles,z,w,y"]
    for i in range(n):
        a, b = 2000 * rng.random(), 3 * rng.random()
        y = surface(a / 2000, b / 3) + 0.3 * (a > 1000) + 0.1 * rng.gauss(0, 1)
        ys = "NA" if na_every and i % na_every == 7 else "%.6f" % y
        pt = "%.4f,%.5f" % (a, b) if d == 2 else "%.4f" % a
        lines.append("%s,%.4f,%.3f,%s" % (pt, rng.random(), 0.5 + rng.random(), ys))
    write(path, "\n".join(lines) + "\n")
    return lines


def run_piped(c, path, *args):
    """The tool reading the data through a pipe (/dev/stdin): the fit that
    holds every row."""
    cat = subprocess.Popen(["cat", c.path(path)], stdout=subprocess.PIPE)
    p = subprocess.run([c.tool, "fit", "/dev/stdin"] + list(args), cwd=c.dir, stdin=cat.stdout,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    cat.stdout.close()
    cat.wait()
    check(p.returncode == 0 and p.stderr == "", "piped: exit %d, %r" % (p.returncode, p.stderr))
    return p.stdout


def summary_numbers(path):
    s = json.load(open(path))
    for k in ["data", "predictions", "prediction_se"]:
        s.pop(k, None)
    return s


def case_threads(c):
    """--threads reaches the fits: a full-rank fit on two OpenBLAS threads
    chooses lambda as on one (to rounding), a low-rank fit on 3 threads of
    its own as on one (to rounding), and a negative count is refused."""
    import json
    data_2d(c.path("data.csv"))
    for extra in ([], ["--knots", "20"]):
        c.ok("fit", "data.csv", "--threads", "1", "--summary-json", "one.json", *extra)
        c.ok("fit", "data.csv", "--threads", "3", "--summary-json", "three.json", *extra)
        a, b = json.load(open(c.path("one.json"))), json.load(open(c.path("three.json")))
        check(abs(a["lambda"] / b["lambda"] - 1.0) < 1e-6, "%s: lambda %r vs %r" % (extra, a["lambda"], b["lambda"]))
    c.fails(["--threads -1", "0 (chosen by the size)"], "fit", "data.csv", "--threads", "-1")


def case_lowrank_streamed(c):
    """A data file fitted in passes (sample, fold, figures; never every row
    in memory) gives the fit of every row held at once, bit for bit: the
    same summary (lambda, criterion, RSS, R^2 with and without weights,
    grid) as the data read through a pipe, and -o's fitted values and
    standard errors equal to the piped fit's predictions at the same rows.
    More rows than one fold, rows left out."""
    lines = wide_units(c.path("d.csv"), 70000, 31, na_every=9000)
    kept = [l for l in lines[1:] if not l.endswith(",NA")]
    write(c.path("at.csv"), "miles,hours,z\n" + "".join(",".join(l.split(",")[:3]) + "\n" for l in kept))
    for extra in [[], ["--cov", "z"], ["--weights", "w"], ["--cov", "z", "--weights", "w", "--method", "reml"]]:
        common = ["-x", "miles,hours", "-y", "y", "--na", "omit", "--knots", "40"] + extra
        out = c.ok("fit", "d.csv", *common, "--summary-json", "s1.json", "-o", "o1.csv")
        check("rows left out (missing)" in out and "8 of 70000" in out, out)
        run_piped(c, "d.csv", *common, "--summary-json", "s2.json", "--predict", "at.csv", "--predict-out", "p2.csv")
        check(summary_numbers(c.path("s1.json")) == summary_numbers(c.path("s2.json")), "summaries differ %s" % extra)
        rows = read_csv(c.path("o1.csv"))
        check(len(rows) == 70001 and rows[8][-1] == "NA", "rows of -o")
        fitted = [r[-2] for r in rows[1:] if r[-2] != "NA"]
        pred = [r[-1] for r in read_csv(c.path("p2.csv"))[1:]]
        check(fitted == pred, "fitted values differ from the piped fit %s" % extra)
    # The ranges of the fold start where the first pass found their rows:
    # CRLF line ends, blank lines and quoted fields holding line breaks
    # before them change nothing.
    rng = random.Random(39)
    rows = ["label,x1,x2,y"]
    for i in range(40000):
        a, b = rng.random(), rng.random()
        label = '"two\r\nlines, ""quoted"""' if i % 997 == 3 else "r%d" % i
        rows.append("%s,%.6f,%.6f,%.6f" % (label, a, b, surface(a, b) + 0.1 * rng.gauss(0, 1)))
        if i % 5000 == 11:
            rows.append("")
    write(c.path("forms.csv"), "\r\n".join(rows) + "\r\n")
    common = ["-x", "x1,x2", "-y", "y", "--knots", "30"]
    c.ok("fit", "forms.csv", *common, "--summary-json", "f1.json", "-o", "f_out.csv")
    run_piped(c, "forms.csv", *common, "--summary-json", "f2.json")
    check(summary_numbers(c.path("f1.json")) == summary_numbers(c.path("f2.json")), "summaries differ (forms)")
    check(read_csv(c.path("f_out.csv"))[4][0] == "two\r\nlines, \"quoted\"", "quoted field as written")
    # With the hat pass: the standard errors of -o are those at the same
    # points of the piped fit, and the summary the same.
    common = ["-x", "miles,hours", "-y", "y", "--na", "omit", "--knots", "40", "--cov", "z", "--se"]
    c.ok("fit", "d.csv", *common, "--summary-json", "s1.json", "-o", "o1.csv")
    run_piped(c, "d.csv", *common, "--summary-json", "s2.json", "--predict", "at.csv", "--predict-out", "p2.csv")
    check(summary_numbers(c.path("s1.json")) == summary_numbers(c.path("s2.json")), "summaries differ with --se")
    se = [r[-1] for r in read_csv(c.path("o1.csv"))[1:] if r[-1] != "NA"]
    check(se == [r[-1] for r in read_csv(c.path("p2.csv"))[1:]], "standard errors differ from the piped fit")
    hat = [float(r[-2]) for r in read_csv(c.path("o1.csv"))[1:] if r[-2] != "NA"]
    edf = json.load(open(c.path("s1.json")))["edf"]
    check(abs(sum(hat) - edf) <= 1e-6 * edf, "the hat values sum to %g, edf %g" % (sum(hat), edf))


def case_knot_rule(c):
    """--knot-rule and --seed reach the fit and its reports: the seed draws
    the sample (another seed, other knots and lambda; the same seed, the
    same fit), farthest_point is the space-filling rule, and both are
    named in the report and the summary."""
    # More rows than the sample of the density rule (20,000), which holds
    # every row of a smaller file, whatever the seed.
    wide_units(c.path("d.csv"), 24000, 32)
    common = ["-x", "miles,hours", "-y", "y", "--knots", "25"]

    def fit(name, *extra):
        out = c.ok("fit", "d.csv", *common, "--summary-json", name, *extra)
        return out, json.load(open(c.path(name)))

    out0, s0 = fit("a.json")
    check("chosen from the design points (density rule, seed 0)" in out0, out0)
    check(s0["knot_rule"] == "density" and s0["seed"] == 0 and s0["knots"] == 25, "summary %s" % s0)
    fit("b.json", "--seed", "0", "--knot-rule", "density")
    check(summary_numbers(c.path("a.json")) == summary_numbers(c.path("b.json")), "the default is not seed 0")
    big = "18446744073709551615"
    out1, s1 = fit("c.json", "--seed", big)
    check(s1["seed"] == int(big) and "seed " + big in out1, "seed %s" % s1["seed"])
    check(s1["lambda"] != s0["lambda"] and s1["rss"] != s0["rss"], "another seed, the same fit")
    _, s1b = fit("d.json", "--seed", big)
    check(s1b["lambda"] == s1["lambda"], "the same seed, another fit")
    out2, s2 = fit("e.json", "--knot-rule", "farthest_point")
    check("(farthest_point rule)" in out2 and s2["knot_rule"] == "farthest_point" and "seed" not in s2, out2)
    check(s2["lambda"] != s0["lambda"], "farthest_point gave the density rule's fit")


def case_bad_knot_rule(c):
    wide_units(c.path("d.csv"), 200, 34)
    common = ["fit", "d.csv", "-x", "miles,hours", "-y", "y"]
    # A weight that is not positive, past the first blocks of rows: its line.
    lines = wide_units(c.path("w.csv"), 9000, 38)
    fields = lines[8500].split(",")
    lines[8500] = ",".join(fields[:3] + ["0"] + fields[4:])
    write(c.path("w.csv"), "\n".join(lines) + "\n")
    c.fails(["w.csv: line 8501, column 4 ('w')", "greater than 0"], "fit", "w.csv", "-x", "miles,hours", "-y", "y",
            "--weights", "w", "--knots", "20")
    write(c.path("k.csv"), "miles,hours\n0,0\n1000,0\n0,2\n1000,2\n500,1\n")
    for args, needles in [
            (["--knots", "20", "--knot-rule", "random"], ["--knot-rule random", "density", "farthest_point"]),
            (["--knots", "20", "--seed", "-1"], ["--seed -1", "unsigned 64-bit integer"]),
            (["--knots", "20", "--seed", "1.5"], ["--seed 1.5", "unsigned 64-bit integer"]),
            (["--knots", "20", "--seed", "18446744073709551616"], ["unsigned 64-bit integer, 0 to 18446744073709551615"]),
            (["--knots", "20", "--seed", ""], ["unsigned 64-bit integer"]),
            (["--seed", "3"], ["--seed", "give --knots K"]),
            (["--knot-rule", "density"], ["--knot-rule", "give --knots K"]),
            (["--knots-file", "k.csv", "--seed", "3"], ["--seed", "--knots-file gives them"]),
            (["--knots", "20", "--knot-rule", "farthest_point", "--seed", "3"], ["farthest_point takes no seed"])]:
        c.fails(needles, *common, *args)


def data_circles(path):
    return [(el.get("cx"), el.get("cy")) for el in svg_group(parse_svg(path), "data").iter(SVG + "circle")]


def case_bounded_plot(c):
    """Pictures of many rows draw a bounded sample of them, the same rows
    however the data are read (the file in passes, a pipe held whole); the
    1-D panel's points and band likewise; the surface map of coordinates in
    different units fills a square panel, and --equal-aspect keeps the
    units' scales."""
    wide_units(c.path("d.csv"), 26000, 35)
    common = ["-x", "miles,hours", "-y", "y", "--knots", "30"]
    c.ok("fit", "d.csv", *common, "--plot", "p.svg")
    dots = data_circles(c.path("p-surface.svg"))
    check(len(dots) == 20000, "%d data points drawn" % len(dots))
    check(os.path.getsize(c.path("p-surface.svg")) < 5e6, "surface SVG of %d bytes" % os.path.getsize(c.path("p-surface.svg")))
    run_piped(c, "d.csv", *common, "--surface", "q.svg")
    check(data_circles(c.path("q.svg")) == dots, "the pipe draws other rows")
    root = parse_svg(c.path("q.svg"))
    area = [el for el in root.iter(SVG + "rect") if el.get("id") == "plot-area"][0]
    check(float(area.get("width")) == float(area.get("height")), "panel %s by %s" % (area.get("width"), area.get("height")))
    c.ok("fit", "d.csv", *common, "--surface", "e.svg", "--equal-aspect")
    area = [el for el in parse_svg(c.path("e.svg")).iter(SVG + "rect") if el.get("id") == "plot-area"][0]
    w, h = float(area.get("width")), float(area.get("height"))
    check(w == 440 and h < 21, "equal scales of miles and hours: %g by %g" % (w, h))
    # A band across the box in miles and hours: on the square panel the
    # mask distance is measured with both coordinates scaled to the longer
    # side's range, so the cells far from the band are left out and every
    # cell drawn lies near it.
    rng = random.Random(37)
    band = []
    while len(band) < 300:
        u, v = rng.random(), rng.random()
        if abs(u - v) < 0.15:
            band.append((2000 * u, 3 * v))
    write(c.path("band.csv"), "miles,hours,y\n" + "".join("%.3f,%.5f,%.4f\n" % (a, b, a / 1000 + b) for a, b in band))
    c.ok("fit", "band.csv", "-y", "y", "--knots", "30", "--surface", "b.svg")
    root = parse_svg(c.path("b.svg"))
    area = [el for el in root.iter(SVG + "rect") if el.get("id") == "plot-area"][0]
    g = svg_group(root, "surface")
    dist, masked = float(g.get("data-mask-distance")), int(g.get("data-masked"))
    check(masked > 0.4 * int(g.get("data-cells")), "only %d cells masked" % masked)
    x0, x1 = float(area.get("data-x0")), float(area.get("data-x1"))
    y0, y1 = float(area.get("data-y0")), float(area.get("data-y1"))
    side, px = max(x1 - x0, y1 - y0), float(area.get("width"))
    for el in g.iter(SVG + "rect"):
        u = (float(el.get("x")) - float(area.get("x")) + float(el.get("width")) / 2) / px
        v = 1 - (float(el.get("y")) - float(area.get("y")) + float(el.get("height")) / 2) / px
        near = min(math.hypot(u * side - (a - x0) / (x1 - x0) * side, v * side - (b - y0) / (y1 - y0) * side)
                   for a, b in band)
        check(near <= dist + 0.01 * side, "a cell %g from the data is drawn (distance %g)" % (near, dist))
    # One coordinate with a covariate: points, fitted values and band at
    # the rows drawn.
    wide_units(c.path("t.csv"), 26000, 36, d=1)
    c.ok("fit", "t.csv", "-x", "miles", "-y", "y", "--cov", "z", "--knots", "20", "--plot", "t.svg", "--se",
         "-o", "t_out.csv")
    root = parse_svg(c.path("t.svg"))
    dots = [el for g in root.iter(SVG + "g") if g.get("id") == "data" for el in g.iter(SVG + "circle")]
    band = [el for el in root.iter(SVG + "polygon") if el.get("id") == "band"]
    check(len(dots) == 20000 and len(band[0].get("points").split()) == 40000, "1-D panel of %d points" % len(dots))


CASES = {name[5:]: fn for name, fn in globals().items() if name.startswith("case_")}


def main():
    tool, workdir, name = sys.argv[1:4]
    if name == "--list":
        print(";".join(sorted(CASES)))
        return 0
    CASES[name](Case(os.path.abspath(tool), os.path.abspath(workdir), name))
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
