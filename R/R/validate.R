# Checking a fit object before its arrays are used.
#
# A fit is an ordinary list, and one read back with readRDS() (or built by
# hand) may have been changed: the methods take the sizes they pass to the
# library (npts, ncoef, order, ...) from the arrays and fields of the object,
# so an array shorter than its sizes say would be read beyond its end by the
# library, and a value that is not a number would be turned into NA or
# garbage.  .tessvar_check_fit() checks, before any library call, that the
# object is what the fitting function returned as far as its structure goes:
#   - its class is one the package gives its fits;
#   - every size (n, d, m, ncov, nextra, nnull, nunique, nknot, block, ...) is
#     one whole number in the range of the library's 32-bit integers, the
#     order in 1..TESSVAR_MAX_ORDER with 2m > d;
#   - every array is of type double, vectors without dimensions and matrices
#     with two, with the lengths and dimensions those sizes give (the number
#     of coefficients M + ncov + nextra + nunique, M the number of monomials
#     of degree < m in d variables, and so on);
#   - the arrays the predictions are computed from (points, knots,
#     coefficients, beta) and the data the methods return (y, fitted values,
#     hat diagonal, coordinates) are finite;
#   - for a formula fit (class "tps") the fields of the formula interface
#     agree with those sizes too.
# What it cannot check is that the numbers are those of a fit of some data:
# a consistent object is taken for what it says it is.

# The classes of the fits, with their kinds.
.tessvar_fit_classes <- list(
  tps = "tessvar_tps",
  ptps = c("tessvar_ptps", "tessvar_tps"),
  lowrank = c("tessvar_tps_lowrank", "tessvar_tps"),
  snsm = "tessvar_snsm")

# The number of monomials of degree < m in d variables (the polynomial part
# of a thin plate fit of order m), as the library counts them.
.tessvar_mono_count <- function(m, d) choose(m + d - 1, d)

# Stops for `field` of the fit of kind `what`: a condition of class
# "tessvar_invalid_fit" with the field's name.
.tessvar_bad_field <- function(what, field, ...) {
  stop(structure(class = c("tessvar_invalid_fit", "error", "condition"),
                 list(message = paste0("not a valid ", what, " fit: field '", field, "' ", ...),
                      call = NULL, field = field)))
}

.tessvar_describe <- function(v) {
  if (is.null(v)) return("missing")
  dims <- if (is.null(dim(v))) sprintf("length %d", length(v))
          else paste0("dimensions ", paste(dim(v), collapse = " x "))
  sprintf("of type %s and %s", typeof(v), dims)
}

# The kind of fit `object` is ("tps", "ptps", "lowrank" or "snsm") and
# whether it is a formula fit (class "tps" before the kind's classes); NULL
# when its class is none of these.  Classes a caller has put in front are
# allowed.
.tessvar_fit_kind <- function(object) {
  cl <- class(object)
  # The partial and low-rank classes end in "tessvar_tps" too: tried first.
  for (kind in c("ptps", "lowrank", "tps", "snsm")) {
    want <- .tessvar_fit_classes[[kind]]
    nc <- length(cl); nw <- length(want)
    if (nc < nw || !identical(cl[(nc - nw + 1L):nc], want)) next
    head <- cl[seq_len(nc - nw)]
    formula <- "tps" %in% head
    if (any(startsWith(head, "tessvar_")) || sum(head == "tps") > 1L ||
          (formula && (kind == "snsm" || head[length(head)] != "tps")))
      return(NULL)
    return(list(kind = kind, formula = formula))
  }
  NULL
}

