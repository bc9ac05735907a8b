# Debian packages of the build (sourced by the scripts in this folder).
BUILD_PACKAGES=(g++ make cmake pkg-config libblas-dev)
TEST_PACKAGES=(libgtest-dev liblapack-dev binutils)
