// The truncated SVD (dtsvdc_) and the semi-norm decomposition (ddcom_,
// dsgdc_, dcrtz_, dzdc_): residual ratios, agreement with LAPACK, the
// truncation rule, the storage contract and every reachable status code.
//
// Error model: every computation here is a sequence of orthogonal
// transformations and one triangular solve, backward stable with a backward
// error of order n*eps*||A||.  Residuals are divided by that scale and
// compared with tt::kResidualRatio; singular values of the reduced problem
// are compared with an independent LAPACK computation at c*p*eps*kappa*d_1
// (c = tt::kResidualRatio), kappa being the condition of S on its range
// (the square root of S^+ enters the reduction).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "dense_jobs.h"
#include "model_forms.h"
#include "test_support.h"
#include "work_sizes.h"

namespace {

// ---------------------------------------------------------------------------
// dtsvdc
// ---------------------------------------------------------------------------

struct Tsvd {
  int nsv = 0, info = -99;
  double dropss = -1;
  std::vector<double> sv;
  tt::Matrix amat, lsv, rsv;
  std::vector<int> piv;
  bool guards = false;
};

// Runs dtsvdc on a copy of a with work arrays of exactly the documented size.
Tsvd run_tsvdc(const tt::Matrix& a, double tol, int job, int ldextra = 0) {
  const int nr = a.rows, nc = a.cols, av = tessvar_impl::job_digit(job, 1);
  Tsvd r;
  r.amat = tt::Matrix(nr, nc, nr + ldextra);
  for (int j = 1; j <= nc; ++j)
    for (int i = 1; i <= nr; ++i) r.amat(i, j) = a(i, j);
  r.lsv = tt::Matrix(nr, av == 1 ? nr : nc, nr + ldextra, -9.0);
  r.rsv = tt::Matrix(nc, nc, nc + ldextra, -9.0);
  int lw = static_cast<int>(tt::dtsvdc_lwork(nr, nc, job));
  int liw = static_cast<int>(tt::dtsvdc_liwork(nc));
  tt::Guarded<double> work(lw, 0.0), sv(nc, -9.0);
  tt::Guarded<int> iwork(liw, 0);
  int ldl = r.lsv.ld, ldr = r.rsv.ld, ldam = r.amat.ld;
  dtsvdc_(r.amat.data(), &ldam, &nr, &nc, &tol, &r.nsv, sv.data(), r.lsv.data(), &ldl,
          r.rsv.data(), &ldr, &r.dropss, work.data(), &lw, iwork.data(), &liw, &job, &r.info);
  r.guards = work.intact() && sv.intact() && iwork.intact();
  for (int i = 1; i <= nc; ++i) r.sv.push_back(sv(i));
  for (int i = 1; i <= nc; ++i) r.piv.push_back(iwork(i));
  return r;
}

// A with prescribed singular values s (nr by s.size()) from random
// orthogonal factors (QR of random matrices, by LAPACK).
tt::Matrix orthonormal(int n, int k, tt::Rng& rng) {
  tt::Matrix q = rng.matrix(n, k);
  std::vector<double> tau(k);
  int lda = n, info = 0;
  auto factor = [&](double* w, int* lwork) {
    dgeqrf_(&n, &k, q.data(), &lda, tau.data(), w, lwork, &info);
  };
  int lwork = tt::lapack_lwork(factor);
  std::vector<double> w(lwork);
  factor(w.data(), &lwork);
  // Q e_j, j = 1..k, by applying the reflections to unit vectors.
  tt::Matrix out(n, k);
  for (int j = 1; j <= k; ++j) {
    std::vector<double> v(n, 0.0);
    v[j - 1] = 1.0;
    for (int l = k; l >= 1; --l) {
      double t = v[l - 1];
      for (int i = l + 1; i <= n; ++i) t += q(i, l) * v[i - 1];
      t *= tau[l - 1];
      v[l - 1] -= t;
      for (int i = l + 1; i <= n; ++i) v[i - 1] -= t * q(i, l);
    }
    for (int i = 1; i <= n; ++i) out(i, j) = v[i - 1];
  }
  return out;
}

tt::Matrix with_singular_values(int nr, const std::vector<double>& s, tt::Rng& rng) {
  const int nc = int(s.size());
  tt::Matrix u = orthonormal(nr, nc, rng), v = orthonormal(nc, nc, rng);
  for (int j = 1; j <= nc; ++j)
    for (int i = 1; i <= nr; ++i) u(i, j) *= s[j - 1];
  return tt::multiply(u, tt::transpose(v));
}

double orth_ratio(const tt::Matrix& q, int cols) {
  const tt::Matrix b = tt::block(q, 1, 1, q.rows, cols);
  const tt::Matrix e = tt::subtract(tt::multiply(tt::transpose(b), b), tt::identity(cols));
  return tt::norm_fro(e) / (std::max(q.rows, 1) * tt::kEps);
}

// The job digits of dtsvdc_, short for the tables below.
constexpr int kLeft = TESSVAR_TSVDC_LEFT, kLeftAll = TESSVAR_TSVDC_LEFT_ALL,
              kRight = TESSVAR_TSVDC_RIGHT;

struct TsvdCase {
  int nr, nc, job, ldextra;
};

class DtsvdcUntruncated : public ::testing::TestWithParam<TsvdCase> {};

// tol = 0 keeps every row: the result is a complete SVD that agrees with
// dsvdc and LAPACK.
TEST_P(DtsvdcUntruncated, AgreesWithDsvdcAndReconstructs) {
  const TsvdCase c = GetParam();
  tt::Rng rng(1000 + c.nr * 31 + c.nc * 7 + c.job);
  const tt::Matrix a = rng.matrix(c.nr, c.nc);
  const Tsvd r = run_tsvdc(a, 0.0, c.job, c.ldextra);
  ASSERT_EQ(r.info, 0);
  EXPECT_TRUE(r.guards);
  EXPECT_EQ(r.nsv, c.nc);
  EXPECT_EQ(r.dropss, 0.0);
  const double anorm = tt::norm_fro(a), scale = std::max(c.nr, c.nc) * tt::kEps * anorm;

  tt::Matrix x = a;
  std::vector<double> s(std::min(c.nr + 1, c.nc)), e(c.nc), work(c.nr);
  int ld = x.ld, one = 1, job = tt::job::kSvdcNone, info = 0;
  dsvdc_(x.data(), &ld, &c.nr, &c.nc, s.data(), e.data(), nullptr, &one, nullptr, &one,
         work.data(), &job, &info);
  ASSERT_EQ(info, 0);
  const std::vector<double> ls = tt::lapack_singular_values(a);
  for (int j = 0; j < c.nc; ++j) {
    EXPECT_LE(std::fabs(r.sv[j] - s[j]) / scale, tt::kResidualRatio) << j;
    EXPECT_LE(std::fabs(r.sv[j] - ls[j]) / scale, tt::kResidualRatio) << j;
  }
  const int av = tessvar_impl::job_digit(c.job, 1);
  const bool wantr = tessvar_impl::job_on(c.job, 0);
  if (av >= 1) {
    EXPECT_LE(orth_ratio(r.lsv, av == 1 ? c.nr : c.nc), tt::kResidualRatio);
  }
  if (wantr) {
    EXPECT_LE(orth_ratio(r.rsv, c.nc), tt::kResidualRatio);
  }
  if (av >= 1 && wantr) {
    tt::Matrix l = tt::block(r.lsv, 1, 1, c.nr, c.nc);
    for (int j = 1; j <= c.nc; ++j)
      for (int i = 1; i <= c.nr; ++i) l(i, j) *= r.sv[j - 1];
    const tt::Matrix res = tt::subtract(a, tt::multiply(l, tt::transpose(tt::block(r.rsv, 1, 1, c.nc, c.nc))));
    EXPECT_LE(tt::norm_fro(res) / scale, tt::kResidualRatio);
  } else if (wantr) {
    // A r_j has length d_j.
    const tt::Matrix ar = tt::multiply(a, tt::block(r.rsv, 1, 1, c.nc, c.nc));
    for (int j = 1; j <= c.nc; ++j) {
      double t = 0;
      for (int i = 1; i <= c.nr; ++i) t += ar(i, j) * ar(i, j);
      EXPECT_LE(std::fabs(std::sqrt(t) - r.sv[j - 1]) / scale, tt::kResidualRatio);
    }
  } else if (av >= 1) {
    const tt::Matrix al = tt::multiply(tt::transpose(a), tt::block(r.lsv, 1, 1, c.nr, c.nc));
    for (int j = 1; j <= c.nc; ++j) {
      double t = 0;
      for (int i = 1; i <= c.nc; ++i) t += al(i, j) * al(i, j);
      EXPECT_LE(std::fabs(std::sqrt(t) - r.sv[j - 1]) / scale, tt::kResidualRatio);
    }
  }
  if (av == 1) {
    // The trailing columns complete an orthonormal basis of R^nrow.
    EXPECT_LE(orth_ratio(r.lsv, c.nr), tt::kResidualRatio);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DtsvdcUntruncated,
    ::testing::Values(TsvdCase{1, 1, kLeft + kRight, 0}, TsvdCase{5, 3, kLeft + kRight, 0},
                      TsvdCase{5, 3, kLeftAll + kRight, 2}, TsvdCase{6, 6, kLeftAll + kRight, 0},
                      TsvdCase{6, 6, kLeft + kRight, 1}, TsvdCase{10, 4, kRight, 0},
                      TsvdCase{10, 4, 0, 3}, TsvdCase{10, 4, kLeft, 0},
                      TsvdCase{10, 4, kLeftAll, 0}, TsvdCase{7, 5, 3 * kLeftAll + kRight, 0},
                      TsvdCase{12, 7, kLeft + kRight, 0}));

// Truncation keeps rows 1..nsv of R, where nsv is the smallest j whose tail
// sum s(j) lies below tol*||A||_F^2, and reports dropss = s(nsv): the
// retained row nsv is included, so the reconstruction error is the norm of
// rows nsv+1.. only, sqrt(dropss - ||R(nsv, nsv:)||^2) <= sqrt(dropss).
TEST(Dtsvdc, TruncationDropsTheNegligibleTail) {
  tt::Rng rng(77);
  const tt::Matrix a = with_singular_values(9, {3.0, 1.0, 0.5, 1e-7, 1e-8, 1e-9}, rng);
  const double total = tt::norm_fro(a) * tt::norm_fro(a);
  const double tol = 1e-12 / total;  // thr = 1e-12
  for (int job : {kLeft + kRight, kLeftAll + kRight, kRight, kLeft, 0}) {
    const Tsvd r = run_tsvdc(a, tol, job);
    ASSERT_EQ(r.info, 0);
    EXPECT_TRUE(r.guards);
    EXPECT_EQ(r.nsv, 4) << job;
    for (int j = 5; j <= 6; ++j) EXPECT_EQ(r.sv[j - 1], 0.0);
    const double scale = 9 * tt::kEps * std::sqrt(total);
    for (int j = 1; j <= 3; ++j)
      EXPECT_LE(std::fabs(r.sv[j - 1] - (j == 1   ? 3.0
                                         : j == 2 ? 1.0
                                                  : 0.5)),
                tt::kResidualRatio * scale);
    if (job == kLeft + kRight) {
      // R stays in amat (lsv is separate): the tail sums from it.
      auto rowss = [&](int i) {
        double t = 0;
        for (int j = i; j <= 6; ++j) t += r.amat(i, j) * r.amat(i, j);
        return t;
      };
      const double s4 = rowss(4) + rowss(5) + rowss(6), s5 = rowss(5) + rowss(6);
      EXPECT_NEAR(r.dropss, s4, 1e-3 * s4);
      EXPECT_GT(rowss(3) + s4, 1e-12);  // s(3) reaches thr: row 3 stays
      tt::Matrix l = tt::block(r.lsv, 1, 1, 9, 4);
      for (int j = 1; j <= 4; ++j)
        for (int i = 1; i <= 9; ++i) l(i, j) *= r.sv[j - 1];
      const double err = tt::norm_fro(tt::subtract(a, tt::multiply(l, tt::transpose(tt::block(r.rsv, 1, 1, 6, 4)))));
      EXPECT_LE(std::fabs(err - std::sqrt(s5)), tt::kResidualRatio * scale);
      EXPECT_LE(err, std::sqrt(r.dropss) + tt::kResidualRatio * scale);
      EXPECT_LE(orth_ratio(r.lsv, 4), tt::kResidualRatio);
      EXPECT_LE(orth_ratio(r.rsv, 4), tt::kResidualRatio);
    }
  }
}

TEST(Dtsvdc, EdgeCasesOfTheThreshold) {
  tt::Rng rng(5);
  const tt::Matrix a = rng.matrix(7, 4);
  // Negative tol: thr < 0, nothing qualifies.
  Tsvd r = run_tsvdc(a, -1.0, kLeft + kRight);
  EXPECT_EQ(r.nsv, 4);
  EXPECT_EQ(r.dropss, 0.0);
  // The last row alone below thr: nothing is dropped, yet dropss = R(4,4)^2.
  const Tsvd r0 = run_tsvdc(a, 0.0, kLeft + kRight);
  const double r44 = r0.amat(4, 4) * r0.amat(4, 4);
  const double row3 = r0.amat(3, 3) * r0.amat(3, 3) + r0.amat(3, 4) * r0.amat(3, 4);
  const double total = tt::norm_fro(a) * tt::norm_fro(a);
  r = run_tsvdc(a, (r44 + 0.5 * row3) / total, kLeft + kRight);
  EXPECT_EQ(r.nsv, 4);
  EXPECT_EQ(r.dropss, r44);
  for (int j = 0; j < 4; ++j) EXPECT_EQ(r.sv[j], r0.sv[j]);
  // A = 0: thr = 0, every singular value 0, nothing dropped.
  r = run_tsvdc(tt::Matrix(5, 3), 1.0, kLeft + kRight);
  EXPECT_EQ(r.info, 0);
  EXPECT_EQ(r.nsv, 3);
  for (double s : r.sv) EXPECT_EQ(s, 0.0);
}

// lsv may share storage with amat; with a = 1 amat then needs nrow columns.
TEST(Dtsvdc, LeftVectorsOverTheInputArray) {
  tt::Rng rng(9);
  const tt::Matrix a = rng.matrix(6, 4);
  for (int job : {kLeft + kRight, kLeftAll + kRight}) {
    const Tsvd sep = run_tsvdc(a, 0.0, job);
    tt::Matrix shared(6, 6, 6, 0.0);
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 6; ++i) shared(i, j) = a(i, j);
    int nr = 6, nc = 4, ld = 6, ldr = 4, nsv = 0, info = -1;
    int lw = static_cast<int>(tt::dtsvdc_lwork(nr, nc, job)), liw = static_cast<int>(tt::dtsvdc_liwork(nc));
    double tol = 0.0, drop = -1;
    std::vector<double> sv(4), work(lw);
    std::vector<int> iw(liw);
    tt::Matrix rsv(4, 4);
    dtsvdc_(shared.data(), &ld, &nr, &nc, &tol, &nsv, sv.data(), shared.data(), &ld, rsv.data(),
            &ldr, &drop, work.data(), &lw, iw.data(), &liw, &job, &info);
    ASSERT_EQ(info, 0);
    const int cols = job == kLeftAll + kRight ? 6 : 4;
    for (int j = 1; j <= cols; ++j)
      for (int i = 1; i <= 6; ++i) EXPECT_EQ(shared(i, j), sep.lsv(i, j)) << job << " " << i << "," << j;
    for (int j = 1; j <= 4; ++j)
      for (int i = 1; i <= 4; ++i) EXPECT_EQ(rsv(i, j), sep.rsv(i, j));
  }
}

TEST(Dtsvdc, SizesOutsideTheRangeAreRefused) {
  int nr = 3, nc = 4, ld = 4, nsv = -5, info = 0, lw = 40, liw = 4, job = kLeft + kRight;
  double tol = 0.0, drop = -1;
  tt::Guarded<double> a(16, 2.0), sv(4, -9.0), work(40, -9.0), rsv(16, -9.0);
  tt::Guarded<int> iw(4, -9);
  dtsvdc_(a.data(), &ld, &nr, &nc, &tol, &nsv, sv.data(), a.data(), &ld, rsv.data(), &ld, &drop,
          work.data(), &lw, iw.data(), &liw, &job, &info);
  EXPECT_EQ(info, nc + 1);  // above any SVD failure code (at most ncol)
  EXPECT_EQ(nsv, -5);       // nothing written on refusal
  EXPECT_EQ(drop, -1.0);
  for (int i = 1; i <= 16; ++i) EXPECT_EQ(a(i), 2.0);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(sv(i), -9.0);
  nc = 0;
  dtsvdc_(a.data(), &ld, &nr, &nc, &tol, &nsv, sv.data(), a.data(), &ld, rsv.data(), &ld, &drop,
          work.data(), &lw, iw.data(), &liw, &job, &info);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(nsv, 0);
  EXPECT_EQ(drop, 0.0);
  EXPECT_TRUE(a.intact() && sv.intact() && work.intact() && rsv.intact() && iw.intact());
}

// ---------------------------------------------------------------------------
// The semi-norm decomposition
// ---------------------------------------------------------------------------

// Independent reduction: eigen-decomposition of S (dsyev), Z1 = V_r L^-1/2 on
// the range, Z2 = V_0 on the null space; the singular values of
// (I - P) X Z1, P the projection on the columns of X Z2, are those of M.
// Returns them, and kappa = largest / smallest positive eigenvalue.
std::vector<double> oracle_sv(const tt::Matrix& x, const tt::Matrix& s, int nnsp, double* kappa) {
  const int n = x.rows, p = x.cols, r = p - nnsp;
  tt::Matrix v = s;
  std::vector<double> w(p);
  int lda = p, info = 0;
  auto decompose = [&](double* work, int* lwork) {
    dsyev_("V", "U", &p, v.data(), &lda, w.data(), work, lwork, &info, 1, 1);
  };
  int lwork = tt::lapack_lwork(decompose);
  std::vector<double> work(lwork);
  decompose(work.data(), &lwork);
  *kappa = w[p - 1] / w[nnsp];
  tt::Matrix z1(p, r), z2(p, std::max(nnsp, 1));
  for (int j = 1; j <= nnsp; ++j)
    for (int i = 1; i <= p; ++i) z2(i, j) = v(i, j);
  for (int j = 1; j <= r; ++j)
    for (int i = 1; i <= p; ++i) z1(i, j) = v(i, nnsp + j) / std::sqrt(w[nnsp + j - 1]);
  tt::Matrix xz1 = tt::multiply(x, z1);
  if (nnsp > 0) {
    // Orthonormal basis of X Z2 by Gram-Schmidt applied twice, then project.
    tt::Matrix q = tt::multiply(x, z2);
    for (int j = 1; j <= nnsp; ++j) {
      for (int pass = 0; pass < 2; ++pass)
        for (int l = 1; l < j; ++l) {
          double t = 0;
          for (int i = 1; i <= n; ++i) t += q(i, l) * q(i, j);
          for (int i = 1; i <= n; ++i) q(i, j) -= t * q(i, l);
        }
      double t = 0;
      for (int i = 1; i <= n; ++i) t += q(i, j) * q(i, j);
      for (int i = 1; i <= n; ++i) q(i, j) /= std::sqrt(t);
    }
    for (int j = 1; j <= r; ++j)
      for (int pass = 0; pass < 2; ++pass)
        for (int l = 1; l <= nnsp; ++l) {
          double t = 0;
          for (int i = 1; i <= n; ++i) t += q(i, l) * xz1(i, j);
          for (int i = 1; i <= n; ++i) xz1(i, j) -= t * q(i, l);
        }
  }
  std::vector<double> sv = tt::lapack_singular_values(xz1);
  sv.resize(std::min(n - nnsp, r));
  return sv;
}

struct Dcom {
  int info = -99, nnsp = 0, nsv = -1;
  double dropss = -1;
  std::vector<double> sv, dcmp;
  std::vector<int> ipiv;
  tt::Matrix x, pen;
  bool guards = false;
};

// ddcom with ncmp, lwork and liwork of exactly the documented lengths (the
// scratch covers the wide case, nrng^2 + nrng + n).
Dcom run_ddcom(const tt::Matrix& x, const tt::Matrix& s, int nnsp, int job, double trtol,
               int ldextra = 0) {
  const int n = x.rows, p = x.cols, r = p - nnsp;
  Dcom d;
  d.nnsp = nnsp;
  d.x = tt::Matrix(n, p, std::max(n, p) + ldextra);
  d.pen = tt::Matrix(p, p, p + ldextra);
  for (int j = 1; j <= p; ++j) {
    for (int i = 1; i <= n; ++i) d.x(i, j) = x(i, j);
    for (int i = 1; i <= j; ++i) d.pen(i, j) = s(i, j);
    for (int i = j + 1; i <= p; ++i) d.pen(i, j) = 1e300;  // lower triangle is not read
  }
  const int ncmp = static_cast<int>(tt::ddcom_ncmp(p, nnsp));
  const int lwork = static_cast<int>(tt::ddcom_lwork(n, p, nnsp));
  const int liwork = static_cast<int>(tt::ddcom_liwork(p, nnsp));
  tt::Guarded<double> dcmp(ncmp, -9.0), work(lwork, -9.0), sv(r, -9.0);
  tt::Guarded<int> ipiv(p, -9), iwork(liwork, -9);
  int ldx = d.x.ld, ldp = d.pen.ld;
  ddcom_(d.x.data(), &ldx, d.pen.data(), &ldp, &n, &p, &d.nnsp, &trtol, &d.nsv, sv.data(),
         ipiv.data(), dcmp.data(), &ncmp, &d.dropss, work.data(), &lwork, iwork.data(), &liwork,
         &job, &d.info);
  d.guards = dcmp.intact() && work.intact() && sv.intact() && ipiv.intact() && iwork.intact();
  for (int i = 1; i <= r; ++i) d.sv.push_back(sv(i));
  for (int i = 1; i <= ncmp; ++i) d.dcmp.push_back(dcmp(i));
  for (int i = 1; i <= p; ++i) d.ipiv.push_back(ipiv(i));
  return d;
}

struct DcomCase {
  int n, p, rank, nnsp, job;
  double trtol;
  int ldextra;
};

class DdcomCase : public ::testing::TestWithParam<DcomCase> {};

TEST_P(DdcomCase, SingularValuesAndStorageOfTheReduction) {
  const DcomCase c = GetParam();
  tt::Rng rng(300 + c.n * 13 + c.p * 5 + c.rank + c.job);
  const tt::Matrix x = rng.matrix(c.n, c.p), s = tt::penalty_of_rank(c.p, c.rank, rng);
  const Dcom d = run_ddcom(x, s, c.nnsp, c.job, c.trtol, c.ldextra);
  const int k = c.p - c.rank, r = c.rank, m = c.n - k;
  ASSERT_EQ(d.info, k > c.nnsp ? -3 : 0);
  EXPECT_TRUE(d.guards);
  EXPECT_EQ(d.nnsp, k);
  EXPECT_EQ(d.nsv, std::min(m, r));
  EXPECT_EQ(d.dropss, 0.0);
  std::vector<int> seen(c.p + 1, 0);
  for (int v : d.ipiv) {
    ASSERT_TRUE(v >= 1 && v <= c.p);
    ++seen[v];
  }
  for (int i = 1; i <= c.p; ++i) EXPECT_EQ(seen[i], 1);
  double kappa = 0;
  const std::vector<double> want = oracle_sv(x, s, k, &kappa);
  const double tol = tt::kResidualRatio * c.p * tt::kEps * kappa * want[0];
  for (int i = 0; i < d.nsv; ++i) {
    EXPECT_LE(std::fabs(d.sv[i] - want[i]), tol) << i;
    // sv is the copy of the singular values in dcmp at the final nrng.
    EXPECT_EQ(d.sv[i], d.dcmp[c.p + i]);
  }
  // W (dcmp past nprm + nrng, leading dimension nrng) has orthonormal columns.
  tt::Matrix w(r, d.nsv);
  for (int j = 1; j <= d.nsv; ++j)
    for (int i = 1; i <= r; ++i) w(i, j) = d.dcmp[c.p + r + (j - 1) * r + i - 1];
  EXPECT_LE(orth_ratio(w, d.nsv), tt::kResidualRatio);
  // U in rows nnsp+1..n of the first nsv columns of xmat, orthonormal.
  tt::Matrix u(m, d.nsv);
  for (int j = 1; j <= d.nsv; ++j)
    for (int i = 1; i <= m; ++i) u(i, j) = d.x(k + i, j);
  EXPECT_LE(orth_ratio(u, d.nsv), tt::kResidualRatio);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, DdcomCase,
    ::testing::Values(
        DcomCase{10, 4, 4, 0, TESSVAR_DCOM_FULL, 0, 0},     // nnsp = 0: every coefficient penalized
        DcomCase{12, 5, 3, 2, TESSVAR_DCOM_FULL, 0, 1},     // tall
        DcomCase{12, 6, 3, 2, TESSVAR_DCOM_FULL, 0, 0},     // one more zero direction: -3
        DcomCase{5, 5, 3, 2, TESSVAR_DCOM_FULL, 0, 0},      // nrng = m exactly
        DcomCase{6, 9, 7, 2, TESSVAR_DCOM_FULL, 0, 0},      // wide
        DcomCase{6, 9, 7, 2, TESSVAR_DCOM_TRUNCATE, 0, 2},  // wide, truncation with trtol 0
        DcomCase{12, 5, 3, 2, TESSVAR_DCOM_TRUNCATE, 0, 0},        // tall, truncation with trtol 0
        DcomCase{9, 6, 4, 2, 1000 * TESSVAR_DCOM_TRUNCATE, 0, 0},  // any nonzero job truncates
        DcomCase{6, 9, 7, 1, TESSVAR_DCOM_FULL, 0, 0}));  // wide, rank test raises nnsp: -3

// S factored by dsgdc: S = P L L' P' with L = Q_S [R2; 0] from penmat/penaux.
TEST(Dsgdc, FactorReproducesThePenalty) {
  tt::Rng rng(41);
  for (int rank : {5, 3}) {
    const int p = 5;
    const tt::Matrix s = tt::penalty_of_rank(p, rank, rng);
    tt::Matrix pen = s;
    std::vector<double> aux(p);
    std::vector<int> ipiv(p);
    int ld = p, nnsp = 0, info = 9;
    dsgdc_(pen.data(), &ld, &p, &nnsp, aux.data(), ipiv.data(), &info);
    EXPECT_EQ(info, rank < p ? -3 : 0);
    EXPECT_EQ(nnsp, p - rank);
    tt::Matrix l(p, rank);
    for (int j = 1; j <= rank; ++j) {
      std::vector<double> v(p, 0.0);
      for (int i = 1; i <= j; ++i) v[i - 1] = pen(i, j);
      int job = tt::job::kQrslQy, qi = 0;
      dqrsl_(pen.data(), &ld, &p, &rank, aux.data(), v.data(), v.data(), nullptr, nullptr, nullptr,
             nullptr, &job, &qi);
      // v = Q_S times column j of [R2; 0] = column j of L.
      for (int i = 1; i <= p; ++i) l(i, j) = v[i - 1];
    }
    const tt::Matrix ll = tt::multiply(l, tt::transpose(l));
    tt::Matrix rec(p, p);
    for (int i = 1; i <= p; ++i)
      for (int j = 1; j <= p; ++j) rec(ipiv[i - 1], ipiv[j - 1]) = ll(i, j);
    EXPECT_LE(tt::norm_fro(tt::subtract(s, rec)) / (p * tt::norm_fro(s) * tt::kEps),
              tt::kResidualRatio);
  }
}

// Truncation in ddcom drops the directions of M whose tail sum of squares is
// below trtol*eps*||M||_F^2; the kept values agree with the full ones to
// within sqrt(dropss) (Weyl), and the dropped ones are exactly 0.
TEST(Ddcom, TruncationDropsATail) {
  tt::Rng rng(12);
  const int n = 14, p = 7, k = 2;
  // S = diag(0, 0, 1, .., 1) with X's penalized columns of graded size.
  tt::Matrix s(p, p);
  for (int i = k + 1; i <= p; ++i) s(i, i) = 1.0;
  tt::Matrix x = rng.matrix(n, p);
  const std::vector<double> grade = {1, 1, 1, 0.5, 1e-9, 1e-10, 1e-11};
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) x(i, j) *= grade[j - 1];
  const Dcom full = run_ddcom(x, s, k, TESSVAR_DCOM_FULL, 0.0);
  ASSERT_EQ(full.info, 0);
  const Dcom tr = run_ddcom(x, s, k, TESSVAR_DCOM_TRUNCATE, 1e3);  // thr ~ 2e-13 * ||M||^2
  ASSERT_EQ(tr.info, 0);
  EXPECT_TRUE(tr.guards);
  // Rows 3..5 of the pivoted R (sizes 1e-9, 1e-10, 1e-11) are below thr
  // together; the smallest such index is 3, which is kept, and dropss = s(3).
  EXPECT_EQ(tr.nsv, 3);
  EXPECT_GT(tr.dropss, 0.0);
  EXPECT_LT(tr.dropss, 1e-12);
  for (int i = 0; i < tr.nsv; ++i) EXPECT_LE(std::fabs(tr.sv[i] - full.sv[i]), std::sqrt(tr.dropss) + 1e-14);
  for (int i = tr.nsv; i < p - k; ++i) EXPECT_EQ(tr.sv[i], 0.0);
}

