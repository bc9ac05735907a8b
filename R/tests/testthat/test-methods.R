# The model methods every fit shares: sigma, df.residual, nobs, logLik (and
# stats' AIC and BIC from it), residuals and fitted values by type; the
# log-likelihood and its degrees of freedom against mgcv's for the same
# smoother.

set.seed(11)
n <- 40L
d <- data.frame(x1 = runif(n), x2 = runif(n), z = rnorm(n))
d$y <- sin(4 * d$x1) + d$x2^2 + 0.3 * d$z + rnorm(n, sd = 0.1)
X2 <- as.matrix(d[, c("x1", "x2")])

test_that("every kind of fit has the residual scale, freedom and Gaussian log-likelihood", {
  t <- seq(0, 1, length.out = n)
  B <- exp(-outer(t, seq(0, 1, length.out = 8), "-")^2 / 0.15^2)
  fits <- list(
    tps = tessvar_tps(X2, d$y),
    ptps = tessvar_ptps(X2, d$y, extra = d$z),
    snsm = tessvar_snsm(B, d$y, crossprod(diff(diag(8), differences = 2)), 2),
    lowrank = tessvar_tps_lowrank(X2, d$y, knots = 15),
    formula = tps(y ~ x1 + x2, data = d, partial = ~ z),
    formula_lowrank = tps(y ~ x1 + x2, data = d, knots = 15))
  for (kind in names(fits)) {
    f <- fits[[kind]]
    r <- d$y - f$fitted.values
    rss <- sum(r^2)
    edf <- n - f$trace
    ll <- -n / 2 * (log(2 * pi * rss / n) + 1)
    expect_equal(sigma(f), sqrt(rss / f$trace), tolerance = 1e-12, label = kind)
    expect_identical(df.residual(f), f$trace, label = kind)
    expect_identical(nobs(f), n, label = kind)
    expect_equal(as.numeric(logLik(f)), ll, tolerance = 1e-12, label = kind)
    expect_identical(attr(logLik(f), "df"), edf + 1, label = kind)
    expect_equal(AIC(f), -2 * ll + 2 * (edf + 1), tolerance = 1e-12, label = kind)
    expect_equal(BIC(f), -2 * ll + log(n) * (edf + 1), tolerance = 1e-12, label = kind)
    # Gaussian, identity link, no weights: every type of residual is y - f.
    for (type in c("response", "working", "pearson", "deviance"))
      expect_equal(unname(residuals(f, type = type)), r, tolerance = 1e-14, label = paste(kind, type))
    expect_identical(fitted(f, type = "link"), fitted(f))
    expect_error(residuals(f, type = "partial"), "should be one of")
  }
})

test_that("the log-likelihood, its degrees of freedom, AIC and BIC are mgcv's for the same smoother", {
  skip_if_not_installed("mgcv")
  # mgcv's thin plate basis of full rank (k = n) with the smoothing
  # parameter that gives the same EDF is the same smoother: the fitted
  # values agree, and so must the figures derived from them.
  cases <- list(one = list(f = y ~ x1, s = y ~ s(x1, bs = "tp", k = n)),
                two = list(f = y ~ x1 + x2, s = y ~ s(x1, x2, bs = "tp", k = n)))
  for (case in names(cases)) {
    fit <- tps(cases[[case]]$f, data = d)
    edf_of <- function(lsp) sum(mgcv::gam(cases[[case]]$s, data = d, sp = exp(lsp))$edf)
    lsp <- stats::uniroot(function(l) edf_of(l) - fit$edf, c(-30, 15), tol = 1e-12)$root
    g <- mgcv::gam(cases[[case]]$s, data = d, sp = exp(lsp))
    expect_equal(unname(fitted(fit)), unname(fitted(g)), tolerance = 1e-6, label = case)
    expect_equal(as.numeric(logLik(fit)), as.numeric(logLik(g)), tolerance = 1e-6, label = case)
    expect_equal(attr(logLik(fit), "df"), attr(logLik(g), "df"), tolerance = 1e-6, label = case)
    expect_equal(AIC(fit), AIC(g), tolerance = 1e-6, label = case)
    expect_equal(BIC(fit), BIC(g), tolerance = 1e-6, label = case)
  }
})

test_that("rows left out by na.exclude come back as NA in residuals and fitted values", {
  dm <- d
  dm$y[c(3, 17)] <- NA
  fit <- tps(y ~ x1 + x2, data = dm, na.action = na.exclude)
  expect_identical(nobs(fit), n - 2L)
  for (type in c("response", "pearson")) {
    r <- residuals(fit, type = type)
    expect_length(r, n)
    expect_identical(which(is.na(r)), c(3L, 17L))
  }
  expect_identical(which(is.na(fitted(fit))), c(3L, 17L))
  expect_equal(attr(logLik(fit), "nobs"), n - 2L)
})

test_that("sigma is NA when the fit leaves no residual freedom", {
  f <- tessvar_tps(X2, d$y)
  f$trace <- 0
  f$sigma2 <- NaN
  expect_identical(sigma(f), NA_real_)
})

test_that("the summary of a formula fit carries the log-likelihood, AIC and BIC", {
  fit <- tps(y ~ x1 + x2, data = d)
  s <- summary(fit)
  expect_identical(s$logLik, logLik(fit))
  expect_identical(c(s$AIC, s$BIC, s$df.residual), c(AIC(fit), BIC(fit), df.residual(fit)))
  expect_output(print(s), "log-likelihood .* \\(df .*\\)   AIC .*   BIC ")
})
