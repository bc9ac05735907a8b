\name{tessvar-package}
\alias{tessvar-package}
\alias{tessvar}
\docType{package}
\title{Thin plate and semi-norm smoothing splines chosen by GCV}
\description{
  The package calls the shared library \file{libtessvar}: thin plate
  smoothing splines of order \eqn{m} in \eqn{d} dimensions, partial thin
  plate splines with further linear terms, and general semi-norm smoothing
  models, each with the smoothing parameter chosen by generalized
  cross-validation (GCV).

  \code{\link{tps}} is the formula interface with the usual model methods;
  \code{\link{tessvar_tps}}, \code{\link{tessvar_ptps}} and
  \code{\link{tessvar_snsm}} take matrices and return every result of the
  library's drivers.  For many distinct points, \code{\link{tps}} with
  \code{knots} and \code{\link{tessvar_tps_lowrank}} fit the spline on a
  set of knots, reading the observations in blocks.
}
\section{Finding the library}{
  \code{R CMD INSTALL} runs the package's \file{configure}, which finds
  \file{libtessvar.so} through \code{pkg-config --variable=libdir tessvar},
  or under the prefix given by the environment variable
  \env{TESSVAR_PREFIX} or by \code{--configure-args=--with-tessvar=PREFIX},
  and records its path and that of the message table
  \file{share/tessvar/messages.tsv}; in a directory the versioned name
  \file{libtessvar.so.0} is taken before \file{libtessvar.so}.  The library
  is loaded from there on the first call; \env{TESSVAR_LIBRARY} and
  \code{\link{tessvar_load}} override it.
}
\section{Version of the library}{
  This package is written for major version 0 of the library's interface,
  whose soname is \file{libtessvar.so.0}.  When the package is loaded, the
  library it would load (\env{TESSVAR_LIBRARY}, else the recorded path) is
  checked, and so is every library \code{\link{tessvar_load}} is asked to
  load, before it is loaded: the soname recorded in the ELF file must be
  \file{libtessvar.so.0}.  A library of another major version (or a file
  that is not a shared library, or one without a soname) stops
  \code{library(tessvar)} or \code{tessvar_load} with an error saying which
  version it is and which one the package needs; nothing of that file is
  loaded.  The file's soname counts, not its name.
}
\section{Concurrency}{
  The fitting routines share one record inside the library: do not run two
  fits at once in one process (separate processes are fine).
}
\keyword{package}
\keyword{smooth}