TEST(Ddcom, StatusCodes) {
  tt::Rng rng(3);
  const int n0 = 8, p0 = 5, k0 = 2;
  const tt::Matrix s0 = tt::penalty_of_rank(p0, p0 - k0, rng);
  struct Case {
    int n, p, nnsp, ldx, ldp, ncmp_short, lwork_short, liwork_short;
    double trtol;
    int code;
  };
  const Case cases[] = {
      {0, 5, 2, 8, 5, 0, 0, 0, 0, 1},  {8, 0, 0, 8, 5, 0, 0, 0, 0, 1},
      {8, 5, -1, 8, 5, 0, 0, 0, 0, 1}, {8, 5, 5, 8, 5, 0, 0, 0, 0, 1},
      {8, 5, 2, 7, 5, 0, 0, 0, 0, 1},  {4, 5, 2, 4, 5, 0, 0, 0, 0, 1},  // ldxmat < nprm
      {8, 5, 2, 8, 5, 0, 0, 0, -1, 1}, {2, 5, 2, 5, 5, 0, 0, 0, 0, 1},  // n <= nnsp
      {8, 5, 2, 8, 4, 0, 0, 0, 0, 1},                                   // ldpen < nprm
      {8, 5, 2, 8, 5, 1, 0, 0, 0, 2},  {8, 5, 2, 8, 5, 0, 1, 0, 0, 3},
      {8, 5, 2, 8, 5, 0, 0, 1, 0, 4},
  };
  for (const Case& c : cases) {
    int nnsp = c.nnsp, nsv = -7, info = -99, job = TESSVAR_DCOM_FULL;
    int ncmp = std::max(static_cast<int>(tt::ddcom_ncmp(c.p, c.nnsp)) - c.ncmp_short, 1);
    int lwork = std::max(static_cast<int>(tt::ddcom_lwork(c.n, c.p, c.nnsp)) - c.lwork_short, 1);
    int liwork = std::max(static_cast<int>(tt::ddcom_liwork(c.p, c.nnsp)) - c.liwork_short, 0);
    std::vector<double> x(std::max(c.ldx, 1) * 5 + 50, 1.0), pen(std::max(c.ldp, 1) * 5 + 50, 0.0);
    for (int j = 1; j <= 5 && c.ldp >= 5; ++j)
      for (int i = 1; i <= j; ++i) pen[(i - 1) + (j - 1) * c.ldp] = s0(i, j);
    std::vector<double> dcmp(ncmp + 50), work(lwork + 200), sv(10);
    std::vector<int> ipiv(10), iwork(liwork + 10);
    double dropss = -1, trtol = c.trtol;
    ddcom_(x.data(), &c.ldx, pen.data(), &c.ldp, &c.n, &c.p, &nnsp, &trtol, &nsv, sv.data(),
           ipiv.data(), dcmp.data(), &ncmp, &dropss, work.data(), &lwork, iwork.data(), &liwork,
           &job, &info);
    EXPECT_EQ(info, c.code) << c.n << " " << c.p << " " << c.nnsp << " " << c.ldx << " " << c.ldp;
    EXPECT_EQ(nnsp, c.nnsp);  // the checks come before the rank test
  }
  (void)n0;
}

