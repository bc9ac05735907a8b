# Low-rank thin plate smoothing splines on knots.
#
# With K knots z the spline is restricted to the kernel functions at the
# knots: f(x) = T(x) delta + cov(x) gamma + E(x, z) c with T(z)'c = 0.  The
# interface reads the rows in blocks of `block` from the points held in
# memory and folds each block into one triangular factor of p + 1 columns,
# p = K + ncov, from which lambda is chosen by GCV over all the
# observations: nothing of n by K is ever formed.  With every distinct
# design point a knot the fit is the full-rank fit of tessvar_tps().

.tessvar_knot_rules <- c("density", "farthest_point")

# The rule that chooses a count of knots, by name (the default argument,
# both names, is the first).
.tessvar_knot_rule <- function(knot_rule) {
  if (identical(knot_rule, .tessvar_knot_rules)) return(knot_rule[1L])
  if (!is.character(knot_rule) || length(knot_rule) != 1L || is.na(knot_rule) ||
      !knot_rule %in% .tessvar_knot_rules)
    stop("knot_rule must be \"density\" or \"farthest_point\", not ",
         if (is.character(knot_rule) && length(knot_rule) == 1L) paste0("\"", knot_rule, "\"")
         else .tessvar_kind(knot_rule), call. = FALSE)
  knot_rule
}

# The seed of the density rule's sample: a whole number 0 <= seed < 2^53,
# which a double holds exactly (the interface's seeds are 64-bit).
.tessvar_seed <- function(seed) {
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) || seed != round(seed) ||
      seed < 0 || seed >= 2^53)
    stop("seed must be a whole number 0 <= seed < 2^53", call. = FALSE)
  as.double(seed)
}

.tessvar_knot_options <- function(knot_rule, seed)
  list(knot_rule = .tessvar_knot_rule(knot_rule), seed = .tessvar_seed(seed))

# The knots a low-rank fit asking for `knots` gets from the points x: see
# ?tessvar_choose_knots.
tessvar_choose_knots <- function(x, knots, knot_rule = c("density", "farthest_point"), seed = 0) {
  call <- match.call()
  pts <- .tessvar_matrix(x, "x")
  k <- .tessvar_call(tv_choose_knots, call, pts, .tessvar_int(knots, "knots"),
                     .tessvar_knot_options(knot_rule, seed))
  if (!is.null(colnames(pts))) colnames(k) <- colnames(pts)
  k
}

# Low-rank thin plate smoothing spline of order m on K knots: see
# ?tessvar_tps_lowrank.  knots: a count (NULL: the interface's default),
# chosen by knot_rule and seed, or a matrix (data frame) of knots.
tessvar_tps_lowrank <- function(x, y, cov = NULL, knots = NULL, m = NULL,
                                hat = FALSE, block = NULL,
                                ngrid = tessvar_default_ngrid, lnlim = NULL,
                                minimal_path = FALSE, weights = NULL,
                                method = c("gcv", "reml", "ml"),
                                knot_rule = c("density", "farthest_point"), seed = 0,
                                progress = interactive(), threads = 0) {
  call <- match.call()
  pts <- .tessvar_matrix(x, "x")
  y <- .tessvar_vector(y, "y")
  covm <- .tessvar_columns(cov, "cov")
  count <- is.null(knots) || (is.null(dim(knots)) && !is.data.frame(knots) && length(knots) == 1L)
  kn <- if (count) NULL else .tessvar_matrix(knots, "knots")
  opts <- c(.tessvar_options(ngrid, lnlim, NULL, minimal_path, .tessvar_names(pts, covm),
                             weights, method, threads),
            list(order = .tessvar_order(m), hat = isTRUE(hat),
                 block = if (is.null(block)) .tessvar$defaults$block else .tessvar_int(block, "block"),
                 nknot = if (is.null(knots)) .tessvar$defaults$knots
                         else if (count) .tessvar_int(knots, "knots") else 0L,
                 progress = isTRUE(progress)),
            .tessvar_knot_options(knot_rule, seed))
  r <- .tessvar_call(tv_fit_lowrank, call, pts, y, covm, kn, opts)
  r$block <- opts$block
  r$points <- r$knots
  .tessvar_fit(r, c("tessvar_tps_lowrank", "tessvar_tps"), "dtplr", y, call, opts$weights)
}

# Values of a low-rank fit at the rows of newdata (default: the design
# points).
predict.tessvar_tps_lowrank <- function(object, newdata, cov = NULL, se.fit = FALSE,
                                        interval = c("none", "confidence"), level = 0.95, ...) {
  .tessvar_check_fit(object)
  interval <- match.arg(interval)
  if (missing(newdata)) {
    if (!isTRUE(se.fit) && interval == "none") return(object$fitted.values)
    if (is.null(object$se)) stop("standard errors need the hat factor: fit with hat = TRUE", call. = FALSE)
    return(.tessvar_with_se(object, object$fitted.values, object$se, se.fit, interval, level))
  }
  .tessvar_predict(object, "lowrank", .tessvar_matrix(newdata, "newdata"), .tessvar_columns(cov, "cov"),
                   se.fit = se.fit, interval = interval, level = level)
}

print.tessvar_tps_lowrank <- function(x, ...) {
  .tessvar_check_fit(x)
  .tessvar_print(x, sprintf("Low-rank thin plate smoothing spline, order %d in %d dimension(s)",
                            x$m, x$d),
                 sprintf("%d observations, %d knots, %d null-space columns (%d covariates)",
                         x$n, x$nknot, x$nnull, x$ncov), ...)
}
