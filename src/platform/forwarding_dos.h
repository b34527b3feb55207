// ForwardingDos: a Dos that passes every call to another. The wrappers
// (NamingDos, FaultyDos) derive from it and override only what they add.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos.h"

namespace kelp {

// Keeps a reference to a second Dos and answers by making the same call there, with arguments and
// results unchanged and exceptions let through. Used alone it changes nothing, and a derived
// wrapper alters one call by overriding it and then goes on to inner_ when the real work should
// still happen. State such as open files, locks and the clock stays with the wrapped object, so
// several wrappers can be stacked over one Dos.
class ForwardingDos : public Dos {
 public:
  // The wrapped Dos is referenced, not owned, so it must outlive this object.
  explicit ForwardingDos(Dos& inner) : inner_(inner) {}

  // The File that comes back is the inner layer's own. Its reads and writes do not pass through
  // the wrapper, so one that must see them wraps the File as well, as FaultyDos does.
  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override { return inner_.Open(path, mode); }
  std::optional<int64_t> FileSize(std::string_view path) override { return inner_.FileSize(path); }
  void Delete(std::string_view path) override { inner_.Delete(path); }
  void Rename(std::string_view from, std::string_view to) override { inner_.Rename(from, to); }
  bool Link(std::string_view from, std::string_view to) override { return inner_.Link(from, to); }
  bool SameFile(std::string_view a, std::string_view b) override { return inner_.SameFile(a, b); }
  // The watcher goes to the inner layer. A wrapper that has set its own watcher there must
  // override this, or the caller's function would take the place of its own.
  void WatchSteps(std::function<void()> between) override { inner_.WatchSteps(std::move(between)); }
  std::optional<std::vector<std::string>> ListNames(std::string_view dir) override { return inner_.ListNames(dir); }
  std::optional<LocalTime> FileTime(std::string_view path) override { return inner_.FileTime(path); }
  std::optional<bool> WriteAccess(std::string_view path) override { return inner_.WriteAccess(path); }
  void Print(std::string_view text) override { inner_.Print(text); }
  void Flush() override { inner_.Flush(); }
  void PrintError(std::string_view line) override { inner_.PrintError(line); }
  std::string HostPathOf(std::string_view path) override { return inner_.HostPathOf(path); }
  void ClearScreen() override { inner_.ClearScreen(); }
  bool TakeKey() override { return inner_.TakeKey(); }
  bool WaitKey(int milliseconds) override { return inner_.WaitKey(milliseconds); }
  bool InputIsTerminal() override { return inner_.InputIsTerminal(); }
  bool OutputIsTerminal() override { return inner_.OutputIsTerminal(); }
  uint64_t FreeMemory() override { return inner_.FreeMemory(); }
  int64_t OpenFileLimit() override { return inner_.OpenFileLimit(); }
  LocalTime Now() override { return inner_.Now(); }
  int UtcOffsetAt(int64_t unixSeconds) override { return inner_.UtcOffsetAt(unixSeconds); }
  void Sleep(int ms) override { inner_.Sleep(ms); }
  std::optional<std::string> GetEnv(std::string_view name) override { return inner_.GetEnv(name); }
  ProgramOutcome RunProgram(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& env) override {
    return inner_.RunProgram(argv, env);
  }
  int LastProgramStatus() override { return inner_.LastProgramStatus(); }
  int LastProgramSignal() override { return inner_.LastProgramSignal(); }
  std::optional<std::string> FindProgram(std::string_view name) override { return inner_.FindProgram(name); }
  void ShowProgress(std::string_view text) override { inner_.ShowProgress(text); }
  std::unique_ptr<DosLock> Lock(std::string_view path, int waitSeconds) override {
    return inner_.Lock(path, waitSeconds);
  }
  std::optional<bool> LockHeld(std::string_view path) override { return inner_.LockHeld(path); }

 protected:
  // Calls made through this reference skip the wrapper's overrides, which is how an override
  // reaches the real operation without calling itself.
  Dos& inner_;
};

}  // namespace kelp