TEST(Ddcom, RankTestOutcomes) {
  tt::Rng rng(21);
  const int n = 9, p = 5;
  const tt::Matrix x = rng.matrix(n, p);
  // Full-rank S while nnsp = 2: the rank exceeds nprm - nnsp.
  Dcom d = run_ddcom(x, tt::penalty_of_rank(p, p, rng), 2, TESSVAR_DCOM_FULL, 0.0);
  EXPECT_EQ(d.info, 11);
  EXPECT_EQ(d.nnsp, 2);
  // S = 0: no positive pivot, the rank test leaves no penalized coefficient.
  d = run_ddcom(x, tt::Matrix(p, p), 0, TESSVAR_DCOM_FULL, 0.0);
  EXPECT_EQ(d.info, 1);
  EXPECT_EQ(d.nnsp, p);
  EXPECT_TRUE(d.guards);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(d.x(i, j), x(i, j));  // X untouched
  // A negative diagonal (not semidefinite) has no positive pivot either.
  tt::Matrix neg(p, p);
  for (int i = 1; i <= p; ++i) neg(i, i) = -1.0;
  d = run_ddcom(x, neg, 1, TESSVAR_DCOM_FULL, 0.0);
  EXPECT_EQ(d.info, 1);
  // Raising nnsp can leave no residual row: n = 4, nprm = 6, S of rank 2.
  const tt::Matrix x4 = rng.matrix(4, 6);
  d = run_ddcom(x4, tt::penalty_of_rank(6, 2, rng), 3, TESSVAR_DCOM_FULL, 0.0);
  EXPECT_EQ(d.info, 1);
  EXPECT_EQ(d.nnsp, 4);
}

