# Tests of the R binding with fits saved and read back (saveRDS/readRDS),
# and of the check of the library's major version before it is loaded.
#
# Run as  TESSVAR_LIBRARY=/path/to/libtessvar.so Rscript --vanilla tests/bindings/test_r_saved.R
#
# A fit read back unchanged gives the same numbers as the fit itself.  A fit
# changed in the file (an array shortened, a matrix with a column too few or
# too many, an order or a size changed, an array replaced by text, a missing
# value put in) is refused by every method with a condition of class
# "tessvar_invalid_fit" naming the field, before any library call: in the
# sanitizer build a read beyond an array would stop the test.  Shared
# objects built here with gcc stand for a library of another major version.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
repo <- dirname(dirname(dirname(normalizePath(script))))
source(file.path(repo, "R", "tessvar.R"))
tessvar_load()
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

thin_plate <- setdiff(names(fits), "mat_snsm")
lowrank <- c("tps_knots", "mat_lowrank")
full_rank <- setdiff(thin_plate, lowrank)
formula_fits <- c("tps", "tps_partial", "tps_knots")

# Each forgery: a name, the fits it applies to, the change, and the field
# the refusal must name (and a pattern its message must hold).
forgeries <- list(
  # The semi-norm fit keeps no other record of its number of coefficients.
  list("coefficients shortened", thin_plate,
       function(f) { f$coefficients <- f$coefficients[-length(f$coefficients)]; f }, "coefficients"),
  list("coefficients lengthened", thin_plate,
       function(f) { f$coefficients <- c(f$coefficients, 1); f }, "coefficients"),
  list("coefficients missing", names(fits), function(f) { f$coefficients <- NULL; f }, "coefficients"),
  list("NA in the coefficients", names(fits),
       function(f) { f$coefficients[2L] <- NA; f }, "coefficients", "not finite"),
  list("Inf in the coefficients", names(fits),
       function(f) { f$coefficients[1L] <- Inf; f }, "coefficients", "not finite"),
  list("coefficients as text", names(fits),
       function(f) { f$coefficients <- as.character(f$coefficients); f }, "coefficients", "type character"),
  list("points with a column too few", thin_plate,
       function(f) { f$points <- f$points[, 1L, drop = FALSE]; f }, "points", "dimensions"),
  list("points with a column too many", thin_plate,
       function(f) { f$points <- cbind(f$points, 0); f }, "points", "dimensions"),
  list("points with a row too few", thin_plate,
       function(f) { f$points <- f$points[-1L, , drop = FALSE]; f }, "points", "dimensions"),
  list("points replaced by a character vector", thin_plate,
       function(f) { f$points <- as.character(f$points); f }, "points", "type character"),
  list("points as a vector", thin_plate,
       function(f) { f$points <- as.double(f$points); f }, "points", "matrix"),
  list("NA in the points", thin_plate,
       function(f) { f$points[3L, 2L] <- NA; f }, "points", "not finite"),
  list("knots with a column too few", lowrank,
       function(f) { f$knots <- f$knots[, 1L, drop = FALSE]; f }, "knots", "dimensions"),
  list("knots and points with a column too many", lowrank,
       function(f) { f$knots <- f$points <- cbind(f$knots, 0); f }, "points", "dimensions"),
  list("NaN in beta", lowrank, function(f) { f$beta[2L] <- NaN; f }, "beta", "not finite"),
  list("beta shortened", lowrank, function(f) { f$beta <- f$beta[-1L]; f }, "beta"),
  list("more knots than points", lowrank, function(f) { f$nknot <- f$nknot + 1L; f }, "points"),
  list("block of 0 rows", lowrank, function(f) { f$block <- 0L; f }, "block"),
  list("order raised", thin_plate, function(f) { f$m <- f$m + 1L; f }, "nnull", "order m = 3"),
  list("order lowered to 2m <= d", thin_plate, function(f) { f$m <- 1L; f }, "m", "2m > d"),
  list("order beyond the largest", thin_plate, function(f) { f$m <- 14L; f }, "m", "outside 1..13"),
  list("order not whole", thin_plate, function(f) { f$m <- 2.5; f }, "m", "whole number"),
  list("order NA", thin_plate, function(f) { f$m <- NA_integer_; f }, "m"),
  list("order as text", thin_plate, function(f) { f$m <- "2"; f }, "m", "type character"),
  list("dimension changed", thin_plate, function(f) { f$d <- 3L; f }, "nnull"),
  list("one covariate more", thin_plate, function(f) { f$ncov <- f$ncov + 1L; f }, "nnull"),
  list("one unique point fewer", full_rank, function(f) { f$nunique <- f$nunique - 1L; f }, "points"),
  list("more unique points than observations", full_rank,
       function(f) { f$nunique <- f$n + 1L; f }, "nunique"),
  list("fitted values shortened", names(fits),
       function(f) { f$fitted.values <- f$fitted.values[-1L]; f }, "fitted.values"),
  list("NA in the fitted values", names(fits),
       function(f) { f$fitted.values[5L] <- NA; f }, "fitted.values", "not finite"),
  list("y replaced by text", names(fits), function(f) { f$y <- as.character(f$y); f }, "y"),
  list("n changed", names(fits), function(f) { f$n <- f$n + 1L; f }, "y"),
  list("hat diagonal shortened", names(fits), function(f) { f$hat <- f$hat[-1L]; f }, "hat"),
  list("partial fit relabelled as a thin plate fit", "mat_ptps",
       function(f) { class(f) <- "tessvar_tps"; f }, "nnull"),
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
  f$coefficients <- f$coefficients[-1L]
  e <- catch(predict(round_trip(f), newX, cov = new$z))
  check(identical(conditionMessage(e), sprintf(
    "not a valid tessvar_tps fit: field 'coefficients' has length %d, expected %d (nnull %d + nunique %d)",
    length(f$coefficients), length(f$coefficients) + 1L, f$nnull, f$nunique)),
    paste("shortened coefficients:", conditionMessage(e)))
  g <- fits$tps
  g$points <- as.character(g$points)
  e <- catch(predict(round_trip(g), new))
  check(identical(conditionMessage(e), sprintf(
    "not a valid tps fit: field 'points' must be a matrix of type double, not of type character and length %d",
    length(g$points))), paste("points as text:", conditionMessage(e)))
})

