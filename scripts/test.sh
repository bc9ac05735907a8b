#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite: a
# normal build, run with the reference BLAS and LAPACK and again with
# OpenBLAS, and a build with AddressSanitizer and UndefinedBehaviorSanitizer
# (reference BLAS) in which any finding fails the test; then a build of the
# library alone (no tool, tests or bindings, with CLI11 and GoogleTest hidden
# from CMake), installed into a temporary prefix and used from there by a
# find_package and a pkg-config consumer and by the R and Python packages
# (scripts/install_test.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
bash scripts/deps.sh "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
jobs="$(nproc)"
run_suite() {  # build dir, library path of the BLAS, label, ctest options
  echo "== $3 ==" >&2
  # R puts its own library path first (etc/ldpaths); it gets the BLAS's too.
  R_LD_LIBRARY_PATH="/usr/lib/R/lib:${2:+$2:}/usr/lib/$MULTIARCH" \
  LD_LIBRARY_PATH="$2${LD_LIBRARY_PATH:+${2:+:}$LD_LIBRARY_PATH}" OPENBLAS_NUM_THREADS=1 \
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$1" --output-on-failure -j"$jobs" "${@:4}"
}
for variant in normal sanitize; do
  dir="build-test-$variant"
  san=OFF
  [ "$variant" = sanitize ] && san=ON
  echo "== $variant build ==" >&2
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSVAR_WERROR=ON -DTESSVAR_SANITIZE="$san"
  cmake --build "$dir" -j"$jobs"
  # The bit-for-bit agreement of the tool, Python and R needs one BLAS in
  # all three processes; numpy loads the system's OpenBLAS into Python
  # whatever the library path, so that test runs with the system's BLAS only.
  run_suite "$dir" "$REFERENCE_BLAS_PATH" "$variant build, reference BLAS and LAPACK" \
    -E '^bindings_hosts_agree$'
  run_suite "$dir" "" "$variant build, the system's BLAS" -R '^bindings_hosts_agree$'
  if [ "$variant" = normal ]; then
    run_suite "$dir" "$OPENBLAS_PATH" "$variant build, OpenBLAS"
  fi
done

echo "== library-only build, installed and used ==" >&2
dir=build-test-library
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSVAR_WERROR=ON \
  -DTESSVAR_BUILD_CLI=OFF -DTESSVAR_BUILD_TESTS=OFF -DTESSVAR_BUILD_BINDINGS=OFF \
  -DTESSVAR_BUILD_EXAMPLES=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_CLI11=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
cmake --build "$dir" -j"$jobs"
bash scripts/install_test.sh "$dir" "$dir/install-test"
