# Fits against independent computations: the semi-norm fit against
# penalized least squares at the chosen lambda, a thin plate fit of data in
# its null space (exact polynomial coefficients), the formula interface
# against the matrix interface.

set.seed(7)
n <- 40L
d <- data.frame(x1 = runif(n), x2 = runif(n))
d$y <- sin(3 * d$x1) * d$x2 + rnorm(n, sd = 0.05)

test_that("the semi-norm fit is the penalized least-squares solution at its lambda", {
  t <- seq(0, 1, length.out = 30)
  X <- exp(-outer(t, seq(0, 1, length.out = 8), "-")^2 / 0.15^2)
  D <- diff(diag(8), differences = 2)
  y <- sin(4 * t) + rnorm(30, sd = 0.1)
  fit <- tessvar_snsm(X, y, crossprod(D), 2)
  b <- qr.coef(qr(rbind(X, sqrt(30 * fit$lambda) * D)), c(y, double(nrow(D))))
  expect_equal(fit$coefficients, b, tolerance = 1e-8)
  expect_equal(predict(fit, X[1:4, ]), drop(X[1:4, ] %*% b), tolerance = 1e-8)
})

test_that("data in the null space give the polynomial exactly", {
  g <- expand.grid(u = seq(0, 1, length.out = 6), v = seq(0, 1, length.out = 6))
  g$y <- 1.5 + 2 * g$u - 3 * g$v
  fit <- suppressWarnings(tps(y ~ u + v, data = g))
  expect_equal(unname(coef(fit)[1:3]), c(1.5, 2, -3), tolerance = 1e-8)
  expect_equal(unname(predict(fit, data.frame(u = 0.3, v = 0.7))), 1.5 + 0.6 - 2.1, tolerance = 1e-8)
})

test_that("the formula fit is the matrix fit, and the statistics hold", {
  fit <- tps(y ~ x1 + x2, data = d)
  ref <- tessvar_tps(as.matrix(d[, c("x1", "x2")]), d$y)
  for (f in c("lambda", "coefficients", "fitted.values", "hat", "grid", "summary"))
    expect_identical(unname(fit[[f]]), unname(ref[[f]]), label = f)
  expect_identical(fit$edf, n - fit$trace)
  expect_identical(fit$sigma2, fit$rss / fit$trace)
  expect_equal(fit$r.squared, 1 - fit$rss / sum((d$y - mean(d$y))^2))
  expect_equal(predict(fit, se.fit = TRUE)$se.fit, sqrt(fit$sigma2 * fit$hat))
  expect_equal(deviance(fit), sum(residuals(fit)^2))
})

test_that("the defaults and status codes come from the library", {
  expect_identical(tessvar_default_order(1), 2L)
  expect_identical(tessvar_default_order(4), 3L)
  expect_identical(tessvar_default_ngrid, 20L)
  s <- tessvar_status()
  expect_identical(s[["lambda_at_lower_end"]], -1L)
  expect_identical(s[["dtpss_too_few_points"]], 201L)
  fit <- tessvar_tps(d[, c("x1", "x2")], d$y)
  expect_identical(nrow(fit$grid), tessvar_default_ngrid)
  expect_identical(fit$m, tessvar_default_order(2))
  low <- tessvar_tps_lowrank(d[, c("x1", "x2")], d$y)
  expect_identical(low$nknot, n)  # the default count, capped at the distinct points
})
