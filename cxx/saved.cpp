// Fits, knot bases and compressions saved as bytes and read back.
//
// Layout (format version 2); every number little-endian, written byte by
// byte from its fixed-width value, so the bytes are the same on any machine:
//
//   "TSVR"                  4 bytes, the magic
//   u32 format version      kSavedFormatVersion
//   u32 kind                1 thin plate fit (fit_tps and fit_partial_tps),
//                           2 semi-norm fit, 3 low-rank fit, 4 knot basis,
//                           5 compression
//   the fields of the kind, in the order listed below, each
//     u8 length of its name, the name (ASCII)
//     u8 type, then the value:
//       1 i32           4 bytes, two's complement
//       2 f64           8 bytes, IEEE 754 binary64 (NaN payloads kept)
//       3 f64 array     u64 count, count f64
//       4 string        u64 length, the bytes
//       5 string list   u64 count, count strings (u64 length, the bytes)
//       6 matrix        i32 rows, i32 cols, rows * cols f64 column by column
//   nothing after the last field.
//
// The fields of every fit (FitStats), first:
//   n i32, lambda, log10_nlambda, gcv, rss, tr_resid, edf, penalty, sigma2,
//   r_squared f64, search_interval f64 array (2), fitted, hat, se,
//   singular_values f64 arrays, grid matrix (ngrid by 3: log10_nlambda, gcv,
//   true_loss), summary matrix (3 by 3: the rows chosen, at_zero,
//   at_infinity), has_true_loss i32 (0 or 1), warning.code i32,
//   warning.sentence string, names.points, names.covariates, names.extra
//   string lists, criterion i32 (0 GCV, 1 REML, 2 ML).
// Then, thin plate fit: d, order, ncov, nextra, null_dim, nunique i32,
//   pure_error_ss f64, coefs f64 array, unique_points matrix,
//   posterior_factor matrix (0 by 0, or nunique + ncov + nextra square).
// Semi-norm fit: nprm, null_dim_given, null_dim, nsv i32, truncation_ratio
//   f64, coefs f64 array, posterior_factor matrix (0 by 0, or nprm square;
//   from version 2, absent in version 1, which is read as a fit without
//   it).
// Low-rank fit: d, order, ncov, nknot, null_dim i32, knots matrix, coefs,
//   beta f64 arrays, hat_factor matrix (its knot basis is not saved: it is
//   rebuilt from knots and order).
// Knot basis: knots matrix, order i32.
// Compression: knots matrix, order i32 (its basis), ncov i32, rfac matrix,
//   nobs i32.
//
// Reading checks each tag and length against the bytes left before taking
// anything, then every field against the others and against what prediction
// and the hat pass read, and rebuilds knot bases and compressions through
// their constructors, so the arrays derived from the knots are recomputed,
// never taken from the bytes.
#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>

#include "internal.hpp"

namespace tessvar {

SavedStateError::SavedStateError(std::string function, std::string sentence)
    : InputError(std::move(function), std::move(sentence)) {}

namespace {

static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559, "doubles are IEEE 754 binary64");
static_assert(sizeof(int) == 4, "int is the 32-bit integer of the saved fields");

const char kMagic[4] = {'T', 'S', 'V', 'R'};

enum class Kind : std::uint32_t { tps_fit = 1, seminorm_fit = 2, lowrank_fit = 3, knot_basis = 4, compression = 5 };

enum class Type : std::uint8_t { i32 = 1, f64 = 2, f64_array = 3, string = 4, string_list = 5, matrix = 6 };

const char* kind_name(std::uint32_t kind) {
  switch (kind) {
    case 1: return "a thin plate fit";
    case 2: return "a semi-norm fit";
    case 3: return "a low-rank fit";
    case 4: return "a knot basis";
    case 5: return "a compression";
    default: return "no kind this version knows";
  }
}

const char* type_name(std::uint8_t type) {
  switch (type) {
    case 1: return "i32";
    case 2: return "f64";
    case 3: return "f64 array";
    case 4: return "string";
    case 5: return "string list";
    case 6: return "matrix";
    default: return "unknown";
  }
}

// What the messages call the object of a kind.
const char* noun(Kind kind) {
  switch (kind) {
    case Kind::knot_basis: return "knot basis";
    case Kind::compression: return "compression";
    default: return "fit";
  }
}

std::string entries(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }
std::string bytes_text(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

std::string number_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}

// ---------------------------------------------------------------------------
// Writing

class Writer {
 public:
  explicit Writer(Kind kind) {
    // One byte at a time: GCC 12 at -O3 takes the range insert for an
    // overflow of the four bytes of kMagic.
    for (char c : kMagic) bytes_.push_back(static_cast<std::uint8_t>(c));
    put_u32(static_cast<std::uint32_t>(kSavedFormatVersion));
    put_u32(static_cast<std::uint32_t>(kind));
  }
  // The format version of the fields written.
  std::uint32_t version() const { return static_cast<std::uint32_t>(kSavedFormatVersion); }

