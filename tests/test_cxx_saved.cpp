// Saved fits: each kind of object comes back from its bytes equal to the
// original field for field, bit for bit, and predicts (and runs its hat pass,
// folds, fits) as the original does, bit for bit; the bytes follow the
// documented layout; every truncation of a saved object and a table of
// forged ones are refused with a SavedStateError naming the field.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessvar.hpp"
#include "test_support.h"

namespace {

using tessvar::Matrix;
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------
// Fixtures

struct Data {
  // When a group has no columns, make_data builds its matrix 0 by 0, not n by 0, so the fits get
  // an empty matrix for covariates that don't exist.
  Matrix x, cov, extra;
  std::vector<double> y, truth;
};

// n points in the unit square (the last `replicates` rows repeat the first
// ones, coordinates and covariates), ncov covariates and nextra extra ones
// (which differ at the replicates), a smooth response with noise.
Data make_data(int n, int ncov, int nextra, int replicates, uint64_t seed) {
  // One seeded stream feeds the whole data set, so an extra draw anywhere in the loop shifts the
  // later ones, and with them the fits and the saved bytes built on this data.
  tt::Rng rng(seed);
  Data s{Matrix(n, 2), Matrix(ncov > 0 ? n : 0, ncov), Matrix(nextra > 0 ? n : 0, nextra), std::vector<double>(n),
         std::vector<double>(n)};
  for (int i = 0; i < n; ++i) {
    // src is the row to copy from, or i itself for a fresh row. With n = 30 and 3 replicates, rows
    // 27, 28 and 29 take src 0, 1 and 2; with no replicates the condition is never true. The
    // source row comes earlier, so it is already filled.
    const int src = i >= n - replicates ? i - (n - replicates) : i;
    for (int j = 0; j < 2; ++j) s.x(i, j) = src == i ? rng.uniform(0, 1) : s.x(src, j);
    for (int j = 0; j < ncov; ++j) s.cov(i, j) = src == i ? rng.uniform(-1, 1) : s.cov(src, j);
    // Drawn for replicate rows too, without looking at src: extra covariates are the ones that may
    // differ where the points and ordinary covariates coincide.
    for (int j = 0; j < nextra; ++j) s.extra(i, j) = rng.uniform(-1, 1);
    s.truth[i] = std::sin(3.0 * s.x(i, 0)) + s.x(i, 0) * s.x(i, 1);
    for (int j = 0; j < ncov; ++j) s.truth[i] += (j + 1) * s.cov(i, j);
    for (int j = 0; j < nextra; ++j) s.truth[i] -= (j + 1) * s.extra(i, j);
    // The noise is drawn per row, so replicates get different responses. That spread is what makes
    // pure_error_ss positive, which the round-trip test asserts.
    s.y[i] = s.truth[i] + 0.1 * rng.normal();
  }
  return s;
}

const Data& tps_data() {
  // A function-local static is built on the first call and shared afterwards, so the fits, the
  // expected values and the forged copies refer to the same data whichever test runs first.
  static const Data s = make_data(30, 1, 0, 3, 11);
  return s;
}
const Data& partial_data() {
  static const Data s = make_data(30, 1, 1, 3, 12);
  return s;
}
const Data& lowrank_data() {
  static const Data s = make_data(60, 1, 0, 0, 13);
  return s;
}

// Thin plate with a covariate, replicates (pure error), true values and names.
const tessvar::TpsFit& tps_fit() {
  static const tessvar::TpsFit f = [] {
    tessvar::TpsOptions o;
    // Giving the true values is what sets has_true_loss, so the round trip also covers a fit whose
    // true losses were computed.
    o.true_values = tps_data().truth;
    o.names.points = {"x1", "x2"};
    o.names.covariates = {"c"};
    return tessvar::fit_tps(tps_data().x, tps_data().y, tps_data().cov, o);
  }();
  return f;
}

// Partial thin plate on a search interval that holds the criterion's minimum
// at an end (a warning), truncated, with names of every group.
const tessvar::TpsFit& partial_fit() {
  static const tessvar::TpsFit f = [] {
    tessvar::PartialOptions o;
    o.search_interval = std::array<double, 2>{{-9.0, -8.0}};
    o.truncate = true;
    o.names.points = {"x1", "x2"};
    o.names.covariates = {"c"};
    o.names.extra = {"e"};
    return tessvar::fit_partial_tps(partial_data().x, partial_data().y, partial_data().cov, partial_data().extra, o);
  }();
  return f;
}

// Semi-norm: 40 rows of 8 columns (the last two nearly the same, so the
// truncation drops a singular value, whose direction the response follows),
// a penalty with a null space of 2.
struct SemiNormData {
  Matrix x, s;
  std::vector<double> y;
};
const SemiNormData& seminorm_data() {
  static const SemiNormData d = [] {
    tt::Rng rng(14);
    // The penalty matrix starts at zero and only part of its diagonal is filled below; the null
    // space of 2 depends on the rest staying zero.
    SemiNormData s{Matrix(40, 8), Matrix(8, 8), std::vector<double>(40)};
    for (int i = 0; i < 40; ++i) {
      for (int j = 0; j < 7; ++j) s.x(i, j) = rng.uniform();
      // w is both the tiny difference between the last two columns and a full-size term of the
      // response, so the direction that truncation removes is one the data cares about.
      const double w = rng.uniform();
      s.x(i, 7) = s.x(i, 6) + 1e-9 * w;
      s.y[i] = s.x(i, 0) - 2.0 * s.x(i, 1) + w + 0.1 * rng.normal();
    }
    // The diagonal becomes 0, 0, 4, 9, 16, 25, 36, 49. The two zeros are the unpenalized
    // coefficients, and their count must agree with the null dimension 2 that seminorm_fit passes
    // to fit_seminorm.
    for (int j = 2; j < 8; ++j) s.s(j, j) = j * j;
    return s;
  }();
  return d;
}
const tessvar::SemiNormFit& seminorm_fit() {
  static const tessvar::SemiNormFit f = [] {
    tessvar::SemiNormOptions o;
    o.truncate = true;
    // The round-trip test asserts truncation_ratio < 1, so it fails if a changed tolerance or
    // changed data no longer makes the fit drop a singular value.
    o.truncation_tol = 1e6;
    o.names.points = {"a", "b", "c", "d", "e", "f", "g", "h"};
    return tessvar::fit_seminorm(seminorm_data().x, seminorm_data().y, seminorm_data().s, 2, o);
  }();
  return f;
}

// Low rank on 12 knots with the hat diagonal (the hat factor) and names.
const tessvar::LowRankFit& lowrank_fit() {
  static const tessvar::LowRankFit f = [] {
    tessvar::LowRankOptions o;
    o.hat_diagonal = true;
    // The forged-bytes table spells out sizes that follow from this: 12 knots and 1 covariate give
    // a beta of 13 entries and a hat factor of 13 by 13. Change the knot count and those messages
    // must change too.
    o.nknot = 12;
    o.block = 16;
    o.names.points = {"x1", "x2"};
    o.names.covariates = {"c"};
    return tessvar::fit_tps_lowrank(lowrank_data().x, lowrank_data().y, lowrank_data().cov, o);
  }();
  return f;
}

const tessvar::KnotBasis& knot_basis() {
  // 10 knots here, with the one covariate and the response, give the 12 by 12 triangle that the
  // forged-bytes table expects. Order 3 is checked by name after loading.
  static const tessvar::KnotBasis b(tessvar::choose_knots(lowrank_data().x, 10), 3);
  return b;
}

// A compression of the first 40 rows (the rest are folded in later).
const tessvar::Compression& compression() {
  static const tessvar::Compression c = [] {
    tessvar::Compression comp(knot_basis(), 1);
    const Data& s = lowrank_data();
    // The round-trip test folds these same rows, with the same 16, into a new compression and
    // compares the triangles bit for bit. The two calls have to stay alike, since another grouping
    // of the rows could round differently.
    comp.add(s.x, s.cov, s.y, 16);
    return comp;
  }();
  return c;
}

// New points (and covariates) to predict at.
Matrix new_points(int n, int d, uint64_t seed) {
  // The range -0.2 to 1.2 reaches beyond the unit square the data came from, so predictions are
  // compared outside the points as well as among them. The callers use the same function for
  // covariates and for whole design rows.
  tt::Rng rng(seed);
  Matrix m(n, d);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < d; ++j) m(i, j) = rng.uniform(-0.2, 1.2);
  return m;
}

