# Tests of the R package with fits saved and read back (saveRDS/readRDS).
#
# Run as  R_LIBS=<library holding the installed package> Rscript --vanilla tests/bindings/test_r_saved.R
#
# A fit keeps the saved state of the C++ interface (its bytes, field
# `state`), from which predictions rebuild the fit.  A fit read back
# unchanged gives the same numbers as the fit itself.  A fit whose R fields
# were changed (an array shortened, a class of two kinds, a missing value
# put in, the state replaced) is refused by every method with a condition of
# class "tessvar_invalid_fit" naming the field.  A fit whose state was
# changed (truncated, its magic or format version altered, a coefficient or
# a design point made NaN) is refused by every prediction with the
# interface's error naming what does not fit, and never read beyond its
# bytes: in the sanitizer build such a read would stop the test.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
repo <- dirname(dirname(dirname(normalizePath(script))))
suppressPackageStartupMessages(library(tessvar))
source(file.path(repo, "tests", "bindings", "test_r_harness.R"))
catch <- function(expr) tryCatch(expr, error = function(e) e)
work <- tempfile("tessvar-saved-")
dir.create(work)

set.seed(28)
n <- 40
dat <- data.frame(a = runif(n), b = runif(n), z = rnorm(n))
dat$y <- sin(3 * dat$a) * dat$b + 0.3 * dat$z + rnorm(n, sd = 0.05)
dat$y[7] <- NA   # a row left out by na.omit: the fits keep na.action
X <- as.matrix(dat[-7, c("a", "b")]); y <- dat$y[-7]; z <- dat$z[-7]
w <- cbind(rnorm(n - 1), rnorm(n - 1))
new <- data.frame(a = c(0.2, 0.5, 0.9), b = c(0.1, 0.6, 0.3), z = c(0, 1, -1))
newX <- as.matrix(new[, c("a", "b")])

fits <- list(
  tps = tps(y ~ a + b, data = dat),
  tps_partial = tps(y ~ a + b, partial = ~ z, data = dat),
  tps_knots = tps(y ~ a + b, partial = ~ z, data = dat, knots = 12, hat = TRUE),
  mat_tps = tessvar_tps(X, y, cov = z),
  mat_ptps = tessvar_ptps(X, y, cov = z, extra = w),
  mat_lowrank = tessvar_tps_lowrank(X, y, knots = 12, hat = TRUE),
  mat_snsm = suppressWarnings(tessvar_snsm(cbind(1, X), y, diag(c(0, 1, 1)), 1)))

# Every method of a fit, each a function of the fit.
methods_of <- function(name) {
  f <- list(predict_default = function(f) predict(f), print = function(f) capture.output(print(f)),
            plot = function(f) { grDevices::pdf(NULL); on.exit(grDevices::dev.off()); plot(f); TRUE },
            residuals = function(f) residuals(f), nobs = function(f) nobs(f),
            deviance = function(f) deviance(f))
  new_pred <- switch(name,
    mat_tps = function(f) predict(f, newX, cov = new$z),
    mat_ptps = function(f) predict(f, newX, cov = new$z, extra = cbind(new$z, new$z)),
    mat_lowrank = function(f) predict(f, newX),
    mat_snsm = function(f) predict(f, cbind(1, newX)),
    function(f) predict(f, new))
  f$predict_new <- new_pred
  if (startsWith(name, "tps"))
    f <- c(f, list(fitted = function(f) fitted(f), coef = function(f) coef(f),
                   summary = function(f) capture.output(print(summary(f))),
                   predict_se = function(f) suppressWarnings(predict(f, new, se.fit = TRUE))))
  f
}

round_trip <- function(f) {
  path <- file.path(work, "fit.rds")
  saveRDS(f, path)
  readRDS(path)
}

run("a fit read back gives the same results", function() {
  for (name in names(fits)) {
    f <- fits[[name]]; g <- round_trip(f)
    for (m in names(methods_of(name))) {
      a <- methods_of(name)[[m]](f)
      b <- catch(methods_of(name)[[m]](g))
      check(identical(a, b), paste(name, m, "after readRDS"))
    }
  }
  # A class of the caller's in front of the package's.
  f <- fits$tps_knots
  class(f) <- c("mine", class(f))
  check(identical(unname(predict(f, new)), unname(predict(fits$tps_knots, new))), "a subclass")
})

formula_fits <- c("tps", "tps_partial", "tps_knots")