  void field(const char* name, int v) {
    tag(name, Type::i32);
    put_i32(v);
  }
  void field(const char* name, bool v) { field(name, v ? 1 : 0); }
  void field(const char* name, Criterion c) { field(name, static_cast<int>(c)); }
  void field(const char* name, double v) {
    tag(name, Type::f64);
    put_f64(v);
  }
  void field(const char* name, const std::vector<double>& v) { f64_array(name, v.data(), v.size()); }
  void field(const char* name, const std::array<double, 2>& v) { f64_array(name, v.data(), v.size()); }
  void field(const char* name, const std::string& v) {
    tag(name, Type::string);
    put_string(v);
  }
  void field(const char* name, const std::vector<std::string>& v) {
    tag(name, Type::string_list);
    put_u64(v.size());
    for (const std::string& s : v) put_string(s);
  }
  void field(const char* name, const Matrix& m) {
    tag(name, Type::matrix);
    put_i32(m.rows());
    put_i32(m.cols());
    const std::size_t len = static_cast<std::size_t>(m.rows()) * static_cast<std::size_t>(m.cols());
    for (std::size_t i = 0; i < len; ++i) put_f64(m.data()[i]);
  }
  // The grid as a matrix of ngrid rows: log10_nlambda, gcv, true_loss.
  void field(const char* name, const std::vector<GridRow>& grid) { field(name, grid_matrix(grid)); }
  void field(const char* name, const Summary& s) { field(name, grid_matrix({s.chosen, s.at_zero, s.at_infinity})); }

  std::vector<std::uint8_t> take() { return std::move(bytes_); }

