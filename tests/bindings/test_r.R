# Tests of the R package's matrix interface (tessvar_tps, tessvar_ptps,
# tessvar_snsm).
#
# Run as  R_LIBS=<library holding the installed package> \
#         TESSVAR_LIBRARY=/path/to/libtessvar.so Rscript --vanilla tests/bindings/test_r.R
#
# Oracles: the flat drivers called directly through .Fortran in this file
# (the library loaded here with dyn.load, the job digits and query codes
# read from include/tessvar.h), with work arrays of the lengths their
# workspace query answers (the package must return the same numbers; bit
# for bit on each path: a default fit against the optimally queried
# lengths, minimal_path = TRUE against the minimally queried ones), and for
# the semi-norm fit an independent penalized least-squares solve with qr()
# at the lambda the library chose.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
repo <- dirname(dirname(dirname(normalizePath(script))))
suppressPackageStartupMessages(library(tessvar))
PKG <- dyn.load(normalizePath(Sys.getenv("TESSVAR_LIBRARY")))[["name"]]
EPS <- .Machine$double.eps
# The constants of the C header: #define NAME VALUE, VALUE a number or
# another name.
K <- local({
  l <- grep("^#define TESSVAR_[A-Z_]+ +[-(A-Z0-9]", readLines(file.path(repo, "include", "tessvar.h")),
            value = TRUE)
  name <- sub("^#define ([A-Z_]+) .*$", "\\1", l)
  value <- trimws(sub("/\\*.*$", "", sub("^#define [A-Z_]+ +", "", l)))
  k <- list()
  for (i in seq_along(l)) {
    v <- gsub("[()]", "", value[i])
    k[[name[i]]] <- if (grepl("^-?[0-9]+$", v)) as.integer(v) else k[[v]]
  }
  k
})
NGRID <- tessvar_default_ngrid
# The number of monomials of degree < m in d variables: dmaket_ on no points
# reports it.
nmono <- function(m, d)
  .Fortran("dmaket", as.integer(m), 0L, as.integer(d), double(1), 1L, double(1), 1L, 0L, nmono = 0L,
           double(1), 1L, integer(max(d, 1L)), info = 0L, PACKAGE = PKG)$nmono

source(file.path(repo, "tests", "bindings", "test_r_harness.R"))
# Both sides run the same routine on the same data; only the addresses of
# the arrays differ, so the results agree to rounding of the BLAS kernels:
# 8 ulps of the largest entry.
same <- function(got, ref, what) {
  got <- as.double(got); ref <- as.double(ref)
  if (length(got) != length(ref)) return(check(FALSE, sprintf("%s: length %d, expected %d", what, length(got), length(ref))))
  scale <- max(abs(ref), .Machine$double.xmin)
  err <- if (length(ref)) max(abs(got - ref)) else 0
  check(err <= 8 * EPS * scale, sprintf("%s: difference %.3g (scale %.3g)", what, err, scale))
}

# The rows (routine, code, sentence) of a message table, read here
# independently of the binding.
table_rows <- function(path = file.path(repo, "share", "messages.tsv")) {
  l <- readLines(path, warn = FALSE)
  l <- l[nzchar(l) & !startsWith(l, "#")][-1L]
  strsplit(l, "\t", fixed = TRUE)
}

# The sentence the binding gives for `code` of `routine`, checked to be one
# of the text sentences of share/messages.tsv (which rows hold it is the
# table's business: an exact row or a reference to a stage).
table_sentence <- function(routine, code) {
  s <- tessvar_message(routine, code)
  texts <- vapply(table_rows(), `[`, "", 3L)
  if (!s %in% texts[!startsWith(texts, "=")])
    stop(sprintf("%s %d: '%s' is not a sentence of messages.tsv", routine, code, s))
  s
}


