#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses it from there as a
# user would:
#   - tests/consumer, a CMake project with find_package(tessvar CONFIG): a C
#     program on tessvar::tessvar and a C++ one on tessvar::cxx;
#   - the same two programs compiled with the flags of `pkg-config tessvar`
#     and `pkg-config tessvar-cxx`;
#   - when the tree has them, the R package (R CMD INSTALL into a temporary
#     library, library(tessvar) and its example) and the Python package (pip
#     into a temporary folder, import and one fit).
# The hosts find the library through the prefix alone: no environment
# variable points them at it when they run.
#
#   scripts/install_test.sh BUILD_DIR [WORK_DIR]
# WORK_DIR (default: a new temporary folder) receives the prefix and the
# consumer builds; it is emptied first.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:?usage: install_test.sh BUILD_DIR [WORK_DIR]}" && pwd)"
work="${2:-$(mktemp -d /tmp/tessvar-install.XXXXXX)}"
rm -rf "$work" && mkdir -p "$work"
work="$(cd "$work" && pwd)"
prefix="$work/prefix"
say() { echo "== install test: $* ==" >&2; }

say "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
libdir="$(dirname "$(find "$prefix" -name tessvar.pc -path '*/pkgconfig/*' | head -n 1)")"
libdir="$(dirname "$libdir")"
version="$(grep -E '^Version:' "$libdir/pkgconfig/tessvar.pc" | awk '{print $2}')"
messages="$prefix/share/tessvar/messages.tsv"
for f in "$prefix/include/tessvar.h" "$prefix/include/tessvar.hpp" "$messages" \
         "$libdir/cmake/tessvar/tessvarConfig.cmake" \
         "$libdir/cmake/tessvar/tessvarConfigVersion.cmake"; do
  [ -f "$f" ] || { echo "not installed: $f" >&2; exit 1; }
done

say "find_package(tessvar CONFIG) consumer"
cmake -S "$src/tests/consumer" -B "$work/consumer-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE=Release >"$work/consumer-cmake.log"
cmake --build "$work/consumer-cmake" >>"$work/consumer-cmake.log"
ctest --test-dir "$work/consumer-cmake" --output-on-failure

# A request for another major version must not be met.
if cmake -S "$src/tests/consumer" -B "$work/consumer-wrong-version" -DCMAKE_PREFIX_PATH="$prefix" \
     -DTESSVAR_CONSUMER_VERSION=99.0 >"$work/consumer-wrong-version.log" 2>&1; then
  echo "find_package(tessvar 99.0) succeeded against tessvar $version" >&2
  exit 1
fi

say "pkg-config consumer"
export PKG_CONFIG_PATH="$libdir/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
[ "$(pkg-config --modversion tessvar)" = "$version" ]
[ "$(pkg-config --variable=libdir tessvar)" = "$libdir" ]
[ "$(pkg-config --variable=messages tessvar)" = "$messages" ]
rpath="-Wl,-rpath,$(pkg-config --variable=libdir tessvar)"
mkdir -p "$work/consumer-pkgconfig"
# shellcheck disable=SC2046  # the flags are words
cc -std=c99 -Wall -Werror -o "$work/consumer-pkgconfig/consumer_c" "$src/tests/consumer/consumer.c" \
  $(pkg-config --cflags --libs tessvar) -lm "$rpath"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Werror -o "$work/consumer-pkgconfig/consumer_cxx" \
  "$src/tests/consumer/consumer.cpp" $(pkg-config --cflags --libs tessvar-cxx) "$rpath"
# A consumer compiled as C++14 without CMake's target is told what it needs.
# shellcheck disable=SC2046
if c++ -std=c++14 -fsyntax-only "$src/tests/consumer/consumer.cpp" $(pkg-config --cflags tessvar-cxx) \
     >"$work/consumer-cxx14.log" 2>&1 || ! grep -q "requires C++17" "$work/consumer-cxx14.log"; then
  echo "a C++14 consumer was not told that tessvar.hpp requires C++17:" >&2
  cat "$work/consumer-cxx14.log" >&2
  exit 1
