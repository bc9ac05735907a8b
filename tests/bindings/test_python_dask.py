"""The low-rank fit on a Dask cluster: a LocalCluster of three worker
processes gives the single-machine fit of the same rows and knots whatever
the chunking; a worker that dies during the compression costs a retry, not
the fit, and so does losing every worker in each pass (the knot basis and
the fit travel in the task graph); bad input names its partition and
column; prediction on a Dask array stays a Dask array; no client means
Dask's default scheduler.  The DataFrame tests need pandas.

Run as  PYTHONPATH=<build>/python /usr/bin/python3 tests/bindings/test_python_dask.py
"""

import io
import os
import signal
import sys
import tempfile
import unittest
import warnings

import python_harness  # noqa: F401  (the build's package on PYTHONPATH, which the workers inherit)

try:
    import numpy as np
    import dask
    import dask.array as da
    from distributed import Client, LocalCluster
except ImportError as exc:
    print("Dask is not available to %s (%s): install python3-dask and python3-distributed"
          % (sys.executable, exc))
    sys.exit(77)
# The tests of Dask DataFrames need pandas; the others run without it.
try:
    import dask.dataframe as dd
    import pandas as pd
except ImportError:
    dd = pd = None
needs_pandas = unittest.skipIf(pd is None, "pandas is not available: install python3-pandas")

import tessvar  # noqa: E402
import tessvar.dask  # noqa: E402

N, K = 240, 20


def rel(got, want):
    got, want = np.asarray(got, dtype=float), np.asarray(want, dtype=float)
    return float(np.max(np.abs(got - want)) / np.max(np.abs(want)))


def rows(n=N, seed=7):
    rng = np.random.default_rng(seed)
    x = rng.uniform(size=(n, 2))
    c = rng.standard_normal(n)
    y = np.sin(4 * x[:, 0]) * x[:, 1] + 0.3 * c + 0.05 * rng.standard_normal(n)
    return x, y, c


def reference(x, y, c, knots, hat=True):
    """The single-machine fit of the same rows on the same knots."""
    basis = tessvar.KnotBasis(knots)
    fit = basis.fit(basis.compress(x, y, c), hat=hat)
    fitted, hatd, _ = fit.hat_pass(x, c)
    return fit, fitted, hatd


def _kill_once(block, flag):
    """Identity on the block, but the first run kills its worker process."""
    if block.size and not os.path.exists(flag):
        with open(flag, "w"):
            pass
        os._exit(1)
    return block


def _kill_every_worker(block, armed):
    """Identity on the block, but the first run after the test has armed
    `armed` (a file naming the worker processes) kills every one of them at
    once, its own last: whatever they held is lost."""
    try:
        os.rename(armed, armed + ".fired")  # one block only fires
    except FileNotFoundError:
        return block
    with open(armed + ".fired") as fh:
        pids = [int(p) for p in fh.read().split()]
    for pid in sorted(pids, key=lambda p: p == os.getpid()):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    return block


def _three_columns():
    return np.ones((10, 3))


