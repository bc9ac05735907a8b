# The counters and helpers shared by the R binding tests: check() counts a
# case as passed or prints it as failed, run() runs a group of cases and
# counts an error in it as a failure, finish() prints the closing line and
# exits with the status.
npass <- 0L
nfail <- 0L
check <- function(ok, what) {
  if (isTRUE(ok)) npass <<- npass + 1L else {
    nfail <<- nfail + 1L
    cat("FAIL:", what, "\n")
  }
}
run <- function(name, f) {
  cat("--", name, "\n")
  tryCatch(f(), error = function(e) check(FALSE, paste(name, "stopped:", conditionMessage(e))))
}
finish <- function() {
  cat(sprintf("%d passed, %d failed\n", npass, nfail))
  quit(status = if (nfail > 0L) 1L else 0L, save = "no")
}
