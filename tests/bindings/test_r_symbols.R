# The dense routines that libtessvar calls inside itself bind to libtessvar
# when R has loaded it.
#
# Run as  R_LIBS=<library holding the installed package> \
#         TESSVAR_LIBRARY=/path/to/libtessvar.so Rscript --vanilla tests/bindings/test_r_symbols.R
#
# R's own libR exports dqrdc_, dsvdc_, dchdc_ and dtrsl_ (its LINPACK
# routines) under the names of the library's routines, and it is loaded
# before libtessvar, so a call from libtessvar that went through the dynamic
# linker would reach R's routines of the same name, with their arithmetic.
# The test runs a thin plate fit (QR of the polynomial part, pivoted
# Cholesky, SVD and triangular solves) in a second Rscript under
# LD_DEBUG=bindings and reads the linker's report: every binding of those
# names requested by libtessvar must lead to libtessvar, none to libR.  With
# the library's calls bound inside itself at link time the report has no such
# line at all; other lines of libtessvar (its BLAS calls) show that the
# report was captured.

script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1L])
repo <- dirname(dirname(dirname(normalizePath(script))))
lib <- Sys.getenv("TESSVAR_LIBRARY")
if (!nzchar(lib)) stop("set TESSVAR_LIBRARY to the built library")

child <- sprintf(paste(
  'suppressPackageStartupMessages(library(tessvar))',
  'set.seed(3); x <- matrix(runif(60), 30, 2)',
  'fit <- tessvar_tps(x, sin(3 * x[, 1]) + x[, 2] + rnorm(30, sd = 0.1))',
  'cat("fit done", fit$info, "\\n")', sep = "; "))
rscript <- file.path(R.home("bin"), "Rscript")
# The report goes to files PREFIX.PID (one per process), apart from the
# child's own output.
prefix <- tempfile("ld-bindings-")
out <- suppressWarnings(system2(rscript, c("--vanilla", "-e", shQuote(child)), stdout = TRUE,
                                stderr = TRUE, env = c("LD_DEBUG=bindings",
                                                       paste0("LD_DEBUG_OUTPUT=", prefix))))
reports <- list.files(dirname(prefix), paste0("^", basename(prefix), "\\."), full.names = TRUE)
report <- unlist(lapply(reports, readLines, warn = FALSE))
unlink(reports)

failures <- character(0)
check <- function(ok, what) if (!isTRUE(ok)) failures <<- c(failures, what)

check(any(grepl("fit done 0", out, fixed = TRUE)),
      paste(c("the fit in the child ran to the end:", out), collapse = "\n"))
# binding file FROM [ns] to TO [ns]: normal symbol `NAME' [VERSION]
re <- "binding file (\\S+) \\[[0-9]+\\] to (\\S+) \\[[0-9]+\\]: normal symbol `([^']+)'"
hits <- regmatches(report, regexec(re, report))
hits <- do.call(rbind, lapply(Filter(length, hits), function(h) h[2:4]))
check(!is.null(hits), "the linker's report was captured")
if (!is.null(hits)) {
  from_lib <- startsWith(basename(hits[, 1L]), "libtessvar")
  check(any(from_lib & grepl("blas", basename(hits[, 2L]))), "libtessvar's BLAS calls are in the report")
  for (name in c("dqrdc_", "dsvdc_", "dchdc_", "dtrsl_")) {
    to <- basename(hits[from_lib & hits[, 3L] == name, 2L])
    check(all(startsWith(to, "libtessvar")),
          sprintf("%s from libtessvar bound to %s", name, paste(unique(to), collapse = ", ")))
  }
}

if (length(failures)) {
  cat("FAIL:", failures, sep = "\n  ")
  cat("\n")
  quit(status = 1L, save = "no")
}
cat("dqrdc_, dsvdc_, dchdc_, dtrsl_ from libtessvar: bound to libtessvar\n")
quit(status = 0L, save = "no")