# Checks `object` (see above) and returns it invisibly; `what` names it in
# the messages.
.tessvar_check_fit <- function(object, what = NULL) {
  k <- .tessvar_fit_kind(object)
  if (is.null(what))
    what <- if (is.null(k)) "tessvar" else if (k$formula) "tps" else .tessvar_fit_classes[[k$kind]][1L]
  if (!is.list(object) || is.data.frame(object))
    stop(structure(class = c("tessvar_invalid_fit", "error", "condition"),
                   list(message = paste0("not a valid ", what, " fit: it is ",
                                         if (is.data.frame(object)) "a data frame"
                                         else paste("of type", typeof(object)), ", not a list"),
                        call = NULL, field = "class")))
  if (is.null(k))
    stop(structure(class = c("tessvar_invalid_fit", "error", "condition"),
                   list(message = paste0("not a valid ", what, " fit: field 'class' is ",
                                         paste(class(object), collapse = "/"),
                                         ", not one of the classes of tessvar's fits"),
                        call = NULL, field = "class")))
  bad <- function(field, ...) .tessvar_bad_field(what, field, ...)

  # A size: one whole number in lo..hi.
  size <- function(field, lo = 0, hi = .tessvar_int_max) {
    v <- object[[field]]
    if (!(is.integer(v) || is.double(v)) || length(v) != 1L || !is.null(dim(v)))
      bad(field, "must be one whole number, not ", .tessvar_describe(v))
    if (!is.finite(v) || v != round(v)) bad(field, "must be a whole number, not ", format(v))
    if (v < lo || v > hi) bad(field, "is ", format(v), ", outside ", lo, "..", hi)
    as.integer(v)
  }
  # A number (a statistic: it may be NA or infinite).
  number <- function(field) {
    v <- object[[field]]
    if (!(is.integer(v) || is.double(v)) || length(v) != 1L || !is.null(dim(v)))
      bad(field, "must be one number, not ", .tessvar_describe(v))
  }
  finite <- function(field, v) {
    if (!all(is.finite(v))) {
      i <- which(!is.finite(v))[1L]
      bad(field, "holds a value that is not finite (", format(v[i]), ") at element ", i)
    }
  }
  # A double vector of length len (NULL: any length; null = TRUE: the field
  # may be absent).
  dvec <- function(field, len = NULL, fin = TRUE, null = FALSE, min_len = 0L) {
    v <- object[[field]]
    if (is.null(v) && null) return(NULL)
    if (!is.double(v) || !is.null(dim(v)) || is.object(v))
      bad(field, "must be a vector of type double, not ", .tessvar_describe(v))
    if (!is.null(len) && length(v) != len)
      bad(field, "has length ", length(v), ", expected ", len)
    if (length(v) < min_len) bad(field, "has length ", length(v), ", expected at least ", min_len)
    if (fin) finite(field, v)
    v
  }
  # A double matrix of nr x nc (NULL: any).
  dmat <- function(field, nr = NULL, nc = NULL, fin = TRUE, null = FALSE) {
    v <- object[[field]]
    if (is.null(v) && null) return(NULL)
    if (!is.double(v) || !is.matrix(v) || is.object(v))
      bad(field, "must be a matrix of type double, not ", .tessvar_describe(v))
    if ((!is.null(nr) && nrow(v) != nr) || (!is.null(nc) && ncol(v) != nc))
      bad(field, "has dimensions ", nrow(v), " x ", ncol(v), ", expected ",
          if (is.null(nr)) "any" else nr, " x ", if (is.null(nc)) "any" else nc)
    if (fin) finite(field, v)
    v
  }
  # A length or a size that other sizes give, said with its terms.
  expect <- function(field, v, len, how) {
    if (length(v) != len) bad(field, "has length ", length(v), ", expected ", len, " (", how, ")")
  }
  # The unpenalized coefficients: the monomials of the order, the
  # covariates and (partial fit) the extra covariates.
  null_space <- function(nnull, M, ncov, nextra) {
    want <- M + ncov + nextra
    if (nnull != want)
      bad("nnull", "is ", nnull, ", but the order m = ", m, " in d = ", d, " dimensions has ", M,
          " monomials, which with ncov = ", ncov,
          if (k$kind == "ptps") paste0(" and nextra = ", nextra), " make ", want,
          ": the fields m, d, ncov", if (k$kind == "ptps") ", nextra", " and nnull disagree")
  }

  n <- size("n", 1)
  for (f in c("lambda", "penalty", "rss", "trace", "df", "gcv", "log10_nlambda")) number(f)
  size("info", -.tessvar_int_max, .tessvar_int_max)
  dmat("summary", 3L, 3L, fin = FALSE)
  g <- dmat("grid", fin = FALSE)
  if (!ncol(g) %in% 2:3) bad("grid", "has ", ncol(g), " columns, expected 2 or 3")
  dvec("lnlim", 2L, fin = FALSE)
  dvec("y", n)
  dvec("fitted.values", n)
  dvec("hat", n, null = TRUE)

  if (k$kind == "snsm") {
    p <- length(dvec("coefficients", min_len = 1L))
    size("nnsp", 0, p)
    nsv <- size("nsv", 0, p)
    dvec("sv", nsv, fin = FALSE)
    number("trunc_ratio")
    return(invisible(object))
  }

  m <- size("m", 1, tessvar_constants[["TESSVAR_MAX_ORDER"]])
  d <- size("d", 1)
  if (2 * m <= d) bad("m", "is ", m, ": the order of a fit in ", d, " dimensions has 2m > d")
  M <- .tessvar_mono_count(m, d)
  ncov <- size("ncov")
  nextra <- if (k$kind == "ptps") size("nextra") else 0L
  nnull <- size("nnull")
  if (k$kind == "lowrank") {
    K <- size("nknot", 1)
    size("block", 1)
    size("nsv", 0, K + ncov)
    null_space(nnull, M, ncov, 0L)
    dmat("points", K, d)
    dmat("knots", K, d)
    coefs <- dvec("coefficients")
    expect("coefficients", coefs, M + ncov + K,
           sprintf("%g monomials + ncov %d + nknot %d", M, ncov, K))
    expect("beta", dvec("beta"), K + ncov, sprintf("nknot %d + ncov %d", K, ncov))
    npts <- K
  } else {
    u <- size("nunique", 1, n)
    null_space(nnull, M, ncov, nextra)
    dmat("points", u, d)
    coefs <- dvec("coefficients")
    expect("coefficients", coefs, nnull + u, sprintf("nnull %d + nunique %d", nnull, u))
    if (k$kind == "tps") {
      dmat("cov_points", u, ncov)
      number("pure_error")
      dvec("sv", fin = FALSE)
    } else {
      nsv <- size("nsv", 0, u + nnull)
      dvec("sv", nsv, fin = FALSE)
    }
    npts <- u
  }
  if (length(object$sv) > npts + nnull)
    bad("sv", "has length ", length(object$sv), ", more than the ", npts + nnull, " coefficients")

  if (k$formula) {
    cn <- object$coord_names
    if (!is.character(cn) || length(cn) != d || anyNA(cn) || !is.null(dim(cn)))
      bad("coord_names", "must be ", d, " names of coordinates, not ", .tessvar_describe(cn))
    dmat("x", n, d)
    z <- dmat("z", n, NULL, null = TRUE)
    np <- if (is.null(z)) 0L else ncol(z)
    # The partial columns are the extra covariates of the partial fit and
    # the covariates of the low-rank fit; the full-rank fit of a formula has
    # neither.
    want <- switch(k$kind, ptps = nextra, lowrank = ncov, tps = ncov)
    if (np != want || (k$kind != "lowrank" && ncov != 0L))
      bad("z", "has ", np, " columns, the fit ",
          switch(k$kind, ptps = sprintf("%d extra covariates and %d covariates", nextra, ncov),
                 sprintf("%d covariates", ncov)))
    pn <- object$partial_names
    if (!(is.null(pn) && np == 0L) &&
          (!is.character(pn) || length(pn) != np || anyNA(pn) || !is.null(dim(pn))))
      bad("partial_names", "must be the ", np, " names of the columns of z, not ",
          .tessvar_describe(pn))
    if (is.null(object$partial_terms) != (np == 0L) ||
          (!is.null(object$partial_terms) && !inherits(object$partial_terms, "terms")))
      bad("partial_terms", "must be the terms of the partial formula when z has columns, else NULL")
    if (!inherits(object$terms, "terms") || length(object$terms) != 3L)
      bad("terms", "must be the terms of a two-sided formula")
    xl <- object$xlevels
    if (!is.null(xl) && (!is.list(xl) || !all(vapply(xl, is.character, TRUE))))
      bad("xlevels", "must be a list of character vectors of factor levels")
    if (!is.null(object$contrasts) && !is.list(object$contrasts))
      bad("contrasts", "must be a list")
    na <- object$na.action
    if (!is.null(na)) {
      if (!(is.integer(na) || is.double(na)) || !inherits(na, c("omit", "exclude")) ||
            !all(is.finite(na)) || any(na != round(na)) || any(na < 1) ||
            any(na > n + length(na)) || anyDuplicated(unclass(na)))
        bad("na.action", "must be the distinct rows (1..", n, " + their number) left out, ",
            "of class omit or exclude")
    }
    r <- object$replicates
    if (!is.logical(r) || length(r) != 1L || is.na(r)) bad("replicates", "must be TRUE or FALSE")
    for (f in c("edf", "sigma2", "r.squared")) number(f)
    dvec("se", n, fin = FALSE, null = TRUE)
    if (is.null(object$hat) != is.null(object$se))
      bad("se", if (is.null(object$se)) "is missing although the fit has the hat diagonal"
                else "is given although the fit has no hat diagonal")
  }
  invisible(object)
}
