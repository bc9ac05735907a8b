# On loading the installed package: the paths of libtessvar and of its
# message table that configure recorded in tessvar.conf at installation
# (lines NAME=VALUE).  The library itself is loaded on the first call, but
# the one that call would load ($TESSVAR_LIBRARY, else the recorded path,
# ...) is checked now: a library of another major version than the
# package's (a soname other than libtessvar.so.0) stops the loading of the
# package with a message saying so.
.onLoad <- function(libname, pkgname) {
  conf <- system.file("tessvar.conf", package = pkgname, lib.loc = libname)
  if (nzchar(conf)) {
    lines <- readLines(conf, warn = FALSE)
    lines <- lines[grepl("=", lines, fixed = TRUE)]
    keys <- sub("=.*$", "", lines)
    values <- sub("^[^=]*=", "", lines)
    .tessvar$conf <- as.list(stats::setNames(values[nzchar(values)], keys[nzchar(values)]))
  }
  cands <- .tessvar_library_candidates()
  hit <- cands[file.exists(cands)]
  if (length(hit)) .tessvar_check_library(normalizePath(hit[1L]))
}

.onUnload <- function(libpath) {
  if (!is.null(.tessvar$dll)) {
    try(dyn.unload(.tessvar$path), silent = TRUE)
    .tessvar$dll <- NULL
  }
}