 private:
  static Matrix grid_matrix(const std::vector<GridRow>& grid) {
    Matrix m(static_cast<int>(grid.size()), 3);
    for (int i = 0; i < m.rows(); ++i) {
      m(i, 0) = grid[i].log10_nlambda;
      m(i, 1) = grid[i].gcv;
      m(i, 2) = grid[i].true_loss;
    }
    return m;
  }
  void tag(const char* name, Type type) {
    const std::size_t len = std::strlen(name);
    bytes_.push_back(static_cast<std::uint8_t>(len));
    bytes_.insert(bytes_.end(), name, name + len);
    bytes_.push_back(static_cast<std::uint8_t>(type));
  }
  void f64_array(const char* name, const double* v, std::size_t n) {
    tag(name, Type::f64_array);
    put_u64(n);
    for (std::size_t i = 0; i < n; ++i) put_f64(v[i]);
  }
  void put_string(const std::string& s) {
    put_u64(s.size());
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }
  void put_u32(std::uint32_t v) {
    for (int b = 0; b < 4; ++b) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  void put_u64(std::uint64_t v) {
    for (int b = 0; b < 8; ++b) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
  }
  void put_i32(int v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    put_u32(u);
  }
  void put_f64(double v) {
    std::uint64_t u;
    std::memcpy(&u, &v, 8);
    put_u64(u);
  }

  std::vector<std::uint8_t> bytes_;
};

// ---------------------------------------------------------------------------
// Reading

// Reads the fields in order, each tag and length checked against the bytes
// left before anything is taken; every fault is a SavedStateError of fn
// naming the field.
class Reader {
 public:
  Reader(const char* fn, Kind kind, const std::uint8_t* bytes, std::size_t size)
      : fn_(fn), noun_(noun(kind)), bytes_(bytes), size_(bytes ? size : 0) {
    if (std::memcmp(take("magic", 4), kMagic, 4) != 0)
      invalid("magic", "is not \"TSVR\": these bytes are not a saved object of tessvar.");
    const std::uint32_t version = u32("version");
    version_ = version;
    if (version > static_cast<std::uint32_t>(kSavedFormatVersion))
      throw SavedStateError(fn_, "The saved " + noun_ + " cannot be read: the field 'version' is " +
                                     std::to_string(version) + ": it was saved by a later version of tessvar, " +
                                     "and this version reads format versions up to " +
                                     std::to_string(kSavedFormatVersion) + ".");
    if (version == 0) invalid("version", "is 0; format versions begin at 1.");
    const std::uint32_t have = u32("kind");
    const auto want = static_cast<std::uint32_t>(kind);
    if (have != want)
      invalid("kind", "is " + std::to_string(have) + " (" + kind_name(have) + "); " + fn_ + " reads " +
                          kind_name(want) + " (kind " + std::to_string(want) + ").");
  }

  // The format version of the fields read.
  std::uint32_t version() const { return version_; }

  // Throws the error of a field that does not fit.
  [[noreturn]] void invalid(const std::string& field, const std::string& what) const {
    throw SavedStateError(fn_, "The saved " + noun_ + " is not valid: the field '" + field + "' " + what);
  }
  const char* function() const { return fn_; }

  void field(const char* name, int& v) {
    tag(name, Type::i32);
    v = i32(name);
  }
  void field(const char* name, bool& v) {
    tag(name, Type::i32);
    const int b = i32(name);
    if (b != 0 && b != 1) invalid(name, "is " + std::to_string(b) + "; 0 or 1 expected.");
    v = b == 1;
  }
  void field(const char* name, Criterion& c) {
    tag(name, Type::i32);
    const int v = i32(name);
    if (v < static_cast<int>(Criterion::gcv) || v > static_cast<int>(Criterion::ml))
      invalid(name, "is " + std::to_string(v) + "; 0 (GCV), 1 (REML) or 2 (ML) expected.");
    c = static_cast<Criterion>(v);
  }
  void field(const char* name, double& v) {
    tag(name, Type::f64);
    v = f64(name);
  }
  void field(const char* name, std::vector<double>& v) {
    tag(name, Type::f64_array);
    const std::size_t n = count(name, 8);
    v.resize(n);
    for (double& x : v) x = f64(name);
  }
  void field(const char* name, std::array<double, 2>& v) {
    std::vector<double> a;
    field(name, a);
    if (a.size() != 2) invalid(name, "has " + entries(a.size()) + "; 2 expected.");
    v = {{a[0], a[1]}};
  }
  void field(const char* name, std::string& v) {
    tag(name, Type::string);
    v = text(name);
  }
  void field(const char* name, std::vector<std::string>& v) {
    tag(name, Type::string_list);
    // Every string takes at least its 8-byte length.
    const std::size_t n = count(name, 8);
    v.clear();
    v.reserve(n);
    for (std::size_t i = 0; i < n; ++i) v.push_back(text(name));
  }
  void field(const char* name, Matrix& m) {
    tag(name, Type::matrix);
    const int rows = i32(name), cols = i32(name);
    if (rows < 0 || cols < 0)
      invalid(name, "states " + std::to_string(rows) + " by " + std::to_string(cols) +
                        " entries; a matrix has 0 or more rows and columns.");
    // Both below 2^31: their product is exact in 64 bits.
    const std::uint64_t n = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
    if (n > left() / 8)
      invalid(name, "states " + std::to_string(rows) + " by " + std::to_string(cols) +
                        " entries, more than the bytes left (" + std::to_string(left()) + ") can hold.");
    m = Matrix(rows, cols);
    for (std::uint64_t i = 0; i < n; ++i) m.data()[i] = f64(name);
  }
  void field(const char* name, std::vector<GridRow>& grid) {
    const Matrix m = grid_matrix(name, -1);
    grid.resize(m.rows());
    for (int i = 0; i < m.rows(); ++i) grid[i] = GridRow{m(i, 0), m(i, 1), m(i, 2)};
  }
  void field(const char* name, Summary& s) {
    const Matrix m = grid_matrix(name, 3);
    auto row = [&](int i) { return GridRow{m(i, 0), m(i, 1), m(i, 2)}; };
    s = Summary{row(0), row(1), row(2)};
  }