# Each change of an R field: a name, the fits it applies to, the change, and
# the field the refusal must name (and a pattern its message must hold).
forgeries <- list(
  list("fitted values shortened", names(fits),
       function(f) { f$fitted.values <- f$fitted.values[-1L]; f }, "fitted.values"),
  list("NA in the fitted values", names(fits),
       function(f) { f$fitted.values[5L] <- NA; f }, "fitted.values", "not finite"),
  list("y replaced by text", names(fits), function(f) { f$y <- as.character(f$y); f }, "y"),
  list("n changed", names(fits), function(f) { f$n <- f$n + 1L; f }, "y"),
  list("n not a number", names(fits), function(f) { f$n <- "39"; f }, "n"),
  list("hat diagonal shortened", names(fits), function(f) { f$hat <- f$hat[-1L]; f }, "hat"),
  list("state dropped", names(fits), function(f) { f$state <- NULL; f }, "state", "raw vector"),
  list("state as text", names(fits), function(f) { f$state <- rawToChar(f$state[1:4]); f }, "state"),
  list("classes of two kinds", "mat_lowrank",
       function(f) { class(f) <- c("tessvar_tps_lowrank", "tessvar_snsm"); f }, "class"),
  list("formula class on a semi-norm fit", "mat_snsm",
       function(f) { class(f) <- c("tps", "tessvar_snsm"); f }, "class"),
  list("coordinates with a column too few", formula_fits,
       function(f) { f$x <- f$x[, 1L, drop = FALSE]; f }, "x"),
  list("coordinate names shortened", formula_fits,
       function(f) { f$coord_names <- f$coord_names[1L]; f }, "coord_names"),
  list("partial columns dropped", c("tps_partial", "tps_knots"), function(f) { f$z <- NULL; f }, "z"),
  list("partial names dropped", c("tps_partial", "tps_knots"),
       function(f) { f$partial_names <- NULL; f }, "partial_names"),
  list("left-out rows beyond the data", formula_fits,
       function(f) { f$na.action[] <- 1000L; f }, "na.action"),
  list("standard errors shortened", formula_fits, function(f) { f$se <- f$se[-1L]; f }, "se"))

run("a changed fit is refused by every method, naming the field", function() {
  for (fg in forgeries) {
    for (name in fg[[2L]]) {
      g <- round_trip(fg[[3L]](fits[[name]]))
      wrong <- character(0)
      for (m in names(methods_of(name))) {
        e <- catch(suppressWarnings(methods_of(name)[[m]](g)))
        ok <- inherits(e, "tessvar_invalid_fit") && identical(e$field, fg[[4L]]) &&
          grepl(paste0("field '", fg[[4L]], "'"), conditionMessage(e), fixed = TRUE) &&
          (length(fg) < 5L || grepl(fg[[5L]], conditionMessage(e), fixed = TRUE))
        if (!ok) wrong <- c(wrong, sprintf("%s (%s)", m, if (inherits(e, "error"))
          conditionMessage(e) else "no error"))
      }
      check(length(wrong) == 0L, sprintf("%s, %s: %s", fg[[1L]], name, paste(wrong, collapse = "; ")))
    }
  }
})

run("the message says what is wrong", function() {
  f <- fits$mat_tps
  f$y <- f$y[-1L]
  e <- catch(predict(round_trip(f), newX, cov = new$z))
  check(identical(conditionMessage(e), sprintf(
    "not a valid tessvar_tps fit: field 'y' has length %d, expected n = %d", length(f$y), f$n)),
    paste("shortened y:", conditionMessage(e)))
  g <- fits$tps
  g$state <- as.character(g$state)
  e <- catch(predict(round_trip(g), new))
  check(identical(conditionMessage(e), sprintf(
    "not a valid tps fit: field 'state' must be the saved state of the fit (a raw vector), not of type character and length %d",
    length(g$state))), paste("state as text:", conditionMessage(e)))
})

# ---------------------------------------------------------------------------
# Changed saved states
# ---------------------------------------------------------------------------

# The bytes of a double as the state holds them (little-endian), and the
# state with the first occurrence of `from` replaced by `to`.
bytes_of <- function(v) writeBin(as.double(v), raw(), endian = "little")
replaced <- function(state, from, to) {
  at <- grepRaw(from, state, fixed = TRUE)
  if (!length(at)) stop("value not found in the state")
  state[at + seq_along(to) - 1L] <- to
  state
}
design_value <- function(f) if (is.null(f$knots)) f$points[1L, 1L] else f$knots[1L, 1L]

# Each change of the state: a name, the fits, the change, and a pattern the
# refusal's message must hold (NULL: any error).
states <- list(
  list("truncated to its magic", names(fits), function(s) s[1:4], NULL),
  list("truncated by one byte", names(fits), function(s) s[-length(s)], NULL),
  list("cut in half", names(fits), function(s) s[seq_len(length(s) %/% 2L)], NULL),
  list("another magic", names(fits), function(s) { s[1L] <- as.raw(0x58); s }, NULL),
  list("a later format version", names(fits), function(s) { s[5L] <- as.raw(99L); s }, "field .version."),
  list("a coefficient NaN", names(fits), NULL, "field .coefs."),
  list("a design point NaN", setdiff(names(fits), "mat_snsm"), NULL, "point|knot"))

run("a changed state is refused by every prediction, naming what does not fit", function() {
  for (st in states) {
    for (name in st[[2L]]) {
      f <- fits[[name]]
      change <- st[[3L]]
      if (is.null(change))
        change <- if (grepl("coefficient", st[[1L]]))
          function(s) replaced(s, bytes_of(f$coefficients[1L]), bytes_of(NaN))
        else function(s) replaced(s, bytes_of(design_value(f)), bytes_of(NaN))
      g <- f
      g$state <- change(f$state)
      g <- round_trip(g)
      e <- catch(suppressWarnings(methods_of(name)$predict_new(g)))
      msg <- if (inherits(e, "error")) conditionMessage(e) else "no error"
      check(inherits(e, "error") && !inherits(e, "tessvar_invalid_fit") && nzchar(msg) &&
              (is.null(st[[4L]]) || grepl(st[[4L]], msg, ignore.case = TRUE)),
            sprintf("%s, %s: %s", st[[1L]], name, msg))
    }
  }
  # What does not read the state still works.
  g <- fits$tps
  g$state <- g$state[1:4]
  check(identical(residuals(g), residuals(fits$tps)), "residuals without the state")
})

unlink(work, recursive = TRUE)
finish()
