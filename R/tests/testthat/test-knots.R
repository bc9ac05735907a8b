# The knot rule and seed of low-rank fits: they reach the fit (its knots are
# tessvar_choose_knots' for the same rule and seed, through the matrix and
# the formula interface), seeds matter once the rows outnumber the sample,
# bad rules and seeds are refused, and the progress bar is drawn on the
# error stream only when asked.

set.seed(3)
n <- 25000L  # more rows than the density rule samples (20000)
kd <- data.frame(u = runif(n), v = runif(n))
kd$y <- sin(4 * kd$u) * kd$v + rnorm(n, sd = 0.1)
kx <- as.matrix(kd[c("u", "v")])

test_that("the rule and seed reach the fit", {
  for (case in list(list("density", 0), list("density", 17), list("farthest_point", 0))) {
    fit <- suppressWarnings(tessvar_tps_lowrank(kx, kd$y, knots = 20, knot_rule = case[[1]],
                                                seed = case[[2]]))
    expect_identical(fit$knots, tessvar_choose_knots(kx, 20, knot_rule = case[[1]], seed = case[[2]]))
    expect_identical(dim(fit$knots), c(20L, 2L))
  }
  f <- suppressWarnings(tps(y ~ u + v, data = kd, knots = 20, seed = 17))
  expect_identical(unname(f$knots), unname(tessvar_choose_knots(kx, 20, seed = 17)))
  # The default is the density rule with seed 0.
  expect_identical(suppressWarnings(tessvar_tps_lowrank(kx, kd$y, knots = 20))$knots,
                   tessvar_choose_knots(kx, 20, "density", 0))
})

test_that("seeds and rules give other knots", {
  a <- tessvar_choose_knots(kx, 20, seed = 0)
  expect_false(identical(a, tessvar_choose_knots(kx, 20, seed = 1)))
  expect_false(identical(a, tessvar_choose_knots(kx, 20, knot_rule = "farthest_point")))
  # The largest seeds convert exactly: neighbours differ.
  expect_false(identical(tessvar_choose_knots(kx, 20, seed = 2^53 - 1),
                         tessvar_choose_knots(kx, 20, seed = 2^53 - 2)))
  # With no more rows than the sample the seed does not matter.
  expect_identical(tessvar_choose_knots(kx[1:3000, ], 20, seed = 0),
                   tessvar_choose_knots(kx[1:3000, ], 20, seed = 99))
})

test_that("bad rules and seeds are refused", {
  y <- kd$y[1:500]
  x <- kx[1:500, ]
  msg <- 'knot_rule must be "density" or "farthest_point", not "far"'
  expect_error(tessvar_tps_lowrank(x, y, knots = 20, knot_rule = "far"), msg, fixed = TRUE)
  expect_error(tps(y ~ u + v, data = kd[1:500, ], knots = 20, knot_rule = "far"), msg, fixed = TRUE)
  expect_error(tessvar_choose_knots(x, 20, knot_rule = "far"), msg, fixed = TRUE)
  expect_error(tessvar_tps_lowrank(x, y, knots = 20, knot_rule = c("density", "density")), "knot_rule")
  for (seed in list(-1, 0.5, 2^53, NA, "1", c(1, 2)))
    expect_error(tessvar_tps_lowrank(x, y, knots = 20, seed = seed),
                 "seed must be a whole number 0 <= seed < 2^53", fixed = TRUE)
})

test_that("the progress bar is drawn on the error stream when asked", {
  x <- kx[1:3000, ]
  y <- kd$y[1:3000]
  on <- capture.output(fit <- tessvar_tps_lowrank(x, y, knots = 20, hat = TRUE, block = 500,
                                                  progress = TRUE), type = "message")
  text <- paste(on, collapse = "\n")
  expect_match(text, "folding rows", fixed = TRUE)
  expect_match(text, "hat pass", fixed = TRUE)
  expect_match(text, "100% 3000/3000 rows", fixed = TRUE)
  off <- capture.output(same <- tessvar_tps_lowrank(x, y, knots = 20, hat = TRUE, block = 500,
                                                    progress = FALSE), type = "message")
  expect_identical(off, character(0))
  expect_identical(fit$coefficients, same$coefficients)
})

test_that("threads reach the fits and a negative count is refused", {
  set.seed(3)
  x <- cbind(runif(300), runif(300))
  y <- sin(3 * x[, 1]) + rnorm(300, sd = 0.1)
  a <- tessvar_tps(x, y)
  b <- tessvar_tps(x, y, threads = 2)
  expect_equal(b$lambda, a$lambda, tolerance = 1e-6)  # rounding moves a flat minimum
  l1 <- tessvar_tps_lowrank(x, y, knots = 30, threads = 1)
  l3 <- tessvar_tps_lowrank(x, y, knots = 30, threads = 3)
  expect_equal(l3$fitted.values, l1$fitted.values, tolerance = 1e-10)
  expect_error(tessvar_tps(x, y, threads = -1), "threads")
})
