"""The calls of libtessvar behind the tessvar package: loading the library,
the table of sentences, argument conversion, the drivers and the fit
objects.  The package's __init__ re-exports the public names; see its
docstring for the user's view.

Library: the `library` argument, else $TESSVAR_LIBRARY if set, else the
library of the installation prefix the package was configured with
(tessvar/_paths.py, written when the package is installed from an
installation prefix or with TESSVAR_PREFIX), else libtessvar.so beside the
package, in the repository's build directory or libtessvar.so.MAJOR on the
loader's path; a file named libtessvar.so is loaded by the versioned name
libtessvar.so.MAJOR beside it when there is one, and a library whose soname
is not libtessvar.so.MAJOR (MAJOR that of the package's version) is refused
before it is loaded (LibraryVersionError).
Messages: $TESSVAR_MESSAGES, the configured prefix's share/tessvar, beside
the package, or share/messages.tsv of the repository.
"""

import ctypes
import math
import mmap
import os
import re
import struct
import threading
import warnings

import numpy as np

from ._version import __version__ as _PACKAGE_VERSION

__all__ = [
    "tps", "partial_tps", "seminorm", "predict_tps",
    "TpsFit", "PartialTpsFit", "SemiNormFit",
    "TessvarError", "TessvarWarning",
    "load_library", "load_messages", "message", "constants", "default_order",
    "DEFAULT_NGRID", "library_path", "LibraryVersionError",
]

_INT_MAX = 2**31 - 1
_I32 = ctypes.c_int32
_F64 = ctypes.c_double
_PI = ctypes.POINTER(_I32)
_PD = ctypes.POINTER(_F64)

_HERE = os.path.dirname(os.path.abspath(__file__))
# The repository, when the package is imported from its python/ folder.
_REPO = os.path.dirname(os.path.dirname(_HERE))


def _configured(name):
    """A path recorded in tessvar/_paths.py when the package was configured
    for an installation prefix (LIBRARY, MESSAGES), or None."""
    try:
        from . import _paths
    except ImportError:
        return None
    return getattr(_paths, name, None) or None


def _first_choices(variable, name):
    """(paths, only): the environment variable's path alone when it is set
    (nothing else is tried), else the configured path NAME, if any."""
    env = os.environ.get(variable)
    if env:
        return [env], True
    configured = _configured(name)
    return ([configured] if configured else []), False

# One criterion search at a time per process (the library's shared record).
_FIT_LOCK = threading.Lock()

# ---------------------------------------------------------------------------
# Named constants of the library, with the names and values of its C header
# include/tessvar.h (a job code is the sum of the digits wanted)
# ---------------------------------------------------------------------------

TESSVAR_WORKSPACE_QUERY = -1   # lwork / liwork asking for the optimal lengths (fast path)
TESSVAR_WORKSPACE_QUERY_MINIMAL = -2  # ... for the minimal lengths (minimal path)
TESSVAR_MAX_ORDER = 13         # highest order m the drivers and dpred_ take

TESSVAR_TPSS_COLLAPSE = 1      # dtpss_: collapse replicated design points
TESSVAR_TPSS_HAT = 10          # dtpss_: hat diagonal into hatd
TESSVAR_TPSS_LIMITS = 100      # dtpss_: lnlim holds the caller's interval
TESSVAR_TPSS_LOSS = 1000       # dtpss_: true loss against hatd on entry

TESSVAR_SNSM_HAT = 1           # dsnsm_: hat diagonal into hatd
TESSVAR_SNSM_LIMITS = 10       # dsnsm_: lnlim holds the caller's interval
TESSVAR_SNSM_LOSS = 100        # dsnsm_: true loss against hatd on entry
TESSVAR_SNSM_TRUNCATE = 1000   # dsnsm_: truncated decomposition (trtol)

# dptpss_ hands its job to dsnsm_ unchanged.
TESSVAR_PTPSS_HAT = TESSVAR_SNSM_HAT
TESSVAR_PTPSS_LIMITS = TESSVAR_SNSM_LIMITS
TESSVAR_PTPSS_LOSS = TESSVAR_SNSM_LOSS
TESSVAR_PTPSS_TRUNCATE = TESSVAR_SNSM_TRUNCATE


def constants():
    """The named constants above, by name."""
    return {k: v for k, v in globals().items() if k.startswith("TESSVAR_")}


__all__ += sorted(constants())


def _job(*digits):
    """A job code from (digit, wanted) pairs: the sum of the digits wanted."""
    return sum(digit for digit, on in digits if on)


# ---------------------------------------------------------------------------
# Defaults, the same for every host of the library
# ---------------------------------------------------------------------------

DEFAULT_NGRID = 20             # grid points of the GCV search


