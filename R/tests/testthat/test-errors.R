# Failures as R conditions: the library's status codes, the interface's
# input checks, warnings that keep the fit.

test_that("a library error carries routine, code and sentence", {
  e <- tryCatch(tessvar_tps(rbind(c(0, 0), c(1, 0), c(0, 1)), c(1, 2, 3)), error = function(e) e)
  expect_s3_class(e, "tessvar_error")
  expect_identical(e$routine, "dtpss")
  expect_identical(e$code, tessvar_status()[["dtpss_too_few_points"]])
  expect_identical(e$sentence, tessvar_message("dtpss", e$code))
  expect_match(conditionMessage(e), e$sentence, fixed = TRUE)
})

test_that("input the interface refuses is a plain error with its sentence", {
  x <- seq(0, 1, length.out = 10)
  e <- tryCatch(tessvar_tps(x, sin(x)[-1]), error = function(e) e)
  expect_false(inherits(e, "tessvar_error"))
  expect_match(conditionMessage(e), "10 observations")
  y <- sin(x); y[3] <- NA
  expect_error(tessvar_tps(x, y), "entry 3 is not finite")
  expect_error(tessvar_tps(factor(x), sin(x)), "^x must be numeric")
})

test_that("a warning keeps the fit", {
  x <- seq(0, 1, length.out = 30); y <- sin(6 * x) + 0.1 * cos(40 * x)
  w <- NULL
  fit <- withCallingHandlers(tessvar_tps(x, y, lnlim = c(6, 8), ngrid = 5),
                             tessvar_warning = function(c) { w <<- c; invokeRestart("muffleWarning") })
  expect_identical(w$code, tessvar_status()[["lambda_at_lower_end"]])
  expect_identical(fit$info, w$code)
  expect_true(all(is.finite(fit$fitted.values)))
})
