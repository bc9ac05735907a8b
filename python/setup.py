"""Build hook of the tessvar package: the extension tessvar._tessvar is
built by CMake (CMakeLists.txt beside this file); the metadata are in
pyproject.toml.

From the repository (a clean clone), CMake builds the library, its C++
interface and the extension, and the package carries all three shared
objects with an $ORIGIN RPATH: a self-contained package that can be moved.

From an installed tessvar (TESSVAR_PREFIX naming the prefix, or, without
it and without the repository around these sources, the prefix pkg-config
reports for tessvar-cxx: the copy that `cmake --install` puts in
<prefix>/share/tessvar/python), CMake builds the extension alone against
that prefix's libraries, with an RPATH to their folder.

The build runs offline (`pip install --no-build-isolation`): it needs
CMake, a C and C++ compiler, BLAS and LAPACK, pybind11 and numpy.
"""

import os
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


def _in_repository():
    return os.path.exists(os.path.join(REPO, "include", "tessvar.hpp")) and \
        os.path.exists(os.path.join(REPO, "src"))


def _pkg_config_prefix():
    try:
        out = subprocess.run(["pkg-config", "--variable=prefix", "tessvar-cxx"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except OSError:
        return None
    return out.stdout.strip() if out.returncode == 0 and out.stdout.strip() else None


def _prefix():
    """The installed tessvar to build against, or None for the repository's."""
    prefix = os.environ.get("TESSVAR_PREFIX")
    if prefix:
        return os.path.abspath(prefix)
    if _in_repository():
        return None
    prefix = _pkg_config_prefix()
    if prefix is None:
        sys.exit("tessvar: these sources are not in the tessvar repository and no installed "
                 "tessvar was found: set TESSVAR_PREFIX to its installation prefix")
    return prefix


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        out = os.path.abspath(os.path.dirname(self.get_ext_fullpath(ext.name)))
        tmp = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(tmp, exist_ok=True)
        prefix = _prefix()
        args = ["-S", HERE, "-B", tmp, "-DCMAKE_BUILD_TYPE=Release",
                "-DPython_EXECUTABLE=" + sys.executable,
                "-DTESSVAR_PY_OUTPUT=" + out,
                "-DTESSVAR_BUILD_TESTS=OFF", "-DTESSVAR_BUILD_CLI=OFF",
                "-DTESSVAR_BUILD_BINDINGS=OFF", "-DTESSVAR_BUILD_EXAMPLES=OFF"]
        try:
            import pybind11
            args.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
        except ImportError:
            pass  # CMake looks for Debian's pybind11-dev
        if prefix is not None:
            args.append("-DTESSVAR_PREFIX=" + prefix)
        subprocess.run(["cmake"] + args, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", tmp, "-j", jobs], check=True)
        # The libraries by their sonames, as files: a wheel keeps no links.
        for name in os.listdir(out):
            path = os.path.join(out, name)
            if name.startswith("libtessvar") and os.path.islink(path):
                real = os.path.realpath(path)
                os.remove(path)
                if name.count(".so.") == 1 and name.split(".so.")[1].isdigit():
                    shutil.copy2(real, path)
        for name in os.listdir(out):
            path = os.path.join(out, name)
            if name.startswith("libtessvar") and not (name.count(".so.") == 1 and
                                                      name.split(".so.")[1].isdigit()):
                os.remove(path)


setup(ext_modules=[Extension("tessvar._tessvar", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
