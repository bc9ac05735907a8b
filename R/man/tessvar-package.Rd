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
  \file{share/tessvar/messages.tsv}.  The library is loaded from there on
  the first call; \env{TESSVAR_LIBRARY} and \code{\link{tessvar_load}}
  override it.
}
\section{Concurrency}{
  The fitting routines share one record inside the library: do not run two
  fits at once in one process (separate processes are fine).
}
\keyword{package}
\keyword{smooth}
