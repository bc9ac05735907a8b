"""The Python package installed with pip, offline, finds the library of
the installation prefix it was configured with, without environment
variables.

Run as  TESSVAR_LIBRARY=/path/to/libtessvar.so /usr/bin/python3 tests/bindings/test_python_install.py WORKDIR [BUILD_PYTHON_DIR]

A prefix is laid out in WORKDIR as `cmake --install` lays it (the library
in lib/, the message table in share/tessvar/), and the package's sources
are copied beside it (pip builds in the source folder).  Cases:
- sources with tessvar/_paths.py already configured (the copy that the
  install rules put in share/tessvar/python): pip keeps it;
- the repository's sources with TESSVAR_PREFIX at install time: the build
  hook writes _paths.py for that prefix;
- the copy in the build folder (BUILD_PYTHON_DIR, when given and present),
  imported with PYTHONPATH alone, finds the library of its build.
Each installed package is imported by a fresh interpreter whose environment
has no TESSVAR_* variable, which fits and predicts and reports where the
library and the sentences were found.
"""

import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SOURCES = os.path.join(REPO, "python")
LIBRARY = os.environ["TESSVAR_LIBRARY"]
WORKDIR = os.path.abspath(sys.argv.pop(1))
BUILD_PYTHON = sys.argv.pop(1) if len(sys.argv) > 1 else None

try:
    import numpy  # noqa: F401
    import setuptools  # noqa: F401
    import pip  # noqa: F401
except ImportError as exc:
    print("%s cannot install the package (%s): install python3-numpy, python3-pip and "
          "python3-setuptools" % (sys.executable, exc))
    sys.exit(77)

PROBE = r"""
import json, numpy as np, tessvar
x = np.linspace(0, 1, 20); y = np.sin(5 * x)
fit = tessvar.tps(x, y)
print(json.dumps({"module": tessvar.__file__, "library": tessvar.library_path(),
                  "messages": tessvar.load_messages().path, "version": tessvar.__version__,
                  "pred": fit.predict(0.5), "sentence": tessvar.message("dtpss", 1)}))
"""


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith("TESSVAR_") and k not in ("PYTHONPATH", "PKG_CONFIG_PATH")}
    env.update(extra)
    return env


def run(args, env, cwd=None):
    p = subprocess.run(args, env=env, cwd=cwd or WORKDIR, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=240)
    if p.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s\n%s" % (" ".join(args), p.returncode,
                                                          p.stdout, p.stderr))
    return p.stdout


def make_prefix(name):
    """A prefix as the install rules lay it out."""
    prefix = os.path.join(WORKDIR, name)
    os.makedirs(os.path.join(prefix, "lib"))
    os.makedirs(os.path.join(prefix, "share", "tessvar"))
    shutil.copy(LIBRARY, os.path.join(prefix, "lib", "libtessvar.so"))
    shutil.copy(os.path.join(REPO, "share", "messages.tsv"),
                os.path.join(prefix, "share", "tessvar", "messages.tsv"))
    return prefix


def copy_sources(dest):
    shutil.copytree(SOURCES, dest, ignore=shutil.ignore_patterns(
        "build", "*.egg-info", "__pycache__", "_paths.py", "CMakeLists.txt"))
    return dest


def pip_install(src, target, env):
    run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-index",
         "--no-deps", "--disable-pip-version-check", "--target", target, src], env)


def probe(pythonpath):
    out = run([sys.executable, "-c", PROBE], clean_env(PYTHONPATH=pythonpath), cwd=WORKDIR)
    return json.loads(out.strip().splitlines()[-1])


class Installed(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        shutil.rmtree(WORKDIR, ignore_errors=True)
        os.makedirs(WORKDIR)

    def check(self, got, site, library, messages):
        self.assertTrue(got["module"].startswith(site + os.sep), got["module"])
        self.assertEqual(got["library"], library)
        self.assertEqual(got["messages"], messages)
        self.assertNotIn("not in", got["sentence"])
        self.assertIsInstance(got["pred"], float)

    def test_configured_sources_keep_their_paths(self):
        prefix = make_prefix("configured")
        src = copy_sources(os.path.join(WORKDIR, "configured-src"))
        library = os.path.join(prefix, "lib", "libtessvar.so")
        messages = os.path.join(prefix, "share", "tessvar", "messages.tsv")
        with open(os.path.join(src, "tessvar", "_paths.py.in"), encoding="utf-8") as fh:
            text = fh.read()
        for key, value in (("PREFIX", prefix), ("LIBRARY", library), ("MESSAGES", messages)):
            text = text.replace("@TESSVAR_PY_%s@" % key, value)
        with open(os.path.join(src, "tessvar", "_paths.py"), "w", encoding="utf-8") as fh:
            fh.write(text)
        site = os.path.join(WORKDIR, "configured-site")
        # TESSVAR_PREFIX names another place: the configured file wins.
        pip_install(src, site, clean_env(TESSVAR_PREFIX=os.path.join(WORKDIR, "elsewhere")))
        self.check(probe(site), site, library, messages)

    def test_prefix_at_install_time(self):
        prefix = make_prefix("prefix")
        src = copy_sources(os.path.join(WORKDIR, "prefix-src"))
        site = os.path.join(WORKDIR, "prefix-site")
        pip_install(src, site, clean_env(TESSVAR_PREFIX=prefix))
        self.check(probe(site), site, os.path.join(prefix, "lib", "libtessvar.so"),
                   os.path.join(prefix, "share", "tessvar", "messages.tsv"))
        self.assertEqual(probe(site)["version"], run([sys.executable, "-c",
                         "import sys; sys.path.insert(0, %r); import tessvar._version as v; "
                         "print(v.__version__)" % SOURCES], clean_env()).strip())

    @unittest.skipIf(not BUILD_PYTHON or not os.path.isdir(os.path.join(BUILD_PYTHON or "", "tessvar")),
                     "no copy of the package in the build folder")
    def test_build_folder_copy(self):
        got = probe(BUILD_PYTHON)
        self.assertTrue(got["module"].startswith(os.path.join(BUILD_PYTHON, "tessvar")))
        self.assertEqual(os.path.realpath(got["library"]), os.path.realpath(LIBRARY))
        self.assertEqual(got["messages"], os.path.join(REPO, "share", "messages.tsv"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
