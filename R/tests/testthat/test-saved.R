# Fits saved with saveRDS and read back, and changed ones refused.

set.seed(5)
d <- data.frame(a = runif(25), b = runif(25))
d$y <- sin(3 * d$a) + d$b + rnorm(25, sd = 0.05)
new <- data.frame(a = c(0.2, 0.7), b = c(0.5, 0.1))
round_trip <- function(f) {
  path <- tempfile(fileext = ".rds")
  on.exit(unlink(path))
  saveRDS(f, path)
  readRDS(path)
}

test_that("a fit read back predicts the same", {
  fits <- list(tps(y ~ a + b, data = d), tps(y ~ a + b, data = d, knots = 10),
               tessvar_tps(d[, c("a", "b")], d$y))
  for (f in fits) expect_identical(predict(round_trip(f), new), predict(f, new))
  s <- suppressWarnings(tessvar_snsm(cbind(1, d$a), d$y, diag(c(0, 1)), 1))
  expect_identical(predict(round_trip(s), cbind(1, new$a)), predict(s, cbind(1, new$a)))
})

test_that("a changed state or field is refused", {
  f <- tps(y ~ a + b, data = d)
  g <- f
  g$state <- g$state[seq_len(length(g$state) - 3L)]
  expect_error(predict(round_trip(g), new))
  g <- f
  g$state[5L] <- as.raw(99L)
  expect_error(predict(round_trip(g), new), "version")
  g <- f
  g$y <- g$y[-1L]
  e <- tryCatch(predict(round_trip(g), new), error = function(e) e)
  expect_s3_class(e, "tessvar_invalid_fit")
  expect_identical(e$field, "y")
})
