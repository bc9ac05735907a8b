"""Fits saved and read back (pickle): a state whose fields disagree with
their arrays -- lengths, dimensions, values that are not finite, sizes out
of range, fields missing or unknown -- is refused with a ValueError naming
the field, and no state chooses the library (a payload naming a shared
object does not get it loaded, even through an unpickler restricted to
tessvar, numpy and builtins).  The library loaded must be of the package's
major version: one of another soname is refused before it is loaded.

Run as  TESSVAR_LIBRARY=/path/to/libtessvar.so /usr/bin/python3 tests/bindings/test_python_saved.py
"""

import os
import pickle
import shutil
import subprocess
import sys
import tempfile
import unittest
import warnings

from python_harness import HERE

import numpy as np  # noqa: E402
import tessvar  # noqa: E402


def fits():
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


def payload(cls, state):
    """The pickle of an object of class `cls` with the state `state`, as a
    forged file would hold it: the class, NEWOBJ, the state, BUILD."""
    body = pickle.dumps(state, protocol=3)
    assert body[:2] == b"\x80\x03" and body[-1:] == b"."
    head = b"\x80\x03c%s\n%s\n)\x81" % (cls.__module__.encode(), cls.__name__.encode())
    return head + body[2:-1] + b"b."


def forged(obj, **changes):
    """The pickle of obj with fields changed (a value of _DROP removes
    the field)."""
    state = dict(obj.__getstate__())
    for key, value in changes.items():
        if value is _DROP:
            del state[key]
        else:
            state[key] = value(state[key]) if callable(value) else value
    return payload(type(obj), state)


def unchecked(cls, state):
    """An object of class cls holding `state` without its check, as a
    forged payload can build one."""
    obj = cls.__new__(cls)
    obj.__dict__.update(state)
    return obj


_DROP = object()


class _Restricted(pickle.Unpickler):
    """An unpickler that finds only names of tessvar, numpy and builtins."""

    def find_class(self, module, name):
        if module.split(".")[0] in ("tessvar", "numpy", "builtins"):
            return super().find_class(module, name)
        raise pickle.UnpicklingError("%s.%s is not allowed" % (module, name))


def restricted_loads(data):
    import io
    return _Restricted(io.BytesIO(data)).load()


def nan_at_end(a):
    a = a.copy()
    a.reshape(-1)[-1] = np.nan
    return a


