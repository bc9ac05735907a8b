\name{predict.tps}
\alias{predict.tps}
\title{Values of a thin plate fit}
\description{
  The fitted function at new points, the coordinates and partial terms
  taken from \code{newdata} by column name, with standard errors at the
  design points.
}
\usage{
\method{predict}{tps}(object, newdata, se.fit = FALSE, ...)
}
\arguments{
  \item{object}{a fit returned by \code{\link{tps}}.}
  \item{newdata}{a data frame with a column of each variable of the fit's
    coordinates (and partial terms), in any order; default the fitted
    values at the observations.}
  \item{se.fit}{also return standard errors (a fit made with
    \code{hat = TRUE}, the default of the full-rank fit).}
  \item{\dots}{ignored.}
}
\details{
  The standard errors are Bayesian ones from the hat diagonal,
  \eqn{se_i = \sqrt{\sigma^2 A_{ii}}} with \eqn{\sigma^2 = \mathrm{RSS} /
  \mathrm{tr}(I - A)}; \code{fit +/- qnorm(0.975) * se.fit} is a pointwise
  95\% interval.  They are known at the design points only: the fit keeps
  the hat diagonal, not what the variance at another point needs, so a row
  of \code{newdata} that is not a design point (with the same partial
  values) gets \code{NA}, with a warning.  Rows with missing values get
  \code{NA}.
}
\value{
  The predictions; with \code{se.fit = TRUE} a list of \code{fit},
  \code{se.fit}, \code{df} (\eqn{\mathrm{tr}(I - A)}) and
  \code{residual.scale} (\eqn{\sigma}).
}
\section{Saved fits}{
  A fit read back with \code{readRDS} is checked before its arrays are used
  (types, lengths and dimensions against its sizes, the order, finite
  values); one that does not fit is refused with an error of class
  \code{tessvar_invalid_fit} naming the field.  See the section
  \sQuote{Saved fits} of \code{\link{tessvar_tps}} for what is checked
  and what reading a fit trusts.
}
\seealso{\code{\link{tps}}}
\examples{
fit <- tps(dist ~ speed, data = cars)
p <- predict(fit, se.fit = TRUE)
head(cbind(fit = p$fit, lower = p$fit - 1.96 * p$se.fit,
           upper = p$fit + 1.96 * p$se.fit))
predict(fit, data.frame(speed = c(10, 10.5)), se.fit = TRUE)
}
\keyword{smooth}
