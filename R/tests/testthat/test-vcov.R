# The covariance of the unpenalized coefficients (vcov), the intervals and
# the summary table built from it.  The oracle: on a line (order 2, kernel
# |r|^3 / 12) the dense posterior covariance sigma^2 (X'X + n lambda S)^-1
# of the basis [1, x, z, E Q2] with the penalty Q2'E Q2, Q2 the columns of
# the complete QR of [1, x] beyond the first two; and mgcv's vcov (Vp) of
# the same smoother at the same lambda.

vcov_data <- function(n = 40) {
  set.seed(11)
  x <- (seq_len(n) - runif(n, 0.1, 0.9)) / n
  z <- cos(5 * x) + rnorm(n, sd = 0.3)
  data.frame(x = x, z = z, y = sin(6 * x) + 0.5 * z + rnorm(n, sd = 0.1))
}

dense_vcov <- function(x, z, nlambda, sigma2) {
  n <- length(x)
  tm <- cbind(1, x)
  q2 <- qr.Q(qr(tm), complete = TRUE)[, -(1:2)]
  e <- abs(outer(x, x, "-"))^3 / 12
  X <- cbind(tm, z, e %*% q2)
  S <- matrix(0, ncol(X), ncol(X))
  S[-(1:3), -(1:3)] <- t(q2) %*% e %*% q2
  sigma2 * solve(crossprod(X) + nlambda * S)[1:3, 1:3]
}

test_that("vcov of a fit with partial terms is the dense posterior covariance", {
  d <- vcov_data()
  fit <- tps(y ~ x, data = d, partial = ~ z, posterior = TRUE)
  v <- vcov(fit)
  expect_identical(rownames(v), c("(Intercept)", "x", "z"))
  expect_equal(unname(v), unname(dense_vcov(d$x, d$z, fit$n * fit$lambda, fit$sigma2)), tolerance = 1e-7)
  expect_equal(v, t(v))
})

test_that("the partial term's variance and estimate are mgcv's for the same smoother", {
  skip_if_not_installed("mgcv")
  # mgcv's thin plate basis of k = n - 1 functions is the full-rank basis
  # less one eigenvector; its penalty is J(f) scaled by S.scale, so that
  # sp = n lambda S.scale is the same lambda.
  d <- vcov_data()
  fit <- tps(y ~ x, data = d, partial = ~ z, posterior = TRUE)
  form <- y ~ z + s(x, bs = "tp", k = nrow(d) - 1L)
  sc <- mgcv::gam(form, data = d, fit = FALSE)$smooth[[1]]$S.scale
  g <- mgcv::gam(form, data = d, sp = fit$n * fit$lambda * sc)
  expect_equal(unname(coef(g)["z"]), unname(coef(fit)["z"]), tolerance = 1e-5)
  expect_equal(vcov(g)["z", "z"], vcov(fit)["z", "z"], tolerance = 1e-4)
})

test_that("confint is estimate -/+ t se on tr(I - A) degrees of freedom; summary gives the table", {
  d <- vcov_data()
  fit <- tps(y ~ x, data = d, partial = ~ z, posterior = TRUE)
  se <- sqrt(diag(vcov(fit)))
  ci <- confint(fit, "z", level = 0.9)
  q <- qt(0.95, fit$trace)
  expect_equal(unname(ci[1, ]), unname(coef(fit)["z"] + c(-q, q) * se["z"]))
  expect_identical(colnames(ci), c("5 %", "95 %"))
  expect_identical(rownames(confint(fit)), c("(Intercept)", "x", "z"))
  tab <- summary(fit)$coefficients
  expect_identical(colnames(tab), c("Estimate", "Std. Error", "t value", "Pr(>|t|)"))
  expect_equal(unname(tab["z", ]), unname(c(coef(fit)["z"], se["z"], coef(fit)["z"] / se["z"],
                                            2 * pt(-abs(coef(fit)["z"] / se["z"]), fit$trace))))
  expect_output(print(summary(fit)), "Std. Error")
})

test_that("the covariates of the matrix interface and of a fit on knots give the same covariance", {
  d <- vcov_data()
  full <- tessvar_tps(d$x, d$y, cov = d$z, posterior = TRUE)
  expect_equal(full$vcov, unname(dense_vcov(d$x, d$z, full$n * full$lambda, full$sigma2)), tolerance = 1e-7)
  # Standard errors at new points of a fit with covariates.
  new <- c(0.2, 0.7)
  p <- predict(full, new, cov = c(0.1, -0.4), se.fit = TRUE)
  expect_equal(length(p$se.fit), 2L)
  expect_true(all(p$se.fit > 0))
  expect_equal(predict(full, d$x, cov = d$z, se.fit = TRUE)$se.fit, full$se, tolerance = 1e-8)
})

test_that("a fit on knots at every distinct point has the full-rank covariance", {
  # Each point observed twice with different partial values: 20 distinct
  # points, so the knots and the partial term are 21 coefficients for 40
  # observations.
  d <- vcov_data(20)
  dz <- rnorm(20, sd = 0.3)
  d2 <- rbind(d, transform(d, z = z + dz, y = y + 0.5 * dz + rnorm(20, sd = 0.1)))
  full <- tps(y ~ x, data = d2, partial = ~ z, posterior = TRUE)
  low <- tps(y ~ x, data = d2, partial = ~ z, knots = data.frame(x = d$x), hat = TRUE)
  expect_equal(low$log10_nlambda, full$log10_nlambda, tolerance = 1e-6)
  expect_equal(vcov(low), vcov(full), tolerance = 1e-5)
})

test_that("a fit without the posterior is refused, naming the option", {
  d <- vcov_data()
  fit <- tps(y ~ x, data = d, partial = ~ z)
  expect_error(vcov(fit), "posterior = TRUE")
  expect_error(confint(fit), "posterior = TRUE")
  expect_false(is.matrix(summary(fit)$coefficients))
  low <- tps(y ~ x, data = d, partial = ~ z, knots = 10)
  expect_error(vcov(low), "hat = TRUE")
})