# (kind, field changed, its new value or a function of the old one, the
# field the refusal names)
FORGERIES = [
    ("TpsFit", "coef", lambda a: a[:-1], "coef"),
    ("TpsFit", "points", lambda a: np.vstack([a, a[:3]]), "points"),
    ("TpsFit", "points", lambda a: a.ravel(), "points"),
    ("TpsFit", "points", nan_at_end, "points"),
    ("TpsFit", "coef", lambda a: a.astype(np.int64), "coef"),
    ("TpsFit", "coef", lambda a: list(a), "coef"),
    ("TpsFit", "cov_points", lambda a: a[:, :0], "cov_points"),
    ("TpsFit", "nunique", lambda v: v - 1, "coef"),
    ("TpsFit", "nunique", lambda v: v + 1, "nunique"),
    ("TpsFit", "nunique", 0, "nunique"),
    ("TpsFit", "d", 3, "nnull"),
    ("TpsFit", "d", 0, "d"),
    ("TpsFit", "m", 1, "m"),
    ("TpsFit", "m", 14, "m"),
    ("TpsFit", "ncov", -1, "ncov"),
    ("TpsFit", "ncov", 2**31, "ncov"),
    ("TpsFit", "n", -5, "n"),
    ("TpsFit", "y", lambda a: a[:-2], "y"),
    ("TpsFit", "hat", lambda a: a[1:], "hat"),
    ("TpsFit", "info", 3, "info"),
    ("TpsFit", "columns", ["a", "b", "c"], "columns"),
    ("TpsFit", "m", True, "m"),
    ("TpsFit", "coef", _DROP, "coef"),
    ("TpsFit", "lnlim", _DROP, "lnlim"),
    ("PartialTpsFit", "coef", lambda a: a[:-1], "coef"),
    ("PartialTpsFit", "nextra", -1, "nextra"),
    ("PartialTpsFit", "nextra", lambda v: v + 1, "coef"),
    ("PartialTpsFit", "points", lambda a: a[:, :1], "points"),
    ("PartialTpsFit", "sv", lambda a: a[1:], "sv"),
    ("PartialTpsFit", "extra_columns", ["a", "b"], "extra_columns"),
    ("SemiNormFit", "coef", lambda a: a.reshape(1, -1), "coef"),
    ("SemiNormFit", "coef", nan_at_end, "coef"),
    ("SemiNormFit", "nsv", 99, "nsv"),
    ("SemiNormFit", "fitted", lambda a: a[:3], "fitted"),
    ("LowRankTpsFit", "beta", lambda a: a[:-1], "beta"),
    ("LowRankTpsFit", "gfac", lambda a: a[:-1, :], "gfac"),
    ("LowRankTpsFit", "coef", lambda a: np.append(a, 0.0), "coef"),
    ("LowRankTpsFit", "knots", nan_at_end, "knots"),
    ("LowRankTpsFit", "points", lambda a: a + 1.0, "points"),
    ("LowRankTpsFit", "nknot", lambda v: v + 1, "nknot"),
    ("LowRankTpsFit", "ncov", 0, "coef"),
    ("LowRankTpsFit", "nnull", 0, "nnull"),
    ("KnotBasis", "tq", lambda a: a[:, :-1], "tq"),
    ("KnotBasis", "qraux", lambda a: a[:-1], "qraux"),
    ("KnotBasis", "pen", lambda a: a[:-1, :-1], "pen"),
    ("KnotBasis", "pen", nan_at_end, "pen"),
    ("KnotBasis", "knots", lambda a: a[:3], "nknot"),
    ("KnotBasis", "nmono", 2, "nmono"),
    ("KnotBasis", "m", 0, "m"),
    ("Compression", "rfac", lambda a: a[:-1, :-1], "rfac"),
    ("Compression", "rfac", nan_at_end, "rfac"),
    ("Compression", "p", -3, "p"),
    ("Compression", "nobs", -1, "nobs"),
]


