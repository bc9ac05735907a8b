\name{tps}
\alias{tps}
\alias{print.tps}
\alias{coef.tps}
\alias{fitted.tps}
\alias{residuals.tps}
\alias{nobs.tps}
\alias{deviance.tps}
\title{Thin plate smoothing spline from a formula}
\description{
  Fits a thin plate smoothing spline of the response in the coordinates named
  on the right-hand side of \code{formula}, optionally with linear partial
  terms, the smoothing parameter \eqn{\lambda} chosen by generalized
  cross-validation.
}
\usage{
tps(formula, data, partial = NULL, m = NULL, subset, na.action,
    replicates = TRUE, ngrid = tessvar_default_ngrid, lnlim = NULL,
    minimal_path = FALSE, knots = NULL, hat = is.null(knots), block = NULL,
    posterior = FALSE, weights = NULL, method = c("gcv", "reml", "ml"),
    knot_rule = c("density", "farthest_point"), seed = 0,
    progress = interactive(), threads = 0)

\method{print}{tps}(x, digits = max(3L, getOption("digits") - 3L), ...)
\method{coef}{tps}(object, ...)
\method{fitted}{tps}(object, type = c("response", "link"), ...)
\method{residuals}{tps}(object,
          type = c("response", "working", "pearson", "deviance"), ...)
\method{nobs}{tps}(object, ...)
\method{deviance}{tps}(object, ...)
}
\arguments{
  \item{formula}{\code{response ~ x1 + x2 + ...}: the response is numeric
    (or logical), each term on the right one numeric coordinate of the spline
    (a variable or an expression such as \code{log(x)}); interactions are not
    coordinates.  A factor or character response or coordinate is refused
    with an error rather than fitted by its level codes.}
  \item{data}{a data frame (or list or environment) holding the variables;
    by default the environment of \code{formula}.}
  \item{partial}{a one-sided formula \code{~ z1 + z2} of linear terms fitted
    beside the spline by the library's partial thin plate fit; factors enter
    through their contrasts, the intercept being part of the spline.  The
    values may differ among observations at one design point.}
  \item{m}{the order of the spline, \eqn{2m > d}; default
    \code{\link{tessvar_default_order}(d)}, \eqn{\max(2, \lfloor d/2
    \rfloor + 1)}.}
  \item{subset}{an optional vector selecting the observations.}
  \item{na.action}{what to do with missing values: \code{na.omit} (the
    default of \code{options("na.action")}), \code{na.exclude} (fitted values
    and residuals padded with \code{NA} to the rows of \code{data}) or
    \code{na.fail}.}
  \item{replicates}{collapse replicated design points before the fit (always
    done with \code{partial} terms; a low-rank fit on \code{knots} needs no
    collapsing and keeps every observation as its own row).}
  \item{ngrid}{grid points of the GCV search over \eqn{\log_{10}(n\lambda)}.}
  \item{lnlim}{search interval \code{c(lower, upper)} of
    \eqn{\log_{10}(n\lambda)}; default the library's own.}
  \item{minimal_path}{run the library's minimal path (minimal work arrays)
    instead of its fast path; the two agree to rounding.}
  \item{knots}{\code{NULL} (the default) for the full-rank fit, with a
    kernel function at every distinct design point; for the low-rank fit of
    \code{\link{tessvar_tps_lowrank}}, a number of knots chosen by the
    library under \code{knot_rule} and \code{seed}, a matrix of knots whose columns
    are the coordinates in the order of the formula, or a data frame in
    which the coordinates are found by name as in \code{newdata} of
    \code{\link{predict.tps}}.  Partial terms are then covariates of the
    low-rank fit.}
  \item{hat}{compute the hat diagonal, and with it the standard errors;
    default on for the full-rank fit and off for the low-rank one (where it
    costs a second pass over the observations).}
  \item{block}{low-rank fit: the number of rows read at a time
    (\code{NULL}: the library's default).}
  \item{knot_rule, seed}{low-rank fit on a number of knots: how they are
    chosen (knots that follow the data's density, the default, or
    farthest-point selection) and the seed of the density rule's sample
    of rows, a whole number \eqn{0 \le} \code{seed} \eqn{< 2^{53}}; see
    \code{\link{tessvar_choose_knots}}.}
  \item{progress}{low-rank fit: show a progress bar of the passes over the
    rows on the error stream (default in interactive sessions only).}
  \item{posterior}{full-rank fit: keep the posterior, so that
    \code{\link{vcov.tps}}, \code{\link{confint.tps}} and the standard
    errors of \code{\link{summary.tps}} are available and, without partial
    terms, \code{predict(fit, newdata, se.fit = TRUE)} gives standard errors
    at any row (see \code{\link{predict.tps}}).}
  \item{weights}{observation weights, as \code{lm} takes them: a numeric
    vector or an expression evaluated in \code{data} (so a column name),
    subject to \code{subset} and \code{na.action}; each finite and
    \eqn{> 0}, as precisions.  The fit minimizes
    \eqn{\sum_i w_i (y_i - f_i)^2 + n\lambda J(f)} and keeps them in
    \code{weights}; see \code{\link{tessvar_tps}}.}
  \item{threads}{threads of the fit: for a full-rank fit OpenBLAS's
    threads (\code{0}: one below 2000 observations, OpenBLAS's own count
    above), for a fit on knots the threads of its passes over the rows
    (see \code{\link{tessvar_tps_lowrank}}).}
  \item{method}{the criterion that chooses \eqn{\lambda}: \code{"gcv"}
    (the default), \code{"reml"} or \code{"ml"}; kept in \code{method}
    and named by \code{print}, \code{summary} and \code{plot}.}
  \item{x, object}{a fit returned by \code{tps}.}
  \item{digits}{significant digits printed.}
  \item{type}{the type of fitted value or residual: see \code{\link{tessvar-methods}}.}
  \item{\dots}{ignored.}
}
\details{
  The fitted function is
  \deqn{f(x) = \sum_j a_j \phi_j(x) + \sum_l b_l z_l + \sum_i c_i E(\|x - x_i\|)}
  with \eqn{\phi_j} the monomials of degree below \eqn{m}, \eqn{z_l} the
  partial columns and \eqn{E} the thin plate semi-kernel centred at the
  distinct design points \eqn{x_i} (with \code{knots}, at the knots).
  \code{coef} names the coefficients in
  this order: \code{"(Intercept)"}, the monomials (\code{"x1"},
  \code{"x1^2"}, \code{"x1*x2"}, ...), the partial columns, and
  \code{"kernel1"}, \code{"kernel2"}, ... for the points in
  \code{fit$points} (the knots of a low-rank fit).

  With \eqn{A} the influence (hat) matrix, RSS the residual sum of squares
  and \eqn{n} the number of observations, the fit reports
  EDF \eqn{= n - \mathrm{tr}(I - A)}, \eqn{\sigma^2 = \mathrm{RSS} /
  \mathrm{tr}(I - A)}, \eqn{R^2 = 1 - \mathrm{RSS} / \sum (y_i - \bar y)^2}
  and Bayesian standard errors at the design points
  \eqn{se_i = \sqrt{\sigma^2 A_{ii}}} (pointwise intervals from the posterior variance of the fit
  under the spline's Gaussian prior).  \code{deviance}
  is RSS.  No \code{logLik} (and so no \code{AIC}) is given: the spline is
  not fitted by maximum likelihood, \eqn{\lambda} is chosen by GCV, and a
  likelihood with EDF as the parameter count would be an approximation of
  its own rather than the model's.
}
\value{
  An object of class \code{c("tps", "tessvar_tps")} (with partial terms
  \code{c("tps", "tessvar_ptps", "tessvar_tps")}, with knots
  \code{c("tps", "tessvar_tps_lowrank", "tessvar_tps")}): the components of
  \code{\link{tessvar_tps}} and \code{edf}, \code{sigma2},
  \code{r.squared}, \code{se} (at each observation; \code{NULL} without
  the hat diagonal), \code{coord_names},
  \code{partial_names}, \code{terms}, \code{na.action}, \code{x} (the
  coordinates), \code{z} (the partial columns) and \code{y}.
}
\section{Saved fits}{
  A fit is a list and may be saved with \code{saveRDS} and read back with
  \code{readRDS}.  It keeps the saved state of the library's C++ interface
  (a raw vector, \code{state}: a versioned byte layout), from which
  \code{predict} and \code{plot} rebuild the fit; reading the state checks
  every field against the others and against what prediction reads, and a
  changed or truncated state, or one of a later format version, is refused
  with an error naming the field.  The fields R's own methods read
  (\code{y}, \code{fitted.values}, \code{hat}, \code{se}, \code{n}, the
  class, and for a formula fit \code{x}, \code{z}, \code{coord_names},
  \code{partial_names}, \code{terms}, \code{na.action}) are checked
  before use; one that does not fit is refused with an error of class
  \code{tessvar_invalid_fit} whose message names the field (component
  \code{field}).  The other arrays of the list (\code{coefficients},
  \code{points}, \dots) are results for the reader: predictions do not
  read them.

  Reading an \code{.rds} file from an untrusted source is unsafe in R in
  general: the formula objects of a \code{tps} fit (\code{terms},
  \code{partial_terms}, and the coordinate names, which may be expressions
  such as \code{log(a + 1)}) are evaluated by \code{predict} and
  \code{plot}, as those of any R model are.
}
\seealso{\code{\link{summary.tps}}, \code{\link{predict.tps}},
  \code{\link{plot.tps}}, \code{\link{tessvar_tps}}}
\examples{
fit <- tps(dist ~ speed, data = cars)
fit
summary(fit)
predict(fit, data.frame(speed = c(7, 15, 24)))
head(coef(fit))
c(nobs = nobs(fit), RSS = deviance(fit))
plot(fit)

## two coordinates, matched by name in newdata
quake <- tps(mag ~ long + lat, data = quakes)
predict(quake, data.frame(lat = c(-20, -25), long = c(180, 182)))

## missing values, and partial terms
oz <- tps(Ozone ~ Temp, partial = ~ Wind, data = airquality,
          na.action = na.exclude)
length(residuals(oz)) == nrow(airquality)

## a low-rank fit on 100 knots chosen by the library
big <- tps(mag ~ long + lat, data = quakes, knots = 100)
big
}
\keyword{smooth}
\keyword{models}
