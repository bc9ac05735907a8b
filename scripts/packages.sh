# Debian packages of the build (sourced by the scripts in this folder).
# The library needs a C++ compiler, CMake and BLAS; the command-line tool
# CLI11; the tests GoogleTest, LAPACK (the independent oracle), nm, and the
# interpreters of the host bindings with numpy.
BUILD_PACKAGES=(g++ make cmake pkg-config libblas-dev libcli11-dev)
TEST_PACKAGES=(libgtest-dev liblapack-dev binutils python3 python3-numpy r-base-core)
