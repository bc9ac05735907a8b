# On loading the installed package: the paths of libtessvar and of its
# message table that configure recorded in tessvar.conf at installation
# (lines NAME=VALUE).  The library itself is loaded on the first call.
.onLoad <- function(libname, pkgname) {
  conf <- system.file("tessvar.conf", package = pkgname, lib.loc = libname)
  if (nzchar(conf)) {
    lines <- readLines(conf, warn = FALSE)
    lines <- lines[grepl("=", lines, fixed = TRUE)]
    keys <- sub("=.*$", "", lines)
    values <- sub("^[^=]*=", "", lines)
    .tessvar$conf <- as.list(stats::setNames(values[nzchar(values)], keys[nzchar(values)]))
  }
}

.onUnload <- function(libpath) {
  if (!is.null(.tessvar$dll)) {
    try(dyn.unload(.tessvar$path), silent = TRUE)
    .tessvar$dll <- NULL
  }
}
