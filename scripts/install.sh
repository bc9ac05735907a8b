#!/usr/bin/env bash
# Installs what is missing, builds the library, its C++ interface and the
# tool into build/ (as scripts/example.sh does), and installs them into
# PREFIX (default /usr/local): libraries, headers, the CMake package, the
# pkg-config files, the message table and the Python package's sources
# (PREFIX/share/tessvar/python); then the R package, into R's site library,
# configured for the library of PREFIX.
#   bash scripts/install.sh [PREFIX]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-/usr/local}"
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${HOST_PACKAGES[@]}"
SUDO=""
if [ "$(id -u)" -ne 0 ] && [ ! -w "$(dirname "$prefix")" ] && command -v sudo >/dev/null 2>&1; then
  SUDO=sudo
fi
cmake -S . -B build "${EXAMPLE_CMAKE_OPTIONS[@]}"
cmake --build build -j"$(nproc)"
$SUDO cmake --install build --prefix "$prefix"
# The system loader's cache, for programs linked without a run path.
if [ "$(id -u)" -eq 0 ] || [ -n "$SUDO" ]; then $SUDO ldconfig || true; fi
pc="$(find "$prefix" -path '*/pkgconfig/tessvar.pc' | head -n 1)"
if [ -f R/DESCRIPTION ]; then
  $SUDO env TESSVAR_PREFIX="$prefix" R CMD INSTALL --clean R
fi
cat >&2 <<MSG
Installed into $prefix.
  pkg-config:  PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --libs tessvar   (not needed for /usr/local)
  CMake:       find_package(tessvar CONFIG REQUIRED)   (-DCMAKE_PREFIX_PATH=$prefix elsewhere)
  R:           R -e 'library(tessvar); example(tps)'
  Python:      python3 -m venv --system-site-packages ~/.venv/tessvar && . ~/.venv/tessvar/bin/activate
               python3 -m pip install --no-build-isolation --no-index $prefix/share/tessvar/python
MSG
