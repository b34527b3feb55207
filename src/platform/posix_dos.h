// The real host: POSIX files, the terminal, the local clock, PATH search and
// child programs. Its code is in platform/posix/, one file for each part of
// the seam, the only code in KELP that includes host headers.
#pragma once

#include <string>

#include "platform/dos.h"

namespace kelp {

class PosixDos : public Dos {
 public:
  PosixDos();
  ~PosixDos() override;
  // One host console: not to be copied.
  PosixDos(const PosixDos&) = delete;
  PosixDos& operator=(const PosixDos&) = delete;

  // Files and directories (posix/files.cpp; the run lock: posix/lock.cpp).
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override;
  std::optional<int64_t> FileSize(std::string_view path) override;
  void Delete(std::string_view path) override;
  void Rename(std::string_view from, std::string_view to) override;
  bool Link(std::string_view from, std::string_view to) override;
  bool SameFile(std::string_view a, std::string_view b) override;
  void WatchSteps(std::function<void()> between) override;
  std::optional<std::vector<std::string>> ListNames(std::string_view dir) override;
  std::optional<LocalTime> FileTime(std::string_view path) override;
  std::optional<bool> WriteAccess(std::string_view path) override;
  int64_t OpenFileLimit() override;
  std::string HostPathOf(std::string_view path) override;
  std::unique_ptr<DosLock> Lock(std::string_view path, int waitSeconds) override;
  std::optional<bool> LockHeld(std::string_view path) override;

  // Console (posix/console.cpp).
  void Print(std::string_view text) override;
  void Flush() override;
  void PrintError(std::string_view line) override;
  void ClearScreen() override;
  bool TakeKey() override;
  bool WaitKey(int milliseconds) override;
  bool InputIsTerminal() override;
  bool OutputIsTerminal() override;
  void ShowProgress(std::string_view text) override;

  // Clock (posix/clock.cpp).
  LocalTime Now() override;
  int UtcOffsetAt(int64_t unixSeconds) override;
  void Sleep(int milliseconds) override;

  // The process and its child programs (posix/programs.cpp).
  std::optional<std::string> GetEnv(std::string_view name) override;
  uint64_t FreeMemory() override;
  ProgramOutcome RunProgram(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& env) override;
  int LastProgramStatus() override;
  int LastProgramSignal() override;
  std::optional<std::string> FindProgram(std::string_view name) override;

 private:
  // What the parts share: see posix/host.h.
  struct Impl;
  // A raw pointer is not freed automatically, and copying it would leave two objects with one
  // Impl, which the deleted copy operations rule out.
  Impl* impl_;
};

}  // namespace kelp
