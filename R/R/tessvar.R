# R package of libtessvar: thin plate, partial thin plate and semi-norm
# smoothing fits with the smoothing parameter chosen by generalized
# cross-validation, and prediction from them.  The formula interface and
# the model methods (tps(), summary(), predict(), ...) are in model.R, the
# low-rank fits in lowrank.R; this file holds the calls of the library's
# C++ interface (src/, through .Call) and what R does around them: data
# as the caller holds it turned into double vectors and matrices (passed
# to the library as they are, without a copy), the library's failures
# signalled as R conditions, printing and plotting.
#
# The defaults (grid, order, knots, block), the checks of the arguments
# beyond their R types, the message sentences, the status codes, the
# matching of prediction data by column name and the saved form of a fit
# are the C++ interface's: the same for every host of the library.
#
# Errors of the library are signalled with stop() as conditions of class
# "tessvar_error" (fields routine, code, sentence); inputs the interface
# refuses before any library call, and saved states it cannot read, as
# plain errors with its sentence; memory the computation cannot have as an
# error saying so.  Warnings of the library come with warning() as class
# "tessvar_warning".

.tessvar <- new.env(parent = emptyenv())

.tessvar_int_max <- .Machine$integer.max

# The interface's defaults and status codes, read once when the package is
# loaded; tessvar_default_ngrid is the grid size of every fit.
tessvar_default_ngrid <- NULL

.onLoad <- function(libname, pkgname) {
  .tessvar$defaults <- .Call(tv_defaults)
  .tessvar$status <- .Call(tv_status)
  ns <- environment(sys.function())
  assign("tessvar_default_ngrid", .tessvar$defaults$grid, envir = ns)
}

# The order m of a thin plate fit in d dimensions when the caller gives none.
tessvar_default_order <- function(d) .Call(tv_default_order, .tessvar_int(d, "d"))

# The status codes the package acts on, by name.
tessvar_status <- function() .tessvar$status

# The sentence of the library's message table for status `code` of `routine`.
tessvar_message <- function(routine, code) {
  if (!is.character(routine) || length(routine) != 1L || is.na(routine))
    stop("routine must be one name", call. = FALSE)
  .Call(tv_message, routine, .tessvar_int(code, "code"))
}

# ---------------------------------------------------------------------------
# Calls of the interface
# ---------------------------------------------------------------------------

# Runs .Call(entry, ...); a failure the C++ side caught (a list of class
# "tessvar_failure") is signalled here, for `call`.
.tessvar_call <- function(entry, call, ...) {
  r <- .Call(entry, ...)
  if (inherits(r, "tessvar_failure")) .tessvar_fail(r, call)
  r
}

.tessvar_fail <- function(f, call) {
  if (identical(f$kind, "library"))
    stop(structure(class = c("tessvar_error", "error", "condition"),
                   list(message = sprintf("%s failed with code %d: %s", f$routine, f$code, f$sentence),
                        call = call, routine = f$routine, code = f$code, sentence = f$sentence)))
  if (identical(f$kind, "memory"))
    stop(structure(class = c("tessvar_memory_error", "error", "condition"),
                   list(message = paste("out of memory:", f$sentence), call = call)))
  stop(simpleError(f$sentence, call))
}

# The library's warning of a fit (code < 0), as a condition of class
# "tessvar_warning".
.tessvar_warn <- function(routine, w, call) {
  if (w$code == .tessvar$status[["ok"]]) return(invisible())
  warning(structure(class = c("tessvar_warning", "warning", "condition"),
                    list(message = sprintf("%s warning %d: %s", routine, w$code, w$sentence),
                         call = call, routine = routine, code = w$code, sentence = w$sentence)))
}

# A fit as the interface returned it, made the R object of class `class`:
# the response and the call added, the coordinates' names put on the
# design points, the library's warning given.
.tessvar_fit <- function(r, class, routine, y, call, weights = NULL) {
  w <- r$warning
  r$warning <- NULL
  r$info <- w$code
  if (!is.null(r$points) && length(r$names$points)) colnames(r$points) <- r$names$points
  if (!is.null(r$knots) && length(r$names$points)) colnames(r$knots) <- r$names$points
  r$y <- y
  r$call <- call
  if (!is.null(weights)) r$weights <- weights
  fit <- structure(r, class = class)
  .tessvar_warn(routine, w, call)
  fit
}

