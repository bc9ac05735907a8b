/*
 * Holds whole output files in memory and writes them as a group, and formats CSV fields. The
 * vectors of OutputSet run in parallel by index: add() fills paths and contents, commit() adds a
 * temporary name for each, and the destructor removes the names still left.
 */
#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace tessvar_cli {

OutputSet::~OutputSet() {
  for (const auto& t : temps_)
    if (!t.empty()) std::remove(t.c_str());
}

void OutputSet::add(const std::string& path, std::string content) {
  for (const auto& p : paths_)
    if (p == path) throw OutputError("the output file '" + path + "' is named twice.");
  paths_.push_back(path);
  contents_.push_back(std::move(content));
}

void OutputSet::commit() {
  // Temporary files are created private; give the results the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // A mask of 022 gives 0644.
  const mode_t mode = 0666 & ~mask;
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    // The same directory keeps rename() within one file system, which it needs.
    std::string tmpl = paths_[i] + ".tmp-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) throw OutputError("cannot write '" + paths_[i] + "': " + std::strerror(errno) + ".");
    // Recorded before writing, so that a failure below still gets the file removed.
    temps_.emplace_back(name.data());
    const std::string& c = contents_[i];
    std::size_t done = 0;
    while (done < c.size()) {
      const ssize_t w = ::write(fd, c.data() + done, c.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        // Saved because close() may overwrite errno.
        const int e = errno;
        ::close(fd);
        throw OutputError("cannot write '" + paths_[i] + "': " + std::strerror(e) + ".");
      }
      done += static_cast<std::size_t>(w);
    }
    if (::fchmod(fd, mode) != 0 || ::close(fd) != 0)
      throw OutputError("cannot write '" + paths_[i] + "': " + std::strerror(errno) + ".");
  }
  for (std::size_t i = 0; i < paths_.size(); ++i) {
    if (std::rename(temps_[i].c_str(), paths_[i].c_str()) != 0)
      throw OutputError("cannot write '" + paths_[i] + "': " + std::strerror(errno) + ".");
    // An empty name tells the destructor that this file is in place.
    temps_[i].clear();
  }
  temps_.clear();
}

std::string csv_field(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string r = "\"";
  for (char c : s) {
    // Quotes are doubled: a"b becomes "a""b".
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

std::string csv_number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace tessvar_cli
