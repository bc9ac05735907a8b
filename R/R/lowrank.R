# Low-rank thin plate smoothing splines on knots.
#
# With K knots z the spline is restricted to the kernel functions at the
# knots: f(x) = T(x) delta + cov(x) gamma + E(x, z) c with T(z)'c = 0.  The
# rows are read in blocks of `block` from the points held in memory: each
# block [T(x) | cov | E(x, z) Q2 | y] (dtpxb_) is folded into one triangular
# factor of p + 1 columns, p = K + ncov (dqrfd_), which the library fits with
# lambda by GCV over all the observations (dtplr_).  Nothing of n by K is
# ever formed: beyond the inputs the fit holds O(block p + p^2) numbers and
# vectors of length n (fitted values, and the hat diagonal on request).
# Fitted values come from a second pass over the blocks: dpred_ with the
# knots as design points, or, with the hat diagonal, dtpxb_ then dlrhd_,
# which gives both.  With every distinct design point a knot the fit is the
# full-rank fit of tessvar_tps().

# The status of dknot_ for fewer distinct points than knots asked for: the
# count is then capped at the distinct points (counted only in that case).
.tessvar_dknot_few_distinct <- 4L

# The row ranges of n rows read `block` at a time.
.tessvar_blocks <- function(n, block) {
  first <- seq.int(1L, n, by = block)
  lapply(first, function(s) s:min(n, s + block - 1L))
}

.tessvar_rows_text <- function(rows) sprintf(" (rows %d to %d)", rows[1L], rows[length(rows)])

# K knots chosen by the library from the design points (farthest-point
# selection, deterministic), capped at the number of distinct points.
.tessvar_choose_knots <- function(pts, nknot, call) {
  n <- nrow(pts); d <- ncol(pts)
  pick <- function(k) {
    args <- list(pts = as.double(pts), ldpts = n, n = n, d = d, nknot = k,
                 knots = double(k * d), ldknot = k, kidx = integer(k), work = NULL,
                 lwork = NULL, info = 0L)
    args <- .tessvar_workspace("dknot", args, call)
    .tessvar_fortran("dknot", args)
  }
  k <- min(nknot, n)
  r <- pick(k)
  if (r$info == .tessvar_dknot_few_distinct) r <- pick(sum(!duplicated(pts)))
  .tessvar_report("dknot", r$info, call)
  matrix(r$knots, ncol = d, dimnames = list(NULL, colnames(pts)))
}

# The caller's knots as a matrix of the coordinates' columns.
.tessvar_knot_matrix <- function(knots, d, names) {
  kn <- .tessvar_matrix(knots, "knots")
  if (ncol(kn) != d)
    stop("knots has ", ncol(kn), " columns, the design points ", d, " coordinates", call. = FALSE)
  dimnames(kn) <- list(NULL, names)
  kn
}

# The knot basis of dtpkn_: the QR form of T(z) and the penalty block.
.tessvar_knot_basis <- function(kn, m, call) {
  K <- nrow(kn); d <- ncol(kn)
  # ldpen = K holds the K - M columns of any order; the arrays are sized once
  # the query has accepted the order.
  args <- list(knots = as.double(kn), ldknot = K, nknot = K, d = d, order = m,
               tq = double(1), ldtq = K, qraux = double(1), pen = double(1), ldpen = K,
               work = NULL, lwork = NULL, iwork = integer(d), info = 0L)
  args <- .tessvar_workspace("dtpkn", args, call)
  M <- .tessvar_nmono(m, d)
  args$tq <- double(K * M); args$qraux <- double(M); args$pen <- double(K * max(K - M, 1L))
  r <- .tessvar_fortran("dtpkn", args)
  .tessvar_report("dtpkn", r$info, call)
  list(knots = kn, nknot = K, d = d, m = m, nmono = M, tq = r$tq, qraux = r$qraux, pen = r$pen)
}