  // No bytes may follow the last field.
  void finish() const {
    if (pos_ != size_)
      invalid(last_, "is followed by " + bytes_text(size_ - pos_) + " more; it is the last field of the " + noun_ +
                         ".");
  }

 private:
  std::size_t left() const { return size_ - pos_; }

  // The next n bytes of the field name (n already checked against a count,
  // or a fixed width).
  const std::uint8_t* take(const char* name, std::size_t n) {
    if (n > left())
      invalid(name, "is cut short: it needs " + bytes_text(n) + " more, and " + std::to_string(left()) + " " +
                        (left() == 1 ? "is" : "are") + " left.");
    const std::uint8_t* p = bytes_ + pos_;
    pos_ += n;
    return p;
  }
  std::uint32_t u32(const char* name) {
    const std::uint8_t* p = take(name, 4);
    std::uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= static_cast<std::uint32_t>(p[b]) << (8 * b);
    return v;
  }
  std::uint64_t u64(const char* name) {
    const std::uint8_t* p = take(name, 8);
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v |= static_cast<std::uint64_t>(p[b]) << (8 * b);
    return v;
  }
  int i32(const char* name) {
    const std::uint32_t u = u32(name);
    int v;
    std::memcpy(&v, &u, 4);
    return v;
  }
  double f64(const char* name) {
    const std::uint64_t u = u64(name);
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }
  // A count of items of at least `each` bytes: no more than the bytes left
  // hold (compared before any product is formed).
  std::size_t count(const char* name, std::size_t each) {
    const std::uint64_t n = u64(name);
    if (n > left() / each)
      invalid(name, "states " + entries(n) + ", more than the bytes left (" + std::to_string(left()) + ") can hold.");
    return static_cast<std::size_t>(n);
  }
  std::string text(const char* name) {
    const std::size_t n = count(name, 1);
    const std::uint8_t* p = take(name, n);
    return std::string(reinterpret_cast<const char*>(p), n);
  }
  // The name and type of the next field.
  void tag(const char* name, Type type) {
    const std::size_t len = std::strlen(name);
    const std::size_t have_len = *take(name, 1);
    const std::uint8_t* have = take(name, have_len);
    if (have_len != len || std::memcmp(have, name, len) != 0)
      invalid(name, "was expected here; the bytes have " + shown_name(have, have_len) + ".");
    const std::uint8_t t = *take(name, 1);
    if (t != static_cast<std::uint8_t>(type))
      invalid(name, "has type " + std::to_string(t) + " (" + type_name(t) + "); type " +
                        std::to_string(static_cast<int>(type)) + " (" + type_name(static_cast<std::uint8_t>(type)) +
                        ") expected.");
    last_ = name;
  }
  static std::string shown_name(const std::uint8_t* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(p), n);
    if (s.empty()) return "an empty name";
    for (char c : s)
      if (c < 0x20 || c > 0x7e) return "a name that is not text";
    return "the field '" + s + "'";
  }
  // A table of 3 columns (rows of GridRow), rows rows when not negative.
  Matrix grid_matrix(const char* name, int rows) {
    Matrix m;
    field(name, m);
    if (m.cols() != 3 || (rows >= 0 && m.rows() != rows))
      invalid(name, "is " + std::to_string(m.rows()) + " by " + std::to_string(m.cols()) + "; " +
                        (rows >= 0 ? std::to_string(rows) + " by 3" : std::string("3 columns")) + " expected.");
    return m;
  }

