"""Under an address-space limit a fit that does not fit fails with a clean
MemoryError and the process stays usable: the next, small fit succeeds and
the process exits.  OpenBLAS takes a 128 MiB work buffer on a thread's first
BLAS product and retries a failed allocation for ever; the first small fit
has it taken before the limit is set, and the C++ interface checks that a
further one fits before a concurrent computation.

Each case runs in a child process that measures its own address space once
the package is loaded and the library too, then limits itself to that plus
64 MiB; a child that does not finish within a minute counts as hung.  Skipped
under AddressSanitizer (its shadow memory makes an address-space limit
meaningless) and where the limit cannot be set."""
import os
import subprocess
import sys
import textwrap
import unittest

import python_harness  # noqa: F401  (the build's package on PYTHONPATH, numpy or skip)

CHILD = textwrap.dedent("""
    import resource, sys
    import numpy as np
    import tessvar
    tessvar.tps(np.linspace(0, 1, 10), np.arange(10.0))  # the library's first call
    def vm():
        with open("/proc/self/status") as fh:
            for line in fh:
                if line.startswith("VmSize:"):
                    return int(line.split()[1]) * 1024
    limit = vm() + 64 * 2**20
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))
    rng = np.random.default_rng(1)
    x = rng.uniform(size=(3000, 2))
    y = np.sin(3 * x[:, 0]) + x[:, 1] + 0.1 * rng.normal(size=3000)
    try:
        tessvar.tps(x, y)
        print("fitted")
    except MemoryError:
        print("memory error")
    small = rng.uniform(size=(40, 2))
    fit = tessvar.tps(small, np.sin(3 * small[:, 0]))
    print("small fit", fit.n)
""")


class MemoryLimit(unittest.TestCase):
    def test_clean_error_and_usable_afterwards(self):
        if os.environ.get("LD_PRELOAD", "").find("asan") >= 0:
            self.skipTest("AddressSanitizer: an address-space limit is meaningless")
        for threads in ("1", "4"):
            env = dict(os.environ, OPENBLAS_NUM_THREADS=threads)
            try:
                out = subprocess.run([sys.executable, "-c", CHILD], env=env, capture_output=True,
                                     text=True, timeout=60)
            except subprocess.TimeoutExpired:
                self.fail("the child hung under the limit (%s BLAS threads)" % threads)
            self.assertEqual(out.returncode, 0, out.stderr[-2000:])
            self.assertIn("memory error", out.stdout)
            self.assertIn("small fit 40", out.stdout)


if __name__ == "__main__":
    unittest.main()