def default_order(d):
    """The order m of a thin plate fit in d dimensions when the caller gives
    none: the lowest order of at least 2 whose penalty is defined (2m > d)."""
    return max(2, d // 2 + 1)


class TessvarError(RuntimeError):
    """A library routine refused the call or failed; `code` is its status."""

    def __init__(self, routine, code, sentence):
        self.routine = routine
        self.code = int(code)
        self.sentence = sentence
        super().__init__("%s failed with code %d: %s" % (routine, self.code, sentence))

    def __reduce__(self):
        # Rebuilt from its fields (and any further attributes), so that the
        # error of a worker process reaches the caller intact.
        return (type(self), (self.routine, self.code, self.sentence), dict(self.__dict__))


class TessvarWarning(UserWarning):
    """A library routine completed with a warning (negative status)."""


# ---------------------------------------------------------------------------
# Loading the library
# ---------------------------------------------------------------------------

_lib = None
_lib_path = None
_lib_lock = threading.Lock()

# The major version of the library's interface this package is written for
# (that of the package's own version), and so the soname it loads: a
# library of another major version may take other arguments, or mean other
# things by them.
_MAJOR = int(_PACKAGE_VERSION.split(".")[0])
_SONAME = "libtessvar.so.%d" % _MAJOR


class LibraryVersionError(OSError):
    """The library found is not one of the major version the package is
    written for (soname libtessvar.so.MAJOR), or not a shared library."""


def _library_candidates():
    cands, only = _first_choices("TESSVAR_LIBRARY", "LIBRARY")
    if only:
        return cands
    cands += [os.path.join(_HERE, "libtessvar.so"),
              os.path.join(_REPO, "build", "libtessvar.so")]
    # The system loader's search, by the versioned name only: the
    # development link libtessvar.so may name a library of another major
    # version.
    cands.append(_SONAME)
    return cands


def _elf_soname(path):
    """The soname (DT_SONAME) recorded in the ELF shared object `path`,
    None when it records none; ValueError when the file is not an ELF
    shared object.  Read from the file, without loading it: the program
    headers give the dynamic section (PT_DYNAMIC) and the loadable segments
    (PT_LOAD), the dynamic section the address of the string table
    (DT_STRTAB) and the soname's offset in it."""
    with open(path, "rb") as fh:
        try:
            data = mmap.mmap(fh.fileno(), 0, access=mmap.ACCESS_READ)
        except ValueError:  # an empty file
            raise ValueError("not an ELF shared object")
        with data:
            return _soname_of(data)


def _soname_of(data):
    """_elf_soname of the bytes of a file."""
    def need(ok):
        if not ok:
            raise ValueError("not an ELF shared object")

    need(len(data) >= 64 and data[:4] == b"\x7fELF" and data[4] in (1, 2) and data[5] in (1, 2))
    wide = data[4] == 2
    end = "<" if data[5] == 1 else ">"
    word = "Q" if wide else "I"
    wsize = 8 if wide else 4

    def unpack(fmt, off):
        size = struct.calcsize(end + fmt)
        need(0 <= off and off + size <= len(data))
        return struct.unpack_from(end + fmt, data, off)

    need(unpack("H", 16)[0] == 3)  # e_type ET_DYN
    if wide:
        phoff, = unpack("Q", 32)
        phentsize, phnum = unpack("HH", 54)
    else:
        phoff, = unpack("I", 28)
        phentsize, phnum = unpack("HH", 42)
    loads, dynamic = [], None
    for i in range(phnum):
        h = phoff + i * phentsize
        if wide:  # Elf64_Phdr: type, flags, offset, vaddr, paddr, filesz, ...
            ptype, _, offset, vaddr, _, filesz = unpack("IIQQQQ", h)
        else:     # Elf32_Phdr: type, offset, vaddr, paddr, filesz, ...
            ptype, offset, vaddr, _, filesz = unpack("IIIII", h)
        if ptype == 1:
            loads.append((offset, vaddr, filesz))
        elif ptype == 2:
            dynamic = (offset, filesz)
    if dynamic is None:
        return None
    strtab = soname = None
    for j in range(dynamic[1] // (2 * wsize)):
        tag, val = unpack(word + word, dynamic[0] + 2 * wsize * j)
        if tag == 0:      # DT_NULL ends the section
            break
        if tag == 5:      # DT_STRTAB
            strtab = val
        elif tag == 14:   # DT_SONAME
            soname = val
    if soname is None or strtab is None:
        return None
    where = [strtab - vaddr + offset for offset, vaddr, filesz in loads
             if vaddr <= strtab < vaddr + filesz]
    need(bool(where))
    start = where[0] + soname
    stop = data.find(b"\0", start)
    need(0 <= start < len(data) and stop >= 0)
    return data[start:stop].decode("utf-8", "replace")


def _check_version(path):
    """Refuses (LibraryVersionError) unless the file `path` is a libtessvar
    of the major version the package is written for (soname
    libtessvar.so.MAJOR); checked before anything of it is loaded."""
    try:
        soname = _elf_soname(path)
    except ValueError:
        why = "is not an ELF shared library"
    except OSError as exc:
        why = "cannot be read (%s)" % exc
    else:
        if soname == _SONAME:
            return
        if soname is None:
            why = "has no soname"
        elif re.match(r"libtessvar\.so\.[0-9]+$", soname):
            why = "is major version %s of libtessvar (soname %s)" % (soname.rsplit(".", 1)[1],
                                                                     soname)
        else:
            why = "has the soname %s" % soname
    raise LibraryVersionError(
        "%s %s; this version of the tessvar package (%s) works with major version %d of "
        "libtessvar only (soname %s): install a matching library or package, or point "
        "TESSVAR_LIBRARY at one" % (path, why, _PACKAGE_VERSION, _MAJOR, _SONAME))


def _versioned(path):
    """The file to load for the path `path`: in its directory, the library
    of the package's major version (libtessvar.so.MAJOR) comes before the
    development link libtessvar.so, which may name another version."""
    if os.path.basename(path) == "libtessvar.so":
        versioned = os.path.join(os.path.dirname(path), _SONAME)
        if os.path.exists(versioned):
            return versioned
    return path


def _loaded_file(lib):
    """The file the loader found for a library loaded by name (dladdr of
    one of its routines), or None."""
    class DlInfo(ctypes.Structure):
        _fields_ = [("dli_fname", ctypes.c_char_p), ("dli_fbase", ctypes.c_void_p),
                    ("dli_sname", ctypes.c_char_p), ("dli_saddr", ctypes.c_void_p)]
    try:
        dladdr = ctypes.CDLL(None).dladdr
    except (OSError, AttributeError):
        return None
    dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(DlInfo)]
    dladdr.restype = ctypes.c_int
    info = DlInfo()
    if not dladdr(ctypes.cast(lib.mkpoly_, ctypes.c_void_p), ctypes.byref(info)) \
            or not info.dli_fname:
        return None
    return os.fsdecode(info.dli_fname)


_PROTOTYPES = {
    "mkpoly_": (_I32, [_PI, _PI]),
    "dtpss_": (None, [_PD, _PI, _PI, _PI, _PI, _PD, _PI, _PI, _PD, _PI, _PD, _PD, _PD,
                      _PI, _PD, _PD, _PD, _PI, _PD, _PD, _PI, _PI, _PI, _PI, _PI]),
    "dptpss_": (None, [_PD, _PI, _PI, _PI, _PI, _PD, _PI, _PI, _PI, _PD, _PI, _PD, _PD,
                       _PD, _PI, _PD, _PD, _PD, _PI, _PD, _PD, _PI, _PI, _PI, _PI, _PI]),
    "dsnsm_": (None, [_PD, _PI, _PD, _PD, _PI, _PI, _PI, _PI, _PD, _PD, _PD, _PI, _PD,
                      _PI, _PD, _PD, _PD, _PI, _PD, _PI, _PI, _PD, _PI, _PI, _PI]),
    "dpred_": (None, [_PD, _PI, _PI, _PI, _PI, _PD, _PI, _PI, _PD, _PI, _PI, _PI, _PD,
                      _PI, _PD, _PD, _PI, _PI, _PI]),
}


def _routine(lib, name):
    """The entry point `name` of the library with its prototype declared."""
    try:
        fn = getattr(lib, name)
    except AttributeError:
        raise OSError("the loaded libtessvar has no routine %s" % name)
    restype, argtypes = _PROTOTYPES[name]
    if fn.argtypes is None:
        fn.restype = restype
        fn.argtypes = argtypes
    return fn


def _reserve_blas(lib):
    """One 2 x 2 product through the BLAS the library calls (dgemm_, found
    from the library's handle), made when the library is loaded.  OpenBLAS
    takes its work buffer (128 MiB of address space) on the first such call
    of a thread, and when that allocation fails it retries for ever: made
    inside a fit, after numpy has allocated the fit's work arrays, the call
    could hang under a memory limit (ulimit -v).  Made here, before any work
    array, the buffer is in place, and a later shortage is numpy's
    MemoryError, after which the process stays usable."""
    try:
        dgemm = lib.dgemm_
    except AttributeError:
        return
    c_int, c_double, c_char = ctypes.c_int, ctypes.c_double, ctypes.c_char
    n = c_int(2)
    one, zero = c_double(1.0), c_double(0.0)
    a = (c_double * 4)(1.0, 0.0, 0.0, 1.0)
    b = (c_double * 4)(1.0, 0.0, 0.0, 1.0)
    out = (c_double * 4)()
    no = c_char(b"N")
    dgemm.restype = None
    dgemm(ctypes.byref(no), ctypes.byref(no), ctypes.byref(n), ctypes.byref(n), ctypes.byref(n),
          ctypes.byref(one), a, ctypes.byref(n), b, ctypes.byref(n), ctypes.byref(zero), out,
          ctypes.byref(n), ctypes.c_size_t(1), ctypes.c_size_t(1))


def load_library(path=None):
    """Load libtessvar (once) and return the ctypes handle.

    `path` overrides the search; otherwise $TESSVAR_LIBRARY, the library of
    the configured installation prefix, the package's directory, the
    repository's build directory and the system loader (by the versioned
    name libtessvar.so.MAJOR) are tried in turn.  A path naming
    libtessvar.so is loaded by the versioned name beside it when there is
    one.  The library must be of the major version the package is written
    for (its soname libtessvar.so.MAJOR, MAJOR that of tessvar.__version__):
    a file of another one, or without that soname, is refused with
    LibraryVersionError (an OSError) before it is loaded."""
    global _lib, _lib_path
    with _lib_lock:
        if path is None and _lib is not None:
            return _lib
        cands = [path] if path is not None else _library_candidates()
        errors = []
        for c in cands:
            if os.path.sep in c:
                if not os.path.exists(c):
                    errors.append("%s: no such file" % c)
                    continue
                c = _versioned(c)
                _check_version(c)
            try:
                lib = ctypes.CDLL(c)
                _routine(lib, "mkpoly_")
            except OSError as exc:
                errors.append("%s: %s" % (c, exc))
                continue
            if os.path.sep not in c:
                found = _loaded_file(lib)
                if found is not None:
                    _check_version(found)
            _reserve_blas(lib)
            if path is None:
                _lib, _lib_path = lib, c
            return lib
        raise OSError("libtessvar could not be loaded (set TESSVAR_LIBRARY): "
                      + "; ".join(errors))


def library_path():
    """Where the library of the default search was found (loading it first)."""
    load_library()
    return _lib_path


# ---------------------------------------------------------------------------
# The table of sentences
# ---------------------------------------------------------------------------

_messages = None
_messages_lock = threading.Lock()


def _messages_candidates():
    cands, only = _first_choices("TESSVAR_MESSAGES", "MESSAGES")
    if only:
        return cands
    return cands + [os.path.join(_HERE, "messages.tsv"),
                    os.path.join(_REPO, "share", "messages.tsv")]


class _Messages:
    """Sentences by (routine, code), read from the tab-separated table.

    A row's code is a decimal integer or a pattern BASE+j, which stands for
    every code BASE + j (j >= 1) of that routine without a row of its own;
    the nearest pattern below a code applies.  The sentence of a pattern row
    is either text, with {j} replaced by j, or '=' and the name of another
    routine: code BASE + j then has that routine's sentence for code j,
    looked up by the same rules (its exact rows, then its own pattern rows).
    That is how a driver's codes are composed from the codes of its stages,
    each stage's sentences being written once."""

    _REFERENCE = re.compile(r"=([A-Za-z_][A-Za-z0-9_]*)$")

    def __init__(self, path):
        self.path = path
        self.exact = {}
        self.patterns = {}  # routine -> [(base, sentence)]
        header = None
        with open(path, encoding="utf-8") as fh:
            for lineno, raw in enumerate(fh, 1):
                line = raw.rstrip("\r\n")
                if not line.strip() or line.startswith("#"):
                    continue
                fields = line.split("\t")
                if header is None:
                    header = [f.strip().lower() for f in fields]
                    missing = {"routine", "code", "sentence"} - set(header)
                    if missing:
                        raise ValueError("%s: header lacks %s" % (path, ", ".join(sorted(missing))))
                    continue
                if len(fields) != len(header):
                    raise ValueError("%s:%d: %d fields, expected %d"
                                     % (path, lineno, len(fields), len(header)))
                row = dict(zip(header, fields))
                self._add(path, lineno, row["routine"].strip(), row["code"].strip(),
                          row["sentence"].strip())
        if header is None:
            raise ValueError("%s: no header line" % path)

    def _add(self, path, lineno, routine, code, sentence):
        pattern = code.endswith("+j")
        if sentence.startswith("=") and (not pattern or not self._REFERENCE.match(sentence)):
            raise ValueError("%s:%d: a sentence '=ROUTINE' stands only in a pattern row "
                             "BASE+j, and names one routine: %r" % (path, lineno, sentence))
        if pattern:
            try:
                base = int(code[:-2])
            except ValueError:
                raise ValueError("%s:%d: bad code pattern %r" % (path, lineno, code))
            self.patterns.setdefault(routine, []).append((base, sentence))
            return
        try:
            self.exact[(routine, int(code))] = sentence
        except ValueError:
            raise ValueError("%s:%d: bad code %r" % (path, lineno, code))

    def lookup(self, routine, code):
        """The sentence for `code` of `routine`, or None without one."""
        code = int(code)
        seen = set()
        while (routine, code) not in seen:
            seen.add((routine, code))
            s = self.exact.get((routine, code))
            if s is not None:
                return s
            # The nearest pattern below the code: its j is the smallest one.
            best = None
            for base, sentence in self.patterns.get(routine, ()):
                if code - base >= 1 and (best is None or base > best[0]):
                    best = (base, sentence)
            if best is None:
                return None
            j = code - best[0]
            ref = self._REFERENCE.match(best[1])
            if ref is None:
                return best[1].replace("{j}", str(j))
            routine, code = ref.group(1), j
        return None  # the references run in a circle


def load_messages(path=None):
    """Read the table of sentences (once) and return it."""
    global _messages
    with _messages_lock:
        if path is None and _messages is not None:
            return _messages
        cands = [path] if path is not None else _messages_candidates()
        for c in cands:
            if os.path.exists(c):
                table = _Messages(c)
                if path is None:
                    _messages = table
                return table
        raise OSError("messages.tsv not found (set TESSVAR_MESSAGES); tried "
                      + ", ".join(cands))


def message(routine, code):
    """The sentence the library's table gives for `code` of `routine`."""
    try:
        table = load_messages()
    except OSError as exc:
        return "no sentence available (%s)" % exc
    s = table.lookup(routine, code)
    if s is None:
        return "status %d of %s is not in %s" % (code, routine, table.path)
    return s


def _report(routine, info, stacklevel=3):
    """Raise the library's error, or issue its warning at the caller of the
    public function (`stacklevel` frames up)."""
    if info > 0:
        raise TessvarError(routine, info, message(routine, info))
    if info < 0:
        warnings.warn("%s warning %d: %s" % (routine, info, message(routine, info)),
                      TessvarWarning, stacklevel=stacklevel)


# ---------------------------------------------------------------------------
# Argument conversion
# ---------------------------------------------------------------------------

def _finite(a, name):
    if not np.all(np.isfinite(a)):
        raise ValueError("%s contains values that are not finite" % name)


def _refuse_complex(a, name):
    """A complex argument (a complex dtype, or complex numbers in an object
    array) is refused: its cast to double would keep the real parts and
    drop the imaginary ones, which numpy only warns about."""
    try:
        arr = np.asarray(a)
    except (TypeError, ValueError):
        return  # not an array at all: the conversion reports it
    if arr.dtype.kind == "c" or (arr.dtype.kind == "O" and any(
            isinstance(v, (complex, np.complexfloating)) for v in arr.flat)):
        raise TypeError("%s must be real: it holds complex values (dtype %s), whose "
                        "imaginary parts would be dropped; pass the real part explicitly"
                        % (name, arr.dtype))


def _float_array(a, name):
    """A new float64 array of a, complex values refused, a conversion error
    reported as a TypeError naming the argument."""
    _refuse_complex(a, name)
    try:
        return np.array(a, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError("%s must be numeric: %s" % (name, exc))


def _as_matrix(a, name, nrow=None, finite=True):
    """Column-major double copy with one row per observation (1-D -> 1 column);
    finite=False leaves the finiteness to the library (the low-rank fits
    find it block by block, and say where)."""
    m = _float_array(a, name)
    if m.ndim == 1:
        m = m.reshape(-1, 1)
    if m.ndim != 2:
        raise ValueError("%s must be a vector or a matrix, not %d-dimensional"
                         % (name, m.ndim))
    if nrow is not None and m.shape[0] != nrow:
        raise ValueError("%s has %d rows, expected %d" % (name, m.shape[0], nrow))
    if finite:
        _finite(m, name)
    return np.asfortranarray(m)


def _as_vector(a, name, n, finite=True):
    v = _float_array(a, name).reshape(-1)
    if v.shape[0] != n:
        raise ValueError("%s has length %d, expected %d" % (name, v.shape[0], n))
    if finite:
        _finite(v, name)
    return np.ascontiguousarray(v)


def _optional_columns(a, name, n):
    if a is None:
        return np.zeros((n, 0), order="F")
    m = _as_matrix(a, name, n)
    return m


def _as_int(v, name):
    """A whole number that fits the library's 32-bit integers; its range
    (an order of 1 to TESSVAR_MAX_ORDER, a grid size of 0 or more, ...) is
    the library's to check."""
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, np.integer)):
        if isinstance(v, (float, np.floating)) and float(v).is_integer():
            v = int(v)
        else:
            raise TypeError("%s must be an integer" % name)
    v = int(v)
    if not -_INT_MAX - 1 <= v <= _INT_MAX:
        raise ValueError("%s is outside the range of the library's 32-bit integers" % name)
    return v


