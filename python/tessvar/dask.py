"""The low-rank thin plate fit on a Dask cluster (or Dask's default
scheduler), for rows that are partitioned already or do not fit on one
machine.

    import dask.array as da, tessvar.dask
    fit = tessvar.dask.tps_lowrank(points, y, knots=400, client=client)
    fit.lambda_, fit.edf, fit.gcv; print(fit)
    fit.predict(new_points)             # a Dask array for a Dask array

How it runs:
- points, y and covariates are Dask arrays chunked by rows (the columns
  of a chunk whole; they are rechunked so if not), or a Dask DataFrame by
  column names (data=, or Dask DataFrames and Series themselves).  The
  partitions of y and covariates are aligned with those of points.
- knots: an array of knot points, or a count chosen by knot_rule.  The
  default rule, "density", chooses exactly the knots tessvar.tps_lowrank
  chooses from the same rows, seed and count (and so, at one lambda, the
  same fit to rounding): each partition computes the keys of its rows
  with tessvar.knot_sample_keys(seed, its first row among all rows, its
  length) and keeps the S = tessvar.knot_sample_size(n, knots, sample)
  rows of its smallest keys; the client keeps the S smallest of those,
  the single-machine sample, and calls tessvar.knots_from_sample.  Only
  O(S) points per partition travel.  "farthest_point" runs farthest-point
  selection over a sample of about `sample` rows, which is deterministic
  for a seed and does not depend on the chunking (row j, counted from 0
  over all partitions, is in it when the SplitMix64 hash of j, offset by
  the hash of the seed, falls below sample / n of the hash's range; all
  rows when n <= sample): the rule of earlier releases, which over every
  row would need all of them on one machine, so it is not the
  single-machine fit's choice when n > sample.  A DataFrame's partition
  lengths are computed first for either rule.
- progress=True shows the passes as they run: Dask's ProgressBar (on
  stderr) on a local scheduler, distributed.progress (on stdout) with a
  client.  None: on when stderr is a terminal and there are at least
  200,000 rows.
- The KnotBasis is made on the client and travels in the task graph (one
  node that the compression tasks of every partition take), as does the
  fit the second pass needs, both pickled as the library's bytes: nothing
  is scattered, so losing workers -- every one of them at once included --
  costs the scheduler a recomputation of what they held, never the fit.
  Each partition is compressed on the workers by KnotBasis.compress; the
  compressions (bytes again) combine in a tree (split_every at a node) by
  Compression.combine; the small fit runs on the client (KnotBasis.fit).  The client holds O(p^2) numbers, whatever the number
  of rows.
- weights (a Dask array or Series aligned with the rows, or a column
  name of data) travel with their rows: each partition folds its rows
  scaled by sqrt(w_i), and the hat pass gives h_i = w_i x_i'(G'G)^-1 x_i
  and se_i = sqrt(sigma2 h_i / w_i), the single-machine weighted fit's.
- fitted (and, with hat=True, hat and se) are Dask arrays aligned with
  the rows: computing them is the second distributed pass.  y, weights
  and residuals are Dask arrays too.  With hat=True,
  fit.predict(x, return_std=True) gives standard errors at new points
  (Dask arrays for a Dask array x).
- Bad input in a partition (a value that is not finite, a wrong number of
  columns, partitions of different lengths) raises an error naming the
  partition (its block index, from 0); the library's message names the row
  within it and the column (counted from 1).
"""

import sys

import dask
import dask.array as da
import numpy as np

from ._convert import as_int as _as_int, refuse_complex as _refuse_complex
from ._core import DEFAULT_NGRID, TessvarError
from ._lowrank import (DEFAULT_BLOCK, DEFAULT_KNOT_SAMPLE, DEFAULT_NKNOT, PROGRESS_ROWS,
                       KnotBasis, _knot_rule, _seed, choose_knots, knot_sample_keys,
                       knot_sample_size, knots_from_sample)

__all__ = ["tps_lowrank", "predict", "sample_rows", "DEFAULT_SAMPLE"]

# The least number of rows of the sample the knots are chosen from (the
# density rule samples max(sample, 10 knots) rows, as on one machine).
DEFAULT_SAMPLE = DEFAULT_KNOT_SAMPLE
DEFAULT_SPLIT_EVERY = 8  # compressions combined at one node of the tree

