/*
 * Redraws a status line on stderr from a worker thread about every 200 ms, only when stderr is a
 * terminal; stage() changes its text, and finish() stops the thread and erases the line.
 */
#include "progress.hpp"

#include <unistd.h>

#include <cstdio>

namespace tessvar_cli {

Progress::Progress() : enabled_(::isatty(STDERR_FILENO) == 1), start_(Clock::now()) {
  if (enabled_) worker_ = std::thread([this] { run(); });
}

void Progress::stage(const std::string& s) {
  std::lock_guard<std::mutex> lock(mutex_);
  stage_ = s;
}

void Progress::finish() {
  if (!enabled_) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
  }
  wake_.notify_all();
  // Joined without holding the mutex, which the worker needs to leave its wait; afterwards shown_
  // can be read without a lock.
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
    // Runs shorter than a second print nothing.
    if (t < 1.0) continue;
    std::fprintf(stderr, "\r\033[Ktessvar: %s ... %.1f s", stage_.c_str(), t);
    std::fflush(stderr);
    shown_ = true;
  }
}

}  // namespace tessvar_cli
