# Tests of the installed R package: its formula interface and model methods,
# and the libraries it is linked with.
#
# Run as  R_LIBS=<library holding the installed package> \
#         TESSVAR_LIBRARY=/path/to/libtessvar.so Rscript --vanilla tests/bindings/test_r_package.R
#
# Oracles: the matrix interface of the same package (the formula interface
# must add no arithmetic: identical numbers), the definitions of the
# statistics computed here from the fit's own fields, exact polynomial data
# whose unpenalized coefficients are known, and R's own na.action
# conventions.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
repo <- dirname(dirname(dirname(normalizePath(script))))
lib <- Sys.getenv("TESSVAR_LIBRARY")
if (!nzchar(lib)) stop("set TESSVAR_LIBRARY to the built library")
lib <- normalizePath(lib)
Sys.unsetenv("TESSVAR_LIBRARY")
suppressPackageStartupMessages(library(tessvar))
work <- tempfile("tessvar-rpkg-")
dir.create(work)

source(file.path(repo, "tests", "bindings", "test_r_harness.R"))
EPS <- .Machine$double.eps
# A relative difference within k * n * eps of the scale of `ref`.
close <- function(got, ref, n, what, k = 100) {
  got <- as.double(got); ref <- as.double(ref)
  scale <- max(abs(ref), 1)
  check(length(got) == length(ref) && max(abs(got - ref)) <= k * n * EPS * scale,
        sprintf("%s: difference %.3g", what, max(abs(got - ref))))
}
catch <- function(expr) tryCatch(expr, error = function(e) e)

set.seed(16)
n2 <- 60
d2 <- data.frame(a = runif(n2), b = runif(n2))
d2$y <- sin(3 * d2$a) * d2$b + rnorm(n2, sd = 0.05)
d2 <- rbind(d2, transform(d2[1:4, ], y = y + 0.03))  # four replicated points

# The package's shared object names the major versions of the libraries
# (their sonames) and finds them, by its run path, in the build's
# directories: the loader refuses a library of another major version.
run("the installed package is linked with this build's libraries", function() {
  so <- system.file("libs", "tessvar.so", package = "tessvar")
  check(nzchar(so), "the package's shared object")
  ldd <- Sys.which("ldd")
  if (!nzchar(ldd)) { cat("skipped: no ldd\n"); return(invisible()) }
  out <- system2(ldd, shQuote(so), stdout = TRUE)
  at <- function(soname) {
    hit <- grep(paste0("^\\s*", gsub(".", "[.]", soname, fixed = TRUE), " => "), out, value = TRUE)
    if (length(hit)) normalizePath(sub(" \\(0x.*$", "", sub("^.*=> ", "", hit[1L]))) else NA_character_
  }
  check(identical(at("libtessvar.so.0"), lib), paste("libtessvar.so.0 from", at("libtessvar.so.0")))
  cxx <- at("libtessvar_cxx.so.0")
  check(!is.na(cxx) && startsWith(basename(cxx), "libtessvar_cxx.so.0"), paste("libtessvar_cxx.so.0 from", cxx))
  fit <- tps(dist ~ speed, data = cars)
  check(inherits(fit, "tps") && fit$info == 0L, "fit on cars")
  check(nzchar(system.file("simulation", "coverage.R", package = "tessvar")), "simulation script installed")
})

run("the formula fit is the matrix fit", function() {
  fit <- tps(y ~ a + b, data = d2)
  ref <- tessvar_tps(as.matrix(d2[, c("a", "b")]), d2$y)
  for (f in c("lambda", "rss", "trace", "gcv", "coefficients", "fitted.values", "hat", "sv",
              "summary", "grid", "pure_error", "nunique"))
    check(identical(unname(fit[[f]]), unname(ref[[f]])), paste("identical", f))
  check(fit$nunique == n2 && fit$pure_error > 0, "replicates collapsed")
  # Coordinates as expressions.
  fl <- tps(y ~ log(a + 1) + b, data = d2)
  rl <- tessvar_tps(cbind(log(d2$a + 1), d2$b), d2$y)
  check(identical(fl$coefficients, rl$coefficients), "coordinate log(a + 1)")
  e <- catch(tps(y ~ a * b, data = d2))
  check(inherits(e, "error") && grepl("interaction", conditionMessage(e)), "interaction refused")
  e <- catch(tps(y ~ a + b, data = d2, m = 1))
  check(inherits(e, "tessvar_error") && e$code == 1L, "library's code for 2m <= d")
})