  const char* fn_;
  std::string noun_;
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t pos_ = 0;
  std::string last_ = "kind";
  std::uint32_t version_ = 0;
};

// ---------------------------------------------------------------------------
// The fields of each kind, in their saved order: io is a Writer (of const
// objects) or a Reader (into the object being loaded).

template <class Io, class Stats>
void stats_fields(Io& io, Stats& s) {
  io.field("n", s.n);
  io.field("lambda", s.lambda);
  io.field("log10_nlambda", s.log10_nlambda);
  io.field("gcv", s.gcv);
  io.field("rss", s.rss);
  io.field("tr_resid", s.tr_resid);
  io.field("edf", s.edf);
  io.field("penalty", s.penalty);
  io.field("sigma2", s.sigma2);
  io.field("r_squared", s.r_squared);
  io.field("search_interval", s.search_interval);
  io.field("fitted", s.fitted);
  io.field("hat", s.hat);
  io.field("se", s.se);
  io.field("singular_values", s.singular_values);
  io.field("grid", s.grid);
  io.field("summary", s.summary);
  io.field("has_true_loss", s.has_true_loss);
  io.field("warning.code", s.warning.code);
  io.field("warning.sentence", s.warning.sentence);
  io.field("names.points", s.names.points);
  io.field("names.covariates", s.names.covariates);
  io.field("names.extra", s.names.extra);
  io.field("criterion", s.criterion);
}

template <class Io, class Fit>
void tps_fields(Io& io, Fit& f) {
  stats_fields(io, f);
  io.field("d", f.d);
  io.field("order", f.order);
  io.field("ncov", f.ncov);
  io.field("nextra", f.nextra);
  io.field("null_dim", f.null_dim);
  io.field("nunique", f.nunique);
  io.field("pure_error_ss", f.pure_error_ss);
  io.field("coefs", f.coefs);
  io.field("unique_points", f.unique_points);
  io.field("posterior_factor", f.posterior_factor);
}

template <class Io, class Fit>
void seminorm_fields(Io& io, Fit& f) {
  stats_fields(io, f);
  io.field("nprm", f.nprm);
  io.field("null_dim_given", f.null_dim_given);
  io.field("null_dim", f.null_dim);
  io.field("nsv", f.nsv);
  io.field("truncation_ratio", f.truncation_ratio);
  io.field("coefs", f.coefs);
  if (io.version() >= 2) io.field("posterior_factor", f.posterior_factor);
}

template <class Io, class Fit>
void lowrank_fields(Io& io, Fit& f) {
  stats_fields(io, f);
  io.field("d", f.d);
  io.field("order", f.order);
  io.field("ncov", f.ncov);
  io.field("nknot", f.nknot);
  io.field("null_dim", f.null_dim);
  io.field("knots", f.knots);
  io.field("coefs", f.coefs);
  io.field("beta", f.beta);
  io.field("hat_factor", f.hat_factor);
}

// What a knot basis and a compression are rebuilt from.
struct BasisFields {
  Matrix knots;
  int order = 0;
};
struct CompressionFields {
  BasisFields basis;
  int ncov = 0;
  Matrix rfac;
  int nobs = 0;
};

template <class Io, class B>
void basis_fields(Io& io, B& b) {
  io.field("knots", b.knots);
  io.field("order", b.order);
}

template <class Io, class C>
void compression_fields(Io& io, C& c) {
  basis_fields(io, c.basis);
  io.field("ncov", c.ncov);
  io.field("rfac", c.rfac);
  io.field("nobs", c.nobs);
}

// ---------------------------------------------------------------------------
// Checks of the fields read, against one another and against what
// prediction and the hat pass read

void check_at_least(const Reader& r, const char* name, int v, int lo) {
  if (v < lo) r.invalid(name, "is " + std::to_string(v) + "; " + std::to_string(lo) + " or more expected.");
}

void check_within(const Reader& r, const char* name, int v, int lo, int hi) {
  if (v < lo || v > hi)
    r.invalid(name, "is " + std::to_string(v) + "; " + std::to_string(lo) + " to " + std::to_string(hi) + " expected.");
}

void check_count(const Reader& r, const char* name, std::size_t have, long long want) {
  if (static_cast<long long>(have) != want)
    r.invalid(name, "has " + entries(have) + "; " + std::to_string(want) + " expected.");
}

void check_empty_or(const Reader& r, const char* name, const std::vector<double>& v, int n) {
  if (!v.empty() && static_cast<long long>(v.size()) != n)
    r.invalid(name, "has " + entries(v.size()) + "; none or " + std::to_string(n) + " expected.");
}

void check_shape(const Reader& r, const char* name, const Matrix& m, long long rows, long long cols) {
  if (m.rows() != rows || m.cols() != cols)
    r.invalid(name, "is " + std::to_string(m.rows()) + " by " + std::to_string(m.cols()) + "; " +
                        std::to_string(rows) + " by " + std::to_string(cols) + " expected.");
}

void check_finite(const Reader& r, const char* name, const std::vector<double>& v) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (!std::isfinite(v[i]))
      r.invalid(name, "has entry " + std::to_string(i + 1) + " not finite (" + number_text(v[i]) + ").");
}

