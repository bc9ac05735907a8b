# Tests of the low-rank thin plate fits of the R binding:
# tessvar_tps_lowrank() and tps(..., knots = ).
#
# Run as  R_LIBS=<library holding the installed package> Rscript --vanilla tests/bindings/test_r_lowrank.R
#
# Oracles: the full-rank fit of tessvar_tps() (with every distinct design
# point a knot the two fits are the same function), the semi-norm driver
# dsnsm_ on the whole design matrix [T(x) | cov | E(x, z) Q2] formed at once
# (the fit by blocks must equal it), the same fit read in blocks of other
# sizes, the hat pass against dpred_ for the fitted values, and the
# definitions of the statistics from the fit's own fields.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
repo <- dirname(dirname(dirname(normalizePath(script))))
suppressPackageStartupMessages(library(tessvar))
PKG <- dyn.load(normalizePath(Sys.getenv("TESSVAR_LIBRARY")))[["name"]]
source(file.path(repo, "tests", "bindings", "test_r_harness.R"))

# Largest difference relative to the largest entry of ref.
rel <- function(got, ref) {
  got <- as.double(got); ref <- as.double(ref)
  if (length(got) != length(ref)) return(Inf)
  max(abs(got - ref)) / max(abs(ref), .Machine$double.xmin)
}
near <- function(got, ref, tol, what)
  check(rel(got, ref) <= tol, sprintf("%s: relative difference %.3g > %.3g", what, rel(got, ref), tol))
catch <- function(expr) tryCatch(expr, error = function(e) e)
# The criterion search ends within its tolerance, which rounding can move
# (log10(n lambda) agrees to 1e-6); fits compared beyond that are made at one
# lambda, by a search interval of one point (the library then warns that
# the minimum lies at an end of the interval).
pinned <- function(fit) rep(fit$log10_nlambda, 2L)
quiet <- function(expr)
  withCallingHandlers(expr, tessvar_warning = function(w) invokeRestart("muffleWarning"))

# The sentence of a library code must be a text row of the message table,
# not the fallback for a code without one.
in_table <- function(e) {
  l <- readLines(file.path(repo, "share", "messages.tsv"), warn = FALSE)
  texts <- vapply(strsplit(l[nzchar(l) & !startsWith(l, "#")], "\t", fixed = TRUE), `[`, "", 3L)
  inherits(e, "tessvar_error") && e$sentence %in% texts
}

# The whole design [T(x) | cov | E(x, z) Q2 | y] of a low-rank problem and its
# penalty block, from the library's routines called directly: dtpkn_ (the
# knot basis: the QR form of T(z) and Q2'E(z, z)Q2) and dtpxb_ (the rows).
flat_design <- function(kn, m, x, cov, y) {
  K <- nrow(kn); d <- ncol(kn); n <- nrow(x); ncov <- NCOL(cov)
  q <- .Fortran("dtpkn", as.double(kn), K, K, d, as.integer(m), tq = double(1), K, qraux = double(1),
                pen = double(1), K, work = double(1), lwork = -1L, integer(d), info = 0L, PACKAGE = PKG)
  M <- .Fortran("dmaket", as.integer(m), 0L, d, double(1), 1L, double(1), 1L, 0L, nmono = 0L,
                double(1), 1L, integer(d), info = 0L, PACKAGE = PKG)$nmono
  lwork <- as.integer(q$work[1L])
  b <- .Fortran("dtpkn", as.double(kn), K, K, d, as.integer(m), tq = double(K * M), K,
                qraux = double(M), pen = double(K * max(K - M, 1L)), K, work = double(max(lwork, 1L)),
                lwork = lwork, integer(d), info = 0L, PACKAGE = PKG)
  if (b$info != 0L) stop("dtpkn_: ", b$info)
  p <- K + ncov
  r <- .Fortran("dtpxb", as.double(x), n, n, d, as.double(cov), n, as.integer(ncov), as.double(y),
                as.double(kn), K, K, as.integer(m), b$tq, K, b$qraux, xblk = double(n * (p + 1)), n,
                integer(d), info = 0L, PACKAGE = PKG)
  if (r$info != 0L) stop("dtpxb_: ", r$info)
  list(X = matrix(r$xblk, n, p + 1L)[, 1:p], pen = matrix(b$pen, K)[1:(K - M), ], nmono = M)
}

