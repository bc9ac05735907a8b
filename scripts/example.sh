#!/usr/bin/env bash
# Installs what is missing, builds the library and runs the example fit.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}"
cmake -S . -B build-example -DCMAKE_BUILD_TYPE=Release -DTESSVAR_BUILD_TESTS=OFF
cmake --build build-example -j"$(nproc)"
./build-example/examples/predict_spline
