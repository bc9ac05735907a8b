// Output files that appear whole or not at all.  A destination is one of
// three kinds, decided when the outputs are committed:
//   "-"                  standard output, written in place;
//   an existing path that is not a regular file (a device, a FIFO, a
//   socket; a symbolic link counts as what it points to)
//                        opened and written in place, never replaced;
//   a regular file or a new name (through symbolic links, the file they
//   lead to)             written to a temporary file beside it and renamed
//                        over it when everything else has been written.
// Before anything is renamed every destination is checked (it exists as a
// writable kind, or its directory does) and two names of one file are
// refused, compared by the file's identity (device and inode), not by their
// spelling.  The temporary files are removed on failure and when SIGINT,
// SIGTERM, SIGHUP or SIGPIPE ends the process while they exist.
#ifndef TESSVAR_CLI_OUTPUT_HPP
#define TESSVAR_CLI_OUTPUT_HPP

#include <cstdio>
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
  // Queues a file whose content comes piece by piece: append() adds to it,
  // kept in an anonymous temporary file (gone with the process, whatever
  // ends it) rather than in memory, and copied out by commit().  Returns
  // the handle append() takes.
  std::size_t add_spooled(const std::string& path);
  void append(std::size_t handle, const std::string& text);
  // Writes every queued output: the temporaries of the regular files
  // first, then the destinations written in place (standard output, devices,
  // FIFOs), then renames the temporaries.  A failure before the renames
  // leaves every regular destination as it was and throws OutputError.
  void commit();
  const std::vector<std::string>& paths() const { return paths_; }
  // After commit(): one of the outputs went to the standard output (by "-",
  // or by naming the pipe or file that standard output is), so that the
  // report should go elsewhere.  A terminal or another device shared with
  // standard output does not count.
  bool wrote_stdout() const { return wrote_stdout_; }

  // Checks destinations as commit() will, without writing: each can be
  // written (a directory or a missing folder is refused) and no file is
  // named twice.  OutputError otherwise.
  static void check(const std::vector<std::string>& paths);

 private:
  std::vector<std::string> paths_, contents_, temps_;
  std::vector<std::FILE*> spools_;  // per output: its spool, or null for content held in contents_
  std::vector<int> slots_;  // the signal-cleanup slots of temps_
  bool wrote_stdout_ = false;
  bool handlers_ = false;  // the signal handlers are installed
  void cleanup() noexcept;
};

// Flushes the standard output (std::cout and C's stdout) and closes it;
// when that or an earlier write to it failed, says so on standard error and
// returns 3 if rc was 0, else returns rc.  The last call of the tool.
int finish_stdout(int rc);

// Text with every byte sequence that is not valid UTF-8 (and the code
// points U+FFFE, U+FFFF, which XML excludes) replaced by U+FFFD.
std::string utf8_text(const std::string& s);

// A CSV field, quoted when it holds the delimiter, a quote or a line break.
std::string csv_field(const std::string& s, char delimiter = ',');
// A double with enough digits to be read back exactly.
std::string csv_number(double v);

// For the tool's own tests, not an interface: with the environment variable
// TESSVAR_TEST_PAUSE set to STAGE:PATH and `stage` equal to STAGE, creates
// PATH and waits (at most two minutes) until it has been removed.
void test_pause(const char* stage);

}  // namespace tessvar_cli

#endif
