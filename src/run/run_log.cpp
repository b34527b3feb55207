// RunLog.
#include "run/run_log.h"

#include <algorithm>
#include <string>

#include "run/net_clock.h"

namespace kelp {

void RunLog(Run& run, std::string_view text) {
  DosFile log(run.dos, "KELP.LOG", OpenMode::kReadWrite);
  int64_t size = log.Size();
  int64_t tailLen = std::min<int64_t>(size, 128);
  std::string tail(static_cast<size_t>(tailLen), '\0');
  log.ReadAt(size - tailLen + 1, tail.data(), tail.size());
  size_t eof = tail.find('\x1A');
  int64_t pos = eof == std::string::npos ? size + 1 : size - tailLen + 1 + static_cast<int64_t>(eof);

  std::string out;
  if (!run.logHeaderWritten) {
    LocalTime now = run.dos.Now();
    out = "*" + DateText(now) + " " + TimeText(now) + "\r\n";
  }
  out.append(text);
  out += "\r\n";
  log.WriteAt(pos, out);
  // Text after the end-of-file mark is no longer part of the file.
  if (pos + static_cast<int64_t>(out.size()) - 1 < size) log.Truncate(pos + static_cast<int64_t>(out.size()) - 1);
  run.logHeaderWritten = true;
}

}  // namespace kelp
