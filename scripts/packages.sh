# Debian packages of the build (sourced by the scripts in this folder).
# The library needs a C++ compiler, CMake, BLAS and LAPACK (its fast path),
# with Debian's OpenBLAS for speed (it provides both through Debian's
# alternatives; the reference libraries stay installed beside it); the
# command-line tool CLI11; the tests GoogleTest, nm, pkg-config, and the
# interpreters of the host bindings with numpy, pip and setuptools (the
# Python package installs offline with Debian's setuptools), and Dask with
# its distributed scheduler for the Python package's cluster fits; R's mgcv,
# scikit-learn and matplotlib for the checks against peers, the estimator and
# the plots; cairo for the tool's PNG pictures; pybind11 and cpp11 for the
# packages' extensions.
BUILD_PACKAGES=(g++ make cmake pkg-config libblas-dev liblapack-dev libopenblas-dev libcli11-dev libcairo2-dev
                pybind11-dev python3-dev python3-pybind11)
# What the installed R and Python packages need (scripts/install.sh).
HOST_PACKAGES=(r-base-core r-base-dev r-cran-cpp11 python3 python3-dev python3-numpy python3-pip python3-setuptools
               python3-venv python3-pybind11 pybind11-dev python3-dask python3-distributed)
TEST_PACKAGES=(libgtest-dev binutils pkg-config python3 python3-dev python3-numpy python3-pip python3-setuptools
               python3-venv python3-wheel python3-matplotlib python3-sklearn python3-dask python3-distributed r-base-core r-base-dev
               r-cran-cpp11 r-cran-testthat r-cran-mgcv)

# The build of scripts/example.sh and scripts/install.sh, in build/.
EXAMPLE_CMAKE_OPTIONS=(-DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_TESTS=OFF)

# Directories that hold libblas.so.3 and liblapack.so.3 of each BLAS: a run
# with one of them first in LD_LIBRARY_PATH uses that BLAS whatever
# Debian's alternatives point to.
MULTIARCH="$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)"
REFERENCE_BLAS_PATH="/usr/lib/$MULTIARCH/blas:/usr/lib/$MULTIARCH/lapack"
OPENBLAS_PATH="/usr/lib/$MULTIARCH/openblas-pthread"
