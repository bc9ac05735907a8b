// C++ interface over the flat drivers: owns the work arrays, checks the
// inputs before any call, turns status codes into exceptions and warnings.
#include "tessvar.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <utility>

#include "tessvar.h"

namespace tessvar {

namespace {

// The table share/messages.tsv, embedded at build time.
#include "messages_tsv.inc"

using Table = std::map<std::pair<std::string, int>, std::string>;
using Patterns = std::map<std::string, std::vector<std::pair<int, std::string>>>;

// Fits smoothing models and predicts from them by wrapping flat drivers that take each argument by
// address. A fit checks its inputs, computes the work lengths by formula, copies the data into
// arrays the driver can change, makes the call under a process-wide mutex and moves the output
// into a result object. A positive status throws and a negative one is stored as a warning, while
// prediction throws on both and takes no lock. The sentences for these codes come from an embedded
// tab-separated table, parsed once and searched by exact code first and by base-plus-offset
// pattern second.
struct MessageTable {
  Table exact;
  Patterns patterns;  // routine -> (base, sentence with {j})
};

// The table is built by the lambda on the first call and is read-only afterwards. C++ guarantees
// that a function-local static is initialised once even if several threads arrive together, so
// lookups need no lock.
const MessageTable& messages() {
  static const MessageTable table = [] {
    MessageTable t;
    std::istringstream in(kMessagesTsv);
    std::string line;
    bool header_seen = false;
    while (std::getline(in, line)) {
      // Removing a trailing carriage return keeps it out of the sentence, and lets a line holding
      // nothing else count as blank.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      // The first line that is neither blank nor a comment is the column header, so it is dropped
      // without being parsed.
      if (!header_seen) {
        header_seen = true;
        continue;
      }
      const auto t1 = line.find('\t');
      // When the first tab is absent the search starts at npos and also yields npos, so the single
      // test below covers lines with no tab and lines with one. Further tabs remain part of the
      // sentence.
      const auto t2 = line.find('\t', t1 == std::string::npos ? t1 : t1 + 1);
      if (t1 == std::string::npos || t2 == std::string::npos) continue;
      std::string routine = line.substr(0, t1);
      std::string code = line.substr(t1 + 1, t2 - t1 - 1);
      std::string sentence = line.substr(t2 + 1);
      const auto plus = code.find("+j");
      if (plus != std::string::npos) {
        // A code such as 100+j is stored under its base, 100. Patterns of one routine keep their
        // order in the table, which message relies on when several could match; a repeated exact
        // code instead replaces the earlier sentence.
        t.patterns[routine].emplace_back(std::stoi(code.substr(0, plus)), sentence);
      } else {
        t.exact[{routine, std::stoi(code)}] = sentence;
      }
    }
    return t;
  }();
  return table;
}

// The drivers share the library's criterion record: one fit at a time in
// this process, whichever thread asks.
std::mutex& fit_mutex() {
  // All three fits must lock this same object; a separate mutex for each would let two different
  // drivers run at once on the shared criterion record.
  static std::mutex m;
  return m;
}

// Largest length a 32-bit work array argument can state.
constexpr long long kMaxLen = std::numeric_limits<int32_t>::max();

// Indices arrive 0-based and are shown 1-based, so i = 0, j = 2 reads as row 1, column 3. For a
// vector, j is ignored.
std::string ordinal_entry(const std::string& what, int i, int j, bool matrix) {
  std::ostringstream s;
  if (matrix)
    s << what << " row " << (i + 1) << ", column " << (j + 1);
  else
    s << what << " entry " << (i + 1);
  return s.str();
}

// Default stream formatting also copes with the values that cause these errors, NaN and the
// infinities, which print as text.
std::string number_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// The first non-finite entry in the order of the observations (row by row).
void require_finite(const char* fn, const std::string& what, const Matrix& m) {
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j)
      if (!std::isfinite(m(i, j)))
        throw InputError(fn, ordinal_entry(what, i, j, true) + " is not finite (" + number_text(m(i, j)) + ").");
}

void require_finite(const char* fn, const std::string& what, const std::vector<double>& v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]))
      throw InputError(fn, ordinal_entry(what, static_cast<int>(i), 0, false) + " is not finite (" +
                               number_text(v[i]) + ").");
}

