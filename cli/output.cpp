/*
 * Writes a run's outputs so that a failure or a signal before the last step leaves existing
 * regular files whole, and prepares text for CSV and messages. OutputSet collects contents in
 * memory or in spool files; commit then resolves every path, fills temporaries beside the regular
 * files, writes devices, pipes and standard output, and last renames the temporaries into place.
 * The slot table is shared with the signal handler, which removes the temporaries of a commit
 * under way. finish_stdout closes standard output, so it must be the last to use it.
 */
#include "output.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace tessvar_cli {

namespace {

// ---------------------------------------------------------------------------
// The temporary files that a signal must not leave behind.  The handler may
// run on any thread at any moment, so the names live in fixed buffers that
// are never freed or reused, each marked live by a lock-free atomic flag,
// and the handler calls only unlink, signal and raise.

constexpr int kSlots = 32;
char g_names[kSlots][PATH_MAX];
std::atomic<bool> g_live[kSlots];
// Only grows, so a process has 32 slots in all; temporaries beyond them are still removed by
// cleanup, but not on a signal.
std::atomic<int> g_next_slot{0};

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kNumSignals = sizeof kSignals / sizeof kSignals[0];
struct sigaction g_previous[kNumSignals];
bool g_installed[kNumSignals];

// The signal is blocked while its own handler runs, so the raise takes effect when the handler
// returns, and the parent process sees a death by that signal. Unlinking a live name whose file is
// already gone just fails.
extern "C" void remove_temporaries(int sig) {
  for (int i = 0; i < kSlots; ++i)
    if (g_live[i].load()) ::unlink(g_names[i]);
  // The default action of the signal ends the process as it would have.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// Saves the caller's action for each signal before replacing it. g_installed marks just those
// replaced, so restore_handlers leaves the others alone.
void install_handlers() {
  for (int k = 0; k < kNumSignals; ++k) {
    g_installed[k] = false;
    if (::sigaction(kSignals[k], nullptr, &g_previous[k]) != 0) continue;
    // A signal the caller ignores (nohup) stays ignored.
    if (!(g_previous[k].sa_flags & SA_SIGINFO) && g_previous[k].sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = remove_temporaries;
    sigemptyset(&sa.sa_mask);
    g_installed[k] = ::sigaction(kSignals[k], &sa, nullptr) == 0;
  }
}

void restore_handlers() {
  for (int k = 0; k < kNumSignals; ++k)
    if (g_installed[k]) ::sigaction(kSignals[k], &g_previous[k], nullptr), g_installed[k] = false;
}

std::string cannot_write(const std::string& path, int e) {
  return "cannot write '" + path + "': " + std::strerror(e) + ".";
}

// ---------------------------------------------------------------------------
// Destinations.

struct Target {
  // kInPlace is an existing file that is not regular, such as a device or FIFO; kReplace is a
  // regular or new file, which gets its content by rename.
  enum Kind { kStdout, kInPlace, kReplace } kind = kReplace;
  std::string path;    // as given
  std::string target;  // kInPlace: the path opened; kReplace: the path renamed over
  bool exists = false;  // dev, ino identify it
  dev_t dev = 0;
  ino_t ino = 0;
  std::string key;  // a new file: its canonical directory and name
};

// Splits at the last slash: a.csv gives . and a.csv, /a.csv gives / and a.csv, and new/ gives new
// and an empty name, which resolve refuses.
void split_path(const std::string& p, std::string& dir, std::string& name) {
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) {
    dir = ".";
    name = p;
  } else {
    dir = slash == 0 ? "/" : p.substr(0, slash);
    name = p.substr(slash + 1);
  }
}

std::string real_path(const std::string& p, int& err) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) {
    err = errno;
    return std::string();
  }
  std::string s(r);
  std::free(r);
  return s;
}