run("predict matches the columns by name", function() {
  fit <- tps(y ~ a + b, data = d2)
  new <- data.frame(b = c(0.2, 0.9, 0.5), a = c(0.7, 0.1, 0.5), other = 1:3)
  p <- predict(fit, new)
  ref <- predict(tessvar_tps(as.matrix(d2[, c("a", "b")]), d2$y), cbind(new$a, new$b))
  check(identical(unname(p), ref), "columns in another order, and an extra column")
  check(identical(names(p), rownames(new)), "named by the rows of newdata")
  e <- catch(predict(fit, data.frame(a = 1)))
  check(inherits(e, "error") && grepl("'b'", conditionMessage(e)), "a missing column is named")
  q <- predict(fit, data.frame(a = c(0.3, NA), b = c(0.4, 0.4)))
  check(is.na(q[2]) && identical(unname(q[1]), unname(predict(fit, data.frame(a = 0.3, b = 0.4)))),
        "a row with NA gets NA")
  check(identical(predict(fit), fit$fitted.values), "no newdata: the fitted values")
})

run("statistics and standard errors", function() {
  fit <- tps(y ~ a + b, data = d2)
  n <- nrow(d2)
  check(identical(fit$edf, n - fit$trace), "EDF = n - tr(I - A)")
  check(identical(fit$sigma2, fit$rss / fit$trace), "sigma^2 = RSS / tr(I - A)")
  close(fit$r.squared, 1 - fit$rss / sum((d2$y - mean(d2$y))^2), n, "R^2")
  close(deviance(fit), sum(residuals(fit)^2), n, "deviance = sum of squared residuals")
  check(identical(residuals(fit), d2$y - fitted(fit)), "residuals = y - fitted")
  check(nobs(fit) == n, "nobs")
  p <- predict(fit, se.fit = TRUE)
  check(identical(p$se.fit, sqrt(fit$sigma2 * fit$hat)), "se = sqrt(sigma^2 A_ii)")
  check(all(fit$hat > 0 & fit$hat <= 1), "hat diagonal in (0, 1]")
  check(identical(p$residual.scale, sqrt(fit$sigma2)) && identical(p$df, fit$trace), "scale and df")
  rows <- c(5, 2, 61)   # 61 replicates 1: same point, same standard error
  w <- NULL
  q <- withCallingHandlers(predict(fit, d2[rows, c("b", "a")], se.fit = TRUE),
                           warning = function(c) { w <<- c; invokeRestart("muffleWarning") })
  check(is.null(w) && identical(unname(q$se.fit), fit$se[rows]), "se at design rows of newdata")
  q <- withCallingHandlers(predict(fit, data.frame(a = c(d2$a[3], 0.123), b = c(d2$b[3], 0.456)),
                                   se.fit = TRUE),
                           warning = function(c) { w <<- c; invokeRestart("muffleWarning") })
  check(identical(unname(q$se.fit[1]), fit$se[3]) && is.na(q$se.fit[2]), "NA away from the design")
  check(!is.null(w) && grepl("design points only", conditionMessage(w)), "warning away from the design")
})

# The library's monomial order: graded, increasing index tuples in a degree.
run("coefficient names", function() {
  cases <- list(
    list("d1 m3", "x", 3L, c("(Intercept)", "x", "x^2")),
    list("d2 m2", c("u", "v"), 2L, c("(Intercept)", "u", "v")),
    list("d2 m4", c("p", "q"), 4L, c("(Intercept)", "p", "q", "p^2", "p*q", "q^2", "p^3", "p^2*q",
                                     "p*q^2", "q^3")),
    list("d3 m3", c("a", "b", "c"), 3L, c("(Intercept)", "a", "b", "c", "a^2", "a*b", "a*c", "b^2",
                                          "b*c", "c^2")))
  for (c in cases) check(identical(tessvar:::.tessvar_monomial_names(c[[2L]], c[[3L]]), c[[4L]]), c[[1L]])
  # A response in the null space: the polynomial coefficients by name.
  g <- expand.grid(u = seq(0, 1, length.out = 6), v = seq(0, 1, length.out = 6))
  g$y <- 1.5 + 2 * g$u - 3 * g$v + 0.5 * g$u * g$v
  # Data without noise: the GCV minimum lies at an end of the interval.
  fit <- suppressWarnings(tps(y ~ u + v, data = g, m = 3))
  b <- coef(fit)
  check(identical(names(b)[1:6], c("(Intercept)", "u", "v", "u^2", "u*v", "v^2")) &&
          identical(names(b)[7], "kernel1") && length(b) == 6 + nrow(g), "names of a d = 2, m = 3 fit")
  want <- c(`(Intercept)` = 1.5, u = 2, v = -3, `u^2` = 0, `u*v` = 0.5, `v^2` = 0)
  check(max(abs(b[names(want)] - want)) <= 1e-8, sprintf("polynomial coefficients by name (%.3g)",
                                                         max(abs(b[names(want)] - want))))
  fz <- suppressWarnings(tps(y ~ u, partial = ~ v, data = g))
  check(identical(names(coef(fz))[1:3], c("(Intercept)", "u", "v")), "partial column named")
})