# The routine of the library whose status codes a fit reports.
.tessvar_driver <- function(x) {
  if (inherits(x, "tessvar_tps_lowrank")) "dtplr"
  else if (inherits(x, "tessvar_ptps")) "dptpss"
  else if (inherits(x, "tessvar_snsm")) "dsnsm"
  else "dtpss"
}

# Options every fit shares, as the interface reads them.  The weights are
# checked by the fit, which names the first row it refuses.
.tessvar_options <- function(ngrid, lnlim, truth, minimal_path, names, weights = NULL,
                             method = "gcv", threads = 0) {
  list(grid = .tessvar_int(ngrid, "ngrid"), lnlim = .tessvar_lnlim(lnlim),
       truth = if (is.null(truth)) NULL else .tessvar_vector(truth, "truth"),
       minimal_path = isTRUE(minimal_path), names = names,
       weights = if (is.null(weights)) NULL else .tessvar_vector(weights, "weights"),
       method = .tessvar_method(method), threads = .tessvar_int(threads, "threads"))
}

# The criterion that chooses lambda, by name.
.tessvar_method <- function(method) {
  if (!is.character(method) || length(method) < 1L || is.na(method[1L]))
    stop("method must be one of \"gcv\", \"reml\", \"ml\"", call. = FALSE)
  if (length(method) > 1L) method <- method[1L]  # the default c("gcv", "reml", "ml")
  if (!method %in% c("gcv", "reml", "ml"))
    stop("method must be one of \"gcv\", \"reml\", \"ml\", not \"", method, "\"", call. = FALSE)
  method
}

# The order: the caller's, or 0 for the interface's default.
.tessvar_order <- function(m) if (is.null(m)) 0L else .tessvar_int(m, "m")

# ---------------------------------------------------------------------------
# Argument conversion: data as the caller holds it
# ---------------------------------------------------------------------------

# What a value that is not numeric is, for the messages that refuse it: a
# factor's level codes and a character column's text are not values to fit.
.tessvar_kind <- function(a) {
  if (is.factor(a)) "a factor (its level codes are not values)"
  else if (is.character(a)) "character"
  else paste0("of class ", paste(class(a), collapse = "/"))
}

# A double matrix of the caller's vector, matrix or data frame; a double
# matrix is passed on as it is (no copy).
.tessvar_matrix <- function(a, name) {
  if (is.data.frame(a)) {
    num <- vapply(a, function(v) is.numeric(v) || is.logical(v), TRUE)
    if (!all(num))
      stop(name, ": column '", names(a)[!num][1L], "' is not numeric but ",
           .tessvar_kind(a[[which(!num)[1L]]]), call. = FALSE)
    a <- as.matrix(a)
  }
  if (!is.numeric(a) && !is.logical(a))
    stop(name, " must be numeric, not ", .tessvar_kind(a), call. = FALSE)
  if (is.null(dim(a))) a <- matrix(a, ncol = 1L)
  if (length(dim(a)) != 2L) stop(name, " must be a vector, a matrix or a data frame", call. = FALSE)
  if (!is.double(a)) storage.mode(a) <- "double"
  a
}

.tessvar_vector <- function(a, name) {
  if (is.data.frame(a) || is.matrix(a)) {
    a <- .tessvar_matrix(a, name)
    if (ncol(a) != 1L) stop(name, " must have one column", call. = FALSE)
  }
  if (!is.numeric(a) && !is.logical(a))
    stop(name, " must be numeric, not ", .tessvar_kind(a), call. = FALSE)
  if (!is.double(a) || !is.null(attributes(a))) a <- as.double(a)
  a
}

.tessvar_columns <- function(a, name) if (is.null(a)) NULL else .tessvar_matrix(a, name)

# The column names of a matrix when it has a usable set (every column
# named, no name twice); none otherwise: its columns are then read by
# position.
.tessvar_colnames <- function(a) {
  nm <- if (is.null(a)) NULL else colnames(a)
  if (is.null(nm) || anyNA(nm) || !all(nzchar(nm)) || anyDuplicated(nm)) character(0) else nm
}

.tessvar_names <- function(points = NULL, covariates = NULL, extra = NULL)
  list(points = .tessvar_colnames(points), covariates = .tessvar_colnames(covariates),
       extra = .tessvar_colnames(extra))

# A whole number that fits the library's 32-bit integers; its range (an
# order of 1 to the highest, a grid size of 0 or more, ...) is the
# library's to check.  (R's integers leave out -2^31, which R uses for NA.)
.tessvar_int <- function(v, name) {
  if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v != round(v))
    stop(name, " must be a single whole number", call. = FALSE)
  if (abs(v) > .tessvar_int_max) stop(name, " is outside the range of the library's 32-bit integers", call. = FALSE)
  as.integer(v)
}

