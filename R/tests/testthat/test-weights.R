# Observation weights (precisions) and the criterion that chooses lambda:
# weights of 1 are the unweighted fit, integer weights are repeated rows,
# bad weights are refused naming the row, REML agrees with mgcv's, and the
# weighted log-likelihood is that of the weighted Gaussian model.

set.seed(23)
n <- 30L
d <- data.frame(x1 = runif(n), x2 = runif(n))
d$y <- cos(3 * d$x1) * d$x2 + rnorm(n, sd = 0.1)
d$w <- seq(0.5, 2, length.out = n)
X2 <- as.matrix(d[, c("x1", "x2")])

test_that("weights of 1 are the unweighted fit bit for bit", {
  for (method in c("gcv", "reml")) {
    plain <- tessvar_tps(X2, d$y, method = method)
    ones <- tessvar_tps(X2, d$y, weights = rep(1, n), method = method)
    for (field in c("lambda", "gcv", "rss", "fitted.values", "hat"))
      expect_identical(ones[[field]], plain[[field]], label = paste(method, field))
    expect_identical(ones$weights, rep(1, n))
    expect_null(plain$weights)
    expect_identical(plain$method, method)
  }
})

test_that("integer weights at one n*lambda are the rows repeated", {
  k <- sample(1:3, n, replace = TRUE)
  rows <- rep(seq_len(n), k)
  for (l in c(-4, -2)) {
    weighted <- suppressWarnings(tessvar_tps(X2, d$y, weights = as.double(k), lnlim = c(l, l), ngrid = 0))
    repeated <- suppressWarnings(tessvar_tps(X2[rows, ], d$y[rows], lnlim = c(l, l), ngrid = 0))
    expect_equal(weighted$fitted.values[rows], repeated$fitted.values, tolerance = 1e-10, label = l)
    expect_equal(weighted$rss, repeated$rss, tolerance = 1e-10, label = l)
  }
})

test_that("the formula takes weights as lm does: evaluated in data, subset with the rows", {
  byname <- tps(y ~ x1 + x2, data = d, weights = w, method = "reml")
  byvalue <- tessvar_tps(X2, d$y, weights = d$w, method = "reml")
  expect_identical(byname$fitted.values, byvalue$fitted.values)
  expect_identical(byname$weights, d$w)
  sub <- tps(y ~ x1 + x2, data = d, weights = w, subset = x1 > 0.2)
  keep <- d$x1 > 0.2
  expect_identical(sub$weights, d$w[keep])
  expect_identical(sub$lambda, tessvar_tps(X2[keep, ], d$y[keep], weights = d$w[keep])$lambda)
})

test_that("weights that are not finite and positive, or of the wrong length, are refused naming the row", {
  cases <- list(list(c(rep(1, n - 1), 0), sprintf("weight row %d is not positive", n)),
                list(c(1, -2, rep(1, n - 2)), "weight row 2 is not positive"),
                list(c(1, 1, 1, NaN, rep(1, n - 4)), "weight row 4 is not finite"),
                list(rep(1, n - 1), sprintf("%d observations but %d weights", n, n - 1)))
  for (case in cases)
    expect_error(tessvar_tps(X2, d$y, weights = case[[1]]), case[[2]], fixed = TRUE)
  expect_error(tessvar_tps(X2, d$y, weights = letters[1:n]), "weights must be numeric")
  expect_error(tessvar_tps(X2, d$y, method = "aic"), "method must be one of")
})

test_that("print, summary and the tables name the criterion", {
  fit <- tps(y ~ x1 + x2, data = d, weights = w, method = "ml")
  expect_identical(fit$method, "ml")
  expect_match(paste(capture.output(print(fit)), collapse = "\n"), "(weighted).*ML")
  out <- paste(capture.output(print(summary(fit))), collapse = "\n")
  expect_match(out, "ML [-0-9]")
  expect_false(grepl("Rinf", out))
  expect_identical(summary(fit)$table$holds[1], "ML")
  expect_match(paste(capture.output(print(tessvar_tps(X2, d$y, method = "reml"))), collapse = "\n"),
               "REML")
})

test_that("REML with weights chooses mgcv's smoother, and logLik is the weighted Gaussian one", {
  skip_if_not_installed("mgcv")
  for (weighted in c(FALSE, TRUE)) {
    w <- if (weighted) d$w else rep(1, n)
    dw <- cbind(d, ww = w)
    fit <- tps(y ~ x1 + x2, data = dw, weights = ww, method = "reml")
    g <- mgcv::gam(y ~ s(x1, x2, bs = "tp", k = n), data = dw, weights = ww, method = "REML")
    expect_equal(fit$edf, sum(g$edf), tolerance = 1e-5, label = weighted)
    expect_equal(unname(fitted(fit)), unname(fitted(g)), tolerance = 1e-5, label = weighted)
    expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(g)), tolerance = 1e-5, label = weighted)
    # The weighted Gaussian log-likelihood at sigma^2 = RSS_w / n.
    rssw <- sum(w * (d$y - fitted(fit))^2)
    expect_equal(fit$rss, rssw, tolerance = 1e-12)
    expect_equal(as.numeric(logLik(fit)), -n / 2 * (log(2 * pi * rssw / n) + 1) + sum(log(w)) / 2,
                 tolerance = 1e-12, label = weighted)
  }
})