// Decides how a path will be written without changing anything on disk. An existing file is
// settled by stat, which follows links; a dangling link is followed by hand, one hop a turn; a
// name with nothing behind it leaves the loop to be checked as a new file in an existing, writable
// directory.
Target resolve(const std::string& path) {
  Target t;
  t.path = path;
  if (path == "-") {
    t.kind = Target::kStdout;
    struct stat st;
    if (::fstat(STDOUT_FILENO, &st) != 0)
      throw OutputError(std::string("cannot write the standard output: ") + std::strerror(errno) + ".");
    t.exists = true;
    t.dev = st.st_dev;
    t.ino = st.st_ino;
    return t;
  }
  if (path.empty()) throw OutputError("an output file name is empty.");
  std::string p = path;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      t.exists = true;
      t.dev = st.st_dev;
      t.ino = st.st_ino;
      if (S_ISDIR(st.st_mode)) throw OutputError("cannot write '" + path + "': it is a directory.");
      if (S_ISREG(st.st_mode)) {
        // Replaced through the links that lead to it, the links kept.
        int e = 0;
        t.target = real_path(p, e);
        if (t.target.empty()) throw OutputError(cannot_write(path, e));
        t.kind = Target::kReplace;
        std::string dir, name;
        split_path(t.target, dir, name);
        // rename needs write permission on the directory, not on the file it replaces, so the
        // directory is tested.
        if (::access(dir.c_str(), W_OK) != 0) throw OutputError(cannot_write(path, errno));
      } else {
        t.kind = Target::kInPlace;
        t.target = p;
      }
      return t;
    }
    const int e = errno;
    if (e != ENOENT) throw OutputError(cannot_write(path, e));
    // A symbolic link to a file that does not exist yet: the file is made
    // where the link points.
    struct stat lst;
    if (::lstat(p.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode)) break;
    if (hops >= 40) throw OutputError(cannot_write(path, ELOOP));
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t len = ::readlink(p.c_str(), buf.data(), buf.size());
    // readlink cuts a long target short without an error, so a full buffer is taken as too long.
    if (len < 0 || static_cast<std::size_t>(len) >= buf.size()) throw OutputError(cannot_write(path, ENAMETOOLONG));
    std::string link(buf.data(), static_cast<std::size_t>(len));
    if (link.empty() || link[0] != '/') {
      std::string dir, name;
      split_path(p, dir, name);
      link = dir + "/" + link;
    }
    p = link;
  }
  std::string dir, name;
  split_path(p, dir, name);
  if (name.empty() || name == "." || name == "..") throw OutputError("cannot write '" + path + "': it names no file.");
  int err = 0;
  // The canonical directory gives a.csv and ./a.csv the same key, so same_file can match files
  // that do not exist yet.
  const std::string cdir = real_path(dir, err);
  if (cdir.empty()) throw OutputError(cannot_write(path, err));
  struct stat dst;
  if (::stat(cdir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode)) throw OutputError(cannot_write(path, ENOTDIR));
  if (::access(cdir.c_str(), W_OK) != 0) throw OutputError(cannot_write(path, errno));
  t.kind = Target::kReplace;
  t.key = (cdir == "/" ? std::string() : cdir) + "/" + name;
  t.target = t.key;
  return t;
}

// Existing files are compared by device and inode, which also catches hard links and standard
// output redirected to a named file; new ones are compared by key.
bool same_file(const Target& a, const Target& b) {
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  if (!a.exists && !b.exists) return a.key == b.key;
  return false;
}

std::vector<Target> resolve_all(const std::vector<std::string>& paths) {
  std::vector<Target> ts;
  for (const auto& p : paths) {
    ts.push_back(resolve(p));
    for (std::size_t j = 0; j + 1 < ts.size(); ++j)
      if (same_file(ts[j], ts.back())) {
        if (ts[j].path == p) throw OutputError("the output file '" + p + "' is named twice.");
        throw OutputError("the outputs '" + ts[j].path + "' and '" + p + "' are the same file.");
      }
  }
  return ts;
}