// The length is taken as long long so that the caller's product can be tested before it is
// narrowed. A request for 50000 * 50000 = 2500000000 entries exceeds 2147483647 and throws, while
// 0 becomes 1 so that the array always has an element.
int32_t checked_len(const char* fn, long long len, const char* what) {
  if (len > kMaxLen)
    throw InputError(fn, std::string("The problem is too large: the ") + what + " would need " +
                             std::to_string(len) + " entries, more than a 32-bit length can state.");
  return static_cast<int32_t>(std::max(1LL, len));
}

int resolve_order(const char* fn, int order, int d) {
  // Order 0 asks for a default: the smallest m with 2m > d, but at least 2. So d = 1 gives 2, d =
  // 3 gives 2 and d = 4 gives 3. The default goes through the same checks as a given order, so d =
  // 26 leads to 14 and is refused.
  if (order == 0) order = std::max(2, d / 2 + 1);
  if (order < 1 || order > 13)
    throw InputError(fn, "The order m must lie between 1 and 13 (got " + std::to_string(order) + ").");
  if (2 * order <= d)
    throw InputError(fn, "The order m = " + std::to_string(order) + " is too low for " + std::to_string(d) +
                             " dimensions: 2m must exceed d.");
  return order;
}

// Number of monomials of the null space; a count that does not fit the
// 32-bit sizes of the drivers is refused here.
int basis_size(const char* fn, int order, int d) {
  const int32_t m = order, dd = d;
  const int32_t mono = mkpoly_(&m, &dd);
  // The upper bound is 2^24 = 16777216 monomials, which leaves ample room for the covariate count
  // to be added in an int. The lower bound turns a count of zero or less into an error before it
  // can reach the size formulas.
  if (mono < 1 || mono > (1 << 24))
    throw InputError(fn, "The polynomial basis of order " + std::to_string(order) + " in " + std::to_string(d) +
                             " dimensions is too large for the library's sizes.");
  return mono;
}

void check_common(const char* fn, int n, const std::vector<double>& y, const SearchOptions& opt) {
  // Fits call this check before they size anything, so the code after it can rely on n >= 1, for
  // example when n itself is passed as a leading dimension.
  if (n < 1) throw InputError(fn, "There are no observations.");
  if (static_cast<long long>(y.size()) != n)
    throw InputError(fn, "There are " + std::to_string(n) + " observations but " + std::to_string(y.size()) +
                             " responses.");
  require_finite(fn, "response", y);
  if (opt.grid < 0) throw InputError(fn, "The grid size must not be negative.");
  if (opt.search_interval) {
    const auto& iv = *opt.search_interval;
    if (!std::isfinite(iv[0]) || !std::isfinite(iv[1]))
      throw InputError(fn, "The search interval for log10(n*lambda) must have finite ends.");
  }
  if (opt.true_values) {
    if (static_cast<long long>(opt.true_values->size()) != n)
      throw InputError(fn, "There are " + std::to_string(n) + " observations but " +
                               std::to_string(opt.true_values->size()) + " true values.");
    require_finite(fn, "true value", *opt.true_values);
  }
}

void check_rows(const char* fn, const std::string& what, const Matrix& m, int n) {
  // A matrix without columns stands for no covariates, and its row count is then ignored; a
  // default empty matrix therefore passes for every n.
  if (m.cols() > 0 && m.rows() != n)
    throw InputError(fn, "The " + what + " have " + std::to_string(m.rows()) + " rows for " + std::to_string(n) +
                             " observations.");
}

// Indices are 1-based in a column-major table with three rows: at3(xtab, 2, 3) reads element 1 + 3
// * 2 = 7.
double at3(const std::vector<double>& xtab, int i, int j) { return xtab[(i - 1) + 3 * (j - 1)]; }

