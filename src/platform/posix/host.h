// What the parts of the POSIX host share: the host paths a run has looked
// up, the console's waiting bytes, the clock's zone, the run lock handed to
// a child, and PosixDos's state. Only the files of platform/posix/ include
// it; the rest of KELP sees PosixDos alone.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos_path.h"
#include "platform/posix_dos.h"

namespace kelp::posix {

// --- Host paths (paths.cpp). ---

[[noreturn]] void ThrowErrno(int err, const char* site, const std::string& path);

std::optional<std::string> HostEnv(std::string_view name);

// "" (the current directory, as a resolved path gives it) is ".".
std::string HostDirName(const std::string& dir);

// The host directory's status, or nullopt when it is not an existing
// directory. A directory that exists but may not be searched is
// "Permission denied", not a missing path.
std::optional<struct stat> StatHostDir(const std::string& hostDir);

// The entry names of a host directory in byte order, or nullopt when it is
// not an existing directory. A directory that exists but may not be read is
// "Permission denied", not a missing path.
std::optional<std::vector<std::string>> ListHostDir(const std::string& hostDir);

std::string ParentOf(const std::string& hostPath);
std::string BaseName(const std::string& hostPath);

// DOS paths to host paths. Looking a name up without regard to case needs
// every entry of its directory, so the listings read are kept: a run lists
// each directory once. The run's own creates, deletes and renames update
// them in place. A child program may change anything, so they are forgotten
// after one; a file that vanished under a kept listing makes the caller
// forget them and look again.
class HostPaths {
 public:
  // `st`, when given, gets the entry's status if the lookup read it.
  // `opening`: the caller opens the result at once and looks again when the
  // entry turns out to be there after all, or gone.
  ResolvedPath Resolve(std::string_view dosPath, std::optional<struct stat>* st = nullptr, bool opening = false);

  // A path whose entry is to be used at once, with the entry's status. An
  // entry that vanished under a kept listing is looked up afresh.
  struct Found {
    ResolvedPath path;
    std::optional<struct stat> st;  // when the entry exists and its status was read
    int err = 0;                    // why it was not
  };
  Found ResolveFresh(std::string_view dosPath);

  // The entries of a host directory, read now or kept from before; nullptr
  // when it is not an existing directory.
  const DosDirectory* List(const std::string& hostDir);

  // A file this run created, deleted or renamed: the listing of its
  // directory, if one is kept, gains or loses its name.
  void Created(const std::string& hostPath);
  void Removed(const std::string& hostPath);

  void Forget();

  // The kept listing of a host directory, if there is one; nothing is read.
  const DosDirectory* KeptListing(const std::string& hostDir) { return Kept(hostDir); }

 private:
  // The kept listing of a host directory, without reading it. Spellings of
  // one directory ("a/b/.." and "a", a trailing "/", a link) share one
  // listing, found by the directory's identity, so that a change made
  // through one spelling is seen through every other.
  DosDirectory* Kept(const std::string& hostDir);

  std::unordered_map<std::string, std::shared_ptr<DosDirectory>> byPath_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<DosDirectory>> byId_;
};

// --- Console (console.cpp). ---

// The console's bytes on their way to standard output. They are gathered so
// that a run of many short lines costs few writes, but never held for long:
// a run may be killed at any moment (a scheduler's time limit, a full disk)
// and what it printed until then is its sysop's only account of it. So
// they go out at 8 KB, at each line end on a terminal, at a Print or a
// read of a file (slow storage) that finds the oldest of them a second
// old, and at Write: before every change to a file, child program, pause
// and end of the run.
class Console {
 public:
  Console();

  void Add(std::string_view text);

  // Before a file is read or looked at: nothing is held past its second.
  void WriteIfOld();

  // Writes whatever waits. A console that takes no more bytes cannot be
  // reported on: they are dropped and the run goes on without it (a pipe
  // whose reader has gone never takes any again).
  void Write();

 private:
  std::string bytes_;
  int64_t since_ = 0;  // when the oldest waiting byte was added
  bool terminal_;
  bool closed_ = false;
};

// --- Clock (clock.cpp). ---

void SleepNanos(long long nanos);
int64_t MonotonicNanos();
// The same clock read cheaply, to a tick of the kernel (a few ms): the
// console asks it at every Print, and its rule is a second.
int64_t CoarseMonotonicNanos();

// The zone is read again only when TZ changed (tzset looks at the zone
// file each time, and a bundle asks the clock once per packet). Returns a
// number that changes each time the zone was read.
unsigned ZoneGeneration();

LocalTime LocalTimeOf(const tm& local, long nanos);

// --- Files (files.cpp). ---

struct OpenedFile {
  int fd = -1;
  bool readOnly = false;
  std::string hostPath;
};

// Opens a file for byte, record or write access, creating it with a
// lower-case name when missing. A file that may only be read (a shared node
// list, a read-only medium) is opened for reading; writes to it are then
// "Permission denied".
OpenedFile OpenReadWrite(HostPaths& paths, Console& console, std::string_view dosPath, const char* site);

// --- The run lock (lock.cpp). ---

// The descriptor of the run lock this process holds, -1 for none. The
// hand-off's second run (KELP itself) inherits it, so that the BBS stays
// locked until that run ends even when its parent is killed; every other
// child program gets it closed on exec.
extern int g_heldLockFd;
inline constexpr const char* kLockFdVariable = "KELP_LOCK_FD";

}  // namespace kelp::posix

namespace kelp {

struct PosixDos::Impl {
  posix::HostPaths paths;
  posix::Console console;
  // What a broken pipe did before this process came to ignore it.
  struct sigaction pipeAction {};
  bool pipeActionSaved = false;
  // What a child's end did before this process came to take the default.
  struct sigaction childAction {};
  bool childActionSaved = false;
  int lastProgramStatus = 0;
  int lastProgramSignal = 0;
  std::function<void()> betweenSteps;  // see Dos::WatchSteps
};

}  // namespace kelp