// Writes all of data[0, n) to fd.
int write_all(int fd, const char* data, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    // write may take fewer bytes than asked, as on a pipe, so the loop goes on from done.
    const ssize_t w = ::write(fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(w);
  }
  return 0;
}

// The descriptors opened by a commit, closed when it ends.
struct Descriptors {
  std::vector<int> fd;
  explicit Descriptors(std::size_t n) : fd(n, -1) {}
  ~Descriptors() {
    // Skips standard output and the -1 of an entry that is not open.
    for (int f : fd)
      if (f > STDOUT_FILENO) ::close(f);
  }
};

}  // namespace

OutputSet::~OutputSet() {
  cleanup();
  for (std::FILE* f : spools_)
    if (f) std::fclose(f);
}

// Removes the temporaries not yet renamed before clearing their flags; in the other order a signal
// in between would leave a file behind. It serves the end of commit and, after a commit that
// threw, the destructor.
void OutputSet::cleanup() noexcept {
  for (std::size_t i = 0; i < temps_.size(); ++i)
    if (!temps_[i].empty()) ::unlink(temps_[i].c_str());
  for (int s : slots_)
    if (s >= 0) g_live[s].store(false);
  slots_.clear();
  temps_.clear();
  if (handlers_) restore_handlers();
  handlers_ = false;
}

// paths_, contents_ and spools_ grow together and share an index. Only equal spellings are refused
// here; commit compares the files themselves.
void OutputSet::add(const std::string& path, std::string content) {
  for (const auto& p : paths_)
    if (p == path) throw OutputError("the output file '" + path + "' is named twice.");
  paths_.push_back(path);
  contents_.push_back(std::move(content));
  spools_.push_back(nullptr);
}

// The returned handle is the entry's index. Its text goes to the spool through append, so a large
// output need not be held in memory.
std::size_t OutputSet::add_spooled(const std::string& path) {
  add(path, std::string());
  std::FILE* f = std::tmpfile();
  if (!f) throw OutputError("cannot write '" + path + "': no temporary file for its content: " + std::strerror(errno) + ".");
  spools_.back() = f;
  return spools_.size() - 1;
}

// The handle must come from add_spooled, since add leaves a null spool.
void OutputSet::append(std::size_t handle, const std::string& text) {
  std::FILE* f = spools_.at(handle);
  if (std::fwrite(text.data(), 1, text.size(), f) != text.size())
    throw OutputError("cannot write '" + paths_[handle] + "': its temporary content: " + std::strerror(errno) + ".");
}

namespace {

// Copies a spool to fd from its start.
int write_spool(int fd, std::FILE* f) {
  // A stream needs a flush or a seek between writing and reading. EIO stands in when errno is 0,
  // so that a failure is not returned as success.
  if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) return errno ? errno : EIO;
  std::vector<char> buf(1 << 20);
  for (;;) {
    const std::size_t got = std::fread(buf.data(), 1, buf.size(), f);
    if (got > 0) {
      const int e = write_all(fd, buf.data(), got);
      if (e != 0) return e;
    }
    if (got < buf.size()) return std::ferror(f) ? (errno ? errno : EIO) : 0;
  }
}

}  // namespace

void OutputSet::check(const std::vector<std::string>& paths) { resolve_all(paths); }

