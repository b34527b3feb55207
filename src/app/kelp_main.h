// RunKelp: one whole run of KELP on a given platform layer. main() calls it
// with the POSIX layer; tests call it in-process with the in-memory one.
#pragma once

#include <string>
#include <vector>

#include "platform/dos.h"

namespace kelp {

// `args` are the program's arguments (the program name excluded); the
// command tail is them joined by one blank. Returns the exit status: 0
// after a normal end and after the usage texts, 1 after a fatal error and
// when the BBS is busy (another run, or a network program).
int RunKelp(const std::vector<std::string>& args, Dos& dos);

}  // namespace kelp
