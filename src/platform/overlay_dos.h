// OverlayDos: a copy-on-write view of another Dos, for a run that must leave
// the disk as it found it. Reads fall through to the Dos underneath;
// creates, writes, truncates, deletes and renames are held in memory, a
// written file as its bytes underneath plus the extents written and a size
// (a large file costs only what is written to it). Child programs are
// recorded, not run, and end with status 0. The console, clock and
// environment are those underneath.
//
// The run lock: a lock file that is there is locked for real (a busy BBS
// stays busy); one that is not is held as a new empty file, without a lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dos_path.h"
#include "platform/dos.h"

namespace kelp {

// A Dos of its own rather than a ForwardingDos: every operation of the
// seam is written out here, so that one added to the seam later cannot
// reach the disk by passing through unseen.
class OverlayDos : public Dos {
 public:
  explicit OverlayDos(Dos& inner);
  ~OverlayDos() override;
  OverlayDos(const OverlayDos&) = delete;
  OverlayDos& operator=(const OverlayDos&) = delete;

  // From the start, `path` holds the bytes of the existing file `source`
  // (read through, never written), in place of any file there.
  void Present(std::string_view path, std::string_view source);

  // A file whose bytes or name differ from the start, or that is gone.
  struct FileChange {
    std::string path;                     // host path
    std::optional<int64_t> before, after;  // sizes; nullopt: no file
    // The ranges (position from 1, length) below both sizes whose bytes
    // differ from the start's, in order and apart.
    std::vector<std::pair<int64_t, int64_t>> differs;
    std::string renamedFrom;  // the host path it had at the start or was made under, when another
    std::string linkedFrom;   // the name it was given as a second name of, when it was
    bool created = false;     // made by the run (under any name since)
    bool truncated = false;   // cut below its size at some time
  };
  // Sorted by path.
  std::vector<FileChange> Changes();

  // The bytes held in memory for the files written, whatever their size.
  int64_t HeldBytes() const;

  struct ProgramRun {
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
  };
  // Every program that would have run, in order.
  const std::vector<ProgramRun>& ProgramsRun() const { return programs_; }

  std::unique_ptr<File> Open(std::string_view path, OpenMode mode) override;
  std::optional<int64_t> FileSize(std::string_view path) override;
  void Delete(std::string_view path) override;
  void Rename(std::string_view from, std::string_view to) override;
  // Both names hold one held file; the disk gets no link.
  bool Link(std::string_view from, std::string_view to) override;
  bool SameFile(std::string_view a, std::string_view b) override;
  void WatchSteps(std::function<void()> between) override { between_ = std::move(between); }
  std::optional<std::vector<std::string>> ListNames(std::string_view dir) override;
  std::optional<LocalTime> FileTime(std::string_view path) override;
  std::optional<bool> WriteAccess(std::string_view path) override;
  std::string HostPathOf(std::string_view path) override;
  std::unique_ptr<DosLock> Lock(std::string_view path, int waitSeconds) override;
  std::optional<bool> LockHeld(std::string_view path) override;
  ProgramOutcome RunProgram(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& env) override;
  int LastProgramStatus() override { return 0; }
  int LastProgramSignal() override { return 0; }

  // What only looks, and the console, clock and environment: those
  // underneath.
  int64_t OpenFileLimit() override { return inner_.OpenFileLimit(); }
  std::optional<std::string> FindProgram(std::string_view name) override { return inner_.FindProgram(name); }
  std::optional<std::string> GetEnv(std::string_view name) override { return inner_.GetEnv(name); }
  uint64_t FreeMemory() override { return inner_.FreeMemory(); }
  void Print(std::string_view text) override { inner_.Print(text); }
  void Flush() override { inner_.Flush(); }
  void PrintError(std::string_view line) override { inner_.PrintError(line); }
  void ClearScreen() override { inner_.ClearScreen(); }
  void ShowProgress(std::string_view text) override { inner_.ShowProgress(text); }
  bool TakeKey() override { return inner_.TakeKey(); }
  bool WaitKey(int milliseconds) override { return inner_.WaitKey(milliseconds); }
  bool InputIsTerminal() override { return inner_.InputIsTerminal(); }
  bool OutputIsTerminal() override { return inner_.OutputIsTerminal(); }
  LocalTime Now() override { return inner_.Now(); }
  int UtcOffsetAt(int64_t unixSeconds) override { return inner_.UtcOffsetAt(unixSeconds); }
  void Sleep(int ms) override { inner_.Sleep(ms); }

  struct Content;

 private:
  class OverlayFile;
  class HeldLock;
  friend class OverlayFile;
  // A directory as the view has it: what the Dos underneath listed, and
  // that with the held changes, for lookups.
  struct DirView {
    std::set<std::string> inner;
    DosDirectory view;
  };

  ResolvedPath Resolve(std::string_view path);
  DirView* View(const std::string& dir);
  DirView* Relist(const std::string& dir);
  // The file at `host` in the view, taken over from underneath on first
  // use; nullptr for a directory.
  std::shared_ptr<Content> FileAt(const std::string& host);
  bool InnerHas(const std::string& host);
  void Place(const std::string& host, std::shared_ptr<Content> c);
  void Remove(const std::string& host);
  // One more descriptor, as the host would take it, or "Path/File access error".
  void TakeDescriptor(const std::string& host, const char* site) const;
  // Whether files may be made, renamed and deleted in host's directory.
  bool DirWritable(const std::string& host);
  void Between(int& steps);

  Dos& inner_;
  std::map<std::string, std::shared_ptr<Content>> nodes_;  // files of the view that the overlay holds
  std::set<std::string> hidden_;  // files underneath that the view no longer has
  std::set<std::string> touched_;  // every path created, changed, removed or renamed
  std::map<std::string, std::pair<std::string, int64_t>> presented_;  // path -> (source, size)
  std::map<std::string, std::unique_ptr<DirView>> dirs_;  // nullptr: no directory
  std::map<std::string, int> heldLocks_;
  std::map<std::string, std::pair<std::string, std::shared_ptr<Content>>> linked_;  // second name -> first
  std::vector<ProgramRun> programs_;
  std::function<void()> between_;
  int64_t open_ = 0;
  int64_t locks_ = 0;
};

}  // namespace kelp
