\name{tessvar-package}
\alias{tessvar-package}
\alias{tessvar}
\docType{package}
\title{Thin plate and semi-norm smoothing splines chosen by GCV}
\description{
  The package calls the C++ interface of the shared library
  \file{libtessvar}: thin plate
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
  \code{R CMD INSTALL} runs the package's \file{configure}, which finds the
  library's C++ interface (\file{tessvar.hpp}, \file{libtessvar_cxx.so},
  \file{libtessvar.so}) with \code{pkg-config tessvar-cxx}, or under the
  prefix given by \code{--configure-args=--with-tessvar=PREFIX} or the
  environment variable \env{TESSVAR_PREFIX}, or, for a build tree, in the
  directories \env{TESSVAR_LIBDIR} (separated by \samp{:}) with the header
  in \env{TESSVAR_INCLUDEDIR}.  The package is linked with the libraries'
  major versions (\file{libtessvar_cxx.so.0}, \file{libtessvar.so.0}) and a
  run path to where they were found: the system's loader refuses a library
  of another major version.
}
\section{Concurrency}{
  Fits may run concurrently in threads of other hosts of the library; R
  itself calls one at a time.
}
\keyword{package}
\keyword{smooth}
