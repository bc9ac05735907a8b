// The rows of a data file a fit uses, and the passes of a low-rank fit over
// a file that it reads more than once: the first pass keeps a sample of the
// rows and where the blocks of the fit begin, the next ones fold the rows
// by ranges and write the rows of -o, each checking that the file is the
// one the first pass read.  Each pass holds a bounded number of rows, so a
// fit's memory does not grow with the file.
#ifndef TESSVAR_CLI_FIT_ROWS_HPP
#define TESSVAR_CLI_FIT_ROWS_HPP

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands.hpp"
#include "csv.hpp"
#include "progress.hpp"
#include "tessvar.hpp"

namespace tessvar_cli {

// The columns of the data a fit reads, by index in the header.
struct Columns {
  std::vector<int> x, cov, extra;
  int y = -1, truth = -1, weights = -1;
};

// The rows of the data a fit uses: a row with a missing value in a column
// the fit reads is left out with --na omit and is an error naming its line
// and column otherwise.  Returns the table of the rows kept and their
// indices in t.
CsvTable kept_rows(const CsvTable& t, const Columns& c, bool omit, std::vector<int>& keep);

// The rows of the smallest keys among those offered, at most cap of them,
// each with `width` numbers beside its row number: a bounded max-heap, so
// that a pass over any number of rows keeps cap of them.
class SmallestKeys {
 public:
  SmallestKeys(long long cap, int width) : cap_(cap), width_(width) {}
  // A row of this key would be kept (checked before its numbers are formed).
  bool wants(std::uint64_t key) const {
    return cap_ > 0 && (static_cast<long long>(heap_.size()) < cap_ || key < heap_.front().key);
  }
  // Keeps the row (after wants(key)), dropping the row of the largest key
  // when full; returns where its `width` numbers go.
  double* offer(std::uint64_t key, long long row) {
    std::size_t slot;
    if (static_cast<long long>(heap_.size()) < cap_) {
      slot = heap_.size();
      store_.resize((slot + 1) * static_cast<std::size_t>(width_));
      heap_.push_back(Entry{key, row, slot});
    } else {
      std::pop_heap(heap_.begin(), heap_.end(), less);
      slot = heap_.back().slot;
      heap_.back() = Entry{key, row, slot};
    }
    std::push_heap(heap_.begin(), heap_.end(), less);
    return store_.data() + slot * static_cast<std::size_t>(width_);
  }
  struct Entry {
    std::uint64_t key;
    long long row;
    std::size_t slot;
  };
  // The rows kept, in the order of their keys.
  std::vector<Entry> in_order() const {
    std::vector<Entry> e = heap_;
    std::sort(e.begin(), e.end(), less);
    return e;
  }
  const double* values(const Entry& e) const { return store_.data() + e.slot * static_cast<std::size_t>(width_); }

 private:
  static bool less(const Entry& a, const Entry& b) { return a.key < b.key; }
  long long cap_;
  int width_;
  std::vector<Entry> heap_;
  std::vector<double> store_;
};

// Rows of the data file a low-rank fit reads at a time.
constexpr std::size_t kReadRows = 65536;

// What identifies the data file between the passes of a low-rank fit that
// reads it more than once: the file (device, inode), its size and its
// modification time.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {0, 0};
  bool regular = false;
};

FileStamp stamp_of(const std::string& path);

// The error of a data file that changed between two readings.
CsvError file_changed(const std::string& path, const std::string& what);

// The data file read again must be the file of the first pass, unchanged;
// otherwise the fit or the output would mix two files' rows.
void check_same_file(const std::string& path, const FileStamp& first, const FileStamp& now);

// The data file and how its rows are read, for the passes after the first.
struct DataFile {
  const FitArgs& a;
  const Columns& c;
  char delim;
  FileStamp first;
  std::string header_text;
  long long rows = 0;  // the rows the first pass read
};

// Another pass over the data file: the file of the first pass, unchanged
// and row for row, read a block of rows at a time; each block goes to
// `block` with the table of the rows the fit uses and their indices in it.
void read_again(const DataFile& f,
                const std::function<void(const CsvTable&, const CsvTable&, const std::vector<int>&)>& block);

// Observations gathered for a pass of the C++ interface, a number of rows
// at a time that is a multiple of the fit's block (kFoldRows for the
// figures of -o, one block for the fold), so that the blocks of the pass
// fall on the rows where a fit of every row at once puts them (the same
// numbers, bit for bit).
constexpr int kFoldRows = 16 * tessvar::kDefaultBlock;

