// RunLog.
#include "run/run_log.h"

#include <algorithm>
#include <string>

#include "run/net_clock.h"

namespace kelp {

namespace {

constexpr size_t npos = std::string::npos;
// Appending starts at the first end-of-file mark within this many last bytes.
constexpr int64_t kMarkSearch = 128;

// The end of KELP.LOG as the lines appended so far leave it, in memory, so
// that many lines cost one write. It reads further back only where the
// search for the end-of-file mark reaches.
class LogEnd {
 public:
  explicit LogEnd(DosFile& log) : log_(log), sizeBefore_(log.Size()), size_(sizeBefore_), start_(size_ + 1) {}

  void Append(Run& run, std::string_view text) {
    const int64_t from = size_ - std::min<int64_t>(size_, kMarkSearch) + 1;
    Reach(from);
    const size_t eof = bytes_.find('\x1A', static_cast<size_t>(from - start_));
    // Text after the end-of-file mark is no longer part of the file.
    if (eof != npos) bytes_.resize(eof);
    if (!run.logHeaderWritten) {
      LocalTime now = run.dos.Now();
      bytes_ += "*" + DateText(now) + " " + TimeText(now) + "\r\n";
    }
    bytes_.append(text);
    bytes_ += "\r\n";
    size_ = start_ + static_cast<int64_t>(bytes_.size()) - 1;
    run.logHeaderWritten = true;
  }

  // Room for `n` more bytes of lines, taken once: the lines of a run over
  // tens of thousands of areas would otherwise grow the text by doubling.
  void Reserve(size_t n) { bytes_.reserve(bytes_.size() + kMarkSearch + n + 32); }

  // The lines as a cut and an append (see LinesToLog).
  LogLines AsCutAndAppend() {
    std::string old(static_cast<size_t>(std::max<int64_t>(sizeBefore_ - start_ + 1, 0)), '\0');
    old.resize(log_.ReadAt(start_, old.data(), old.size()));
    size_t same = 0;
    while (same < old.size() && same < bytes_.size() && old[same] == bytes_[same]) ++same;
    // The text moves out, not copied: it may be megabytes.
    bytes_.erase(0, same);
    return LogLines{start_ - 1 + static_cast<int64_t>(same), std::move(bytes_)};
  }

  void Write() {
    if (bytes_.empty()) return;
    log_.WriteAt(start_, bytes_);
    if (size_ < sizeBefore_) log_.Truncate(size_);
  }

 private:
  // Brings the file's bytes from `from` on into memory.
  void Reach(int64_t from) {
    if (from >= start_) return;
    std::string more(static_cast<size_t>(start_ - from), '\0');
    more.resize(log_.ReadAt(from, more.data(), more.size()));
    bytes_.insert(0, more);
    start_ = from;
  }

  DosFile& log_;
  const int64_t sizeBefore_;
  int64_t size_;
  int64_t start_;      // the position of bytes_[0]
  std::string bytes_;  // the file from start_ to its end
};

}  // namespace

void RunLog(Run& run, std::string_view text) {
  DosFile log(run.dos, kRunLogFile, OpenMode::kReadWrite);
  LogEnd end(log);
  end.Append(run, text);
  end.Write();
}

void RunLog(Run& run, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  DosFile log(run.dos, kRunLogFile, OpenMode::kReadWrite);
  LogEnd end(log);
  size_t n = 0;
  for (const std::string& line : lines) n += line.size() + 2;
  end.Reserve(n);
  for (const std::string& line : lines) end.Append(run, line);
  end.Write();
}

LogLines LinesToLog(Run& run, DosFile& log, const std::vector<std::string>& lines) {
  return LinesToLog(run, log, [&lines](const std::function<void(std::string_view)>& take) {
    for (const std::string& line : lines) take(line);
  });
}

LogLines LinesToLog(Run& run, DosFile& log, const LineSource& each) {
  const bool header = run.logHeaderWritten;
  LogEnd end(log);
  size_t n = 0;
  each([&n](std::string_view line) { n += line.size() + 2; });
  end.Reserve(n);
  each([&](std::string_view line) { end.Append(run, line); });
  run.logHeaderWritten = header;
  return end.AsCutAndAppend();
}

}  // namespace kelp