void check_finite(const Reader& r, const char* name, const Matrix& m) {
  for (int i = 0; i < m.rows(); ++i)
    for (int j = 0; j < m.cols(); ++j)
      if (!std::isfinite(m(i, j)))
        r.invalid(name, "has row " + std::to_string(i + 1) + ", column " + std::to_string(j + 1) +
                            " not finite (" + number_text(m(i, j)) + ").");
}

// The order of a thin plate basis in d coordinates: 1 to kMaxOrder, 2m > d.
void check_order(const Reader& r, int order, int d) {
  check_within(r, "order", order, 1, kMaxOrder);
  if (2 * order <= d)
    r.invalid("order", "is " + std::to_string(order) + "; a thin plate spline in " + std::to_string(d) +
                           " coordinates needs 2 * order > " + std::to_string(d) + ".");
}

void check_stats(const Reader& r, const FitStats& s) {
  check_at_least(r, "n", s.n, 0);
  check_empty_or(r, "fitted", s.fitted, s.n);
  check_empty_or(r, "hat", s.hat, s.n);
  check_empty_or(r, "se", s.se, s.n);
  check_within(r, "warning.code", s.warning.code, -5, 0);
}

void check_names(const Reader& r, const ColumnNames& names, int npoints, int ncov, int nextra) {
  try {
    detail::check_names(r.function(), names, npoints, ncov, nextra);
  } catch (const InputError& e) {
    r.invalid("names", "does not match the fit's columns: " + e.sentence());
  }
}

// A knot basis of the saved knots and order, its arrays computed anew; a
// fault of the constructor (knots that coincide, too few for the order) is
// the field's.
KnotBasis rebuilt_basis(const Reader& r, const Matrix& knots, int order) {
  try {
    return KnotBasis(knots, order);
  } catch (const OutOfMemory&) {
    throw;
  } catch (const Error& e) {
    r.invalid("knots", "gives no knot basis of order " + std::to_string(order) + ": " + e.sentence());
  }
}

void check_basis_fields(const Reader& r, const BasisFields& b) {
  if (b.knots.rows() < 1 || b.knots.cols() < 1)
    r.invalid("knots", "is " + std::to_string(b.knots.rows()) + " by " + std::to_string(b.knots.cols()) +
                           "; one or more knots of one or more coordinates expected.");
  check_finite(r, "knots", b.knots);
  check_order(r, b.order, b.knots.cols());
}

}  // namespace