.tessvar_lnlim <- function(lnlim) {
  if (is.null(lnlim)) return(NULL)
  if (!is.numeric(lnlim))
    stop("lnlim must be numeric, not ", .tessvar_kind(lnlim), call. = FALSE)
  v <- as.double(lnlim)
  if (length(v) != 2L) stop("lnlim must be two values (lower, upper) of log10(n*lambda)", call. = FALSE)
  v
}

# ---------------------------------------------------------------------------
# Fits
# ---------------------------------------------------------------------------

# Thin plate smoothing spline of order m through (x, y), lambda by GCV: see
# ?tessvar_tps.
tessvar_tps <- function(x, y, m = NULL, cov = NULL, replicates = TRUE, hat = TRUE,
                        ngrid = tessvar_default_ngrid, lnlim = NULL, truth = NULL,
                        minimal_path = FALSE, posterior = FALSE, weights = NULL,
                        method = c("gcv", "reml", "ml"), threads = 0) {
  call <- match.call()
  pts <- .tessvar_matrix(x, "x")
  y <- .tessvar_vector(y, "y")
  covm <- .tessvar_columns(cov, "cov")
  opts <- c(.tessvar_options(ngrid, lnlim, truth, minimal_path, .tessvar_names(pts, covm),
                             weights, method, threads),
            list(order = .tessvar_order(m), collapse = isTRUE(replicates), hat = isTRUE(hat),
                 posterior = isTRUE(posterior)))
  r <- .tessvar_call(tv_fit_tps, call, pts, y, covm, opts)
  .tessvar_fit(r, "tessvar_tps", "dtpss", y, call, opts$weights)
}

# Partial thin plate smoothing spline: see ?tessvar_tps.
tessvar_ptps <- function(x, y, m = NULL, cov = NULL, extra = NULL, hat = TRUE,
                         ngrid = tessvar_default_ngrid, lnlim = NULL, truth = NULL,
                         truncate = FALSE, minimal_path = FALSE, posterior = FALSE,
                         weights = NULL, method = c("gcv", "reml", "ml"), threads = 0) {
  call <- match.call()
  pts <- .tessvar_matrix(x, "x")
  y <- .tessvar_vector(y, "y")
  c1 <- .tessvar_columns(cov, "cov")
  c2 <- .tessvar_columns(extra, "extra")
  opts <- c(.tessvar_options(ngrid, lnlim, truth, minimal_path, .tessvar_names(pts, c1, c2),
                             weights, method, threads),
            list(order = .tessvar_order(m), hat = isTRUE(hat), truncate = isTRUE(truncate),
                 posterior = isTRUE(posterior)))
  r <- .tessvar_call(tv_fit_ptps, call, pts, y, c1, c2, opts)
  r$pure_error <- NULL  # replicates are not collapsed into a pure-error sum
  .tessvar_fit(r, c("tessvar_ptps", "tessvar_tps"), "dptpss", y, call, opts$weights)
}

# Semi-norm smoothing: beta minimizes ||y - X beta||^2 + n*lambda*beta'S beta;
# see ?tessvar_tps.
tessvar_snsm <- function(X, y, S, nnsp, hat = TRUE, ngrid = tessvar_default_ngrid,
                         lnlim = NULL, truth = NULL, truncate = NULL, minimal_path = FALSE,
                         posterior = FALSE, weights = NULL, method = c("gcv", "reml", "ml"),
                         threads = 0) {
  call <- match.call()
  Xm <- .tessvar_matrix(X, "X")
  y <- .tessvar_vector(y, "y")
  Sm <- .tessvar_matrix(S, "S")
  trtol <- 1
  if (!is.null(truncate)) {
    if (!is.numeric(truncate) || length(truncate) != 1L)
      stop("truncate must be one finite number", call. = FALSE)
    trtol <- as.double(truncate)
  }
  opts <- c(.tessvar_options(ngrid, lnlim, truth, minimal_path, .tessvar_names(Xm), weights, method,
                             threads),
            list(hat = isTRUE(hat), truncate = !is.null(truncate), trtol = trtol,
                 posterior = isTRUE(posterior)))
  r <- .tessvar_call(tv_fit_snsm, call, Xm, y, Sm, .tessvar_int(nnsp, "nnsp"), opts)
  .tessvar_fit(r, "tessvar_snsm", "dsnsm", y, call, opts$weights)
}