// The figures every driver returns in the same slots: dres(1..4), the
// interval used, the tables, the fitted values, the hat diagonal (when it was
// asked for) and a warning.
void fill_common(FitStats& r, int n, const std::vector<double>& dres, const std::array<double, 2>& lnlim,
                 int ngrid, int ldgtab, const std::vector<double>& gtab, const std::vector<double>& xtab,
                 bool loss, const std::vector<double>& resp, const std::vector<double>& hatd, bool hat,
                 const char* routine, int info) {
  r.n = n;
  r.lambda = dres[0];
  r.penalty = dres[1];
  r.rss = dres[2];
  r.tr_resid = dres[3];
  // The effective degrees of freedom are what the residual trace leaves of n: with n = 50 and a
  // trace of 42.5 the fit uses 7.5.
  r.edf = n - dres[3];
  r.search_interval = lnlim;
  r.grid.resize(ngrid);
  // The columns start at 0, ldgtab and 2 * ldgtab. With a grid of 0, ldgtab is still 1 but the
  // loop does not run, so the result has an empty grid.
  for (int i = 0; i < ngrid; ++i)
    r.grid[i] = GridRow{gtab[i], gtab[i + ldgtab], loss ? gtab[i + 2 * ldgtab] : 0.0};
  auto row = [&](int i) { return GridRow{at3(xtab, i, 1), at3(xtab, i, 2), loss ? at3(xtab, i, 3) : 0.0}; };
  r.summary = Summary{row(1), row(2), row(3)};
  r.log10_nlambda = r.summary.chosen.log10_nlambda;
  r.gcv = r.summary.chosen.gcv;
  r.has_true_loss = loss;
  // By this point the driver has replaced the responses in resp with the fitted values, which is
  // why the fits hand it a copy of y.
  r.fitted = resp;
  if (hat) r.hat = hatd;
  // Positive codes have already thrown in the callers, so a nonzero status here is negative: the
  // fit is usable and carries the sentence with it.
  if (info < 0) r.warning = Warning{info, message(routine, info)};
}

// Rows 1..rows of the design points left by a thin plate driver: the points
// that carry the kernel coefficients.
Matrix leading_rows(const Matrix& pts, int rows) {
  // The source keeps its full n rows, so elements are copied one at a time: the column stride
  // shrinks from pts.rows() to rows.
  Matrix u(rows, pts.cols());
  for (int j = 0; j < pts.cols(); ++j)
    for (int i = 0; i < rows; ++i) u(i, j) = pts(i, j);
  return u;
}

[[noreturn]] void fail(const char* routine, int info) { throw Error(routine, info, message(routine, info)); }

}  // namespace

// ---------------------------------------------------------------------------
// Matrix

Matrix::Matrix(int rows, int cols, double fill) : rows_(rows), cols_(cols) {
  // Negative sizes must be refused before the casts below, because a negative int converted to
  // size_t becomes a huge length.
  if (rows < 0 || cols < 0) throw std::invalid_argument("tessvar::Matrix: negative size");
  data_.assign(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols), fill);
}

Matrix Matrix::from_rows(const std::vector<std::vector<double>>& rows) {
  const int nr = static_cast<int>(rows.size());
  // The first row sets the width that the other rows must match. An empty list gives a 0 by 0
  // matrix.
  const int nc = nr ? static_cast<int>(rows[0].size()) : 0;
  Matrix m(nr, nc);
  for (int i = 0; i < nr; ++i) {
    if (static_cast<int>(rows[i].size()) != nc)
      throw std::invalid_argument("tessvar::Matrix::from_rows: rows of different lengths");
    for (int j = 0; j < nc; ++j) m(i, j) = rows[i][j];
  }
  return m;
}

Matrix Matrix::column(const std::vector<double>& values) {
  Matrix m(static_cast<int>(values.size()), 1);
  // With a single column the storage order is the order of the values, so a straight copy is
  // enough.
  std::copy(values.begin(), values.end(), m.data());
  return m;
}

std::vector<double> Matrix::row(int i) const {
  std::vector<double> r(cols_);
  // A row is not contiguous in column-major storage and has to be gathered element by element,
  // whereas col can copy one block.
  for (int j = 0; j < cols_; ++j) r[j] = (*this)(i, j);
  return r;
}

std::vector<double> Matrix::col(int j) const {
  return std::vector<double>(data_.begin() + static_cast<std::ptrdiff_t>(index(0, j)),
                             data_.begin() + static_cast<std::ptrdiff_t>(index(0, j) + rows_));
}

// ---------------------------------------------------------------------------
// Errors and messages

Error::Error(std::string routine, int code, std::string sentence)
    : std::runtime_error(routine + (code ? " (status " + std::to_string(code) + "): " : ": ") + sentence),
      routine_(std::move(routine)),
      code_(code),
      sentence_(std::move(sentence)) {}

