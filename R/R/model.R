# The formula interface: tps(response ~ x1 + x2, data, partial = ~ z) and the
# methods of the model object it returns.
#
# The coordinates of the spline are the terms of the formula's right-hand
# side, each one numeric column, found by name in data (and again by name in
# the newdata of predict()); partial terms are further linear terms fitted by
# the library's partial thin plate driver, which lets them differ among
# replicated design points.  Statistics derived from what the fit keeps:
#   EDF      = n - tr(I - A)          (effective degrees of freedom)
#   sigma^2  = RSS / tr(I - A)        (residual variance)
#   R^2      = 1 - RSS / sum((y - mean(y))^2)
#   se_i     = sqrt(sigma^2 * A_ii)   (Bayesian standard errors at the design
#                                      points, from the hat diagonal)

# The names of the monomials of degree < m in the coordinates `vars`, in the
# library's order: graded, and within a degree increasing index tuples
# (i1 <= i2 <= ... <= ig), written as x1^2*x2.
.tessvar_monomial_names <- function(vars, m) {
  d <- length(vars)
  out <- "(Intercept)"
  tuples <- list(integer(0))
  for (g in seq_len(m - 1L)) {
    nxt <- list()
    for (t in tuples) {
      from <- if (length(t)) t[length(t)] else 1L
      for (i in from:d) nxt[[length(nxt) + 1L]] <- c(t, i)
    }
    tuples <- nxt
    out <- c(out, vapply(tuples, function(t) {
      r <- rle(t)
      paste0(vars[r$values], ifelse(r$lengths > 1L, paste0("^", r$lengths), ""), collapse = "*")
    }, ""))
  }
  out
}

# The coordinates named by the terms `labels` in model frame `mf`, as a
# matrix with those names.
.tessvar_coordinates <- function(mf, labels, what) {
  cols <- lapply(labels, function(l) {
    v <- mf[[l]]
    if (is.matrix(v) && ncol(v) == 1L) v <- drop(v)
    if (!is.numeric(v) || !is.null(dim(v)))
      stop(what, ": the coordinate '", l, "' must be one numeric column",
           if (is.null(dim(v))) paste0(", not ", .tessvar_kind(v)), call. = FALSE)
    as.double(v)
  })
  matrix(unlist(cols), nrow(mf), length(labels), dimnames = list(NULL, labels))
}

# The columns of the partial terms at model frame `mf`: the model matrix of
# `pterms` without its intercept (the constant is in the spline's null space).
.tessvar_partial_matrix <- function(pterms, mf, contrasts = NULL) {
  X <- stats::model.matrix(pterms, mf, contrasts.arg = contrasts)
  keep <- colnames(X) != "(Intercept)"
  X[, keep, drop = FALSE]
}

# The knots of a formula fit: a count, a matrix whose columns are the
# coordinates in the formula's order, or a data frame in which the
# coordinates are found by name (as in the newdata of predict()).
.tessvar_formula_knots <- function(knots, labels) {
  if (!is.data.frame(knots)) return(knots)
  miss <- setdiff(all.vars(stats::reformulate(labels)), names(knots))
  if (length(miss))
    stop("knots has no column ", paste0("'", miss, "'", collapse = ", "),
         " (the fit has coordinates ", paste(labels, collapse = ", "), ")", call. = FALSE)
  kf <- stats::model.frame(stats::terms(stats::reformulate(labels)), knots,
                           na.action = stats::na.pass)
  .tessvar_coordinates(kf, labels, "knots")
}

# The values of the spline of a fit at the rows of the coordinate matrix x
# (no partial terms).
.tessvar_spline_values <- function(object, x) {
  if (inherits(object, "tessvar_tps_lowrank")) predict.tessvar_tps_lowrank(object, x)
  else predict.tessvar_tps(object, x)
}

# The partial fit of tessvar_ptps (the partial terms as extra covariates)
# keeping the posterior: the covariance of the unpenalized coefficients.
.tessvar_ptps_posterior <- function(X, y, m, Z, hat, ngrid, lnlim, minimal_path, call,
                                    weights = NULL, method = "gcv", threads = 0) {
  pts <- .tessvar_matrix(X, "x")
  Zm <- .tessvar_columns(Z, "extra")
  opts <- c(.tessvar_options(ngrid, lnlim, NULL, minimal_path, .tessvar_names(pts, NULL, Zm),
                             weights, method, threads),
            list(order = .tessvar_order(m), hat = isTRUE(hat), truncate = FALSE, posterior = TRUE))
  r <- .tessvar_call(tv_fit_ptps, call, pts, y, NULL, Zm, opts)
  r$pure_error <- NULL  # replicates are not collapsed into a pure-error sum
  .tessvar_fit(r, c("tessvar_ptps", "tessvar_tps"), "dptpss", y, call, opts$weights)
}