# The arguments of dtpxb_ for the rows `rows`: the design block and the
# response column.
.tessvar_block_args <- function(basis, pts, covm, y, rows) {
  nb <- length(rows); ncov <- ncol(covm); p <- basis$nknot + ncov
  list(pts = as.double(pts[rows, , drop = FALSE]), ldpts = nb, nb = nb, d = basis$d,
       cov = if (ncov) as.double(covm[rows, , drop = FALSE]) else 0, ldcov = nb, ncov = ncov,
       resp = if (is.null(y)) double(nb) else y[rows], knots = as.double(basis$knots),
       ldknot = basis$nknot, nknot = basis$nknot, order = basis$m, tq = basis$tq,
       ldtq = basis$nknot, qraux = basis$qraux, xblk = double(nb * (p + 1)), ldx = nb,
       iwork = integer(basis$d), info = 0L)
}

.tessvar_design_block <- function(basis, pts, covm, y, rows, call) {
  r <- .tessvar_fortran("dtpxb", .tessvar_block_args(basis, pts, covm, y, rows))
  .tessvar_report("dtpxb", r$info, call, .tessvar_rows_text(rows))
  r$xblk
}

# The triangular factor of all the rows [X | y], folded block by block.
.tessvar_compress <- function(basis, pts, covm, y, block, query, call) {
  p1 <- basis$nknot + ncol(covm) + 1L
  fold <- .tessvar_workspace("dqrfd", list(xblk = double(1), ldx = 1L, nb = 0L, ncol = p1,
                                           rfac = double(p1 * p1), ldr = p1, nobs = 0L,
                                           work = NULL, lwork = NULL, info = 0L), call, query)
  for (rows in .tessvar_blocks(nrow(pts), block)) {
    fold$xblk <- .tessvar_design_block(basis, pts, covm, y, rows, call)
    fold$ldx <- fold$nb <- length(rows)
    r <- .tessvar_fortran("dqrfd", fold)
    .tessvar_report("dqrfd", r$info, call, .tessvar_rows_text(rows))
    fold$rfac <- r$rfac; fold$nobs <- r$nobs
  }
  list(rfac = fold$rfac, nobs = fold$nobs)
}

# Values of the fit at the rows of x (covariates pcov), `block` rows at a
# call of dpred_ with the knots as its design points.
.tessvar_dpred_blocks <- function(object, x, pcov, block) {
  pred <- double(nrow(x))
  for (rows in .tessvar_blocks(nrow(x), block))
    pred[rows] <- .tessvar_dpred(object, x[rows, , drop = FALSE],
                                 if (is.null(pcov)) NULL else pcov[rows, , drop = FALSE],
                                 object$ncov, 0L)
  pred
}

