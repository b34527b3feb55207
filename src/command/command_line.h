// The split of the command tail into CommandWord, HomeDir and NetworkMode.
#pragma once

#include <string>
#include <string_view>

#include "run/run.h"

namespace kelp {

struct CommandLine {
  std::string commandWord;  // upper case; empty when the tail has no blank
  std::string homeDir;      // as it stands after the split
  NetworkMode mode = NetworkMode::kWwivNet;
};

// `tail` is everything after the program name (the arguments joined by one
// blank). Leading blanks go, letters a-z are upper-cased, trailing blanks stay.
CommandLine ParseCommandLine(std::string_view tail);

}  // namespace kelp
