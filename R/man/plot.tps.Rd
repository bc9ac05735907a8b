\name{plot.tps}
\alias{plot.tps}
\title{Plots of a thin plate fit}
\description{
  The GCV curve over the search grid with the chosen
  \eqn{\log_{10}(n\lambda)} marked; for one coordinate without partial terms
  also the data, the fitted curve and a band of pointwise Bayesian
  intervals at the design points.
}
\usage{
\method{plot}{tps}(x, which = if (x$d == 1L && is.null(x$partial_names)) c("fit", "gcv") else "gcv",
     level = 0.95, ...)
}
\arguments{
  \item{x}{a fit returned by \code{\link{tps}}.}
  \item{which}{\code{"fit"}, \code{"gcv"} or both, drawn in that order.}
  \item{level}{coverage of the intervals: fitted \eqn{\pm z\,se_i} with
    \eqn{z} the normal quantile.}
  \item{\dots}{passed to \code{plot}.}
}
\seealso{\code{\link{tps}}, \code{\link{predict.tps}}}
\examples{
fit <- tps(eruptions ~ waiting, data = faithful)
op <- par(mfrow = c(1, 2))
plot(fit)
par(op)
}
\keyword{hplot}