set.seed(14)
# Two coordinates, 56 distinct points of which four are replicated.
x2 <- matrix(runif(112), 56, 2, dimnames = list(NULL, c("a", "b")))
x2 <- rbind(x2, x2[1:4, ])
y2 <- sin(3 * x2[, 1]) * x2[, 2] + rnorm(60, sd = 0.05)
# One coordinate with a covariate: 30 distinct points spread over [0, 1], ten
# of them replicated with the same covariate (with every point a knot the
# coefficients must not outnumber the observations).
x1 <- (1:30 - runif(30, 0.2, 0.8)) / 30; v1 <- rnorm(30)
x1 <- c(x1, x1[1:10]); v1 <- c(v1, v1[1:10])
y1 <- cos(4 * x1) + 0.5 * v1 + rnorm(40, sd = 0.1)

run("every distinct point a knot: the full-rank fit", function() {
  cases <- list(
    "d = 2, replicates" = list(x = x2, y = y2, cov = NULL),
    "d = 1, a covariate" = list(x = x1, y = y1, cov = v1))
  for (name in names(cases)) {
    c <- cases[[name]]
    full <- tessvar_tps(c$x, c$y, cov = c$cov)
    # The knots in the full-rank fit's order: the coefficients line up.
    low <- tessvar_tps_lowrank(c$x, c$y, cov = c$cov, knots = full$points)
    check(low$info == 0L && full$info == 0L, paste(name, ": status 0"))
    check(abs(low$log10_nlambda - full$log10_nlambda) <= 1e-6, paste(name, ": log10(n lambda)"))
    full <- quiet(tessvar_tps(c$x, c$y, cov = c$cov, lnlim = pinned(full)))
    low <- quiet(tessvar_tps_lowrank(c$x, c$y, cov = c$cov, knots = full$points, hat = TRUE,
                                     lnlim = pinned(full)))
    near(low$fitted.values, full$fitted.values, 1e-9, paste(name, ": fitted values"))
    near(low$coefficients, full$coefficients, 1e-9, paste(name, ": coefficients"))
    near(low$hat, full$hat, 1e-9, paste(name, ": hat diagonal"))
    near(c(low$rss, low$trace, low$gcv), c(full$rss, full$trace, full$gcv), 1e-9,
         paste(name, ": RSS, tr(I - A), GCV"))
    check(low$n == length(c$y) && low$nknot == full$nunique, paste(name, ": n and K"))
    xnew <- matrix(runif(7 * NCOL(c$x), -0.1, 1.1), 7)
    cnew <- if (is.null(c$cov)) NULL else rnorm(7)
    near(predict(low, xnew, cov = cnew), predict(full, xnew, cov = cnew), 1e-9,
         paste(name, ": prediction"))
  }
  # The default count (200) is capped at the 56 distinct points: the knots
  # chosen by the library are the distinct points in another order.
  full <- tessvar_tps(x2, y2)
  low <- tessvar_tps_lowrank(x2, y2)
  check(low$nknot == 56L && is.null(low$hat), "default: 56 knots, no hat diagonal")
  check(abs(low$log10_nlambda - full$log10_nlambda) <= 1e-6, "default knots: log10(n lambda)")
  full <- quiet(tessvar_tps(x2, y2, lnlim = pinned(full)))
  low <- quiet(tessvar_tps_lowrank(x2, y2, lnlim = pinned(full)))
  key <- function(a) paste(sprintf("%.17g", a[, 1L]), sprintf("%.17g", a[, 2L]))
  at <- match(key(full$points), key(low$knots))
  check(!anyNA(at), "the chosen knots are the distinct points")
  near(low$fitted.values, full$fitted.values, 1e-9, "default knots: fitted values")
  near(low$coefficients[c(1:3, 3L + at)], full$coefficients, 1e-9, "default knots: coefficients")
})