# Low-rank thin plate smoothing spline of order m on K knots: see
# ?tessvar_tps_lowrank.
tessvar_tps_lowrank <- function(x, y, cov = NULL, knots = 200L, m = NULL,
                                hat = FALSE, block = 4096L,
                                ngrid = tessvar_default_ngrid, lnlim = NULL,
                                minimal_path = FALSE) {
  call <- match.call()
  pts <- .tessvar_matrix(x, "x")
  n <- nrow(pts); d <- ncol(pts)
  if (n == 0L) stop("x has no rows", call. = FALSE)
  y <- .tessvar_vector(y, "y", n)
  covm <- .tessvar_columns(cov, "cov", n)
  ncov <- ncol(covm)
  m <- .tessvar_int(if (is.null(m)) tessvar_default_order(d) else m, "m")
  block <- .tessvar_int(block, "block")
  if (block < 1L) stop("block must be at least 1 row", call. = FALSE)
  block <- min(block, n)
  ngrid <- .tessvar_int(ngrid, "ngrid")
  lim <- .tessvar_lnlim(lnlim)
  query <- .tessvar_query(minimal_path)
  kn <- if (is.null(dim(knots)) && !is.data.frame(knots) && length(knots) == 1L) {
    .tessvar_choose_knots(pts, .tessvar_int(knots, "knots"), call)
  } else {
    .tessvar_knot_matrix(knots, d, colnames(pts))
  }
  basis <- .tessvar_knot_basis(kn, m, call)
  K <- basis$nknot; M <- basis$nmono; p <- K + ncov
  if ((p + 1) * max(block, p + 1) > .tessvar_int_max)
    stop(sprintf("the problem is too large: %d knots and covariates with blocks of %d rows exceed the library's 32-bit lengths",
                 p, block), call. = FALSE)
  cmp <- .tessvar_compress(basis, pts, covm, y, block, query, call)
  job <- .tessvar_job(TESSVAR_SNSM_HAT = hat, TESSVAR_SNSM_LIMITS = lim$use)
  ldgtab <- max(ngrid, 1L)
  args <- list(rfac = cmp$rfac, ldr = p + 1L, nobs = cmp$nobs, nknot = K, d = d, order = m,
               ncov = ncov, tq = basis$tq, ldtq = K, qraux = basis$qraux, pen = basis$pen,
               ldpen = K, lnlim = lim$value, ngrid = ngrid, dres = double(5),
               ires = integer(3), coefs = double(M + ncov + K), beta = double(p),
               gtab = double(3L * ldgtab), ldgtab = ldgtab, xtab = double(9),
               gfac = double(if (isTRUE(hat)) p * p else 1), ldg = p, iwork = NULL,
               liwork = NULL, work = NULL, lwork = NULL, job = job, info = 0L)
  r <- .tessvar_sized_call("dtplr", args, call, query = query)
  fit <- .tessvar_common(cmp$nobs, r$dres, r$xtab, r$gtab, ngrid, r$lnlim, r$info, FALSE)
  fit <- c(fit, list(m = m, d = d, ncov = ncov, nnull = r$ires[3L], nknot = K,
                     nsv = r$ires[1L], coefficients = r$coefs, beta = r$beta, points = kn,
                     knots = kn, block = block, y = y, call = call))
  class(fit) <- c("tessvar_tps_lowrank", "tessvar_tps")
  # The second pass over the blocks: fitted values, and the hat diagonal
  # with them when asked for.
  if (isTRUE(hat)) {
    fitted <- double(n); hd <- double(n)
    for (rows in .tessvar_blocks(n, block)) {
      nb <- length(rows)
      h <- .tessvar_fortran("dlrhd", list(
        xblk = .tessvar_design_block(basis, pts, covm, NULL, rows, call), ldx = nb, nb = nb,
        p = p, beta = r$beta, gfac = r$gfac, ldg = p, fit = double(nb), hatd = double(nb),
        info = 0L))
      .tessvar_report("dlrhd", h$info, call, .tessvar_rows_text(rows))
      fitted[rows] <- h$fit; hd[rows] <- h$hatd
    }
    fit$fitted.values <- fitted
    fit$hat <- hd
  } else {
    fit$fitted.values <- .tessvar_dpred_blocks(fit, pts, if (ncov) covm else NULL, block)
  }
  fit
}

# Values of a low-rank fit at the rows of newdata (default: the design
# points), read in blocks of the fit's block size.
predict.tessvar_tps_lowrank <- function(object, newdata, cov = NULL, ...) {
  .tessvar_check_fit(object)
  if (missing(newdata)) return(object$fitted.values)
  x <- .tessvar_matrix(newdata, "newdata")
  if (ncol(x) != object$d)
    stop("newdata has ", ncol(x), " columns, the fit ", object$d, " coordinates", call. = FALSE)
  if (nrow(x) == 0L) return(double(0))
  pcov <- .tessvar_newcols(cov, "cov", nrow(x), object$ncov)
  .tessvar_dpred_blocks(object, x, pcov, object$block)
}

print.tessvar_tps_lowrank <- function(x, ...) {
  .tessvar_check_fit(x)
  x$routine <- "dtplr"
  .tessvar_print(x, sprintf("Low-rank thin plate smoothing spline, order %d in %d dimension(s)",
                            x$m, x$d),
                 sprintf("%d observations, %d knots, %d null-space columns (%d covariates)",
                         x$n, x$nknot, x$nnull, x$ncov), ...)
}