// The wide case (more penalized coefficients than residual rows) needs
// the square r by r scratch; a shorter one is refused before anything is
// written.
TEST(Ddcom, WideCaseWithShortScratchIsRefusedUpFront) {
  tt::Rng rng(8);
  const int n = 6, p = 9, k = 2, r = 7;
  const tt::Matrix x0 = rng.matrix(n, p, p);
  const tt::Matrix s0 = tt::penalty_of_rank(p, r, rng);
  tt::Matrix x = x0, s = s0;
  int nnsp = k, nsv = 0, info = 0, job = TESSVAR_DCOM_FULL, ldx = p, ldp = p;
  int ncmp = static_cast<int>(tt::ddcom_ncmp(p, k)), liwork = static_cast<int>(tt::ddcom_liwork(p, k));
  int lwork = static_cast<int>(tt::ddcom_lwork(n, p, k)) - 1;
  double trtol = 0, dropss = -1;
  std::vector<double> dcmp(ncmp, -9.0), work(lwork, -9.0), sv(r, -9.0);
  std::vector<int> ipiv(p, -9), iwork(r, -9);
  ddcom_(x.data(), &ldx, s.data(), &ldp, &n, &p, &nnsp, &trtol, &nsv, sv.data(), ipiv.data(),
         dcmp.data(), &ncmp, &dropss, work.data(), &lwork, iwork.data(), &liwork, &job, &info);
  EXPECT_EQ(info, 3);
  EXPECT_EQ(x.a, x0.a);
  EXPECT_EQ(s.a, s0.a);
  EXPECT_EQ(nnsp, k);
  for (double v : dcmp) EXPECT_EQ(v, -9.0);
  for (double v : work) EXPECT_EQ(v, -9.0);
  for (int v : ipiv) EXPECT_EQ(v, -9);
}