def _lnlim(lnlim):
    if lnlim is None:
        return np.zeros(2), False
    v = _float_array(lnlim, "lnlim").reshape(-1)
    if v.shape[0] != 2:
        raise ValueError("lnlim must hold two values (lower, upper) of log10(n*lambda)")
    _finite(v, "lnlim")
    return np.ascontiguousarray(v), True


def _search(n, ngrid, lnlim, truth):
    """What every driver's criterion search takes: the interval and whether
    it is the caller's, hatd (true values on entry, if any), the grid table
    (leading dimension at least 1) and its leading dimension, the 3 x 3
    summary."""
    lim, uselim = _lnlim(lnlim)
    hatd = np.zeros(n) if truth is None else _as_vector(truth, "truth", n).copy()
    ldgtab = max(ngrid, 1)
    return (lim, uselim, hatd, ldgtab, np.zeros((ldgtab, 3), order="F"),
            np.zeros((3, 3), order="F"))


def _dbuf(n):
    return np.zeros(max(int(n), 1), dtype=np.float64)


def _ibuf(n):
    return np.zeros(max(int(n), 1), dtype=np.int32)


def _p(a):
    if a.dtype == np.int32:
        return a.ctypes.data_as(_PI)
    return a.ctypes.data_as(_PD)


def _i(v):
    """An integer argument by address; it must fit 32 bits (ctypes would
    wrap it silently)."""
    v = int(v)
    if not -_INT_MAX - 1 <= v <= _INT_MAX:
        raise ValueError("%d is outside the range of the library's 32-bit integers" % v)
    return ctypes.byref(_I32(v))


