// The message table as the C++ interface reads it: every status code the
// drivers, the prediction and the example generator document has a
// sentence; a driver's composed codes reach the sentences of their stages
// through the '=' rows; the embedded table is the shared file.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tessvar.hpp"
#include "case_name.h"

namespace {

bool described(const std::string& routine, int code) {
  return tessvar::message(routine, code).find("has no description") == std::string::npos;
}

struct Documented {
  const char* routine;
  std::vector<int> codes;
};

// The codes of each routine's status table, 220 + j of dtpss shown by two
// values of j.
std::vector<Documented> documented_codes() {
  const std::vector<int> snsm = {-1,  -2,  -3,  1,   2,   3,   4,   101, 102, 103, 104, 111, 121, 132,
                                 133, 134, 135, 136, 137, 205, 211, 212, 221, 222};
  std::vector<int> ptps = {-1, -2, 1, 2, 3, 4, 5, 6};
  for (int c : snsm)
    if (c > 0) ptps.push_back(1000 + c);
  return {
      {"dtpss", {-1, -2, 1, 2, 3, 4, 11, 101, 102, 103, 201, 204, 211, 212, 221, 222, 225}},
      {"dsnsm", snsm},
      {"dptpss", ptps},
      {"dpred", {1, 2, 3, 4}},
      {"dsnsmc", {-1, -2, -3, 1, 2, 3, 4, 5, 101, 111, 135, 205, 211, 221}},
      {"dtplr", {-1, -2, -3, 1, 2, 3, 4, 5, 101, 111, 135, 205, 211, 221, 301}},
      {"dknot", {1, 2, 3, 4}},
      {"dtpkn", {1, 2, 3, 4, 5, 6}},
      {"dtpxb", {1, 2}},
      {"dqrfd", {1, 2, 3, 4}},
      {"dlrhd", {1, 2}},
      {"mktpar", {1, 2, 3}},
      {"mkxys", {1, 2, 3}},
  };
}

TEST(CxxMessages, EveryDocumentedCodeHasASentence) {
  for (const Documented& d : documented_codes())
    for (int c : d.codes) {
      const std::string s = tessvar::message(d.routine, c);
      EXPECT_TRUE(described(d.routine, c)) << d.routine << " " << c;
      EXPECT_FALSE(s.empty()) << d.routine << " " << c;
      // A resolved sentence never shows the reference or the placeholder.
      EXPECT_NE(s[0], '=') << d.routine << " " << c << ": " << s;
      EXPECT_EQ(s.find("{j}"), std::string::npos) << d.routine << " " << c;
    }
}

// Driver code, the stage code it is composed of: the sentence is the stage's.
struct Composed {
  const char* name;
  const char* driver;
  int code;
  const char* stage;
  int stage_code;
};

class CxxMessagesComposed : public ::testing::TestWithParam<Composed> {};

TEST_P(CxxMessagesComposed, DriverCodeHasTheStageSentence) {
  const Composed c = GetParam();
  ASSERT_TRUE(described(c.stage, c.stage_code)) << c.stage << " " << c.stage_code;
  EXPECT_EQ(tessvar::message(c.driver, c.code), tessvar::message(c.stage, c.stage_code));
}

INSTANTIATE_TEST_SUITE_P(
    Cxx, CxxMessagesComposed,
    ::testing::Values(Composed{"tpss_setup", "dtpss", 11, "dsetup", 1},
                      Composed{"tpss_decomposition", "dtpss", 102, "dsgdc1", 2},
                      Composed{"tpss_criterion", "dtpss", 204, "dgcv1", 4},
                      Composed{"snsm_decomposition", "dsnsm", 121, "ddcom", 21},
                      Composed{"snsm_svd", "dsnsm", 135, "dzdc", 5},
                      Composed{"snsm_criterion", "dsnsm", 211, "dgcv", 11},
                      Composed{"ptpss_seminorm", "dptpss", 1002, "dsnsm", 2},
                      Composed{"ptpss_exact_row_of_seminorm", "dptpss", 1111, "dsnsm", 111},
                      Composed{"ptpss_three_levels", "dptpss", 1134, "dzdc", 4},
                      Composed{"ptpss_criterion", "dptpss", 1205, "dgcv", 5}),
    tt::CaseName());

TEST(CxxMessages, ExactRowsWinOverPatterns) {
  // 220 + j names the column; 221 keeps its own sentence.
  EXPECT_NE(tessvar::message("dtpss", 225).find("column 5"), std::string::npos);
  EXPECT_EQ(tessvar::message("dtpss", 221).find("column 1,"), std::string::npos);
  // The partial spline says two of the semi-norm driver's codes in its own
  // terms.
  EXPECT_NE(tessvar::message("dptpss", 1001), tessvar::message("dsnsm", 1));
  EXPECT_NE(tessvar::message("dptpss", 1221), tessvar::message("dsnsm", 221));
  EXPECT_NE(tessvar::message("dptpss", 1221).find("extra covariate"), std::string::npos);
}

TEST(CxxMessages, UnknownCodesNameTheRoutineAsked) {
  EXPECT_FALSE(described("dpred", 999));
  // 150 of dtpss is 100 + 50, which dsgdc1 does not have: the sentence names
  // dtpss, not the stage.
  const std::string s = tessvar::message("dtpss", 150);
  EXPECT_NE(s.find("dtpss returned status 150"), std::string::npos) << s;
  EXPECT_FALSE(described("nosuchroutine", 1));
  EXPECT_FALSE(described("dtpss", 0));
}

// Every row of share/messages.tsv is what the interface returns for its
// code; a pattern row that refers on gives the referred routine's sentence
// at every BASE + j that has no exact row (checked for j = 1..9).
TEST(CxxMessages, EmbeddedTableIsTheSharedFile) {
  std::ifstream in(TESSVAR_MESSAGES_TSV);
  ASSERT_TRUE(in) << TESSVAR_MESSAGES_TSV;
  std::string line;
  bool header = false;
  std::vector<std::vector<std::string>> rows;
  std::set<std::pair<std::string, std::string>> seen;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f;
    std::stringstream s(line);
    std::string part;
    while (std::getline(s, part, '\t')) f.push_back(part);
    ASSERT_EQ(f.size(), 3u) << line;
    if (!header) {
      EXPECT_EQ(f[0], "routine");
      header = true;
      continue;
    }
    EXPECT_TRUE(seen.insert({f[0], f[1]}).second) << "duplicate row " << line;
    rows.push_back(f);
  }
  EXPECT_GT(rows.size(), 50u);
  for (const auto& f : rows) {
    const auto plus = f[1].find("+j");
    if (plus == std::string::npos) {
      EXPECT_NE(f[2][0], '=') << "a reference outside a pattern row: " << f[0] << " " << f[1];
      EXPECT_EQ(tessvar::message(f[0], std::stoi(f[1])), f[2]);
    } else if (f[2][0] == '=') {
      const int base = std::stoi(f[1].substr(0, plus));
      for (int j = 1; j <= 9; ++j) {
        if (seen.count({f[0], std::to_string(base + j)})) continue;
        const bool stage_has = described(f[2].substr(1), j);
        EXPECT_EQ(described(f[0], base + j), stage_has) << f[0] << " " << base + j;
        if (stage_has) { EXPECT_EQ(tessvar::message(f[0], base + j), tessvar::message(f[2].substr(1), j)); }
      }
    }
  }
}

}  // namespace
