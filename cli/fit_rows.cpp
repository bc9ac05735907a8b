/*
 * Picks the usable rows out of a CSV data file and feeds them to a fit, reading the file in chunks
 * and more than once. Rows with a missing used cell are dropped or raise an error, and the same
 * filter runs in the later readings and in the fold workers, so their rows line up with the fit's.
 * A later reading is checked against a stamp, header and row count from the first, because a
 * changed file would silently mispair rows and results. Workers compress separate ranges of kept
 * rows and merge them in range order.
 */
#include "fit_rows.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "report.hpp"

namespace tessvar_cli {

// Fills keep with the indexes, within t, of the rows that survive; for a chunk these count from
// the chunk's start, not the file's.
CsvTable kept_rows(const CsvTable& t, const Columns& c, bool omit, std::vector<int>& keep) {
  std::vector<int> cols = c.x;
  cols.insert(cols.end(), c.cov.begin(), c.cov.end());
  cols.insert(cols.end(), c.extra.begin(), c.extra.end());
  cols.push_back(c.y);
  if (c.truth >= 0) cols.push_back(c.truth);
  if (c.weights >= 0) cols.push_back(c.weights);
  // Sorted so that, when rows may not be omitted, the error names the leftmost missing cell of the
  // row.
  std::sort(cols.begin(), cols.end());
  CsvTable r;
  r.source = t.source;
  r.header = t.header;
  r.row_names = t.row_names;
  r.delimiter = t.delimiter;
  r.header_text = t.header_text;
  keep.clear();
  for (int i = 0; i < static_cast<int>(t.rows.size()); ++i) {
    bool missing = false;
    for (int j : cols)
      if (t.missing(i, j)) {
        if (!omit) t.number(i, j);  // throws the error naming the cell
        missing = true;
      }
    if (missing) continue;
    keep.push_back(i);
    r.rows.push_back(t.rows[i]);
    r.lines.push_back(t.lines[i]);
    // offsets may be shorter than rows, unlike lines and texts, which are indexed for each kept
    // row.
    if (i < static_cast<int>(t.offsets.size())) r.offsets.push_back(t.offsets[i]);
    r.texts.push_back(t.texts[i]);
  }
  return r;
}

FileStamp stamp_of(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw CsvError("cannot read '" + path + "': " + std::strerror(errno) + ".");
  FileStamp f;
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.size = st.st_size;
  f.mtime = st.st_mtim;
  f.regular = S_ISREG(st.st_mode);
  return f;
}

CsvError file_changed(const std::string& path, const std::string& what) {
  return CsvError(path + ": the data file changed while the fit ran (" + what +
                  "): the fit reads it more than once and cannot pair its rows with the fit; nothing is written. "
                  "Fit a copy that stays unchanged.");
}

// Identity is compared before size and time, so a replaced file is reported as such even if its
// size differs too.
void check_same_file(const std::string& path, const FileStamp& first, const FileStamp& now) {
  std::string what;
  if (now.dev != first.dev || now.ino != first.ino)
    what = "it is no longer the same file";
  else if (now.size != first.size)
    what = "its size changed from " + std::to_string(first.size) + " to " + std::to_string(now.size) + " bytes";
  else if (now.mtime.tv_sec != first.mtime.tv_sec || now.mtime.tv_nsec != first.mtime.tv_nsec)
    what = "it was modified";
  if (!what.empty()) throw file_changed(path, what);
}

void read_again(const DataFile& f,
                const std::function<void(const CsvTable&, const CsvTable&, const std::vector<int>&)>& block) {
  std::ifstream in;
  open_csv(f.a.data, in);
  // Stamped after opening, and again after the last row, so a change before or during the reading
  // is caught.
  check_same_file(f.a.data, f.first, stamp_of(f.a.data));
  CsvReader reader(in, f.a.data, f.delim);
  if (reader.header().header_text != f.header_text) throw file_changed(f.a.data, "its header differs");
  CsvTable chunk;
  std::vector<int> keep;
  long long r = 0;
  while (reader.read_rows(chunk, kReadRows) > 0) {
    // Counts rows before filtering, so omitted rows count towards f.rows too. The check comes
    // before block runs, which therefore gets no chunk that passes the first reading's count.
    r += static_cast<long long>(chunk.rows.size());
    if (r > f.rows)
      throw file_changed(f.a.data, "a later reading has more than the " + std::to_string(f.rows) +
                                       " rows of the first");
    const CsvTable kept = kept_rows(chunk, f.c, f.a.na == "omit", keep);
    block(chunk, kept, keep);
  }
  if (r != f.rows)
    throw file_changed(f.a.data, "a later reading has " + std::to_string(r) + " rows, the first " +
                                     std::to_string(f.rows));
  check_same_file(f.a.data, f.first, stamp_of(f.a.data));
}

tessvar::RowFigures row_figures(const tessvar::LowRankFit& fit, tessvar::MatrixView pts, tessvar::MatrixView cov,
                                tessvar::VectorView w, const tessvar::Progress& progress, int threads) {
  tessvar::RowFigures r;
  if (fit.hat_factor.empty()) {
    r.fitted = fit.predict(pts, cov, threads);  // the same bits on any number of threads
    return r;
  }
  // On the interface's threads: the hat pass gives the same bits on any number.
  r = fit.hat_pass(pts, cov, tessvar::kDefaultBlock, progress, threads);
  if (!w.empty())
    for (std::size_t i = 0; i < r.hat.size(); ++i) {
      r.hat[i] *= w[i];
      r.se[i] = std::sqrt(fit.sigma2 * std::max(0.0, r.hat[i]) / w[i]);
    }
  return r;
}

double weight(const CsvTable& t, int i, int col) {
  const double w = t.number(i, col);
  // Written as a negation so that NaN is rejected as well.
  if (!(w > 0)) throw CsvError(t.place(i, col) + ": a weight must be greater than 0 (it is " + fmtg(w) + ").");
  return w;
}

tessvar::Progress pass_progress(Progress& progress, long long base, long long total) {
  // progress is held by reference and must outlive the callback. The pass's own total is ignored:
  // with base 1000, done 200 shows as 1200 of total.
  return [&progress, base, total](const char* pass, long long done, long long) {
    progress.rows(pass, base + done, total);
  };
}

void FoldRanges::work() {
  try {
    for (;;) {
      const int r = next_range_++;
      // ranges_ holds boundaries, so {0, 2000, 5000} makes two ranges and r = 2 ends the loop.
      if (r >= static_cast<int>(ranges_.size()) - 1 || stop_) break;
      tessvar::Compression part(basis_, ncov_);
      std::ifstream in;
      open_csv(f_.a.data, in);
      // starts_ is indexed by block: with block_ 1000, a range beginning at row 2000 starts
      // reading at starts_[2].
      const auto& at = starts_[static_cast<std::size_t>(ranges_[r] / block_)];
      CsvReader reader(in, head_, at.first, at.second);
      RowBuffer buf(f_.c, weighted_, block_);
      const auto fold = [&] {
        part.add(buf.points(), buf.covariates(), buf.response(), block_, buf.weights(), tessvar::Progress(), 1);
        folded_ += buf.size();
        buf.clear();
      };
      // Counts kept rows, not file rows, so omitted ones don't use up the range.
      long long left = ranges_[r + 1] - ranges_[r];
      CsvTable chunk;
      std::vector<int> keep;
      while (left > 0 && !stop_) {
        if (reader.read_rows(chunk, kWorkerRows) == 0)
          throw file_changed(f_.a.data, "fewer of its rows are used than in the first reading");
        const CsvTable kept = kept_rows(chunk, f_.c, f_.a.na == "omit", keep);
        // A chunk can run past the range's end; left stops the loop there, as those rows belong to
        // the next range.
        for (int i = 0; i < static_cast<int>(kept.rows.size()) && left > 0; ++i, --left) {
          buf.push(kept, i);
          if (buf.full()) fold();
        }
      }
      if (buf.size() > 0) fold();
      // Combined in range order: the first range is the compression's
      // start, each next one folded into it.
      std::lock_guard<std::mutex> lock(mutex_);
      done_.emplace(r, std::move(part));
      // If range 1 finishes before range 0, it waits in done_ until 0 arrives, then both are
      // merged. The fixed order keeps thread timing from affecting the floating-point result.
      // After a stop a part may be incomplete, so comp_ counts only when error_ is empty.
      for (auto it = done_.find(combined_); it != done_.end(); it = done_.find(combined_)) {
        if (combined_ == 0)
          comp_ = std::move(it->second);
        else
          comp_.combine(it->second);
        done_.erase(it);
        ++combined_;
      }
    }
  } catch (...) {
    // An exception leaving a thread's function would end the program, so the first one is stored
    // and stop_ makes the other workers quit.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!error_) error_ = std::current_exception();
    stop_ = true;
  }
  // Reached after success and failure alike, and after error_ has been set.
  --running_;
}

}  // namespace tessvar_cli
