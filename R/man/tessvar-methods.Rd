\name{tessvar-methods}
\alias{tessvar-methods}
\alias{sigma.tessvar_tps}
\alias{sigma.tessvar_snsm}
\alias{df.residual.tessvar_tps}
\alias{df.residual.tessvar_snsm}
\alias{logLik.tessvar_tps}
\alias{logLik.tessvar_snsm}
\alias{fitted.tessvar_tps}
\alias{fitted.tessvar_snsm}
\title{Model methods of tessvar's fits}
\description{
  The residual scale, residual degrees of freedom, Gaussian log-likelihood,
  residuals and fitted values of every fit: the formula fits of
  \code{\link{tps}} and the fits of \code{\link{tessvar_tps}},
  \code{\link{tessvar_ptps}}, \code{\link{tessvar_snsm}} and
  \code{\link{tessvar_tps_lowrank}}.  \code{\link{AIC}} and
  \code{\link{BIC}} follow from \code{logLik}; \code{nobs} is the number of
  observations fitted.
}
\usage{
\method{sigma}{tessvar_tps}(object, ...)
\method{sigma}{tessvar_snsm}(object, ...)
\method{df.residual}{tessvar_tps}(object, ...)
\method{df.residual}{tessvar_snsm}(object, ...)
\method{logLik}{tessvar_tps}(object, ...)
\method{logLik}{tessvar_snsm}(object, ...)
\method{fitted}{tessvar_tps}(object, type = c("response", "link"), ...)
\method{fitted}{tessvar_snsm}(object, type = c("response", "link"), ...)
}
\arguments{
  \item{object}{a fit.}
  \item{type}{the type of residual or fitted value, as \code{\link{glm}}
    names them.}
  \item{\dots}{ignored.}
}
\details{
  With \eqn{A} the influence (hat) matrix of the fit at the chosen
  \eqn{\lambda}, RSS the residual sum of squares and \eqn{n} the number of
  observations:
  \itemize{
    \item \code{df.residual} is \eqn{\mathrm{tr}(I - A)}, and the
      effective degrees of freedom (EDF) of the fitted function are
      \eqn{n - \mathrm{tr}(I - A)};
    \item \code{sigma} is \eqn{\sqrt{\mathrm{RSS}/\mathrm{tr}(I - A)}},
      the estimate of the noise standard deviation the fit reports
      (\code{sqrt(sigma2)}), \code{NA} when the fit leaves no residual
      freedom;
    \item \code{logLik} is the Gaussian log-likelihood of the fitted values
      with the variance at its maximum, \eqn{\hat\sigma^2 = \mathrm{RSS}/n}:
      \deqn{\ell = -\frac{n}{2}\left(\log\frac{2\pi\,\mathrm{RSS}}{n} + 1\right).}
      Its \code{df} attribute is EDF + 1: the effective degrees of freedom
      of the fitted function and one for the variance, the convention of
      \pkg{mgcv} for a Gaussian \code{gam} (whose \code{logLik} and
      \code{AIC} are the same for the same smoother).  \code{AIC} is then
      \eqn{-2\ell + 2(\mathrm{EDF} + 1)} and \code{BIC}
      \eqn{-2\ell + \log(n)(\mathrm{EDF} + 1)}.  A fit with observation
      weights \eqn{w} (a field \code{weights}) has the weighted RSS
      \eqn{\sum w_i r_i^2} and the further term \eqn{\sum \log(w_i)/2},
      observations of weight 0 left out, as for \code{\link{lm}}.
  }
  The model is Gaussian with the identity link, so the types of
  \code{fitted} give the same values, and the \code{"response"} and
  \code{"working"} residuals are \eqn{y - \hat f}; the \code{"pearson"}
  and \code{"deviance"} residuals are \eqn{\sqrt{w_i}(y_i - \hat f_i)}
  (not divided by \code{sigma}, as \code{\link{residuals.glm}} gives
  them).  Without weights every type of residual is \eqn{y - \hat f}.  For
  a formula fit with \code{na.action = na.exclude} the rows left out come
  back as \code{NA}.
}
\value{
  A number (\code{sigma}, \code{df.residual}); an object of class
  \code{logLik} with attributes \code{df} and \code{nobs}; a vector of
  \eqn{n} values (\code{fitted}, \code{residuals}).
}
\seealso{\code{\link{tps}}, \code{\link{summary.tps}}}
\examples{
fit <- tps(dist ~ speed, data = cars)
sigma(fit)
df.residual(fit)
logLik(fit)
AIC(fit); BIC(fit)
head(residuals(fit, type = "pearson"))
}
\keyword{models}
\keyword{smooth}