# Thin plate smoothing spline from a formula: see ?tps.
tps <- function(formula, data, partial = NULL, m = NULL, subset, na.action,
                replicates = TRUE, ngrid = tessvar_default_ngrid, lnlim = NULL,
                minimal_path = FALSE, knots = NULL, hat = is.null(knots),
                block = NULL, posterior = FALSE, weights = NULL,
                method = c("gcv", "reml", "ml"),
                knot_rule = c("density", "farthest_point"), seed = 0,
                progress = interactive(), threads = 0) {
  call <- match.call()
  method <- .tessvar_method(method)
  knot_rule <- .tessvar_knot_rule(knot_rule)
  seed <- .tessvar_seed(seed)
  if (missing(formula) || !inherits(formula, "formula") || length(formula) != 3L)
    stop("formula must be two-sided: response ~ x1 + x2 + ...", call. = FALSE)
  tt <- if (missing(data)) stats::terms(formula) else stats::terms(formula, data = data)
  slab <- attr(tt, "term.labels")
  if (length(slab) == 0L) stop("the formula names no coordinates", call. = FALSE)
  if (any(attr(tt, "order") != 1L))
    stop("the coordinates are given as x1 + x2 + ...; an interaction term is not a coordinate",
         call. = FALSE)
  plab <- character(0)
  if (!is.null(partial)) {
    if (!inherits(partial, "formula") || length(partial) != 2L)
      stop("partial must be a one-sided formula: ~ z1 + z2", call. = FALSE)
    plab <- attr(stats::terms(partial), "term.labels")
    if (length(plab) == 0L) stop("partial names no terms", call. = FALSE)
    if (length(intersect(plab, slab)))
      stop("'", intersect(plab, slab)[1L], "' is both a coordinate and a partial term", call. = FALSE)
  }
  # One model frame over the response, the coordinates, the partial terms
  # and the weights (evaluated in data, as lm takes them), so that subset
  # and na.action treat them together.
  fall <- stats::reformulate(c(slab, plab), response = formula[[2L]])
  environment(fall) <- environment(formula)
  mf <- match.call(expand.dots = FALSE)
  mf <- mf[c(1L, match(c("data", "subset", "weights", "na.action"), names(mf), 0L))]
  mf$formula <- fall
  mf$drop.unused.levels <- TRUE
  mf[[1L]] <- quote(stats::model.frame)
  mf <- eval(mf, parent.frame())
  # model.response(, "numeric") only warns about a factor and returns it,
  # and as.double() would then fit its level codes (or parse a character
  # column): the response is taken as it is and refused unless numeric.
  y <- stats::model.response(mf)
  if (is.null(y) || !is.null(dim(y))) stop("the response must be one numeric column", call. = FALSE)
  if (!is.numeric(y) && !is.logical(y))
    stop("the response '", deparse(formula[[2L]]), "' must be numeric, not ", .tessvar_kind(y),
         call. = FALSE)
  y <- as.double(y)
  w <- stats::model.weights(mf)
  if (!is.null(w)) {
    if (!is.numeric(w) || !is.null(dim(w)))
      stop("weights must be a numeric vector, not ", .tessvar_kind(w), call. = FALSE)
    w <- as.double(w)
  }
  X <- .tessvar_coordinates(mf, slab, "formula")
  pterms <- NULL; Z <- NULL; xlev <- NULL; contr <- NULL
  if (length(plab)) {
    pterms <- stats::terms(stats::reformulate(plab))
    Z <- .tessvar_partial_matrix(pterms, mf)
    if (ncol(Z) == 0L) stop("the partial terms give no columns", call. = FALSE)
    xlev <- stats::.getXlevels(pterms, mf)
    contr <- attr(Z, "contrasts")
  }
  # On knots the partial columns are covariates of the low-rank fit: it
  # keeps every observation as its own row, so they may differ among
  # replicates there too.
  if (!is.null(knots)) {
    fit <- tessvar_tps_lowrank(X, y, cov = Z, knots = .tessvar_formula_knots(knots, slab), m = m,
                               hat = hat, block = block, ngrid = ngrid, lnlim = lnlim,
                               minimal_path = minimal_path, weights = w, method = method,
                               knot_rule = knot_rule, seed = seed, progress = progress, threads = threads)
  } else if (length(plab) && isTRUE(posterior)) {
    fit <- .tessvar_ptps_posterior(X, y, m, Z, hat, ngrid, lnlim, minimal_path, call, w, method, threads)
  } else if (length(plab)) {
    fit <- tessvar_ptps(X, y, m = m, extra = Z, hat = hat, ngrid = ngrid, lnlim = lnlim,
                        minimal_path = minimal_path, weights = w, method = method, threads = threads)
  } else {
    fit <- tessvar_tps(X, y, m = m, replicates = replicates, hat = hat, ngrid = ngrid,
                       lnlim = lnlim, minimal_path = minimal_path, posterior = posterior,
                       weights = w, method = method, threads = threads)
  }
  fit$call <- call
  fit$coord_names <- slab
  fit$partial_names <- colnames(Z)
  fit$partial_terms <- pterms
  fit$xlevels <- xlev
  fit$contrasts <- contr
  fit$terms <- stats::terms(fall)
  fit$na.action <- attr(mf, "na.action")
  fit$x <- X
  fit$z <- Z
  fit$replicates <- if (is.null(Z)) isTRUE(replicates) else TRUE
  fit$edf <- fit$df
  class(fit) <- c("tps", class(fit))
  fit
}

