# Coverage of the Bayesian intervals of tps() in a simulation.
#
#   Rscript coverage.R [replications] [seed]     (installed package), or
#   Rscript R/inst/simulation/coverage.R         (from the source tree, the package installed)
#
# For each of three test functions (one and two coordinates), data are drawn
# as f(x_i) + N(0, sigma^2) at fixed design points, a thin plate spline is
# fitted with lambda chosen by GCV, and at every design point the nominal 95%
# interval fitted +- 1.96 se_i, se_i = sqrt(sigma^2-hat A_ii), is checked
# against the true f(x_i).  Printed: the average over replications of the
# fraction of design points covered (the across-the-function coverage the
# intervals are built for), and its 5% and 95% quantiles.
if (!exists("tps", mode = "function")) suppressPackageStartupMessages(library(tessvar))
args <- suppressWarnings(as.integer(commandArgs(TRUE)))
reps <- if (length(args) >= 1L && !is.na(args[1L])) args[1L] else 200L
seed <- if (length(args) >= 2L && !is.na(args[2L])) args[2L] else 1L
set.seed(seed)

cases <- list(
  list(name = "sin(2 pi x), n = 100, sigma = 0.2, 1-D", n = 100L, d = 1L, sigma = 0.2,
       f = function(x) sin(2 * pi * x[, 1L])),
  list(name = "exp bump, n = 100, sigma = 0.1, 1-D", n = 100L, d = 1L, sigma = 0.1,
       f = function(x) exp(-30 * (x[, 1L] - 0.4)^2)),
  list(name = "sin(3 x1) x2 + x2^2, n = 150, sigma = 0.1, 2-D", n = 150L, d = 2L, sigma = 0.1,
       f = function(x) sin(3 * x[, 1L]) * x[, 2L] + x[, 2L]^2))

z <- qnorm(0.975)
for (cs in cases) {
  x <- matrix(runif(cs$n * cs$d), cs$n, cs$d, dimnames = list(NULL, paste0("x", seq_len(cs$d))))
  truth <- cs$f(x)
  cover <- numeric(reps)
  for (r in seq_len(reps)) {
    dat <- data.frame(x, y = truth + rnorm(cs$n, sd = cs$sigma))
    form <- stats::reformulate(colnames(x), response = "y")
    fit <- suppressWarnings(tps(form, data = dat))
    p <- predict(fit, se.fit = TRUE)
    cover[r] <- mean(abs(p$fit - truth) <= z * p$se.fit)
  }
  cat(sprintf("%-48s average coverage %.3f (5%%-95%% over replications %.2f-%.2f), %d replications\n",
              cs$name, mean(cover), quantile(cover, 0.05), quantile(cover, 0.95), reps))
}
