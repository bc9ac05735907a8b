\name{tessvar_load}
\alias{tessvar_load}
\alias{tessvar_message}
\title{Loading libtessvar and reading its messages}
\description{
  \code{tessvar_load} loads the shared library (done by the first fit
  otherwise); \code{tessvar_message} gives the sentence of the library's
  message table for a status code.
}
\usage{
tessvar_load(library = NULL, messages = NULL)
tessvar_message(routine, code)
}
\arguments{
  \item{library}{the path of \file{libtessvar.so.0}; default
    \env{TESSVAR_LIBRARY}, else the path recorded at installation.  The
    file must be a shared library with the soname \file{libtessvar.so.0}
    (major version 0, the one this package is written for): another one is
    refused with an error before it is loaded, and the library loaded
    before, if any, stays in use.}
  \item{messages}{the path of \file{messages.tsv}; default
    \env{TESSVAR_MESSAGES}, else the path recorded at installation.}
  \item{routine}{the routine's name without the underscore, e.g.
    \code{"dtpss"}.}
  \item{code}{the status code.}
}
\value{\code{tessvar_load}: the path of the loaded library, invisibly.
  \code{tessvar_message}: a character string.}
\examples{
tessvar_load()
tessvar_message("dtpss", 201)
}
\keyword{utilities}