// Nothing is replaced until all contents are written. A throw on the way leaves the temporaries to
// cleanup and the open descriptors to fds. What has gone to a device or standard output cannot be
// taken back, which is why those follow the temporaries.
void OutputSet::commit() {
  const std::vector<Target> ts = resolve_all(paths_);
  const std::size_t n = ts.size();
  // Standard output is shared when an output is "-" or the pipe or file
  // that standard output is (a terminal or /dev/null shared with it is not).
  struct stat out;
  const bool out_ok = ::fstat(STDOUT_FILENO, &out) == 0;
  for (const auto& t : ts)
    if (t.kind == Target::kStdout ||
        (out_ok && !S_ISCHR(out.st_mode) && t.exists && t.dev == out.st_dev && t.ino == out.st_ino))
      wrote_stdout_ = true;

  // Temporary files are created private; give the results the usual mode.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this is 0666 & ~022 = 0644. A replaced file gets this mode too, in place
  // of its old one.
  const mode_t mode = 0666 & ~mask;
  Descriptors fds(n);
  temps_.assign(n, std::string());
  slots_.assign(n, -1);
  for (std::size_t i = 0; i < n; ++i) {
    const Target& t = ts[i];
    if (t.kind == Target::kStdout) {
      fds.fd[i] = STDOUT_FILENO;
    } else if (t.kind == Target::kInPlace) {
      // A device, FIFO or socket: written where it is (a FIFO waits here
      // for its reader).
      const int fd = ::open(t.target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd < 0) throw OutputError(cannot_write(t.path, errno));
      fds.fd[i] = fd;
      struct stat st;
      if (::fstat(fd, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))
        throw OutputError("cannot write '" + t.path + "': it changed while the outputs were written.");
    } else {
      // A temporary beside the file (a short name when the file's own is
      // long), its name kept where the signal handler finds it.
      std::string dir, name;
      split_path(t.target, dir, name);
      // The same directory keeps the rename within one file system. The suffix adds 11 bytes, so a
      // name of 200 grows to 211, while a longer one gives way to .tessvar.
      std::string tmpl = (name.size() > 200 ? dir + "/.tessvar" : t.target) + ".tmp-XXXXXX";
      if (tmpl.size() >= PATH_MAX) throw OutputError(cannot_write(t.path, ENAMETOOLONG));
      if (!handlers_) install_handlers(), handlers_ = true;
      const int slot = g_next_slot.fetch_add(1);
      char local[PATH_MAX];
      char* buf = slot < kSlots ? g_names[slot] : local;
      std::memcpy(buf, tmpl.c_str(), tmpl.size() + 1);
      // The flag is set before mkstemp creates the file, so the file never exists unknown to the
      // handler. mkstemp then fills in the name within the same buffer.
      if (slot < kSlots) g_live[slot].store(true), slots_[i] = slot;
      const int fd = ::mkstemp(buf);
      if (fd < 0) throw OutputError(cannot_write(t.path, errno));
      temps_[i] = buf;
      fds.fd[i] = fd;
    }
  }
  // The temporaries first: a failure here changes no destination.
  bool first = true;
  for (std::size_t i = 0; i < n; ++i) {
    if (ts[i].kind != Target::kReplace) continue;
    const std::string& c = contents_[i];
    // The first temporary is written in two parts so that test_pause can stop midway: 11 bytes go
    // as 5, then 6.
    const std::size_t half = first ? c.size() / 2 : 0;
    int e = spools_[i] ? write_spool(fds.fd[i], spools_[i]) : 0;
    if (e == 0) e = write_all(fds.fd[i], c.data(), half);
    if (first) test_pause("write"), first = false;
    if (e == 0) e = write_all(fds.fd[i], c.data() + half, c.size() - half);
    if (e == 0 && ::fchmod(fds.fd[i], mode) != 0) e = errno;
    const int fd = fds.fd[i];
    fds.fd[i] = -1;
    // close can report a write error that write did not, so its result counts unless an earlier
    // error is held. The entry is already -1, lest fds close the number again.
    if (::close(fd) != 0 && e == 0) e = errno;
    if (e != 0) throw OutputError(cannot_write(ts[i].path, e));
  }
  // Then the destinations written in place.
  std::cout.flush();
  // Text already printed must leave the buffers before write goes straight to the descriptor, or
  // it would come out after the output.
  std::fflush(stdout);
  for (std::size_t i = 0; i < n; ++i) {
    if (ts[i].kind == Target::kReplace) continue;
    int e = spools_[i] ? write_spool(fds.fd[i], spools_[i]) : 0;
    if (e == 0) e = write_all(fds.fd[i], contents_[i].data(), contents_[i].size());
    if (ts[i].kind == Target::kInPlace) {
      const int fd = fds.fd[i];
      fds.fd[i] = -1;
      if (::close(fd) != 0 && e == 0) e = errno;
    }
    if (e != 0) {
      if (ts[i].kind == Target::kStdout) throw OutputError(std::string("cannot write the standard output: ") +
                                                           std::strerror(e) + ".");
      throw OutputError(cannot_write(ts[i].path, e));
    }
  }
  // Every output is written: the temporaries take the files' places.
  std::vector<std::string> renamed;
  for (std::size_t i = 0; i < n; ++i) {
    if (ts[i].kind != Target::kReplace) continue;
    // Each rename is atomic, but the set is not: if the third of three fails, the message ends
    // with (already replaced: 'a.csv', 'b.csv').
    if (std::rename(temps_[i].c_str(), ts[i].target.c_str()) != 0) {
      std::string msg = cannot_write(ts[i].path, errno);
      if (!renamed.empty()) {
        std::string list;
        for (std::size_t k = 0; k < renamed.size(); ++k) list += (k ? ", '" : "'") + renamed[k] + "'";
        msg += " (already replaced: " + list + ")";
      }
      throw OutputError(msg);
    }
    temps_[i].clear();
    renamed.push_back(ts[i].path);
  }
  cleanup();
}