class RowBuffer {
 public:
  RowBuffer(const Columns& c, bool weighted, int capacity)
      : c_(c),
        cap_(capacity),
        x_(capacity, static_cast<int>(c.x.size())),
        cov_(c.cov.empty() ? 0 : capacity, static_cast<int>(c.cov.size())),
        y_(capacity),
        w_(weighted ? capacity : 0) {}
  int size() const { return m_; }
  bool full() const { return m_ == cap_; }
  void clear() { m_ = 0; }
  // Row i of a table of kept rows.
  void push(const CsvTable& kept, int i) {
    for (std::size_t j = 0; j < c_.x.size(); ++j) x_(m_, static_cast<int>(j)) = kept.number(i, c_.x[j]);
    for (std::size_t j = 0; j < c_.cov.size(); ++j) cov_(m_, static_cast<int>(j)) = kept.number(i, c_.cov[j]);
    y_[m_] = kept.number(i, c_.y);
    if (!w_.empty()) w_[m_] = kept.number(i, c_.weights);
    ++m_;
  }
  tessvar::MatrixView points() const { return tessvar::MatrixView(x_.data(), m_, x_.cols(), cap_); }
  tessvar::MatrixView covariates() const {
    return cov_.cols() ? tessvar::MatrixView(cov_.data(), m_, cov_.cols(), cap_) : tessvar::MatrixView();
  }
  tessvar::VectorView response() const { return tessvar::VectorView(y_.data(), m_); }
  tessvar::VectorView weights() const { return w_.empty() ? tessvar::VectorView() : tessvar::VectorView(w_.data(), m_); }
  double y(int i) const { return y_[i]; }
  double w(int i) const { return w_[i]; }

 private:
  const Columns& c_;
  int cap_;
  tessvar::Matrix x_, cov_;
  std::vector<double> y_, w_;
  int m_ = 0;
};

// The figures -o writes for rows of a low-rank fit, as a fit of every row
// at once gives them: with the hat factor, fitted values, hat values and
// standard errors from the hat pass (the hat value of a weighted row is
// w_i times its row's, its standard error sqrt(sigma2 h_i / w_i)); without,
// the fitted values alone; on `threads` threads (0: by the size), the same
// bits on any number.
tessvar::RowFigures row_figures(const tessvar::LowRankFit& fit, tessvar::MatrixView pts, tessvar::MatrixView cov,
                                tessvar::VectorView w, const tessvar::Progress& progress, int threads);

// The fold of a data file's rows by ranges (tessvar::pass_ranges), on worker
// threads that each take the next range, read its rows from the byte where
// its first block begins (block_starts, of the first pass) and fold them
// block by block into a compression of its own; the compressions are
// combined in range order, as fit_tps_lowrank combines its ranges'.  The
// workers start on construction; result() waits for them.
class FoldRanges {
 public:
  FoldRanges(const DataFile& f, const CsvTable& head, const tessvar::KnotBasis& basis, int ncov, bool weighted,
             int block, std::vector<long long> ranges, const std::vector<std::pair<long long, int>>& block_starts)
      : f_(f), head_(head), basis_(basis), ncov_(ncov), weighted_(weighted), block_(block),
        ranges_(std::move(ranges)), starts_(block_starts) {
    const int nranges = static_cast<int>(ranges_.size()) - 1;
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const int workers = std::max(1, std::min({nranges, hw, kFoldWorkers}));
    running_ = workers;
    for (int w = 0; w < workers; ++w) pool_.emplace_back([this] { work(); });
  }
  ~FoldRanges() {
    stop_ = true;
    join();
  }
  FoldRanges(const FoldRanges&) = delete;
  FoldRanges& operator=(const FoldRanges&) = delete;

  long long folded() const { return folded_.load(); }
  // The compression of every row, once the workers are done (reporting
  // their progress meanwhile); the first error of a worker is thrown.
  tessvar::Compression result(Progress& progress, long long n) {
    while (running_ > 0) {
      progress.rows("folding rows", folded_.load(), n);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    join();
    if (error_) std::rethrow_exception(error_);
    return comp_;
  }

 private:
  // Workers at most: the ranges are a fixed partition, so fewer workers
  // give the same triangle; each holds a file reader, a block of the
  // design (block by K + ncov + 1 numbers) and OpenBLAS's buffer of its
  // thread, some 30 MiB at 400 knots, and a count that does not grow with
  // the rows keeps the memory of a fit flat in n.
  static constexpr int kFoldWorkers = 4;
  // Rows a worker reads at a time.
  static constexpr std::size_t kWorkerRows = 1024;

  void join() {
    for (std::thread& t : pool_)
      if (t.joinable()) t.join();
  }

  // Folds the next range not taken, until none is left or a worker fails.
  void work();

  const DataFile& f_;
  const CsvTable& head_;
  const tessvar::KnotBasis& basis_;
  int ncov_;
  bool weighted_;
  int block_;
  std::vector<long long> ranges_;
  const std::vector<std::pair<long long, int>>& starts_;
  std::vector<std::thread> pool_;
  std::atomic<int> next_range_{0}, running_{0};
  std::atomic<long long> folded_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<int, tessvar::Compression> done_;
  int combined_ = 0;
  tessvar::Compression comp_;
  std::exception_ptr error_;
};

// A weight of a low-rank fit's data, finite and > 0, else an error naming
// its cell (the fit folds the rows in blocks, whose row numbers would not
// name it).
double weight(const CsvTable& t, int i, int col);

// The progress of an interface pass over the rows from `base` on, of
// `total` in all.
tessvar::Progress pass_progress(Progress& progress, long long base, long long total);

}  // namespace tessvar_cli

#endif
