// The command-line tool's CSV reader (with its delimiters), all-or-nothing
// output files and SVG text escaping.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "csv.hpp"
#include "output.hpp"
#include "pictures.hpp"
#include "case_name.h"

namespace {

using tessvar_cli::CsvError;
using tessvar_cli::parse_csv;

std::string error_of(const std::string& text) {
  try {
    parse_csv(text, "f.csv");
  } catch (const CsvError& e) {
    return e.what();
  }
  return "";
}

TEST(CliCsv, QuotedFieldsBlankLinesCrlfAndBom) {
  const std::string text =
      "\xEF\xBB\xBF"
      "x, \"y, in m\",note\r\n"
      "\r\n"
      "1,2,\"say \"\"hi\"\"\"\r\n"
      "   \n"
      "3 , 4.5e1 ,\"two\nlines\"\n"
      "5,6,";
  const auto t = parse_csv(text, "f.csv");
  ASSERT_EQ(t.header, (std::vector<std::string>{"x", "y, in m", "note"}));
  ASSERT_EQ(t.rows.size(), 3u);
  EXPECT_EQ(t.rows[0][2], "say \"hi\"");
  EXPECT_EQ(t.rows[1][0], "3");
  EXPECT_EQ(t.rows[1][2], "two\nlines");
  EXPECT_EQ(t.rows[2][2], "");
  EXPECT_EQ(t.lines, (std::vector<int>{3, 5, 7}));
  EXPECT_EQ(t.number(1, 1), 45.0);
  EXPECT_EQ(t.column("y, in m"), 1);
}

TEST(CliCsv, CrlfInsideQuotesCountsOneLine) {
  const auto t = parse_csv("a,b\r\n\"p\r\nq\",1\r\n2,3\r\n", "f.csv");
  ASSERT_EQ(t.rows.size(), 2u);
  EXPECT_EQ(t.rows[0][0], "p\nq");
  EXPECT_EQ(t.lines, (std::vector<int>{2, 4}));
}

// Each record keeps its text as in the file, for -o to write out again:
// blanks, quotes, "" and CRLF inside quotes unchanged, the closing line end
// (LF, CRLF or CR) and the byte order mark left out, blank lines skipped;
// the fields are parsed as before (trimmed, unquoted, CRLF inside quotes
// one LF).
TEST(CliCsv, RecordTextsAreTheBytesOfTheFile) {
  const auto t = parse_csv(
      "\xEF\xBB\xBF"
      " x , \"y, in m\" ,note\r\n"
      "\r\n"
      " 1 ,\"2\"  ,\"say \"\"hi\"\"\"\r\n"
      "   \n"
      "3\t, 4.5e1 ,\"two\r\nlines\"\r"
      "5,6,",
      "f.csv");
  EXPECT_EQ(t.header, (std::vector<std::string>{"x", "y, in m", "note"}));
  EXPECT_EQ(t.header_text, " x , \"y, in m\" ,note");
  EXPECT_EQ(t.texts,
            (std::vector<std::string>{" 1 ,\"2\"  ,\"say \"\"hi\"\"\"", "3\t, 4.5e1 ,\"two\r\nlines\"", "5,6,"}));
  EXPECT_EQ(t.rows[0], (std::vector<std::string>{"1", "2", "say \"hi\""}));
  EXPECT_EQ(t.rows[1], (std::vector<std::string>{"3", "4.5e1", "two\nlines"}));
  EXPECT_EQ(t.number(0, 0), 1.0);
  EXPECT_EQ(t.number(1, 1), 45.0);
  EXPECT_EQ(t.lines, (std::vector<int>{3, 5, 7}));
}

// The reader takes the stream a piece at a time: records (and one quoted
// field longer than a piece) that straddle the pieces keep their texts
// whole, when read in blocks of rows.
TEST(CliCsv, RecordTextsAcrossThePiecesOfTheStream) {
  std::vector<std::string> want;
  std::string text = "a,b,c\n";
  for (int i = 0; i < 60000; ++i) {
    std::string rec = " " + std::to_string(i) + " ,";
    if (i == 31000) rec += "\"" + std::string(1500000, 'q') + "\r\n" + std::string(700000, 'r') + "\"";
    else if (i % 7 == 0) rec += "\"p\r\nq, \"\"r\"\"\"  ";
    else rec += "t" + std::to_string(i % 13);
    rec += ", " + std::to_string(0.5 * i) + " ";
    want.push_back(rec);
    text += rec + (i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\n" : "\n \n");
  }
  ASSERT_GT(text.size(), std::size_t{3} << 20);
  std::istringstream in(text);
  tessvar_cli::CsvReader reader(in, "big.csv");
  EXPECT_EQ(reader.header().header_text, "a,b,c");
  tessvar_cli::CsvTable t;
  std::vector<std::string> got;
  std::size_t k = 0;
  while (reader.read_rows(t, 777) > 0) {
    ASSERT_EQ(t.texts.size(), t.rows.size());
    for (std::size_t r = 0; r < t.rows.size(); ++r, ++k) {
      ASSERT_EQ(t.number(static_cast<int>(r), 2), 0.5 * static_cast<double>(k)) << "row " << k;
      if (k % 7 == 0 && k != 31000) {
        EXPECT_EQ(t.rows[r][1], "p\nq, \"r\"") << "row " << k;
      }
    }
    got.insert(got.end(), t.texts.begin(), t.texts.end());
  }
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(got[i], want[i]) << "row " << i;
}

TEST(CliCsv, Errors) {
  EXPECT_NE(error_of("").find("empty"), std::string::npos);
  EXPECT_NE(error_of("\n\n  \n").find("empty"), std::string::npos);
  EXPECT_NE(error_of("a,b\n1,2\n3\n").find("line 3 has 1 field, the header has 2 (fields separated by ','; use "
                                           "--delimiter for another separator)"),
            std::string::npos);
  EXPECT_NE(error_of("a,b\n1,\"2\n3,4\n").find("line 2: a quoted field is not closed"), std::string::npos);
  EXPECT_NE(error_of("a,b\n\"1\"x,2\n").find("line 2: unexpected text"), std::string::npos);
  EXPECT_NE(error_of("a,a\n1,2\n").find("names column 'a' twice"), std::string::npos);
  EXPECT_NE(error_of("a,,c\n1,2,3\n").find("column 2 of the header has no name"), std::string::npos);
}

// One table read with each delimiter: a quoted field may hold the
// delimiter, blanks around fields go, a tab after a closing quote is the
// delimiter when tabs separate the fields.
TEST(CliCsv, Delimiters) {
  const std::vector<std::vector<std::string>> want = {{"1", "a;b\tc|d", ""}, {"2.5", "x", "3"}};
  const struct {
    char delimiter;
    const char* text;
  } cases[] = {
      {',', "p, q ,r\n1,\"a;b\tc|d\",\n2.5 , x ,3\n"},
      {';', "p; q ;r\n1;\"a;b\tc|d\";\n2.5 ; x ;3\n"},
      {'\t', "p\t q \tr\n1\t\"a;b\tc|d\"\t\n2.5 \t x \t3\n"},
      {'|', "p| q |r\r\n1|\"a;b\tc|d\" |\r\n2.5 | x |3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.delimiter));
    const auto t = parse_csv(c.text, "f.csv", c.delimiter);
    EXPECT_EQ(t.header, (std::vector<std::string>{"p", "q", "r"}));
    EXPECT_EQ(t.rows, want);
    EXPECT_EQ(t.delimiter, c.delimiter);
    EXPECT_EQ(t.separator_hint(), "");
  }
  // The wrong width names the delimiter tried; a one-field header holding
  // another separator names the --delimiter that splits it.
  try {
    parse_csv("a\tb\n1\t2\n3\n", "f.csv", '\t');
    ADD_FAILURE() << "a short row was read";
  } catch (const CsvError& e) {
    EXPECT_NE(std::string(e.what()).find("line 3 has 1 field, the header has 2 (fields separated by tabs;"),
              std::string::npos)
        << e.what();
  }
  EXPECT_EQ(parse_csv("a;b;c\n", "f.csv").separator_hint(),
            "The header is a single field, 'a;b;c', which holds ';': if they separate the fields, give --delimiter "
            "semicolon.");
  EXPECT_NE(parse_csv("a,b\n", "f.csv", ';').separator_hint().find("give --delimiter comma"), std::string::npos);
  EXPECT_EQ(parse_csv("a;b\n", "f.csv", ';').separator_hint(), "");  // two fields
  EXPECT_EQ(tessvar_cli::csv_field("a;b", ';'), "\"a;b\"");
  EXPECT_EQ(tessvar_cli::csv_field("a,b", ';'), "a,b");
}

TEST(CliCsv, NumbersNameLineAndColumn) {
  const auto t = parse_csv("x,y\n1,2\n\n3,\n4,abc\n5,inf\n6,1e400\n", "d.csv");
  auto err = [&](int r, int c) {
    try {
      t.number(r, c);
    } catch (const CsvError& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(t.number(0, 1), 2.0);
  EXPECT_EQ(err(1, 1),
            "d.csv: line 4, column 2 ('y'): a missing value (the cell is empty); give --na omit to leave out the "
            "rows with missing values.");
  EXPECT_EQ(err(2, 1), "d.csv: line 5, column 2 ('y'): 'abc' is not a number.");
  EXPECT_NE(err(3, 1).find("line 6, column 2 ('y'): 'inf' is not a finite number"), std::string::npos);
  EXPECT_NE(err(4, 1).find("not a finite number"), std::string::npos);
  try {
    t.column("z");
    ADD_FAILURE();
  } catch (const CsvError& e) {
    EXPECT_NE(std::string(e.what()).find("unknown column 'z' (the columns are: x, y)"), std::string::npos);
  }
}

// The usual marks of a missing value count as missing, and the error on
// reading one as a number names the cell and the option that drops it;
// text that merely starts like one is no number either.
TEST(CliCsv, MissingValues) {
  const auto t = parse_csv("x,y\n1,\n2,NA\n3, NaN \n4,N/A\n5,nan\n6,NULL\n7,NAN1\n8,0\n", "m.csv");
  for (int r = 0; r < 6; ++r) {
    EXPECT_TRUE(t.missing(r, 1)) << "row " << r;
    try {
      t.number(r, 1);
      ADD_FAILURE() << "row " << r << " read as a number";
    } catch (const CsvError& e) {
      const std::string m = e.what();
      EXPECT_NE(m.find("m.csv: line " + std::to_string(r + 2) + ", column 2 ('y'): a missing value"),
                std::string::npos)
          << m;
      EXPECT_NE(m.find("--na omit"), std::string::npos) << m;
    }
  }
  EXPECT_FALSE(t.missing(6, 1));
  EXPECT_FALSE(t.missing(7, 1));
  EXPECT_EQ(t.number(7, 1), 0.0);
  EXPECT_FALSE(t.missing(0, 0));
}

// R's write.csv puts the row names in a first column with an empty name:
// that column is kept with the fields but is no data column (not found by
// name, not listed among the columns); an empty name elsewhere is refused.
TEST(CliCsv, RowNameColumn) {
  const auto t = parse_csv("\"\",\"x\",\"y\"\n\"1\",0.5,2\n\"2\",0.25,3\n", "r.csv");
  EXPECT_TRUE(t.row_names);
  EXPECT_EQ(t.first_column(), 1);
  ASSERT_EQ(t.header.size(), 3u);
  EXPECT_EQ(t.rows[1][0], "2");
  EXPECT_EQ(t.column("x"), 1);
  EXPECT_FALSE(t.has_column(""));
  EXPECT_EQ(t.column_list(), "x, y");
  EXPECT_EQ(t.number(1, 1), 0.25);
  EXPECT_FALSE(parse_csv("x,y\n1,2\n", "p.csv").row_names);
  EXPECT_THROW(parse_csv(",\n1\n", "lone.csv"), CsvError);  // a lone unnamed column is no row-name column
  EXPECT_THROW(parse_csv(",x,\n1,2,3\n", "two.csv"), CsvError);
}

// A NUL byte anywhere in a cell, quoted or not, header or data, is refused
// with the line it stands on and its column: strtod would otherwise stop at
// it and read "0.5\0001" as 0.5.
struct NulCase {
  const char* name;
  std::string text;
  const char* message;
};

class CliCsvNul : public ::testing::TestWithParam<NulCase> {};

TEST_P(CliCsvNul, RefusedWithLineAndColumn) {
  EXPECT_EQ(error_of(GetParam().text), std::string("f.csv: ") + GetParam().message +
                                           ": the cell holds a NUL byte (is this a text file?).");
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Cli, CliCsvNul,
    ::testing::Values(NulCase{"InsideANumber", "x,y\n1,2\n0.5\0\x31,3\n"s, "line 3, column 1 ('x')"},
                      NulCase{"EndOfLastCell", "x,y\n1,2\0\n"s, "line 2, column 2 ('y')"},
                      NulCase{"AloneInACell", "x,y\n1,\0\n"s, "line 2, column 2 ('y')"},
                      NulCase{"QuotedOnItsSecondLine", "x,y\n1,\"2\n\0\"\n"s, "line 3, column 2 ('y')"},
                      NulCase{"ColumnBeyondTheHeader", "x,y\n1,2,\0\n"s, "line 2, column 3"},
                      NulCase{"InTheHeader", "x,\0y\n1,2\n"s, "line 1, column 2"}),
    tt::CaseName());

// A table built by hand can still hold one: the cell is not a number.
TEST(CliCsv, NumberReadsTheWholeCell) {
  tessvar_cli::CsvTable t;
  t.source = "h.csv";
  t.header = {"x"};
  t.rows = {{"0.5"s}, {"0.5\0\x31"s}};
  t.lines = {2, 3};
  EXPECT_EQ(t.number(0, 0), 0.5);
  EXPECT_THROW(t.number(1, 0), CsvError);
}

TEST(CliCsv, DirectoryIsNamed) {
  char tmpl[] = "/tmp/tessvar-dir-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  try {
    tessvar_cli::read_csv(tmpl);
    ADD_FAILURE();
  } catch (const CsvError& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read '" + std::string(tmpl) + "': it is a directory, not a CSV file.");
  }
  rmdir(tmpl);
}

TEST(CliCsv, MissingFile) {
  try {
    tessvar_cli::read_csv("/nonexistent/dir/none.csv");
    ADD_FAILURE();
  } catch (const CsvError& e) {
    EXPECT_NE(std::string(e.what()).find("cannot open '/nonexistent/dir/none.csv'"), std::string::npos);
  }
}

std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.emplace_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CliOutput, AllOrNothing) {
  char tmpl[] = "/tmp/tessvar-out-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  {
    tessvar_cli::OutputSet out;
    out.add(dir + "/a.csv", "a\n1\n");
    out.add(dir + "/b.svg", "<svg/>");
    out.commit();
  }
  EXPECT_EQ(slurp(dir + "/a.csv"), "a\n1\n");
  EXPECT_EQ(slurp(dir + "/b.svg"), "<svg/>");
  {
    // The second destination cannot be written: neither file changes and
    // no temporary file stays behind.
    tessvar_cli::OutputSet out;
    out.add(dir + "/a.csv", "new\n");
    out.add(dir + "/missing/c.csv", "x\n");
    EXPECT_THROW(out.commit(), tessvar_cli::OutputError);
  }
  EXPECT_EQ(slurp(dir + "/a.csv"), "a\n1\n");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.csv", "b.svg"}));
  for (const auto& f : listing(dir)) std::remove((dir + "/" + f).c_str());
  rmdir(dir.c_str());
}

// Destinations are compared by the file they name, not by their spelling,
// and checked before anything is written: a directory or a second name of
// one file leaves every destination as it was.
TEST(CliOutput, SameFileByIdentity) {
  char tmpl[] = "/tmp/tessvar-out-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  { std::ofstream(dir + "/a.csv") << "old\n"; }
  ASSERT_EQ(link((dir + "/a.csv").c_str(), (dir + "/hard.csv").c_str()), 0);
  ASSERT_EQ(symlink("a.csv", (dir + "/soft.csv").c_str()), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  const std::vector<std::string> seconds = {dir + "/./a.csv", dir + "/sub/../a.csv", dir + "/hard.csv",
                                            dir + "/soft.csv"};
  for (const auto& second : seconds) {
    tessvar_cli::OutputSet out;
    out.add(dir + "/a.csv", "new\n");
    out.add(second, "other\n");
    EXPECT_THROW(out.commit(), tessvar_cli::OutputError) << second;
    EXPECT_THROW(tessvar_cli::OutputSet::check({dir + "/a.csv", second}), tessvar_cli::OutputError) << second;
  }
  {
    // Two spellings of a file not there yet.
    tessvar_cli::OutputSet out;
    out.add(dir + "/n.csv", "1\n");
    out.add(dir + "/sub/../n.csv", "2\n");
    EXPECT_THROW(out.commit(), tessvar_cli::OutputError);
  }
  {
    tessvar_cli::OutputSet out;
    out.add(dir + "/a.csv", "new\n");
    out.add(dir + "/sub", "x\n");
    EXPECT_THROW(out.commit(), tessvar_cli::OutputError);
  }
  EXPECT_EQ(slurp(dir + "/a.csv"), "old\n");
  {
    // Through the link the file is replaced; the link stays.
    tessvar_cli::OutputSet out;
    out.add(dir + "/soft.csv", "via link\n");
    out.commit();
  }
  struct stat st;
  ASSERT_EQ(lstat((dir + "/soft.csv").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(dir + "/a.csv"), "via link\n");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"a.csv", "hard.csv", "soft.csv", "sub"}));
  for (const auto& f : {"a.csv", "hard.csv", "soft.csv"}) std::remove((dir + "/" + f).c_str());
  rmdir((dir + "/sub").c_str());
  rmdir(dir.c_str());
}

// Invalid UTF-8 becomes U+FFFD, valid text is kept byte for byte.
TEST(CliOutput, Utf8Text) {
  const std::string r = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},
      {"h\xC3\xA9ight \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9ight \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"h\xE9ight", "h" + r + "ight"},             // Latin-1
      {"\xFF\xFE", r + r},                          // bytes that start nothing
      {"a\xC3", "a" + r},                           // cut short at the end
      {"\xE2\x82x", r + "x"},                       // cut short before ASCII
      {"\xC0\x80", r + r},                          // overlong NUL
      {"\xE0\x80\x80", r},                          // overlong, three bytes
      {"\xED\xA0\x80", r},                          // a surrogate
      {"\xF4\x90\x80\x80", r},                      // beyond U+10FFFF
      {"\xEF\xBF\xBE", r},                          // U+FFFE, not XML
      {"\x80x", r + "x"},                           // a lone continuation byte
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tessvar_cli::utf8_text(in), want) << in;
  EXPECT_EQ(tessvar_cli::xml_escape("<\xFF>"), "&lt;" + r + "&gt;");
}

// The duplicate check of a wide header runs in linear time: the duplicate at
// the end of 300,000 names is found.
TEST(CliCsv, WideHeaderDuplicate) {
  std::string head;
  for (int j = 0; j < 300000; ++j) head += (j ? ",c" : "c") + std::to_string(j);
  EXPECT_EQ(parse_csv(head + "\n", "f.csv").header.size(), 300000u);
  EXPECT_EQ(error_of(head + ",c7\n"), "f.csv: line 1: the header names column 'c7' twice.");
}

TEST(CliOutput, CsvFieldsAndEscapes) {
  EXPECT_EQ(tessvar_cli::csv_field("plain"), "plain");
  EXPECT_EQ(tessvar_cli::csv_field("a,b"), "\"a,b\"");
  EXPECT_EQ(tessvar_cli::csv_field("say \"x\""), "\"say \"\"x\"\"\"");
  EXPECT_EQ(std::stod(tessvar_cli::csv_number(0.1)), 0.1);
  EXPECT_EQ(tessvar_cli::xml_escape("a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;");
}

}  // namespace
