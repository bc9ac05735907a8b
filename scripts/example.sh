#!/usr/bin/env bash
# Installs what is missing, builds the library and the tool, and runs the
# built-in examples: a two-dimensional thin plate fit and the periodic
# deconvolution problem.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_TESTS=OFF
cmake --build build-example -j"$(nproc)"
./build-example/cli/tessvar demo