# Runs `routine` with the named argument list `args` once as a workspace
# query (lwork, and liwork when it has one, = query) and once with work
# arrays of exactly the lengths it answered.
queried <- function(routine, args, query = K$TESSVAR_WORKSPACE_QUERY) {
  q <- args
  q$work <- -7; q$lwork <- query
  if ("liwork" %in% names(args)) { q$iwork <- -7L; q$liwork <- query }
  r <- do.call(.Fortran, c(list(routine), q, list(PACKAGE = PKG)))
  if (r$info != 0L) stop(routine, ": workspace query answered ", r$info)
  args$lwork <- as.integer(r$work[1L]); args$work <- double(max(args$lwork, 1L))
  if ("liwork" %in% names(args)) {
    args$liwork <- r$iwork[1L]; args$iwork <- integer(max(args$liwork, 1L))
  }
  do.call(.Fortran, c(list(routine), args, list(PACKAGE = PKG)))
}

direct_dtpss <- function(x, y, m, job, ngrid, u, truth = double(nrow(as.matrix(x))), lnlim = double(2),
                         query = K$TESSVAR_WORKSPACE_QUERY) {
  x <- as.matrix(x); n <- nrow(x); d <- ncol(x)
  k <- nmono(as.integer(m), d)
  queried("dtpss", list(pts = as.double(x), ldpts = n, n = n, d = d, order = as.integer(m),
                        cov = double(n), ldcov = n, ncov = 0L, resp = as.double(y),
                        ngrid = as.integer(ngrid), hatd = as.double(truth),
                        lnlim = as.double(lnlim), dres = double(5), ires = integer(4),
                        coefs = double(k + u), sv = double(u - k), gtab = double(3 * ngrid),
                        ldgtab = as.integer(ngrid), xtab = double(9), work = NULL, lwork = NULL,
                        iwork = NULL, liwork = NULL, job = as.integer(job), info = 0L), query)
}

direct_dptpss <- function(x, y, m, extra, job, ngrid, nuniq, query = K$TESSVAR_WORKSPACE_QUERY) {
  x <- as.matrix(x); n <- nrow(x); d <- ncol(x)
  extra <- as.matrix(extra); nextra <- ncol(extra)
  nt <- nmono(as.integer(m), d)
  queried("dptpss", list(pts = as.double(x), ldpts = n, n = n, d = d, order = as.integer(m),
                         cov = as.double(extra), ldcov = n, ncov = 0L, nextra = nextra,
                         resp = as.double(y), ngrid = as.integer(ngrid), hatd = double(n),
                         lnlim = double(2), dres = double(4), ires = integer(4),
                         coefs = double(nt + nextra + nuniq), sv = double(nuniq - nt),
                         gtab = double(3 * ngrid), ldgtab = as.integer(ngrid), xtab = double(9),
                         work = NULL, lwork = NULL, iwork = NULL, liwork = NULL,
                         job = as.integer(job), info = 0L), query)
}

direct_dsnsm <- function(X, y, S, nnsp, job, ngrid, query = K$TESSVAR_WORKSPACE_QUERY) {
  n <- nrow(X); p <- ncol(X); ldx <- max(n, p)
  xm <- matrix(0, ldx, p); xm[seq_len(n), ] <- X
  queried("dsnsm", list(xmat = as.double(xm), ldxmat = ldx, resp = as.double(y),
                        penmat = as.double(S), ldpen = p, n = n, nprm = p,
                        nnsp = as.integer(nnsp), hatd = double(n), trtol = 0, lnlim = double(2),
                        ngrid = as.integer(ngrid), dres = double(5), ires = integer(3),
                        coefs = double(p), sv = double(p - nnsp), gtab = double(3 * ngrid),
                        ldgtab = as.integer(ngrid), xtab = double(9), iwork = NULL,
                        liwork = NULL, work = NULL, lwork = NULL, job = as.integer(job),
                        info = 0L), query)
}

direct_dpred <- function(xnew, m, pts, coefs, pcov = NULL, ncov = 0L, nextra = 0L) {
  xnew <- as.matrix(xnew); npred <- nrow(xnew); d <- ncol(xnew)
  pts <- as.matrix(pts); npts <- nrow(pts)
  queried("dpred", list(ppts = as.double(xnew), ldppts = npred, npred = npred, d = d,
                        order = as.integer(m), pts = as.double(pts), ldpts = npts, npts = npts,
                        pcov = if (is.null(pcov)) 0 else as.double(pcov),
                        ldpcov = if (is.null(pcov)) 1L else npred, ncov = as.integer(ncov),
                        nextra = as.integer(nextra), coefs = as.double(coefs),
                        ncoef = length(coefs), pred = double(npred), work = NULL, lwork = NULL,
                        iwork = integer(d), info = 0L))
}