run("the fit by blocks is the semi-norm fit of the whole design", function() {
  kn <- x2[c(1, 5, 9, 14, 20, 23, 30, 34, 41, 47, 50, 55), ]
  v <- rnorm(60)
  y <- y2 + 0.3 * v
  blocks <- function(lnlim) lapply(c(1L, 7L, 4096L), function(b)
    quiet(tessvar_tps_lowrank(x2, y, cov = v, knots = kn, hat = TRUE, block = b, lnlim = lnlim)))
  fits <- blocks(NULL)
  for (i in 2:3) check(abs(fits[[i]]$log10_nlambda - fits[[1L]]$log10_nlambda) <= 1e-6,
                       sprintf("block %d against block 1: log10(n lambda)", c(1L, 7L, 4096L)[i]))
  searched <- fits[[3L]]
  fits <- blocks(pinned(searched))
  for (i in 2:3) {
    what <- sprintf("block %d against block 1", c(1L, 7L, 4096L)[i])
    near(fits[[i]]$coefficients, fits[[1L]]$coefficients, 1e-12, paste(what, ": coefficients"))
    near(fits[[i]]$fitted.values, fits[[1L]]$fitted.values, 1e-12, paste(what, ": fitted values"))
    near(fits[[i]]$hat, fits[[1L]]$hat, 1e-12, paste(what, ": hat diagonal"))
    near(c(fits[[i]]$rss, fits[[i]]$trace), c(fits[[1L]]$rss, fits[[1L]]$trace), 1e-12,
         paste(what, ": RSS and tr(I - A)"))
  }
  low <- fits[[3L]]
  # The library's minimal path (the fold a row at a time, the minimal work
  # of the fit) gives the same fit to rounding.
  mp <- quiet(tessvar_tps_lowrank(x2, y, cov = v, knots = kn, hat = TRUE,
                                  lnlim = pinned(searched), minimal_path = TRUE))
  near(mp$coefficients, low$coefficients, 1e-9, "minimal path: coefficients")
  near(mp$hat, low$hat, 1e-9, "minimal path: hat diagonal")
  # The whole design at once from the library's own pieces, fitted by dsnsm_.
  flat <- flat_design(kn, 2L, x2, v, y)
  K <- nrow(kn); p <- K + 1L; M <- flat$nmono
  X <- flat$X
  S <- matrix(0, p, p)
  S[(M + 2L):p, (M + 2L):p] <- flat$pen
  ref <- tessvar_snsm(X, y, S, M + 1L)
  check(abs(searched$log10_nlambda - ref$log10_nlambda) <= 1e-6, "log10(n lambda) as dsnsm_")
  ref <- quiet(tessvar_snsm(X, y, S, M + 1L, lnlim = pinned(searched)))
  near(low$beta, ref$coefficients, 1e-9, "beta as dsnsm_")
  near(low$fitted.values, ref$fitted.values, 1e-9, "fitted values as dsnsm_")
  near(low$hat, ref$hat, 1e-9, "hat diagonal as dsnsm_")
  near(c(low$rss, low$trace), c(ref$rss, ref$trace), 1e-9, "RSS and tr(I - A) as dsnsm_")
  # The fitted values of the hat pass are those of the prediction at the
  # design points, which a fit without the hat diagonal uses.
  nohat <- quiet(tessvar_tps_lowrank(x2, y, cov = v, knots = kn, block = 7L,
                                     lnlim = pinned(searched)))
  check(is.null(nohat$hat) && identical(nohat$coefficients, fits[[2L]]$coefficients),
        "the hat digit changes no coefficient")
  near(nohat$fitted.values, low$fitted.values, 1e-12, "fitted values by dpred_ and by the hat pass")
  near(predict(low, x2, cov = v), low$fitted.values, 1e-12, "predict at the design points")
  check(identical(predict(low), low$fitted.values), "predict without newdata")
  check(identical(residuals(low), y - low$fitted.values) && nobs(low) == 60L, "residuals, nobs")
  check(any(grepl("12 knots", capture.output(print(low)))), "print")
})

run("bad input names its cause", function() {
  kn <- x2[1:10, ]
  cases <- list(
    list("fewer knots than M + 1", list(x2, y2, knots = x2[1:3, ]), "dtpkn"),
    list("a count below M + 1", list(x2, y2, knots = 2L), "dtpkn"),
    list("duplicate knots", list(x2, y2, knots = rbind(kn, kn[4, ])), "dtpkn"),
    list("fewer observations than coefficients",
         list(x2[1:8, ], y2[1:8], cov = cbind(1:8, (1:8)^2), knots = x2[1:8, ]), "dtplr"),
    list("an order with 2m <= d", list(x2, y2, knots = kn, m = 1L), "dtpkn"))
  for (c in cases) {
    e <- catch(do.call(tessvar_tps_lowrank, c[[2L]]))
    check(inherits(e, "tessvar_error") && identical(e$routine, c[[3L]]) && in_table(e) &&
            grepl(e$sentence, conditionMessage(e), fixed = TRUE), paste(c[[1L]], ": library's code"))
  }
  xb <- x2; xb[7, 2] <- NaN
  kb <- kn; kb[3, 1] <- Inf
  yb <- y2; yb[9] <- NA
  host <- list(
    list("a point not finite", list(xb, y2, knots = kn), "row 7, column 2 is not finite"),
    list("a knot not finite", list(x2, y2, knots = kb), "row 3, column 1 is not finite"),
    list("a response not finite", list(x2, yb, knots = kn), "entry 9 is not finite"),
    list("knots of the wrong width", list(x2, y2, knots = kn[, 1]), "knots have 1 coordinates.* 2"),
    list("no block", list(x2, y2, knots = kn, block = 0L), "block size must be 1 or more"),
    list("covariates of the wrong length", list(x2, y2, cov = 1:3), "3 rows"))
  for (c in host) {
    e <- catch(do.call(tessvar_tps_lowrank, c[[2L]]))
    check(inherits(e, "error") && !inherits(e, "tessvar_error") && grepl(c[[3L]], conditionMessage(e)),
          paste(c[[1L]], ":", if (inherits(e, "error")) conditionMessage(e) else "no error"))
  }
  fit <- tessvar_tps_lowrank(x2, y2, cov = x2[, 1] > 0.5, knots = kn)
  e <- catch(predict(fit, x2[1:3, ]))
  check(inherits(e, "error") && grepl("cov", conditionMessage(e)), "prediction needs the covariates")
  e <- catch(predict(fit, x2[1:3, 1], cov = 1:3))
  check(inherits(e, "error") && grepl("1 columns of coordinates; the fit has 2", conditionMessage(e)),
        "prediction at points of the wrong width")
})