def _mkpoly(lib, m, d):
    """Number of monomials of degree < m in d variables; m and d must have
    passed the library's checks (a workspace query answered)."""
    return int(_routine(lib, "mkpoly_")(_i(m), _i(d)))


def _length(value, what):
    """A length the library asked for: a whole number that fits its 32-bit
    lengths, else the problem is too large for them."""
    v = float(value)
    if not v.is_integer() or v < 0:
        raise RuntimeError("the library answered the workspace query with %r for %s" % (v, what))
    if v > _INT_MAX:
        raise ValueError("the problem is too large: %s needs %d elements, more than "
                         "the library's 32-bit lengths can address" % (what, v))
    return int(v)


def _query(minimal_path):
    """The workspace query a fit asks with: the optimal lengths (the fast
    path) unless the caller wants the minimal path."""
    return TESSVAR_WORKSPACE_QUERY_MINIMAL if minimal_path else TESSVAR_WORKSPACE_QUERY


def _workspace(routine, call, liwork=True, query=TESSVAR_WORKSPACE_QUERY):
    """(lwork, liwork) for a driver, from its workspace query.

    call(work, lwork, iwork, liwork) calls the driver with every other
    argument as for the fit; here it is called with lwork (and liwork) =
    `query` (TESSVAR_WORKSPACE_QUERY or TESSVAR_WORKSPACE_QUERY_MINIMAL) and
    one-element work arrays, into whose first elements the library writes
    the lengths it needs (for the drivers, at as many distinct design points
    as observations, which covers any pattern of replicates).  A bad size
    argument is reported with the library's code, as the fit would report
    it."""
    work, iwork = np.zeros(1), np.zeros(1, dtype=np.int32)
    info = call(work, query, iwork, query)
    _report(routine, info)
    return _length(work[0], "work"), (_length(iwork[0], "iwork") if liwork else None)


def _thin_plate_fit(lib, routine, call, m, d, more, query):
    """Status and coefficients of a thin plate driver's fit.

    call(coefs, work, lwork, iwork, liwork) runs the driver.  The coefficient
    vector -- the monomials of order m in d variables, then `more` (the
    covariates and at most n kernel coefficients) -- is sized once the
    workspace query (`query`) has accepted the order; the query writes
    nothing else, so it is handed a one-element dummy."""
    lwork, liwork = _workspace(routine, lambda *w: call(_dbuf(1), *w), query=query)
    coefs = _dbuf(_mkpoly(lib, m, d) + more)
    with _FIT_LOCK:
        info = call(coefs, _dbuf(lwork), lwork, _ibuf(liwork), liwork)
    _report(routine, info, stacklevel=4)
    return info, coefs


# ---------------------------------------------------------------------------
# Columns by name: pandas DataFrames (recognized by their columns and
# to_numpy, without importing pandas) and mappings of name to values
# ---------------------------------------------------------------------------

def _is_table(a):
    """A DataFrame or a mapping of column name to values."""
    return isinstance(a, dict) or (hasattr(a, "columns") and hasattr(a, "to_numpy"))


def _table_names(table):
    return [c for c in (table.columns if hasattr(table, "columns") else table)]


def _is_names(a):
    return isinstance(a, str) or (isinstance(a, (list, tuple)) and len(a) > 0
                                  and all(isinstance(c, str) for c in a))


def _select(table, names, what):
    """The columns `names` of a table, one column each, in that order."""
    have = _table_names(table)
    missing = [c for c in names if c not in have]
    if missing:
        raise ValueError("%s: no column %s among the columns %s"
                         % (what, ", ".join(repr(c) for c in missing),
                            ", ".join(repr(c) for c in have)))
    cols = [_float_array(table[c], "%s (column %r)" % (what, c)).reshape(-1) for c in names]
    if len({c.shape[0] for c in cols}) > 1:
        raise ValueError("%s: the columns %s differ in length" % (what, ", ".join(names)))
    return np.column_stack(cols)


def _named(a, what, data):
    """(values, names) of a fit's argument: column names looked up in `data`,
    a table (all its columns, named), or plain values (names None)."""
    if a is None:
        return None, None
    if _is_names(a):
        if data is None:
            raise TypeError("%s is given by column name: pass the table as data=" % what)
        names = [a] if isinstance(a, str) else list(a)
        return _select(data, names, what), names
    if _is_table(a):
        names = _table_names(a)
        return _select(a, names, what), names
    return a, None


def _names_list(names):
    return None if names is None else list(names)


def _prediction_points(fit, x):
    """(points, single) for a prediction: the fit's coordinate columns by
    name when x is a table and the fit knows their names (by position
    otherwise); one point from a number (d = 1) or from a vector of d values
    (d > 1), which `single` reports."""
    if _is_table(x):
        names = fit.columns if fit.columns is not None else _table_names(x)
        return _as_matrix(_select(x, names, "x"), "x"), False
    _refuse_complex(x, "x")
    try:
        a = np.array(x, dtype=np.float64)
    except (TypeError, ValueError):
        return _as_matrix(x, "x"), False  # reports the conversion error
    if a.ndim == 0 or (a.ndim == 1 and fit.d > 1):
        if a.size != fit.d:
            raise ValueError("x has %d values: a single point of the fit has %d coordinates"
                             % (a.size, fit.d))
        return _as_matrix(a.reshape(1, -1), "x"), True
    return _as_matrix(a, "x"), False


def _prediction_columns(a, x, what, ncol, names, npred, single):
    """Covariate values at the prediction points: from `a` (a table by the
    fit's names, or values), or, when `a` is not given and x is a table
    holding the fit's columns `names`, from x."""
    if ncol == 0:
        return None
    if a is None and names is not None and _is_table(x) \
            and all(c in _table_names(x) for c in names):
        a = x
    if _is_table(a):
        a = _select(a, names if names is not None else _table_names(a), what)
    elif a is not None and single:
        _refuse_complex(a, what)
        try:
            v = np.array(a, dtype=np.float64)
        except (TypeError, ValueError):
            v = None
        if v is not None and v.ndim <= 1:
            a = v.reshape(1, -1)
    return _new_columns(a, what, npred, ncol)


_NO_SE_AT_NEW_POINTS = (
    "standard errors at new points are not available from what the fit keeps "
    "(its coefficients and design points): the Bayesian variance at a new "
    "point needs the decomposition of the fit, which the library does not "
    "return; the standard errors at the design points are fit.se")


# ---------------------------------------------------------------------------
# Result objects
# ---------------------------------------------------------------------------

# What a saved object (its pickled state) is checked against on loading:
# every field the methods read, its type, its shape against the sizes the
# object claims, its range; no field the object does not have.  A state
# that passes gives the library only arrays of the lengths its arguments
# say.  No field names the library: a loaded object uses the one the
# package finds (library_path()).

_MISSING = object()


def _monomials(m, d):
    """Number of monomials of degree < m in d variables (as mkpoly_)."""
    return math.comb(m - 1 + d, d)


def _is_dask_array(a):
    return type(a).__module__.split(".")[0] == "dask" and hasattr(a, "shape")


