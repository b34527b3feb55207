// An in-memory DOS for tests (and, later, for dry runs): a host tree of
// directories and files, a captured console, a settable clock and keyboard,
// recorded child programs and a log of every operation.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/dos.h"

namespace kelp {

class MemoryDos : public Dos {
 public:
  // What a child program sees and does; returns false when the program is
  // "not found". The default handler runs every program and does nothing.
  using ProgramHandler = std::function<bool(
      MemoryDos& dos, const std::vector<std::string>& argv,
      const std::vector<std::pair<std::string, std::string>>& env)>;

  // An empty tree holding "/" and the current directory "/cwd".
  MemoryDos();

  // --- Seeding and inspection, by host path ("/tarn/SYSPATHS.CFG"). ---
  // Relative host paths are taken from the current directory.
  void SetCurrentDir(const std::string& hostDir);  // created when missing
  const std::string& CurrentDir() const { return cwd_; }
  void AddDir(const std::string& hostDir);  // parents created too
  void SetFile(const std::string& hostPath, std::string bytes);  // parents created
  std::optional<std::string> GetFile(const std::string& hostPath) const;
  bool HasFile(const std::string& hostPath) const { return GetFile(hostPath).has_value(); }
  void RemoveFile(const std::string& hostPath);
  // Whether the file at a host path may run as a program: every file may,
  // unless this says otherwise.
  void SetExecutable(const std::string& hostPath, bool executable);
  // A file's time of last change: the clock's when it was created or last
  // written (SetFile included), or what SetFileTime gave it since.
  void SetFileTime(const std::string& hostPath, const LocalTime& t);
  // What the process may do with a file or directory of the tree, as a
  // host's permissions would let it (kReadWrite unless set). A file it may
  // only read opens for reading and refuses changes, as the host opens it;
  // one it may not read is "Permission denied" on any open. A directory it
  // may only read refuses files created, renamed or deleted in it.
  enum class Access { kReadWrite, kReadOnly, kNone };
  void SetAccess(const std::string& hostPath, Access access);
  // Whether Link makes a second name of a file (the default), or returns
  // false as a host whose file system has no links does.
  void SetLinks(bool allowed) { linksAllowed_ = allowed; }
  // Host paths of all files, sorted.
  std::vector<std::string> Files() const;
  // Host paths of all directories ("/" among them), sorted.
  std::vector<std::string> Dirs() const { return {dirs_.begin(), dirs_.end()}; }
  void SetEnv(const std::string& name, const std::string& value);
  void UnsetEnv(const std::string& name);

  // Everything printed so far; ClearConsole forgets it.
  const std::string& Console() const { return console_; }
  void ClearConsole() { console_.clear(); }
  // Everything written to standard error so far.
  const std::string& Errors() const { return errors_; }
  int ClearScreenCount() const { return clears_; }

  void SetNow(const LocalTime& t) { now_ = t; }
  const LocalTime& NowValue() const { return now_; }
  // Makes the console a terminal (keys can wait, the screen is cleared).
  void SetTerminal(bool input, bool output) { inputTty_ = input; outputTty_ = output; }
  // Queues keystrokes; with `afterMs`, they arrive once that much time has
  // passed (in Sleep, and in WaitKey, which lets time pass until a key
  // arrives or its bound is over).
  void PushKeys(int count, int afterMs = 0);

  void OnProgram(ProgramHandler handler) { handler_ = std::move(handler); }
  // What LastProgramStatus gives for the programs run from now on (a
  // handler may set it for the program it runs).
  void SetProgramStatus(int status) { programStatus_ = status; }
  // The same for LastProgramSignal; a signal other than 0 makes the status
  // 1, as on the host.
  void SetProgramSignal(int signal) { programSignal_ = signal; }
  // Every program run, as its argv, in order.
  const std::vector<std::vector<std::string>>& ProgramsRun() const { return programs_; }
  // One line per operation: "open <host>", "read <host>", "write <host>",
  // "truncate <host>", "delete <host>", "rename <host> <host>", "link <host> <host>",
  // "run <argv joined by blanks>", "sleep <ms>", "lock <host>".
  const std::vector<std::string>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  int OpenFileCount() const { return static_cast<int>(open_.size()); }
  // The host's descriptor limit (1024 unless set): the standard streams take
  // three, each open file and held lock one, and an open or lock beyond it
  // fails as on a host that ran out of descriptors.
  void SetOpenFileLimit(int64_t n) { openLimit_ = n; }
  // Total milliseconds slept, or waited for a key, so far.
  int64_t SleptMs() const { return slept_; }