fi
"$work/consumer-pkgconfig/consumer_c" "$version" "$messages"
"$work/consumer-pkgconfig/consumer_cxx" "$version" "$messages"

# The host packages, each installed from a copy of its folder (an install
# writes into the folder it builds), and run with no environment variable
# naming the library, its prefix or pkg-config's path.
unset TESSVAR_LIBRARY TESSVAR_MESSAGES TESSVAR_LIBDIR
if [ -f "$src/R/DESCRIPTION" ]; then
  say "R package"
  rm -rf "$work/R-source" && cp -r "$src/R" "$work/R-source"
  mkdir -p "$work/R-library"
  TESSVAR_PREFIX="$prefix" R CMD INSTALL --library="$work/R-library" "$work/R-source" \
    >"$work/R-install.log" 2>&1 || { cat "$work/R-install.log" >&2; exit 1; }
  # The package's shared object finds the C++ interface of the prefix.
  so="$work/R-library/tessvar/libs/tessvar.so"
  if ! ldd "$so" | grep -q "libtessvar_cxx.so.0 => $libdir/"; then
    echo "the R package does not use the library of $prefix:" >&2; ldd "$so" >&2; exit 1
  fi
  (cd "$work" && env -u PKG_CONFIG_PATH R_LIBS="$work/R-library" Rscript --vanilla -e \
    'library(tessvar); example(tps, package = "tessvar", ask = FALSE)') >"$work/R-example.log" 2>&1 ||
    { cat "$work/R-example.log" >&2; exit 1; }
  tail -n 5 "$work/R-example.log"
else
  say "no R/DESCRIPTION: R package skipped"
fi
if [ -f "$src/python/pyproject.toml" ]; then
  say "Python package"
  # The copy the install put under share/ (without it, a build without the
  # bindings, the package's own folder) builds the extension alone against
  # the installed libraries, told the prefix.
  pysrc="$prefix/share/tessvar/python"
  [ -f "$pysrc/pyproject.toml" ] || pysrc="$src/python"
  rm -rf "$work/python-source" "$work/python" && mkdir -p "$work/python-source"
  (cd "$pysrc" && tar cf - --exclude=./build --exclude='*.egg-info' .) | tar xf - -C "$work/python-source"
  pysrc="$work/python-source"
  TESSVAR_PREFIX="$prefix" \
  /usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps \
    --no-index --target "$work/python" "$pysrc" >"$work/python-install.log" 2>&1 ||
    { cat "$work/python-install.log" >&2; exit 1; }
  (cd "$work" && env -u PKG_CONFIG_PATH PYTHONPATH="$work/python" /usr/bin/python3 - "$libdir" <<'PY'
import subprocess, sys
import numpy as np
import tessvar
libdir = sys.argv[1]
ext = tessvar._tessvar.__file__
runpath = subprocess.run(["readelf", "-d", ext], stdout=subprocess.PIPE, text=True).stdout
if "[$ORIGIN]" not in runpath and "[" + libdir + "]" not in runpath:
    sys.exit("the extension %s finds its libraries neither beside it nor in %s:\n%s"
             % (ext, libdir, runpath))
x = np.linspace(0.0, 1.0, 40)
y = np.sin(6.0 * x) + 0.1 * np.sin(97.0 * np.arange(40))
fit = tessvar.tps(x.reshape(-1, 1), y)
if not fit.lambda_ > 0:
    sys.exit("implausible lambda %r" % fit.lambda_)
print("python: tessvar %s from %s, lambda %.6g" % (tessvar.__version__, tessvar.__file__, fit.lambda_))
PY
  )
else
  say "no python/pyproject.toml: Python package skipped"
fi
say "passed"