class _State:
    """The fields of a saved object's state, checked one by one; every
    refusal is a ValueError naming the object and the field.  done()
    returns the checked fields, arrays as float64 arrays in column-major
    order aligned for the library."""

    def __init__(self, owner, state):
        self.owner = owner
        if not isinstance(state, dict):
            raise ValueError("saved %s: the state is a %s, not a dict of fields"
                             % (owner, type(state).__name__))
        bad = [k for k in state if not isinstance(k, str)]
        if bad:
            raise ValueError("saved %s: field names must be strings, not %r" % (owner, bad[0]))
        self.state, self.out = state, {}

    def fail(self, key, what):
        raise ValueError("saved %s: field %r %s" % (self.owner, key, what))

    def get(self, key, default=_MISSING):
        if key in self.state:
            return self.state[key]
        if default is _MISSING:
            self.fail(key, "is missing")
        return default

    def keep(self, key, value):
        self.out[key] = value
        return value

    def integer(self, key, lo=None, hi=_INT_MAX):
        v = self.get(key)
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, np.integer)):
            self.fail(key, "must be an integer, not %s" % type(v).__name__)
        v = int(v)
        if lo is not None and v < lo:
            self.fail(key, "is %d, less than %d" % (v, lo))
        if hi is not None and v > hi:
            self.fail(key, "is %d, more than %d" % (v, hi))
        return self.keep(key, v)

    def equal(self, key, want, why):
        v = self.integer(key)
        if v != want:
            self.fail(key, "is %d, expected %d (%s)" % (v, want, why))
        return v

    def number(self, key, optional=False):
        v = self.get(key, None if optional else _MISSING)
        if v is None and optional:
            return self.keep(key, None)
        if isinstance(v, (bool, np.bool_)) or not isinstance(v, (int, float, np.integer,
                                                                   np.floating)):
            self.fail(key, "must be a number, not %s" % type(v).__name__)
        return self.keep(key, float(v))

    def flag(self, key):
        v = self.get(key)
        if not isinstance(v, (bool, np.bool_)):
            self.fail(key, "must be True or False, not %s" % type(v).__name__)
        return self.keep(key, bool(v))

    def array(self, key, shape, finite=True, optional=False, lazy=False, why=None):
        """A float64 array of the given shape (None in it: any length);
        finite unless finite=False; None allowed with optional=True; a Dask
        array of that shape allowed with lazy=True (its values are not
        looked at)."""
        v = self.get(key, None if optional else _MISSING)
        if v is None and optional:
            return self.keep(key, None)
        if lazy and _is_dask_array(v):
            if len(v.shape) != len(shape) or any(w is not None and g != w
                                                 for g, w in zip(v.shape, shape)):
                self.fail(key, "is a Dask array of shape %r, expected %r"
                          % (tuple(v.shape), tuple(shape)))
            return self.keep(key, v)
        if type(v) is not np.ndarray:
            self.fail(key, "must be a numpy array, not %s" % type(v).__name__)
        if v.dtype != np.float64:
            self.fail(key, "must hold float64 values, not %s" % v.dtype)
        if v.ndim != len(shape):
            self.fail(key, "is %d-dimensional, expected %d-dimensional" % (v.ndim, len(shape)))
        if any(w is not None and g != w for g, w in zip(v.shape, shape)):
            want = "(%s)" % ", ".join("*" if w is None else str(w) for w in shape)
            self.fail(key, "has shape %r, expected %s%s"
                      % (tuple(v.shape), want, "" if why is None else " (%s)" % why))
        if finite and not np.all(np.isfinite(v)):
            self.fail(key, "holds values that are not finite")
        if not (v.flags.aligned and v.flags.f_contiguous):
            v = np.array(v, dtype=np.float64, order="F")
        return self.keep(key, v)

    def names(self, key, count):
        v = self.get(key, None)
        if v is None:
            return self.keep(key, None)
        if not isinstance(v, list) or not all(isinstance(c, str) for c in v):
            self.fail(key, "must be None or a list of column names")
        if len(v) != count:
            self.fail(key, "has %d names, expected %d" % (len(v), count))
        return self.keep(key, list(v))

    def instance(self, key, cls, optional=True):
        v = self.get(key, None if optional else _MISSING)
        if v is None and optional:
            return self.keep(key, None)
        if type(v) is not cls:
            self.fail(key, "must be a %s, not %s" % (cls.__name__, type(v).__name__))
        # Checked again: an object rebuilt without its own state check (a
        # forged payload may build one so) passes through the same one.
        v.__dict__.update(v._checked_state(dict(v.__dict__)))
        return self.keep(key, v)

    def order(self, d):
        """The order m of a thin plate fit in d dimensions: 1 to
        TESSVAR_MAX_ORDER with 2m > d."""
        m = self.integer("m", 1, TESSVAR_MAX_ORDER)
        if 2 * m <= d:
            self.fail("m", "is %d: an order with 2m <= d = %d has no penalty" % (m, d))
        return m

    def done(self):
        """The checked fields; refuses a field that was not checked, and a
        library: the field _library that older versions saved is accepted
        only empty (None), and dropped."""
        lib = self.state.get("_library")
        if lib is not None:
            self.fail("_library", "names a library (%r): a saved object never chooses the "
                      "library; a loaded one uses the library the package finds "
                      "(library_path())" % (lib,))
        extra = sorted(set(self.state) - set(self.out) - {"_library"})
        if extra:
            raise ValueError("saved %s: %s %s not of this object"
                             % (self.owner, ", ".join("field %r" % k for k in extra),
                                "are" if len(extra) > 1 else "is"))
        return self.out