# ---------------------------------------------------------------------------
# Prediction
# ---------------------------------------------------------------------------

# The values of a fit of kind `kind` at the rows of x (covariates pcov,
# extra covariates pext), the columns matched to the fit's by name when both
# have names.
.tessvar_predict <- function(object, kind, x, pcov = NULL, pext = NULL, se.fit = FALSE,
                             interval = "none", level = 0.95) {
  r <- .tessvar_call(tv_predict, sys.call(-1L), object, kind, x, .tessvar_colnames(x),
                     pcov, .tessvar_colnames(pcov), pext, .tessvar_colnames(pext),
                     isTRUE(se.fit) || interval != "none")
  for (w in r$warnings) warning(w, call. = FALSE)
  .tessvar_with_se(object, r$values, r$se, se.fit, interval, level)
}

# The values of a prediction, or as predict.lm gives them: with se.fit
# list(fit, se.fit, df, residual.scale), the posterior standard errors with
# sigma^2 = RSS / tr(I - A) on tr(I - A) degrees of freedom; with interval =
# "confidence" the columns fit, lwr, upr of the Bayesian intervals
# fit -/+ z se (z the normal quantile of level).
.tessvar_with_se <- function(object, fit, se, se.fit, interval, level) {
  if (interval != "none") {
    z <- stats::qnorm(1 - (1 - level) / 2)
    fit <- cbind(fit = fit, lwr = fit - z * se, upr = fit + z * se)
  }
  if (!isTRUE(se.fit)) return(fit)
  list(fit = fit, se.fit = se, df = object$trace, residual.scale = sqrt(object$sigma2))
}

# The fitted values at the design points, with the standard errors of the
# fit's hat diagonal when asked for.
.tessvar_at_design <- function(object, se.fit, interval, level) {
  if (!isTRUE(se.fit) && interval == "none") return(object$fitted.values)
  if (is.null(object$se)) stop("standard errors need the hat diagonal: fit with hat = TRUE", call. = FALSE)
  .tessvar_with_se(object, object$fitted.values, object$se, se.fit, interval, level)
}

# Values of a thin plate fit at the rows of newdata (default: the design
# points); cov gives the covariates there when the fit has covariates.  With
# se.fit or interval = "confidence" the posterior standard errors at the
# rows of newdata (a fit made with posterior = TRUE).
predict.tessvar_tps <- function(object, newdata, cov = NULL, se.fit = FALSE,
                                interval = c("none", "confidence"), level = 0.95, ...) {
  .tessvar_check_fit(object)
  interval <- match.arg(interval)
  if (missing(newdata)) return(.tessvar_at_design(object, se.fit, interval, level))
  .tessvar_predict(object, "tps", .tessvar_matrix(newdata, "newdata"), .tessvar_columns(cov, "cov"),
                   se.fit = se.fit, interval = interval, level = level)
}

predict.tessvar_ptps <- function(object, newdata, cov = NULL, extra = NULL, se.fit = FALSE,
                                 interval = c("none", "confidence"), level = 0.95, ...) {
  .tessvar_check_fit(object)
  interval <- match.arg(interval)
  if (missing(newdata)) return(.tessvar_at_design(object, se.fit, interval, level))
  .tessvar_predict(object, "ptps", .tessvar_matrix(newdata, "newdata"), .tessvar_columns(cov, "cov"),
                   .tessvar_columns(extra, "extra"), se.fit = se.fit, interval = interval, level = level)
}

# X %*% coefficients for a design matrix of new rows; with se.fit or
# interval = "confidence" the posterior standard errors there (a fit made
# with posterior = TRUE).
predict.tessvar_snsm <- function(object, newdata, se.fit = FALSE, interval = c("none", "confidence"),
                                 level = 0.95, ...) {
  .tessvar_check_fit(object)
  interval <- match.arg(interval)
  if (missing(newdata)) return(.tessvar_at_design(object, se.fit, interval, level))
  .tessvar_predict(object, "snsm", .tessvar_matrix(newdata, "newdata"), se.fit = se.fit,
                   interval = interval, level = level)
}

# ---------------------------------------------------------------------------
# Printing and plotting
# ---------------------------------------------------------------------------

# The label of the criterion that chose lambda: GCV, REML or ML.
.tessvar_criterion <- function(x) toupper(if (is.null(x$method)) "gcv" else x$method)