class ForgedStates(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.fits = fits()

    def test_every_forgery_is_refused_naming_the_field(self):
        for kind, field, value, named in FORGERIES:
            with self.subTest(kind=kind, field=field, named=named):
                data = forged(self.fits[kind], **{field: value})
                for loads in (pickle.loads, restricted_loads):
                    with self.assertRaisesRegex(ValueError, r"saved %s: field '%s' "
                                                % (kind, named)):
                        loads(data)

    def test_unknown_fields_and_states_that_are_not_dicts(self):
        for kind, obj in self.fits.items():
            with self.subTest(kind):
                with self.assertRaisesRegex(ValueError, "field 'extra' is not of this object"):
                    pickle.loads(forged(obj, extra=1))
                with self.assertRaisesRegex(ValueError, "not a dict"):
                    pickle.loads(payload(type(obj), [1, 2]))

    def test_a_forged_basis_inside_a_fit_is_checked_too(self):
        fit = self.fits["LowRankTpsFit"]
        bad = unchecked(tessvar.KnotBasis, dict(fit.basis.__getstate__(), tq=np.zeros((2, 2))))
        with self.assertRaisesRegex(ValueError, "saved KnotBasis: field 'tq'"):
            pickle.loads(forged(fit, basis=bad))
        # A basis object rebuilt without any state (no BUILD in the payload)
        # is checked when the fit is.
        empty = tessvar.KnotBasis.__new__(tessvar.KnotBasis)
        state = dict(fit.__getstate__(), basis=empty)
        with self.assertRaisesRegex(ValueError, "saved KnotBasis: field 'knots' is missing"):
            pickle.loads(payload(type(fit), state))
        other = tessvar.KnotBasis(fit.knots[::-1].copy())
        with self.assertRaisesRegex(ValueError, "field 'basis' is not the basis"):
            pickle.loads(forged(fit, basis=other))

    def test_genuine_states_load_with_every_value_intact(self):
        for kind, obj in self.fits.items():
            with self.subTest(kind):
                for loads in (pickle.loads, restricted_loads):
                    back = loads(pickle.dumps(obj))
                    for key, value in obj.__getstate__().items():
                        got = getattr(back, key)
                        if isinstance(value, np.ndarray):
                            self.assertTrue(np.array_equal(got, value), key)
                        elif not hasattr(value, "__getstate__"):
                            self.assertEqual(got, value, key)
        fit = self.fits["LowRankTpsFit"]
        back = pickle.loads(pickle.dumps(fit))
        self.assertIs(back.points, back.knots)
        xnew = np.full((3, 2), 0.4)
        self.assertTrue(np.array_equal(back.predict(xnew, np.zeros(3)),
                                       fit.predict(xnew, np.zeros(3))))
        got = back.hat_pass(xnew, np.zeros(3))
        want = fit.hat_pass(xnew, np.zeros(3))
        for g, w in zip(got, want):
            self.assertTrue(np.array_equal(g, w))

    def test_states_of_earlier_versions_with_an_empty_library_field(self):
        for kind, obj in self.fits.items():
            with self.subTest(kind):
                self.assertNotIn("_library", obj.__getstate__())
                back = pickle.loads(forged(obj, _library=None))
                self.assertIsNone(getattr(back, "_library", None))

    def test_methods_take_lengths_from_the_arrays(self):
        # A field changed in memory does not make the library read beyond
        # the arrays it is handed.
        fit = pickle.loads(pickle.dumps(self.fits["TpsFit"]))
        fit.d = 3
        with self.assertRaisesRegex(ValueError, "x has 3 columns, the fit 2 coordinates"):
            fit.predict(np.zeros((2, 3)), np.zeros(2))
        basis = self.fits["KnotBasis"]
        x = np.random.default_rng(2).uniform(size=(30, 2))
        want = basis.compress(x, x[:, 0]).rfac
        odd = pickle.loads(pickle.dumps(basis))
        odd.nknot, odd.d, odd.nmono = 500, 1, 1
        self.assertTrue(np.array_equal(odd.compress(x, x[:, 0]).rfac, want))
        low = pickle.loads(pickle.dumps(self.fits["LowRankTpsFit"]))
        low.nknot = 3
        low.beta = low.beta[:-1]
        with self.assertRaisesRegex(ValueError, "do not match"):
            low.hat_pass(x, np.zeros(30))


_STUB = r"""
#include <stdio.h>
#include <stdlib.h>
/* Leaves a mark when it is loaded: its constructor runs at dlopen. */
__attribute__((constructor)) static void loaded(void) {
  const char *mark = getenv("TESSVAR_TEST_MARK");
  if (mark) { FILE *fh = fopen(mark, "w"); if (fh) fclose(fh); }
}
int mkpoly_(const int *m, const int *d) { (void)m; (void)d; return 1; }
"""


def build_stub(tmp, name, soname):
    """A shared object exporting mkpoly_ with the given soname (None: none)
    whose loading leaves the file $TESSVAR_TEST_MARK; None without gcc."""
    gcc = shutil.which("gcc")
    if gcc is None:
        return None
    src = os.path.join(tmp, "stub.c")
    with open(src, "w") as fh:
        fh.write(_STUB)
    out = os.path.join(tmp, name)
    cmd = [gcc, "-shared", "-fPIC", "-o", out, src]
    if soname:
        cmd.append("-Wl,-soname," + soname)
    env = dict(os.environ)
    env.pop("LD_PRELOAD", None)
    subprocess.run(cmd, check=True, env=env)
    return out


class WithStubs(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp()
        cls.mark = os.path.join(cls.tmp, "loaded")
        os.environ["TESSVAR_TEST_MARK"] = cls.mark
        cls.v1 = build_stub(cls.tmp, "libtessvar.so.1.0.0", "libtessvar.so.1")
        if cls.v1 is None:
            raise unittest.SkipTest("gcc is not available to build a stub library")
        cls.unnamed = build_stub(cls.tmp, "libunnamed.so", None)
        cls.fits = fits()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp)

    def setUp(self):
        if os.path.exists(self.mark):
            os.remove(self.mark)

    def assertNotLoaded(self):
        self.assertFalse(os.path.exists(self.mark), "the stub library was loaded")

    def test_the_stub_leaves_its_mark_when_loaded(self):
        import ctypes
        ctypes.CDLL(self.unnamed)
        self.assertTrue(os.path.exists(self.mark))

    def test_a_state_naming_a_library_does_not_load_it(self):
        for kind in ("TpsFit", "PartialTpsFit", "LowRankTpsFit", "KnotBasis"):
            for path in (self.v1, "/nonexistent/lib.so"):
                with self.subTest(kind=kind, path=path):
                    data = forged(self.fits[kind], _library=path)
                    for loads in (pickle.loads, restricted_loads):
                        with self.assertRaisesRegex(ValueError,
                                                    "field '_library' names a library"):
                            loads(data)
                        self.assertNotLoaded()

    def test_a_library_of_another_major_version_is_refused_unloaded(self):
        text = os.path.join(self.tmp, "notes.txt")
        with open(text, "w") as fh:
            fh.write("not a library\n")
        cases = [(self.v1, r"is major version 1 of libtessvar \(soname libtessvar\.so\.1\)"),
                 (self.unnamed, "has no soname"),
                 (text, "is not an ELF shared library")]
        for path, why in cases:
            with self.subTest(path=path):
                with self.assertRaisesRegex(tessvar.LibraryVersionError, why) as cm:
                    tessvar.load_library(path)
                self.assertIn("works with major version 0 of libtessvar only "
                              "(soname libtessvar.so.0)", str(cm.exception))
                self.assertIsInstance(cm.exception, OSError)
                self.assertNotLoaded()

    def run_python(self, library, code):
        env = dict(os.environ, TESSVAR_LIBRARY=library,
                   PYTHONPATH=os.pathsep.join([HERE] + sys.path))
        return subprocess.run([sys.executable, "-c", "import python_harness\n" + code],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, cwd=HERE)

    def test_through_the_environment_and_the_development_link(self):
        fit_code = ("import numpy as np, tessvar\n"
                    "x = np.linspace(0, 1, 20)\n"
                    "try:\n"
                    "    tessvar.tps(x, np.sin(6 * x))\n"
                    "except OSError as exc:\n"
                    "    print('refused:', exc)\n"
                    "else:\n"
                    "    print('loaded:', tessvar.library_path())\n")
        real = os.path.realpath(tessvar.library_path())
        # The development link libtessvar.so naming major version 1, beside
        # the library of major version 0: the versioned name is loaded.
        both = os.path.join(self.tmp, "both")
        os.mkdir(both)
        os.symlink(self.v1, os.path.join(both, "libtessvar.so"))
        os.symlink(real, os.path.join(both, "libtessvar.so.0"))
        # The link alone, and no library of major version 0.
        alone = os.path.join(self.tmp, "alone")
        os.mkdir(alone)
        os.symlink(self.v1, os.path.join(alone, "libtessvar.so"))
        cases = [(self.v1, "refused: %s is major version 1" % self.v1),
                 (os.path.join(alone, "libtessvar.so"), "refused: %s is major version 1"
                  % os.path.join(alone, "libtessvar.so")),
                 (os.path.join(both, "libtessvar.so"), "loaded: %s"
                  % os.path.join(both, "libtessvar.so.0"))]
        for library, want in cases:
            with self.subTest(library=library):
                out = self.run_python(library, fit_code)
                self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
                self.assertTrue(out.stdout.startswith(want), out.stdout + out.stderr)
                self.assertNotLoaded()
        # A fit unpickled where the library is of another major version:
        # loaded, and its first prediction refused.
        with open(os.path.join(self.tmp, "fit.pickle"), "wb") as fh:
            pickle.dump(self.fits["TpsFit"], fh)
        out = self.run_python(self.v1, (
            "import pickle, numpy as np, tessvar\n"
            "fit = pickle.load(open(%r, 'rb'))\n"
            "try:\n"
            "    fit.predict(np.zeros((1, 2)), np.zeros(1))\n"
            "except tessvar.LibraryVersionError as exc:\n"
            "    print('refused:', exc)\n" % os.path.join(self.tmp, "fit.pickle")))
        self.assertTrue(out.stdout.startswith("refused: %s is major version 1" % self.v1),
                        out.stdout)
        self.assertNotLoaded()


if __name__ == "__main__":
    unittest.main(verbosity=2)