class _Fit:
    """Common fields of every fit.

    lam, lambda_  chosen smoothing parameter lambda (the criterion uses n*lambda)
    gcv      GCV value at lam (summary[0, 1])
    rss      residual sum of squares at lam, over all n observations
    trace    tr(I - A), the residual degrees of freedom
    df, edf  n - trace, the equivalent degrees of freedom of the fit
    sigma2   rss / trace, the estimate of the error variance
    r2       1 - rss / sum((y - mean(y))^2)
    se       standard errors of the fitted values at the design points,
             sqrt(sigma2 * hat) (None without the hat diagonal)
    penalty  value of the penalty at the fit
    coef     coefficient vector
    y        the responses, in the input order
    fitted   fitted values, one per observation, in the input order
    residuals  y - fitted
    hat      diagonal of the hat matrix (None unless requested)
    sv       singular values of the decomposition
    grid     criterion grid: columns log10(n*lambda), GCV, true loss
    summary  3 x 3 table, rows: chosen lambda, lambda -> 0, lambda -> inf;
             columns: log10(n*lambda), criterion, true loss (see
             summary_rows() for what each row holds)
    lnlim    search interval of log10(n*lambda) that was used
    info     status of the driver (0 or a warning code)
    n, nobs  number of observations

    A fit pickles with its arrays and numbers, not the library it was made
    with: the library is loaded again when the fit is unpickled (or, if
    that fails, at its first prediction), by the package's own search
    (library_path()), never from a path in the state.  Unpickling checks
    every field of the state (_checked_state): types, the sizes the fit
    claims against each other and against its arrays' shapes, ranges,
    finite values where the library computes with them, no field missing
    or unknown; a state that does not fit is refused with a ValueError
    naming the field.  A pickle is still code: unpickle only trusted data.
    """

    columns = None  # names of the coordinate (design) columns, when given by name

    def _common(self, n, dres, xtab, gtab, ngrid, lnlim, info, loss, y, library):
        self.n = n
        self.lam = float(dres[0])
        self.penalty = float(dres[1])
        self.rss = float(dres[2])
        self.trace = float(dres[3])
        self.df = n - self.trace
        self.summary = xtab.copy()
        self.gcv = float(xtab[0, 1])
        self.log10_nlambda = float(xtab[0, 0])
        self.grid = gtab[:ngrid, :3 if loss else 2].copy()
        self.lnlim = lnlim.copy()
        self.info = int(info)
        self.has_loss = bool(loss)
        self.y = y
        self._library = library

    # The statistics every host reports, from the fields above.
    @property
    def lambda_(self):
        return self.lam

    @property
    def edf(self):
        return self.df

    @property
    def nobs(self):
        return self.n

    @property
    def residuals(self):
        return self.y - self.fitted

    @property
    def sigma2(self):
        return self.rss / self.trace if self.trace > 0 else float("nan")

    @property
    def r2(self):
        tss = float(np.sum((self.y - np.mean(self.y)) ** 2))
        return 1.0 - self.rss / tss if tss > 0 else float("nan")

    @property
    def se(self):
        if self.hat is None:
            return None
        return np.sqrt(self.sigma2 * self.hat)

    def interval(self, level=0.95):
        """(lower, upper): Bayesian confidence intervals of the fitted values
        at the design points, fitted -/+ z * se with z the normal quantile
        of (1 + level) / 2 (needs the hat diagonal)."""
        level = float(level)
        if not 0.0 < level < 1.0:
            raise ValueError("level must lie strictly between 0 and 1")
        if self.hat is None:
            raise ValueError("the fit has no hat diagonal: fit with hat=True")
        from statistics import NormalDist
        z = NormalDist().inv_cdf(0.5 + level / 2.0)
        se = self.se
        return self.fitted - z * se, self.fitted + z * se

    def summary_rows(self):
        """The summary table by what each row holds: a list of
        (row, log10(n*lambda), name of the value, value, true loss), with
        None where the library computed nothing: the limit rows have no
        log10(n*lambda), and no row has a loss unless the fit was given the
        true values.  The lambda -> 0 row holds the limit of GCV; the
        lambda -> inf row holds RSS/(n - k) of the fit by the null space
        alone (k its dimension), not a GCV value."""
        x = self.summary

        def loss(i):
            return float(x[i, 2]) if self.has_loss else None

        return [("chosen lambda", float(x[0, 0]), "GCV", float(x[0, 1]), loss(0)),
                ("lambda -> 0", None, "GCV limit", float(x[1, 1]), loss(1)),
                ("lambda -> inf", None, "null-space RSS/(n-k)", float(x[2, 1]), loss(2))]

    def report(self):
        """A printable account of the fit: its statistics and the labelled
        summary table."""
        lines = ["%s: %d observations" % (self._title(), self.n),
                 "  lambda            %.6g  (log10(n*lambda) = %.4f)" % (self.lam, self.log10_nlambda),
                 "  EDF               %.4f" % self.edf,
                 "  GCV               %.6g" % self.gcv,
                 "  sigma^2           %.6g" % self.sigma2,
                 "  R^2               %.6f" % self.r2,
                 "  RSS               %.6g" % self.rss]
        pure = getattr(self, "pure_error", None)
        if pure is not None:
            lines.append("  pure-error SS     %.6g" % pure)
        lines.append("  %-14s %16s  %-22s %12s %12s"
                     % ("row", "log10(n*lambda)", "value", "", "true loss"))
        for label, lnl, name, value, loss in self.summary_rows():
            lines.append("  %-14s %16s  %-22s %12.6g %12s"
                         % (label, "-" if lnl is None else "%.4f" % lnl, name, value,
                            "-" if loss is None else "%.6g" % loss))
        return "\n".join(lines)

    def __str__(self):
        return self.report()

    def _title(self):
        return type(self).__name__

    # Whether the fit's methods call the library (and so whether it is
    # loaded when the fit is unpickled).
    _uses_library = True

    def __getstate__(self):
        # The arrays and numbers; neither the library's handle nor the
        # library the fit was made with.
        state = dict(self.__dict__)
        state.pop("_lib", None)
        state.pop("_library", None)
        return state

    def __setstate__(self, state):
        # Every field is checked against the others before any is kept (see
        # _checked_state); the library is the one the package finds, never
        # one the state names.
        self.__dict__.update(self._checked_state(state))
        self._library = None
        self._lib = None
        if self._uses_library:
            try:
                self._lib = load_library()
            except OSError:
                pass  # tried again, and reported, by the first prediction

    @classmethod
    def _common_state(cls, st, y_optional=False):
        """Checks the fields every fit has; returns n."""
        n = st.integer("n", 1)
        for key in ("lam", "penalty", "rss", "trace", "df", "gcv", "log10_nlambda"):
            st.number(key)
        st.array("summary", (3, 3), finite=False)
        loss = st.flag("has_loss")
        st.array("grid", (None, 3 if loss else 2), finite=False)
        st.array("lnlim", (2,))
        st.integer("info", -_INT_MAX - 1, 0)
        st.array("y", (n,), optional=y_optional, lazy=y_optional)
        return n

    def __repr__(self):
        return ("<%s n=%d lambda=%.6g gcv=%.6g rss=%.6g df=%.4g>"
                % (type(self).__name__, self.n, self.lam, self.gcv, self.rss, self.df))


class TpsFit(_Fit):
    """Thin plate smoothing spline fit (dtpss).  Further fields: m, d, ncov,
    nnull (monomials + covariates), nunique, points (the unique points that
    carry the kernel coefficients), cov_points, pure_error, and the column
    names columns, cov_columns when the data were given by name."""

    cov_columns = None

    @classmethod
    def _checked_state(cls, state):
        st = _State(cls.__name__, state)
        n = cls._common_state(st)
        d = st.integer("d", 1)
        m = st.order(d)
        ncov = st.integer("ncov", 0)
        nmono = _monomials(m, d)
        st.equal("nnull", nmono + ncov, "the %d monomials of order m and the covariates" % nmono)
        u = st.integer("nunique", 1, n)
        st.number("pure_error")
        st.array("coef", (nmono + ncov + u,), why="the monomials, the covariates and one "
                 "kernel coefficient per unique point")
        st.array("points", (u, d), why="nunique points of d coordinates")
        st.array("cov_points", (u, ncov), why="the covariates at the nunique points")
        st.array("fitted", (n,))
        st.array("hat", (n,), optional=True)
        st.array("sv", (None,))
        st.names("columns", d)
        st.names("cov_columns", ncov)
        return st.done()

    def predict(self, x, cov=None, *, se_fit=False):
        """Values of the fitted function at the rows of x (a number or a
        vector of d values: one point, and a number is returned); cov holds
        the covariate values at those points when the fit had covariates.
        A table x is read by the fit's column names (covariates too, when
        cov is not given).  se_fit=True is refused: standard errors at new
        points are not available from what the fit keeps."""
        if se_fit:
            raise NotImplementedError(_NO_SE_AT_NEW_POINTS)
        pts, single = _prediction_points(self, x)
        pcov = _prediction_columns(cov, x, "cov", self.ncov, self.cov_columns,
                                   pts.shape[0], single)
        pred = _dpred(self, pts, pcov, self.ncov, 0)
        return float(pred[0]) if single else pred

    def _title(self):
        return "Thin plate smoothing spline of order %d in %d dimension%s" % (
            self.m, self.d, "" if self.d == 1 else "s")


class PartialTpsFit(_Fit):
    """Partial thin plate smoothing spline fit (dptpss).  Further fields as
    TpsFit plus nextra, extra_columns; coef = monomials, ncov covariates,
    nextra covariates, kernel coefficients at `points`."""

    cov_columns = None
    extra_columns = None

    @classmethod
    def _checked_state(cls, state):
        st = _State(cls.__name__, state)
        n = cls._common_state(st)
        d = st.integer("d", 1)
        m = st.order(d)
        ncov = st.integer("ncov", 0)
        nextra = st.integer("nextra", 0)
        u = st.integer("nunique", 1, n)
        ncoef = _monomials(m, d) + ncov + nextra + u
        st.integer("nnull", 0, ncoef)
        nsv = st.integer("nsv", 0)
        st.array("coef", (ncoef,), why="the monomials, the covariates, the extra columns and "
                 "one kernel coefficient per unique point")
        st.array("points", (u, d), why="nunique points of d coordinates")
        st.array("fitted", (n,))
        st.array("hat", (n,), optional=True)
        st.array("sv", (nsv,))
        st.names("columns", d)
        st.names("cov_columns", ncov)
        st.names("extra_columns", nextra)
        return st.done()

    def predict(self, x, cov=None, extra=None, *, se_fit=False):
        """Values at the rows of x with covariates cov (ncov columns) and
        extra (nextra columns) at those points; one point and tables as for
        TpsFit.predict."""
        if se_fit:
            raise NotImplementedError(_NO_SE_AT_NEW_POINTS)
        pts, single = _prediction_points(self, x)
        npred = pts.shape[0]
        parts = [_prediction_columns(cov, x, "cov", self.ncov, self.cov_columns, npred, single),
                 _prediction_columns(extra, x, "extra", self.nextra, self.extra_columns,
                                     npred, single)]
        parts = [p for p in parts if p is not None]
        pcov = np.hstack(parts) if parts else None
        pred = _dpred(self, pts, pcov, self.ncov, self.nextra)
        return float(pred[0]) if single else pred

    def _title(self):
        return "Partial thin plate smoothing spline of order %d in %d dimension%s" % (
            self.m, self.d, "" if self.d == 1 else "s")


