// Design transform of the partial thin plate fit: X = [T | V | K*Qu2] and
// S = diag(0, Qu2'*Ku*Qu2) against explicit products with the orthogonal
// factor of Tu formed column by column.
#include <gtest/gtest.h>

#include "dense_jobs.h"
#include "test_support.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct TransformCase {
  int n, nt, nextra, nuniq, ldx_pad, ldpen_pad;
};

}  // namespace

// Error model: every entry of K*Qu2 and of Qu2'*Ku*Qu2 is one or two
// applications of nt Householder reflections of length nuniq, against an
// explicit product with an explicit Qu; both errors are bounded by
// c*nuniq*eps times the norm of the transformed matrix, checked at c = 30.
TEST(Dctsx, DesignAndPenaltyMatchExplicitProducts) {
  const std::vector<TransformCase> cases = {
      {7, 3, 0, 7, 0, 0},   // no replicates, no further covariates
      {9, 3, 2, 6, 2, 1},   // replicates and padding of both leading dimensions
      {5, 1, 1, 5, 0, 2},   // order 1: T is the constant column
      {6, 4, 3, 5, 1, 0},   // more coefficients than observations (ld = nprm)
      {10, 2, 4, 3, 0, 0},  // one penalized coefficient
  };
  tt::Rng rng(11);
  for (const auto& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " nt=" + std::to_string(c.nt) +
                 " nextra=" + std::to_string(c.nextra) + " nuniq=" + std::to_string(c.nuniq));
    const int nprm_want = c.nextra + c.nuniq;
    const int ldx = std::max(c.n, nprm_want) + c.ldx_pad;
    const int ldpen = nprm_want + c.ldpen_pad;
    const int r = c.nuniq - c.nt, pen0 = c.nt + c.nextra;

    tt::Matrix t = rng.matrix(c.n, c.nt);
    tt::Matrix v = rng.matrix(c.n, std::max(c.nextra, 1), c.n + 1);
    tt::Matrix tu = rng.matrix(c.nuniq, c.nt, c.nuniq + 1);
    tt::Matrix k = rng.matrix(c.n, c.nuniq);
    tt::Matrix ku(c.nuniq, c.nuniq);
    for (int j = 1; j <= c.nuniq; ++j)
      for (int i = 1; i <= j; ++i) ku(i, j) = ku(j, i) = i == j ? 0.0 : rng.uniform();

    // Entry garbage everywhere the routine must overwrite or leave alone.
    tt::Matrix x(ldx, nprm_want, ldx, kNaN);
    for (int j = 1; j <= c.nuniq; ++j)
      for (int i = 1; i <= c.n; ++i) x(i, j) = k(i, j);
    tt::Matrix s(ldpen, nprm_want, ldpen, kNaN);
    for (int j = 1; j <= c.nuniq; ++j)
      for (int i = 1; i <= c.nuniq; ++i) s(c.nextra + i, c.nextra + j) = ku(i, j);

    tt::Matrix tu_ref = tu;
    tt::Guarded<double> aux(c.nt), work(c.nuniq);
    int ldt = t.ld, ldv = v.ld, ldtu = tu.ld, nprm = -1;
    dctsx_(t.data(), &ldt, &c.nt, v.data(), &ldv, &c.nextra, &c.n, tu.data(), &ldtu, &c.nuniq,
           s.data(), &ldpen, x.data(), &ldx, &nprm, aux.data(), work.data());
    EXPECT_EQ(nprm, nprm_want);
    EXPECT_TRUE(aux.intact());
    EXPECT_TRUE(work.intact());

    // The factor left behind is exactly the one dqrdc gives.
    std::vector<double> aux_ref(c.nt);
    {
      int job = tt::job::kQrdcNoPivot, jp = 0, nu = c.nuniq, nt = c.nt, ld = tu_ref.ld;
      double w = 0.0;
      dqrdc_(tu_ref.data(), &ld, &nu, &nt, aux_ref.data(), &jp, &w, &job);
    }
    for (int j = 1; j <= c.nt; ++j) {
      EXPECT_TRUE(same_bits(aux(j), aux_ref[j - 1]));
      for (int i = 1; i <= c.nuniq; ++i) EXPECT_TRUE(same_bits(tu(i, j), tu_ref(i, j)));
    }

    tt::Matrix q = tt::explicit_q(tu_ref, c.nuniq, c.nt, aux_ref);
    {  // the oracle itself: Qu orthogonal
      tt::Matrix e = tt::subtract(tt::multiply(tt::transpose(q), q), tt::identity(c.nuniq));
      EXPECT_LE(tt::norm_fro(e) / (c.nuniq * tt::kEps), tt::kResidualRatio);
    }
    tt::Matrix q2 = tt::block(q, 1, c.nt + 1, c.nuniq, r);
    tt::Matrix kq2 = tt::multiply(k, q2);
    tt::Matrix b = tt::multiply(tt::transpose(q2), tt::multiply(ku, q2));

    // X: T and V copied exactly, then K*Qu2; padding rows untouched.
    for (int i = 1; i <= c.n; ++i) {
      for (int j = 1; j <= c.nt; ++j) EXPECT_TRUE(same_bits(x(i, j), t(i, j)));
      for (int j = 1; j <= c.nextra; ++j) EXPECT_TRUE(same_bits(x(i, c.nt + j), v(i, j)));
    }
    tt::Matrix x3 = tt::block(x, 1, pen0 + 1, c.n, r);
    EXPECT_LE(tt::norm_fro(tt::subtract(x3, kq2)) / (c.nuniq * tt::kEps * tt::norm_fro(k)),
              tt::kResidualRatio);
    for (int j = 1; j <= nprm_want; ++j)
      for (int i = c.n + 1; i <= ldx; ++i) EXPECT_TRUE(std::isnan(x(i, j)));

    // S: exact zeros outside the trailing block, Qu2'*Ku*Qu2 inside it,
    // symmetric, padding rows untouched.
    for (int j = 1; j <= nprm_want; ++j)
      for (int i = 1; i <= nprm_want; ++i) {
        if (i <= pen0 || j <= pen0) {
          EXPECT_EQ(s(i, j), 0.0) << i << "," << j;
        }
      }
    tt::Matrix s22 = tt::block(s, pen0 + 1, pen0 + 1, r, r);
    const double scale = c.nuniq * tt::kEps * tt::norm_fro(ku);
    EXPECT_LE(tt::norm_fro(tt::subtract(s22, b)) / scale, tt::kResidualRatio);
    tt::Matrix sfull = tt::block(s, 1, 1, nprm_want, nprm_want);
    EXPECT_LE(tt::norm_fro(tt::subtract(sfull, tt::transpose(sfull))) / scale, tt::kResidualRatio);
    for (int j = 1; j <= nprm_want; ++j)
      for (int i = nprm_want + 1; i <= ldpen; ++i) EXPECT_TRUE(std::isnan(s(i, j)));
  }
}

// Without further covariates the covariate array is never referenced.
TEST(Dctsx, NoExtraCovariatesLeavesCovxUnreferenced) {
  tt::Rng rng(5);
  int n = 6, nt = 3, nextra = 0, nuniq = 6, nprm = -1, ldt = n, ld1 = 1;
  tt::Matrix t = rng.matrix(n, nt), tu = t, x = rng.matrix(n, nuniq), s(nuniq, nuniq);
  for (int j = 1; j <= nuniq; ++j)
    for (int i = 1; i <= nuniq; ++i) s(i, j) = x(i, j) + x(j, i);
  std::vector<double> aux(nt), work(nuniq);
  int ldx = n, ldpen = nuniq, ldtu = n;
  dctsx_(t.data(), &ldt, &nt, nullptr, &ld1, &nextra, &n, tu.data(), &ldtu, &nuniq, s.data(),
         &ldpen, x.data(), &ldx, &nprm, aux.data(), work.data());
  EXPECT_EQ(nprm, nuniq);
  for (int j = 1; j <= nt; ++j)
    for (int i = 1; i <= n; ++i) EXPECT_EQ(x(i, j), t(i, j));
}