// Code 0 makes the base class leave out the status part, so the text reads as the function name, a
// colon and the sentence.
InputError::InputError(std::string function, std::string sentence) : Error(std::move(function), 0, std::move(sentence)) {}

// An exact entry wins over a pattern. Otherwise the first pattern whose base lies below the code
// is used: base 100 with code 103 puts 3 in place of {j}. Since the first match ends the search, a
// routine with several bases needs the larger ones earlier in the table. A code that matches
// nothing still gets a generic sentence, so callers always have text.
std::string message(const std::string& routine, int code) {
  const MessageTable& t = messages();
  auto it = t.exact.find({routine, code});
  if (it != t.exact.end()) return it->second;
  auto pt = t.patterns.find(routine);
  if (pt != t.patterns.end()) {
    for (const auto& [base, sentence] : pt->second) {
      if (code > base) {
        std::string s = sentence;
        const auto pos = s.find("{j}");
        if (pos != std::string::npos) s.replace(pos, 3, std::to_string(code - base));
        return s;
      }
    }
  }
  return routine + " returned status " + std::to_string(code) + ", which has no description.";
}

// ---------------------------------------------------------------------------
// Sizes

int monomial_count(int order, int d) {
  // The routine takes its arguments by address as 32-bit integers, hence the local copies.
  const int32_t m = order, dd = d;
  return mkpoly_(&m, &dd);
}

WorkSize tps_work_size(int n, int d, int k) {
  // u = n, the largest number of unique points: the driver's check, the
  // criterion stage's need for k < u < 2k, and the replicate stage's n.
  const long long u = n, kk = k, nn = n;
  WorkSize w;
  // The second expression is the larger one exactly when u < 2k. For n = 10, d = 2, k = 3 the two
  // are (10 + 3 + 2) * 10 + 10 = 160 and 100 + 30 + 10 + 6 + 10 = 156, so lwork is 160, and liwork
  // is 20 + max(2, 7) = 27.
  w.lwork = std::max((u + kk + 2) * u + nn, u * u + u * kk + u + 2 * kk + nn);
  w.liwork = 2 * nn + std::max<long long>(d, u - kk);
  return w;
}

WorkSize partial_work_size(int n, int d, int nt, int nextra) {
  // Every term grows with the number u of unique points, so u = n bounds
  // the need from above.
  const long long nn_obs = n, u = n, t = nt, e = nextra;
  const long long nn = t + e;        // unpenalized coefficients
  const long long np = e + u;        // semi-norm coefficients
  const long long ldx = std::max(nn_obs, np);
  // The clamp keeps r from going negative when there are more unpenalized terms than points, which
  // would otherwise make r * r grow again.
  const long long r = std::max(0LL, u - t);
  const long long ncmp = r * r + 2 * np - nn;
  const long long tall = std::max(0LL, nn_obs - nn) * r + r + nn_obs;  // the driver's figure
  const long long wide = r * r + r + nn_obs;                          // wide decomposition
  WorkSize w;
  // For n = 10, d = 2, nt = 3, nextra = 1: np = 11, r = 7, ncmp = 67, tall = 59 and wide = 66, so
  // lwork is 21 * 3 + 22 * 11 + 67 + 66 = 438. The larger of tall and wide is taken so that either
  // shape of decomposition fits.
  w.lwork = (u + nn_obs + 1) * t + (ldx + np) * np + std::max(0LL, ncmp) + std::max(tall, wide);
  w.liwork = 2 * nn_obs + std::max({static_cast<long long>(d), nn_obs - t, r + np});
  return w;
}

WorkSize seminorm_work_size(int n, int nprm, int null_dim) {
  const long long nn = n, p = nprm, k = null_dim;
  // This needs k <= p, which fit_seminorm checks before it asks for the sizes.
  const long long r = p - k;
  const long long ncmp = r * r + 2 * p - k;
  const long long tall = std::max(0LL, nn - k) * r + r + nn;  // the driver's figure
  const long long wide = r * r + r + nn;                     // wide decomposition
  WorkSize w;
  // For n = 10, nprm = 5, null_dim = 2: r = 3, ncmp = 17, tall = 37 and wide = 22, giving lwork =
  // 54 and liwork = 8. For k <= n, tall exceeds wide when n > nprm.
  w.lwork = ncmp + std::max(tall, wide);
  w.liwork = r + p;
  return w;
}

