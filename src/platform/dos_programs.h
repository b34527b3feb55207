// The process side of the platform seam: its environment, the memory it
// may use, and the child programs it runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelp {

enum class ProgramOutcome {
  kRan,       // the program ran and ended (LastProgramStatus tells how)
  kNotFound,  // no such program: the caller prints "Bad command or file name"
};

class DosPrograms {
 public:
  virtual ~DosPrograms() = default;

  virtual std::optional<std::string> GetEnv(std::string_view name) = 0;
  // Memory available to the program, in bytes.
  virtual uint64_t FreeMemory() = 0;

  // Runs argv[0] with its arguments and waits for it to end. "KELP" in any
  // case runs this very executable; other names are searched on PATH (see
  // FindProgramFile in dos_path.h). `env` adds or replaces variables of the
  // child's environment. Standard output is flushed first. The child starts
  // with the signal mask of this process and the default action for a
  // broken pipe, which this process itself ignores.
  virtual ProgramOutcome RunProgram(
      const std::vector<std::string>& argv,
      const std::vector<std::pair<std::string, std::string>>& env) = 0;
  // The exit status of the program that RunProgram ran last: 0 before
  // any, 1 for one that a signal ended.
  virtual int LastProgramStatus() = 0;
  // The number of the signal that ended that program; 0 when it exited
  // by itself (or before any).
  virtual int LastProgramSignal() = 0;
  // The host file that RunProgram would run for `name`, by the same
  // lookup; nullopt when it would be "not found". Runs nothing.
  virtual std::optional<std::string> FindProgram(std::string_view name) = 0;
};

}  // namespace kelp