TEST(Dzdc, StatusCodes) {
  tt::Rng rng(4);
  const int n = 6, p = 9, r = 7;
  struct Case {
    int n, nrng, ldx, ldrsv, lwork, liwork, job;
    double trtol;
    int code;
  };
  const int lw = static_cast<int>(tt::dzdc_lwork(6, 7));
  const int lw0 = static_cast<int>(tt::dzdc_lwork(6, 0));
  const int lw2 = static_cast<int>(tt::dzdc_lwork(2, 7));
  const int liw = static_cast<int>(tt::dzdc_liwork(6, 9, 7));
  const Case cases[] = {
      {6, 7, 9, 7, lw - 1, 7, TESSVAR_ZDC_FULL, 0, 1},  // lwork
      {6, 7, 9, 7, lw, 7, TESSVAR_ZDC_FULL, -1, 2},     // trtol < 0
      {6, 7, 8, 7, lw, 7, TESSVAR_ZDC_FULL, 0, 3},      // wide and nprm > ldxmat
      {6, 0, 9, 7, lw0, 7, TESSVAR_ZDC_FULL, 0, 8},     // no penalized column
      {2, 7, 9, 7, lw2, 7, TESSVAR_ZDC_FULL, 0, 8},     // n <= nnsp
      {6, 7, 9, 6, lw, 7, TESSVAR_ZDC_FULL, 0, 8},      // ldrsv < nrng
      {6, 7, 9, 7, lw, liw - 1, TESSVAR_ZDC_TRUNCATE, 0, 8},  // iwork shorter than min(m, nrng)
      {6, 7, 9, 7, lw, liw, TESSVAR_ZDC_TRUNCATE, 0, 0},      // exactly min(m, nrng): accepted
  };
  for (const Case& c : cases) {
    tt::Matrix x = rng.matrix(c.n, p, 9);
    tt::Matrix keep = x;
    std::vector<double> nul(p), sv(r), rsv(7 * 7 + 10), work(c.lwork + 10);
    std::vector<int> iw(10);
    int nsv = -5, info = -99;
    double drop = -1;
    dzdc_(x.data(), &c.ldx, &c.n, &p, &c.nrng, &c.trtol, nul.data(), sv.data(), &nsv, rsv.data(),
          &c.ldrsv, &drop, work.data(), &c.lwork, iw.data(), &c.liwork, &c.job, &info);
    EXPECT_EQ(info, c.code) << c.n << " " << c.nrng << " " << c.ldx;
    if (c.code == 1 || c.code == 2 || c.code == 8) {
      EXPECT_EQ(tt::norm_fro(tt::subtract(x, keep)), 0.0);  // refused before writing
    }
  }
  (void)n;
}