// ---------------------------------------------------------------------------
// Prediction

std::vector<double> predict_tps(const Matrix& points, const Matrix& covariates, int order,
                                const Matrix& design_points, int ncov, int nextra,
                                const std::vector<double>& coefs) {
  const char* fn = "predict";
  const int d = design_points.cols();
  const int npred = points.rows();
  if (points.cols() != d && npred > 0)
    throw InputError(fn, "The prediction points have " + std::to_string(points.cols()) +
                             " coordinates; the fit has " + std::to_string(d) + ".");
  const int ncv = ncov + nextra;
  // The expected width counts ordinary and extra covariates together. With no points the shape is
  // not tested, and the empty result is returned further down.
  if (ncv > 0 && npred > 0 && (covariates.rows() != npred || covariates.cols() != ncv))
    throw InputError(fn, "The fit has " + std::to_string(ncv) + " covariates: give a " + std::to_string(npred) +
                             " by " + std::to_string(ncv) + " matrix of their values at the prediction points.");
  if (ncv == 0 && covariates.cols() > 0)
    throw InputError(fn, "The fit has no covariates, but covariate values were given.");
  require_finite(fn, "prediction point", points);
  if (ncv > 0) require_finite(fn, "prediction covariate", covariates);
  if (npred == 0) return {};

  const int32_t m = order, dd = d, np = npred, npts = design_points.rows();
  const int32_t ldppts = std::max(1, npred), ldpts = std::max(1, design_points.rows());
  const int32_t ldpcov = ncv > 0 ? std::max(1, covariates.rows()) : 1;
  const int32_t nc = ncov, ne = nextra;
  const int32_t ncoef = static_cast<int32_t>(coefs.size());
  const long long mono = monomial_count(order, d);
  // The need is the product of the basis size and the number of predictions: 100 design points, 3
  // monomials and 50 predictions take 103 * 50 = 5150 entries. A very large batch can therefore be
  // refused although each point alone would be accepted.
  const int32_t lwork = checked_len(fn, (static_cast<long long>(npts) + mono) * npred, "prediction work array");
  std::vector<double> work(lwork), pred(npred);
  std::vector<int32_t> iwork(std::max(1, d));
  const double dummy = 0.0;
  // With no covariates the driver gets the address of one dummy double, consistent with the
  // leading dimension of 1.
  const double* pcov = ncv > 0 ? covariates.data() : &dummy;
  int32_t info = 0;
  dpred_(points.data(), &ldppts, &np, &dd, &m, design_points.data(), &ldpts, &npts, pcov, &ldpcov, &nc, &ne,
         coefs.data(), &ncoef, pred.data(), work.data(), &lwork, iwork.data(), &info);
  if (info != 0) fail("dpred", info);
  return pred;
}

std::vector<double> TpsFit::predict(const Matrix& points, const Matrix& covariates) const {
  // The covariate columns must come in the order used for fitting, ordinary ones first and extra
  // ones after them, because that is how fit_partial_tps lays them out for the coefficients.
  return predict_tps(points, covariates, order, unique_points, ncov, nextra, coefs);
}

// ---------------------------------------------------------------------------
// Thin plate spline