// A full disk may show only at the flush or the close, so both are checked. An earlier failure
// keeps its code: 0 becomes 3, but 1 stays 1.
int finish_stdout(int rc) {
  std::cout.flush();
  bool bad = !std::cout.good();
  int e = 0;
  if (std::fflush(stdout) != 0) bad = true, e = errno;
  if (std::ferror(stdout)) bad = true;
  if (std::fclose(stdout) != 0) {
    bad = true;
    if (e == 0) e = errno;
  }
  if (!bad) return rc;
  std::fprintf(stderr, "tessvar: cannot write the standard output%s%s.\n", e ? ": " : "", e ? std::strerror(e) : "");
  std::fflush(stderr);
  return rc == 0 ? 3 : rc;
}

// Copies valid UTF-8 as it is and puts one replacement character for each bad sequence. Scanning
// resumes at the first byte that does not continue it: E2 82 41 gives one replacement, then A.
std::string utf8_text(const std::string& s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string r;
  r.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned c = p[i];
    if (c < 0x80) {
      r += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    // least is the smallest code point that needs this length and exposes overlong forms: E0 80 AF
    // decodes to 0x2F, below 0x800, and is replaced.
    unsigned cp = 0, least = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, least = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, least = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, least = 0x10000;
    if (len == 0) {
      r += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < n && (p[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    const bool bad = k < len || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE ||
                     cp == 0xFFFF;
    if (bad)
      r += kReplacement;
    else
      r.append(s, i, len);
    i += k;
  }
  return r;
}

std::string csv_field(const std::string& s, char delimiter) {
  // The '\0' ends the list, because find_first_of takes a C string here. A field with none of the
  // others is returned bare; otherwise it is quoted and a quote inside is doubled, so a"b becomes
  // "a""b".
  const char special[] = {delimiter, '"', '\r', '\n', '\0'};
  if (s.find_first_of(special) == std::string::npos) return s;
  std::string r = "\"";
  for (char c : s) {
    if (c == '"') r += '"';
    r += c;
  }
  return r + "\"";
}

// With 17 significant digits a double reads back exactly; 0.1 is written as 0.10000000000000001.
std::string csv_number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

// Does nothing unless TESSVAR_TEST_PAUSE names this stage. For write:/tmp/m it creates /tmp/m and
// waits until that file is deleted, for about two minutes at most.
void test_pause(const char* stage) {
  const char* env = std::getenv("TESSVAR_TEST_PAUSE");
  if (!env) return;
  const std::string request = env;  // "stage:marker path"
  const auto colon = request.find(':');
  if (colon == std::string::npos || request.compare(0, colon, stage) != 0) return;
  const std::string marker = request.substr(colon + 1);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ::close(fd);
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::access(marker.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace tessvar_cli