# ---------------------------------------------------------------------------
# Methods
# ---------------------------------------------------------------------------

coef.tps <- function(object, ...) {
  .tessvar_check_fit(object)
  b <- object$coefficients
  mono <- .tessvar_monomial_names(object$coord_names, object$m)
  names(b) <- c(mono, object$partial_names,
                paste0("kernel", seq_len(length(b) - length(mono) - length(object$partial_names))))
  b
}

# The posterior covariance of the unpenalized coefficients (the monomials of
# the null space and the partial terms): the block of
# sigma^2 (X'X + n lambda S)^-1, sigma^2 = RSS / tr(I - A), the Bayesian
# covariance of the spline's Gaussian prior with flat priors on these
# coefficients (mgcv's Vp, what vcov() of a gam gives by default).  Kept by
# a fit made with posterior = TRUE, or on knots with hat = TRUE.
vcov.tps <- function(object, ...) {
  .tessvar_check_fit(object)
  v <- object$vcov
  if (is.null(v))
    stop(if (is.null(object$nknot))
           "the covariance of the coefficients needs the posterior: fit with posterior = TRUE"
         else "the covariance of the coefficients needs the hat factor: fit with hat = TRUE",
         call. = FALSE)
  nm <- names(coef(object))[seq_len(nrow(v))]
  dimnames(v) <- list(nm, nm)
  v
}

# Intervals for the unpenalized coefficients: estimate -/+ t se, t the
# quantile of Student's t on tr(I - A) degrees of freedom (the residual
# degrees of freedom of sigma^2), se from vcov().
confint.tps <- function(object, parm, level = 0.95, ...) {
  v <- vcov.tps(object)
  b <- coef(object)[rownames(v)]
  if (missing(parm)) parm <- names(b)
  else if (is.numeric(parm)) parm <- names(b)[parm]
  bad <- setdiff(parm, names(b))
  if (length(bad))
    stop("no unpenalized coefficient ", paste0("'", bad, "'", collapse = ", "), call. = FALSE)
  a <- (1 - level) / 2
  q <- stats::qt(1 - a, object$trace)
  se <- sqrt(diag(v))[parm]
  ci <- cbind(b[parm] - q * se, b[parm] + q * se)
  dimnames(ci) <- list(parm, paste(format(100 * c(a, 1 - a), trim = TRUE, scientific = FALSE,
                                          digits = 3), "%"))
  ci
}

fitted.tps <- function(object, type = c("response", "link"), ...) {
  match.arg(type)
  .tessvar_check_fit(object)
  stats::napredict(object$na.action, object$fitted.values)
}

residuals.tps <- function(object, type = c("response", "working", "pearson", "deviance"), ...)
  stats::naresid(object$na.action, .tessvar_residuals(object, match.arg(type)))

nobs.tps <- function(object, ...) .tessvar_check_fit(object)$n

