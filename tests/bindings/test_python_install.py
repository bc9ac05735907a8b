"""The Python package installed with pip, offline, from a clean copy of the
repository and from an installed prefix.

Run as  /usr/bin/python3 tests/bindings/test_python_install.py WORKDIR [BUILD_DIR]

- A clean copy of the repository (its tracked and new files, no build
  folders) is installed into a fresh venv (--system-site-packages, for
  numpy): pip builds the library, its C++ interface and the extension
  with CMake and puts the three shared objects in the package, each with
  an $ORIGIN RPATH.  The installed package directory is then moved
  elsewhere, and a fresh interpreter imports it from there and fits.
- `pip wheel` of the same copy (reusing its CMake build) gives a platform
  wheel whose metadata name the version, the licence (with its file), the
  authors, the Python versions and the dependencies with their extras.
- With BUILD_DIR, `cmake --install BUILD_DIR` lays out a prefix, and the
  package sources it holds (<prefix>/share/tessvar/python) are installed
  with TESSVAR_PREFIX: the extension alone, linked to the prefix's
  libraries with an RPATH to their folder.
Skipped under AddressSanitizer (the builds would run with its runtime
preloaded) and without pip, setuptools, venv or pybind11.
"""

import email.parser
import json
import os
import re
import shutil
import subprocess
import sys
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
WORKDIR = os.path.abspath(sys.argv.pop(1))
BUILD = sys.argv.pop(1) if len(sys.argv) > 1 else None

if "asan" in os.environ.get("LD_PRELOAD", ""):
    print("AddressSanitizer preloaded: the package builds are not run under it")
    sys.exit(77)
try:
    import numpy  # noqa: F401
    import setuptools  # noqa: F401  (before pip, whose distutils would shadow its own)
    import pip  # noqa: F401
    import venv  # noqa: F401
    import pybind11  # noqa: F401
except ImportError as exc:
    print("%s cannot build the package (%s): install python3-numpy, python3-pip, "
          "python3-setuptools, python3-venv and python3-pybind11" % (sys.executable, exc))
    sys.exit(77)

with open(os.path.join(REPO, "python", "tessvar", "_version.py"), encoding="utf-8") as fh:
    VERSION = re.search(r'__version__\s*=\s*"([^"]+)"', fh.read()).group(1)

PROBE = r"""
import json, numpy as np, tessvar
x = np.linspace(0, 1, 20); y = np.sin(5 * x) + 0.1 * np.cos(31 * x)
fit = tessvar.tps(x, y)
print(json.dumps({"module": tessvar.__file__, "extension": tessvar._tessvar.__file__,
                  "version": tessvar.__version__, "pred": fit.predict(0.5),
                  "sentence": tessvar.message("dtpss", 1)}))
"""


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TESSVAR_") and k not in ("PYTHONPATH", "PKG_CONFIG_PATH")}
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "4")
    env.update(extra)
    return env


def run(args, env=None, cwd=None):
    p = subprocess.run(args, env=env or clean_env(), cwd=cwd or WORKDIR, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=800)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (" ".join(args), p.returncode,
                                                          p.stdout[-4000:], p.stderr[-4000:]))
    return p.stdout


def probe(python, pythonpath=None):
    env = clean_env(**({"PYTHONPATH": pythonpath} if pythonpath else {}))
    out = run([python, "-c", PROBE], env, cwd="/")
    return json.loads(out.strip().splitlines()[-1])


def runpath(path):
    out = run(["readelf", "-d", path])
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            return line.split("[", 1)[1].rstrip("]")
    return None


def clean_copy(dest):
    """The repository's tracked and new files, as a clean clone of the
    working tree would have them."""
    files = run(["git", "ls-files", "--cached", "--others", "--exclude-standard", "-z"],
                cwd=REPO).split("\0")
    for f in files:
        src = os.path.join(REPO, f)
        if f and os.path.isfile(src):
            os.makedirs(os.path.dirname(os.path.join(dest, f)), exist_ok=True)
            shutil.copy2(src, os.path.join(dest, f))
    return dest


