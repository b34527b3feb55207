// WWIV's busy files: the look into NetDir and the wait.
#include "run/network_busy.h"

#include <algorithm>
#include <cstdlib>

#include "netprog/run_command_line.h"
#include "platform/dos_path.h"
#include "run/net_clock.h"
#include "run/net_files.h"
#include "run/run_log.h"

namespace kelp {
namespace {

// The network programs count a busy file as stale after this long.
constexpr int64_t kStaleSeconds = 24 * 60 * 60;
constexpr int kPollMilliseconds = 1000;

// Seconds since 1970 in UTC, whatever zone the time was read in.
int64_t UtcSeconds(const LocalTime& t) { return NetClockAt(t, -static_cast<int64_t>(t.utcOffsetSeconds)); }

// The length is tested before the substr, whose start would otherwise wrap for a name under four
// characters; a name that is just ".bsy" counts as well.
bool IsBusyName(std::string_view name) {
  return name.size() >= 4 && EqualsIgnoreAsciiCase(name.substr(name.size() - 4), ".bsy");
}

}  // namespace

// An empty value, a negative one or one with trailing text falls back to the default: "90s" gives
// 300, "100000" is cut to 86400, and "0" is kept, which means one look and no wait.
int LockWaitSeconds(Dos& dos) {
  constexpr int kDefaultLockWait = 300;
  std::optional<std::string> v = dos.GetEnv("KELP_LOCK_WAIT");
  if (!v || v->empty()) return kDefaultLockWait;
  char* end = nullptr;
  long n = std::strtol(v->c_str(), &end, 10);
  if (*end != '\0' || n < 0) return kDefaultLockWait;
  // Clamped while still a long, so a huge value, which strtol turns into LONG_MAX, cannot overflow
  // the int.
  return static_cast<int>(std::min<long>(n, 86400));
}

std::optional<std::string> FreshBusyFile(Run& run) {
  Dos& dos = run.dos;
  try {
    std::optional<std::vector<std::string>> names = dos.ListNames(run.host.netDir);
    if (!names) return std::nullopt;
    const int64_t now = UtcSeconds(dos.Now());
    for (const std::string& name : *names) {
      if (!IsBusyName(name)) continue;
      // Gone since the listing, or a directory: no mark.
      std::optional<LocalTime> changed = dos.FileTime(NetFile(run, name));
      // A mark exactly 86400 seconds old is already stale; one dated ahead of the clock has a
      // negative age and counts as fresh.
      if (changed && now - UtcSeconds(*changed) < kStaleSeconds) return name;
    }
  } catch (const DosError&) {
  }
  return std::nullopt;
}

// The deadline runs from `since`, not from this call, so time the caller has already spent waiting
// counts. With `since` at 12:00:00 and 300 seconds, the first look from 12:05:00 on that still
// finds a mark throws. Looking before testing the clock gives even a wait of 0 one look.
void WaitForNetworkPrograms(Run& run, int waitSeconds, const LocalTime& since) {
  const int64_t deadline = UtcSeconds(since) + waitSeconds;
  for (;;) {
    std::optional<std::string> busy = FreshBusyFile(run);
    if (!busy) return;
    if (UtcSeconds(run.dos.Now()) >= deadline) throw NetworkBusy(*busy);
    run.dos.Sleep(kPollMilliseconds);
  }
}

void WaitForNetworkPrograms(Run& run) { WaitForNetworkPrograms(run, LockWaitSeconds(run.dos), run.dos.Now()); }

ProgramEnd RunProgramLine(Run& run, std::string_view line) {
  const std::vector<std::string> argv = SplitCommandLine(line);
  const std::string name = argv.empty() ? std::string() : argv[0];
  const bool found = RunCommandLine(run.dos, line);
  // network3 writes bbsdata.net and the rest afresh.
  ForgetNetFiles(run);
  if (!found) {
    run.workLeftUndone = true;
    // The undone work is flagged at each failed start, while the list of names keeps the log to
    // one line per program.
    if (std::find(run.programsNotFound.begin(), run.programsNotFound.end(), name) == run.programsNotFound.end()) {
      run.programsNotFound.push_back(name);
      RunLog(run, name + " not found on PATH");
    }
    return ProgramEnd::kNotFound;
  }
  // A blank line names no program, so a status or signal read below would not be its own.
  if (argv.empty()) return ProgramEnd::kDone;
  // The signal is asked for first, so a program that a signal ended is logged by that signal and
  // its status is not consulted.
  if (int signal = run.dos.LastProgramSignal(); signal != 0) {
    RunLog(run, name + " ended by signal " + std::to_string(signal));
    return ProgramEnd::kFailed;
  }
  if (int status = run.dos.LastProgramStatus(); status != 0) {
    RunLog(run, name + " ended with status " + std::to_string(status));
    return ProgramEnd::kFailed;
  }
  return ProgramEnd::kDone;
}

// True means that the program was found, not that it succeeded: a failed one shows in
// run.workLeftUndone.
bool RunNetworkProgram(Run& run, std::string_view line) {
  WaitForNetworkPrograms(run);
  const ProgramEnd end = RunProgramLine(run, line);
  if (end == ProgramEnd::kFailed) run.workLeftUndone = true;
  return end != ProgramEnd::kNotFound;
}

}  // namespace kelp
