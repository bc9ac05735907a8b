\name{plot.tps}
\alias{plot.tps}
\title{Plots of a thin plate fit}
\description{
  The curve of the criterion that chose \eqn{\lambda} (GCV on a logarithmic
  axis, REML or ML on a linear one) over the search grid against
  \eqn{\log_{10}(n\lambda)}, the chosen value marked by a point,
  a dashed line and its value in the margin; for one coordinate without partial terms
  also the data, the fitted curve and a band of pointwise Bayesian
  intervals at the design points; for two coordinates without partial terms
  the fitted surface on equal scales, left out where the nearest
  observation is farther than \code{mask}, with contour lines, the data
  points and a colour key of the fitted values beside it.
}
\usage{
\method{plot}{tps}(x, which = if (length(x$partial_names)) "gcv" else
  if (x$d == 1L) c("fit", "gcv") else if (x$d == 2L) c("surface", "gcv") else "gcv",
  level = 0.95, mask = NULL, ...)
}
\arguments{
  \item{x}{a fit returned by \code{\link{tps}}.}
  \item{which}{\code{"fit"}, \code{"surface"}, \code{"gcv"} or several,
    drawn in the order surface, fit, GCV curve.}
  \item{level}{coverage of the intervals: fitted \eqn{\pm z\,se_i} with
    \eqn{z} the normal quantile.}
  \item{mask}{distance, in the units of the coordinates, beyond which the
    surface is not drawn (default a tenth of the longer side of the data's
    box; 0 draws everything).}
  \item{\dots}{passed to \code{plot} or \code{image}.}
}
\seealso{\code{\link{tps}}, \code{\link{predict.tps}}}
\examples{
fit <- tps(eruptions ~ waiting, data = faithful)
op <- par(mfrow = c(1, 2))
plot(fit)
par(op)
q <- tps(depth ~ long + lat, data = quakes)
plot(q, which = "surface")
}
\keyword{hplot}