# Second differences of the p coefficients (null space of dimension 2); with
# drop_last of the first p - 1 only (null space of dimension 3).
second_difference <- function(p, drop_last = FALSE) {
  q <- if (drop_last) p - 1 else p
  D <- matrix(0, q - 2, p)
  for (i in seq_len(q - 2)) D[i, i:(i + 2)] <- c(1, -2, 1)
  D
}

set.seed(17)
x2 <- matrix(runif(60), 30, 2, dimnames = list(NULL, c("a", "b")))
y2 <- cos(3 * x2[, 1]) * x2[, 2] + rnorm(30, sd = 0.05)

run("thin plate fit with the defaults agrees with dtpss", function() {
  # The defaults: order max(2, d %/% 2 + 1) = 2, replicates collapsed, hat
  # diagonal, the grid of tessvar_default_ngrid points, the library's interval.
  fit <- tessvar_tps(x2, y2)
  ref <- direct_dtpss(x2, y2, 2, K$TESSVAR_TPSS_COLLAPSE + K$TESSVAR_TPSS_HAT, NGRID, 30)
  check(ref$info == 0L && fit$info == 0L, "status 0")
  check(fit$m == 2L && nrow(fit$grid) == NGRID, "default order and grid")
  check(inherits(fit, "tessvar_tps"), "class tessvar_tps")
  same(fit$lambda, ref$dres[1], "lambda")
  same(fit$penalty, ref$dres[2], "penalty")
  same(fit$rss, ref$dres[3], "rss")
  same(fit$trace, ref$dres[4], "trace")
  same(fit$gcv, ref$xtab[4], "gcv")
  same(fit$coefficients, ref$coefs, "coefficients")
  same(fit$fitted.values, ref$resp, "fitted")
  same(fit$hat, ref$hatd, "hat")
  same(fit$sv, ref$sv, "sv")
  same(fit$grid, matrix(ref$gtab, ncol = 3)[, 1:2], "grid")
  same(fit$points, ref$pts, "points")
  check(abs(fit$df - (30 - fit$trace)) < 1e-12, "df = n - tr(I - A)")
  xnew <- matrix(runif(34, -0.1, 1.1), 17, 2)
  p <- direct_dpred(xnew, 2, matrix(ref$pts, 30, 2), ref$coefs)
  check(p$info == 0L, "dpred status")
  same(predict(fit, xnew), p$pred, "prediction")
  same(predict(fit), fit$fitted.values, "predict without newdata")
  # The same data as a data frame give the same fit.
  fd <- tessvar_tps(as.data.frame(x2), y2)
  same(fd$fitted.values, fit$fitted.values, "data frame input")
  same(predict(fd, data.frame(b = xnew[, 2], a = xnew[, 1])), p$pred, "data frame prediction by name")
  out <- capture.output(print(fit))
  check(any(grepl("lambda", out)) && any(grepl("Thin plate", out)), "print method")
  pdf(NULL); plot(fit); invisible(dev.off())
  check(TRUE, "plot method")
})

run("options reach the job digits", function() {
  # True values and a caller's interval, with and without replicate handling
  # and the hat diagonal: the same digits as the direct call.  The loss
  # columns do not depend on the hat digit.
  x <- sort(runif(30)); y <- sin(2 * pi * x) + rnorm(30, sd = 0.2); f <- sin(2 * pi * x)
  tables <- list()
  for (opt in list(c(FALSE, TRUE), c(TRUE, TRUE), c(TRUE, FALSE), c(FALSE, FALSE))) {
    rep <- opt[1L]; hat <- opt[2L]
    job <- K$TESSVAR_TPSS_LIMITS + K$TESSVAR_TPSS_LOSS + if (rep) K$TESSVAR_TPSS_COLLAPSE else 0L
    if (hat) job <- job + K$TESSVAR_TPSS_HAT
    fit <- tessvar_tps(x, y, truth = f, lnlim = c(-6, 1), replicates = rep, hat = hat, ngrid = 7)
    ref <- direct_dtpss(x, y, 2, job, 7, 30, f, c(-6, 1))
    check(is.null(fit$hat) == !hat, "hat only when asked")
    key <- as.character(rep)
    tables[[key]] <- c(tables[[key]], list(list(fit$grid, fit$summary)))
    check(ref$info == fit$info, "status")
    same(fit$grid, ref$gtab, "grid with loss")
    same(fit$summary, ref$xtab, "summary with loss")
    same(fit$fitted.values, ref$resp, "fitted")
    same(fit$lnlim, c(-6, 1), "caller's interval")
    check(all(fit$grid[, 3] > 0) && fit$summary[1, 3] > 0, "loss column filled")
  }
  for (t in tables) check(identical(t[[1L]], t[[2L]]), "loss tables with and without the hat digit")
})