deviance.tps <- function(object, ...) .tessvar_check_fit(object)$rss

# The values of the fit at the rows of newdata (default: the design points),
# the coordinates and partial terms taken from newdata by name.  Rows with a
# missing value get NA.  Standard errors: the posterior ones at any row of a
# fit made with posterior = TRUE (or on knots with hat = TRUE); else those
# of the design points, sqrt(sigma^2 A_ii), NA at a row of newdata that is
# not a design point.  A fit without the hat diagonal (hat = FALSE) has
# none at the design points.  interval = "confidence" gives fit, lwr, upr.
predict.tps <- function(object, newdata, se.fit = FALSE, interval = c("none", "confidence"),
                        level = 0.95, ...) {
  .tessvar_check_fit(object)
  interval <- match.arg(interval)
  anywhere <- (inherits(object, "tessvar_tps_lowrank") && !is.null(object$se)) ||
    isTRUE(object$posterior)
  if (interval != "none") {
    r <- predict.tps(object, newdata, se.fit = TRUE, ...)
    return(.tessvar_with_se(object, r$fit, r$se.fit, se.fit, interval, level))
  }
  if (se.fit && is.null(object$se))
    stop("standard errors need the hat diagonal: fit with hat = TRUE", call. = FALSE)
  if (missing(newdata) || is.null(newdata)) {
    fit <- stats::napredict(object$na.action, object$fitted.values)
    if (!se.fit) return(fit)
    return(list(fit = fit, se.fit = stats::napredict(object$na.action, object$se),
                df = object$trace, residual.scale = sqrt(object$sigma2)))
  }
  if (!is.data.frame(newdata) && !is.list(newdata))
    stop("newdata must be a data frame (its columns are matched by name)", call. = FALSE)
  newdata <- as.data.frame(newdata)
  need <- unique(c(all.vars(stats::reformulate(object$coord_names)),
                   if (!is.null(object$partial_terms)) all.vars(object$partial_terms)))
  miss <- setdiff(need, names(newdata))
  if (length(miss))
    stop("newdata has no column ", paste0("'", miss, "'", collapse = ", "),
         " (the fit has coordinates ", paste(object$coord_names, collapse = ", "), ")", call. = FALSE)
  sterms <- stats::terms(stats::reformulate(object$coord_names))
  nf <- stats::model.frame(sterms, newdata, na.action = stats::na.pass)
  X <- .tessvar_coordinates(nf, object$coord_names, "newdata")
  Z <- NULL
  if (!is.null(object$partial_terms)) {
    pf <- stats::model.frame(object$partial_terms, newdata, na.action = stats::na.pass,
                             xlev = object$xlevels)
    Z <- matrix(NA_real_, nrow(X), length(object$partial_names))
    ok <- stats::complete.cases(pf)
    if (any(ok))
      Z[ok, ] <- .tessvar_partial_matrix(object$partial_terms, pf[ok, , drop = FALSE],
                                         object$contrasts)
  }
  ok <- stats::complete.cases(cbind(X, Z))
  fit <- rep(NA_real_, nrow(X))
  if (any(ok)) {
    Xo <- X[ok, , drop = FALSE]
    fit[ok] <- if (is.null(Z)) .tessvar_spline_values(object, Xo)
               else if (inherits(object, "tessvar_tps_lowrank"))
                 predict.tessvar_tps_lowrank(object, Xo, cov = Z[ok, , drop = FALSE])
               else predict.tessvar_ptps(object, Xo, extra = Z[ok, , drop = FALSE])
  }
  names(fit) <- rownames(newdata)
  if (!se.fit) return(fit)
  if (anywhere) {
    se <- rep(NA_real_, nrow(X))
    if (any(ok)) {
      p <- if (inherits(object, "tessvar_tps_lowrank"))
        predict.tessvar_tps_lowrank(object, X[ok, , drop = FALSE], cov = if (!is.null(Z)) Z[ok, , drop = FALSE],
                                    se.fit = TRUE)
      else if (!is.null(Z))
        .tessvar_predict(object, "ptps", X[ok, , drop = FALSE], NULL, Z[ok, , drop = FALSE], se.fit = TRUE)
      else predict.tessvar_tps(object, X[ok, , drop = FALSE], se.fit = TRUE)
      se[ok] <- p$se.fit
    }
    names(se) <- names(fit)
    return(list(fit = fit, se.fit = se, df = object$trace, residual.scale = sqrt(object$sigma2)))
  }
  key <- function(a) do.call(paste, c(lapply(seq_len(ncol(a)), function(j) sprintf("%.17g", a[, j])),
                                      sep = " "))
  design <- cbind(object$x, object$z)
  se <- object$se[match(key(cbind(X, Z)), key(design))]
  se[!ok] <- NA_real_
  if (anyNA(se[ok]))
    warning("standard errors are given at the design points only: NA at ",
            sum(is.na(se[ok])), " other row(s) of newdata", call. = FALSE)
  names(se) <- names(fit)
  list(fit = fit, se.fit = se, df = object$trace, residual.scale = sqrt(object$sigma2))
}

