"""The start the binding test scripts share: numpy present, else the exit
code 77 that CTest counts as a skip, and the package of the build on the
import path (the tests run with PYTHONPATH=<build>/python, where the build
lays out the package with its extension).  Imported first by each script,
which then imports numpy and tessvar itself.

HEADER_CONSTANTS holds the integer #defines of include/tessvar.h, for the
tests that call the flat library directly as their oracle."""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

try:
    import numpy  # noqa: F401
except ImportError:
    print("numpy is not available to %s: install python3-numpy" % sys.executable)
    sys.exit(77)

try:
    import tessvar._tessvar  # noqa: F401
except ImportError as exc:
    sys.exit("the tessvar package with its extension is not on the import path (%s): run with "
             "PYTHONPATH=<build>/python" % exc)


def _header_constants():
    values = {}
    with open(os.path.join(REPO, "include", "tessvar.h"), encoding="utf-8") as fh:
        for line in fh:
            m = re.match(r"\s*#\s*define\s+(TESSVAR_\w+)\s+\(?\s*([-+]?\d+|TESSVAR_\w+)\s*\)?"
                         r"\s*(?:/[*/].*)?$", line)
            if m:
                v = m.group(2)
                values[m.group(1)] = values.get(v) if v.startswith("TESSVAR_") else int(v)
    return values


HEADER_CONSTANTS = _header_constants()
