# Checking a fit object before a method uses it.
#
# A fit is an ordinary list, and one read back with readRDS() (or built by
# hand) may have been changed.  What predictions read (the order, the design
# points or knots, the coefficients, the names) comes from the saved state
# of the C++ interface the object keeps in `state`, whose reading checks
# every field and names the first that does not fit.  What R's own methods
# read from the list is checked here: the class, the state's type, and the
# response, fitted values, hat diagonal and standard errors against the
# number of observations, with, for a formula fit, the fields of the formula
# interface.

# The classes of the fits, with their kinds.
.tessvar_fit_classes <- list(
  tps = "tessvar_tps",
  ptps = c("tessvar_ptps", "tessvar_tps"),
  lowrank = c("tessvar_tps_lowrank", "tessvar_tps"),
  snsm = "tessvar_snsm")

.tessvar_invalid <- function(what, field, ...)
  stop(structure(class = c("tessvar_invalid_fit", "error", "condition"),
                 list(message = paste0("not a valid ", what, " fit: field '", field, "' ", ...),
                      call = NULL, field = field)))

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

# Checks `object` (see above) and returns it invisibly.
.tessvar_check_fit <- function(object) {
  k <- .tessvar_fit_kind(object)
  what <- if (is.null(k)) "tessvar" else if (k$formula) "tps" else .tessvar_fit_classes[[k$kind]][1L]
  bad <- function(field, ...) .tessvar_invalid(what, field, ...)
  if (!is.list(object) || is.data.frame(object))
    bad("class", "is ", if (is.data.frame(object)) "a data frame" else paste("of type", typeof(object)),
        ", not a list")
  if (is.null(k))
    bad("class", "is ", paste(class(object), collapse = "/"), ", not one of the classes of tessvar's fits")
  if (!is.raw(object$state) || !is.null(dim(object$state)))
    bad("state", "must be the saved state of the fit (a raw vector), not ", .tessvar_describe(object$state))
  n <- object$n
  if (!(is.integer(n) || is.double(n)) || length(n) != 1L || !is.finite(n) || n < 1 || n != round(n))
    bad("n", "must be one whole number of observations, not ", .tessvar_describe(n))
  dvec <- function(field, null = FALSE, fin = TRUE) {
    v <- object[[field]]
    if (is.null(v) && null) return(invisible())
    if (!is.double(v) || !is.null(dim(v)) || is.object(v))
      bad(field, "must be a vector of type double, not ", .tessvar_describe(v))
    if (length(v) != n) bad(field, "has length ", length(v), ", expected n = ", n)
    if (fin && !all(is.finite(v))) {
      i <- which(!is.finite(v))[1L]
      bad(field, "holds a value that is not finite (", format(v[i]), ") at element ", i)
    }
  }
  dvec("y")
  dvec("fitted.values")
  dvec("hat", null = TRUE)
  dvec("se", null = TRUE, fin = FALSE)
  if (is.null(object$hat) != is.null(object$se))
    bad("se", if (is.null(object$se)) "is missing although the fit has the hat diagonal"
              else "is given although the fit has no hat diagonal")
  if (!is.numeric(object$info) || length(object$info) != 1L) bad("info", "must be one status code")
  g <- object$grid
  if (!is.double(g) || !is.matrix(g) || !ncol(g) %in% 2:3)
    bad("grid", "must be a matrix of 2 or 3 columns, not ", .tessvar_describe(g))
  if (k$formula) {
    d <- object$d
    cn <- object$coord_names
    if (!is.character(cn) || length(cn) != d || anyNA(cn) || !is.null(dim(cn)))
      bad("coord_names", "must be ", d, " names of coordinates, not ", .tessvar_describe(cn))
    x <- object$x
    if (!is.double(x) || !is.matrix(x) || nrow(x) != n || ncol(x) != d)
      bad("x", "must be the ", n, " x ", d, " matrix of coordinates, not ", .tessvar_describe(x))
    z <- object$z
    np <- if (is.null(z)) 0L else if (is.matrix(z) && is.double(z) && nrow(z) == n) ncol(z) else
      bad("z", "must be the matrix of partial columns (", n, " rows), not ", .tessvar_describe(z))
    want <- switch(k$kind, ptps = object$nextra, lowrank = object$ncov, tps = 0L)
    if (!identical(as.integer(np), as.integer(want)))
      bad("z", "has ", np, " columns, the fit ", want, " partial columns")
    pn <- object$partial_names
    if (!(is.null(pn) && np == 0L) &&
          (!is.character(pn) || length(pn) != np || anyNA(pn) || !is.null(dim(pn))))
      bad("partial_names", "must be the ", np, " names of the columns of z, not ", .tessvar_describe(pn))
    if (is.null(object$partial_terms) != (np == 0L) ||
          (!is.null(object$partial_terms) && !inherits(object$partial_terms, "terms")))
      bad("partial_terms", "must be the terms of the partial formula when z has columns, else NULL")
    if (!inherits(object$terms, "terms") || length(object$terms) != 3L)
      bad("terms", "must be the terms of a two-sided formula")
    na <- object$na.action
    if (!is.null(na)) {
      if (!(is.integer(na) || is.double(na)) || !inherits(na, c("omit", "exclude")) ||
            !all(is.finite(na)) || any(na != round(na)) || any(na < 1) ||
            any(na > n + length(na)) || anyDuplicated(unclass(na)))
        bad("na.action", "must be the distinct rows (1..", n, " + their number) left out, ",
            "of class omit or exclude")
    }
  }
  invisible(object)
}