TpsFit fit_tps(const Matrix& points, const std::vector<double>& y, const Matrix& covariates,
               const TpsOptions& opt) {
  const char* fn = "fit_tps";
  const int n = points.rows(), d = points.cols();
  check_common(fn, n, y, opt);
  if (d < 1) throw InputError(fn, "The design points have no coordinates.");
  check_rows(fn, "covariates", covariates, n);
  require_finite(fn, "design point", points);
  require_finite(fn, "covariate", covariates);
  const int order = resolve_order(fn, opt.order, d);
  const int ncov = covariates.cols();
  const int k = basis_size(fn, order, d) + ncov;
  const WorkSize ws = tps_work_size(n, d, k);
  const int32_t lwork = checked_len(fn, ws.lwork, "double work array");
  const int32_t liwork = checked_len(fn, ws.liwork, "integer work array");
  // Only the check matters here and the returned length is dropped: n = 46340 passes, while 46341
  // squared is 2147488281 and throws.
  checked_len(fn, static_cast<long long>(n) * n, "kernel matrix");

  const bool loss = opt.true_values.has_value();
  const bool collapse = opt.collapse_replicates;
  // With replicates collapsed, the true values must be sorted and reduced
  // like the responses; the driver does that when the hat diagonal is on,
  // so the loss always runs with it.
  const bool hat = opt.hat_diagonal || (loss && collapse);
  // Each decimal digit of job is a switch. Collapsing with true values turns the hat digit on as
  // well, giving 1011, or 1111 when a search interval is supplied.
  const int32_t job = (collapse ? 1 : 0) + (hat ? 10 : 0) + (opt.search_interval ? 100 : 0) + (loss ? 1000 : 0);

  // The driver reorders the points and leaves the unique ones in the leading rows, so it works on
  // a copy and the result is read back from it.
  Matrix pts = points;
  const int32_t ldpts = n, nn = n, dd = d, m = order, nc = ncov;
  const int32_t ldcov = std::max(1, n);
  std::vector<double> cov(static_cast<std::size_t>(std::max(1, n)) * std::max(1, ncov), 0.0);
  if (ncov > 0) std::copy(covariates.data(), covariates.data() + static_cast<std::size_t>(n) * ncov, cov.begin());
  std::vector<double> resp = y;
  // On entry this array holds the true values if the loss is wanted; on return it holds the hat
  // diagonal.
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(n, 0.0);
  // The zeros are placeholders: the driver is told through job whether an interval was given, and
  // the interval it used comes back in the same array.
  std::array<double, 2> lnlim = opt.search_interval.value_or(std::array<double, 2>{{0.0, 0.0}});
  const int32_t ngrid = opt.grid, ldgtab = std::max(1, opt.grid);
  // These are upper bounds for the case of n distinct points: k unpenalized coefficients plus one
  // for each point. The driver reports in ires how many entries it really filled.
  std::vector<double> dres(5, 0.0), coefs(static_cast<std::size_t>(k) + n, 0.0);
  std::vector<double> sv(std::max(1, n - k), 0.0), gtab(3 * static_cast<std::size_t>(ldgtab), 0.0), xtab(9, 0.0);
  std::vector<int32_t> ires(4, 0);
  std::vector<double> work(lwork);
  std::vector<int32_t> iwork(liwork);
  int32_t info = 0;
  {
    // The lock spans the driver call alone. Everything copied afterwards comes from arrays local
    // to this call, so other fits need not wait for it.
    std::lock_guard<std::mutex> lock(fit_mutex());
    dtpss_(pts.data(), &ldpts, &nn, &dd, &m, cov.data(), &ldcov, &nc, resp.data(), &ngrid, hatd.data(), lnlim.data(),
           dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(), work.data(), &lwork,
           iwork.data(), &liwork, &job, &info);
  }
  if (info > 0) fail("dtpss", info);

  TpsFit r;
  // The caller's own choice, opt.hat_diagonal, is passed and not hat, so a diagonal computed only
  // for the sake of the loss does not appear in the result.
  fill_common(r, n, dres, lnlim, ngrid, ldgtab, gtab, xtab, loss, resp, hatd, opt.hat_diagonal, "dtpss", info);
  r.d = d;
  r.order = order;
  r.ncov = ncov;
  r.null_dim = ires[2];
  r.nunique = ires[3];
  r.pure_error_ss = dres[4];
  r.singular_values.assign(sv.begin(), sv.begin() + std::max(0, ires[0]));
  r.coefs.assign(coefs.begin(), coefs.begin() + ires[1]);
  r.unique_points = leading_rows(pts, r.nunique);
  return r;
}

// ---------------------------------------------------------------------------
// Partial thin plate spline

