// The bookkeeping around the library's computations: how many run at once in
// the process, OpenBLAS's thread count while they overlap, and the check
// that OpenBLAS's work buffer for one more concurrent caller still fits.
//
// OpenBLAS (0.3.21) keeps a pool of work buffers, one per thread inside it
// at the same moment (its own threads hold theirs from the start), each a
// fixed mapping of 128 MiB on x86-64.  A caller that finds every buffer of
// the pool in use maps a new one, and when the mapping fails it tries again,
// for ever: under an address-space limit a BLAS call then never returns.
// The pool only grows when more callers overlap than before, so a check at
// each new level of overlap, followed by a small call that makes OpenBLAS
// map the buffer there and then, keeps a fit from reaching that loop.
//
// OpenBLAS's own threads map their buffers as they start, while the program
// runs on: under a tight limit one of them may fail for a while (other
// threads' transient mappings) and retry.  Were the calling thread to take
// the room first (its own buffer, a fit's arrays), that thread would retry
// for ever, and every threaded BLAS call, and the join at exit, would wait
// for it.  So the first computation first waits for OpenBLAS's threads to
// be ready: a threaded product small enough that the caller's share runs
// on the stack (OpenBLAS hands it to its threads, which take work only once
// they have their buffers).
//
// OpenBLAS is found by its symbols in whatever the process has loaded (it
// may stand behind libblas.so.3); with any other BLAS nothing here happens
// beyond the count.
#include <dlfcn.h>
#include <sys/mman.h>

#include <cstddef>
#include <mutex>
#include <vector>

#include "internal.hpp"