_MASK = (1 << 64) - 1
_GOLDEN = 0x9E3779B97F4A7C15


def _splitmix(z):
    """SplitMix64's output function on uint64 values (wrapping arithmetic)."""
    z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
    z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
    return z ^ (z >> np.uint64(31))


def _seed_offset(seed):
    s = (int(seed) * _GOLDEN + _GOLDEN) & _MASK
    return int(_splitmix(np.array([s], dtype=np.uint64))[0])


def sample_rows(start, count, n, seed=0, sample=DEFAULT_SAMPLE):
    """Which of the rows start .. start+count-1 (of n in all) are in the
    farthest_point rule's sample for `seed`: a boolean mask (all True when
    n <= sample)."""
    if n <= sample:
        return np.ones(count, dtype=bool)
    j = np.arange(start, start + count, dtype=np.uint64)
    with np.errstate(over="ignore"):
        z = _splitmix(j * np.uint64(_GOLDEN) + np.uint64(_seed_offset(seed)))
    return z < np.uint64((int(sample) << 64) // int(n))


# ---------------------------------------------------------------------------
# Inputs as aligned lists of partitions
# ---------------------------------------------------------------------------

def _is_frame(a):
    """A Dask DataFrame or Series (without importing dask.dataframe)."""
    return not isinstance(a, da.Array) and hasattr(a, "divisions") and hasattr(a, "to_delayed")


def _refuse_complex_columns(a, what):
    """A complex collection is refused by its dtypes, known without
    computing it (a cast to double would drop the imaginary parts)."""
    dtypes = [a.dtype] if hasattr(a, "dtype") else list(getattr(a, "dtypes", []))
    if any(getattr(t, "kind", None) == "c" for t in dtypes):
        raise TypeError("%s must be real: it holds complex values, whose imaginary parts "
                        "would be dropped; pass the real part explicitly" % what)


class _Input:
    """One argument as partitions: `parts` (delayed blocks), `names` (the
    column names of a table, or None)."""

    def __init__(self, parts, names, lengths):
        self.parts, self.names, self.lengths = parts, names, lengths


def _as_input(a, what, data, like=None):
    if a is None:
        return None
    if isinstance(a, str) or (isinstance(a, (list, tuple)) and a
                              and all(isinstance(c, str) for c in a)):
        if data is None:
            raise TypeError("%s is given by column name: pass the Dask DataFrame as data=" % what)
        names = [a] if isinstance(a, str) else list(a)
        missing = [c for c in names if c not in data.columns]
        if missing:
            raise ValueError("%s: no column %s among the columns %s"
                             % (what, ", ".join(map(repr, missing)),
                                ", ".join(map(repr, data.columns))))
        a = data[names]
    if _is_frame(a):
        _refuse_complex_columns(a, what)
        names = list(a.columns) if hasattr(a, "columns") else [a.name]
        return _Input(list(a.to_delayed()), names, None)
    if not isinstance(a, da.Array):
        if like is None or any(np.isnan(c) for c in like.lengths or [np.nan]):
            raise TypeError("%s must be a Dask array or a Dask DataFrame (or, with points "
                            "of known chunks, a NumPy array)" % what)
        a = np.asarray(a)
        a = da.from_array(a, chunks=(tuple(like.lengths),) + a.shape[1:])
    _refuse_complex_columns(a, what)
    if a.ndim not in (1, 2):
        raise ValueError("%s must be a vector or a matrix, not %d-dimensional" % (what, a.ndim))
    if a.ndim == 2 and a.numblocks[1] > 1:
        a = a.rechunk({1: -1})
    if like is not None and like.lengths is not None and a.chunks[0] != tuple(like.lengths) \
            and not any(np.isnan(a.chunks[0])) and a.shape[0] == sum(like.lengths):
        a = a.rechunk({0: tuple(like.lengths)})
    parts = list(a.to_delayed().reshape(-1))
    return _Input(parts, None, list(a.chunks[0]))


def _partition_lengths(inp):
    if inp.lengths is not None and not any(np.isnan(inp.lengths)):
        return [int(c) for c in inp.lengths]
    lengths = dask.compute(*[dask.delayed(len)(p) for p in inp.parts])
    inp.lengths = [int(c) for c in lengths]
    return inp.lengths


# ---------------------------------------------------------------------------
# The tasks (run on the workers)
# ---------------------------------------------------------------------------

def _in_partition(exc, index):
    """The error of a partition's rows, saying which partition."""
    if isinstance(exc, TessvarError):
        out = TessvarError(exc.routine, exc.code,
                           "partition %d (block index %d): %s" % (index, index, exc.sentence))
        out.__dict__.update({k: v for k, v in exc.__dict__.items()
                             if k not in ("routine", "code", "sentence")})
    else:
        out = type(exc)("partition %d (block index %d): %s" % (index, index, exc))
    out.partition = index
    return out


def _block(a, what, index, ncol=None, nrow=None):
    """A partition's block as a float array, its columns (and rows) checked."""
    try:
        _refuse_complex(a, what)
    except TypeError as exc:
        raise _in_partition(exc, index)
    try:
        m = np.asarray(a, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise _in_partition(TypeError("%s must be numeric: %s" % (what, exc)), index)
    if m.ndim == 1:
        m = m.reshape(-1, 1)
    if ncol is not None and (m.ndim != 2 or m.shape[1] != ncol):
        raise _in_partition(ValueError("%s has %d columns, expected %d"
                                       % (what, m.shape[1] if m.ndim == 2 else 0, ncol)), index)
    if nrow is not None and m.shape[0] != nrow:
        raise _in_partition(ValueError("%s has %d rows, points %d" % (what, m.shape[0], nrow)),
                            index)
    return m


def _blocks(index, pts, y, cov, d, ncov, w=None):
    pts = _block(pts, "points", index, d)
    n = pts.shape[0]
    y = None if y is None else _block(y, "y", index, 1, n)[:, 0]
    cov = None if cov is None else _block(cov, "covariates", index, ncov, n)
    w = None if w is None else _block(w, "weights", index, 1, n)[:, 0]
    return pts, y, cov, w


def _compress_part(basis, index, pts, y, cov, d, ncov, block, w=None):
    pts, y, cov, w = _blocks(index, pts, y, cov, d, ncov, w)
    try:
        return basis.compress(pts, y, cov, block, weights=w)
    except (TessvarError, ValueError) as exc:
        raise _in_partition(exc, index)


def _combine_all(*comps):
    out = comps[0]
    for c in comps[1:]:
        out = out.combine(c)
    return out


def _sample_part(index, pts, start, n, seed, sample, d):
    pts = _block(pts, "points", index, d)
    keep = sample_rows(start, pts.shape[0], n, seed, sample)
    rows = np.nonzero(keep)[0]
    return pts[rows], np.full(rows.shape[0], index), rows, None


def _smallest(keys, size):
    """The positions of the `size` smallest keys, in key order (the keys
    of distinct rows are distinct)."""
    if keys.shape[0] > size:
        part = np.argpartition(keys, size - 1)[:size]
        return part[np.argsort(keys[part], kind="stable")]
    return np.argsort(keys, kind="stable")


def _density_part(index, pts, start, seed, size, d):
    """A partition's share of the density rule's sample: its rows of the
    `size` smallest keys (the sample's rows of this partition are among
    them), with their keys."""
    pts = _block(pts, "points", index, d)
    keys = knot_sample_keys(seed, start, pts.shape[0])
    rows = _smallest(keys, size)
    return pts[rows], np.full(rows.shape[0], index), rows, keys[rows]


def _hat_part(fit, index, pts, y, cov, d, ncov, block, w=None):
    """Fitted values, hat diagonal and standard errors of a partition's
    rows.  With weights the rows of the problem are sqrt(w_i) x_i', so
    h_i = w_i x_i'(G'G)^-1 x_i and se_i = sqrt(sigma2 h_i / w_i), the rule
    of the single-machine weighted fit."""
    pts, y, cov, w = _blocks(index, pts, y, cov, d, ncov, w)
    try:
        fitted, hat, se = fit.hat_pass(pts, cov, block=block)
    except (TessvarError, ValueError) as exc:
        raise _in_partition(exc, index)
    if w is not None:
        hat = hat * w
        se = np.sqrt(fit.sigma2 * np.maximum(0.0, hat) / w)
    return fitted, hat, se


def _predict_part(fit, index, pts, cov, d, ncov):
    pts = _block(pts, "points", index, d)
    cov = None if cov is None else _block(cov, "covariates", index, ncov, pts.shape[0])
    try:
        return fit._c.predict(pts, cov)
    except (TessvarError, ValueError) as exc:
        raise _in_partition(exc, index)


def _predict_chunk(x, *rest, fit=None, std=False):
    cov = rest[0] if rest else None
    pts = np.asarray(x, dtype=np.float64).reshape(x.shape[0], -1)
    cov = None if cov is None else np.asarray(cov, dtype=np.float64).reshape(cov.shape[0], -1)
    return fit._c.predict_se(pts, cov) if std else fit._c.predict(pts, cov)


# ---------------------------------------------------------------------------
# Running
# ---------------------------------------------------------------------------

def _compute(client, *objs, progress=False):
    if client is not None:
        futures = client.compute(list(objs))
        if progress:
            from distributed import progress as show
            show(futures)
        return client.gather(futures)
    if progress:
        from dask.diagnostics import ProgressBar
        with ProgressBar(out=sys.stderr):
            return dask.compute(*objs)
    return dask.compute(*objs)


def _show_progress(progress, n):
    """progress= of the fit: None (on when stderr is a terminal and there
    are at least PROGRESS_ROWS rows), True or False."""
    if progress is None:
        tty = getattr(sys.stderr, "isatty", None)
        return n >= PROGRESS_ROWS and tty is not None and bool(tty())
    if not isinstance(progress, (bool, np.bool_)):
        raise TypeError("progress must be None, True or False")
    return bool(progress)


def _tree(parts, split_every):
    level = list(parts)
    while len(level) > 1:
        level = [dask.delayed(_combine_all)(*level[i:i + split_every])
                 for i in range(0, len(level), split_every)]
    return level[0]


def _choose(pts_in, lengths, nknot, rule, seed, sample, d, client, progress):
    n = sum(lengths)
    starts = np.concatenate([[0], np.cumsum(lengths)[:-1]]).astype(int)
    if rule == "density":
        size = knot_sample_size(n, nknot, sample)
        tasks = [dask.delayed(_density_part)(i, p, int(s), seed, size, d)
                 for i, (p, s) in enumerate(zip(pts_in.parts, starts))]
    else:
        tasks = [dask.delayed(_sample_part)(i, p, int(s), n, seed, sample, d)
                 for i, (p, s) in enumerate(zip(pts_in.parts, starts))]
    got = _compute(client, *tasks, progress=progress)
    spts = np.vstack([g[0] for g in got]) if got else np.zeros((0, d))
    spart = np.concatenate([g[1] for g in got])
    srow = np.concatenate([g[2] for g in got])
    if rule == "density":
        # The sample of all the rows: the smallest keys of the union.
        keep = _smallest(np.concatenate([g[3] for g in got]), size)
        spts, spart, srow = spts[keep], spart[keep], srow[keep]
    finite = np.isfinite(spts).all(axis=1)
    if not finite.all():
        r = int(np.nonzero(~finite)[0][0])
        c = int(np.nonzero(~np.isfinite(spts[r]))[0][0])
        name = pts_in.names[c] if pts_in.names else c
        raise ValueError("partition %d (block index %d): points: row %d, column %r is not finite"
                         % (spart[r], spart[r], srow[r], name))
    if rule == "density":
        return knots_from_sample(spts, nknot)
    return choose_knots(spts, nknot, "farthest_point")


def tps_lowrank(points, y, knots=DEFAULT_NKNOT, covariates=None, m=None, client=None,
                seed=0, sample=DEFAULT_SAMPLE, hat=False, *, data=None,
                block=DEFAULT_BLOCK, ngrid=DEFAULT_NGRID, lnlim=None,
                split_every=DEFAULT_SPLIT_EVERY, minimal_path=False, method="gcv",
                weights=None, knot_rule="density", progress=None):
    """Low-rank thin plate smoothing spline of order m (None: the default
    order) through the rows of Dask collections: points (n x d, or n for
    d = 1), y (n), covariates (n x ncov, or None); or, with data= a Dask
    DataFrame, their column names.  knots: a count (default 200) or an
    array of knot points.  A count is chosen by knot_rule: "density" (the
    default) gives the knots of tessvar.tps_lowrank for the same rows,
    count and seed (0 <= seed < 2**64), from a sample of max(sample, 10
    knots) rows; "farthest_point" runs farthest-point selection over a
    sample of about `sample` rows drawn for `seed` (see the module's text).
    client: a dask.distributed.Client to run on (None: Dask's default
    scheduler).  progress: True shows each pass (Dask's ProgressBar on
    stderr without a client, distributed.progress with one), None when
    stderr is a terminal and there are at least 200,000 rows.
    hat=True keeps the factor for the hat diagonal, and fit.hat and fit.se
    are Dask arrays of the second pass.  block, ngrid, lnlim as for
    tessvar.tps_lowrank; split_every: compressions combined at one node of
    the reduction tree; minimal_path and method ("gcv", "reml", "ml") as for
    tessvar.tps.  weights: observation weights (precisions, finite and
    > 0) aligned with the rows, a Dask array or Series or a column name of
    data; each partition is compressed with its weights, and hat and se
    follow the single-machine weighted fit (h_i scaled by w_i, se_i =
    sqrt(sigma2 h_i / w_i)).  Returns a LowRankTpsFit (see the module's
    text for which of its fields are Dask arrays)."""
    pts_in = _as_input(points, "points", data)
    if pts_in is None:
        raise TypeError("points are required")
    lengths = _partition_lengths(pts_in)
    if not lengths or sum(lengths) == 0:
        raise ValueError("points has no rows")
    y_in = _as_input(y, "y", data, like=pts_in)
    if y_in is None:
        raise TypeError("y is required")
    cov_in = _as_input(covariates, "covariates", data, like=pts_in)
    w_in = _as_input(weights, "weights", data, like=pts_in)
    for inp, what in ((y_in, "y"), (cov_in, "covariates"), (w_in, "weights")):
        if inp is not None and len(inp.parts) != len(pts_in.parts):
            raise ValueError("%s has %d partitions, points %d: give them the same partitions"
                             % (what, len(inp.parts), len(pts_in.parts)))
    d = _columns_of(points, pts_in, data)
    ncov = 0 if cov_in is None else _columns_of(covariates, cov_in, data)
    knot_rule, seed = _knot_rule(knot_rule), _seed(seed)
    show = _show_progress(progress, sum(lengths))
    block = _as_int(block, "block")
    split_every = max(2, _as_int(split_every, "split_every"))
    if np.ndim(knots) == 0:
        nknot = _as_int(knots, "knots")
        if nknot < 1:
            raise ValueError("knots must be at least 1, or an array of knot points")
        knots = _choose(pts_in, lengths, nknot, knot_rule, seed, _as_int(sample, "sample"), d,
                        client, show)
    basis = KnotBasis(knots, m)
    if basis.d != d:
        raise ValueError("the knots have %d coordinates, points %d" % (basis.d, d))
    # The basis is a node of the task graph, not data scattered to the
    # workers: the scheduler computes it again wherever it is needed when
    # the workers that held it are lost, every one of them included.
    basis_ref = dask.delayed(basis)
    cparts = [None] * len(pts_in.parts) if cov_in is None else cov_in.parts
    wparts = [None] * len(pts_in.parts) if w_in is None else w_in.parts
    comps = [dask.delayed(_compress_part)(basis_ref, i, p, yp, cp, d, ncov, block, wp)
             for i, (p, yp, cp, wp) in enumerate(zip(pts_in.parts, y_in.parts, cparts, wparts))]
    comp, = _compute(client, _tree(comps, split_every), progress=show)
    fit = basis.fit(comp, hat=hat, ngrid=ngrid, lnlim=lnlim, minimal_path=minimal_path,
                    names=(pts_in.names, None if cov_in is None else cov_in.names),
                    method=method)
    fit.compression = comp
    light = fit._light()
    y_arr = [da.from_delayed(dask.delayed(_block)(yp, "y", i, 1, n)[:, 0], shape=(n,),
                             dtype=np.float64)
             for i, (yp, n) in enumerate(zip(y_in.parts, lengths))]
    fit.y = da.concatenate(y_arr)
    if w_in is not None:
        fit.weights = da.concatenate([
            da.from_delayed(dask.delayed(_block)(wp, "weights", i, 1, n)[:, 0], shape=(n,),
                            dtype=np.float64)
            for i, (wp, n) in enumerate(zip(w_in.parts, lengths))])
    if hat:
        ref = dask.delayed(light)  # in the graph, as the basis
        res = [dask.delayed(_hat_part, nout=3)(ref, i, p, yp, cp, d, ncov, block, wp)
               for i, (p, yp, cp, wp) in enumerate(zip(pts_in.parts, y_in.parts, cparts,
                                                       wparts))]

        def column(k):
            return da.concatenate([da.from_delayed(r[k], shape=(n,), dtype=np.float64)
                                   for r, n in zip(res, lengths)])
        fit.fitted, fit.hat, fit.se = column(0), column(1), column(2)
    else:
        small = _predictor(fit)
        fit.fitted = da.concatenate([
            da.from_delayed(dask.delayed(_predict_part)(small, i, p, cp, d, ncov), shape=(n,),
                            dtype=np.float64)
            for i, (p, cp, n) in enumerate(zip(pts_in.parts, cparts, lengths))])
        fit.hat = None
    return fit


def _columns_of(a, inp, data):
    """The number of columns of an argument, from its names or its shape."""
    if inp.names is not None:
        return len(inp.names)
    if isinstance(a, da.Array):
        return 1 if a.ndim == 1 else int(a.shape[1])
    a = np.asarray(a)
    return 1 if a.ndim == 1 else int(a.shape[1])


def _predictor(fit):
    """What prediction needs of a fit: no rows."""
    return fit._light()


def predict(fit, x, cov=None, return_std=False):
    """The fit's values at the rows of a Dask array x (n x d, or n for
    d = 1; a Dask DataFrame is read by the fit's column names) with the
    covariates cov at them (a Dask array or DataFrame): a Dask array, one
    value per row, computed chunk by chunk where the chunks are.  With
    return_std, (mean, std): std the posterior standard errors at the rows
    (LowRankTpsFit.predict's, a fit with hat=True), a Dask array too."""
    if return_std and fit.gfac is None:
        raise ValueError("standard errors at new points need the hat factor: fit with hat=True")
    small = _predictor(fit)
    if _is_frame(x):
        names = fit.columns if fit.columns is not None else list(x.columns)
        if cov is None and fit.ncov and fit.cov_columns is not None \
                and all(c in x.columns for c in fit.cov_columns):
            cov = x[fit.cov_columns]
        x = x[names].to_dask_array(lengths=True)
    if _is_frame(cov):
        names = fit.cov_columns if fit.cov_columns is not None else list(cov.columns)
        cov = cov[names].to_dask_array(lengths=True)
    if not isinstance(x, da.Array):
        raise TypeError("x must be a Dask array or DataFrame")
    _refuse_complex_columns(x, "x")
    d = 1 if x.ndim == 1 else x.shape[1]
    if d != fit.d:
        raise ValueError("x has %d columns, the fit %d coordinates" % (d, fit.d))
    if x.ndim == 2 and x.numblocks[1] > 1:
        x = x.rechunk({1: -1})
    args = [x]
    if fit.ncov:
        if cov is None:
            raise ValueError("the fit has %d cov columns: give cov at the prediction points"
                             % fit.ncov)
        cov = cov if isinstance(cov, da.Array) else da.from_array(np.asarray(cov),
                                                                    chunks=(x.chunks[0],))
        _refuse_complex_columns(cov, "cov")
        if cov.ndim == 1:
            cov = cov.reshape(-1, 1)
        if cov.shape[1] != fit.ncov:
            raise ValueError("cov has %d columns, the fit %d" % (cov.shape[1], fit.ncov))
        cov = cov.rechunk({0: x.chunks[0], 1: -1})
        args.append(cov)
    elif cov is not None:
        raise ValueError("the fit has no covariates")
    if x.ndim == 1:
        args[0] = x.reshape(-1, 1)
    mean = da.map_blocks(_predict_chunk, *args, fit=small, dtype=np.float64, drop_axis=1)
    if not return_std:
        return mean
    return mean, da.map_blocks(_predict_chunk, *args, fit=small, std=True, dtype=np.float64,
                               drop_axis=1)
