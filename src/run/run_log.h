// RunLog: one line appended to KELP.LOG in the current directory, the first
// line of each run preceded by its header "*MM-DD-YYYY HH:MM:SS".
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos.h"
#include "run/run.h"

namespace kelp {

// The log, in the current directory.
inline constexpr const char* kRunLogFile = "KELP.LOG";

// Appends `text` + CR LF, starting at the first Ctrl-Z within the file's
// last 128 bytes (or at its end). The file is opened and closed per line.
void RunLog(Run& run, std::string_view text);
// The same for each line in turn, written to the file at once.
void RunLog(Run& run, const std::vector<std::string>& lines);

// What RunLog(run, lines) would do to `log` (KELP.LOG, open), as a cut and
// an append, for a batch that lands the lines: the file keeps its first
// `keep` bytes (all of them but where an end-of-file mark is written over)
// and gets `append` after them. Nothing is written; the header is counted
// as written once the caller has landed `append`.
struct LogLines {
  int64_t keep = 0;
  std::string append;
};
LogLines LinesToLog(Run& run, DosFile& log, const std::vector<std::string>& lines);
// The same for lines that `each` gives, calling its argument with every
// line in turn; it is called twice (to measure, then to take them), so
// that tens of thousands of lines are never held but as the text.
using LineSource = std::function<void(const std::function<void(std::string_view)>&)>;
LogLines LinesToLog(Run& run, DosFile& log, const LineSource& each);

}  // namespace kelp