// ---------------------------------------------------------------------------
// Bit-for-bit comparisons

std::uint64_t bits(double v) {
  // Copying the bytes is the defined way to see a double's bit pattern. Comparing patterns lets a
  // NaN equal the same NaN and tells +0 from -0, neither of which == on doubles does.
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  return u;
}

// The overloads let SAME take a field without naming its type. A field of a new type needs its own
// overload here, or it may convert silently to one of these or fail to compile.
void expect_same(double a, double b, const char* what) { EXPECT_EQ(bits(a), bits(b)) << what; }
void expect_same(int a, int b, const char* what) { EXPECT_EQ(a, b) << what; }
void expect_same(bool a, bool b, const char* what) { EXPECT_EQ(a, b) << what; }
void expect_same(const std::string& a, const std::string& b, const char* what) { EXPECT_EQ(a, b) << what; }
void expect_same(const std::vector<std::string>& a, const std::vector<std::string>& b, const char* what) {
  EXPECT_EQ(a, b) << what;
}
void expect_same(const std::vector<double>& a, const std::vector<double>& b, const char* what) {
  // A fatal assertion leaves this helper but not the calling test, so the other fields are still
  // compared. It has to come before the loop, which indexes b by the size of a.
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(bits(a[i]), bits(b[i])) << what << " entry " << i;
}
void expect_same(const std::array<double, 2>& a, const std::array<double, 2>& b, const char* what) {
  expect_same(std::vector<double>(a.begin(), a.end()), std::vector<double>(b.begin(), b.end()), what);
}
void expect_same(const tessvar::GridRow& a, const tessvar::GridRow& b, const char* what) {
  expect_same(std::vector<double>{a.log10_nlambda, a.gcv, a.true_loss},
              std::vector<double>{b.log10_nlambda, b.gcv, b.true_loss}, what);
}
void expect_same(const std::vector<tessvar::GridRow>& a, const std::vector<tessvar::GridRow>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) expect_same(a[i], b[i], what);
}
void expect_same(const Matrix& a, const Matrix& b, const char* what) {
  // The shape is checked apart from the entries because a 2 by 6 and a 3 by 4 matrix flatten to
  // equally long vectors and could pass as the same.
  ASSERT_EQ(a.rows(), b.rows()) << what;
  ASSERT_EQ(a.cols(), b.cols()) << what;
  expect_same(std::vector<double>(a.data(), a.data() + static_cast<std::size_t>(a.rows()) * a.cols()),
              std::vector<double>(b.data(), b.data() + static_cast<std::size_t>(b.rows()) * b.cols()), what);
}

// The macro expects variables called a (the original) and b (the loaded copy) where it is used. It
// also prints the field's name on failure, for instance "summary.chosen" for SAME(summary.chosen).
#define SAME(field) expect_same(a.field, b.field, #field)

// Compares the part that the three kinds of fit have in common; each round-trip test then adds the
// fields of its own kind. A new member of FitStats belongs in this list and, if it is saved, in
// the table of the layout test.
void expect_same_stats(const tessvar::FitStats& a, const tessvar::FitStats& b) {
  EXPECT_EQ(a.criterion, b.criterion);
  SAME(n);
  SAME(lambda);
  SAME(log10_nlambda);
  SAME(gcv);
  SAME(rss);
  SAME(tr_resid);
  SAME(edf);
  SAME(penalty);
  SAME(sigma2);
  SAME(r_squared);
  SAME(search_interval);
  SAME(fitted);
  SAME(hat);
  SAME(se);
  SAME(singular_values);
  SAME(grid);
  SAME(summary.chosen);
  SAME(summary.at_zero);
  SAME(summary.at_infinity);
  SAME(has_true_loss);
  SAME(warning.code);
  SAME(warning.sentence);
  SAME(names.points);
  SAME(names.covariates);
  SAME(names.extra);
}

// ---------------------------------------------------------------------------
// The documented layout, read independently: header, then tagged fields

struct Field {
  std::string name;
  // The codes, as parse reads them: 1 is a 4-byte integer, 2 a double, 3 an array of doubles, 4 a
  // string, 5 a list of strings, 6 a matrix. Types 3 to 5 start with an 8-byte count, type 6 with
  // two 4-byte sizes.
  std::uint8_t type = 0;
  Bytes value;  // the bytes after the type
};
struct Parsed {
  Bytes magic;
  std::uint32_t version = 0, kind = 0;
  // Kept in the order of the bytes, since the loader expects the fields in a fixed order and
  // encode writes them back as they stand here.
  std::vector<Field> fields;
};