run("na.action", function() {
  d <- d2
  d$y[c(3, 10)] <- NA; d$a[20] <- NA
  keep <- setdiff(seq_len(nrow(d)), c(3, 10, 20))
  ref <- tps(y ~ a + b, data = d[keep, ])
  fo <- tps(y ~ a + b, data = d)
  check(nobs(fo) == length(keep) && identical(fo$coefficients, ref$coefficients), "default na.omit")
  check(length(residuals(fo)) == length(keep), "na.omit: residuals of the kept rows")
  fe <- tps(y ~ a + b, data = d, na.action = na.exclude)
  r <- residuals(fe)
  check(length(r) == nrow(d) && identical(which(is.na(r)), c(3L, 10L, 20L)) &&
          identical(unname(r[keep]), unname(residuals(ref))), "na.exclude pads residuals")
  check(length(fitted(fe)) == nrow(d) && length(predict(fe, se.fit = TRUE)$se.fit) == nrow(d),
        "na.exclude pads fitted values and se")
  e <- catch(tps(y ~ a + b, data = d, na.action = na.fail))
  check(inherits(e, "error") && grepl("missing", conditionMessage(e)), "na.fail")
  fs <- tps(y ~ a + b, data = d2, subset = b > 0.2)
  check(nobs(fs) == sum(d2$b > 0.2), "subset")
})

run("partial terms are the library's partial fit", function() {
  d <- d2
  d$z <- rnorm(nrow(d)); d$g <- factor(sample(c("p", "q", "r"), nrow(d), TRUE))
  d$y <- d$y + 0.4 * d$z + ifelse(d$g == "q", 0.3, 0)
  fit <- tps(y ~ a + b, partial = ~ z + g, data = d)
  Z <- cbind(z = d$z, gq = as.double(d$g == "q"), gr = as.double(d$g == "r"))
  ref <- tessvar_ptps(as.matrix(d[, c("a", "b")]), d$y, extra = Z)
  check(inherits(fit, "tessvar_ptps"), "class")
  for (f in c("lambda", "rss", "trace", "coefficients", "fitted.values", "hat"))
    check(identical(unname(fit[[f]]), unname(ref[[f]])), paste("identical", f))
  check(identical(fit$partial_names, c("z", "gq", "gr")), "partial column names")
  new <- data.frame(g = factor(c("r", "p"), levels = c("p", "q", "r")), z = c(0.5, -1),
                    b = c(0.3, 0.6), a = c(0.2, 0.8))
  p <- predict(fit, new)
  pr <- predict(ref, cbind(new$a, new$b), extra = cbind(new$z, c(0, 0), c(1, 0)))
  check(identical(unname(p), pr), "prediction with partial terms by name")
  e <- catch(predict(fit, new[, c("a", "b", "z")]))
  check(inherits(e, "error") && grepl("'g'", conditionMessage(e)), "missing partial column named")
  s <- summary(fit)
  check(is.na(s$pure_error), "no pure-error SS from the partial fit")
})

run("summary labels the limit rows by what they hold", function() {
  fit <- tps(y ~ a + b, data = d2)
  s <- summary(fit)
  tab <- s$table
  check(identical(rownames(tab), c("chosen", "lambda -> 0", "lambda -> inf")), "row names")
  check(identical(tab$value, unname(fit$summary[, 2L])), "values of the library's table")
  check(identical(tab[[1L]][1L], fit$summary[1L, 1L]) && all(is.na(tab[[1L]][2:3])),
        "log10(n*lambda) only for the chosen row")
  check(identical(tab$holds[3L], "Rinf/(N - k), not GCV"), "lambda -> inf row")
  check(is.null(tab$loss), "no loss column without a loss")
  out <- capture.output(print(s))
  for (what in c("EDF", "GCV", "sigma^2", "R^2", "pure-error SS", "Rinf/(N - k), not GCV"))
    check(any(grepl(what, out, fixed = TRUE)), paste("summary prints", what))
  check(identical(s$coefficients, coef(fit)[1:3]), "unpenalized coefficients")
  check(any(grepl("EDF", capture.output(print(fit)))), "print")
})

run("plots", function() {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(tps(dist ~ speed, data = cars))
  plot(tps(y ~ a + b, data = d2))
  e <- catch(plot(tps(y ~ a + b, data = d2), which = "fit"))
  check(inherits(e, "error"), "no fit plot in 2-D")
  check(TRUE, "plots drawn")
})

unlink(work, recursive = TRUE)
finish()
