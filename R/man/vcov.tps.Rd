\name{vcov.tps}
\alias{vcov.tps}
\alias{confint.tps}
\title{Covariance and intervals of the unpenalized coefficients of a tps fit}
\description{
  The posterior covariance of the unpenalized coefficients of a
  \code{\link{tps}} fit (the monomials of the null space and the partial
  terms), and intervals for them.
}
\usage{
\method{vcov}{tps}(object, ...)
\method{confint}{tps}(object, parm, level = 0.95, ...)
}
\arguments{
  \item{object}{a fit of \code{\link{tps}} made with \code{posterior = TRUE}
    (on knots: with \code{hat = TRUE}).}
  \item{parm}{the coefficients, by name or position among the unpenalized
    ones (default: all of them).}
  \item{level}{the confidence level.}
  \item{\dots}{ignored.}
}
\details{
  With \eqn{X} the basis of the fit (the monomials, the partial terms and the
  kernel functions at the distinct design points, or at the knots) and
  \eqn{S} its penalty, the covariance is the block of
  \deqn{V_p = \sigma^2 (X'WX + n\lambda S)^{-1},\qquad
        \sigma^2 = \mathrm{RSS}/\mathrm{tr}(I - A),}
  that belongs to the unpenalized coefficients: the Bayesian posterior
  covariance under the spline's Gaussian prior with flat priors on those
  coefficients, the covariance \pkg{mgcv}'s \code{vcov} of a \code{gam}
  gives by default (\code{Vp}).  The penalized kernel coefficients are not
  given (their covariance is singular: they satisfy the null-space
  constraints).

  \code{confint} gives estimate \eqn{\mp t\,se}, \eqn{t} the quantile of
  Student's t on \eqn{\mathrm{tr}(I - A)} degrees of freedom (those of
  \eqn{\sigma^2}); \code{summary} gives the same standard errors with t
  values and two-sided p values on those degrees of freedom.
}
\value{
  \code{vcov}: a symmetric matrix named by the coefficients.
  \code{confint}: a matrix of lower and upper limits, one row per coefficient.
  A fit that did not keep the posterior is refused with an error naming
  \code{posterior = TRUE} (\code{hat = TRUE} on knots).
}
\seealso{\code{\link{tps}}, \code{\link{summary.tps}}}
\examples{
set.seed(1)
d <- data.frame(x = runif(60), z = rnorm(60))
d$y <- sin(6 * d$x) + 0.5 * d$z + rnorm(60, sd = 0.1)
fit <- tps(y ~ x, data = d, partial = ~ z, posterior = TRUE)
vcov(fit)
confint(fit, "z")
}
