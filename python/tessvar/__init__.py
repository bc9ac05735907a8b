"""tessvar: thin plate, partial thin plate and semi-norm smoothing splines
with the smoothing parameter chosen by generalized cross-validation (GCV),
on top of the libtessvar shared library.

    import numpy as np, tessvar
    rng = np.random.default_rng(1)
    x = np.linspace(0, 1, 50)
    y = np.sin(6 * x) + 0.1 * rng.standard_normal(50)
    fit = tessvar.tps(x, y)
    print(fit)                      # lambda, EDF, GCV, sigma^2, R^2, the GCV summary
    fit.lambda_, fit.edf, fit.gcv, fit.sigma2, fit.r2
    lo, hi = fit.interval(0.95)     # Bayesian intervals at the design points
    fit.predict(np.linspace(0, 1, 200)), fit.predict(0.5)

With pandas, by column name (prediction reads the columns by name, in any
order):

    fit = tessvar.tps(["long", "lat"], "depth", data=quakes)
    fit.predict(pd.DataFrame({"lat": [-20.0], "long": [180.0]}))

Defaults, the same in every host of the library: the order
max(2, d // 2 + 1), replicated design points collapsed, a grid of 20
points, the hat diagonal, the library's own search interval, and work
arrays of the lengths the library's workspace query answers.

Statistics of a fit: lambda_ (also lam), edf = n - tr(I - A) (also df),
gcv, rss, sigma2 = rss / tr(I - A), r2 = 1 - rss / sum((y - mean(y))^2),
pure_error (the pure-error sum of squares of collapsed replicates),
residuals, se = sqrt(sigma2 * hat) at the design points (Bayesian standard
errors from the hat diagonal; at new points they are not available from
what the fit keeps).  summary_rows() labels the summary table by what its
rows hold: the lambda -> inf row holds RSS/(n - k) of the null-space fit,
not a GCV value.

Fits pickle (their arrays and numbers; the library is loaded again on
unpickling), so multiprocessing and joblib can carry them.  Unpickling
checks every field of the state against the others and refuses one that
does not fit with a ValueError naming the field, so even a forged tessvar
state cannot make the library read beyond its arrays; the library is never
taken from the state.  A pickle is still code: unpickle only trusted data
(see the README, "Pickling", for what loading a fit trusts).

Finding the library: the `library` argument of a fit, $TESSVAR_LIBRARY,
the installation prefix the package was configured with (tessvar/_paths.py,
see library_path()), then the repository's build folder and the system
loader (by the versioned name libtessvar.so.0).  The library must be of
the package's major version (soname libtessvar.so.MAJOR, MAJOR that of
__version__); another is refused, unloaded, with LibraryVersionError.  Errors of the library raise TessvarError (with .routine, .code,
.sentence); its warnings are issued as TessvarWarning with the fit
returned.  The fitting routines share one process-wide record inside the
library, so the calls are serialized by a lock.
"""

from ._version import __version__
from ._core import *  # noqa: F401,F403
from ._core import __all__ as _core_all
from ._lowrank import *  # noqa: F401,F403
from ._lowrank import __all__ as _lowrank_all

__all__ = list(_core_all) + list(_lowrank_all) + ["__version__"]


def __getattr__(name):
    # tessvar.dask is imported on first use, so that Dask stays optional.
    if name == "dask":
        import importlib
        return importlib.import_module(".dask", __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))