  // --- Dos. ---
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
  void Print(std::string_view text) override;
  void Flush() override {}
  void PrintError(std::string_view line) override;
  std::string HostPathOf(std::string_view path) override;
  void ClearScreen() override;
  bool TakeKey() override;
  bool WaitKey(int milliseconds) override;
  bool InputIsTerminal() override { return inputTty_; }
  bool OutputIsTerminal() override { return outputTty_; }
  uint64_t FreeMemory() override { return 412 * 1024; }
  int64_t OpenFileLimit() override { return openLimit_; }
  LocalTime Now() override { return now_; }
  int UtcOffsetAt(int64_t) override { return now_.utcOffsetSeconds; }  // one offset all year
  void Sleep(int milliseconds) override;
  std::optional<std::string> GetEnv(std::string_view name) override;
  int LastProgramStatus() override { return programs_.empty() ? 0 : programSignal_ != 0 ? 1 : programStatus_; }
  int LastProgramSignal() override { return programs_.empty() ? 0 : programSignal_; }
  ProgramOutcome RunProgram(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& env) override;
  // Looks on the PATH of SetEnv (host directories of the tree) by the
  // host's rule (FindProgramFile); the programs that RunProgram runs are
  // OnProgram's to choose.
  std::optional<std::string> FindProgram(std::string_view name) override;
  void ShowProgress(std::string_view text) override;
  std::unique_ptr<DosLock> Lock(std::string_view path, int waitSeconds) override;
  std::optional<bool> LockHeld(std::string_view path) override;
  // Makes standard error a terminal: progress lines are then recorded.
  void SetErrorTerminal(bool tty) { errorTty_ = tty; }
  // Every progress line shown, in order.
  const std::vector<std::string>& Progress() const { return progress_; }

 private:
  class HeldLock;
  class MemoryFile;
  std::string Absolute(const std::string& hostPath) const;
  // Lets time pass on the clock, as Sleep does, without a log line.
  void PassTime(int64_t milliseconds);
  // Resolves a DOS path to an absolute host path in the tree (see
  // dos_path.h); `exists` tells whether an entry (file or directory) is there.
  std::string ResolveHost(std::string_view dosPath, bool* exists);
  // Names of the direct entries of a host directory, sorted; nullopt when
  // it is not a directory of the tree.
  std::optional<std::vector<std::string>> ListDir(const std::string& hostDir) const;
  // host path -> bytes; directories as a set of host paths.
  std::map<std::string, std::shared_ptr<std::string>> files_;
  // host path -> time of last change, for every file of files_.
  std::map<std::string, LocalTime> times_;
  // host path -> what SetAccess gave it (files and directories).
  std::map<std::string, Access> access_;
  Access AccessOf(const std::string& host) const;
  // Throws "Permission denied" when `dir` refuses changes to its entries.
  void CheckDirWritable(const std::string& dir, const char* site) const;
  // The file at `host` was changed now, if `bytes` are still its bytes.
  void Touch(const std::string& host, const std::shared_ptr<std::string>& bytes);
  // Links share the bytes of files_: a file with more than one name is
  // touched under each (its time is the file's, not the name's).
  bool linksAllowed_ = true;
  bool anyLinks_ = false;
  std::set<std::string> dirs_;
  // The open files, so that a Rename can point them at the file's new name.
  std::set<MemoryFile*> open_;
  std::string cwd_ = "/cwd";
  std::map<std::string, std::string> env_;
  std::string console_;
  std::string errors_;
  int clears_ = 0;
  LocalTime now_;
  bool inputTty_ = false, outputTty_ = false, errorTty_ = false;
  std::vector<std::string> progress_;
  std::vector<std::pair<int64_t, int>> keys_;  // (available after slept ms, count)
  int64_t slept_ = 0;
  int sleepCarryMs_ = 0;  // slept milliseconds not yet a whole hundredth
  ProgramHandler handler_;
  int programStatus_ = 0;
  int programSignal_ = 0;
  std::vector<std::vector<std::string>> programs_;
  std::vector<std::string> log_;
  std::set<std::string> locks_;
  std::set<std::string> notExecutable_;  // host paths, see SetExecutable
  int64_t openLimit_ = 1024;
  // Throws when no descriptor is left for one more open file or lock.
  void TakeDescriptor(const std::string& host) const;
  std::function<void()> betweenSteps_;  // see Dos::WatchSteps
};

}  // namespace kelp
