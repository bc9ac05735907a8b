"""Build hook of the tessvar package: records where libtessvar is installed.

The metadata are in pyproject.toml.  When the sources carry no
tessvar/_paths.py (the copy that `cmake --install` puts in
<prefix>/share/tessvar/python has one), the built package gets one from
tessvar/_paths.py.in, for the prefix named by $TESSVAR_PREFIX or, without
it, the one pkg-config reports for tessvar.  Without either, the package
is built without one and finds the library at run time through
$TESSVAR_LIBRARY, the repository's build folder or the system loader.
"""

import os
import subprocess
import sysconfig

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE = os.path.join(HERE, "tessvar", "_paths.py.in")


def _pkg_config(variable):
    try:
        out = subprocess.run(["pkg-config", "--variable=" + variable, "tessvar"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except OSError:
        return None
    return out.stdout.strip() if out.returncode == 0 and out.stdout.strip() else None


def _installation():
    """(prefix, library, messages) of the installed libtessvar, or None."""
    prefix = os.environ.get("TESSVAR_PREFIX")
    if prefix:
        prefix = os.path.abspath(prefix)
        multiarch = sysconfig.get_config_var("MULTIARCH") or ""
        libdirs = [os.path.join(prefix, d) for d in ("lib", "lib64", os.path.join("lib", multiarch))]
    else:
        prefix, libdir = _pkg_config("prefix"), _pkg_config("libdir")
        if not prefix or not libdir:
            return None
        libdirs = [libdir]
    found = [d for d in libdirs if os.path.exists(os.path.join(d, "libtessvar.so"))]
    library = os.path.join(found[0] if found else libdirs[0], "libtessvar.so")
    return prefix, library, os.path.join(prefix, "share", "tessvar", "messages.tsv")


class BuildWithPaths(build_py):
    def run(self):
        super().run()
        target = os.path.join(self.build_lib, "tessvar", "_paths.py")
        if os.path.exists(os.path.join(HERE, "tessvar", "_paths.py")):
            return  # configured with the sources
        where = _installation()
        if where is None:
            return
        with open(TEMPLATE, encoding="utf-8") as fh:
            text = fh.read()
        for key, value in zip(("PREFIX", "LIBRARY", "MESSAGES"), where):
            text = text.replace("@TESSVAR_PY_%s@" % key, value)
        with open(target, "w", encoding="utf-8") as fh:
            fh.write(text)


setup(cmdclass={"build_py": BuildWithPaths})
