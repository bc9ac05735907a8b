"""Objects saved and read back (pickle): each pickles as the library's
versioned bytes (plus the responses of a fit), and reads back with every
figure and prediction intact, also through an unpickler restricted to
tessvar, numpy and builtins.  A truncated, forged or mislabelled state is
refused with a ValueError (under the sanitizer build: without a read beyond
the bytes).

Run as  PYTHONPATH=<build>/python /usr/bin/python3 tests/bindings/test_python_saved.py
"""

import io
import pickle
import struct
import unittest
import warnings

import python_harness  # noqa: F401

import numpy as np  # noqa: E402
import tessvar  # noqa: E402
from tessvar import _core  # noqa: E402


def objects():
    """One object of each kind that pickles, by name."""
    rng = np.random.default_rng(11)
    x = rng.uniform(size=(40, 2))
    c = rng.standard_normal(40)
    y = np.cos(3 * x[:, 0]) * x[:, 1] + 0.3 * c + 0.05 * rng.standard_normal(40)
    X = np.vander(x[:, 0], 5, increasing=True)
    basis = tessvar.KnotBasis(tessvar.choose_knots(x, 12))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", tessvar.TessvarWarning)
        return {"TpsFit": tessvar.tps(x, y, cov=c),
                "PartialTpsFit": tessvar.partial_tps(x, y, cov=c, extra=c ** 2),
                "SemiNormFit": tessvar.seminorm(X, y, np.diag([0.0, 0, 1, 1, 1]), 2),
                "LowRankTpsFit": tessvar.tps_lowrank(x, y, c, knots=12, hat=True),
                "KnotBasis": basis,
                "Compression": basis.compress(x, y, c)}


class _Restricted(pickle.Unpickler):
    """An unpickler that finds only names of tessvar, numpy and builtins."""

    def find_class(self, module, name):
        if module.split(".")[0] in ("tessvar", "numpy", "builtins"):
            return super().find_class(module, name)
        raise pickle.UnpicklingError("%s.%s is not allowed" % (module, name))


def restricted_loads(data):
    return _Restricted(io.BytesIO(data)).load()


def state(obj):
    """The arguments the object pickles with: (kind, tag, bytes, extras)."""
    fn, args = obj.__reduce__()
    assert fn is _core._restore
    return list(args)


def repickled(args):
    """The pickle of an object with the given state arguments."""
    class Forged:
        def __reduce__(self):
            return (_core._restore, tuple(args))
    return pickle.dumps(Forged())


FIGURES = {
    "fit": ("n", "lam", "gcv", "rss", "trace", "edf", "sigma2", "r2", "info", "coef", "fitted",
            "hat", "sv", "grid", "summary", "lnlim", "y"),
    "KnotBasis": ("knots", "m", "d", "nknot", "nmono"),
    "Compression": ("rfac", "nobs", "p", "ncov"),
}


def assert_same(tc, got, want, names):
    for name in names:
        a, b = getattr(got, name), getattr(want, name)
        if isinstance(b, np.ndarray):
            tc.assertTrue(np.array_equal(a, b, equal_nan=True), name)
        elif isinstance(b, float) and np.isnan(b):
            tc.assertTrue(np.isnan(a), name)
        else:
            tc.assertEqual(a, b, name)


class SavedObjects(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.objs = objects()

    def test_genuine_states_load_intact(self):
        xnew = np.full((3, 2), 0.4)
        for kind, obj in self.objs.items():
            for loads in (pickle.loads, restricted_loads):
                with self.subTest(kind, loads=loads.__name__):
                    back = loads(pickle.dumps(obj))
                    self.assertIs(type(back), type(obj))
                    assert_same(self, back, obj, FIGURES.get(kind, FIGURES["fit"]))
        fit = self.objs["LowRankTpsFit"]
        back = pickle.loads(pickle.dumps(fit))
        self.assertTrue(np.array_equal(back.predict(xnew, np.zeros(3)),
                                       fit.predict(xnew, np.zeros(3))))
        for g, w in zip(back.hat_pass(xnew, np.zeros(3)), fit.hat_pass(xnew, np.zeros(3))):
            self.assertTrue(np.array_equal(g, w))
        comp = pickle.loads(pickle.dumps(self.objs["Compression"]))
        both = comp.combine(self.objs["Compression"])
        self.assertEqual(both.nobs, 80)
        basis = pickle.loads(pickle.dumps(self.objs["KnotBasis"]))
        self.assertTrue(np.array_equal(basis.fit(comp).coef,
                                       self.objs["KnotBasis"].fit(self.objs["Compression"]).coef))

    def test_truncated_states_are_refused(self):
        for kind, obj in self.objs.items():
            args = state(obj)
            payload = args[2]
            cuts = sorted({0, 1, 4, 7, 8, 12, 20, len(payload) // 2, len(payload) - 1})
            for cut in cuts:
                with self.subTest(kind, cut=cut):
                    bad = list(args)
                    bad[2] = payload[:cut]
                    with self.assertRaises(ValueError):
                        pickle.loads(repickled(bad))

    def test_flipped_bytes_never_read_beyond_the_state(self):
        # Every byte of the header and the field tags changed in turn, and a
        # spread of bytes further in: refused, or read as an object whose
        # figures are what the bytes say (never a crash).
        rng = np.random.default_rng(3)
        for kind, obj in self.objs.items():
            args = state(obj)
            payload = bytearray(args[2])
            where = list(range(min(64, len(payload)))) + \
                list(rng.integers(0, len(payload), size=64))
            for i in where:
                bad = list(args)
                forged = bytearray(payload)
                forged[i] ^= 0xFF
                bad[2] = bytes(forged)
                try:
                    pickle.loads(repickled(bad))
                except ValueError:
                    pass

    def test_forged_states_are_refused(self):
        fit = self.objs["TpsFit"]
        args = state(fit)
        payload = args[2]
        later = payload[:4] + struct.pack("<I", tessvar._tessvar.SAVED_FORMAT_VERSION + 1) + payload[8:]
        cases = [
            ("unknown kind", {0: "Module"}, "unknown kind"),
            ("kind of another class", {0: "KnotBasis"}, ""),
            ("state version", {1: 99}, "state version"),
            ("bytes of another object", {2: state(self.objs["KnotBasis"])[2]}, ""),
            ("not bytes", {2: [1, 2, 3]}, "not bytes"),
            ("no magic", {2: b"XXXX" + payload[4:]}, "magic"),
            ("a later format version", {2: later}, "later version"),
            ("responses of another length", {3: {"y": fit.y[:-1]}}, "'y'"),
            ("responses not finite", {3: {"y": np.full(fit.n, np.nan)}}, "'y'"),
            ("responses of another type", {3: {"y": list(fit.y)}}, "'y'"),
            ("no responses", {3: {}}, "'y' is missing"),
            ("an unknown field", {3: {"y": fit.y, "library": "/tmp/lib.so"}}, "'library'"),
            ("extras not a dict", {3: [1]}, "not a dict"),
        ]
        for what, changes, pattern in cases:
            with self.subTest(what):
                bad = list(args)
                for k, v in changes.items():
                    bad[k] = v
                for loads in (pickle.loads, restricted_loads):
                    with self.assertRaisesRegex(ValueError, pattern):
                        loads(repickled(bad))

    def test_fits_made_only_by_the_fitting_functions(self):
        with self.assertRaises(TypeError):
            tessvar.TpsFit()


if __name__ == "__main__":
    unittest.main(verbosity=2)
