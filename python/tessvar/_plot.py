"""Pictures of a fit with matplotlib (imported here, on first use): the
curve with the data and its Bayesian intervals (one coordinate), a filled
contour map with a colour bar (two), and the GCV criterion on the grid of
log10(n lambda)."""

import numpy as np


def _pyplot():
    try:
        import matplotlib.pyplot as plt
    except ImportError as exc:
        raise ImportError("fit.plot() draws with matplotlib, which is not installed "
                          "(Debian: python3-matplotlib; pip: tessvar[plot])") from exc
    return plt


def _axes(plt, ax):
    if ax is None:
        _, ax = plt.subplots()
    return ax


def plot(fit, kind=None, ax=None, level=0.95, **kwargs):
    plt = _pyplot()
    kind = "fit" if kind is None else kind
    if kind == "gcv":
        return _gcv(fit, _axes(plt, ax), **kwargs)
    if kind != "fit":
        raise ValueError("plot kind %r: 'fit' or 'gcv'" % (kind,))
    d = getattr(fit, "d", None)
    if d not in (1, 2):
        raise ValueError("a fit is drawn over one or two coordinates; this one has %s "
                         "(its GCV curve: plot('gcv'))" % ("no coordinates" if d is None else d))
    if getattr(fit, "ncov", 0) or getattr(fit, "nextra", 0):
        raise ValueError("a fit with covariates has no picture over its coordinates alone "
                         "(its GCV curve: plot('gcv'))")
    ax = _axes(plt, ax)
    if d == 1:
        return _curve(fit, ax, level, **kwargs)
    return _map(fit, plt, ax, **kwargs)


def _span(fit):
    pts = fit.points
    lo, hi = pts.min(axis=0), pts.max(axis=0)
    pad = 0.05 * np.where(hi > lo, hi - lo, 1.0)
    return lo - pad, hi + pad


def _curve(fit, ax, level, **kwargs):
    lo, hi = _span(fit)
    t = np.linspace(lo[0], hi[0], 400)
    ax.plot(t, fit.predict(t.reshape(-1, 1)), **kwargs)
    x = fit._x if getattr(fit, "_x", None) is not None else None
    if x is not None and isinstance(fit.y, np.ndarray):
        x = np.asarray(x, dtype=float).reshape(-1)
        ax.scatter(x, fit.y, s=10, color="0.3", zorder=3, label="data")
        if fit.se is not None and isinstance(fit.se, np.ndarray):
            order = np.argsort(x, kind="stable")
            lower, upper = fit.interval(level)
            ax.fill_between(x[order], lower[order], upper[order], alpha=0.25,
                            label="%g%% interval" % (100 * level))
    ax.set_xlabel(fit.columns[0] if fit.columns else "x")
    ax.set_ylabel("fitted")
    return ax


def _map(fit, plt, ax, **kwargs):
    lo, hi = _span(fit)
    u = np.linspace(lo[0], hi[0], 80)
    v = np.linspace(lo[1], hi[1], 80)
    uu, vv = np.meshgrid(u, v)
    z = fit.predict(np.column_stack([uu.ravel(), vv.ravel()])).reshape(uu.shape)
    filled = ax.contourf(uu, vv, z, levels=kwargs.pop("levels", 15), **kwargs)
    ax.figure.colorbar(filled, ax=ax, label="fitted")
    x = getattr(fit, "_x", None)
    if x is not None:
        x = np.asarray(x, dtype=float)
        ax.plot(x[:, 0], x[:, 1], ".", color="k", markersize=3)
    names = fit.columns or ["x1", "x2"]
    ax.set_xlabel(names[0])
    ax.set_ylabel(names[1])
    return ax


def _gcv(fit, ax, **kwargs):
    grid = fit.grid
    crit = fit.criterion.upper()
    if grid.shape[0] == 0:
        raise ValueError("the fit has no grid (ngrid=0): no %s curve to draw" % crit)
    ax.plot(grid[:, 0], grid[:, 1], marker=".", **kwargs)
    ax.axvline(fit.log10_nlambda, color="0.5", linestyle="--", label="chosen")
    ax.set_xlabel("log10(n lambda)")
    ax.set_ylabel(crit)
    # GCV is positive and spans decades; REML and ML values may be negative.
    if fit.criterion == "gcv":
        ax.set_yscale("log")
    return ax