# ---------------------------------------------------------------------------
# The library's major version
# ---------------------------------------------------------------------------

gcc <- Sys.which("gcc")
# A shared object with the given soname (none for NULL) whose constructor
# writes the file $TESSVAR_STUB_MARK: the mark tells whether it was loaded.
stub <- function(file, soname) {
  src <- file.path(work, "stub.c")
  writeLines(c("#include <stdio.h>", "#include <stdlib.h>",
               "__attribute__((constructor)) static void mark(void) {",
               "  const char *p = getenv(\"TESSVAR_STUB_MARK\");",
               "  if (p) { FILE *f = fopen(p, \"w\"); if (f) fclose(f); }",
               "}", "int dpred_(void) { return 0; }"), src)
  out <- file.path(work, file)
  args <- c("-shared", "-fPIC", if (!is.null(soname)) paste0("-Wl,-soname,", soname), "-o",
            shQuote(out), shQuote(src))
  status <- system2(gcc, args)
  if (status != 0L) stop("gcc failed to build ", file)
  out
}

if (!nzchar(gcc)) {
  cat("-- the library's major version: skipped, no gcc\n")
} else {
  run("a library of another major version is refused before it is loaded", function() {
    mark <- file.path(work, "loaded")
    Sys.setenv(TESSVAR_STUB_MARK = mark)
    v1 <- stub("libtessvar.so.1", "libtessvar.so.1")
    # The file's soname counts, not its name.
    link <- file.path(work, "libtessvar.so.0")
    file.symlink(v1, link)
    none <- stub("libtessvar-none.so", NULL)
    cases <- list(list(v1, "is major version 1 of libtessvar (soname libtessvar.so.1)"),
                  list(link, "is major version 1 of libtessvar (soname libtessvar.so.1)"),
                  list(none, "has no soname"),
                  list(file.path(work, "stub.c"), "is not an ELF shared library"))
    before <- .tessvar$path
    for (c in cases) {
      e <- catch(tessvar_load(c[[1L]]))
      msg <- if (inherits(e, "error")) conditionMessage(e) else "no error"
      check(grepl(c[[2L]], msg, fixed = TRUE) &&
              grepl("works with major version 0 only (soname libtessvar.so.0)", msg, fixed = TRUE),
            paste(basename(c[[1L]]), "refused:", msg))
    }
    check(!file.exists(mark), "no refused library was loaded (its constructor did not run)")
    check(identical(.tessvar$path, before), "the loaded library stays in use")
    check(identical(.tessvar_elf_soname(before), "libtessvar.so.0"), "the build's library is soname 0")
    # A library of major version 0 is accepted whatever its file is named.
    v0 <- stub("libother.so", "libtessvar.so.0")
    check(identical(.tessvar_check_library(v0), v0), "a soname 0 is accepted")
    Sys.unsetenv("TESSVAR_STUB_MARK")
  })
}

unlink(work, recursive = TRUE)
finish()
