#include "csv.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tessvar_cli {

namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return std::string();
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Where a cell stands, for a message: "f.csv: line 4, column 2 ('x2')", the
// name once the header is known.
std::string cell_place(const CsvTable& t, int line, std::size_t col) {
  std::string s = t.source + ": line " + std::to_string(line) + ", column " + std::to_string(col + 1);
  if (col < t.header.size()) s += " ('" + t.header[col] + "')";
  return s;
}

}  // namespace

CsvTable parse_csv(const std::string& text, const std::string& source) {
  CsvTable t;
  t.source = source;
  std::size_t i = 0;
  const std::size_t n = text.size();
  if (n >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
      static_cast<unsigned char>(text[2]) == 0xBF)
    i = 3;
  int line = 1;
  bool have_header = false;
  // A NUL byte has no place in a text file: a number would end before it
  // unseen, so it is refused where it stands.
  const auto nul_byte = [&](int at_line, std::size_t col) {
    return CsvError(cell_place(t, at_line, col) + ": the cell holds a NUL byte (is this a text file?).");
  };

  // One record per pass: fields up to an unquoted line end or the end of
  // the text.
  while (i < n) {
    const int record_line = line;
    std::vector<std::string> fields;
    std::string field;
    bool quoted_field = false;  // the current field was quoted
    bool any_text = false;      // the record has a non-blank character
    bool end_of_record = false;
    while (!end_of_record) {
      if (i >= n) break;
      char c = text[i];
      if (c == '"' && trim(field).empty() && !quoted_field) {
        // A quoted field: read to the closing quote.
        const int quote_line = line;
        field.clear();
        quoted_field = true;
        any_text = true;
        ++i;
        bool closed = false;
        while (i < n) {
          c = text[i];
          if (c == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              i += 2;
              continue;
            }
            ++i;
            closed = true;
            break;
          }
          if (c == '\0') throw nul_byte(line, fields.size());
          if (c == '\n') ++line;
          if (c == '\r') {
            // CRLF inside quotes is kept as a single line break.
            if (i + 1 < n && text[i + 1] == '\n') ++i;
            ++line;
            field += '\n';
            ++i;
            continue;
          }
          field += c;
          ++i;
        }
        if (!closed)
          throw CsvError(source + ": line " + std::to_string(quote_line) + ": a quoted field is not closed.");
        // Only blanks may follow the closing quote.
        while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r')
          throw CsvError(source + ": line " + std::to_string(line) +
                         ": unexpected text after the closing quote of a field.");
        continue;
      }
      if (c == ',') {
        fields.push_back(quoted_field ? field : trim(field));
        field.clear();
        quoted_field = false;
        any_text = true;
        ++i;
        continue;
      }
      if (c == '\r' || c == '\n') {
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        ++i;
        ++line;
        end_of_record = true;
        continue;
      }
      if (quoted_field)
        throw CsvError(source + ": line " + std::to_string(line) +
                       ": unexpected text after the closing quote of a field.");
      if (c == '\0') throw nul_byte(line, fields.size());
      if (c != ' ' && c != '\t') any_text = true;
      field += c;
      ++i;
    }
    if (!any_text) continue;  // a blank line
    fields.push_back(quoted_field ? field : trim(field));
    if (!have_header) {
      t.header = fields;
      have_header = true;
      // An unnamed first column followed by named ones holds row names.
      t.row_names = t.header.size() > 1 && t.header[0].empty();
      for (std::size_t a = t.first_column(); a < t.header.size(); ++a) {
        if (t.header[a].empty())
          throw CsvError(source + ": line " + std::to_string(record_line) + ": column " + std::to_string(a + 1) +
                         " of the header has no name.");
        for (std::size_t b = t.first_column(); b < a; ++b)
          if (t.header[a] == t.header[b])
            throw CsvError(source + ": line " + std::to_string(record_line) + ": the header names column '" +
                           t.header[a] + "' twice.");
      }
      continue;
    }
    if (fields.size() != t.header.size())
      throw CsvError(source + ": line " + std::to_string(record_line) + " has " + std::to_string(fields.size()) +
                     " fields; the header has " + std::to_string(t.header.size()) + ".");
    t.rows.push_back(std::move(fields));
    t.lines.push_back(record_line);
  }
  if (!have_header) throw CsvError(source + ": the file is empty (no header line).");
  return t;
}

CsvTable read_csv(const std::string& path) {
  // A directory opens like a file on some systems and reads as empty.
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw CsvError("cannot read '" + path + "': it is a directory, not a CSV file.");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CsvError("cannot open '" + path + "': " + std::strerror(errno) + ".");
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) throw CsvError("cannot read '" + path + "'.");
  return parse_csv(s.str(), path);
}

std::string CsvTable::column_list() const {
  std::string known;
  for (std::size_t j = first_column(); j < header.size(); ++j)
    known += (j > static_cast<std::size_t>(first_column()) ? ", " : "") + header[j];
  return known;
}

bool CsvTable::has_column(const std::string& name) const {
  for (std::size_t j = first_column(); j < header.size(); ++j)
    if (header[j] == name) return true;
  return false;
}

int CsvTable::column(const std::string& name) const {
  for (std::size_t j = first_column(); j < header.size(); ++j)
    if (header[j] == name) return static_cast<int>(j);
  throw CsvError(source + ": unknown column '" + name + "' (the columns are: " + column_list() + ").");
}

bool CsvTable::missing(int row, int col) const {
  const std::string s = trim(rows[row][col]);
  return s.empty() || s == "NA" || s == "N/A" || s == "NaN" || s == "nan" || s == "NULL";
}

double CsvTable::number(int row, int col) const {
  const std::string& cell = rows[row][col];
  const std::string where = cell_place(*this, lines[row], static_cast<std::size_t>(col));
  const std::string s = trim(cell);
  if (missing(row, col))
    throw CsvError(where + ": a missing value (" + (s.empty() ? std::string("the cell is empty") : "'" + s + "'") +
                   "); give --na omit to leave out the rows with missing values.");
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole cell must be the number (a NUL byte inside would end it early).
  if (end == s.c_str() || end != s.c_str() + s.size()) throw CsvError(where + ": '" + cell + "' is not a number.");
  if (!std::isfinite(v)) throw CsvError(where + ": '" + cell + "' is not a finite number.");
  return v;
}

}  // namespace tessvar_cli
