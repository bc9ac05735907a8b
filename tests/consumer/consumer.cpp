// A C++ user of the installed interface: a thin plate spline in two
// dimensions through 60 noisy values of a smooth surface, the same fit
// through a view of a row-major array (no copy into a Matrix), then the fit
// evaluated at its own design points, where it must give the fitted values.
//   consumer_cxx VERSION MESSAGES   (the package's version, its messages.tsv)
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tessvar.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: consumer_cxx VERSION MESSAGES\n");
    return 2;
  }
  const std::string built = tessvar::version_string();
  if (built != argv[1]) {
    std::fprintf(stderr, "tessvar.hpp says version %s, the package %s\n", built.c_str(), argv[1]);
    return 1;
  }
  if (!std::ifstream(argv[2])) {
    std::fprintf(stderr, "cannot open the message table %s\n", argv[2]);
    return 1;
  }

  const int n = 60;
  tessvar::Matrix x(n, 2);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    x(i, 0) = std::fmod(0.618034 * i, 1.0);
    x(i, 1) = (i + 0.5) / n;
    y[i] = std::sin(3 * x(i, 0)) * std::cos(2 * x(i, 1)) + 0.05 * std::sin(37.0 * i);
  }
  try {
    const tessvar::TpsFit fit = tessvar::fit_tps(x, y);
    std::printf("consumer_cxx: tessvar %s, lambda %.6g, edf %.4f\n", argv[1], fit.lambda, fit.edf);
    // The same numbers in the caller's own row-major array, passed as a view
    // without a copy: the same fit, bit for bit.
    std::vector<double> rows(2 * n);
    for (int i = 0; i < n; ++i) rows[2 * i] = x(i, 0), rows[2 * i + 1] = x(i, 1);
    const tessvar::TpsFit viewed = tessvar::fit_tps(tessvar::MatrixView::strided(rows.data(), n, 2, 2, 1),
                                                    tessvar::VectorView(y.data(), y.size()));
    if (viewed.lambda != fit.lambda || viewed.coefs != fit.coefs) {
      std::fprintf(stderr, "the fit through a view differs from the fit of the Matrix\n");
      return 1;
    }
    const std::vector<double> f = fit.predict(x);
    for (int i = 0; i < n; ++i) {
      if (std::fabs(f[i] - fit.fitted[i]) > 1e-10 * (1.0 + std::fabs(fit.fitted[i]))) {
        std::fprintf(stderr, "point %d: predict %.17g, fitted %.17g\n", i + 1, f[i], fit.fitted[i]);
        return 1;
      }
    }
  } catch (const tessvar::Error& e) {
    std::fprintf(stderr, "%s failed with status %d: %s\n", e.routine().c_str(), e.code(),
                 e.sentence().c_str());
    return 1;
  }
  // A refusal comes back as an exception with the library's status code.
  try {
    tessvar::TpsOptions opt;
    opt.order = 1;  // 2m > d fails in two dimensions
    (void)tessvar::fit_tps(x, y, tessvar::Matrix(), opt);
    std::fprintf(stderr, "an order of 1 in two dimensions was accepted\n");
    return 1;
  } catch (const tessvar::Error& e) {
    if (e.code() != 1 || e.sentence().empty()) {
      std::fprintf(stderr, "order 1: status %d, sentence '%s'\n", e.code(), e.sentence().c_str());
      return 1;
    }
  }
  return 0;
}