class OnACluster(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True,
                                   dashboard_address=None, silence_logs=40)
        cls.client = Client(cls.cluster)
        cls.x, cls.y, cls.c = rows()
        cls.knots = tessvar.choose_knots(cls.x, K, "farthest_point")
        cls.ref = reference(cls.x, cls.y, cls.c, cls.knots)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()

    def fit(self, *args, **kw):
        """tessvar.dask.tps_lowrank at the reference fit's lambda (the
        criterion search ends within its tolerance, which rounding moves;
        at one lambda the fits agree to rounding)."""
        lim = (self.ref[0].log10_nlambda,) * 2
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", tessvar.TessvarWarning)
            return tessvar.dask.tps_lowrank(*args, lnlim=lim, **kw)

    def assertSameFit(self, fit, what):
        ref, fitted, hatd = self.ref
        self.assertEqual(fit.n, N, what)
        self.assertEqual(fit.log10_nlambda, ref.log10_nlambda, what)
        self.assertLessEqual(rel(fit.coef, ref.coef), 1e-10, what)
        self.assertLessEqual(rel(fit.beta, ref.beta), 1e-10, what)
        got_fitted, got_hat, got_y = dask.compute(fit.fitted, fit.hat, fit.y)
        self.assertLessEqual(rel(got_fitted, fitted), 1e-10, what)
        self.assertLessEqual(rel(got_hat, hatd), 1e-10, what)
        self.assertTrue(np.array_equal(got_y, self.y), what)

    def test_equals_the_single_machine_fit_whatever_the_chunking(self):
        chunkings = {"one chunk": (N,), "uneven chunks": (50, 113, 7, 70),
                     "a chunk with fewer rows than p": (100, 5, 135)}
        for what, chunks in chunkings.items():
            with self.subTest(what):
                args = (da.from_array(self.x, chunks=(chunks, 2)),
                        da.from_array(self.y, chunks=chunks))
                kw = dict(knots=self.knots, covariates=da.from_array(self.c, chunks=chunks),
                          client=self.client, split_every=2)
                searched = tessvar.dask.tps_lowrank(*args, **kw)
                self.assertLessEqual(abs(searched.log10_nlambda - self.ref[0].log10_nlambda),
                                     1e-6, what)
                fit = self.fit(*args, hat=True, **kw)
                self.assertSameFit(fit, what)
                se = fit.se.compute()
                self.assertLessEqual(rel(se, np.sqrt(fit.sigma2 * self.ref[2])), 1e-10)

    @needs_pandas
    def test_dataframe_by_column_names_and_prediction(self):
        frame = pd.DataFrame({"lat": self.x[:, 1], "lon": self.x[:, 0], "c": self.c, "z": self.y})
        ddf = dd.from_pandas(frame, npartitions=4)
        fit = self.fit(["lon", "lat"], "z", knots=self.knots, covariates="c", data=ddf,
                       client=self.client, hat=True)
        self.assertSameFit(fit, "data frame")
        self.assertEqual((fit.columns, fit.cov_columns), (["lon", "lat"], ["c"]))
        xnew, _, cnew = rows(n=50, seed=3)
        want = self.ref[0].predict(xnew, cnew)
        pred = fit.predict(da.from_array(xnew, chunks=(20, 2)), da.from_array(cnew, chunks=20))
        self.assertIsInstance(pred, da.Array)
        self.assertLessEqual(rel(pred.compute(), want), 1e-10)
        # A Dask DataFrame is read by the fit's names.
        new = dd.from_pandas(pd.DataFrame({"c": cnew, "lat": xnew[:, 1], "lon": xnew[:, 0]}),
                             npartitions=3)
        self.assertLessEqual(rel(fit.predict(new).compute(), want), 1e-10)
        self.assertIn("Low-rank thin plate", fit.report())

    def test_weighted_fit_equals_the_in_memory_weighted_fit(self):
        # Each partition folds its rows with their weights; the hat pass
        # scales h_i by w_i and se_i = sqrt(sigma2 h_i / w_i), as the
        # single-machine weighted fit does.
        w = np.random.default_rng(11).uniform(0.25, 4.0, N)
        ref = tessvar.tps_lowrank(self.x, self.y, self.c, knots=self.knots, weights=w, hat=True)
        self.assertGreater(rel(ref.coef, self.ref[0].coef), 1e-3)  # the weights matter
        for chunks in ((N,), (50, 113, 7, 70)):
            with self.subTest(chunks=chunks):
                fit = tessvar.dask.tps_lowrank(
                    da.from_array(self.x, chunks=(chunks, 2)), da.from_array(self.y, chunks=chunks),
                    knots=self.knots, covariates=da.from_array(self.c, chunks=chunks),
                    weights=da.from_array(w, chunks=chunks), client=self.client, hat=True,
                    split_every=2)
                self.assertLessEqual(abs(fit.lambda_ / ref.lambda_ - 1.0), 1e-10)
                self.assertLessEqual(rel(fit.coef, ref.coef), 1e-10)
                self.assertLessEqual(abs(fit.sigma2 / ref.sigma2 - 1.0), 1e-10)
                fitted, hatd, se, wts = dask.compute(fit.fitted, fit.hat, fit.se, fit.weights)
                self.assertLessEqual(rel(fitted, ref.fitted), 1e-10)
                self.assertLessEqual(rel(hatd, ref.hat), 1e-10)
                self.assertLessEqual(rel(se, ref.se), 1e-10)
                self.assertTrue(np.array_equal(wts, w))
        if pd is not None:  # weights by column name
            frame = pd.DataFrame({"lon": self.x[:, 0], "lat": self.x[:, 1], "c": self.c,
                                  "z": self.y, "w": w})
            fit = tessvar.dask.tps_lowrank(["lon", "lat"], "z", knots=self.knots, covariates="c",
                                           weights="w", data=dd.from_pandas(frame, npartitions=3),
                                           client=self.client)
            self.assertLessEqual(rel(fit.coef, ref.coef), 1e-10)
        bad = w.copy()
        bad[130] = -1.0
        with self.assertRaisesRegex(ValueError, r"partition 1 \(block index 1\): .*weight"):
            tessvar.dask.tps_lowrank(da.from_array(self.x, chunks=(120, 2)),
                                     da.from_array(self.y, chunks=120), knots=self.knots,
                                     weights=da.from_array(bad, chunks=120), client=self.client)

    def test_standard_errors_at_new_points(self):
        # predict(x, return_std=True) through the fit's hat factor: the
        # in-memory fit's figures, for points in memory and a Dask array.
        ref = self.ref[0]
        fit = self.fit(da.from_array(self.x, chunks=((50, 113, 7, 70), 2)),
                       da.from_array(self.y, chunks=((50, 113, 7, 70),)), knots=self.knots,
                       covariates=da.from_array(self.c, chunks=((50, 113, 7, 70),)),
                       client=self.client, hat=True)
        xnew, _, cnew = rows(n=50, seed=3)
        want_mean, want_std = ref.predict(xnew, cnew, return_std=True)
        mean, std = fit.predict(xnew, cnew, return_std=True)
        self.assertLessEqual(rel(mean, want_mean), 1e-10)
        self.assertLessEqual(rel(std, want_std), 1e-10)
        dmean, dstd = fit.predict(da.from_array(xnew, chunks=(20, 2)),
                                  da.from_array(cnew, chunks=20), return_std=True)
        self.assertIsInstance(dstd, da.Array)
        dmean, dstd = dask.compute(dmean, dstd)
        self.assertLessEqual(rel(dmean, want_mean), 1e-10)
        self.assertLessEqual(rel(dstd, want_std), 1e-10)
        # At the design points they are the fit's se.
        self.assertLessEqual(rel(fit.predict(self.x, self.c, return_std=True)[1],
                                 fit.se.compute()), 1e-10)
        nohat = self.fit(da.from_array(self.x, chunks=(80, 2)), da.from_array(self.y, chunks=80),
                         knots=self.knots, covariates=da.from_array(self.c, chunks=80),
                         client=self.client)
        with self.assertRaisesRegex(ValueError, "hat=True"):
            nohat.predict(da.from_array(xnew, chunks=(20, 2)), da.from_array(cnew, chunks=20),
                          return_std=True)

    def test_knots_from_a_sample_that_does_not_depend_on_the_chunking(self):
        # The density rule: the single-machine knots of the same seed and
        # least sample size; farthest_point: farthest-point selection over
        # the sample of sample_rows.
        mask = tessvar.dask.sample_rows(0, N, N, seed=4, sample=120)
        self.assertTrue(60 <= mask.sum() <= 180)
        wants = {"density": tessvar.choose_knots(self.x, K, seed=4, sample=120),
                 "farthest_point": tessvar.choose_knots(self.x[mask], K, "farthest_point")}
        for rule, want in wants.items():
            with self.subTest(rule):
                fits = [tessvar.dask.tps_lowrank(da.from_array(self.x, chunks=(ch, 2)),
                                                 da.from_array(self.y, chunks=ch), knots=K,
                                                 covariates=da.from_array(self.c, chunks=ch),
                                                 client=self.client, seed=4, sample=120,
                                                 knot_rule=rule)
                        for ch in ((N,), (31, 90, 119))]
                self.assertTrue(np.array_equal(fits[0].knots, want))
                self.assertTrue(np.array_equal(fits[1].knots, want))
                other = tessvar.dask.tps_lowrank(da.from_array(self.x, chunks=(60, 2)),
                                                 da.from_array(self.y, chunks=60), knots=K,
                                                 client=self.client, seed=5, sample=120,
                                                 knot_rule=rule)
                self.assertFalse(np.array_equal(other.knots, fits[0].knots))
                self.assertLessEqual(abs(fits[1].log10_nlambda - fits[0].log10_nlambda), 1e-6)

    def test_progress_with_a_client(self):
        # distributed.progress draws its bar on stdout.
        old, sys.stdout = sys.stdout, io.StringIO()
        try:
            tessvar.dask.tps_lowrank(da.from_array(self.x, chunks=(80, 2)),
                                     da.from_array(self.y, chunks=80), knots=K,
                                     client=self.client, progress=True)
            text = sys.stdout.getvalue()
        finally:
            sys.stdout = old
        self.assertIn("Completed", text)

    def test_a_worker_killed_during_the_compression(self):
        with tempfile.TemporaryDirectory() as tmp:
            flag = os.path.join(tmp, "killed")
            pts = da.from_array(self.x, chunks=((60, 60, 60, 60), 2))
            pts = pts.map_blocks(_kill_once, flag, dtype=float, meta=np.empty((0, 2)))
            chunks = (60, 60, 60, 60)
            fit = self.fit(pts, da.from_array(self.y, chunks=chunks), knots=self.knots,
                           client=self.client, hat=True,
                           covariates=da.from_array(self.c, chunks=chunks))
            self.assertTrue(os.path.exists(flag), "no worker was killed")
            self.assertSameFit(fit, "after a lost worker")

    def test_every_worker_killed_in_each_pass(self):
        # Every worker is killed during the compression, and their
        # replacements during the second pass: what the tasks need (the
        # knot basis, the fit) is in the task graph and computed again.
        chunks = (40,) * 6

        def arm(armed):
            self.client.wait_for_workers(3)
            pids = self.client.run(os.getpid).values()
            with open(armed + ".tmp", "w") as fh:
                fh.write(" ".join(map(str, pids)))
            os.rename(armed + ".tmp", armed)
            return set(pids)

        with tempfile.TemporaryDirectory() as tmp:
            armed = os.path.join(tmp, "armed")
            pts = da.from_array(self.x, chunks=(chunks, 2))
            pts = pts.map_blocks(_kill_every_worker, armed, dtype=float, meta=np.empty((0, 2)))
            first = arm(armed)
            fit = self.fit(pts, da.from_array(self.y, chunks=chunks), knots=self.knots,
                           covariates=da.from_array(self.c, chunks=chunks), client=self.client,
                           hat=True)
            self.assertTrue(os.path.exists(armed + ".fired"), "no worker was killed")
            os.remove(armed + ".fired")
            second = arm(armed)
            self.assertFalse(first & second, "the workers of the first pass are still alive")
            self.assertSameFit(fit, "after losing every worker in each pass")
            self.assertTrue(os.path.exists(armed + ".fired"), "no worker was killed")
        self.client.wait_for_workers(3)

    def test_bad_input_names_the_partition_and_column(self):
        chunks = (80, 80, 80)
        y = self.y.copy()
        y[170] = np.nan
        with self.assertRaisesRegex(ValueError, r"partition 2 \(block index 2\): .*response entry 11 "
                                    "is not finite") as cm:
            tessvar.dask.tps_lowrank(da.from_array(self.x, chunks=(chunks, 2)),
                                     da.from_array(y, chunks=chunks), knots=self.knots,
                                     client=self.client)
        self.assertEqual(cm.exception.partition, 2)
        if pd is not None:  # the same in a Dask DataFrame
            frame = pd.DataFrame({"lon": self.x[:, 0], "lat": self.x[:, 1], "z": self.y})
            frame.loc[130, "lat"] = np.inf
            with self.assertRaisesRegex(ValueError, "partition 2 .*row 11, column 2 is not finite"):
                tessvar.dask.tps_lowrank(["lon", "lat"], "z", data=dd.from_pandas(frame, chunksize=60),
                                         knots=self.knots, client=self.client)
            # Knots from a sample that holds the value: the same partition named.
            with self.assertRaisesRegex(ValueError, "partition 2 .*row 10, column 'lat'"):
                tessvar.dask.tps_lowrank(["lon", "lat"], "z", data=dd.from_pandas(frame, chunksize=60),
                                         knots=K, client=self.client)
        # A partition with a third column.
        good = da.from_array(self.x[:20], chunks=(10, 2))
        bad = da.from_delayed(dask.delayed(_three_columns)(), shape=(10, 2), dtype=float)
        pts = da.concatenate([good, bad])
        with self.assertRaisesRegex(ValueError, r"partition 2 .*points has 3 columns, expected 2"):
            tessvar.dask.tps_lowrank(pts, da.ones(30, chunks=10), knots=self.knots[:10],
                                     client=self.client)

    def test_without_a_client_on_the_default_scheduler(self):
        chunks = (70, 70, 100)
        with dask.config.set(scheduler="threads"):
            fit = self.fit(
                da.from_array(self.x, chunks=(chunks, 2)), da.from_array(self.y, chunks=chunks),
                knots=self.knots, covariates=da.from_array(self.c, chunks=chunks), hat=True)
            self.assertSameFit(fit, "default scheduler")


if __name__ == "__main__":
    unittest.main(verbosity=2)