# Where the kernel functions of a fit are centred.
.tessvar_basis_text <- function(x)
  if (is.null(x$nknot)) sprintf("at %d distinct points", x$nunique) else sprintf("on %d knots", x$nknot)

print.tps <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  .tessvar_check_fit(x)
  cat("Thin plate smoothing spline of order ", x$m, " in ", paste(x$coord_names, collapse = ", "),
      if (length(x$partial_names)) paste0(", partial terms ", paste(x$partial_names, collapse = ", ")),
      "\n", sep = "")
  cat("Call: "); print(x$call)
  cat(sprintf("%d observations%s %s; lambda %s, EDF %s, %s %s\n", x$n,
              if (is.null(x$weights)) "" else " (weighted)", .tessvar_basis_text(x),
              format(x$lambda, digits = digits), format(x$edf, digits = digits),
              .tessvar_criterion(x), format(x$gcv, digits = digits)))
  if (x$info != .tessvar$status[["ok"]])
    cat("warning ", x$info, ": ", tessvar_message(.tessvar_driver(x), x$info), "\n", sep = "")
  invisible(x)
}

# The summary table of the criterion search, each row labelled by what it
# holds: the GCV value at the chosen lambda, the limit of GCV as lambda -> 0,
# and, for lambda -> infinity, the residual mean square of the null-space fit
# Rinf/(N - k), which is not a GCV value.  No log10(n*lambda) is given for
# the limits, and the loss only when it was computed.
# With REML or ML the rows hold the likelihood at the chosen lambda, at the
# lower end of the search interval (it is infinite as lambda -> 0) and its
# limit as lambda -> infinity.
.tessvar_limit_table <- function(x) {
  s <- x$summary
  crit <- .tessvar_criterion(x)
  gcv <- crit == "GCV"
  tab <- data.frame(`log10(n*lambda)` = c(s[1L, 1L], NA, NA),
                    value = s[, 2L],
                    holds = if (gcv) c("GCV", "limit of GCV", "Rinf/(N - k), not GCV")
                            else c(crit, paste(crit, "at the lower end"), paste("limit of", crit)),
                    check.names = FALSE, stringsAsFactors = FALSE,
                    row.names = c("chosen", if (gcv) "lambda -> 0" else "lower end",
                                  "lambda -> inf"))
  if (ncol(x$grid) >= 3L) tab$loss <- s[, 3L]
  tab
}

# The unpenalized coefficients; with their covariance (a fit with the
# posterior) the table Estimate, Std. Error, t value, Pr(>|t|), t on
# tr(I - A) degrees of freedom.
.tessvar_coef_table <- function(object) {
  b <- coef(object)[seq_len(object$nnull)]
  if (is.null(object$vcov)) return(b)
  v <- vcov.tps(object)
  b <- b[rownames(v)]
  se <- sqrt(diag(v))
  t <- b / se
  cbind(Estimate = b, `Std. Error` = se, `t value` = t,
        `Pr(>|t|)` = 2 * stats::pt(-abs(t), object$trace))
}

summary.tps <- function(object, ...) {
  .tessvar_check_fit(object)
  pure <- if (is.null(object$pure_error) || !object$replicates) NA_real_ else object$pure_error
  structure(list(call = object$call, m = object$m, coord_names = object$coord_names,
                 partial_names = object$partial_names, n = object$n, nunique = object$nunique,
                 nknot = object$nknot,
                 lambda = object$lambda, log10_nlambda = object$log10_nlambda, edf = object$edf,
                 gcv = object$gcv, method = .tessvar_criterion(object),
                 weighted = !is.null(object$weights), sigma2 = object$sigma2, r.squared = object$r.squared,
                 rss = object$rss, pure_error = pure, penalty = object$penalty,
                 df.residual = object$trace, logLik = stats::logLik(object),
                 AIC = stats::AIC(object), BIC = stats::BIC(object),
                 coefficients = .tessvar_coef_table(object),
                 table = .tessvar_limit_table(object), grid = object$grid, info = object$info,
                 warning = if (object$info != .tessvar$status[["ok"]])
                   tessvar_message(.tessvar_driver(object), object$info)),
            class = "summary.tps")
}