run("tps(knots = ) in the formula interface", function() {
  d <- data.frame(a = x2[, 1], b = x2[, 2], y = y2, z = rnorm(60))
  kn <- x2[seq(1, 56, by = 4), ]
  fit <- tps(y ~ a + b, data = d, knots = kn)
  ref <- tessvar_tps_lowrank(x2, y2, knots = kn)
  check(all(inherits(fit, c("tps", "tessvar_tps_lowrank"), which = TRUE) > 0), "class")
  for (f in c("lambda", "rss", "trace", "coefficients", "fitted.values", "grid", "summary"))
    check(identical(unname(fit[[f]]), unname(ref[[f]])), paste("identical", f))
  check(is.null(fit$se), "no standard errors without the hat diagonal")
  byname <- tps(y ~ a + b, data = d, knots = data.frame(b = kn[, 2], a = kn[, 1]))
  check(identical(byname$coefficients, fit$coefficients), "knots as a data frame, matched by name")
  e <- catch(tps(y ~ a + b, data = d, knots = data.frame(a = kn[, 1])))
  check(inherits(e, "error") && grepl("'b'", conditionMessage(e)), "a missing knot column is named")
  cnt <- tps(y ~ a + b, data = d, knots = 20L)
  check(cnt$nknot == 20L && identical(cnt$knots, tessvar_tps_lowrank(x2, y2, knots = 20L)$knots),
        "a count: the library's knots")
  new <- data.frame(b = c(0.2, 0.9), a = c(0.7, 0.1))
  check(identical(unname(predict(fit, new)), predict(ref, cbind(new$a, new$b))), "predict by name")
  e <- catch(predict(fit, se.fit = TRUE))
  check(inherits(e, "error") && grepl("hat = TRUE", conditionMessage(e)), "se.fit needs hat = TRUE")
  fh <- tps(y ~ a + b, data = d, knots = kn, hat = TRUE)
  p <- predict(fh, se.fit = TRUE)
  check(identical(p$se.fit, sqrt(fh$sigma2 * fh$hat)) && identical(fh$edf, 60 - fh$trace) &&
          identical(fh$sigma2, fh$rss / fh$trace), "EDF, sigma^2 and se from the fit's figures")
  # Partial terms are covariates of the low-rank fit.
  fp <- tps(y ~ a + b, partial = ~ z, data = d, knots = kn)
  rp <- tessvar_tps_lowrank(x2, y2, cov = d$z, knots = kn)
  check(identical(fp$coefficients, rp$coefficients), "partial terms as covariates")
  check(identical(unname(predict(fp, data.frame(a = 0.3, b = 0.4, z = 1))),
                  predict(rp, cbind(0.3, 0.4), cov = 1)), "prediction with a partial term")
  s <- capture.output(print(summary(fh)))
  check(any(grepl("knots 14", s)) && any(grepl("EDF", s)), "summary names the knots")
  check(any(grepl("on 14 knots", capture.output(print(fh)))), "print names the knots")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(fh)
  # The mask of the surface of many observations: from the grid nodes
  # nearest them, within half the diagonal of a cell of the exact distances.
  u <- runif(30001); v <- runif(30001)^2
  gu <- seq(0, 1, length.out = 100L); gv <- seq(0, 1, length.out = 100L)
  fast <- sqrt(tessvar:::.tessvar_nearest2(u, v, gu, gv))
  some <- seq(1L, 10000L, by = 97L)
  cells <- expand.grid(gu, gv)[some, ]
  exact <- sqrt(vapply(seq_len(nrow(cells)), function(i)
    min((u - cells[i, 1L])^2 + (v - cells[i, 2L])^2), 0))
  check(max(abs(fast[some] - exact)) <= sqrt(2) / 2 / 99 * (1 + 1e-12), "mask of many observations")
  plot(tps(dist ~ speed, data = cars, knots = 10L))
  check(TRUE, "plots drawn")
})

finish()