class SemiNormFit(_Fit):
    """Semi-norm smoothing fit (dsnsm).  Further fields: nnsp (null-space
    dimension after the rank test), nsv, trunc_ratio; columns, the names of
    the design's columns when X was a table."""

    _uses_library = False

    @classmethod
    def _checked_state(cls, state):
        st = _State(cls.__name__, state)
        n = cls._common_state(st)
        coef = st.array("coef", (None,))
        p = coef.shape[0]
        if p < 1:
            st.fail("coef", "is empty")
        st.integer("nnsp", 0, p)
        nsv = st.integer("nsv", 0, p)
        st.number("trunc_ratio")
        st.array("fitted", (n,))
        st.array("hat", (n,), optional=True)
        st.array("sv", (nsv,))
        st.names("columns", p)
        return st.done()

    def predict(self, X):
        """X @ coef for a design matrix X of new rows (a table by the fit's
        column names; a vector: one row, and a number is returned)."""
        if _is_table(X):
            names = self.columns if self.columns is not None else _table_names(X)
            X = _select(X, names, "X")
        _refuse_complex(X, "X")
        try:
            Xa = np.array(X, dtype=np.float64)
        except (TypeError, ValueError):
            Xa = None  # _as_matrix reports it
        single = Xa is not None and Xa.ndim == 1 and self.coef.shape[0] > 1
        X = _as_matrix(Xa.reshape(1, -1) if single else X, "X")
        if X.shape[1] != self.coef.shape[0]:
            raise ValueError("X has %d columns, the fit %d coefficients"
                             % (X.shape[1], self.coef.shape[0]))
        pred = X @ self.coef
        return float(pred[0]) if single else pred

    def _title(self):
        return "Semi-norm smoothing fit with %d coefficients" % self.coef.shape[0]


# ---------------------------------------------------------------------------
# Drivers
# ---------------------------------------------------------------------------

def tps(x, y, m=None, cov=None, *, data=None, replicates=True, hat=True,
        ngrid=DEFAULT_NGRID, lnlim=None, truth=None, minimal_path=False, library=None):
    """Thin plate smoothing spline of order m through (x, y).

    x: n points (vector for d = 1, or n x d matrix); y: n responses;
    m: the order, 2m > d (None: default_order(d) = max(2, d // 2 + 1));
    cov: optional n x ncov covariates joining the polynomial part;
    data: a table (pandas DataFrame, or a dict of columns) in which x, y
    and cov are column names (a name or a list of names); x and cov may
    also be DataFrames themselves.  A fit given names predicts from a table
    by those names;
    replicates: collapse replicated points before fitting (without it a
    repeated design point makes the kernel matrix singular);
    hat: return the hat diagonal; ngrid: grid points of the GCV search
    (0 = golden section only); lnlim: (lo, hi) search interval of
    log10(n*lambda), default the library's own from the singular values;
    truth: true function values, which fill the loss column of grid and
    summary; minimal_path: work arrays of the minimal lengths, with which
    the library runs its minimal path, for reproducing results computed
    with it (default: the optimal lengths and the fast path, LAPACK's
    blocked routines; the two agree to rounding).  The library checks the
    sizes, the order and the grid and answers a bad one with its status
    code (TessvarError)."""
    lib = load_library(library)
    x, xnames = _named(x, "x", data)
    y, _ = _named(y, "y", data)
    cov, covnames = _named(cov, "cov", data)
    pts = _as_matrix(x, "x")
    n, d = pts.shape
    resp = _as_vector(y, "y", n)
    yobs = resp.copy()
    covm = _optional_columns(cov, "cov", n)
    ncov = covm.shape[1]
    m = _as_int(default_order(d) if m is None else m, "m")
    ngrid = _as_int(ngrid, "ngrid")
    lim, uselim, hatd, ldgtab, gtab, xtab = _search(n, ngrid, lnlim, truth)
    job = _job((TESSVAR_TPSS_COLLAPSE, replicates), (TESSVAR_TPSS_HAT, hat),
               (TESSVAR_TPSS_LIMITS, uselim), (TESSVAR_TPSS_LOSS, truth is not None))
    covbuf = covm if ncov else np.zeros((n, 1), order="F")
    dres, ires, sv = np.zeros(5), _ibuf(4), _dbuf(n)
    dtpss = _routine(lib, "dtpss_")

    def call(coefs, work, lwork, iwork, liwork):
        info = _I32(0)
        dtpss(_p(pts), _i(n), _i(n), _i(d), _i(m), _p(covbuf), _i(n), _i(ncov),
              _p(resp), _i(ngrid), _p(hatd), _p(lim), _p(dres), _p(ires),
              _p(coefs), _p(sv), _p(gtab), _i(ldgtab), _p(xtab), _p(work),
              _i(lwork), _p(iwork), _i(liwork), _i(job), ctypes.byref(info))
        return info.value

    info, coefs = _thin_plate_fit(lib, "dtpss", call, m, d, ncov + n, _query(minimal_path))
    fit = TpsFit()
    fit._lib = lib
    fit._common(n, dres, xtab, gtab, ngrid, lim, info, truth is not None, yobs, library)
    fit.columns, fit.cov_columns = _names_list(xnames), _names_list(covnames)
    u, k, nsv = int(ires[3]), int(ires[2]), int(ires[0])
    fit.m, fit.d, fit.ncov, fit.nnull, fit.nunique = m, d, ncov, k, u
    fit.pure_error = float(dres[4])
    fit.coef = coefs[:k + u].copy()
    fit.points = pts[:u, :].copy()
    fit.cov_points = covbuf[:u, :ncov].copy()
    fit.fitted = resp.copy()
    fit.hat = hatd.copy() if hat else None
    fit.sv = sv[:nsv].copy()
    return fit