print.summary.tps <- function(x, digits = max(3L, getOption("digits") - 3L), grid = FALSE, ...) {
  cat("Thin plate smoothing spline of order ", x$m, " in ", paste(x$coord_names, collapse = ", "),
      if (length(x$partial_names)) paste0(", partial terms ", paste(x$partial_names, collapse = ", ")),
      "\n", sep = "")
  cat("Call: "); print(x$call)
  f <- function(v) format(v, digits = digits)
  cat(if (is.null(x$nknot)) sprintf("Observations %d, distinct points %d\n", x$n, x$nunique)
      else sprintf("Observations %d, knots %d (low-rank fit)\n", x$n, x$nknot))
  cat(sprintf("lambda %s (log10(n*lambda) %s)\n", f(x$lambda), f(x$log10_nlambda)))
  crit <- if (is.null(x$method)) "GCV" else x$method
  if (isTRUE(x$weighted)) cat("Observation weights given (RSS, criterion and R^2 weighted)\n")
  cat(sprintf("EDF %s   %s %s   sigma^2 %s (sigma %s)   R^2 %s\n", f(x$edf), crit, f(x$gcv),
              f(x$sigma2), f(sqrt(x$sigma2)), f(x$r.squared)))
  cat(sprintf("RSS %s   penalty %s", f(x$rss), f(x$penalty)))
  if (!is.na(x$pure_error)) cat(sprintf("   pure-error SS %s", f(x$pure_error)))
  if (!is.null(x$logLik))
    cat(sprintf("\nlog-likelihood %s (df %s)   AIC %s   BIC %s   residual df %s",
                f(as.numeric(x$logLik)), f(attr(x$logLik, "df")), f(x$AIC), f(x$BIC),
                f(x$df.residual)))
  cat("\n\nUnpenalized coefficients:\n")
  if (is.matrix(x$coefficients)) {
    stats::printCoefmat(x$coefficients, digits = digits)
    cat(sprintf("(posterior standard errors; t on %s residual degrees of freedom)\n", f(x$df.residual)))
  } else {
    print(x$coefficients, digits = digits)
  }
  cat("\nCriterion search:\n")
  tab <- x$table
  out <- data.frame(lapply(tab, function(v) if (is.numeric(v)) ifelse(is.na(v), "", f(v)) else v),
                    check.names = FALSE, row.names = rownames(tab))
  print(out, right = FALSE)
  if (crit == "GCV")
    cat("(Rinf/(N - k): residual mean square of the fit by the null space alone, N the number of\n",
        " observations and k the number of unpenalized coefficients)\n", sep = "")
  else
    cat("(", crit, ": minus the log likelihood, sigma^2 profiled out, up to a constant)\n", sep = "")
  if (grid) { cat("\n", crit, " over the grid:\n", sep = ""); print(x$grid, digits = digits) }
  if (!is.null(x$warning)) cat("\nwarning ", x$info, ": ", x$warning, "\n", sep = "")
  invisible(x)
}

# Squared distance from each node of the grid gu x gv (as expand.grid orders
# them) to its nearest observation (u, v).  With more observations than
# `exact` (a low-rank fit of many rows) each is first moved to its nearest
# node, which changes a distance by at most half the diagonal of a grid
# cell, and the distinct nodes stand for them.
.tessvar_nearest2 <- function(u, v, gu, gv, exact = 10000L) {
  if (length(u) > exact) {
    snap <- function(a, g) if (length(g) > 1L && g[2L] > g[1L])
      g[pmin(pmax(round((a - g[1L]) / (g[2L] - g[1L])), 0), length(g) - 1L) + 1L] else a
    nodes <- unique(cbind(snap(u, gu), snap(v, gv)))
    u <- nodes[, 1L]; v <- nodes[, 2L]
  }
  cells <- as.matrix(expand.grid(gu, gv))
  vapply(seq_len(nrow(cells)), function(i) min((u - cells[i, 1L])^2 + (v - cells[i, 2L])^2), 0)
}