run("partial fit agrees with dptpss", function() {
  base <- sort(runif(18))
  x <- c(base, base[seq(1, 18, by = 3)])
  v <- rnorm(length(x))
  y <- sin(3 * x) + 0.7 * v + rnorm(length(x), sd = 0.05)
  fit <- tessvar_ptps(x, y, extra = v)
  ref <- direct_dptpss(x, y, 2, v, K$TESSVAR_PTPSS_HAT, NGRID, 18)
  check(ref$info == 0L && fit$info == 0L, "status 0")
  check(inherits(fit, "tessvar_ptps") && fit$nunique == 18L, "class and unique points")
  same(fit$lambda, ref$dres[1], "lambda")
  same(fit$rss, ref$dres[3], "rss")
  same(fit$trace, ref$dres[4], "trace")
  same(fit$coefficients, ref$coefs, "coefficients")
  same(fit$fitted.values, ref$resp, "fitted")
  same(fit$hat, ref$hatd, "hat")
  xnew <- seq(0, 1, length.out = 9); vnew <- seq(-1, 1, length.out = 9)
  p <- direct_dpred(xnew, 2, ref$pts[1:18], ref$coefs, matrix(vnew), 0L, 1L)
  same(predict(fit, xnew, extra = vnew), p$pred, "prediction")
  e <- tryCatch(predict(fit, xnew), error = function(e) e)
  check(inherits(e, "error") && grepl("extra", conditionMessage(e)), "prediction needs extra")
  pdf(NULL); plot(fit); invisible(dev.off())
})

run("semi-norm fit agrees with dsnsm and with penalized least squares", function() {
  for (np in list(c(40, 12), c(15, 25))) {
    n <- np[1]; p <- np[2]
    t <- seq(0, 1, length.out = n); centres <- seq(0, 1, length.out = p)
    X <- exp(-outer(t, centres, "-")^2 / 0.15^2)
    y <- sin(4 * t) + rnorm(n, sd = 0.1)
    D <- second_difference(p); S <- crossprod(D)
    fit <- tessvar_snsm(X, y, S, 2)
    ref <- direct_dsnsm(X, y, S, 2L, K$TESSVAR_SNSM_HAT, NGRID)
    check(ref$info == 0L && fit$info == 0L, sprintf("status 0 (%d x %d)", n, p))
    same(fit$lambda, ref$dres[1], "lambda")
    same(fit$coefficients, ref$coefs, "coefficients")
    same(fit$fitted.values, ref$resp, "fitted")
    same(fit$hat, ref$hatd, "hat")
    same(predict(fit, X[1:5, ]), X[1:5, ] %*% ref$coefs, "prediction")
    # Independent: QR of [X; sqrt(n lambda) D]; forward error ~ n eps cond |y|
    # with threshold 30.
    A <- rbind(X, sqrt(n * fit$lambda) * D)
    q <- qr(A)
    b <- qr.coef(q, c(y, double(nrow(D))))
    Rm <- qr.R(q)
    cond <- kappa(Rm, exact = TRUE)
    q1 <- qr.Q(q)[seq_len(n), , drop = FALSE]
    tol <- 30 * n * EPS * cond * max(abs(y))
    check(max(abs(fit$fitted.values - X %*% b)) <= tol, sprintf("fitted vs least squares (%d x %d)", n, p))
    check(max(abs(fit$hat - rowSums(q1^2))) <= 30 * n * EPS * cond, sprintf("hat vs least squares (%d x %d)", n, p))
  }
})

