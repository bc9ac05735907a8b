// Output files that appear whole or not at all: every file is first written
// to a temporary file beside its destination, and only when all of them are
// written are they renamed into place.
#ifndef TESSVAR_CLI_OUTPUT_HPP
#define TESSVAR_CLI_OUTPUT_HPP

#include <stdexcept>
#include <string>
#include <vector>

namespace tessvar_cli {

class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class OutputSet {
 public:
  OutputSet() = default;
  OutputSet(const OutputSet&) = delete;
  OutputSet& operator=(const OutputSet&) = delete;
  ~OutputSet();  // removes temporary files that were not committed

  // Queues a file; nothing touches the disk before commit().
  void add(const std::string& path, std::string content);
  // Writes every queued file to a temporary name, then renames them all.
  // On a failure no destination is changed and OutputError is thrown.
  void commit();
  const std::vector<std::string>& paths() const { return paths_; }

 private:
  std::vector<std::string> paths_, contents_, temps_;
};

// A CSV field, quoted when it holds a comma, a quote or a line break.
std::string csv_field(const std::string& s);
// A double with enough digits to be read back exactly.
std::string csv_number(double v);

}  // namespace tessvar_cli

#endif