# The GCV curve; for one coordinate the fit with a band of pointwise
# Bayesian intervals fitted +- z * se at the design points; for two
# coordinates the fitted surface on equal scales, left out where the nearest
# observation is farther than `mask` (a tenth of the longer side of the
# data's box by default), with contour lines and the data points.
plot.tps <- function(x, which = if (length(x$partial_names)) "gcv" else
                       if (x$d == 1L) c("fit", "gcv") else if (x$d == 2L) c("surface", "gcv") else "gcv",
                     level = 0.95, mask = NULL, ...) {
  .tessvar_check_fit(x)
  which <- match.arg(which, c("fit", "surface", "gcv"), several.ok = TRUE)
  if ("surface" %in% which) {
    if (x$d != 2L || length(x$partial_names))
      stop("the surface is drawn for two coordinates without partial terms", call. = FALSE)
    u <- x$x[, 1L]; v <- x$x[, 2L]
    side <- max(diff(range(u)), diff(range(v)))
    if (is.null(mask)) mask <- side / 10
    gu <- seq(min(u), max(u), length.out = 100L); gv <- seq(min(v), max(v), length.out = 100L)
    cells <- as.matrix(expand.grid(gu, gv))
    colnames(cells) <- x$coord_names
    z <- .tessvar_spline_values(x, cells)
    near <- .tessvar_nearest2(u, v, gu, gv)
    if (mask > 0) z[near > mask^2] <- NA
    z <- matrix(z, length(gu), length(gv))
    # The surface beside its colour key: a strip of the same colours, its
    # axis in the fitted values.
    cols <- grDevices::hcl.colors(64, "viridis")
    zr <- range(z, finite = TRUE)
    breaks <- seq(zr[1L], zr[2L], length.out = length(cols) + 1L)
    op <- graphics::par(no.readonly = TRUE)
    on.exit(graphics::par(op), add = TRUE)
    graphics::layout(matrix(1:2, 1L), widths = c(6, 1))
    graphics::par(mar = c(5, 4, 4, 1) + 0.1)
    graphics::image(gu, gv, z, asp = 1, xlab = x$coord_names[1L], ylab = x$coord_names[2L],
                    col = cols, breaks = breaks,
                    main = sprintf("Fitted %s (left out farther than %.3g from the data)",
                                   deparse(x$terms[[2L]]), mask), ...)
    graphics::contour(gu, gv, z, add = TRUE, col = "grey20")
    graphics::points(u, v, pch = 20, cex = 0.4)
    graphics::par(mar = c(5, 0.5, 4, 4) + 0.1)
    mids <- (breaks[-1L] + breaks[-length(breaks)]) / 2
    graphics::image(1, mids, matrix(mids, 1L), col = cols, breaks = breaks, axes = FALSE,
                    xlab = "", ylab = "")
    graphics::axis(4, las = 1)
    graphics::box()
    graphics::mtext(deparse(x$terms[[2L]]), side = 3, line = 0.5, cex = 0.9)
    graphics::par(op)
    graphics::layout(1)
  }
  if ("fit" %in% which) {
    if (x$d != 1L || length(x$partial_names))
      stop("the fit is drawn for one coordinate without partial terms", call. = FALSE)
    xs <- x$x[, 1L]; o <- order(xs)
    # Without the hat diagonal (hat = FALSE) the fit has no band.
    z <- stats::qnorm(1 - (1 - level) / 2)
    lo <- x$fitted.values - z * x$se; hi <- x$fitted.values + z * x$se
    graphics::plot(xs, x$y, xlab = x$coord_names, ylab = deparse(x$terms[[2L]]),
                   ylim = range(x$y, lo, hi), pch = 20, col = "grey40",
                   main = if (is.null(x$se)) "Fit" else sprintf("Fit with %g%% Bayesian intervals", 100 * level),
                   ...)
    if (!is.null(x$se))
      graphics::polygon(c(xs[o], rev(xs[o])), c(lo[o], rev(hi[o])),
                        col = grDevices::adjustcolor("steelblue", 0.3), border = NA)
    grid <- seq(min(xs), max(xs), length.out = 200L)
    graphics::lines(grid, .tessvar_spline_values(x, matrix(grid)), lwd = 2)
  }
  if ("gcv" %in% which) .tessvar_plot(x, NULL, "thin plate fit", ...)
  invisible(x)
}