# Each fit on each path equals its flat driver called with the lengths that
# path's query answers, to the last bit; the two paths agree to 1e-7
# relative on the fitted values.
run("each path is its flat driver; the paths agree", function() {
  x <- matrix(runif(90), 45, 2); x[41:45, ] <- x[1:5, ]  # 40 distinct points
  v <- rnorm(45)                                        # differs among replicates
  y <- sin(3 * x[, 1]) * x[, 2] + 0.4 * v + rnorm(45, sd = 0.05)
  t <- seq(0, 1, length.out = 35)
  X <- exp(-outer(t, seq(0, 1, length.out = 12), "-")^2 / 0.15^2)
  ys <- sin(4 * t) + rnorm(35, sd = 0.1)
  S <- crossprod(second_difference(12))
  cases <- list(
    tessvar_tps = list(function(mp) tessvar_tps(x, y, minimal_path = mp), function(q)
      direct_dtpss(x, y, 2, K$TESSVAR_TPSS_COLLAPSE + K$TESSVAR_TPSS_HAT, NGRID, 40, query = q)),
    tessvar_ptps = list(function(mp) tessvar_ptps(x, y, extra = v, minimal_path = mp), function(q)
      direct_dptpss(x, y, 2, v, K$TESSVAR_PTPSS_HAT, NGRID, 40, query = q)),
    tessvar_snsm = list(function(mp) tessvar_snsm(X, ys, S, 2, minimal_path = mp), function(q)
      direct_dsnsm(X, ys, S, 2L, K$TESSVAR_SNSM_HAT, NGRID, query = q)))
  paths <- list(fast = list(FALSE, K$TESSVAR_WORKSPACE_QUERY),
                minimal = list(TRUE, K$TESSVAR_WORKSPACE_QUERY_MINIMAL))
  for (name in names(cases)) {
    fits <- list()
    for (path in names(paths)) {
      fit <- cases[[name]][[1L]](paths[[path]][[1L]])
      ref <- cases[[name]][[2L]](paths[[path]][[2L]])
      what <- function(field) sprintf("%s, %s path: %s identical", name, path, field)
      check(fit$info == 0L && ref$info == 0L, what("status"))
      check(identical(fit$lambda, ref$dres[1L]), what("lambda"))
      check(identical(fit$rss, ref$dres[3L]), what("rss"))
      check(identical(fit$trace, ref$dres[4L]), what("trace"))
      check(identical(fit$gcv, ref$xtab[4L]), what("gcv"))
      check(identical(fit$coefficients, ref$coefs), what("coefficients"))
      check(identical(fit$fitted.values, ref$resp), what("fitted"))
      check(identical(fit$hat, ref$hatd), what("hat"))
      check(identical(fit$sv, ref$sv), what("sv"))
      check(identical(unname(fit$grid), matrix(ref$gtab, ncol = 3L)[, 1:2]), what("grid"))
      fits[[path]] <- fit$fitted.values
    }
    scale <- max(abs(fits$minimal))
    check(scale > 0 && max(abs(fits$fast - fits$minimal)) <= 1e-7 * scale,
          sprintf("%s: the paths agree to 1e-7", name))
  }
})

run("errors stop with the code and the sentence", function() {
  e <- tryCatch(tessvar_tps(rbind(c(0, 0), c(1, 0), c(0, 1)), c(1, 2, 3)), error = function(e) e)
  check(inherits(e, "tessvar_error"), "class tessvar_error")
  check(identical(e$code, 201L) && e$routine == "dtpss", "code 201 of dtpss")
  check(identical(e$sentence, table_sentence("dtpss", 201)), "sentence from the table")
  check(grepl("201", conditionMessage(e), fixed = TRUE) &&
          grepl(table_sentence("dtpss", 201), conditionMessage(e), fixed = TRUE), "message text")
  t <- seq(0, 1, length.out = 30)
  X <- exp(-outer(t, seq(0, 1, length.out = 10), "-")^2 / 0.15^2)
  e <- tryCatch(tessvar_snsm(X, sin(4 * t), diag(10), 2), error = function(e) e)
  check(inherits(e, "tessvar_error") && identical(e$code, 111L), "dsnsm code 111")
  e <- tryCatch(tessvar_ptps(c(0, 0.2, 0.2, 0.5, 0.7, 0.9), 1:6, cov = c(1, 2, 3, 1, 2, 3)),
                error = function(e) e)
  check(inherits(e, "tessvar_error") && identical(e$code, 2L), "dptpss code 2")
})

