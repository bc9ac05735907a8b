\name{tessvar_tps_lowrank}
\alias{tessvar_tps_lowrank}
\alias{predict.tessvar_tps_lowrank}
\alias{print.tessvar_tps_lowrank}
\alias{tessvar_choose_knots}
\title{Low-rank thin plate smoothing spline on knots}
\description{
  A thin plate smoothing spline restricted to the kernel functions centred
  at \eqn{K} knots, for data sets with too many distinct points for the
  full-rank fit of \code{\link{tessvar_tps}}.  The observations are read in
  blocks of rows and folded into one triangular factor of order
  \eqn{K + } (number of covariates) \eqn{+ 1}, from which \eqn{\lambda} is
  chosen by GCV over all the observations; no array of \eqn{n} rows by
  \eqn{K} columns is formed.
}
\usage{
tessvar_tps_lowrank(x, y, cov = NULL, knots = NULL, m = NULL, hat = FALSE,
                    block = NULL, ngrid = tessvar_default_ngrid,
                    lnlim = NULL, minimal_path = FALSE, weights = NULL,
                    method = c("gcv", "reml", "ml"),
                    knot_rule = c("density", "farthest_point"), seed = 0,
                    progress = interactive(), threads = 0)

tessvar_choose_knots(x, knots, knot_rule = c("density", "farthest_point"),
                     seed = 0)

\method{predict}{tessvar_tps_lowrank}(object, newdata, cov = NULL, se.fit = FALSE,
        interval = c("none", "confidence"), level = 0.95, ...)
\method{print}{tessvar_tps_lowrank}(x, ...)
}
\arguments{
  \item{x}{the design points: a numeric vector (\eqn{d = 1}), matrix or data
    frame, one row per observation; for \code{print}, a fit.}
  \item{y}{the responses.}
  \item{cov}{covariates: further linear terms beside the polynomial part
    (they may differ among observations at one design point).}
  \item{knots}{a number of knots, chosen by the library from the design
    points under \code{knot_rule} (\code{NULL}: the library's default,
    200); or a matrix (or data frame) of the knots, one per row, the
    columns in the order of the columns of \code{x}.  For
    \code{tessvar_choose_knots}, the number asked for.}
  \item{knot_rule}{how a number of knots is chosen: \code{"density"} (the
    default), knots that follow the data, or \code{"farthest_point"},
    farthest-point selection, the rule of earlier releases (see Details).}
  \item{seed}{the seed of the density rule's sample of rows: a whole
    number \eqn{0 \le} \code{seed} \eqn{< 2^{53}} (R's doubles hold such
    numbers exactly; the library's seeds are 64-bit, and the same seed
    gives the same knots in every host of the library).}
  \item{threads}{threads of the passes over the rows (the fold, the hat
    pass, the fitted values), each with OpenBLAS on one thread: \code{0},
    the default, one per 16384 rows up to the machine's hardware threads.
    The hat pass and the fitted values are the same on any count; the
    fold moves by rounding with the count.}
  \item{progress}{show a progress bar of the passes over the rows
    (folding the rows, the hat pass) on the error stream, a few updates a
    second; default in interactive sessions only.  A fit that shows it can
    be interrupted.}
  \item{m}{the order, \eqn{2m > d}; default \code{tessvar_default_order(d)}.}
  \item{hat}{also compute the hat diagonal (a second pass over the blocks;
    default off); it also gives \code{predict} its standard errors
    (\code{se.fit}, \code{interval}) at any point.}
  \item{se.fit, interval, level}{\code{predict}: as for
    \code{\link{predict.tessvar_tps}}.}
  \item{block}{the number of rows read at a time (\code{NULL}: the
    library's default, 4096).}
  \item{ngrid}{grid points of the GCV search.}
  \item{lnlim}{search interval of \eqn{\log_{10}(n\lambda)}; default the
    library's own.}
  \item{minimal_path}{run the library's minimal path (minimal work arrays)
    instead of its fast path; the two agree to rounding.}
  \item{weights, method}{observation weights (precisions) and the
    criterion that chooses \eqn{\lambda}, as for
    \code{\link{tessvar_tps}} (where the low-rank fit takes them).}
  \item{object}{a fit.}
  \item{newdata}{points (rows) at which to evaluate the fit, columns in the
    order of the fit's; default the fitted values.}
  \item{\dots}{ignored.}
}
\details{
  With knots \eqn{z_1, \dots, z_K} the fitted function is
  \deqn{f(x) = \sum_j \delta_j \phi_j(x) + \sum_l \gamma_l v_l + \sum_i c_i E(\|x - z_i\|),
    \qquad \sum_i c_i \phi_j(z_i) = 0,}
  with \eqn{\phi_j} the \eqn{M} monomials of degree below \eqn{m},
  \eqn{v_l} the covariates and \eqn{E} the thin plate semi-kernel.  The
  penalty is the spline's own, \eqn{c' E(z, z) c}.  With every distinct
  design point a knot the fit is the full-rank fit of
  \code{\link{tessvar_tps}}.  At least \eqn{M + 1} distinct knots are
  needed, not all on a set on which a polynomial of degree below \eqn{m}
  vanishes (e.g. on one line for \eqn{m = 2} in the plane), and at least as
  many observations as coefficients (\eqn{K} + the number of covariates).

  The knots chosen by the library (\code{tessvar_choose_knots} gives them
  without a fit) are distinct design points, deterministic for a seed.
  The density rule takes a sample of \eqn{\min(n, \max(20000, 10K))} rows
  chosen by a hash of the seed and of each row's position; cuts the
  sample's distinct points, weighted by their counts and in coordinates
  scaled by the sample's ranges, into \eqn{K} cells (each time the cell
  of the largest square root of its count times its extent to the power
  \eqn{d/2}); and takes as each cell's knot its point nearest the cell's
  mean.  The knots' density then follows about the square root of the
  points' density: dense regions get more knots, a sparse tail fewer
  (in proportion to its extent and share of the rows) and the empty
  space around outliers none; at most the distinct points of the
  sample.  The farthest-point rule fills the space the
  points span: the point nearest the centroid, then repeatedly the point
  farthest from the knots chosen so far, in coordinates scaled by their
  ranges; at most the distinct points.

  Memory beyond the inputs is of the order of \code{block} \eqn{\times p +
  p^2} numbers, \eqn{p = K} + the number of covariates, and vectors of
  length \eqn{n} for the fitted values and the hat diagonal.  The fitted
  values come from a second pass over the blocks, which also gives the hat
  diagonal when \code{hat = TRUE}.  \code{predict} evaluates the fit at
  new points \code{block} rows at a time.
}
\value{
  \code{tessvar_choose_knots}: the matrix of the knots, one per row.
  \code{tessvar_tps_lowrank}: an object of class \code{c("tessvar_tps_lowrank", "tessvar_tps")}: a
  list with \code{lambda}, \code{rss}, \code{trace} (\eqn{\mathrm{tr}(I -
  A)}), \code{df}, \code{gcv}, \code{penalty}, \code{grid},
  \code{summary}, \code{info}, \code{n} as for \code{\link{tessvar_tps}},
  and \code{knots} (also as \code{points}, the centres of the kernel
  coefficients), \code{nknot}, \code{nnull} (\eqn{M} + the number of
  covariates), \code{coefficients} (\eqn{\delta}, \eqn{\gamma}, \eqn{c}),
  \code{beta} (the coefficients in the fit's own coordinates, \eqn{c}
  replaced by the \eqn{K - M} coordinates of the null space of
  \eqn{\phi(z)'}), \code{fitted.values}, \code{y}, \code{hat} (with
  \code{hat = TRUE}, else \code{NULL}), \code{block} and \code{state}.  Errors and
  warnings are signalled as for \code{\link{tessvar_tps}}.
}
\section{Saved fits}{
  As for \code{\link{tessvar_tps}}: predictions rebuild the fit from its
  saved state (\code{state}).
}
\seealso{\code{\link{tps}} with \code{knots} for the formula interface.}
\examples{
set.seed(1)
x <- matrix(runif(2000), 1000, 2)
y <- sin(3 * x[, 1]) * x[, 2] + rnorm(1000, sd = 0.1)
fit <- tessvar_tps_lowrank(x, y, knots = 50)
fit
identical(fit$knots, tessvar_choose_knots(x, 50))
far <- tessvar_tps_lowrank(x, y, knots = 50, knot_rule = "farthest_point")
predict(fit, rbind(c(0.5, 0.5), c(0.2, 0.8)))
}
\keyword{smooth}