.tessvar_print <- function(x, title, extra, ...) {
  cat(title, "\n", sep = "")
  if (!is.null(x$call)) { cat("Call: "); print(x$call) }
  for (line in extra) cat(line, "\n", sep = "")
  cat(sprintf("lambda %.6g  log10(n*lambda) %.4f  %s %.6g%s\n", x$lambda, x$log10_nlambda,
              .tessvar_criterion(x), x$gcv, if (is.null(x$weights)) "" else "  (weighted)"))
  cat(sprintf("RSS %.6g  tr(I - A) %.4f  degrees of freedom %.4f  penalty %.6g\n",
              x$rss, x$trace, x$df, x$penalty))
  if (x$info != .tessvar$status[["ok"]])
    cat("warning ", x$info, ": ", tessvar_message(.tessvar_driver(x), x$info), "\n", sep = "")
  invisible(x)
}

print.tessvar_tps <- function(x, ...) {
  .tessvar_check_fit(x)
  .tessvar_print(x, sprintf("Thin plate smoothing spline, order %d in %d dimension(s)", x$m, x$d),
                 sprintf("%d observations, %d unique points, %d null-space columns (%d covariates)",
                         x$n, x$nunique, x$nnull, x$ncov), ...)
}

print.tessvar_ptps <- function(x, ...) {
  .tessvar_check_fit(x)
  .tessvar_print(x, sprintf("Partial thin plate smoothing spline, order %d in %d dimension(s)", x$m, x$d),
                 sprintf("%d observations, %d unique points, %d covariates, %d extra covariates",
                         x$n, x$nunique, x$ncov, x$nextra), ...)
}

print.tessvar_snsm <- function(x, ...) {
  .tessvar_check_fit(x)
  .tessvar_print(x, "Semi-norm smoothing fit",
                 sprintf("%d observations, %d coefficients, null space of dimension %d, %d singular values",
                         x$n, length(x$coefficients), x$nnsp, x$nsv), ...)
}

# The criterion's curve over the grid against log10(n lambda), the chosen
# value marked: GCV on a logarithmic axis (it spans decades, and on a linear
# one the minimum is flattened into the floor of the plot), REML and ML
# (minus log likelihoods, often negative) on a linear one; the minimum as a
# filled point with a dashed line and its value in the margin.
.tessvar_plot <- function(x, main, what, ...) {
  .tessvar_check_fit(x)
  g <- x$grid
  chosen <- x$log10_nlambda
  crit <- .tessvar_criterion(x)
  if (is.null(main)) main <- paste(crit, "of the", what)
  xs <- c(g[, 1L], chosen); ys <- c(g[, 2L], x$gcv)
  logy <- crit == "GCV" && all(is.finite(ys) & ys > 0)
  plot(g[, 1L], g[, 2L], type = if (nrow(g)) "b" else "n", xlim = range(xs), ylim = range(ys),
       log = if (logy) "y" else "", xlab = expression(log[10](n * lambda)),
       ylab = if (logy) paste(crit, "(log scale)") else crit, main = main, pch = 1, ...)
  abline(v = chosen, lty = 2, col = "grey40")
  points(chosen, x$gcv, pch = 19, col = "red", cex = 1.3)
  graphics::mtext(sprintf("minimum at log10(n lambda) = %.3f, %s = %.4g", chosen, crit, x$gcv),
                  side = 3, line = 0.2, cex = 0.8)
  invisible(x)
}

plot.tessvar_tps <- function(x, main = NULL, ...) .tessvar_plot(x, main, "thin plate fit", ...)
plot.tessvar_ptps <- function(x, main = NULL, ...) .tessvar_plot(x, main, "partial thin plate fit", ...)
plot.tessvar_snsm <- function(x, main = NULL, ...) .tessvar_plot(x, main, "semi-norm fit", ...)

# ---------------------------------------------------------------------------
# Model methods shared by the matrix-interface fits
# ---------------------------------------------------------------------------

residuals.tessvar_tps <- function(object, type = c("response", "working", "pearson", "deviance"), ...)
  .tessvar_residuals(object, match.arg(type))
residuals.tessvar_snsm <- residuals.tessvar_tps
deviance.tessvar_tps <- function(object, ...) .tessvar_check_fit(object)$rss
deviance.tessvar_snsm <- deviance.tessvar_tps
nobs.tessvar_tps <- function(object, ...) .tessvar_check_fit(object)$n
nobs.tessvar_snsm <- nobs.tessvar_tps