TpsFit fit_partial_tps(const Matrix& points, const std::vector<double>& y, const Matrix& covariates,
                       const Matrix& extra, const PartialOptions& opt) {
  const char* fn = "fit_partial_tps";
  const int n = points.rows(), d = points.cols();
  check_common(fn, n, y, opt);
  if (d < 1) throw InputError(fn, "The design points have no coordinates.");
  check_rows(fn, "covariates", covariates, n);
  check_rows(fn, "extra covariates", extra, n);
  require_finite(fn, "design point", points);
  require_finite(fn, "covariate", covariates);
  require_finite(fn, "extra covariate", extra);
  const int order = resolve_order(fn, opt.order, d);
  const int ncov = covariates.cols(), nextra = extra.cols();
  const int nt = basis_size(fn, order, d) + ncov;
  const WorkSize ws = partial_work_size(n, d, nt, nextra);
  const int32_t lwork = checked_len(fn, ws.lwork, "double work array");
  const int32_t liwork = checked_len(fn, ws.liwork, "integer work array");

  const bool loss = opt.true_values.has_value();
  // The digits differ from those in fit_tps: here 1 asks for the hat diagonal and 1000 for
  // truncation, so a job value cannot be carried from one driver to the other.
  const int32_t job = (opt.hat_diagonal ? 1 : 0) + (opt.search_interval ? 10 : 0) + (loss ? 100 : 0) +
                      (opt.truncate ? 1000 : 0);
  Matrix pts = points;
  const int32_t ldpts = n, nn = n, dd = d, m = order, nc = ncov, ne = nextra;
  const int32_t ldcov = n;
  const int ncv = ncov + nextra;
  std::vector<double> cov(static_cast<std::size_t>(n) * std::max(1, ncv), 0.0);
  for (int j = 0; j < ncov; ++j)
    for (int i = 0; i < n; ++i) cov[i + static_cast<std::size_t>(n) * j] = covariates(i, j);
  // The extra covariates follow the ordinary ones in the same array: with n = 10 and ncov = 2 the
  // first extra column starts at element 20. The driver separates the groups by the counts nc and
  // ne.
  for (int j = 0; j < nextra; ++j)
    for (int i = 0; i < n; ++i) cov[i + static_cast<std::size_t>(n) * (ncov + j)] = extra(i, j);
  std::vector<double> resp = y;
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(n, 0.0);
  std::array<double, 2> lnlim = opt.search_interval.value_or(std::array<double, 2>{{0.0, 0.0}});
  const int32_t ngrid = opt.grid, ldgtab = std::max(1, opt.grid);
  std::vector<double> dres(5, 0.0), coefs(static_cast<std::size_t>(nt) + nextra + n, 0.0);
  std::vector<double> sv(std::max(1, n), 0.0), gtab(3 * static_cast<std::size_t>(ldgtab), 0.0), xtab(9, 0.0);
  std::vector<int32_t> ires(4, 0);
  std::vector<double> work(lwork);
  std::vector<int32_t> iwork(liwork);
  int32_t info = 0;
  {
    std::lock_guard<std::mutex> lock(fit_mutex());
    dptpss_(pts.data(), &ldpts, &nn, &dd, &m, cov.data(), &ldcov, &nc, &ne, resp.data(), &ngrid, hatd.data(),
            lnlim.data(), dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(),
            work.data(), &lwork, iwork.data(), &liwork, &job, &info);
  }
  if (info > 0) fail("dptpss", info);

  TpsFit r;
  fill_common(r, n, dres, lnlim, ngrid, ldgtab, gtab, xtab, loss, resp, hatd, opt.hat_diagonal, "dptpss", info);
  r.d = d;
  r.order = order;
  r.ncov = ncov;
  r.nextra = nextra;
  r.null_dim = ires[2];
  r.nunique = ires[3];
  // The singular values were given room for n entries, so the reported count is limited to n
  // before it becomes an iterator offset.
  r.singular_values.assign(sv.begin(), sv.begin() + std::max(0, std::min(ires[0], n)));
  r.coefs.assign(coefs.begin(), coefs.begin() + ires[1]);
  r.unique_points = leading_rows(pts, r.nunique);
  return r;
}

// ---------------------------------------------------------------------------
// Semi-norm model

