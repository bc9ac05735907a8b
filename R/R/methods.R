# Model methods every fit shares (the matrix fits and the formula fits of
# tps()): the residual scale and degrees of freedom, the Gaussian
# log-likelihood at the fit (from which stats' AIC and BIC follow), and
# residuals and fitted values by type.
#
# With A the influence matrix of the fit at the chosen lambda,
#   df.residual = tr(I - A)
#   sigma       = sqrt(RSS / tr(I - A))       (NA with no residual freedom)
#   logLik      = -n/2 (log(2 pi RSS/n) + 1)  (sigma^2 at its maximum RSS/n)
# with df = EDF + 1: the effective degrees of freedom n - tr(I - A) of the
# fitted function, and one for the variance, as mgcv counts a Gaussian gam.
# A fit with observation weights w has the weighted RSS sum(w r^2) and the
# term sum(log w)/2 (observations of weight 0 left out, as lm does).

# The observation weights of a fit: its `weights`, or all 1.
.tessvar_obs_weights <- function(object) {
  w <- object$weights
  if (is.null(w)) return(rep(1, object$n))
  if (!is.double(w) || length(w) != object$n || !all(is.finite(w)) || any(w < 0))
    .tessvar_invalid("tessvar", "weights", "must be ", object$n, " finite weights >= 0, not ",
                     .tessvar_describe(w))
  w
}

# Residuals y - f of the observations, scaled by sqrt(w) for the Pearson and
# deviance types; for the Gaussian family with the identity link the working
# residuals are the response residuals.
.tessvar_residuals <- function(object, type) {
  .tessvar_check_fit(object)
  r <- object$y - object$fitted.values
  if (type %in% c("pearson", "deviance")) r <- sqrt(.tessvar_obs_weights(object)) * r
  r
}


fitted.tessvar_tps <- function(object, type = c("response", "link"), ...) {
  match.arg(type)
  .tessvar_check_fit(object)$fitted.values
}
fitted.tessvar_snsm <- fitted.tessvar_tps

df.residual.tessvar_tps <- function(object, ...) .tessvar_check_fit(object)$trace
df.residual.tessvar_snsm <- df.residual.tessvar_tps

sigma.tessvar_tps <- function(object, ...) {
  .tessvar_check_fit(object)
  s2 <- object$sigma2
  if (!is.finite(s2) || !(object$trace > 0)) NA_real_ else sqrt(s2)
}
sigma.tessvar_snsm <- sigma.tessvar_tps

logLik.tessvar_tps <- function(object, ...) {
  .tessvar_check_fit(object)
  w <- .tessvar_obs_weights(object)
  keep <- w > 0
  n <- sum(keep)
  r <- (object$y - object$fitted.values)[keep]
  rss <- sum(w[keep] * r^2)
  val <- -n / 2 * (log(2 * pi * rss / n) + 1) + sum(log(w[keep])) / 2
  structure(val, df = object$n - object$trace + 1, nobs = n, class = "logLik")
}
logLik.tessvar_snsm <- logLik.tessvar_tps
