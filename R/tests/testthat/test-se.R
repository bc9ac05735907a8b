# Posterior standard errors at any point: equal to sqrt(sigma^2 A_ii) at the
# design points, the same from the full-rank fit and from the low-rank fit
# with every distinct point a knot, and the intervals built from them.

se_data <- function(n = 40) {
  set.seed(7)
  x <- cbind(x1 = runif(n), x2 = runif(n))
  list(x = x, y = sin(3 * x[, 1]) * cos(2 * x[, 2]) + rnorm(n, sd = 0.1))
}

test_that("at the design points the posterior standard errors are sqrt(sigma^2 A_ii)", {
  d <- se_data()
  fit <- tessvar_tps(d$x, d$y, posterior = TRUE)
  p <- predict(fit, d$x, se.fit = TRUE)
  expect_equal(p$se.fit, fit$se, tolerance = 1e-8)
  expect_equal(p$df, fit$trace)
  expect_equal(p$residual.scale, sqrt(fit$sigma2))
})

test_that("full rank and low rank on every point as a knot give the same standard errors", {
  d <- se_data()
  new <- cbind(x1 = c(0.1, 0.5, 0.93), x2 = c(0.8, 0.5, 0.05))
  full <- tessvar_tps(d$x, d$y, posterior = TRUE)
  low <- tessvar_tps_lowrank(d$x, d$y, knots = d$x, hat = TRUE)
  expect_equal(predict(low, new, se.fit = TRUE)$se.fit, predict(full, new, se.fit = TRUE)$se.fit,
               tolerance = 1e-6)
})

test_that("intervals are fit -/+ z se", {
  d <- se_data()
  fit <- tessvar_tps(d$x, d$y, posterior = TRUE)
  new <- cbind(x1 = c(0.2, 0.7), x2 = c(0.3, 0.6))
  p <- predict(fit, new, se.fit = TRUE)
  ci <- predict(fit, new, interval = "confidence", level = 0.9)
  z <- qnorm(0.95)
  expect_equal(unname(ci[, "fit"]), p$fit)
  expect_equal(unname(ci[, "lwr"]), p$fit - z * p$se.fit)
  expect_equal(unname(ci[, "upr"]), p$fit + z * p$se.fit)
})

test_that("the formula interface gives them at new rows, by name", {
  d <- se_data()
  df <- data.frame(d$x, y = d$y)
  fit <- tps(y ~ x1 + x2, data = df, posterior = TRUE)
  new <- data.frame(x2 = c(0.8, 0.5), x1 = c(0.1, 0.5))
  p <- predict(fit, new, se.fit = TRUE)
  expect_false(anyNA(p$se.fit))
  direct <- predict(tessvar_tps(d$x, d$y, posterior = TRUE), as.matrix(new[, c("x1", "x2")]), se.fit = TRUE)
  expect_equal(unname(p$se.fit), direct$se.fit)
})

test_that("a fit that kept nothing for them says which option to set", {
  d <- se_data()
  fit <- tessvar_tps(d$x, d$y)
  expect_error(predict(fit, d$x[1:2, ], se.fit = TRUE), "posterior")
  low <- tessvar_tps_lowrank(d$x, d$y, knots = 10)
  expect_error(predict(low, d$x[1:2, ], se.fit = TRUE), "hat")
})

test_that("a fit with partial terms gives them at new rows too, and after saveRDS", {
  d <- se_data()
  df <- data.frame(d$x, z = cos(7 * seq_len(nrow(d$x))), y = d$y)
  fit <- tps(y ~ x1 + x2, data = df, partial = ~ z, posterior = TRUE)
  new <- data.frame(x1 = c(0.1, 0.5), x2 = c(0.8, 0.5), z = c(0.3, -0.2))
  p <- predict(fit, new, se.fit = TRUE)
  expect_false(anyNA(p$se.fit))
  at <- predict(fit, df, se.fit = TRUE)
  expect_equal(unname(at$se.fit), unname(fit$se), tolerance = 1e-8)
  path <- tempfile(fileext = ".rds")
  saveRDS(fit, path)
  expect_equal(predict(readRDS(path), new, se.fit = TRUE)$se.fit, p$se.fit)
})

test_that("weighted and semi-norm fits give them: sqrt(sigma^2 x'(X'WX + n lambda S)^-1 x)", {
  d <- se_data()
  w <- exp(sin(1.7 * seq_along(d$y)))
  fit <- tessvar_tps(d$x, d$y, posterior = TRUE, weights = w)
  expect_equal(predict(fit, d$x, se.fit = TRUE)$se.fit, fit$se, tolerance = 1e-8)
  pf <- tessvar_ptps(d$x, d$y, posterior = TRUE, weights = w)
  expect_equal(predict(pf, d$x, se.fit = TRUE)$se.fit, pf$se, tolerance = 1e-8)
  # A cubic in t with its third derivative's coefficient penalized, against
  # the dense formula at new rows.
  t <- d$x[, 1]
  X <- cbind(1, t, t^2, t^3)
  S <- diag(c(0, 0, 0, 1))
  sn <- tessvar_snsm(X, d$y, S, 3, posterior = TRUE, weights = w)
  Xn <- cbind(1, c(0.05, 0.5, 1.2), c(0.05, 0.5, 1.2)^2, c(0.05, 0.5, 1.2)^3)
  a <- crossprod(X * sqrt(w)) + length(d$y) * sn$lambda * S
  dense <- sqrt(sn$sigma2 * rowSums((Xn %*% solve(a)) * Xn))
  p <- predict(sn, Xn, se.fit = TRUE, interval = "confidence")
  expect_equal(p$se.fit, dense, tolerance = 1e-8)
  expect_equal(sn$vcov, sn$sigma2 * solve(a), tolerance = 1e-8, ignore_attr = TRUE)
  expect_equal(predict(sn, X, se.fit = TRUE)$se.fit, sn$se, tolerance = 1e-8)
})
