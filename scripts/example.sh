#!/usr/bin/env bash
# Installs what is missing, builds the library and the tool into build/, and
# runs the built-in examples: a two-dimensional thin plate fit and the periodic
# deconvolution problem.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"
cmake -S . -B build "${EXAMPLE_CMAKE_OPTIONS[@]}"
cmake --build build -j"$(nproc)"
./build/cli/tessvar demo