run("the library's message table", function() {
  rows <- table_rows()
  routines <- vapply(rows, `[`, "", 1L)
  for (r in rows) {
    if (startsWith(r[3L], "=")) {
      check(substring(r[3L], 2L) %in% routines, paste(r[1L], r[2L], "refers to a routine without rows"))
    } else if (!endsWith(r[2L], "+j")) {
      check(identical(tessvar_message(r[1L], as.integer(r[2L])), r[3L]), paste(r[1L], r[2L]))
    }
  }
  check(grepl("column 4", tessvar_message("dtpss", 224), fixed = TRUE), "pattern row 220+j")
  check(grepl("no description", tessvar_message("dpred", 99L), fixed = TRUE), "code without a row")
})

run("warnings keep the fit", function() {
  x <- sort(runif(40)); y <- sin(2 * pi * x) + rnorm(40, sd = 0.2)
  w <- NULL
  fit <- withCallingHandlers(tessvar_tps(x, y, lnlim = c(6, 8), ngrid = 5),
                             tessvar_warning = function(c) { w <<- c; invokeRestart("muffleWarning") })
  check(!is.null(w) && identical(w$code, -1L), "warning -1")
  check(grepl(table_sentence("dtpss", -1), conditionMessage(w), fixed = TRUE), "warning sentence")
  check(fit$info == -1L && all(is.finite(fit$fitted.values)), "fit returned")
  t <- seq(0, 1, length.out = 30)
  X <- exp(-outer(t, seq(0, 1, length.out = 10), "-")^2 / 0.15^2)
  D <- second_difference(10, drop_last = TRUE)
  w <- NULL
  fit <- withCallingHandlers(tessvar_snsm(X, sin(4 * t), crossprod(D), 2),
                             tessvar_warning = function(c) { w <<- c; invokeRestart("muffleWarning") })
  check(!is.null(w) && identical(w$code, -3L) && fit$nnsp == 3L, "dsnsm warning -3 raises nnsp")
})

run("bad arguments get the library's code", function() {
  # The host checks only its own types; the library's workspace query
  # refuses an order beyond TESSVAR_MAX_ORDER, one with 2m <= d and a
  # negative grid size.
  x <- seq(0, 1, length.out = 30)
  cases <- list(list("order above the limit", x, list(m = K$TESSVAR_MAX_ORDER + 1L)),
                list("order below 1", x, list(m = -1L)),
                list("2m <= d", x2, list(m = 1L)),
                list("negative grid", x, list(ngrid = -1L)))
  for (c in cases) {
    e <- tryCatch(do.call(tessvar_tps, c(list(c[[2L]], sin(seq_len(NROW(c[[2L]])))), c[[3L]])),
                  error = function(e) e)
    check(inherits(e, "tessvar_error") && identical(e$code, 1L) && e$routine == "dtpss", c[[1L]])
  }
  e <- tryCatch(tessvar_tps(x, sin(x), ngrid = 2^31), error = function(e) e)
  check(inherits(e, "error") && !inherits(e, "tessvar_error") && grepl("32-bit", conditionMessage(e)),
        "an integer beyond 32 bits is refused by the host")
})

run("inputs are checked before the call", function() {
  x <- sort(runif(20)); y <- sin(x)
  y[4] <- NA
  e <- tryCatch(tessvar_tps(x, y), error = function(e) e)
  check(inherits(e, "error") && !inherits(e, "tessvar_error") && grepl("finite", conditionMessage(e)), "NA rejected")
  e <- tryCatch(tessvar_tps(x, sin(x)[-1]), error = function(e) e)
  check(inherits(e, "error") && grepl("20 observations but 19", conditionMessage(e)), "length checked")
  e <- tryCatch(tessvar_tps(data.frame(a = x, b = letters[1:20]), sin(x)), error = function(e) e)
  check(inherits(e, "error") && grepl("not numeric", conditionMessage(e)), "non-numeric column rejected")
})

