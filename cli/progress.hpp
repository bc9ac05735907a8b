// A progress line for the command-line tool.
#ifndef TESSVAR_CLI_PROGRESS_HPP
#define TESSVAR_CLI_PROGRESS_HPP

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace tessvar_cli {

// A progress line on standard error, shown only when standard error is a
// terminal and only once the work has taken more than a second.
class Progress {
 public:
  Progress();
  ~Progress() { finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Names what is being done now.
  void stage(const std::string& s);
  // A pass over the rows of the data: its name ("reading", "folding rows",
  // "hat pass", "writing"), the rows done and the rows in all (0 when not
  // known yet).  The line shows them with the rate in rows per second since
  // the pass (by its name) began.  Cheap enough to call after every block.
  void rows(const std::string& pass, long long done, long long total = 0);
  // Stops the line and clears it; called again, does nothing.
  void finish();

 private:
  using Clock = std::chrono::steady_clock;
  void run();
  bool enabled_;
  Clock::time_point start_;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string stage_ = "starting";
  // The pass of rows() (empty after stage()), its rows and when it began.
  std::string pass_;
  long long done_rows_ = 0, total_rows_ = 0;
  Clock::time_point pass_start_;
  bool done_ = false;
  bool shown_ = false;
};

}  // namespace tessvar_cli

#endif
