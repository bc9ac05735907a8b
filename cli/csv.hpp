// A small CSV reader for the command-line tool: fields separated by a
// delimiter (a comma unless the caller names another character), optionally
// in double quotes ("" inside quotes is one quote; quoted fields may hold
// the delimiter and line breaks), LF or CRLF line ends, a UTF-8 byte order
// mark at the start ignored, blank lines skipped.  The first record is the
// header.  A header whose first name is empty (R's write.csv writes the row
// names there) marks that column as row names: it is kept with the fields
// but is no data column.  Every record remembers the line it starts on, so a bad cell can be
// reported with its line and column, and its text as it stands in the file, so that it can be
// written out again unchanged.
#ifndef TESSVAR_CLI_CSV_HPP
#define TESSVAR_CLI_CSV_HPP

#include <fstream>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessvar_cli {

class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CsvTable {
  std::string source;                          // file name, for messages
  std::vector<std::string> header;             // trimmed column names
  std::vector<std::vector<std::string>> rows;  // one per record, header excluded
  std::vector<int> lines;                      // line on which each row starts
  std::vector<long long> offsets;              // byte at which each row starts, in the stream read
  // The text of the header and of each row as in the file, byte for byte:
  // every field with its blanks, its quotes and the line breaks inside them
  // (CRLF kept), the commas between them; the line end that closes the
  // record (and a byte order mark before the header) left out.
  std::string header_text;
  std::vector<std::string> texts;
  bool row_names = false;                      // column 0 holds row names
  char delimiter = ',';                        // between the fields

  // When the header is a single field holding a comma, a semicolon or a
  // tab that is not the delimiter, a sentence saying so and naming the
  // --delimiter that would split it; empty otherwise.
  std::string separator_hint() const;

  // The first data column: 1 after a row-name column, else 0.
  int first_column() const { return row_names ? 1 : 0; }
  // The names of the data columns, joined by ", " (for messages).
  std::string column_list() const;

  // Index of a column by name; throws CsvError naming the known columns.
  int column(const std::string& name) const;
  bool has_column(const std::string& name) const;
  // The cell as a finite number; throws CsvError with line and column for an
  // empty cell, text that is not a number, or a value that is not finite.
  double number(int row, int col) const;
  // The cell marks a missing value: empty, NA, N/A, NaN, nan or NULL.
  bool missing(int row, int col) const;
  // Where a cell stands, for messages: "f.csv: line 4, column 2 ('x2')".
  std::string place(int row, int col) const;
};

// Reads a CSV stream record by record, a piece of the stream at a time, so
// that a large file is never held whole: the header on construction (an
// empty stream is an error), then the data rows in blocks.
class CsvReader {
 public:
  CsvReader(std::istream& in, const std::string& source, char delimiter = ',');
  // A reader of the rows from byte `offset` of the stream on, the record
  // there starting on line `line` (a row's offsets and lines entry as an
  // earlier reading of the same stream found them), under that reading's
  // header.
  CsvReader(std::istream& in, const CsvTable& header, long long offset, int line);
  CsvReader(const CsvReader&) = delete;
  CsvReader& operator=(const CsvReader&) = delete;

  // The header, with no rows.
  const CsvTable& header() const { return head_; }
  // Replaces the rows of t by the next max_rows data rows (fewer at the end
  // of the stream), t taking the header; returns how many were read, 0 at
  // the end.  A row with another number of fields than the header is an
  // error naming its line.
  std::size_t read_rows(CsvTable& t, std::size_t max_rows);

 private:
  static constexpr std::size_t kChunk = 1 << 20;  // bytes read from the stream at a time
  // Whether the character k places ahead of the current one is there,
  // reading on as needed.
  bool has(std::size_t k);
  // The fields of the next record, the line it starts on and its text.
  bool next_record(std::vector<std::string>& fields, int& record_line, std::string& text);
  long long record_offset_ = 0;  // where the record next_record returned starts
  std::istream& in_;
  std::string buf_;
  std::size_t pos_ = 0;
  // Where the record being read starts in buf_ (kNoMark between records):
  // the buffer is not dropped from there, so that the record's text can be
  // kept whole.
  static constexpr std::size_t kNoMark = static_cast<std::size_t>(-1);
  std::size_t mark_ = kNoMark;
  bool eof_ = false;
  int line_ = 1;
  long long base_ = 0;  // the byte of the stream at buf_[0]
  CsvTable head_;
};

// Opens a CSV file for a CsvReader; a directory or a file that cannot be
// opened is a CsvError.
void open_csv(const std::string& path, std::ifstream& in);

// Parses the text of a CSV file; `source` names it in messages.
CsvTable parse_csv(const std::string& text, const std::string& source, char delimiter = ',');
// Reads and parses a file; a file that cannot be read is a CsvError.
CsvTable read_csv(const std::string& path, char delimiter = ',');

// The delimiter as messages name it: "','", "';'", "tabs".
std::string delimiter_name(char delimiter);

}  // namespace tessvar_cli

#endif