// dcrtz stops at the first row whose triangular solve meets a zero diagonal
// entry of R2: earlier rows are transformed, that row and later ones not.
TEST(Dcrtz, ZeroDiagonalOfR2) {
  const int n = 3, p = 3, r = 2;
  tt::Matrix x(n, p);
  for (int j = 1; j <= p; ++j)
    for (int i = 1; i <= n; ++i) x(i, j) = i + 10 * j;
  tt::Matrix pen(p, p);  // R2 = [[2, 1], [0, 0]] and no reflections
  pen(1, 1) = 2;
  pen(1, 2) = 1;
  std::vector<double> aux(r, 0.0), work(p);
  std::vector<int> ipiv = {1, 2, 3};
  int info = 0, ld = 3;
  tt::Matrix keep = x;
  dcrtz_(x.data(), &ld, &n, &p, &r, pen.data(), &ld, aux.data(), ipiv.data(), work.data(), &info);
  EXPECT_EQ(info, 1);
  EXPECT_EQ(tt::norm_fro(tt::subtract(x, keep)), 0.0);
  // A nonsingular R2: row i becomes (R2^-1 (x_i1, x_i2), x_i3).
  pen(2, 2) = 4;
  dcrtz_(x.data(), &ld, &n, &p, &r, pen.data(), &ld, aux.data(), ipiv.data(), work.data(), &info);
  EXPECT_EQ(info, 0);
  for (int i = 1; i <= n; ++i) {
    const double v2 = keep(i, 2) / 4, v1 = (keep(i, 1) - v2) / 2;
    EXPECT_DOUBLE_EQ(x(i, 1), v1);
    EXPECT_DOUBLE_EQ(x(i, 2), v2);
    EXPECT_EQ(x(i, 3), keep(i, 3));
  }
}

}  // namespace
