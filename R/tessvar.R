# Loads the functions of the R package tessvar from this source tree without
# installing it:
#
#   source("R/tessvar.R")
#   fit <- tps(dist ~ speed, data = cars); summary(fit)
#
# The files of R/R/ are sourced into the global environment, and the library
# is then looked for as the installed package would look for it, with the
# repository's build directory among the places tried (see tessvar_load()).
# An installed package (R CMD INSTALL R; library(tessvar)) does not use this
# file.
local({
  # source() keeps the path of the file it reads in its frame as 'ofile'.
  here <- NULL
  for (i in rev(seq_len(sys.nframe()))) {
    f <- sys.frame(i)$ofile
    if (!is.null(f) && is.character(f)) {
      # source(chdir = TRUE) has already moved into the file's directory.
      if (!file.exists(f) && file.exists(basename(f))) f <- basename(f)
      here <- dirname(normalizePath(f, mustWork = FALSE))
      break
    }
  }
  if (is.null(here)) stop("R/tessvar.R must be read with source()", call. = FALSE)
  for (f in sort(list.files(file.path(here, "R"), pattern = "[.]R$", full.names = TRUE)))
    sys.source(f, envir = globalenv(), keep.source = FALSE)
  assign("srcdir", here, envir = get(".tessvar", envir = globalenv()))
})
