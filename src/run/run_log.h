// RunLog: one line appended to KELP.LOG in the current directory, the first
// line of each run preceded by its header "*MM-DD-YYYY HH:MM:SS".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "run/run.h"

namespace kelp {

// Appends `text` + CR LF, starting at the first Ctrl-Z within the file's
// last 128 bytes (or at its end). The file is opened and closed per line.
void RunLog(Run& run, std::string_view text);
// The same for each line in turn, written to the file at once.
void RunLog(Run& run, const std::vector<std::string>& lines);

}  // namespace kelp
