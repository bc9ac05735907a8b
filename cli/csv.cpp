#include "csv.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>
#include <unordered_set>

namespace tessvar_cli {

namespace {

// Strips spaces and tabs from both ends; a string of blanks alone gives an empty string, which
// callers use as the test for an empty cell.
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

bool CsvReader::has(std::size_t k) {
  while (pos_ + k >= buf_.size() && !eof_) {
    // Drop what has been read (but not the record being read) and append
    // the next piece of the stream.
    const std::size_t drop = mark_ == kNoMark ? pos_ : std::min(pos_, mark_);
    buf_.erase(0, drop);
    base_ += static_cast<long long>(drop);
    pos_ -= drop;
    if (mark_ != kNoMark) mark_ -= drop;
    const std::size_t had = buf_.size();
    buf_.resize(had + kChunk);
    in_.read(&buf_[had], static_cast<std::streamsize>(kChunk));
    const std::size_t got = static_cast<std::size_t>(in_.gcount());
    buf_.resize(had + got);
    if (in_.bad()) throw CsvError("cannot read '" + head_.source + "'.");
    if (got == 0) eof_ = true;
  }
  return pos_ + k < buf_.size();
}

CsvReader::CsvReader(std::istream& in, const std::string& source, char delimiter) : in_(in) {
  head_.source = source;
  head_.delimiter = delimiter;
  if (has(2) && static_cast<unsigned char>(buf_[0]) == 0xEF && static_cast<unsigned char>(buf_[1]) == 0xBB &&
      static_cast<unsigned char>(buf_[2]) == 0xBF)
    pos_ = 3;
  std::vector<std::string> fields;
  int record_line = 0;
  std::string text;
  if (!next_record(fields, record_line, text))
    throw CsvError(source + ": the file is empty (no header line).");
  CsvTable& t = head_;
  t.header = fields;
  t.header_text = text;
  // An unnamed first column followed by named ones holds row names.
  t.row_names = t.header.size() > 1 && t.header[0].empty();
  // Names seen so far in a hash set: a header of a million columns is
  // checked in linear time.
  std::unordered_set<std::string_view> seen;
  seen.reserve(t.header.size());
  for (std::size_t a = t.first_column(); a < t.header.size(); ++a) {
    if (t.header[a].empty())
      throw CsvError(source + ": line " + std::to_string(record_line) + ": column " + std::to_string(a + 1) +
                     " of the header has no name.");
    if (!seen.insert(t.header[a]).second)
      throw CsvError(source + ": line " + std::to_string(record_line) + ": the header names column '" +
                     t.header[a] + "' twice.");
  }
}

CsvReader::CsvReader(std::istream& in, const CsvTable& header, long long offset, int line) : in_(in) {
  head_.source = header.source;
  head_.header = header.header;
  head_.header_text = header.header_text;
  head_.row_names = header.row_names;
  head_.delimiter = header.delimiter;
  in_.seekg(offset);
  if (!in_) throw CsvError("cannot read '" + head_.source + "' from byte " + std::to_string(offset) + ".");
  base_ = offset;
  line_ = line;
}

bool CsvReader::next_record(std::vector<std::string>& fields, int& record_line, std::string& text) {
  const std::string& source = head_.source;
  const char delim = head_.delimiter;
  // A NUL byte has no place in a text file: a number would end before it
  // unseen, so it is refused where it stands.
  const auto nul_byte = [&](int at_line, std::size_t col) {
    return CsvError(cell_place(head_, at_line, col) + ": the cell holds a NUL byte (is this a text file?).");
  };
  // One record per pass: fields up to an unquoted line end or the end of
  // the text; blank lines are passed over.  The record's text runs from
  // mark_ to `end`, before the line end that closes it.
  while (has(0)) {
    record_line = line_;
    mark_ = pos_;
    std::size_t end = kNoMark;
    fields.clear();
    std::string field;
    bool quoted_field = false;  // the current field was quoted
    bool any_text = false;      // the record has a non-blank character
    bool end_of_record = false;
    while (!end_of_record) {
      if (!has(0)) break;
      char c = buf_[pos_];
      if (c == '"' && trim(field).empty() && !quoted_field) {
        // A quoted field: read to the closing quote.
        const int quote_line = line_;
        field.clear();
        quoted_field = true;
        any_text = true;
        ++pos_;
        bool closed = false;
        while (has(0)) {
          c = buf_[pos_];
          if (c == '"') {
            if (has(1) && buf_[pos_ + 1] == '"') {
              field += '"';
              pos_ += 2;
              continue;
            }
            ++pos_;
            closed = true;
            break;
          }
          if (c == '\0') throw nul_byte(line_, fields.size());
          if (c == '\n') ++line_;
          if (c == '\r') {
            // CRLF inside quotes is kept as a single line break.
            if (has(1) && buf_[pos_ + 1] == '\n') ++pos_;
            ++line_;
            field += '\n';
            ++pos_;
            continue;
          }
          field += c;
          ++pos_;
        }
        if (!closed)
          throw CsvError(source + ": line " + std::to_string(quote_line) + ": a quoted field is not closed.");
        // Only blanks may follow the closing quote (a tab that is the
        // delimiter ends the field).
        while (has(0) && buf_[pos_] != delim && (buf_[pos_] == ' ' || buf_[pos_] == '\t')) ++pos_;
        if (has(0) && buf_[pos_] != delim && buf_[pos_] != '\n' && buf_[pos_] != '\r')
          throw CsvError(source + ": line " + std::to_string(line_) +
                         ": unexpected text after the closing quote of a field.");
        continue;
      }
      if (c == delim) {
        fields.push_back(quoted_field ? field : trim(field));
        field.clear();
        quoted_field = false;
        any_text = true;
        ++pos_;
        continue;
      }
      if (c == '\r' || c == '\n') {
        end = pos_;
        if (c == '\r' && has(1) && buf_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        ++line_;
        end_of_record = true;
        continue;
      }
      if (quoted_field)
        throw CsvError(source + ": line " + std::to_string(line_) +
                       ": unexpected text after the closing quote of a field.");
      if (c == '\0') throw nul_byte(line_, fields.size());
      if (c != ' ' && c != '\t') any_text = true;
      field += c;
      ++pos_;
    }
    if (end == kNoMark) end = pos_;  // the last record, without a line end
    const std::size_t start = mark_;
    mark_ = kNoMark;
    if (!any_text) continue;  // a blank line
    fields.push_back(quoted_field ? field : trim(field));
    text.assign(buf_, start, end - start);
    record_offset_ = base_ + static_cast<long long>(start);
    return true;
  }
  return false;
}

std::size_t CsvReader::read_rows(CsvTable& t, std::size_t max_rows) {
  t.source = head_.source;
  t.header = head_.header;
  t.row_names = head_.row_names;
  t.delimiter = head_.delimiter;
  t.rows.clear();
  t.lines.clear();
  t.offsets.clear();
  t.header_text = head_.header_text;
  t.texts.clear();
  std::vector<std::string> fields;
  int record_line = 0;
  std::string text;
  while (t.rows.size() < max_rows && next_record(fields, record_line, text)) {
    if (fields.size() != t.header.size()) {
      const std::string hint = t.separator_hint();
      throw CsvError(t.source + ": line " + std::to_string(record_line) + " has " + std::to_string(fields.size()) +
                     (fields.size() == 1 ? " field" : " fields") + ", the header has " +
                     std::to_string(t.header.size()) + " (fields separated by " + delimiter_name(t.delimiter) +
                     "; use --delimiter for another separator)." + (hint.empty() ? "" : " " + hint));
    }
    t.rows.push_back(fields);
    t.lines.push_back(record_line);
    t.offsets.push_back(record_offset_);
    t.texts.push_back(text);
  }
  return t.rows.size();
}

CsvTable parse_csv(const std::string& text, const std::string& source, char delimiter) {
  std::istringstream in(text);
  CsvReader reader(in, source, delimiter);
  CsvTable t;
  reader.read_rows(t, std::numeric_limits<std::size_t>::max());
  return t;
}

void open_csv(const std::string& path, std::ifstream& in) {
  // A directory opens like a file on some systems and reads as empty.
  std::error_code ec;
  // With the error code, a failed check does not throw; it counts as no directory, and the open
  // below reports the problem.
  if (std::filesystem::is_directory(path, ec))
    throw CsvError("cannot read '" + path + "': it is a directory, not a CSV file.");
  in.open(path, std::ios::binary);
  if (!in) throw CsvError("cannot open '" + path + "': " + std::strerror(errno) + ".");
}

CsvTable read_csv(const std::string& path, char delimiter) {
  std::ifstream in;
  open_csv(path, in);
  CsvReader reader(in, path, delimiter);
  CsvTable t;
  reader.read_rows(t, std::numeric_limits<std::size_t>::max());
  return t;
}

std::string delimiter_name(char delimiter) {
  if (delimiter == '\t') return "tabs";
  return std::string("'") + delimiter + "'";
}

std::string CsvTable::separator_hint() const {
  if (header.size() != 1) return std::string();
  static const struct {
    char c;
    const char* word;
  } others[] = {{',', "comma"}, {';', "semicolon"}, {'\t', "tab"}};
  for (const auto& o : others)
    if (o.c != delimiter && header[0].find(o.c) != std::string::npos) {
      std::string shown;
      for (char ch : header[0]) shown += ch == '\t' ? std::string("\\t") : std::string(1, ch);
      return "The header is a single field, '" + shown + "', which holds " +
             (o.c == '\t' ? "tabs" : delimiter_name(o.c)) + ": if they separate the fields, give --delimiter " +
             o.word + ".";
    }
  return std::string();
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
  const std::string hint = separator_hint();
  throw CsvError(source + ": unknown column '" + name + "' (the columns are: " + column_list() + ")." +
                 (hint.empty() ? "" : " " + hint));
}

// The spellings are matched exactly: "na" is not missing, and number then refuses it as not a
// number.
bool CsvTable::missing(int row, int col) const {
  const std::string s = trim(rows[row][col]);
  return s.empty() || s == "NA" || s == "N/A" || s == "NaN" || s == "nan" || s == "NULL";
}

std::string CsvTable::place(int row, int col) const {
  return cell_place(*this, lines[row], static_cast<std::size_t>(col));
}

double CsvTable::number(int row, int col) const {
  const std::string& cell = rows[row][col];
  const std::string where = cell_place(*this, lines[row], static_cast<std::size_t>(col));
  const std::string s = trim(cell);
  // Tested before the conversion because strtod accepts "NaN", and the user should get the advice
  // on --na.
  if (missing(row, col))
    throw CsvError(where + ": a missing value (" + (s.empty() ? std::string("the cell is empty") : "'" + s + "'") +
                   "); give --na omit to leave out the rows with missing values.");
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // The whole cell must be the number (a NUL byte inside would end it early).
  if (end == s.c_str() || end != s.c_str() + s.size()) throw CsvError(where + ": '" + cell + "' is not a number.");
  // Refuses "inf" and overflow such as 1e999, which strtod returns as infinity.
  if (!std::isfinite(v)) throw CsvError(where + ": '" + cell + "' is not a finite number.");
  return v;
}

}  // namespace tessvar_cli
