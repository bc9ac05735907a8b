"""The Python package's constants against the headers: the defaults, the
highest order, the saved format's version and the status codes by name that
the extension tessvar._tessvar exports must be those of include/tessvar.hpp
(and TESSVAR_MAX_ORDER of include/tessvar.h), read here from the header
text.

Run as  PYTHONPATH=<build>/python /usr/bin/python3 tests/bindings/test_constants.py
"""

import os
import re
import unittest

from python_harness import HEADER_CONSTANTS, REPO

import tessvar  # noqa: E402

HPP = os.path.join(REPO, "include", "tessvar.hpp")

_CONSTEXPR = re.compile(r"^\s*constexpr\s+int\s+(\w+)\s*=\s*([-+]?\d+)\s*;")


def hpp_constants(text):
    """The `constexpr int NAME = VALUE;` lines of a header, those inside
    `namespace status { ... }` under "status.NAME"."""
    values, in_status = {}, False
    for line in text.splitlines():
        if re.match(r"^\s*namespace\s+status\s*\{", line):
            in_status = True
            continue
        if in_status and re.match(r"^\s*\}\s*//\s*namespace\s+status", line):
            in_status = False
            continue
        m = _CONSTEXPR.match(line)
        if m:
            values[("status." if in_status else "") + m.group(1)] = int(m.group(2))
    return values


class Parser(unittest.TestCase):

    def test_forms_of_definition(self):
        text = "\n".join(["constexpr int kA = 20;", "namespace status {",
                          "constexpr int ok = 0;", "constexpr int low = -1;  // a comment",
                          "}  // namespace status", "constexpr int kB = 3;",
                          "constexpr double kC = 1.5;"])
        self.assertEqual(hpp_constants(text), {"kA": 20, "status.ok": 0, "status.low": -1, "kB": 3})


class Constants(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(HPP, encoding="utf-8") as fh:
            cls.hpp = hpp_constants(fh.read())

    def test_defaults_and_limits(self):
        for name, value in [("kDefaultGrid", tessvar.DEFAULT_NGRID),
                            ("kDefaultKnots", tessvar.DEFAULT_NKNOT),
                            ("kDefaultBlock", tessvar.DEFAULT_BLOCK),
                            ("kDefaultKnotSample", tessvar.DEFAULT_KNOT_SAMPLE),
                            ("kMaxOrder", tessvar.MAX_ORDER),
                            ("kSavedFormatVersion", tessvar._tessvar.SAVED_FORMAT_VERSION)]:
            self.assertEqual(value, self.hpp[name], name)
        self.assertEqual(tessvar.MAX_ORDER, HEADER_CONSTANTS["TESSVAR_MAX_ORDER"])
        self.assertEqual([tessvar.default_order(d) for d in range(1, 8)], [2, 2, 2, 3, 3, 4, 4])

    def test_status_codes_by_name(self):
        want = {k.split(".", 1)[1].upper(): v for k, v in self.hpp.items() if k.startswith("status.")}
        self.assertGreaterEqual(len(want), 10)
        got = {k: v for k, v in vars(tessvar.status).items() if k.isupper()}
        self.assertEqual(got, want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