def partial_tps(x, y, m=None, cov=None, extra=None, *, data=None, hat=True,
                ngrid=DEFAULT_NGRID, lnlim=None, truth=None, truncate=False,
                minimal_path=False, library=None):
    """Partial thin plate smoothing spline: a thin plate spline of order m in
    x, plus the covariates cov (which join the polynomial part and must agree
    among replicates) and extra (further linear terms that may differ among
    replicates).  Replicated points share one kernel function.  truncate
    asks for the truncated decomposition (default: the full one).  Other
    arguments (data included) as for tps()."""
    lib = load_library(library)
    x, xnames = _named(x, "x", data)
    y, _ = _named(y, "y", data)
    cov, covnames = _named(cov, "cov", data)
    extra, extranames = _named(extra, "extra", data)
    pts = _as_matrix(x, "x")
    n, d = pts.shape
    resp = _as_vector(y, "y", n)
    yobs = resp.copy()
    c1 = _optional_columns(cov, "cov", n)
    c2 = _optional_columns(extra, "extra", n)
    ncov, nextra = c1.shape[1], c2.shape[1]
    m = _as_int(default_order(d) if m is None else m, "m")
    ngrid = _as_int(ngrid, "ngrid")
    lim, uselim, hatd, ldgtab, gtab, xtab = _search(n, ngrid, lnlim, truth)
    job = _job((TESSVAR_PTPSS_HAT, hat), (TESSVAR_PTPSS_LIMITS, uselim),
               (TESSVAR_PTPSS_LOSS, truth is not None), (TESSVAR_PTPSS_TRUNCATE, truncate))
    covbuf = np.asfortranarray(np.hstack([c1, c2])) if ncov + nextra else np.zeros((n, 1), order="F")
    dres, ires, sv = np.zeros(4), _ibuf(4), _dbuf(n)
    dptpss = _routine(lib, "dptpss_")

    def call(coefs, work, lwork, iwork, liwork):
        info = _I32(0)
        dptpss(_p(pts), _i(n), _i(n), _i(d), _i(m), _p(covbuf), _i(n), _i(ncov),
               _i(nextra), _p(resp), _i(ngrid), _p(hatd), _p(lim), _p(dres),
               _p(ires), _p(coefs), _p(sv), _p(gtab), _i(ldgtab), _p(xtab),
               _p(work), _i(lwork), _p(iwork), _i(liwork), _i(job), ctypes.byref(info))
        return info.value

    info, coefs = _thin_plate_fit(lib, "dptpss", call, m, d, ncov + nextra + n,
                                  _query(minimal_path))
    fit = PartialTpsFit()
    fit._lib = lib
    fit._common(n, dres, xtab, gtab, ngrid, lim, info, truth is not None, yobs, library)
    fit.columns, fit.cov_columns = _names_list(xnames), _names_list(covnames)
    fit.extra_columns = _names_list(extranames)
    u = int(ires[3])
    fit.m, fit.d, fit.ncov, fit.nextra, fit.nunique = m, d, ncov, nextra, u
    fit.nnull = int(ires[2])
    fit.nsv = int(ires[0])
    fit.coef = coefs[:int(ires[1])].copy()
    fit.points = pts[:u, :].copy()
    fit.fitted = resp.copy()
    fit.hat = hatd.copy() if hat else None
    fit.sv = sv[:fit.nsv].copy()
    return fit


def seminorm(X, y, S, nnsp, *, data=None, hat=True, ngrid=DEFAULT_NGRID, lnlim=None,
             truth=None, truncate=None, minimal_path=False, library=None):
    """Semi-norm smoothing: beta minimizes ||y - X beta||^2 + n*lambda*beta'S beta.

    X: n x p design; S: p x p symmetric nonnegative definite penalty whose
    null space has dimension nnsp; truncate: None for the full decomposition,
    or a tolerance (a multiple of machine epsilon, >= 0) for the truncated
    one (default: no truncation).  Other arguments (data: X and y by column
    name) as for tps()."""
    lib = load_library(library)
    X, xnames = _named(X, "X", data)
    y, _ = _named(y, "y", data)
    Xm = _as_matrix(X, "X")
    n, p = Xm.shape
    resp = _as_vector(y, "y", n)
    yobs = resp.copy()
    Sm = _as_matrix(S, "S")
    if Sm.shape != (p, p):
        raise ValueError("S must be %d x %d, not %d x %d" % (p, p, Sm.shape[0], Sm.shape[1]))
    nnsp_in = _as_int(nnsp, "nnsp")
    ngrid = _as_int(ngrid, "ngrid")
    lim, uselim, hatd, ldgtab, gtab, xtab = _search(n, ngrid, lnlim, truth)
    trtol = 0.0
    if truncate is not None:
        _refuse_complex(truncate, "truncate")
        trtol = float(truncate)
        _finite(np.array([trtol]), "truncate")
    # The design array has room for the decomposition: as many rows as
    # observations and as coefficients.
    ldx = max(n, p)
    xbuf = np.zeros((ldx, p), order="F")
    xbuf[:n, :] = Xm
    job = _job((TESSVAR_SNSM_HAT, hat), (TESSVAR_SNSM_LIMITS, uselim),
               (TESSVAR_SNSM_LOSS, truth is not None), (TESSVAR_SNSM_TRUNCATE, truncate is not None))
    # At most p singular values, whatever null-space dimension the rank
    # test settles on.
    dres, ires, coefs, sv = np.zeros(5), _ibuf(3), _dbuf(p), _dbuf(p)
    nnsp_io = _I32(nnsp_in)
    dsnsm = _routine(lib, "dsnsm_")

    def call(work, lwork, iwork, liwork):
        info = _I32(0)
        dsnsm(_p(xbuf), _i(ldx), _p(resp), _p(Sm), _i(p), _i(n), _i(p),
              ctypes.byref(nnsp_io), _p(hatd), ctypes.byref(_F64(trtol)), _p(lim),
              _i(ngrid), _p(dres), _p(ires), _p(coefs), _p(sv), _p(gtab),
              _i(ldgtab), _p(xtab), _p(iwork), _i(liwork), _p(work), _i(lwork),
              _i(job), ctypes.byref(info))
        return info.value

    lwork, liwork = _workspace("dsnsm", call, query=_query(minimal_path))
    with _FIT_LOCK:
        info = call(_dbuf(lwork), lwork, _ibuf(liwork), liwork)
    _report("dsnsm", info)
    fit = SemiNormFit()
    fit._common(n, dres, xtab, gtab, ngrid, lim, info, truth is not None, yobs, library)
    fit.columns = _names_list(xnames)
    fit.nnsp = int(nnsp_io.value)
    fit.nsv = int(ires[0])
    fit.trunc_ratio = float(dres[4])
    fit.coef = coefs[:p].copy()
    fit.fitted = resp.copy()
    fit.hat = hatd.copy() if hat else None
    fit.sv = sv[:fit.nsv].copy()
    return fit


def _dpred(fit, x, pcov, ncov, nextra):
    lib = getattr(fit, "_lib", None)
    if lib is None:
        lib = fit._lib = load_library(getattr(fit, "_library", None))
    # The lengths are those of the arrays handed over, not fields that could
    # disagree with them.
    npred, d = x.shape
    if d != fit.points.shape[1]:
        raise ValueError("x has %d columns, the fit %d coordinates" % (d, fit.points.shape[1]))
    npts = fit.points.shape[0]
    ncoef = fit.coef.shape[0]
    if pcov is None:
        if ncov + nextra:
            raise ValueError("the fit has %d covariate columns: give them at the prediction "
                             "points" % (ncov + nextra))
        pbuf, ldp = np.zeros(1), 1
    else:
        pbuf, ldp = np.asfortranarray(pcov, dtype=np.float64), max(npred, 1)
        if pbuf.shape != (npred, ncov + nextra):
            raise ValueError("the covariates at the prediction points are %d x %d, expected "
                             "%d x %d" % (pbuf.shape + (npred, ncov + nextra)))
    pts = np.asfortranarray(fit.points)
    pred, iwork = _dbuf(npred), _ibuf(d)
    coefs = np.ascontiguousarray(fit.coef)
    xb = np.asfortranarray(x) if npred else np.zeros((1, d), order="F")
    dpred = _routine(lib, "dpred_")

    def call(work, lwork, _iwork=None, _liwork=None):
        info = _I32(0)
        dpred(_p(xb), _i(max(npred, 1)), _i(npred), _i(d), _i(fit.m), _p(pts),
              _i(npts), _i(npts), _p(pbuf), _i(ldp), _i(ncov), _i(nextra),
              _p(coefs), _i(ncoef), _p(pred), _p(work), _i(lwork), _p(iwork),
              ctypes.byref(info))
        return info.value

    lwork, _ = _workspace("dpred", call, liwork=False)
    _report("dpred", call(_dbuf(lwork), lwork))
    return pred[:npred].copy()


def predict_tps(fit, x, cov=None):
    """Values of a thin plate fit (from tps()) at the rows of x, as
    fit.predict(x, cov)."""
    return fit.predict(x, cov)


def _new_columns(a, name, npred, ncol):
    """Covariate values at the prediction points: npred rows, ncol columns."""
    if ncol == 0:
        return None
    if a is None:
        raise ValueError("the fit has %d %s columns: give %s at the prediction points"
                         % (ncol, name, name))
    m = _as_matrix(a, name, npred)
    if m.shape[1] != ncol:
        raise ValueError("%s has %d columns, the fit %d" % (name, m.shape[1], ncol))
    return m
