// RunCommandLine: one command line run as a child program, without a shell,
// waited for; how it ended is the Dos's LastProgramStatus.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos.h"

namespace kelp {

// Splits a command line at blanks (several blanks separate like one; no
// argument is empty). A NUL byte ends the argument it stands in: the rest
// of it, up to the next blank, is dropped.
std::vector<std::string> SplitCommandLine(std::string_view line);

// Runs the line and waits for it. A program that cannot be found prints
// "Bad command or file name" and the run goes on; false then. `env` adds
// variables to the child's environment.
bool RunCommandLine(Dos& dos, std::string_view line,
                    const std::vector<std::pair<std::string, std::string>>& env = {});

}  // namespace kelp
