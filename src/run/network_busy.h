// WWIV's busy files. A network program of the family (NETWORK, network1,
// network2, network3) marks itself running with NetDir + "<program>.bsy":
// made when it starts, removed when it ends, stale once 24 hours old. KELP
// starts no network program, and takes no file that one writes, while such
// a mark is fresh; it waits as it waits for the run lock, then stops.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/dos.h"
#include "run/run.h"

namespace kelp {

// Thrown when a network program kept running through the whole wait; the
// run stops as one that found the run lock held. `file` is the busy file's
// name as it is spelled in NetDir.
class NetworkBusy : public std::runtime_error {
 public:
  explicit NetworkBusy(std::string file) : std::runtime_error("network busy"), file_(std::move(file)) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

// How long a run waits for another run on the same BBS, or for a network
// program, to end: KELP_LOCK_WAIT seconds, 300 when unset or not a number.
int LockWaitSeconds(Dos& dos);

// The name of the first fresh busy file in NetDir (any "*.bsy" in any
// letter case, younger than 24 hours), in byte order of names; nullopt
// when there is none. A NetDir that cannot be read has none: the run's own
// file operations report what is wrong with it.
std::optional<std::string> FreshBusyFile(Run& run);

// Waits while a fresh busy file is in NetDir, polling once a second, up to
// `waitSeconds` after `since` (when the run's wait began); then throws
// NetworkBusy.
void WaitForNetworkPrograms(Run& run, int waitSeconds, const LocalTime& since);
// The same for LockWaitSeconds from now: what U calls before it takes
// LOCAL.NET.
void WaitForNetworkPrograms(Run& run);

// How a network program's command line ended.
enum class ProgramEnd {
  kNotFound,  // not on PATH
  kFailed,    // a status other than 0, or a signal
  kDone,
};

// Runs the command line of a network program (RunCommandLine), without
// waiting for the others: the transfer program's. A program not found is
// logged ("NETWORK not found on PATH", once a run) and leaves the run's
// work undone; one that failed is logged each time ("NETWORK ended with
// status 2", "NETWORK ended by signal 9") and left to the caller to judge,
// since a call is judged by its send file.
ProgramEnd RunProgramLine(Run& run, std::string_view line);
// The same once no other network program is running; a failure leaves the
// run's work undone too. False when the program was not found.
bool RunNetworkProgram(Run& run, std::string_view line);

}  // namespace kelp