class FromTheRepository(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.src = clean_copy(os.path.join(WORKDIR, "clone"))
        cls.venv = os.path.join(WORKDIR, "venv")
        run([sys.executable, "-m", "venv", "--system-site-packages", cls.venv])
        cls.python = os.path.join(cls.venv, "bin", "python")
        run([cls.python, "-m", "pip", "install", "--no-build-isolation", "--no-index",
             "--disable-pip-version-check", os.path.join(cls.src, "python")])

    def test_1_installed_package_is_self_contained_and_moves(self):
        got = probe(self.python)
        package = os.path.dirname(got["module"])
        self.assertTrue(package.startswith(self.venv + os.sep), package)
        self.assertEqual(got["version"], VERSION)
        self.assertIsInstance(got["pred"], float)
        self.assertNotIn("no description", got["sentence"])
        objects = sorted(f for f in os.listdir(package) if ".so" in f)
        self.assertEqual([f for f in objects if f.startswith("lib")],
                         ["libtessvar.so.0", "libtessvar_cxx.so.0"])
        for f in objects:
            self.assertEqual(runpath(os.path.join(package, f)), "$ORIGIN", f)
        moved = os.path.join(WORKDIR, "moved")
        os.makedirs(moved)
        shutil.move(package, os.path.join(moved, "tessvar"))
        again = probe(sys.executable, moved)
        self.assertTrue(again["module"].startswith(os.path.join(moved, "tessvar")), again)
        self.assertEqual(again["pred"], got["pred"])

    def test_2_wheel_is_a_platform_wheel_with_metadata(self):
        wheels = os.path.join(WORKDIR, "wheels")
        run([sys.executable, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps",
             "--no-index", "--disable-pip-version-check", "-w", wheels,
             os.path.join(self.src, "python")])
        names = os.listdir(wheels)
        self.assertEqual(len(names), 1, names)
        name = names[0]
        self.assertRegex(name, r"^tessvar-%s-cp\d+-cp\d+-linux_x86_64\.whl$" % VERSION.replace(".", r"\."))
        with zipfile.ZipFile(os.path.join(wheels, name)) as whl:
            files = whl.namelist()
            meta = [f for f in files if f.endswith(".dist-info/METADATA")][0]
            md = email.parser.Parser().parsestr(whl.read(meta).decode("utf-8"))
        self.assertEqual((md["Name"], md["Version"]), ("tessvar", VERSION))
        self.assertTrue(md["Summary"])
        self.assertEqual(md["License"], "MIT")
        self.assertIn("tessvar developers", md["Author"] or md["Author-email"] or "")
        self.assertTrue(md["Requires-Python"])
        requires = md.get_all("Requires-Dist")
        self.assertIn("numpy", requires)
        extras = {r.split(";")[0].strip(): re.sub(r"[\s'\"]", "", r.split(";")[1])
                  for r in requires if ";" in r}
        self.assertEqual(extras.get("distributed"), "extra==dask", requires)
        self.assertEqual(extras.get("matplotlib"), "extra==plot", requires)
        self.assertTrue(any(f.endswith(".dist-info/LICENSE") for f in files), files)
        for f in ("tessvar/py.typed", "tessvar/libtessvar.so.0", "tessvar/libtessvar_cxx.so.0"):
            self.assertIn(f, files)


@unittest.skipIf(not BUILD, "no build folder to install a prefix from")
class FromAnInstalledPrefix(unittest.TestCase):

    def test_extension_alone_against_the_prefix(self):
        prefix = os.path.join(WORKDIR, "prefix")
        run(["cmake", "--install", BUILD, "--prefix", prefix])
        src = os.path.join(WORKDIR, "prefix-src")
        shutil.copytree(os.path.join(prefix, "share", "tessvar", "python"), src)
        site = os.path.join(WORKDIR, "prefix-site")
        run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
             "--no-deps", "--disable-pip-version-check", "--target", site, src],
            clean_env(TESSVAR_PREFIX=prefix))
        package = os.path.join(site, "tessvar")
        self.assertEqual([f for f in os.listdir(package) if f.startswith("lib")], [])
        ext = [f for f in os.listdir(package) if f.startswith("_tessvar")][0]
        libdir = runpath(os.path.join(package, ext))
        self.assertTrue(libdir.startswith(prefix + os.sep), libdir)
        self.assertTrue(os.path.exists(os.path.join(libdir, "libtessvar_cxx.so.0")))
        got = probe(sys.executable, site)
        self.assertTrue(got["module"].startswith(package))
        self.assertIsInstance(got["pred"], float)


if __name__ == "__main__":
    # A fresh work folder for every run, whichever test case runs first.
    shutil.rmtree(WORKDIR, ignore_errors=True)
    os.makedirs(WORKDIR)
    unittest.main(verbosity=2)
