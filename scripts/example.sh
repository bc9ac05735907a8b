#!/usr/bin/env bash
# Installs what is missing, builds the library, its C++ interface and the
# tool into build/, installs them into PREFIX (default /usr/local) with the
# R package (scripts/install.sh), and runs the built-in examples with the
# installed tool: a two-dimensional thin plate fit and the periodic
# deconvolution problem.
#   bash scripts/example.sh [PREFIX]
set -euo pipefail
cd "$(dirname "$0")/.."
prefix="${1:-/usr/local}"
bash scripts/install.sh "$prefix"
"$prefix/bin/tessvar" demo
