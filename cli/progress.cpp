/*
 * Keeps a status line on standard error from a worker thread while the calling thread reports its
 * progress. The worker wakes about every 200 ms, reads the stage, pass and row counts under one
 * mutex and redraws the line; finish() sets done_, wakes the worker and joins it. Without a
 * terminal no thread starts and the calls do nothing.
 */
#include "progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace tessvar_cli {

Progress::Progress() : enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
  if (enabled_) worker_ = std::thread([this] { run(); });
}

void Progress::stage(const std::string& s) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  stage_ = s;
  pass_.clear();
}

void Progress::rows(const std::string& pass, long long done, long long total) {
  if (!enabled_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (pass != pass_) {
    pass_ = pass;
    // Only a new name restarts the clock, so the rate covers the whole pass.
    pass_start_ = Clock::now();
  }
  done_rows_ = done;
  total_rows_ = total;
}

void Progress::finish() {
  if (!enabled_) return;
  {
    // The lock must end before join(): run() needs the mutex to see done_ and return.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  worker_.join();
  if (shown_) std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  enabled_ = false;
}

void Progress::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!done_) {
    wake_.wait_for(lock, std::chrono::milliseconds(200));
    if (done_) break;
    const double t = std::chrono::duration<double>(Clock::now() - start_).count();
    if (t < 1.0) continue;
    if (pass_.empty()) {
      std::fprintf(stderr, "\r\033[Ktessvar: %s ... %.1f s", stage_.c_str(), t);
    } else {
      // The rows of the pass, of how many when known, and its rate.
      const double tp = std::chrono::duration<double>(Clock::now() - pass_start_).count();
      char of[64] = "";
      if (total_rows_ > 0)
        std::snprintf(of, sizeof of, " of %lld (%.0f%%)", total_rows_, 100.0 * done_rows_ / total_rows_);
      char rate[64] = "";
      if (tp > 0.2) std::snprintf(rate, sizeof rate, ", %.0f rows/s", done_rows_ / tp);
      std::fprintf(stderr, "\r\033[Ktessvar: %s: %lld rows%s%s ... %.1f s", pass_.c_str(), done_rows_, of, rate, t);
    }
    std::fflush(stderr);
    shown_ = true;
  }
}

}  // namespace tessvar_cli
