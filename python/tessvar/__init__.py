"""tessvar: thin plate, partial thin plate and semi-norm smoothing splines
with the smoothing parameter chosen by generalized cross-validation (GCV),
a compiled extension over the C++ interface of the libtessvar library.

    import numpy as np, tessvar
    rng = np.random.default_rng(1)
    x = np.linspace(0, 1, 50)
    y = np.sin(6 * x) + 0.1 * rng.standard_normal(50)
    fit = tessvar.tps(x, y)
    print(fit)                      # lambda, EDF, GCV, sigma^2, R^2, the GCV summary
    fit.lambda_, fit.edf, fit.gcv, fit.sigma2, fit.r2
    lo, hi = fit.interval(0.95)     # Bayesian intervals at the design points
    fit.predict(np.linspace(0, 1, 200)), fit.predict(0.5)
    fit.plot()                      # with matplotlib

With pandas, by column name (prediction reads the columns by name, in any
order; extra columns are ignored, a missing one is an error naming it):

    fit = tessvar.tps(["long", "lat"], "depth", data=quakes)
    fit.predict(pd.DataFrame({"lat": [-20.0], "long": [180.0]}))

A fit made without names reads a DataFrame by position, with a UserWarning.

Defaults, the same in every host of the library (they come from the C++
interface): the order max(2, d // 2 + 1), replicated design points
collapsed, a grid of 20 points, the hat diagonal, the library's own search
interval, the fast path; low-rank fits on 200 knots chosen by the density
rule with seed 0 (at most the distinct points) in blocks of 4096 rows.

Statistics of a fit: lambda_ (also lam), edf = n - tr(I - A) (also df),
gcv, rss, sigma2 = rss / tr(I - A), r2 = 1 - rss / sum((y - mean(y))^2),
pure_error, residuals, se = sqrt(sigma2 * hat) at the design points.
summary_rows() labels the summary table by what its rows hold.

Fits, knot bases and compressions pickle as the library's versioned bytes,
which are checked field by field when read back: a truncated or forged
state is refused with a ValueError, never read beyond its end.  Fits run
with the GIL released, so threads fit at once (each fit gives the numbers
it gives alone).  Errors of the library raise TessvarError (with .routine,
.code, .sentence; tessvar.status names the codes); inputs it refuses before
any call raise ValueError, memory it cannot have MemoryError; its warnings
are issued as TessvarWarning with the fit returned.
"""

from ._version import __version__
from ._errors import TessvarError, TessvarWarning
from ._core import *  # noqa: F401,F403
from ._core import __all__ as _core_all
from ._lowrank import *  # noqa: F401,F403
from ._lowrank import __all__ as _lowrank_all

__all__ = list(_core_all) + list(_lowrank_all) + ["__version__"]


def __getattr__(name):
    # tessvar.dask and tessvar.sklearn are imported on first use, so that
    # Dask and scikit-learn stay optional.
    if name in ("dask", "sklearn"):
        import importlib
        return importlib.import_module("." + name, __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