SemiNormFit fit_seminorm(const Matrix& x, const std::vector<double>& y, const Matrix& s, int null_dim,
                         const SemiNormOptions& opt) {
  const char* fn = "fit_seminorm";
  const int n = x.rows(), nprm = x.cols();
  check_common(fn, n, y, opt);
  if (nprm < 1) throw InputError(fn, "The design matrix has no columns.");
  if (s.rows() != nprm || s.cols() != nprm)
    throw InputError(fn, "The penalty matrix is " + std::to_string(s.rows()) + " by " + std::to_string(s.cols()) +
                             "; the design has " + std::to_string(nprm) + " columns, so it must be " +
                             std::to_string(nprm) + " by " + std::to_string(nprm) + ".");
  // The strict upper bound leaves at least one penalized direction, so r in the work sizes and the
  // length of sv are both at least 1.
  if (null_dim < 0 || null_dim >= nprm)
    throw InputError(fn, "The null-space dimension of the penalty must lie between 0 and " +
                             std::to_string(nprm - 1) + " (got " + std::to_string(null_dim) + ").");
  // The negated comparison also rejects NaN, for which every ordered comparison is false; the
  // second test rejects infinity.
  if (!(opt.truncation_tol >= 0.0) || !std::isfinite(opt.truncation_tol))
    throw InputError(fn, "The truncation tolerance must be finite and not negative.");
  require_finite(fn, "design matrix", x);
  require_finite(fn, "penalty matrix", s);
  const WorkSize ws = seminorm_work_size(n, nprm, null_dim);
  const int32_t lwork = checked_len(fn, ws.lwork, "double work array");
  const int32_t liwork = checked_len(fn, ws.liwork, "integer work array");
  const int ldx = std::max(n, nprm);
  checked_len(fn, static_cast<long long>(ldx) * nprm, "design array");

  const bool loss = opt.true_values.has_value();
  // The digits have the same meaning as in fit_partial_tps.
  const int32_t job = (opt.hat_diagonal ? 1 : 0) + (opt.search_interval ? 10 : 0) + (loss ? 100 : 0) +
                      (opt.truncate ? 1000 : 0);
  std::vector<double> xmat(static_cast<std::size_t>(ldx) * nprm, 0.0);
  // The column stride is ldx, not n: with n = 3 and nprm = 5, x(2, 1) goes to element 2 + 5 * 1 =
  // 7, and the rows below n stay zero.
  for (int j = 0; j < nprm; ++j)
    for (int i = 0; i < n; ++i) xmat[i + static_cast<std::size_t>(ldx) * j] = x(i, j);
  Matrix pen = s;
  const int32_t ldxmat = ldx, ldpen = nprm, nn = n, np = nprm;
  int32_t nnsp = null_dim;
  const double trtol = opt.truncation_tol;
  std::vector<double> resp = y;
  std::vector<double> hatd = loss ? *opt.true_values : std::vector<double>(n, 0.0);
  std::array<double, 2> lnlim = opt.search_interval.value_or(std::array<double, 2>{{0.0, 0.0}});
  const int32_t ngrid = opt.grid, ldgtab = std::max(1, opt.grid);
  std::vector<double> dres(5, 0.0), coefs(nprm, 0.0);
  std::vector<double> sv(nprm - null_dim, 0.0), gtab(3 * static_cast<std::size_t>(ldgtab), 0.0), xtab(9, 0.0);
  std::vector<int32_t> ires(3, 0);
  std::vector<double> work(lwork);
  std::vector<int32_t> iwork(liwork);
  int32_t info = 0;
  {
    std::lock_guard<std::mutex> lock(fit_mutex());
    dsnsm_(xmat.data(), &ldxmat, resp.data(), pen.data(), &ldpen, &nn, &np, &nnsp, hatd.data(), &trtol, lnlim.data(),
           &ngrid, dres.data(), ires.data(), coefs.data(), sv.data(), gtab.data(), &ldgtab, xtab.data(), iwork.data(),
           &liwork, work.data(), &lwork, &job, &info);
  }
  if (info > 0) fail("dsnsm", info);

  SemiNormFit r;
  fill_common(r, n, dres, lnlim, ngrid, ldgtab, gtab, xtab, loss, resp, hatd, opt.hat_diagonal, "dsnsm", info);
  r.nprm = nprm;
  r.null_dim_given = null_dim;
  r.null_dim = ires[2];
  r.nsv = ires[0];
  // The fifth slot of dres depends on the driver: here it is the truncation ratio, in fit_tps the
  // pure error sum of squares, which is why fill_common reads only the first four.
  r.truncation_ratio = dres[4];
  r.singular_values.assign(sv.begin(), sv.begin() + std::max(0, std::min<int>(r.nsv, static_cast<int>(sv.size()))));
  r.coefs = coefs;
  return r;
}

}  // namespace tessvar