// ---------------------------------------------------------------------------
// Saving

std::vector<std::uint8_t> save(const TpsFit& fit) try {
  Writer w(Kind::tps_fit);
  tps_fields(w, fit);
  return w.take();
} catch (const std::bad_alloc&) {
  detail::out_of_memory("save");
}

std::vector<std::uint8_t> save(const SemiNormFit& fit) try {
  Writer w(Kind::seminorm_fit);
  seminorm_fields(w, fit);
  return w.take();
} catch (const std::bad_alloc&) {
  detail::out_of_memory("save");
}

std::vector<std::uint8_t> save(const LowRankFit& fit) try {
  Writer w(Kind::lowrank_fit);
  lowrank_fields(w, fit);
  return w.take();
} catch (const std::bad_alloc&) {
  detail::out_of_memory("save");
}

std::vector<std::uint8_t> save(const KnotBasis& basis) try {
  if (basis.empty()) throw InputError("save", "The knot basis is empty: there is nothing to save.");
  Writer w(Kind::knot_basis);
  const BasisFields b{basis.knots(), basis.order()};
  basis_fields(w, b);
  return w.take();
} catch (const std::bad_alloc&) {
  detail::out_of_memory("save");
}

std::vector<std::uint8_t> save(const Compression& compression) try {
  if (compression.basis().empty())
    throw InputError("save", "The compression has no knot basis: there is nothing to save.");
  Writer w(Kind::compression);
  const KnotBasis& basis = compression.basis();
  const CompressionFields c{{basis.knots(), basis.order()}, compression.ncov(), compression.rfac(),
                            compression.nobs()};
  compression_fields(w, c);
  return w.take();
} catch (const std::bad_alloc&) {
  detail::out_of_memory("save");
}

// ---------------------------------------------------------------------------
// Loading

TpsFit load_tps_fit(const std::uint8_t* bytes, std::size_t size) try {
  Reader r("load_tps_fit", Kind::tps_fit, bytes, size);
  TpsFit f;
  tps_fields(r, f);
  r.finish();
  check_stats(r, f);
  check_at_least(r, "d", f.d, 1);
  check_order(r, f.order, f.d);
  check_at_least(r, "ncov", f.ncov, 0);
  check_at_least(r, "nextra", f.nextra, 0);
  check_at_least(r, "null_dim", f.null_dim, 0);
  check_at_least(r, "nunique", f.nunique, 0);
  // Monomials, covariates, extra covariates, one kernel coefficient per
  // unique point: the layout prediction reads.
  check_count(r, "coefs", f.coefs.size(),
              static_cast<long long>(monomial_count(f.order, f.d)) + f.ncov + f.nextra + f.nunique);
  check_finite(r, "coefs", f.coefs);
  check_shape(r, "unique_points", f.unique_points, f.nunique, f.d);
  check_finite(r, "unique_points", f.unique_points);
  // The triangle of the posterior covariance in the knot basis of the
  // unique points (what predict_se reads), when the fit kept it.
  if (f.posterior_factor.rows() != 0 || f.posterior_factor.cols() != 0) {
    const long long p = static_cast<long long>(f.nunique) + f.ncov + f.nextra;
    check_shape(r, "posterior_factor", f.posterior_factor, p, p);
    check_finite(r, "posterior_factor", f.posterior_factor);
  }
  check_names(r, f.names, f.d, f.ncov, f.nextra);
  return f;
} catch (const std::bad_alloc&) {
  detail::out_of_memory("load_tps_fit");
}

