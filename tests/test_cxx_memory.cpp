// Fits under an address-space limit (`ulimit -v`): a fit whose arrays do not
// fit, or for which OpenBLAS could not map its work buffer, fails with
// tessvar::OutOfMemory, the process stays usable (with the limit raised the
// next fit succeeds) and it exits.  Before, std::bad_alloc came out of the
// interface, and with OpenBLAS the fit never returned (OpenBLAS retries a
// failed buffer mapping for ever).
//
// The limit is set by bash in a child process: this test program runs
// itself again with TESSVAR_MEMORY_CHILD naming what the child does.  First
// the child reports the address space it holds once loaded (OpenBLAS's
// threads and their buffers included); then children run a fit under that
// plus a margin: 64 MiB (the arrays of a small fit fit, an OpenBLAS buffer
// of 128 MiB does not) or 300 MiB (a buffer fits, the arrays of 5000
// points, about 570 MiB, do not).  A child that does not finish in two
// minutes is killed and counts as hung.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessvar.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define TESSVAR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSVAR_TEST_ASAN 1
#endif
#endif

namespace {

using tessvar::Matrix;

const char* const kChildVar = "TESSVAR_MEMORY_CHILD";

// The address space this process holds, in kB (VmSize of /proc/self/status).
long vm_size_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
  return -1;
}

tessvar::TpsFit fit_points(int n) {
  Matrix x(n, 2);
  std::vector<double> y(n);
  for (int i = 0; i < n; ++i) {
    // A scrambled lattice: distinct points spread over the unit square.
    x(i, 0) = std::fmod(0.5 + i * 0.6180339887498949, 1.0);
    x(i, 1) = (i + 0.5) / n;
    y[i] = std::sin(5.0 * x(i, 0)) + x(i, 1) * x(i, 1);
  }
  return tessvar::fit_tps(x, y);
}

// The child: "probe" prints the address space it holds once OpenBLAS's own
// threads have settled; a number n fits n points under the limit bash set,
// prints whether it ran out of memory, raises the soft limit to the hard one
// and fits again.
TEST(MemoryLimitChild, Run) {
  const char* mode = std::getenv(kChildVar);
  if (!mode) GTEST_SKIP() << "run by MemoryLimit.FitFailsCleanlyAndTheProcessExits";
  if (std::string(mode) == "probe") {
    // OpenBLAS's threads map their buffers as they start: wait until the
    // figure stops changing.
    long before = -1, now = vm_size_kb();
    for (int i = 0; i < 50 && now != before; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      before = now;
      now = vm_size_kb();
    }
    std::printf("TESSVAR_VMSIZE_KB=%ld\n", now);
    return;
  }
  const int n = std::atoi(mode);
  std::string outcome = "fitted";
  try {
    fit_points(n);
  } catch (const tessvar::OutOfMemory& e) {
    outcome = "out-of-memory";
    EXPECT_EQ(e.routine(), "fit_tps");
    EXPECT_NE(e.sentence().find("Not enough memory"), std::string::npos) << e.sentence();
  }
  std::printf("TESSVAR_OUTCOME=%s\n", outcome.c_str());
  std::fflush(stdout);
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &lim), 0);
  lim.rlim_cur = lim.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_AS, &lim), 0);
  EXPECT_GT(fit_points(200).lambda, 0.0);
}

struct ChildResult {
  bool hung = false;
  int status = -1;  // exit status when it exited
  std::string output;
};

// Runs this program's child test under bash with `ulimit -S -v limit_kb`
// (no limit for 0), mode in TESSVAR_MEMORY_CHILD.
ChildResult run_child(const std::string& mode, long limit_kb) {
  char self[4096] = {0};
  const ssize_t len = readlink("/proc/self/exe", self, sizeof(self) - 1);
  ChildResult r;
  if (len <= 0) return r;
  char out_name[] = "/tmp/tessvar-memory-child-XXXXXX";
  const int fd = mkstemp(out_name);
  if (fd < 0) return r;
  const std::string limit = limit_kb > 0 ? "ulimit -S -v " + std::to_string(limit_kb) + " || exit 77; " : "";
  const std::string script = limit + "exec \"$0\" --gtest_filter=MemoryLimitChild.Run";
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 1);
    setenv(kChildVar, mode.c_str(), 1);
    execl("/bin/bash", "bash", "-c", script.c_str(), self, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fd);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  for (;;) {
    const pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      r.hung = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!r.hung && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  std::ifstream f(out_name);
  std::stringstream text;
  text << f.rdbuf();
  r.output = text.str();
  std::remove(out_name);
  return r;
}

std::string field(const std::string& output, const std::string& key) {
  const auto at = output.find(key + "=");
  if (at == std::string::npos) return "";
  const auto start = at + key.size() + 1;
  return output.substr(start, output.find('\n', start) - start);
}

TEST(MemoryLimit, FitFailsCleanlyAndTheProcessExits) {
#ifdef TESSVAR_TEST_ASAN
  GTEST_SKIP() << "under AddressSanitizer the shadow memory takes terabytes of address space: ulimit -v cannot "
                  "be set meaningfully";
#endif
  if (std::getenv(kChildVar)) GTEST_SKIP() << "a child of this test";
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to set the limit with";
  const ChildResult probe = run_child("probe", 0);
  ASSERT_FALSE(probe.hung);
  ASSERT_EQ(probe.status, 0) << probe.output;
  const long base_kb = std::atol(field(probe.output, "TESSVAR_VMSIZE_KB").c_str());
  ASSERT_GT(base_kb, 0) << probe.output;
  const bool openblas = dlsym(RTLD_DEFAULT, "openblas_get_config") != nullptr;

  struct Case {
    long margin_kb;
    int n;
    const char* outcome;  // what the child's first fit must do
  };
  // A small fit 64 MiB above the loaded process: its arrays fit; OpenBLAS
  // has no room for the buffer of the calling thread (the reference BLAS
  // needs none, and fits).  Then 5000 points 300 MiB above it: the arrays do
  // not fit.
  for (const Case& c : {Case{64 * 1024, 300, openblas ? "out-of-memory" : "fitted"},
                        Case{300 * 1024, 5000, "out-of-memory"}}) {
    SCOPED_TRACE("n = " + std::to_string(c.n) + ", " + std::to_string(c.margin_kb / 1024) + " MiB above " +
                 std::to_string(base_kb / 1024) + " MiB");
    const ChildResult r = run_child(std::to_string(c.n), base_kb + c.margin_kb);
    if (r.status == 77) GTEST_SKIP() << "ulimit -v is not available here";
    EXPECT_FALSE(r.hung) << "the child neither finished nor exited within two minutes:\n" << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(field(r.output, "TESSVAR_OUTCOME"), c.outcome) << r.output;
  }
}

}  // namespace
