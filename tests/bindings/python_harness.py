"""The start the binding test scripts share: the package of this source
tree first on the import path (REPO is the tree's root), and numpy present,
else the exit code 77 that CTest counts as a skip.  Imported first by each
script, which then imports numpy and tessvar itself."""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "python"))

try:
    import numpy  # noqa: F401
except ImportError:
    print("numpy is not available to %s: install python3-numpy" % sys.executable)
    sys.exit(77)