run("factors and character data are refused, naming the argument", function() {
  # A factor would be fitted by its level codes and a character column by
  # the numbers its text parses to: each is refused before any fit, by a
  # plain error (no warning, no fit) that names the argument and says what
  # it is.
  n <- 16
  x <- sort(runif(n)); y <- sin(4 * x) + 0.1 * rnorm(n); z <- rnorm(n)
  g <- factor(rep(c("lo", "hi"), length.out = n))
  s <- format(y, digits = 6)
  d <- data.frame(x = x, y = y, z = z, g = g, s = s, stringsAsFactors = FALSE)
  fit <- suppressWarnings(tessvar_tps(x, y, cov = z))
  ffit <- suppressWarnings(tps(y ~ x, d))
  S <- diag(c(0, 0, 1))
  X <- cbind(1, x, x^2)
  cases <- list(
    list("formula, factor response", function() tps(g ~ x, d), "^the response 'g' .*factor"),
    list("formula, character response", function() tps(s ~ x, d), "^the response 's' .*character"),
    list("formula on knots, factor response", function() tps(g ~ x, d, knots = 6),
         "^the response 'g' .*factor"),
    list("formula with partial terms, factor response", function() tps(g ~ x, d, partial = ~ z),
         "^the response 'g' .*factor"),
    list("formula, factor coordinate", function() tps(y ~ g, d), "coordinate 'g' .*factor"),
    list("formula, character coordinate", function() tps(y ~ s, d), "coordinate 's' .*character"),
    list("formula prediction, factor coordinate",
         function() predict(ffit, data.frame(x = factor(x[1:3]))), "^newdata: .*'x' .*factor"),
    list("factor response", function() tessvar_tps(x, g), "^y .*factor"),
    list("character response", function() tessvar_tps(x, s), "^y .*character"),
    list("factor coordinates", function() tessvar_tps(g, y), "^x .*factor"),
    list("factor covariate", function() tessvar_tps(x, y, cov = g), "^cov .*factor"),
    list("factor column of covariates", function() tessvar_tps(x, y, cov = data.frame(z, g)),
         "^cov: column 'g' .*factor"),
    list("factor truth", function() tessvar_tps(x, y, truth = g), "^truth .*factor"),
    list("factor interval", function() tessvar_tps(x, y, lnlim = factor(c(-3, 0))),
         "^lnlim .*factor"),
    list("partial fit, character extra", function() tessvar_ptps(x, y, extra = s),
         "^extra .*character"),
    list("partial fit, factor response", function() tessvar_ptps(x, g, extra = z), "^y .*factor"),
    list("semi-norm, factor response", function() tessvar_snsm(X, g, S, 2), "^y .*factor"),
    list("semi-norm, factor column of the design",
         function() tessvar_snsm(data.frame(one = 1, x = x, g = g), y, S, 2),
         "^X: column 'g' .*factor"),
    list("low-rank, factor response", function() tessvar_tps_lowrank(x, g, knots = 6),
         "^y .*factor"),
    list("low-rank, character covariate", function() tessvar_tps_lowrank(x, y, cov = s, knots = 6),
         "^cov .*character"),
    list("low-rank, factor knots", function() tessvar_tps_lowrank(x, y, knots = factor(x[1:6])),
         "^knots .*factor"),
    list("prediction, factor points", function() predict(fit, factor(x[1:3]), cov = z[1:3]),
         "^newdata .*factor"),
    list("prediction, factor covariate", function() predict(fit, x[1:3], cov = g[1:3]),
         "^cov .*factor"))
  for (c in cases) {
    e <- tryCatch(c[[2L]](), error = function(e) e, warning = function(w) w)
    check(inherits(e, "error") && !inherits(e, "tessvar_error") &&
            grepl(c[[3L]], conditionMessage(e)),
          sprintf("%s: %s", c[[1L]], if (inherits(e, "condition")) conditionMessage(e)
                                     else "no error"))
  }
  # A logical response is still numeric (0 and 1), as before.
  check(identical(suppressWarnings(tps(I(y > 0) ~ x, d))$y, as.double(y > 0)),
        "logical response fitted as 0 and 1")
})

finish()
