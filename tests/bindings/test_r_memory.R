# Under an address-space limit a fit too large fails with an R allocation
# error and the session stays usable: the next, small fit succeeds and R
# exits.  OpenBLAS takes a 128 MiB work buffer on a thread's first BLAS
# product and retries a failed allocation for ever; the C++ interface checks
# that it fits, and has OpenBLAS take it, before the first fit's work arrays
# (here a fit of ten points, made before the address space is measured).
#
# A child R measures its address space after its first fit; a second
# child then runs under ulimit -v of that plus 64 MiB, with one BLAS thread.
# A child that does not finish within a minute counts as hung.  Skipped under
# AddressSanitizer (its shadow memory makes the limit meaningless) and
# without bash or timeout.
#
# Run as  R_LIBS=<library holding the installed package> Rscript --vanilla tests/bindings/test_r_memory.R
args <- commandArgs(trailingOnly = FALSE)
script <- sub("^--file=", "", args[grep("^--file=", args)])
repo <- normalizePath(file.path(dirname(script), "..", ".."))
source(file.path(repo, "tests", "bindings", "test_r_harness.R"))
if (grepl("asan", Sys.getenv("LD_PRELOAD")) || !nzchar(Sys.which("bash")) ||
    !nzchar(Sys.which("timeout"))) {
  cat("skipped: AddressSanitizer, or no bash or timeout\n")
  quit(status = 77, save = "no")
}
child <- tempfile(fileext = ".R")
writeLines(c(
  "suppressPackageStartupMessages(library(tessvar))",
  "w <- matrix(runif(20), ncol = 2); invisible(tessvar_tps(w, w[, 1]))",
  'vm <- function() as.numeric(sub("kB", "", sub("VmSize:", "", grep("^VmSize:", readLines("/proc/self/status"), value = TRUE)))) * 1024',
  'if (Sys.getenv("PROBE") == "1") { cat(vm(), "\\n"); quit(save = "no") }',
  "set.seed(1)",
  "x <- matrix(runif(6000), ncol = 2)",
  "y <- sin(3 * x[, 1]) + x[, 2] + rnorm(3000, sd = 0.1)",
  'r <- tryCatch({ tessvar_tps(x, y); "fitted" }, error = function(e) "allocation error")',
  "cat(r, \"\\n\")",
  "s <- matrix(runif(80), ncol = 2)",
  'f <- tessvar_tps(s, sin(3 * s[, 1]))',
  'cat("small fit", length(f$fitted), "\\n")'), child)
rscript <- file.path(R.home("bin"), "Rscript")
env <- "OPENBLAS_NUM_THREADS=1"
probe <- system2("env", c(env, "PROBE=1", rscript, "--vanilla", child), stdout = TRUE)
vm <- as.numeric(probe[length(probe)])
run("the probe reads the address space", function() check(is.finite(vm) && vm > 0, "VmSize"))
limit_kb <- ceiling(vm / 1024) + 64 * 1024
cmd <- sprintf("ulimit -S -v %d && exec env %s timeout 60 %s --vanilla %s", limit_kb, env,
               shQuote(rscript), shQuote(child))
out <- suppressWarnings(system2("bash", c("-c", shQuote(cmd)), stdout = TRUE, stderr = TRUE))
status <- attr(out, "status")
run("a fit too large fails cleanly and the session stays usable", function() {
  check(is.null(status) || status == 0, paste("child exit", status, "(124: hung)"))
  check(any(grepl("allocation error", out)), paste(out, collapse = " | "))
  check(any(grepl("small fit 40", out)), "the small fit after the error")
})
finish()
