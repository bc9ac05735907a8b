\name{tessvar_defaults}
\alias{tessvar_default_ngrid}
\alias{tessvar_default_order}
\alias{tessvar_status}
\alias{tessvar_message}
\docType{data}
\title{Defaults, status codes and messages of the library}
\description{
  The defaults shared by every host of the library, from its C++
  interface: a grid of \code{tessvar_default_ngrid} points before the
  golden-section steps, and the order \code{tessvar_default_order(d)}
  \eqn{= \max(2, \lfloor d/2 \rfloor + 1)}, the lowest order of at least 2
  whose penalty is defined in \eqn{d} dimensions.  \code{tessvar_status()}
  gives the status codes the package acts on, by name (warnings are
  negative); \code{tessvar_message} the sentence of the library's message
  table for a routine's status code.
}
\usage{
tessvar_default_ngrid
tessvar_default_order(d)
tessvar_status()
tessvar_message(routine, code)
}
\arguments{
  \item{d}{the number of coordinates.}
  \item{routine}{the routine's name, e.g. \code{"dtpss"}.}
  \item{code}{the status code.}
}
\value{\code{tessvar_default_order}: an integer; \code{tessvar_status}: a
  named integer vector; \code{tessvar_message}: a character string.}
\examples{
tessvar_default_ngrid
tessvar_default_order(3)
tessvar_status()[["lambda_at_lower_end"]]
tessvar_message("dtpss", tessvar_status()[["dtpss_too_few_points"]])
}
\keyword{datasets}
