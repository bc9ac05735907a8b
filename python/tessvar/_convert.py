"""Arguments from Python to the extension: numbers as float64 arrays (read
by the extension where they are, without a copy when they already are
float64), complex values refused, integers within 32 bits, and columns by
name from tables (pandas DataFrames and Series, recognized by their columns
and to_numpy without importing pandas; dicts of columns)."""

import warnings

import numpy as np

from . import _tessvar

_INT_MAX = 2**31 - 1


def refuse_complex(a, name):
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


def floats(a, name):
    """a as a float64 array: a float64 array itself (any strides), anything
    else converted once; None stays None."""
    if a is None:
        return None
    if isinstance(a, np.ndarray) and a.dtype == np.float64:
        return a
    refuse_complex(a, name)
    try:
        return np.asarray(a, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError("%s must be numeric: %s" % (name, exc))


def as_int(v, name):
    """A whole number that fits the library's 32-bit integers; its range is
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


def lnlim(v):
    if v is None:
        return None
    refuse_complex(v, "lnlim")
    return floats(v, "lnlim").reshape(-1)


# ---------------------------------------------------------------------------
# Tables
# ---------------------------------------------------------------------------

def is_table(a):
    """A DataFrame, a Series or a mapping of column name to values."""
    return isinstance(a, dict) or (hasattr(a, "to_numpy") and
                                   (hasattr(a, "columns") or hasattr(a, "name")))


def table_names(table):
    """The column names of a table, as strings (a Series: its name)."""
    if isinstance(table, dict):
        return [str(c) for c in table]
    if hasattr(table, "columns"):
        return [str(c) for c in table.columns]
    return [] if table.name is None else [str(table.name)]


def _column(table, key, what):
    if isinstance(table, dict) or hasattr(table, "columns"):
        for k in (table.keys() if isinstance(table, dict) else table.columns):
            if str(k) == key:
                v = table[k]
                break
    else:
        v = table
    v = v.to_numpy() if hasattr(v, "to_numpy") else v
    return floats(v, "%s (column %r)" % (what, key)).reshape(-1)


def table_columns(table, names, what):
    """The columns `names` of a table, in that order (n by len(names))."""
    have = table_names(table)
    missing = [c for c in names if c not in have]
    if missing:
        raise ValueError("%s: no column %s among the columns %s"
                         % (what, ", ".join(repr(c) for c in missing),
                            ", ".join(repr(c) for c in have)))
    cols = [_column(table, c, what) for c in names]
    if len({c.shape[0] for c in cols}) > 1:
        raise ValueError("%s: the columns %s differ in length" % (what, ", ".join(names)))
    return np.column_stack(cols) if cols else np.zeros((0, 0))


def is_names(a):
    return isinstance(a, str) or (isinstance(a, (list, tuple)) and len(a) > 0
                                  and all(isinstance(c, str) for c in a))


def named(a, what, data):
    """(values, names) of a fit's argument: column names looked up in `data`,
    a table (all its columns, named), or plain values (names None)."""
    if a is None:
        return None, None
    if is_names(a):
        if data is None:
            raise TypeError("%s is given by column name: pass the table as data=" % what)
        names = [a] if isinstance(a, str) else list(a)
        return table_columns(data, names, what), names
    if is_table(a):
        names = table_names(a)
        return table_columns(a, names, what), (names or None)
    return floats(a, what), None


def select(table, fit_names, ncol, what, argument):
    """The columns a fit reads from a prediction table, by the extension's
    select_columns: by the fit's names when it has them (other columns are
    ignored), else by position with the extension's warning."""
    have = table_names(table)
    if fit_names:
        # The columns the fit does not name are ignored: they are passed as
        # zeros (they may not even be numbers), only their names matter.
        cols = {c: _column(table, c, argument) for c in have if c in fit_names}
        nrow = next(iter(cols.values())).shape[0] if cols else _length(table)
        data = np.column_stack([cols[c] if c in cols else np.zeros(nrow) for c in have]) \
            if have else np.zeros((nrow, 0))
        out, _ = _tessvar.select_columns(data, have, list(fit_names), ncol, what)
        return out
    out, match = _tessvar.select_columns(table_columns(table, have, argument), have, [],
                                         ncol, what)
    if match == "unnamed_fit":
        warnings.warn(_tessvar.unnamed_fit_warning(what), UserWarning, stacklevel=4)
    return out


def _length(table):
    """The number of rows of a table (from its first column)."""
    keys = list(table.keys() if isinstance(table, dict) else
                (table.columns if hasattr(table, "columns") else []))
    if not keys:
        return len(table.to_numpy()) if hasattr(table, "to_numpy") else 0
    v = table[keys[0]]
    return len(v.to_numpy() if hasattr(v, "to_numpy") else v)


def names_of(points=None, covariates=None, extra=None):
    """The extension's names argument: None, or the three groups."""
    if not (points or covariates or extra):
        return None
    return (points, covariates, extra)
