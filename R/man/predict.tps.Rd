\name{predict.tps}
\alias{predict.tps}
\title{Values of a thin plate fit}
\description{
  The fitted function at new points, the coordinates and partial terms
  taken from \code{newdata} by column name, with posterior standard errors
  and intervals.
}
\usage{
\method{predict}{tps}(object, newdata, se.fit = FALSE,
        interval = c("none", "confidence"), level = 0.95, ...)
}
\arguments{
  \item{object}{a fit returned by \code{\link{tps}}.}
  \item{newdata}{a data frame with a column of each variable of the fit's
    coordinates (and partial terms), in any order; default the fitted
    values at the observations.}
  \item{se.fit}{also return standard errors (a fit made with
    \code{hat = TRUE}, the default of the full-rank fit).}
  \item{interval}{\code{"confidence"}: a matrix of \code{fit}, \code{lwr}
    and \code{upr}, the Bayesian intervals \code{fit +/- z * se.fit} with
    \code{z = qnorm(1 - (1 - level) / 2)}.}
  \item{level}{the level of the intervals.}
  \item{\dots}{ignored.}
}
\details{
  The standard errors are Bayesian ones from the hat diagonal,
  \eqn{se_i = \sqrt{\sigma^2 A_{ii}}} with \eqn{\sigma^2 = \mathrm{RSS} /
  \mathrm{tr}(I - A)}; \code{fit +/- qnorm(0.975) * se.fit} is a pointwise
  95\% interval.  At any point they are the posterior standard errors
  \eqn{\sqrt{\sigma^2 \phi(x)'(X'WX + n\lambda S)^{-1}\phi(x)}} of a fit
  made with \code{posterior = TRUE} (a full-rank fit without partial terms)
  or of a fit on knots made with \code{hat = TRUE}; these equal the ones
  from the hat diagonal at the design points.  Otherwise the fit keeps only
  the hat diagonal, so a row of \code{newdata} that is not a design point
  (with the same partial values) gets \code{NA}, with a warning.  Rows with
  missing values get \code{NA}.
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
