\name{tessvar_tps}
\alias{tessvar_tps}
\alias{tessvar_ptps}
\alias{tessvar_snsm}
\alias{predict.tessvar_tps}
\alias{predict.tessvar_ptps}
\alias{predict.tessvar_snsm}
\alias{print.tessvar_tps}
\alias{print.tessvar_ptps}
\alias{print.tessvar_snsm}
\alias{plot.tessvar_tps}
\alias{plot.tessvar_ptps}
\alias{plot.tessvar_snsm}
\alias{residuals.tessvar_tps}
\alias{residuals.tessvar_snsm}
\alias{deviance.tessvar_tps}
\alias{deviance.tessvar_snsm}
\alias{nobs.tessvar_tps}
\alias{nobs.tessvar_snsm}
\title{Smoothing fits on matrices}
\description{
  The library's three drivers on matrices: a thin plate smoothing spline
  (\code{tessvar_tps}), a partial thin plate spline with extra linear terms
  (\code{tessvar_ptps}) and a semi-norm model
  \eqn{\min_\beta \|y - X\beta\|^2 + n\lambda \beta' S \beta}
  (\code{tessvar_snsm}), \eqn{\lambda} chosen by GCV, through the
  library's C++ interface: the data are passed to it as they are (double
  matrices without a copy), and its defaults, checks and messages are
  those of every host of the library.
}
\usage{
tessvar_tps(x, y, m = NULL, cov = NULL, replicates = TRUE, hat = TRUE,
            ngrid = tessvar_default_ngrid, lnlim = NULL, truth = NULL,
            minimal_path = FALSE, posterior = FALSE, weights = NULL,
            method = c("gcv", "reml", "ml"), threads = 0)
tessvar_ptps(x, y, m = NULL, cov = NULL, extra = NULL, hat = TRUE,
             ngrid = tessvar_default_ngrid, lnlim = NULL, truth = NULL,
             truncate = FALSE, minimal_path = FALSE, posterior = FALSE,
             weights = NULL, method = c("gcv", "reml", "ml"), threads = 0)
tessvar_snsm(X, y, S, nnsp, hat = TRUE, ngrid = tessvar_default_ngrid,
             lnlim = NULL, truth = NULL, truncate = NULL, minimal_path = FALSE,
             posterior = FALSE, weights = NULL, method = c("gcv", "reml", "ml"),
             threads = 0)

\method{predict}{tessvar_tps}(object, newdata, cov = NULL, se.fit = FALSE,
        interval = c("none", "confidence"), level = 0.95, ...)
\method{predict}{tessvar_ptps}(object, newdata, cov = NULL, extra = NULL,
        se.fit = FALSE, interval = c("none", "confidence"), level = 0.95, ...)
\method{predict}{tessvar_snsm}(object, newdata, se.fit = FALSE,
        interval = c("none", "confidence"), level = 0.95, ...)
\method{print}{tessvar_tps}(x, ...)
\method{print}{tessvar_ptps}(x, ...)
\method{print}{tessvar_snsm}(x, ...)
\method{plot}{tessvar_tps}(x, main = NULL, ...)
\method{plot}{tessvar_ptps}(x, main = NULL, ...)
\method{plot}{tessvar_snsm}(x, main = NULL, ...)
\method{residuals}{tessvar_tps}(object,
          type = c("response", "working", "pearson", "deviance"), ...)
\method{residuals}{tessvar_snsm}(object,
          type = c("response", "working", "pearson", "deviance"), ...)
\method{deviance}{tessvar_tps}(object, ...)
\method{deviance}{tessvar_snsm}(object, ...)
\method{nobs}{tessvar_tps}(object, ...)
\method{nobs}{tessvar_snsm}(object, ...)
}
\arguments{
  \item{x}{the design points: a numeric vector (\eqn{d = 1}), matrix or data
    frame, one row per observation; for the methods, a fit.}
  \item{y}{the responses.  Here and in \code{x}, \code{cov}, \code{extra},
    \code{X}, \code{S} and \code{truth} the values are numeric (or
    logical): a factor or character argument is refused with an error.}
  \item{m}{the order, \eqn{2m > d}; default \code{tessvar_default_order(d)}.}
  \item{cov}{covariates joining the polynomial part (equal among replicates).}
  \item{extra}{further linear terms that may differ among replicates.}
  \item{replicates}{collapse replicated design points before the fit.}
  \item{hat}{return the hat diagonal.}
  \item{ngrid}{grid points of the GCV search.}
  \item{lnlim}{search interval of \eqn{\log_{10}(n\lambda)}; default the
    library's own.}
  \item{truth}{true function values (simulations): fills the loss columns
    of the tables.}
  \item{truncate}{\code{tessvar_ptps}: use the truncated decomposition;
    \code{tessvar_snsm}: \code{NULL} or the truncation tolerance.}
  \item{minimal_path}{run the minimal path of the drivers (minimal work
    arrays) instead of the fast one.}
  \item{posterior}{keep what standard errors at new points need (the
    factor of \eqn{X'WX + n\lambda S}, for the thin plate fits in the
    basis of the distinct points; about the cost of a second fit), and the
    covariance of the unpenalized coefficients (of every coefficient for
    \code{tessvar_snsm}) in the field \code{vcov}.  Not with
    \code{truncate}.}
  \item{weights}{\code{NULL} (every weight 1) or \eqn{n} observation
    weights, finite and \eqn{> 0}, as precisions (as \code{lm} and
    \code{mgcv} take them): the fit minimizes
    \eqn{\sum_i w_i (y_i - f_i)^2 + n\lambda J(f)}, and its RSS, GCV
    (\eqn{n\,\mathrm{RSS}_w / \mathrm{tr}(I - A)^2}) and \eqn{R^2} are
    weighted.  A weight that is not finite and positive is refused naming
    its row.  The fit keeps them in \code{weights}.}
  \item{threads}{OpenBLAS's threads for the fit while it runs alone (fits
    running at once run on one each): \code{0}, the default, picks one
    below 2000 observations (coefficients for \code{tessvar_snsm}), where
    threads cost more than they save, and OpenBLAS's own count above.}
  \item{method}{the criterion that chooses \eqn{\lambda}: \code{"gcv"}
    (the default), or \code{"reml"} or \code{"ml"}, minus the Gaussian
    restricted or marginal log likelihood with \eqn{\sigma^2} profiled
    out (up to a constant).  The fit keeps its name in \code{method}, and
    \code{gcv}, \code{grid} and the summary hold that criterion.}
  \item{se.fit}{\code{predict}: also the posterior standard errors at the
    rows of \code{newdata} (a fit made with \code{posterior = TRUE}), as
    \code{predict.lm} gives them: a list of \code{fit}, \code{se.fit},
    \code{df} (\eqn{\mathrm{tr}(I - A)}) and \code{residual.scale}.}
  \item{interval, level}{\code{predict}: \code{interval = "confidence"}
    gives the columns \code{fit}, \code{lwr}, \code{upr} of the Bayesian
    intervals at \code{level}.}
  \item{X}{the \eqn{n \times p} design matrix.}
  \item{S}{the \eqn{p \times p} symmetric nonnegative definite penalty.}
  \item{nnsp}{the dimension of the null space of \code{S}.}
  \item{object}{a fit.}
  \item{type}{the type of residual: see \code{\link{tessvar-methods}}.}
  \item{newdata}{points (rows) at which to evaluate the fit; default the
    fitted values.  When the fit was made from data with column names (a
    matrix with \code{colnames}, a data frame) and \code{newdata} has
    names too, its columns are found by name (others are ignored, a
    missing one is an error naming it); otherwise they are taken by
    position, with a warning when \code{newdata} has names and the fit
    none.  \code{cov} and \code{extra} are matched the same way.}
  \item{main}{the title of the plot of the criterion (default: which
    criterion, of which fit).  GCV is drawn on a logarithmic axis, REML and
    ML on a linear one.}
  \item{\dots}{ignored, or passed to \code{plot}.}
}
\value{
  A list with \code{lambda}, \code{rss}, \code{trace} (\eqn{\mathrm{tr}(I -
  A)}), \code{df}, \code{gcv}, \code{penalty}, \code{coefficients},
  \code{fitted.values}, \code{y}, \code{hat}, \code{sv}, \code{method},
  \code{weights} (\code{NULL} without weights), \code{grid} (the
  criterion over the grid), \code{summary} (the library's 3 by 3 table: chosen,
  \eqn{\lambda \to 0}, \eqn{\lambda \to \infty}, whose criterion column
  holds \eqn{R_\infty/(N - k)}), \code{info} and, for the thin plate fits,
  \code{points} (the distinct design points of the kernel coefficients),
  \code{nunique}, \code{nnull} and \code{pure_error}; \code{sigma2},
  \code{r.squared}, \code{se} (with the hat diagonal), \code{names} (the
  column names the fit keeps) and \code{state} (the saved fit).  A library error stops
  with a condition of class \code{tessvar_error} (fields \code{routine},
  \code{code}, \code{sentence}); a warning (\eqn{\lambda} at an end of the
  interval) is a \code{tessvar_warning} and the fit is returned.  Input
  the library's interface refuses before any computation (lengths that
  differ, a value that is not finite) stops with a plain error giving its
  sentence; memory the computation cannot have, with an error of class
  \code{tessvar_memory_error} saying so.
}
\section{Saved fits}{
  A fit keeps the saved state of the library's C++ interface in
  \code{state}, a raw vector in a versioned byte layout; \code{predict}
  rebuilds the fit from it, and reading it checks every field against the
  others and against what prediction reads, so that a changed or truncated
  state (or one of a later format version) is refused with an error naming
  the field, never read beyond its bytes.  The fields R's methods read
  themselves (\code{y}, \code{fitted.values}, \code{hat}, \code{se},
  \code{n}, the class) are checked before use; one that does not fit is
  refused with an error of class \code{tessvar_invalid_fit} naming the
  field.  See also the section \sQuote{Saved fits} of \code{\link{tps}}.
}
\seealso{\code{\link{tps}} for the formula interface.}
\examples{
x <- seq(0, 1, length.out = 50)
y <- sin(6 * x) + rnorm(50, sd = 0.1)
fit <- tessvar_tps(x, y)
fit
predict(fit, c(0.25, 0.5))
c(nobs(fit), deviance(fit))
}
\keyword{smooth}