namespace tessvar {
namespace detail {

namespace {

using GetThreads = int (*)();
using SetThreads = void (*)(int);
using Dgemm = void (*)(const char*, const char*, const int32_t*, const int32_t*, const int32_t*, const double*,
                       const double*, const int32_t*, const double*, const int32_t*, const double*, double*,
                       const int32_t*);

using Dgemv = void (*)(const char*, const int32_t*, const int32_t*, const double*, const double*, const int32_t*,
                       const double*, const int32_t*, const double*, double*, const int32_t*);

struct OpenBlas {
  GetThreads get_threads = nullptr;
  SetThreads set_threads = nullptr;
  Dgemm dgemm = nullptr;
  Dgemv dgemv = nullptr;
  bool found() const { return get_threads && set_threads; }
};

const OpenBlas& openblas() {
  static const OpenBlas o = [] {
    OpenBlas r;
    if (dlsym(RTLD_DEFAULT, "openblas_get_config")) {
      r.get_threads = reinterpret_cast<GetThreads>(dlsym(RTLD_DEFAULT, "openblas_get_num_threads"));
      r.set_threads = reinterpret_cast<SetThreads>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"));
      r.dgemm = reinterpret_cast<Dgemm>(dlsym(RTLD_DEFAULT, "dgemm_"));
      r.dgemv = reinterpret_cast<Dgemv>(dlsym(RTLD_DEFAULT, "dgemv_"));
    }
    return r;
  }();
  return o;
}

// OpenBLAS's buffer on x86-64 (BUFFER_SIZE, 128 MiB) and the pages and
// allocator headers it maps around it, with room to spare.
constexpr std::size_t kBufferBytes = (std::size_t{128} + 4) << 20;

// Whether one more OpenBLAS buffer fits: a mapping of its size, as OpenBLAS
// makes it (private, anonymous, writable: charged against RLIMIT_AS and, with
// strict overcommit, the commit limit), made and unmade untouched.
bool buffer_fits() {
  void* p = mmap(nullptr, kBufferBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  munmap(p, kBufferBytes);
  return true;
}

// A product of 8 by 8 matrices: large enough that OpenBLAS takes a buffer
// from its pool (smaller ones run on the stack), small enough to cost
// nothing.
void take_buffer(const OpenBlas& ob) {
  if (!ob.dgemm) return;
  const int32_t k = 8;
  const double one = 1.0, zero = 0.0;
  double a[64], c[64];
  for (double& v : a) v = 1.0;
  ob.dgemm("N", "N", &k, &k, &k, &one, a, &k, a, &k, &zero, c, &k);
}

// A 100 by 100 matrix times a vector: above OpenBLAS's threshold for
// threads (m n >= 9216), below its limit for work on the caller's stack
// (m + n doubles and a little, within 2 KiB).
void wait_for_threads(const OpenBlas& ob) {
  if (!ob.dgemv || ob.get_threads() < 2) return;
  const int32_t k = 100, one = 1;
  const double alpha = 1.0, beta = 0.0;
  std::vector<double> a(static_cast<std::size_t>(k) * k, 1.0), x(k, 1.0), y(k, 0.0);
  ob.dgemv("N", &k, &k, &alpha, a.data(), &k, x.data(), &one, &beta, y.data(), &one);
}

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}
// Under state_mutex: computations of this layer running now, the most that
// ever ran at once (each level checked and its buffer taken), and the
// thread count OpenBLAS had before overlapping computations lowered it (0
// while it is not lowered).
int running = 0;
int levels_checked = 0;
int saved_threads = 0;

// Nesting depth of the scopes of this thread.
thread_local int depth = 0;

// One computation fewer; the last of overlapping ones restores the threads.
void leave() {
  const OpenBlas& ob = openblas();
  std::lock_guard<std::mutex> lock(state_mutex());
  --running;
  if (running == 0 && saved_threads > 0) {
    ob.set_threads(saved_threads);
    saved_threads = 0;
  }
}

}  // namespace

LibraryScope::LibraryScope(const char* fn) {
  if (depth++ > 0) return;
  const OpenBlas& ob = openblas();
  int level = 0;
  {
    std::lock_guard<std::mutex> lock(state_mutex());
    ++running;
    counted_ = true;
    if (ob.found()) {
      // The count is lowered once per stretch of overlap: when the overlap
      // falls back to one computation and rises again before the last ends,
      // the count saved first (not the lowered one) is what is restored.
      if (running == 2 && saved_threads == 0) {
        saved_threads = ob.get_threads();
        ob.set_threads(1);
      }
      if (running > levels_checked) level = running;
    }
  }
  if (level == 0) return;
  // Checked outside the lock: the mapping, and OpenBLAS taking its buffer,
  // must not hold up computations that already run.
  static std::once_flag threads_ready;
  std::call_once(threads_ready, [&] { wait_for_threads(ob); });
  if (!buffer_fits()) {
    leave();
    counted_ = false;
    --depth;
    throw OutOfMemory(fn,
                      "Not enough memory: OpenBLAS needs a work buffer of 128 MiB of address space for this "
                      "computation and the process limit leaves no room for it (OpenBLAS would wait for it "
                      "for ever).");
  }
  take_buffer(ob);
  std::lock_guard<std::mutex> lock(state_mutex());
  if (level > levels_checked) levels_checked = level;
}

LibraryScope::LibraryScope(const char* fn, int blas_threads) : LibraryScope(fn) {
  // Nested in another scope of this thread as well: the count holds for
  // this part of the computation and comes back at its end.
  const OpenBlas& ob = openblas();
  if (blas_threads <= 0 || !ob.found()) return;
  std::lock_guard<std::mutex> lock(state_mutex());
  // Only a computation that runs alone sets the count; one that overlaps
  // others runs on the one thread they run on.
  if (running != 1 || saved_threads != 0) return;
  const int now = ob.get_threads();
  if (now == blas_threads) return;
  own_saved_ = now;
  ob.set_threads(blas_threads);
}

LibraryScope::~LibraryScope() {
  --depth;
  if (own_saved_ > 0) {
    const OpenBlas& ob = openblas();
    std::lock_guard<std::mutex> lock(state_mutex());
    if (running == 1) {
      // Alone again: the count found at the start, and nothing for the
      // overlap's bookkeeping to restore.
      ob.set_threads(own_saved_);
      saved_threads = 0;
    } else {
      // Others run (at one thread); the last of them restores the count
      // found before this scope, not the one it set.
      saved_threads = own_saved_;
    }
  }
  if (counted_) leave();
}

int blas_threads_for(const SearchOptions& opt, long long size) {
  if (opt.threads > 0) return opt.threads;
  return size < kBlasThreadsFrom ? 1 : 0;
}

}  // namespace detail
}  // namespace tessvar
