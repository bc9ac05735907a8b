\name{tessvar_constants}
\alias{tessvar_constants}
\alias{tessvar_default_ngrid}
\alias{tessvar_default_order}
\docType{data}
\title{Constants and defaults of the library}
\description{
  \code{tessvar_constants} holds the named job digits and workspace-query
  codes of the library's C header, with its names and values.  The defaults
  shared by every host: a grid of \code{tessvar_default_ngrid} (20) points
  and the order \code{tessvar_default_order(d)} \eqn{= \max(2, \lfloor d/2
  \rfloor + 1)}, the lowest order of at least 2 whose penalty is defined in
  \eqn{d} dimensions.
}
\usage{
tessvar_constants
tessvar_default_ngrid
tessvar_default_order(d)
}
\arguments{\item{d}{the number of coordinates.}}
\examples{
tessvar_constants[["TESSVAR_TPSS_HAT"]]
tessvar_default_order(3)
}
\keyword{datasets}
