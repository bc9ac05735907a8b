// The job codes of the dense routines (dqrdc, dqrsl, dchdc, dsvdc, dtrsl,
// dtrco) as the tests pass them: the library's own names, and beside them
// the codes the library never asks for itself but the tests exercise to
// cover each routine whole (the least squares outputs of dqrsl, the lower
// triangle of dtrsl and dtrco, dchdc without pivoting).
#ifndef TESSVAR_TEST_DENSE_JOBS_H
#define TESSVAR_TEST_DENSE_JOBS_H

#include "frame/jobcode.h"

namespace tt {
namespace job {

using namespace tessvar_impl::job;

// dqrsl: the coefficients b, the residual and the fitted vector xb (each
// with Q'y); the three together; every output.
constexpr int kQrslB = 100;
constexpr int kQrslRsd = 10;
constexpr int kQrslXb = 1;
constexpr int kQrslLeastSquares = kQrslB + kQrslRsd + kQrslXb;
constexpr int kQrslAll = kQrslQy + kQrslQty + kQrslLeastSquares;
// dchdc: no pivoting.
constexpr int kChdcNoPivot = 0;
// dtrsl: lower triangle, T*x = b / T'*x = b.
constexpr int kTrslLower = 0;
constexpr int kTrslLowerTrans = 10;
// dtrco: lower triangle.
constexpr int kTrcoLower = 0;

}  // namespace job
}  // namespace tt

#endif
