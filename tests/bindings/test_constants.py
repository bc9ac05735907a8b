"""The named constants of the Python and R bindings against the C header.

Run as  /usr/bin/python3 tests/bindings/test_constants.py [RSCRIPT]

The bindings carry their own tables of the header's job digits, of the two
workspace query values (TESSVAR_WORKSPACE_QUERY, TESSVAR_WORKSPACE_QUERY_MINIMAL)
and of TESSVAR_MAX_ORDER (an installed binding has no header to read).  This
test reads the `#define TESSVAR_...` lines of include/tessvar.h and checks
that each table holds exactly the header's driver job digits
(TESSVAR_TPSS_*, TESSVAR_SNSM_*, TESSVAR_PTPSS_*) and the three other
constants, with the header's values.  The R table is printed by
RSCRIPT (default: Rscript on the PATH); without one that part is skipped.
"""

import os
import re
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
HEADER = os.path.join(REPO, "include", "tessvar.h")
sys.path.insert(0, os.path.join(REPO, "python"))

try:
    import tessvar  # noqa: E402
except ImportError as exc:  # numpy missing
    print("the Python binding cannot be imported: %s" % exc)
    sys.exit(77)

RSCRIPT = sys.argv.pop(1) if len(sys.argv) > 1 else shutil.which("Rscript")
if RSCRIPT and not os.path.isfile(RSCRIPT):
    RSCRIPT = None  # e.g. CMake's TESSVAR_RSCRIPT-NOTFOUND

_DEFINE = re.compile(r"^\s*#\s*define\s+(TESSVAR_[A-Za-z0-9_]+)\b(.*)$")
_NUMBER = re.compile(r"^\(?\s*([-+]?\d+)\s*\)?$")
OTHER_NAMES = ("TESSVAR_WORKSPACE_QUERY", "TESSVAR_WORKSPACE_QUERY_MINIMAL", "TESSVAR_MAX_ORDER")
_NAME = re.compile(r"^\(?\s*(TESSVAR_[A-Za-z0-9_]+)\s*\)?$")


def header_constants(text):
    """The integer-valued TESSVAR_ macros of a header: a decimal literal,
    possibly signed and in parentheses, or the name of an earlier one.
    Macros with other bodies (guards, attributes) are left out."""
    values = {}
    for line in text.splitlines():
        m = _DEFINE.match(line)
        if not m:
            continue
        body = re.sub(r"/\*.*?\*/|//.*$", "", m.group(2)).strip()
        num, ref = _NUMBER.match(body), _NAME.match(body)
        if num:
            values[m.group(1)] = int(num.group(1))
        elif ref and ref.group(1) in values:
            values[m.group(1)] = values[ref.group(1)]
    return values


def binding_names(values):
    """The names the binding tables must hold."""
    return {k for k in values
            if k in OTHER_NAMES
            or re.match(r"TESSVAR_(TPSS|SNSM|PTPSS)_", k)}


def r_constants():
    script = ('source(file.path("%s", "R", "tessvar.R")); '
              'stopifnot(!anyDuplicated(names(tessvar_constants))); '
              'cat(sprintf("%%s=%%d", names(tessvar_constants), tessvar_constants), sep = "\\n")'
              % REPO.replace("\\", "/"))
    out = subprocess.run([RSCRIPT, "--vanilla", "-e", script], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, timeout=120)
    if out.returncode != 0:
        raise AssertionError("Rscript failed: %s" % out.stderr)
    pairs = [l.split("=") for l in out.stdout.split()]
    return {k: int(v) for k, v in pairs}


class Parser(unittest.TestCase):

    def test_forms_of_definition(self):
        text = "\n".join([
            "#ifndef TESSVAR_H",
            "#define TESSVAR_H",
            "#define TESSVAR_A 10    /* a comment */",
            "#  define TESSVAR_B (-1)",
            "#define TESSVAR_C TESSVAR_A",
            "#define TESSVAR_D ( TESSVAR_B )  // another",
            "#define TESSVAR_API __attribute__((visibility(\"default\")))",
            "#define OTHER_E 5",
        ])
        self.assertEqual(header_constants(text),
                         {"TESSVAR_A": 10, "TESSVAR_B": -1, "TESSVAR_C": 10, "TESSVAR_D": -1})

    def test_the_header_has_the_constants(self):
        with open(HEADER, encoding="utf-8") as fh:
            values = header_constants(fh.read())
        names = binding_names(values)
        for prefix in ("TESSVAR_TPSS_", "TESSVAR_SNSM_", "TESSVAR_PTPSS_"):
            self.assertGreaterEqual(len([k for k in names if k.startswith(prefix)]), 4, prefix)
        for name in OTHER_NAMES:
            self.assertIn(name, names)
        # The two query values the library documents.
        self.assertEqual((values["TESSVAR_WORKSPACE_QUERY"], values["TESSVAR_WORKSPACE_QUERY_MINIMAL"]),
                         (-1, -2))


class Tables(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        with open(HEADER, encoding="utf-8") as fh:
            values = header_constants(fh.read())
        cls.want = {k: values[k] for k in binding_names(values)}

    def test_python_table(self):
        self.assertEqual(tessvar.constants(), self.want)
        for name, value in self.want.items():
            self.assertEqual(getattr(tessvar, name), value, name)
            self.assertIn(name, tessvar.__all__)

    @unittest.skipIf(not RSCRIPT, "Rscript not found")
    def test_r_table(self):
        self.assertEqual(r_constants(), self.want)


if __name__ == "__main__":
    unittest.main(verbosity=2)