std::uint64_t le(const std::uint8_t* p, int nbytes) {
  std::uint64_t v = 0;
  // Low byte first: the bytes 02 01 give 2 + 1 * 256 = 258. The cast must come before the shift,
  // because shifting an int by up to 56 bits would be undefined.
  for (int b = 0; b < nbytes; ++b) v |= static_cast<std::uint64_t>(p[b]) << (8 * b);
  return v;
}
void put_le(Bytes& out, std::uint64_t v, int nbytes) {
  // The inverse of le: 258 in 4 bytes is written as 02 01 00 00. The cast keeps the low 8 bits of
  // the shifted value, so the result doesn't depend on the byte order of the machine.
  for (int b = 0; b < nbytes; ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
}

// Parses bytes that save() wrote (each value's length from its type).
Parsed parse(const Bytes& s) {
  // There are no bounds checks here: the lengths read from the bytes are believed. Use it on the
  // output of save() and not on forged or cut bytes, which are for the loaders to judge.
  Parsed p;
  p.magic.assign(s.begin(), s.begin() + 4);
  p.version = static_cast<std::uint32_t>(le(&s[4], 4));
  p.kind = static_cast<std::uint32_t>(le(&s[8], 4));
  // The header takes 12 bytes: 4 of magic, 4 of version and 4 of kind. The tagged fields follow up
  // to the end, with no count of how many there are.
  std::size_t pos = 12;
  while (pos < s.size()) {
    Field f;
    // A single byte holds the length of the name, so a field name can have at most 255 characters.
    const std::size_t len = s[pos++];
    f.name.assign(reinterpret_cast<const char*>(&s[pos]), len);
    pos += len;
    f.type = s[pos++];
    std::size_t n = 0;
    switch (f.type) {
      case 1: n = 4; break;
      case 2: n = 8; break;
      // The 8 bytes of the count belong to the value, so 3 doubles take 8 + 24 = 32 bytes. Keeping
      // the count inside value is what lets set_count forge it.
      case 3: n = 8 + 8 * le(&s[pos], 8); break;
      case 4: n = 8 + le(&s[pos], 8); break;
      case 5: {
        const std::uint64_t count = le(&s[pos], 8);
        n = 8;
        // Each string has its own 8-byte length, so the list has to be walked, with n as the
        // running offset. For "x1" and "x2" it goes from 8 to 18 to 28.
        for (std::uint64_t i = 0; i < count; ++i) n += 8 + le(&s[pos + n], 8);
        break;
      }
      // Two 4-byte sizes, then the doubles: a 20 by 3 matrix takes 8 + 8 * 60 = 488 bytes, and an
      // empty one just 8.
      case 6: n = 8 + 8 * le(&s[pos], 4) * le(&s[pos + 4], 4); break;
      default: ADD_FAILURE() << "type " << int(f.type); return p;
    }
    f.value.assign(s.begin() + pos, s.begin() + pos + n);
    pos += n;
    p.fields.push_back(f);
  }
  EXPECT_EQ(pos, s.size());
  return p;
}

Bytes encode(const Parsed& p) {
  // Writes back what parse split up. The length of a name is taken afresh from the name, so a
  // renamed field stays well formed, but value goes out untouched: a forged count is not corrected
  // to match the entries behind it.
  Bytes out(p.magic);
  put_le(out, p.version, 4);
  put_le(out, p.kind, 4);
  for (const Field& f : p.fields) {
    out.push_back(static_cast<std::uint8_t>(f.name.size()));
    out.insert(out.end(), f.name.begin(), f.name.end());
    out.push_back(f.type);
    out.insert(out.end(), f.value.begin(), f.value.end());
  }
  return out;
}

// Returns a reference into p, so the forging functions edit the field in place. A name that isn't
// there fails the test.
Field& field(Parsed& p, const std::string& name) {
  for (Field& f : p.fields)
    if (f.name == name) return f;
  ADD_FAILURE() << "no field " << name;
  // Static so that the returned reference outlives the call.
  static Field none;
  return none;
}

double f64_at(const Bytes& v, std::size_t off) {
  // Put together from little-endian bytes first and copied into a double afterwards, so the
  // reading doesn't rely on the machine's byte order or on the alignment of the bytes.
  const std::uint64_t u = le(&v[off], 8);
  double x;
  std::memcpy(&x, &u, 8);
  return x;
}

void set_i32(Field& f, int v) {
  f.value.clear();
  // The conversion to unsigned keeps the two's complement pattern, so -1 is written as ff ff ff ff
  // and the loader reads -1 again.
  put_le(f.value, static_cast<std::uint32_t>(v), 4);
}
// The first 8 bytes of an array, string or string list: its count.
void set_count(Field& f, std::uint64_t n) {
  // Overwrites the count and leaves the entries alone, so the field claims a size that the bytes
  // behind it don't have. set_f64s, by contrast, keeps count and entries in agreement.
  for (int b = 0; b < 8; ++b) f.value[b] = static_cast<std::uint8_t>(n >> (8 * b));
}
std::vector<double> f64s(const Field& f) {
  std::vector<double> v(le(&f.value[0], 8));
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = f64_at(f.value, 8 + 8 * i);
  return v;
}
void set_f64s(Field& f, const std::vector<double>& v) {
  f.value.clear();
  // The count is written from the new vector, so the field is well formed and a loader can refuse
  // it just for its content or for not fitting the other fields.
  put_le(f.value, v.size(), 8);
  for (double x : v) put_le(f.value, bits(x), 8);
}
Matrix matrix(const Field& f) {
  Matrix m(static_cast<int>(le(&f.value[0], 4)), static_cast<int>(le(&f.value[4], 4)));
  // matrix and set_matrix both follow the storage order of data(), the order in which the doubles
  // are saved, so a matrix read and written back gives the same bytes.
  for (int i = 0; i < m.rows() * m.cols(); ++i) m.data()[i] = f64_at(f.value, 8 + 8 * i);
  return m;
}
void set_matrix(Field& f, const Matrix& m) {
  f.value.clear();
  put_le(f.value, static_cast<std::uint32_t>(m.rows()), 4);
  put_le(f.value, static_cast<std::uint32_t>(m.cols()), 4);
  for (int i = 0; i < m.rows() * m.cols(); ++i) put_le(f.value, bits(m.data()[i]), 8);
}
// The matrix without its last row and column (a square one smaller).
Matrix shrunk(const Matrix& m) {
  // Needs at least one row and one column. The 13 by 13 hat factor becomes 12 by 12: well formed
  // as bytes, wrong for the fit.
  Matrix r(m.rows() - 1, m.cols() - 1);
  for (int j = 0; j < r.cols(); ++j)
    for (int i = 0; i < r.rows(); ++i) r(i, j) = m(i, j);
  return r;
}
void set_strings(Field& f, const std::vector<std::string>& v) {
  f.value.clear();
  put_le(f.value, v.size(), 8);
  for (const std::string& s : v) {
    put_le(f.value, s.size(), 8);
    f.value.insert(f.value.end(), s.begin(), s.end());
  }
}

// ---------------------------------------------------------------------------
// The saved objects and their loaders

struct Kind {
  const char* name;
  // The routine name that a SavedStateError from load must carry; the truncation and forgery tests
  // compare it with routine().
  const char* loader;
  std::function<Bytes()> bytes;
  // Throws away the loaded object, since the callers ask whether the bytes are refused. The tests
  // that need the object call the loader themselves.
  std::function<void(const Bytes&)> load;
};

const std::vector<Kind>& kinds() {
  // Two entries share load_tps_fit, because a thin plate fit and a partial one are the same type
  // and differ in their content. The lambdas build their fixture when first called, not when the
  // table is made.
  static const std::vector<Kind> k = {
      {"tps", "load_tps_fit", [] { return tessvar::save(tps_fit()); },
       [](const Bytes& b) { tessvar::load_tps_fit(b.data(), b.size()); }},
      {"partial", "load_tps_fit", [] { return tessvar::save(partial_fit()); },
       [](const Bytes& b) { tessvar::load_tps_fit(b.data(), b.size()); }},
      {"seminorm", "load_seminorm_fit", [] { return tessvar::save(seminorm_fit()); },
       [](const Bytes& b) { tessvar::load_seminorm_fit(b.data(), b.size()); }},
      {"lowrank", "load_lowrank_fit", [] { return tessvar::save(lowrank_fit()); },
       [](const Bytes& b) { tessvar::load_lowrank_fit(b.data(), b.size()); }},
      {"basis", "load_knot_basis", [] { return tessvar::save(knot_basis()); },
       [](const Bytes& b) { tessvar::load_knot_basis(b.data(), b.size()); }},
      {"compression", "load_compression", [] { return tessvar::save(compression()); },
       [](const Bytes& b) { tessvar::load_compression(b.data(), b.size()); }},
  };
  return k;
}

const Kind& kind(const std::string& name) {
  for (const Kind& k : kinds())
    if (name == k.name) return k;
  // There is no entry to return a reference to, so a misspelt name in a test table ends that test
  // with an exception instead of going on with the wrong kind.
  throw std::logic_error("no kind " + name);
}

// The SavedStateError loading bytes throws (a failure when none is thrown).
std::optional<tessvar::SavedStateError> refusal(const Kind& k, const Bytes& b) {
  try {
    // An exception of another type is not caught here, so it ends the test as a failure and can't
    // be mistaken for a refusal.
    k.load(b);
  } catch (const tessvar::SavedStateError& e) {
    return e;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Round trips

TEST(SavedFits, ThinPlateAndPartialComeBackBitForBit) {
  // The references stay valid because the fits and the data are function-local statics.
  const struct {
    const tessvar::TpsFit& fit;
    const Data& data;
  } cases[] = {{tps_fit(), tps_data()}, {partial_fit(), partial_data()}};
  for (const auto& c : cases) {
    const tessvar::TpsFit& a = c.fit;
    const Bytes saved = tessvar::save(a);
    const tessvar::TpsFit b = tessvar::load_tps_fit(saved.data(), saved.size());
    expect_same_stats(a, b);
    SAME(d);
    SAME(order);
    SAME(ncov);
    SAME(nextra);
    SAME(null_dim);
    SAME(nunique);
    SAME(pure_error_ss);
    SAME(coefs);
    SAME(unique_points);
    SAME(posterior_factor);
    // Saving the copy again catches a saved field that the loader loses or alters even if nobody
    // added it to the comparisons above.
    EXPECT_EQ(tessvar::save(b), saved);
    // New points and their covariates (and extra covariates).
    const Matrix pts = new_points(15, 2, 21);
    // Covariates and extra covariates are passed side by side in one matrix: 1 column for the thin
    // plate fit, 1 + 1 = 2 for the partial one.
    const Matrix cov = new_points(15, a.ncov + a.nextra, 22);
    expect_same(b.predict(pts, cov), a.predict(pts, cov), "predictions");
  }
  // The fixtures hold what a default fit would not: replicates, true values,
  // a warning, extra covariates.
  EXPECT_GT(tps_fit().pure_error_ss, 0.0);
  EXPECT_TRUE(tps_fit().has_true_loss);
  EXPECT_LT(partial_fit().warning.code, 0);
  EXPECT_EQ(partial_fit().nextra, 1);
}

// A fit that kept its posterior factor gives the same standard errors at
// new points once read back, and a factor of the wrong shape is refused.
TEST(SavedFits, PosteriorFactorComesBackBitForBit) {
  const Matrix x = new_points(30, 2, 31);
  std::vector<double> y(30);
  for (int i = 0; i < 30; ++i) y[i] = std::sin(3.0 * x(i, 0)) + x(i, 1) * x(i, 1) + 0.05 * std::cos(17.0 * i);
  tessvar::TpsOptions o;
  o.posterior = true;
  const tessvar::TpsFit a = tessvar::fit_tps(x, y, Matrix(), o);
  // Checked first because predict_se refuses a fit without its factor, and the comparison below
  // would then end in an exception that hides the cause.
  ASSERT_FALSE(a.posterior_factor.empty());
  std::vector<std::uint8_t> saved = tessvar::save(a);
  const tessvar::TpsFit b = tessvar::load_tps_fit(saved.data(), saved.size());
  const Matrix pts = new_points(9, 2, 32);
  expect_same(b.predict_se(pts), a.predict_se(pts), "standard errors at new points");

  tessvar::TpsFit c = a;
  c.posterior_factor = Matrix(3, 3, 1.0);
  // Saved outside the try, so the refusal has to come from the loader: save writes the 3 by 3
  // factor as given, although 30 distinct points call for 30 by 30.
  saved = tessvar::save(c);
  try {
    tessvar::load_tps_fit(saved.data(), saved.size());
    ADD_FAILURE() << "a 3 by 3 posterior factor was accepted";
  } catch (const tessvar::SavedStateError& e) {
    EXPECT_NE(std::string(e.what()).find("posterior_factor"), std::string::npos) << e.what();
  }
}

// The semi-norm fit's posterior factor (weighted here) comes back too; a
// semi-norm fit saved in format version 1, which had no such field, reads
// as a fit without it.
TEST(SavedFits, SemiNormPosteriorAndTheFirstFormat) {
  // A quadratic in t with its curvature penalized.
  const int n = 30;
  Matrix x(n, 3), pen(3, 3);
  std::vector<double> y(n), w(n);
  for (int i = 0; i < n; ++i) {
    const double t = (i + 0.5) / n;
    x(i, 0) = 1.0;
    x(i, 1) = t;
    x(i, 2) = t * t;
    y[i] = std::sin(3.0 * t) + 0.05 * std::cos(17.0 * i);
    w[i] = 1.0 + 0.5 * std::sin(5.0 * i);
  }
  // Only the coefficient of t * t is penalized. The constant and the slope are free, which is the
  // null dimension 2 passed to fit_seminorm below.
  pen(2, 2) = 1.0;
  tessvar::SemiNormOptions o;
  o.posterior = true;
  o.weights = w;
  const tessvar::SemiNormFit a = tessvar::fit_seminorm(x, y, pen, 2, o);
  ASSERT_FALSE(a.posterior_factor.empty());
  const Bytes saved = tessvar::save(a);
  const tessvar::SemiNormFit b = tessvar::load_seminorm_fit(saved.data(), saved.size());
  const Matrix at = new_points(12, 3, 23);
  expect_same(b.predict_se(at), a.predict_se(at), "standard errors at new rows");

  // Version 1: the same bytes without the last field (an empty matrix: its
  // name's length, the name, the type, two i32 sizes), the version 1.
  Bytes v1 = tessvar::save(seminorm_fit());
  // The length is 1 + 16 + 1 + 4 + 4 = 26 bytes. It holds because seminorm_fit did not ask for the
  // posterior, so its matrix has no doubles, and because posterior_factor is the last field of
  // this kind.
  const std::size_t last = 1 + std::string("posterior_factor").size() + 1 + 4 + 4;
  ASSERT_GT(v1.size(), last);
  v1.resize(v1.size() - last);
  // Byte 4 is the low byte of the version, right after the magic. The other three are zero for
  // version 2, so this one byte turns it into 1.
  v1[4] = 1;
  const tessvar::SemiNormFit c = tessvar::load_seminorm_fit(v1.data(), v1.size());
  EXPECT_TRUE(c.posterior_factor.empty());
  // Saving writes the current version whatever was read, so the old bytes come out as version 2
  // with the empty field in place again.
  EXPECT_EQ(tessvar::save(c), tessvar::save(seminorm_fit()));
}

TEST(SavedFits, SemiNormComesBackBitForBit) {
  const tessvar::SemiNormFit& a = seminorm_fit();
  const Bytes saved = tessvar::save(a);
  const tessvar::SemiNormFit b = tessvar::load_seminorm_fit(saved.data(), saved.size());
  expect_same_stats(a, b);
  SAME(nprm);
  SAME(null_dim_given);
  SAME(null_dim);
  SAME(nsv);
  SAME(truncation_ratio);
  SAME(coefs);
  EXPECT_EQ(tessvar::save(b), saved);
  const Matrix x = new_points(12, 8, 23);
  expect_same(b.predict(x), a.predict(x), "predictions");
  EXPECT_LT(a.truncation_ratio, 1.0);  // the truncation dropped a singular value
}

TEST(SavedFits, LowRankComesBackBitForBitWithItsBasisRebuilt) {
  const tessvar::LowRankFit& a = lowrank_fit();
  const Bytes saved = tessvar::save(a);
  const tessvar::LowRankFit b = tessvar::load_lowrank_fit(saved.data(), saved.size());
  expect_same_stats(a, b);
  SAME(d);
  SAME(order);
  SAME(ncov);
  SAME(nknot);
  SAME(null_dim);
  SAME(knots);
  SAME(coefs);
  SAME(beta);
  SAME(hat_factor);
  // The basis is not among the saved fields of this kind; it is derived again from knots and
  // order, so it has to be compared on its own.
  EXPECT_TRUE(b.basis.same_as(a.basis));
  EXPECT_EQ(tessvar::save(b), saved);
  const Data& s = lowrank_data();
  const Matrix pts = new_points(15, 2, 24), cov = new_points(15, 1, 25);
  expect_same(b.predict(pts, cov), a.predict(pts, cov), "predictions");
  // The hat pass runs through the rebuilt basis (dtpxb_ reads its QR form).
  const tessvar::RowFigures ra = a.hat_pass(s.x, s.cov, 7), rb = b.hat_pass(s.x, s.cov, 7);
  expect_same(rb.fitted, ra.fitted, "hat pass fitted");
  expect_same(rb.hat, ra.hat, "hat pass hat");
  expect_same(rb.se, ra.se, "hat pass se");
}

TEST(SavedFits, KnotBasisAndCompressionComeBackBitForBit) {
  const tessvar::KnotBasis& basis = knot_basis();
  const Bytes sb = tessvar::save(basis);
  const tessvar::KnotBasis lb = tessvar::load_knot_basis(sb.data(), sb.size());
  EXPECT_TRUE(lb.same_as(basis));
  EXPECT_EQ(lb.order(), 3);
  EXPECT_EQ(lb.nmono(), basis.nmono());

  const tessvar::Compression& comp = compression();
  const Bytes sc = tessvar::save(comp);
  const tessvar::Compression lc = tessvar::load_compression(sc.data(), sc.size());
  EXPECT_TRUE(lc.basis().same_as(basis));
  EXPECT_EQ(lc.ncov(), comp.ncov());
  EXPECT_EQ(lc.nobs(), comp.nobs());
  expect_same(lc.rfac(), comp.rfac(), "rfac");
  EXPECT_EQ(tessvar::save(lb), sb);
  EXPECT_EQ(tessvar::save(lc), sc);

  // Rows folded through the loaded basis, and more rows folded into the
  // loaded compression, give the original's triangle; the fits of the two
  // are the same, bit for bit.
  const Data& s = lowrank_data();
  const Data more = make_data(25, 1, 0, 0, 26);
  // Copies are grown, because compression() is shared by the other tests and must keep its rows.
  // fresh starts empty on the loaded basis, to test the basis apart from the loaded triangle.
  tessvar::Compression fresh(lb, 1), grown = lc, grown_orig = comp;
  fresh.add(s.x, s.cov, s.y, 16);
  expect_same(fresh.rfac(), comp.rfac(), "rows folded through the loaded basis");
  // Both sides get the same rows and the same 9, so a difference in the bits can come only from
  // what was loaded.
  grown.add(more.x, more.cov, more.y, 9);
  grown_orig.add(more.x, more.cov, more.y, 9);
  expect_same(grown.rfac(), grown_orig.rfac(), "rows folded into the loaded compression");
  const tessvar::LowRankFit fa = tessvar::fit_compressed(basis, grown_orig);
  const tessvar::LowRankFit fb = tessvar::fit_compressed(lb, grown);
  expect_same(fb.coefs, fa.coefs, "coefs of the compressed fit");
  expect_same(fb.beta, fa.beta, "beta of the compressed fit");
  expect_same(fb.gcv, fa.gcv, "gcv of the compressed fit");
}

TEST(SavedFits, EmptyBasisIsNotSaved) {
  // A default-constructed object has no knots to write. The error is InputError, as for a bad
  // argument; SavedStateError is what the loaders throw for bytes they refuse.
  EXPECT_THROW(tessvar::save(tessvar::KnotBasis()), tessvar::InputError);
  EXPECT_THROW(tessvar::save(tessvar::Compression()), tessvar::InputError);
}

// ---------------------------------------------------------------------------
// The layout

TEST(SavedFits, LayoutIsTheDocumentedOne) {
  // The fields that the three fits share, in the order they are saved, with their type codes. The
  // order is part of the format: moving or inserting a name here stands for a change that existing
  // saved bytes would not follow.
  const std::vector<std::pair<std::string, int>> stats = {
      {"n", 1}, {"lambda", 2}, {"log10_nlambda", 2}, {"gcv", 2}, {"rss", 2}, {"tr_resid", 2}, {"edf", 2},
      {"penalty", 2}, {"sigma2", 2}, {"r_squared", 2}, {"search_interval", 3}, {"fitted", 3}, {"hat", 3},
      {"se", 3}, {"singular_values", 3}, {"grid", 6}, {"summary", 6}, {"has_true_loss", 1},
      {"warning.code", 1}, {"warning.sentence", 4}, {"names.points", 5}, {"names.covariates", 5},
      {"names.extra", 5}, {"criterion", 1}};
  auto with_stats = [&](std::vector<std::pair<std::string, int>> own) {
    // Copies the shared list and appends the kind's own fields, because in the saved bytes the
    // shared ones come first.
    std::vector<std::pair<std::string, int>> all = stats;
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  const struct {
    const char* kind;
    // The number of the kind in the header. The partial fit needs no row of its own: it is saved
    // as the same type as the thin plate fit.
    std::uint32_t code;
    std::vector<std::pair<std::string, int>> fields;
  } cases[] = {
      {"tps", 1, with_stats({{"d", 1}, {"order", 1}, {"ncov", 1}, {"nextra", 1}, {"null_dim", 1}, {"nunique", 1},
                             {"pure_error_ss", 2}, {"coefs", 3}, {"unique_points", 6},
                             {"posterior_factor", 6}})},
      {"seminorm", 2, with_stats({{"nprm", 1}, {"null_dim_given", 1}, {"null_dim", 1}, {"nsv", 1},
                                  {"truncation_ratio", 2}, {"coefs", 3}, {"posterior_factor", 6}})},
      {"lowrank", 3, with_stats({{"d", 1}, {"order", 1}, {"ncov", 1}, {"nknot", 1}, {"null_dim", 1},
                                 {"knots", 6}, {"coefs", 3}, {"beta", 3}, {"hat_factor", 6}})},
      {"basis", 4, {{"knots", 6}, {"order", 1}}},
      {"compression", 5, {{"knots", 6}, {"order", 1}, {"ncov", 1}, {"rfac", 6}, {"nobs", 1}}},
  };
  for (const auto& c : cases) {
    const Parsed p = parse(kind(c.kind).bytes());
    EXPECT_EQ(std::string(p.magic.begin(), p.magic.end()), "TSVR");
    EXPECT_EQ(p.version, 2u);
    EXPECT_EQ(p.kind, c.code) << c.kind;
    // Fatal, because the loop below indexes p.fields by the expected count.
    ASSERT_EQ(p.fields.size(), c.fields.size()) << c.kind;
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      EXPECT_EQ(p.fields[i].name, c.fields[i].first) << c.kind;
      EXPECT_EQ(p.fields[i].type, c.fields[i].second) << c.kind << " " << c.fields[i].first;
    }
  }
  // Values as written: a count little-endian, then the doubles' bits.
  Parsed p = parse(kind("tps").bytes());
  EXPECT_EQ(f64s(field(p, "coefs")), tps_fit().coefs);
  EXPECT_EQ(le(field(p, "order").value.data(), 4), 2u);
  const Matrix up = matrix(field(p, "unique_points"));
  expect_same(up, tps_fit().unique_points, "unique_points as read from the bytes");
}

// ---------------------------------------------------------------------------
// Truncated and forged bytes

TEST(SavedFits, EveryTruncationIsRefusedNamingAField) {
  for (const Kind& k : kinds()) {
    const Bytes full = k.bytes();
    // Runs from no bytes at all to one byte short, so cuts inside the header, a name, a count and
    // a value all occur.
    for (std::size_t len = 0; len < full.size(); ++len) {
      // The cut bytes get a vector of their own instead of a shorter length over full, so a loader
      // reading past the cut would leave the allocation, where a sanitizer can see it.
      const Bytes cut(full.begin(), full.begin() + len);
      const std::optional<tessvar::SavedStateError> e = refusal(k, cut);
      ASSERT_TRUE(e.has_value()) << k.name << " cut to " << len << " of " << full.size() << " bytes";
      EXPECT_EQ(e->routine(), k.loader);
      EXPECT_EQ(e->code(), 0);
      EXPECT_NE(e->sentence().find("the field '"), std::string::npos) << e->sentence();
    }
  }
  // No bytes at all, and a null pointer.
  EXPECT_THROW(tessvar::load_tps_fit(nullptr, 0), tessvar::SavedStateError);
  // The length 12 promises a whole header, so checking the length alone would not stop the loader
  // from reading through the null pointer.
  EXPECT_THROW(tessvar::load_knot_basis(nullptr, 12), tessvar::SavedStateError);
}

// Each byte of a saved fit inverted in turn: the bytes are refused, or the
// fit they give predicts (and runs its hat pass) with errors at worst; under
// the sanitizer build, never a read beyond an array.
TEST(SavedFits, FlippedBytesAreRefusedOrGiveAFitSafeToUse) {
  const Matrix pts = new_points(9, 2, 27), cov1 = new_points(9, 1, 28);
  const Bytes tps = tessvar::save(tps_fit()), lowrank = tessvar::save(lowrank_fit());
  int refused = 0, loaded = 0;
  for (std::size_t i = 0; i < tps.size(); ++i) {
    Bytes b = tps;
    // Inverting all 8 bits changes the byte whatever it was, so no round of the loop loads the
    // original by accident.
    b[i] ^= 0xff;
    try {
      const tessvar::TpsFit f = tessvar::load_tps_fit(b.data(), b.size());
      // Counted before the fit is used: bytes that load but whose fit then throws a tessvar::Error
      // count as loaded, not as refused.
      ++loaded;
      f.predict(pts, cov1);
    } catch (const tessvar::SavedStateError&) {
      // This handler has to stand before the one for tessvar::Error, which takes the errors of
      // using a damaged fit. An exception outside the library's own, such as std::bad_alloc from
      // an unchecked size, is caught by neither and fails the test.
      ++refused;
    } catch (const tessvar::Error&) {
    }
  }
  for (std::size_t i = 0; i < lowrank.size(); ++i) {
    Bytes b = lowrank;
    b[i] ^= 0xff;
    try {
      const tessvar::LowRankFit f = tessvar::load_lowrank_fit(b.data(), b.size());
      ++loaded;
      f.predict(pts, cov1);
      f.hat_pass(pts, cov1);
    } catch (const tessvar::SavedStateError&) {
      ++refused;
    } catch (const tessvar::Error&) {
    }
  }
  // Both outcomes occur: tags and counts are refused, most values load.
  EXPECT_GT(refused, 0);
  EXPECT_GT(loaded, 0);
}

struct Forgery {
  const char* name;
  const char* saved;   // the kind whose bytes are forged
  const char* loaded;  // the kind they are loaded as
  // Runs between parse and encode and changes the parsed fields in place. It does nothing in the
  // cases where the bytes are left as they are and given to the loader of another kind.
  std::function<void(Parsed&)> forge;
  std::string words;   // in the sentence
};

// A copy of the bytes with the second knot moved onto the first.
void coincide_knots(Parsed& p) {
  Matrix k = matrix(field(p, "knots"));
  // The matrix keeps its shape and its entries stay finite, so checks on size and finiteness pass
  // and the refusal has to come from building the basis.
  for (int j = 0; j < k.cols(); ++j) k(1, j) = k(0, j);
  set_matrix(field(p, "knots"), k);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(SavedFits, ForgedBytesAreRefusedNamingTheField) {
  // Taken from the fit so that the expected message follows the data; the sizes of the other
  // fixtures are written out as numbers in the table.
  const int ntps = static_cast<int>(tps_fit().coefs.size());
  const std::vector<Forgery> cases = {
      {"wrong magic", "tps", "tps", [](Parsed& p) { p.magic[0] = 'X'; }, "the field 'magic' is not \"TSVR\""},
      {"later version", "tps", "tps", [](Parsed& p) { p.version = 3; },
       "the field 'version' is 3: it was saved by a later version of tessvar"},
      {"version 0", "basis", "basis", [](Parsed& p) { p.version = 0; }, "the field 'version' is 0"},
      {"another kind", "tps", "seminorm", [](Parsed&) {},
       "the field 'kind' is 1 (a thin plate fit); load_seminorm_fit reads a semi-norm fit (kind 2)"},
      {"low rank as a thin plate fit", "lowrank", "tps", [](Parsed&) {}, "the field 'kind' is 3"},
      {"unknown kind", "basis", "basis", [](Parsed& p) { p.kind = 9; }, "the field 'kind' is 9"},
      // 2^61 doubles are 2^64 bytes: a product formed first would wrap to 0.
      {"huge array", "tps", "tps", [](Parsed& p) { set_count(field(p, "coefs"), std::uint64_t(1) << 61); },
       "the field 'coefs' states 2305843009213693952 entries"},
      {"huge matrix", "tps", "tps",
       [](Parsed& p) {
         Field& f = field(p, "unique_points");
         // Bytes 3 and 7 are the high bytes of the two little-endian sizes. With 7f there and ff
         // elsewhere, both read 0x7fffffff = 2147483647, the largest 32-bit integer, and the byte
         // count of their product no longer fits in 64 bits.
         for (int b = 0; b < 8; ++b) f.value[b] = b % 4 == 3 ? 0x7f : 0xff;
       },
       "the field 'unique_points' states 2147483647 by 2147483647 entries"},
      {"negative rows", "basis", "basis",
       [](Parsed& p) {
         // Bytes 0 to 3 are the number of rows, which becomes -1. The columns stay as saved, so
         // the expected words stop after "by".
         for (int b = 0; b < 4; ++b) field(p, "knots").value[b] = 0xff;
       },
       "the field 'knots' states -1 by"},
      {"huge string", "partial", "partial",
       [](Parsed& p) { set_count(field(p, "warning.sentence"), ~std::uint64_t(0)); },
       "the field 'warning.sentence' states"},
      {"huge string list", "tps", "tps",
       [](Parsed& p) { set_count(field(p, "names.points"), std::uint64_t(1) << 63); },
       "the field 'names.points' states"},
      {"field renamed", "tps", "tps", [](Parsed& p) { field(p, "lambda").name = "lambdx"; },
       "the field 'lambda' was expected here; the bytes have the field 'lambdx'"},
      {"type changed", "seminorm", "seminorm", [](Parsed& p) { field(p, "n").type = 2; },
       "the field 'n' has type 2 (f64); type 1 (i32) expected"},
      {"trailing byte", "tps", "tps", [](Parsed& p) { field(p, "posterior_factor").value.push_back(0); },
       "the field 'posterior_factor' is followed by 1 byte more"},
      {"trailing bytes of a basis", "basis", "basis", [](Parsed& p) { field(p, "order").value.resize(6); },
       "the field 'order' is followed by 2 bytes more"},
      {"coefs one short", "tps", "tps",
       [](Parsed& p) {
         std::vector<double> c = f64s(field(p, "coefs"));
         c.pop_back();
         set_f64s(field(p, "coefs"), c);
       },
       "the field 'coefs' has " + std::to_string(ntps - 1) + " entries; " + std::to_string(ntps) + " expected."},
      {"order 0", "tps", "tps", [](Parsed& p) { set_i32(field(p, "order"), 0); },
       "the field 'order' is 0; 1 to 13 expected"},
      {"order too high", "lowrank", "lowrank", [](Parsed& p) { set_i32(field(p, "order"), 14); },
       "the field 'order' is 14; 1 to 13 expected"},
      {"order of no thin plate spline", "tps", "tps", [](Parsed& p) { set_i32(field(p, "order"), 1); },
       "the field 'order' is 1; a thin plate spline in 2 coordinates needs 2 * order > 2"},
      {"order 0 of a basis", "basis", "basis", [](Parsed& p) { set_i32(field(p, "order"), 0); },
       "the field 'order' is 0"},
      {"NaN coefficient", "tps", "tps",
       [](Parsed& p) {
         std::vector<double> c = f64s(field(p, "coefs"));
         // Index 2 here is "entry 3" in the message: the sentences count from 1, for rows and
         // columns too, so m(4, 1) below is reported as row 5, column 2.
         c[2] = kNaN;
         set_f64s(field(p, "coefs"), c);
       },
       "the field 'coefs' has entry 3 not finite (nan)"},
      {"infinite point", "partial", "partial",
       [](Parsed& p) {
         Matrix m = matrix(field(p, "unique_points"));
         m(4, 1) = -kInf;
         set_matrix(field(p, "unique_points"), m);
       },
       "the field 'unique_points' has row 5, column 2 not finite (-inf)"},
      {"points of another count", "tps", "tps",
       [](Parsed& p) { set_i32(field(p, "nunique"), tps_fit().nunique + 1); }, "the field 'coefs' has"},
      {"coincident knots of a basis", "basis", "basis", coincide_knots, "the field 'knots' gives no knot basis"},
      {"coincident knots of a fit", "lowrank", "lowrank", coincide_knots, "the field 'knots' gives no knot basis"},
      {"NaN knot", "compression", "compression",
       [](Parsed& p) {
         Matrix k = matrix(field(p, "knots"));
         k(0, 0) = kNaN;
         set_matrix(field(p, "knots"), k);
       },
       "the field 'knots' has row 1, column 1 not finite"},
      {"knots of another count", "lowrank", "lowrank",
       [](Parsed& p) { set_i32(field(p, "nknot"), lowrank_fit().nknot + 1); }, "the field 'knots' is 12 by 2; 13 by 2"},
      {"beta one short", "lowrank", "lowrank",
       [](Parsed& p) {
         std::vector<double> c = f64s(field(p, "beta"));
         // The fit has 13 entries, 12 knots and 1 covariate. The shortened list carries a correct
         // count of 12, so it is refused for not matching the other fields.
         c.pop_back();
         set_f64s(field(p, "beta"), c);
       },
       "the field 'beta' has 12 entries; 13 expected"},
      {"hat factor one smaller", "lowrank", "lowrank",
       [](Parsed& p) { set_matrix(field(p, "hat_factor"), shrunk(matrix(field(p, "hat_factor")))); },
       "the field 'hat_factor' is 12 by 12; 13 by 13 expected"},
      {"triangle one smaller", "compression", "compression",
       [](Parsed& p) { set_matrix(field(p, "rfac"), shrunk(matrix(field(p, "rfac")))); },
       "the field 'rfac' is 11 by 11; 12 by 12 expected"},
      {"NaN in the triangle", "compression", "compression",
       [](Parsed& p) {
         Matrix r = matrix(field(p, "rfac"));
         r(0, 3) = kNaN;
         set_matrix(field(p, "rfac"), r);
       },
       "the field 'rfac' has row 1, column 4 not finite"},
      {"negative nobs", "compression", "compression", [](Parsed& p) { set_i32(field(p, "nobs"), -1); },
       "the field 'nobs' is -1; 0 or more expected"},
      {"negative ncov", "compression", "compression", [](Parsed& p) { set_i32(field(p, "ncov"), -1); },
       "the field 'ncov' is -1"},
      {"null space beyond the parameters", "seminorm", "seminorm",
       [](Parsed& p) { set_i32(field(p, "null_dim_given"), 8); }, "the field 'null_dim_given' is 8; 0 to 7 expected"},
      {"semi-norm coefs one more", "seminorm", "seminorm",
       [](Parsed& p) {
         std::vector<double> c = f64s(field(p, "coefs"));
         c.push_back(1.0);
         set_f64s(field(p, "coefs"), c);
       },
       "the field 'coefs' has 9 entries; 8 expected"},
      {"a name too many", "tps", "tps",
       [](Parsed& p) { set_strings(field(p, "names.points"), {"x1", "x2", "x3"}); },
       "the field 'names' does not match the fit's columns: There are 3 names for 2 coordinates."},
      {"a name twice", "lowrank", "lowrank",
       [](Parsed& p) { set_strings(field(p, "names.covariates"), {"x1"}); }, "the field 'names'"},
      {"warning code out of range", "tps", "tps", [](Parsed& p) { set_i32(field(p, "warning.code"), 3); },
       "the field 'warning.code' is 3; -5 to 0 expected"},
      {"not a flag", "tps", "tps", [](Parsed& p) { set_i32(field(p, "has_true_loss"), 2); },
       "the field 'has_true_loss' is 2; 0 or 1 expected"},
      {"negative n", "seminorm", "seminorm", [](Parsed& p) { set_i32(field(p, "n"), -1); }, "the field 'n' is -1"},
      {"fitted one short", "tps", "tps",
       [](Parsed& p) {
         std::vector<double> f = f64s(field(p, "fitted"));
         // An empty list would be accepted, since a fit may have been made without these values;
         // 29 entries for n = 30 are neither none nor all.
         f.pop_back();
         set_f64s(field(p, "fitted"), f);
       },
       "the field 'fitted' has 29 entries; none or 30 expected"},
      {"three interval ends", "seminorm", "seminorm",
       [](Parsed& p) { set_f64s(field(p, "search_interval"), {0.0, 1.0, 2.0}); },
       "the field 'search_interval' has 3 entries; 2 expected"},
      {"grid of two columns", "tps", "tps",
       [](Parsed& p) { set_matrix(field(p, "grid"), Matrix(20, 2)); },
       "the field 'grid' is 20 by 2; 3 columns expected"},
  };
  for (const Forgery& c : cases) {
    // Parsed anew for each case, so one forgery can't carry over into the next.
    Parsed p = parse(kind(c.saved).bytes());
    c.forge(p);
    // The loader comes from c.loaded, which differs from c.saved in the cases that give the bytes
    // of one kind to the loader of another.
    const Kind& k = kind(c.loaded);
    const std::optional<tessvar::SavedStateError> e = refusal(k, encode(p));
    ASSERT_TRUE(e.has_value()) << c.name;
    EXPECT_EQ(e->routine(), k.loader) << c.name;
    // The table holds a part of the sentence, so wording after the quoted words can change without
    // breaking the test, while the field name and the figures are pinned.
    EXPECT_NE(e->sentence().find(c.words), std::string::npos) << c.name << ": " << e->sentence();
  }
}

}  // namespace
