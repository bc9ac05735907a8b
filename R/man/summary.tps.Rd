\name{summary.tps}
\alias{summary.tps}
\alias{print.summary.tps}
\title{Summary of a thin plate fit}
\description{
  The statistics of a \code{\link{tps}} fit and the summary table of its
  criterion search.
}
\usage{
\method{summary}{tps}(object, ...)
\method{print}{summary.tps}(x, digits = max(3L, getOption("digits") - 3L),
      grid = FALSE, ...)
}
\arguments{
  \item{object}{a fit returned by \code{\link{tps}}.}
  \item{x}{a summary.}
  \item{digits}{significant digits printed.}
  \item{grid}{also print the GCV values over the search grid.}
  \item{\dots}{ignored.}
}
\value{
  A list of class \code{summary.tps} with \code{lambda},
  \code{log10_nlambda}, \code{edf}, \code{gcv}, \code{sigma2},
  \code{r.squared}, \code{rss}, \code{pure_error} (the pure-error sum of
  squares of collapsed replicates, \code{NA} when not computed),
  \code{penalty}, \code{df.residual}, \code{logLik}, \code{AIC} and
  \code{BIC} (see \code{\link{tessvar-methods}}), the unpenalized
  \code{coefficients}, \code{table} and \code{grid}.  For a fit that kept the
  posterior (\code{posterior = TRUE}, or on knots \code{hat = TRUE})
  \code{coefficients} is the matrix of columns \code{Estimate},
  \code{Std. Error}, \code{t value} and \code{Pr(>|t|)}: posterior standard
  errors (see \code{\link{vcov.tps}}), t on \eqn{\mathrm{tr}(I - A)} degrees of
  freedom; otherwise the named vector of estimates.

  \code{table} has three rows, each labelled by what it holds:
  \code{chosen}, the GCV value at the chosen \eqn{\lambda};
  \code{lambda -> 0}, the limit of GCV as \eqn{\lambda \to 0};
  \code{lambda -> inf}, \eqn{R_\infty/(N - k)}, the residual mean square of
  the fit by the unpenalized (null-space) part alone, which is not a GCV
  value and must not be compared with the others as one.  Only the chosen
  row has a \eqn{\log_{10}(n\lambda)}.
}
\seealso{\code{\link{tps}}}
\examples{
s <- summary(tps(dist ~ speed, data = cars))
s
s$table
}
\keyword{smooth}