SemiNormFit load_seminorm_fit(const std::uint8_t* bytes, std::size_t size) try {
  Reader r("load_seminorm_fit", Kind::seminorm_fit, bytes, size);
  SemiNormFit f;
  seminorm_fields(r, f);
  r.finish();
  check_stats(r, f);
  check_at_least(r, "nprm", f.nprm, 1);
  check_within(r, "null_dim_given", f.null_dim_given, 0, f.nprm - 1);
  check_within(r, "null_dim", f.null_dim, 0, f.nprm);
  check_within(r, "nsv", f.nsv, 0, f.nprm);
  check_count(r, "coefs", f.coefs.size(), f.nprm);
  check_finite(r, "coefs", f.coefs);
  // The triangle of X'WX + n lambda S (what predict_se reads), when kept.
  if (f.posterior_factor.rows() != 0 || f.posterior_factor.cols() != 0) {
    check_shape(r, "posterior_factor", f.posterior_factor, f.nprm, f.nprm);
    check_finite(r, "posterior_factor", f.posterior_factor);
  }
  check_names(r, f.names, f.nprm, 0, 0);
  return f;
} catch (const std::bad_alloc&) {
  detail::out_of_memory("load_seminorm_fit");
}

LowRankFit load_lowrank_fit(const std::uint8_t* bytes, std::size_t size) try {
  Reader r("load_lowrank_fit", Kind::lowrank_fit, bytes, size);
  LowRankFit f;
  lowrank_fields(r, f);
  r.finish();
  check_stats(r, f);
  check_at_least(r, "d", f.d, 1);
  check_order(r, f.order, f.d);
  check_at_least(r, "ncov", f.ncov, 0);
  check_at_least(r, "nknot", f.nknot, 1);
  check_at_least(r, "null_dim", f.null_dim, 0);
  check_shape(r, "knots", f.knots, f.nknot, f.d);
  check_finite(r, "knots", f.knots);
  // coefs in predict_tps's layout with the knots as design points; beta and
  // the hat factor in the fit's p = K + ncov coordinates.
  const long long p = static_cast<long long>(f.nknot) + f.ncov;
  check_count(r, "coefs", f.coefs.size(), monomial_count(f.order, f.d) + p);
  check_finite(r, "coefs", f.coefs);
  check_count(r, "beta", f.beta.size(), p);
  check_finite(r, "beta", f.beta);
  // Empty (0 by 0) without the hat diagonal.
  if (f.hat_factor.rows() != 0 || f.hat_factor.cols() != 0) check_shape(r, "hat_factor", f.hat_factor, p, p);
  check_finite(r, "hat_factor", f.hat_factor);
  check_names(r, f.names, f.d, f.ncov, 0);
  f.basis = rebuilt_basis(r, f.knots, f.order);
  return f;
} catch (const std::bad_alloc&) {
  detail::out_of_memory("load_lowrank_fit");
}

KnotBasis load_knot_basis(const std::uint8_t* bytes, std::size_t size) try {
  Reader r("load_knot_basis", Kind::knot_basis, bytes, size);
  BasisFields b;
  basis_fields(r, b);
  r.finish();
  check_basis_fields(r, b);
  return rebuilt_basis(r, b.knots, b.order);
} catch (const std::bad_alloc&) {
  detail::out_of_memory("load_knot_basis");
}

Compression load_compression(const std::uint8_t* bytes, std::size_t size) try {
  Reader r("load_compression", Kind::compression, bytes, size);
  CompressionFields c;
  compression_fields(r, c);
  r.finish();
  check_basis_fields(r, c.basis);
  check_at_least(r, "ncov", c.ncov, 0);
  const long long side = static_cast<long long>(c.basis.knots.rows()) + c.ncov + 1;
  check_shape(r, "rfac", c.rfac, side, side);
  check_finite(r, "rfac", c.rfac);
  check_at_least(r, "nobs", c.nobs, 0);
  const KnotBasis basis = rebuilt_basis(r, c.basis.knots, c.basis.order);
  try {
    return Compression(basis, c.ncov, c.rfac, c.nobs);
  } catch (const OutOfMemory&) {
    throw;
  } catch (const Error& e) {
    r.invalid("rfac", "gives no compression: " + e.sentence());
  }
} catch (const std::bad_alloc&) {
  detail::out_of_memory("load_compression");
}

}  // namespace tessvar
