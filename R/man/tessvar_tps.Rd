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
  (\code{tessvar_snsm}), \eqn{\lambda} chosen by GCV.  Work arrays are sized
  by the library's workspace query.
}
\usage{
tessvar_tps(x, y, m = NULL, cov = NULL, replicates = TRUE, hat = TRUE,
            ngrid = tessvar_default_ngrid, lnlim = NULL, truth = NULL,
            minimal_path = FALSE)
tessvar_ptps(x, y, m = NULL, cov = NULL, extra = NULL, hat = TRUE,
             ngrid = tessvar_default_ngrid, lnlim = NULL, truth = NULL,
             truncate = FALSE, minimal_path = FALSE)
tessvar_snsm(X, y, S, nnsp, hat = TRUE, ngrid = tessvar_default_ngrid,
             lnlim = NULL, truth = NULL, truncate = NULL, minimal_path = FALSE)

\method{predict}{tessvar_tps}(object, newdata, cov = NULL, ...)
\method{predict}{tessvar_ptps}(object, newdata, cov = NULL, extra = NULL, ...)
\method{predict}{tessvar_snsm}(object, newdata, ...)
\method{print}{tessvar_tps}(x, ...)
\method{print}{tessvar_ptps}(x, ...)
\method{print}{tessvar_snsm}(x, ...)
\method{plot}{tessvar_tps}(x, main = "GCV of the thin plate fit", ...)
\method{plot}{tessvar_ptps}(x, main = "GCV of the partial thin plate fit", ...)
\method{plot}{tessvar_snsm}(x, main = "GCV of the semi-norm fit", ...)
\method{residuals}{tessvar_tps}(object, ...)
\method{residuals}{tessvar_snsm}(object, ...)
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
  \item{X}{the \eqn{n \times p} design matrix.}
  \item{S}{the \eqn{p \times p} symmetric nonnegative definite penalty.}
  \item{nnsp}{the dimension of the null space of \code{S}.}
  \item{object}{a fit.}
  \item{newdata}{points (rows) at which to evaluate the fit, columns in the
    order of the fit's; default the fitted values.}
  \item{main}{the title of the GCV plot.}
  \item{\dots}{ignored, or passed to \code{plot}.}
}
\value{
  A list with \code{lambda}, \code{rss}, \code{trace} (\eqn{\mathrm{tr}(I -
  A)}), \code{df}, \code{gcv}, \code{penalty}, \code{coefficients},
  \code{fitted.values}, \code{y}, \code{hat}, \code{sv}, \code{grid} (GCV
  over the grid), \code{summary} (the library's 3 by 3 table: chosen,
  \eqn{\lambda \to 0}, \eqn{\lambda \to \infty}, whose criterion column
  holds \eqn{R_\infty/(N - k)}), \code{info} and, for the thin plate fits,
  \code{points} (the distinct design points of the kernel coefficients),
  \code{nunique}, \code{nnull} and \code{pure_error}.  A library error stops
  with a condition of class \code{tessvar_error} (fields \code{routine},
  \code{code}, \code{sentence}); a warning (\eqn{\lambda} at an end of the
  interval) is a \code{tessvar_warning} and the fit is returned.
}
\section{Saved fits}{
  A fit is a list and may be saved with \code{saveRDS} and read back with
  \code{readRDS}.  Before any method (\code{predict}, \code{fitted},
  \code{residuals}, \code{coef}, \code{summary}, \code{plot},
  \code{print}, \code{nobs}, \code{deviance}) uses a fit, and so before
  any of its arrays reaches the library, the object is checked: its class
  is one the package gives its fits; every size (\code{n}, \code{d},
  \code{m}, \code{ncov}, \code{nextra}, \code{nnull}, \code{nunique},
  \code{nknot}, \code{block}, \dots) is one whole number, the order in
  \code{1..TESSVAR_MAX_ORDER} with \eqn{2m > d}; every array is of type
  double with the length or dimensions those sizes give (for a thin plate
  fit \code{points} is \code{nunique} (or \code{nknot}) by \code{d} and
  \code{coefficients} has \eqn{M + } \code{ncov} \eqn{+} \code{nextra}
  \eqn{+} \code{nunique} (or \code{nknot}) elements, \eqn{M} the number of
  monomials of degree \eqn{< m} in \eqn{d} variables); the arrays the
  predictions are computed from and the data returned (\code{points},
  \code{knots}, \code{coefficients}, \code{beta}, \code{y},
  \code{fitted.values}, \code{hat}, the coordinates \code{x}) are finite;
  for a formula fit the fields of the formula interface agree with these
  sizes.  A fit that fails a check is refused with an error of class
  \code{tessvar_invalid_fit} whose message names the field (component
  \code{field}).

  What reading a fit trusts: that a consistent object holds the numbers of
  a fit.  The coefficients are not recomputed from data, so a fit changed
  consistently (other coefficients of the right length) predicts what its
  numbers say, and a semi-norm fit keeps no record of its number of
  coefficients other than \code{coefficients} itself.  A fit holds no path
  of a library: the one used is the one the package loads.  Reading an
  \code{.rds} file from an untrusted source is unsafe in R in general: the
  formula objects of a \code{tps} fit (\code{terms}, \code{partial_terms},
  and the coordinate names, which may be expressions such as
  \code{log(a + 1)}) are evaluated by \code{predict} and \code{plot}, as
  those of any R model are, and the checks here do not make them safe.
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
