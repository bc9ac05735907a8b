# Prediction data read by column name when the fit and the data have names.

set.seed(11)
d <- data.frame(x1 = runif(30), x2 = runif(30))
y <- cos(2 * d$x1) + d$x2^2 + rnorm(30, sd = 0.3)

test_that("columns in another order are found by name", {
  fit <- tessvar_tps(d[, c("x1", "x2")], y)
  expect_identical(predict(fit, data.frame(x2 = 0.9, x1 = 0.1)), predict(fit, cbind(0.1, 0.9)))
  expect_identical(predict(fit, data.frame(other = 5, x2 = 0.9, x1 = 0.1)), predict(fit, cbind(0.1, 0.9)))
  m <- as.matrix(d)
  fm <- tessvar_tps(m, y)
  expect_identical(predict(fm, m[1:3, 2:1]), predict(fm, unname(m[1:3, ])))
})

test_that("a missing column is named", {
  fit <- tessvar_tps(d, y)
  expect_error(predict(fit, data.frame(x1 = 0.1)), "no column 'x2'")
  low <- tessvar_tps_lowrank(d, y, knots = 10)
  expect_error(predict(low, data.frame(x1 = 0.1, z = 1)), "no column 'x2'")
})

test_that("covariates are matched by name too", {
  z <- data.frame(a = rnorm(30), b = rnorm(30))
  fit <- tessvar_ptps(d, y + 0.5 * z$a, extra = z)
  new <- data.frame(x1 = 0.3, x2 = 0.4)
  expect_identical(predict(fit, new, extra = data.frame(b = 2, a = 1)),
                   predict(fit, cbind(0.3, 0.4), extra = cbind(1, 2)))
})

test_that("named data for a fit without names: a warning, then by position", {
  fit <- tessvar_tps(unname(as.matrix(d)), y)
  expect_warning(p <- predict(fit, data.frame(x2 = 0.9, x1 = 0.1)), "read by position")
  expect_identical(p, predict(fit, cbind(0.9, 0.1)))
})
