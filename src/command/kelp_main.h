// RunKelp: one whole run of KELP on a given platform layer. main() calls it
// with the POSIX layer, kelptool dry with a copy-on-write overlay of it;
// tests call it in-process with the in-memory one.
#pragma once

#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/dos_net.h"

namespace kelp {

// The longest that "Hit any key to return to system" waits after a fatal
// error: a run that nobody watches ends by itself.
inline constexpr int kWaitKeySeconds = 30;

// `args` are the program's arguments (the program name excluded); the
// command tail is them joined by one blank. Returns the exit status: 0
// done (also after --help), 1 after a fatal error, 2 after the usage texts,
// 3 when the run finished with work left undone (a call that failed, a
// network program not found), 75 when the BBS is busy (another run, or a
// network program).
// `net` is the network seam of the BinkP transport (none: it cannot call
// or answer).
int RunKelp(const std::vector<std::string>& args, Dos& dos, DosNet* net = nullptr);

}  // namespace kelp
