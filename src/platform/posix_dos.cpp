// The real host: DOS files over POSIX descriptors, the terminal, the local
// clock, the PATH search and child programs. The only file of KELP that
// includes host headers.
#include "platform/posix_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_path.h"

extern char** environ;

namespace kelp {
namespace {

// Console bytes are gathered and written in one go once this many wait,
constexpr size_t kFlushAt = 8192;
// or once the oldest of them has waited this long (checked at each Print).
constexpr int64_t kConsoleMaxAgeNanos = 1000LL * 1000 * 1000;
// How often a held run lock is tried again.
constexpr long kLockPollNanos = 100L * 1000 * 1000;

[[noreturn]] void ThrowErrno(int err, const char* site, const std::string& path) {
  throw DosError(DosCodeFromErrno(err), site, path);
}

std::optional<std::string> HostEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string HostDirName(const std::string& dir) { return dir.empty() ? std::string(".") : dir; }

// The host directory's status, or nullopt when it is not an existing
// directory. A directory that exists but may not be searched is
// "Permission denied", not a missing path.
std::optional<struct stat> StatHostDir(const std::string& hostDir) {
  struct stat st;
  if (::stat(HostDirName(hostDir).c_str(), &st) != 0) {
    int err = errno;
    if (err == EACCES) ThrowErrno(err, "path", hostDir);
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) return std::nullopt;
  return st;
}

// The entry names of a host directory in byte order, or nullopt when it is
// not an existing directory. A directory that exists but may not be read is
// "Permission denied", not a missing path.
std::optional<std::vector<std::string>> ListHostDir(const std::string& hostDir) {
  if (!StatHostDir(hostDir)) return std::nullopt;
  const std::string dir = HostDirName(hostDir);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return std::nullopt;
    ThrowErrno(err, "path", hostDir);
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

std::string ParentOf(const std::string& hostPath) {
  size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return hostPath.substr(0, slash);
}

std::string BaseName(const std::string& hostPath) { return hostPath.substr(hostPath.rfind('/') + 1); }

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
  ResolvedPath Resolve(std::string_view dosPath, std::optional<struct stat>* st = nullptr, bool opening = false) {
    // When every part exists in its exact spelling the rules pick exactly
    // those entries, so one stat spares listing each directory on the way.
    DosPathParts split = SplitDosPath(dosPath, HostEnv);
    std::string exact = split.root;
    for (const std::string& part : split.parts) exact = JoinHost(exact, part);
    // For an open, a directory listed before answers without a call to the
    // host: a run that makes thousands of files in one directory pays no
    // stat for each.
    auto lister = [this](const std::string& dir) { return List(dir); };
    if (opening && !split.parts.empty() && Kept(ParentOf(exact))) return ResolveDosPath(dosPath, HostEnv, lister);
    struct stat exactStat;
    if (::stat(exact.c_str(), &exactStat) == 0) {
      if (st) *st = exactStat;
      return ResolvedPath{exact, true};
    }
    return ResolveDosPath(dosPath, HostEnv, lister);
  }

  // A path whose entry is to be used at once, with the entry's status. An
  // entry that vanished under a kept listing is looked up afresh.
  struct Found {
    ResolvedPath path;
    std::optional<struct stat> st;  // when the entry exists and its status was read
    int err = 0;                    // why it was not
  };
  Found ResolveFresh(std::string_view dosPath) {
    Found f;
    for (int round = 0; round < 2; ++round) {
      f.st.reset();
      f.path = Resolve(dosPath, &f.st);
      if (!f.path.exists || f.st) return f;
      struct stat st;
      if (::stat(f.path.hostPath.c_str(), &st) == 0) {
        f.st = st;
        return f;
      }
      f.err = errno;
      if (f.err != ENOENT) return f;
      Forget();
    }
    return f;
  }

  // The entries of a host directory, read now or kept from before; nullptr
  // when it is not an existing directory.
  const DosDirectory* List(const std::string& hostDir) {
    if (DosDirectory* kept = Kept(hostDir)) return kept;
    std::optional<struct stat> st = StatHostDir(hostDir);
    if (!st) return nullptr;
    std::optional<std::vector<std::string>> names = ListHostDir(hostDir);
    if (!names) return nullptr;
    auto listing = std::make_shared<DosDirectory>(*names);
    byId_[{st->st_dev, st->st_ino}] = listing;
    byPath_[hostDir] = listing;
    return listing.get();
  }

  // A file this run created, deleted or renamed: the listing of its
  // directory, if one is kept, gains or loses its name.
  void Created(const std::string& hostPath) {
    if (DosDirectory* listing = Kept(ParentOf(hostPath))) listing->Add(BaseName(hostPath));
  }
  void Removed(const std::string& hostPath) {
    if (DosDirectory* listing = Kept(ParentOf(hostPath))) listing->Remove(BaseName(hostPath));
  }

  void Forget() {
    byPath_.clear();
    byId_.clear();
  }

  // The kept listing of a host directory, if there is one; nothing is read.
  const DosDirectory* KeptListing(const std::string& hostDir) { return Kept(hostDir); }

 private:
  // The kept listing of a host directory, without reading it. Spellings of
  // one directory ("a/b/.." and "a", a trailing "/", a link) share one
  // listing, found by the directory's identity, so that a change made
  // through one spelling is seen through every other.
  DosDirectory* Kept(const std::string& hostDir) {
    auto it = byPath_.find(hostDir);
    if (it != byPath_.end()) return it->second.get();
    if (byId_.empty()) return nullptr;
    struct stat st;
    if (::stat(HostDirName(hostDir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;
    auto same = byId_.find({st.st_dev, st.st_ino});
    if (same == byId_.end()) return nullptr;
    byPath_.emplace(hostDir, same->second);
    return same->second.get();
  }

  std::unordered_map<std::string, std::shared_ptr<DosDirectory>> byPath_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<DosDirectory>> byId_;
};

bool IsExecutableFile(const std::string& hostPath) {
  struct stat st;
  return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         ::access(hostPath.c_str(), X_OK) == 0;
}

// The host file that a program name runs, or nullopt.
std::optional<std::string> FindProgram(HostPaths& paths, std::string_view name) {
  ProgramHost host;
  host.resolve = [&paths](std::string_view dosPath) -> std::optional<std::string> {
    ResolvedPath r = paths.Resolve(dosPath);
    if (!r.exists) return std::nullopt;
    return r.hostPath;
  };
  host.list = ListHostDir;
  host.runnable = IsExecutableFile;
  return FindProgramFile(name, HostEnv("PATH"), host);
}

// termios flags for a raw, unechoed read of single bytes.
termios RawMode(const termios& from, cc_t minBytes) {
  termios raw = from;
  raw.c_lflag &= static_cast<tcflag_t>(~static_cast<tcflag_t>(ICANON | ECHO));
  raw.c_cc[VMIN] = minBytes;
  raw.c_cc[VTIME] = 0;
  return raw;
}

// Standard input is a terminal that this process may read: a background
// job touching its controlling terminal would be stopped by it. (A terminal
// that is not the controlling one has no foreground group to check.)
bool ForegroundTerminal() {
  if (::isatty(0) != 1) return false;
  pid_t group = ::tcgetpgrp(0);
  return group < 0 || group == ::getpgrp();
}

// The terminal on standard input in raw mode, reads never waiting, for the
// life of the object: its own settings come back on every way out.
class RawTerminal {
 public:
  RawTerminal() : saved_(::tcgetattr(0, &old_) == 0) {
    if (!saved_) return;
    termios raw = RawMode(old_, 0);
    ready_ = ::tcsetattr(0, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (saved_) ::tcsetattr(0, TCSANOW, &old_);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;

  bool ready() const { return ready_; }

  // Takes one byte if one is waiting: 1 when it took one, 0 when none was
  // there (or the terminal has hung up), -1 on another failure.
  static int ReadByte() {
    unsigned char c = 0;
    ssize_t r;
    do {
      r = ::read(0, &c, 1);
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : static_cast<int>(r);
  }

 private:
  termios old_{};
  bool saved_ = false;
  bool ready_ = false;
};

void SleepNanos(long long nanos) {
  timespec req{static_cast<time_t>(nanos / 1000000000LL), static_cast<long>(nanos % 1000000000LL)};
  while (::nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

int64_t MonotonicNanos() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000LL + ts.tv_nsec;
}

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
  Console() : terminal_(::isatty(1) == 1) {}

  void Add(std::string_view text) {
    const bool waiting = !bytes_.empty();
    bytes_.append(text);
    if (bytes_.size() >= kFlushAt || (terminal_ && text.find('\n') != std::string_view::npos)) {
      Write();
    } else if (!waiting) {
      since_ = MonotonicNanos();
    } else if (MonotonicNanos() - since_ >= kConsoleMaxAgeNanos) {
      Write();
    }
  }

  // Before a file is read or looked at: nothing is held past its second.
  void WriteIfOld() {
    if (!bytes_.empty() && MonotonicNanos() - since_ >= kConsoleMaxAgeNanos) Write();
  }

  // Writes whatever waits. A console that takes no more bytes cannot be
  // reported on: they are dropped and the run goes on without it (a pipe
  // whose reader has gone never takes any again).
  void Write() {
    if (bytes_.empty()) return;
    size_t done = 0;
    while (!closed_ && done < bytes_.size()) {
      ssize_t r = ::write(1, bytes_.data() + done, bytes_.size() - done);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno == EPIPE) closed_ = true;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    bytes_.clear();
  }

 private:
  std::string bytes_;
  int64_t since_ = 0;  // when the oldest waiting byte was added
  bool terminal_;
  bool closed_ = false;
};

// The descriptor of the run lock this process holds, -1 for none. The
// hand-off's second run (KELP itself) inherits it, so that the BBS stays
// locked until that run ends even when its parent is killed; every other
// child program gets it closed on exec.
int g_heldLockFd = -1;
constexpr const char* kLockFdVariable = "KELP_LOCK_FD";

class PosixLock : public DosLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) { g_heldLockFd = fd; }
  ~PosixLock() override {
    if (g_heldLockFd == fd_) g_heldLockFd = -1;
    ::close(fd_);  // closing the file drops the lock
  }
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;

 private:
  int fd_;
};

struct OpenedFile {
  int fd = -1;
  bool readOnly = false;
  std::string hostPath;
};

// Opens an existing entry as a file, -1 (errno set) when the host refuses.
// Only a regular file is one: the last part is not followed when it is a
// link (the file would be elsewhere), and a FIFO, device or socket is
// refused once opened without waiting (a FIFO would wait for a writer for
// ever). A directory is no file either.
int OpenRegularFile(const std::string& hostPath, int flags, const char* site) {
  int fd = ::open(hostPath.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // ELOOP is how Linux refuses a link under O_NOFOLLOW, EMLINK how the BSDs do.
    if (errno == ELOOP || errno == EMLINK) throw DosError(DosCode::kAccessDenied, site, hostPath);
    return -1;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    ThrowErrno(err, site, hostPath);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw DosError(S_ISDIR(st.st_mode) ? DosCode::kPathFileAccessError : DosCode::kAccessDenied, site, hostPath);
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) == -1) {
    const int err = errno;
    ::close(fd);
    ThrowErrno(err, site, hostPath);
  }
  return fd;
}

// Opens a file for byte, record or write access, creating it with a
// lower-case name when missing. A file that may only be read (a shared node
// list, a read-only medium) is opened for reading; writes to it are then
// "Permission denied".
OpenedFile OpenReadWrite(HostPaths& paths, Console& console, std::string_view dosPath, const char* site) {
  // A file that appears or vanishes between the lookup and the open is
  // looked up again; a few rounds settle any race.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ResolvedPath r = paths.Resolve(dosPath, nullptr, attempt == 0);
    if (r.exists) {
      int fd = OpenRegularFile(r.hostPath, O_RDWR, site);
      bool readOnly = false;
      if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        fd = OpenRegularFile(r.hostPath, O_RDONLY, site);
        readOnly = true;
      }
      if (fd >= 0) return OpenedFile{fd, readOnly, r.hostPath};
      if (errno != ENOENT) ThrowErrno(errno, site, r.hostPath);
      paths.Forget();  // it vanished: look again
    } else {
      console.Write();
      int fd = ::open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        paths.Created(r.hostPath);
        return OpenedFile{fd, false, r.hostPath};
      }
      if (errno != EEXIST) ThrowErrno(errno, site, r.hostPath);
      paths.Forget();  // someone else made it: look again
    }
  }
  throw DosError(DosCode::kPathFileAccessError, site, std::string(dosPath));
}

// Moves the bytes of `iov` with preadv or pwritev (`io`) from host offset
// `at` on, at most IOV_MAX pieces a call, going on after short transfers
// (the pieces are consumed in place). Returns the bytes moved: fewer only
// when a call moved none (end of file, or no room).
template <typename Io>
size_t MovePieces(std::vector<iovec>& iov, off_t at, Io io, const char* site, const std::string& hostPath) {
  constexpr size_t kMaxPieces = 1024;  // IOV_MAX on Linux
  size_t i = 0, done = 0;
  while (i < iov.size()) {
    const int n = static_cast<int>(std::min(iov.size() - i, kMaxPieces));
    const ssize_t r = io(iov.data() + i, n, at + static_cast<off_t>(done));
    if (r < 0) {
      if (errno == EINTR) continue;
      ThrowErrno(errno, site, hostPath);
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
    for (size_t left = static_cast<size_t>(r); left > 0;) {
      if (left < iov[i].iov_len) {
        iov[i].iov_base = static_cast<char*>(iov[i].iov_base) + left;
        iov[i].iov_len -= left;
        break;
      }
      left -= iov[i].iov_len;
      ++i;
    }
  }
  return done;
}

// An open host file: a descriptor, read and written with pread and pwrite
// at explicit offsets, so that no file position can go wrong after a fault.
// The console's waiting bytes go out before each change.
class PosixFile : public File {
 public:
  PosixFile(OpenedFile f, Console& console) : f_(std::move(f)), console_(console) {}
  ~PosixFile() override { ::close(f_.fd); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  size_t ReadAt(int64_t pos, void* buf, size_t n) override {
    if (pos < 1) throw DosError(DosCode::kBadRecordNumber, "read", f_.hostPath);
    console_.WriteIfOld();
    auto* out = static_cast<char*>(buf);
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pread(f_.fd, out + done, n - done, static_cast<off_t>(pos - 1 + static_cast<int64_t>(done)));
      if (r < 0) {
        if (errno == EINTR) continue;
        ThrowErrno(errno, "read", f_.hostPath);
      }
      if (r == 0) break;  // end of file
      done += static_cast<size_t>(r);
    }
    return done;
  }

  void WriteAt(int64_t pos, const void* buf, size_t n) override {
    CheckWritable(pos);
    console_.Write();
    const auto* in = static_cast<const char*>(buf);
    size_t done = 0;
    while (done < n) {
      ssize_t r = ::pwrite(f_.fd, in + done, n - done, static_cast<off_t>(pos - 1 + static_cast<int64_t>(done)));
      if (r < 0) {
        if (errno == EINTR) continue;
        ThrowErrno(errno, "write", f_.hostPath);
      }
      // A write that takes nothing has found no room.
      if (r == 0) throw DosError(DosCode::kDiskFull, "write", f_.hostPath);
      done += static_cast<size_t>(r);
    }
  }

  size_t ReadScatter(int64_t pos, const std::vector<std::pair<char*, size_t>>& pieces) override {
    if (pos < 1) throw DosError(DosCode::kBadRecordNumber, "read", f_.hostPath);
    console_.WriteIfOld();
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    for (const auto& [data, n] : pieces)
      if (n != 0) iov.push_back(iovec{data, n});
    return MovePieces(
        iov, static_cast<off_t>(pos - 1),
        [fd = f_.fd](const iovec* v, int n, off_t at) { return ::preadv(fd, v, n, at); }, "read", f_.hostPath);
  }

  void WriteGather(int64_t pos, const std::vector<std::string_view>& pieces) override {
    CheckWritable(pos);
    console_.Write();
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    size_t total = 0;
    for (std::string_view p : pieces) {
      if (!p.empty()) iov.push_back(iovec{const_cast<char*>(p.data()), p.size()});
      total += p.size();
    }
    const size_t done = MovePieces(
        iov, static_cast<off_t>(pos - 1),
        [fd = f_.fd](const iovec* v, int n, off_t at) { return ::pwritev(fd, v, n, at); }, "write", f_.hostPath);
    // A write that takes nothing has found no room.
    if (done < total) throw DosError(DosCode::kDiskFull, "write", f_.hostPath);
  }

  int64_t Size() override {
    struct stat st;
    if (::fstat(f_.fd, &st) != 0) ThrowErrno(errno, "size", f_.hostPath);
    return static_cast<int64_t>(st.st_size);
  }

  void Truncate(int64_t size) override {
    if (size < 0) throw DosError(DosCode::kIllegalFunctionCall, "truncate", f_.hostPath);
    if (f_.readOnly) throw DosError(DosCode::kPermissionDenied, "truncate", f_.hostPath);
    console_.Write();
    while (::ftruncate(f_.fd, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) ThrowErrno(errno, "truncate", f_.hostPath);
    }
  }

 private:
  void CheckWritable(int64_t pos) const {
    if (pos < 1) throw DosError(DosCode::kBadRecordNumber, "write", f_.hostPath);
    if (f_.readOnly) throw DosError(DosCode::kPermissionDenied, "write", f_.hostPath);
  }

  OpenedFile f_;
  Console& console_;  // the Dos's, which outlives its files
};

// The zone is read again only when TZ changed (tzset looks at the zone
// file each time, and a bundle asks the clock once per packet). Returns a
// number that changes each time the zone was read.
unsigned ZoneGeneration() {
  static std::string lastTz = "\x01unset";
  static unsigned generation = 0;
  const char* tzEnv = std::getenv("TZ");
  const std::string_view tz = tzEnv ? tzEnv : "\x02none";
  if (tz != lastTz) {
    ::tzset();
    lastTz.assign(tz);
    ++generation;
  }
  return generation;
}

LocalTime LocalTimeOf(const tm& local, long nanos) {
  LocalTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = std::min(local.tm_sec, 59);  // a leap second reads as :59
  t.hundredths = static_cast<int>(nanos / 10000000L);
  t.utcOffsetSeconds = static_cast<int>(local.tm_gmtoff);
  return t;
}

}  // namespace

struct PosixDos::Impl {
  HostPaths paths;
  Console console;
  // What a broken pipe did before this process came to ignore it.
  struct sigaction pipeAction {};
  bool pipeActionSaved = false;
  int lastProgramStatus = 0;
  int lastProgramSignal = 0;
  std::function<void()> betweenSteps;  // see Dos::WatchSteps
};

PosixDos::PosixDos() {
  // A standard descriptor that was closed (a scheduler's `>&-`) would be
  // handed to the first file this run opens, and the console's bytes would
  // land in that file: each is held by the null device instead.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  impl_ = new Impl;
  // A console that was closed (the reader of a pipe gone) must not end the
  // run: its writes fail instead, and are dropped.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  impl_->pipeActionSaved = ::sigaction(SIGPIPE, &ignore, &impl_->pipeAction) == 0;
  // A lock handed down by the parent run is held until this process ends;
  // it must not reach this run's own child programs.
  if (const char* v = std::getenv(kLockFdVariable)) {
    char* end = nullptr;
    long fd = std::strtol(v, &end, 10);
    struct stat st;
    if (*v != '\0' && *end == '\0' && fd > 2 && fd < 65536 && ::fstat(static_cast<int>(fd), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    }
    ::unsetenv(kLockFdVariable);
  }
}

PosixDos::~PosixDos() {
  impl_->console.Write();
  if (impl_->pipeActionSaved) ::sigaction(SIGPIPE, &impl_->pipeAction, nullptr);
  delete impl_;
}

std::unique_ptr<File> PosixDos::Open(std::string_view path, OpenMode mode) {
  HostPaths& paths = impl_->paths;
  impl_->console.WriteIfOld();
  OpenedFile f;
  if (mode == OpenMode::kReadWrite) {
    f = OpenReadWrite(paths, impl_->console, path, "open");
  } else {
    ResolvedPath r = paths.Resolve(path);
    if (!r.exists) throw DosError(DosCode::kFileNotFound, "open", r.hostPath);
    int fd = OpenRegularFile(r.hostPath, O_RDONLY, "open");
    if (fd < 0 && errno == ENOENT) {  // it vanished under a kept listing
      paths.Forget();
      r = paths.Resolve(path);
      if (!r.exists) throw DosError(DosCode::kFileNotFound, "open", r.hostPath);
      fd = OpenRegularFile(r.hostPath, O_RDONLY, "open");
    }
    if (fd < 0) ThrowErrno(errno, "open", r.hostPath);
    f = OpenedFile{fd, true, r.hostPath};
  }
  return std::make_unique<PosixFile>(std::move(f), impl_->console);
}

std::optional<int64_t> PosixDos::FileSize(std::string_view path) {
  impl_->console.WriteIfOld();
  HostPaths::Found f = impl_->paths.ResolveFresh(path);
  if (!f.path.exists) return std::nullopt;
  if (!f.st) {
    if (f.err == ENOENT) return std::nullopt;
    ThrowErrno(f.err, "size", f.path.hostPath);
  }
  // A directory is no file.
  if (S_ISDIR(f.st->st_mode)) return std::nullopt;
  return static_cast<int64_t>(f.st->st_size);
}

std::optional<std::vector<std::string>> PosixDos::ListNames(std::string_view dir) {
  HostPaths& paths = impl_->paths;
  impl_->console.WriteIfOld();
  // Another program may have changed any directory since the run listed
  // it: the kept listings go, and this one is read now.
  paths.Forget();
  ResolvedPath r = paths.Resolve(dir);
  if (!r.exists) return std::nullopt;
  return ListHostDir(r.hostPath);
}

std::optional<LocalTime> PosixDos::FileTime(std::string_view path) {
  impl_->console.WriteIfOld();
  HostPaths::Found f = impl_->paths.ResolveFresh(path);
  if (!f.path.exists) return std::nullopt;
  if (!f.st) {
    if (f.err == ENOENT) return std::nullopt;
    ThrowErrno(f.err, "time", f.path.hostPath);
  }
  // A directory is no file.
  if (S_ISDIR(f.st->st_mode)) return std::nullopt;
  ZoneGeneration();
  tm local{};
  ::localtime_r(&f.st->st_mtim.tv_sec, &local);
  return LocalTimeOf(local, f.st->st_mtim.tv_nsec);
}

void PosixDos::Delete(std::string_view path) {
  HostPaths& paths = impl_->paths;
  HostPaths::Found f = paths.ResolveFresh(path);
  // DOS deletes files only: a directory of that name is no file.
  if (!f.st || S_ISDIR(f.st->st_mode)) throw DosError(DosCode::kFileNotFound, "delete", f.path.hostPath);
  impl_->console.Write();
  if (::unlink(f.path.hostPath.c_str()) != 0) ThrowErrno(errno, "delete", f.path.hostPath);
  paths.Removed(f.path.hostPath);
}

void PosixDos::Rename(std::string_view from, std::string_view to) {
  HostPaths& paths = impl_->paths;
  HostPaths::Found source = paths.ResolveFresh(from);
  if (!source.st || S_ISDIR(source.st->st_mode)) {
    throw DosError(DosCode::kFileNotFound, "rename", source.path.hostPath);
  }
  const std::string& sourcePath = source.path.hostPath;
  // Resolving the target checks its directory ("Path not found").
  ResolvedPath target = paths.Resolve(to);
  const std::string dir = ParentOf(target.hostPath);
  const std::string lower = LowerAscii(SplitDosPath(to, HostEnv).parts.back());
  std::vector<std::string> others;
  bool sourceIsLower = false;
  if (const DosDirectory* entries = paths.List(dir)) {
    for (const std::string& e : entries->Spellings(lower)) {
      const std::string host = JoinHost(dir, e);
      struct stat st;
      if (::stat(host.c_str(), &st) != 0) continue;
      // The source under another spelling: a change of case only.
      if (st.st_dev == source.st->st_dev && st.st_ino == source.st->st_ino) {
        sourceIsLower = sourceIsLower || e == lower;
        continue;
      }
      if (S_ISDIR(st.st_mode)) throw DosError(DosCode::kPathFileAccessError, "rename", host);
      others.push_back(e);
    }
  }
  const RenameSteps steps = PlanRename(others, lower, sourceIsLower);
  impl_->console.Write();
  bool started = false;
  auto step = [&] {
    if (started && impl_->betweenSteps) impl_->betweenSteps();
    started = true;
  };
  for (const std::string& e : steps.remove) {
    step();
    const std::string host = JoinHost(dir, e);
    if (::unlink(host.c_str()) != 0 && errno != ENOENT) ThrowErrno(errno, "rename", host);
    paths.Removed(host);
  }
  // rename(2) replaces its target in one step: the name never goes empty.
  const std::string newPath = JoinHost(dir, lower);
  auto move = [&](const std::string& host) {
    step();
    if (::rename(host.c_str(), newPath.c_str()) != 0) ThrowErrno(errno, "rename", host);
    paths.Removed(host);
    paths.Created(newPath);
  };
  if (steps.recase) move(JoinHost(dir, *steps.recase));
  if (steps.moveSource) move(sourcePath);
}

void PosixDos::WatchSteps(std::function<void()> between) { impl_->betweenSteps = std::move(between); }

void PosixDos::Print(std::string_view text) { impl_->console.Add(text); }

void PosixDos::Flush() { impl_->console.Write(); }

void PosixDos::ClearScreen() {
  if (::isatty(1) == 1) Print("\x1b[H\x1b[2J");
}

bool PosixDos::TakeKey() {
  if (!ForegroundTerminal()) return false;
  Flush();
  RawTerminal raw;
  return raw.ready() && RawTerminal::ReadByte() == 1;
}

bool PosixDos::WaitKey(int milliseconds) {
  if (!ForegroundTerminal()) return false;
  Flush();
  RawTerminal raw;
  if (!raw.ready()) return false;
  const int64_t deadline = MonotonicNanos() + int64_t{std::max(milliseconds, 0)} * 1000000LL;
  for (;;) {
    const int64_t left = deadline - MonotonicNanos();
    if (left <= 0) return false;
    pollfd in{0, POLLIN, 0};
    // Rounded up, so that a wait that ends has reached the deadline.
    const int r = ::poll(&in, 1, static_cast<int>((left + 999999) / 1000000));
    if (r < 0 && errno != EINTR) return false;
    if (r <= 0) continue;  // interrupted, or the deadline (seen above)
    // A key ends the wait (the terminal is raw: a byte is a key); so does
    // a terminal that has hung up, from which no key can come.
    return (in.revents & POLLIN) && RawTerminal::ReadByte() == 1;
  }
}

bool PosixDos::InputIsTerminal() { return ::isatty(0) == 1; }

bool PosixDos::OutputIsTerminal() { return ::isatty(1) == 1; }

uint64_t PosixDos::FreeMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  while (std::getline(meminfo, line)) {
    static constexpr std::string_view kKey = "MemAvailable:";
    if (line.compare(0, kKey.size(), kKey) != 0) continue;
    char* end = nullptr;
    unsigned long long kb = std::strtoull(line.c_str() + kKey.size(), &end, 10);
    if (end != line.c_str() + kKey.size()) return uint64_t{kb} * 1024;
  }
  long pages = ::sysconf(_SC_AVPHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages < 0 || pageSize < 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

int64_t PosixDos::OpenFileLimit() {
  rlimit limit{};
  // Unknown or unlimited: as many as a program may sensibly count on.
  constexpr int64_t kPlenty = int64_t{1} << 20;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kPlenty;
  return static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(kPlenty)));
}

LocalTime PosixDos::Now() {
  // Within one second the broken-down time is the same.
  static time_t lastSecond = -1;
  static unsigned lastZone = 0;
  static tm lastLocal{};
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const unsigned zone = ZoneGeneration();
  if (ts.tv_sec != lastSecond || zone != lastZone) {
    ::localtime_r(&ts.tv_sec, &lastLocal);
    lastSecond = ts.tv_sec;
    lastZone = zone;
  }
  return LocalTimeOf(lastLocal, ts.tv_nsec);
}

int PosixDos::UtcOffsetAt(int64_t unixSeconds) {
  ZoneGeneration();
  const auto t = static_cast<time_t>(unixSeconds);
  tm local{};
  if (!::localtime_r(&t, &local)) return Now().utcOffsetSeconds;
  return static_cast<int>(local.tm_gmtoff);
}

void PosixDos::Sleep(int milliseconds) {
  Flush();
  if (milliseconds <= 0) return;
  SleepNanos(static_cast<long long>(milliseconds) * 1000000LL);
}

std::optional<std::string> PosixDos::GetEnv(std::string_view name) { return HostEnv(name); }

ProgramOutcome PosixDos::RunProgram(const std::vector<std::string>& argv,
                                    const std::vector<std::pair<std::string, std::string>>& env) {
  Flush();
  // The child may create, remove or rename anything.
  impl_->paths.Forget();
  if (argv.empty()) return ProgramOutcome::kNotFound;
  std::optional<std::string> exe = kelp::FindProgram(impl_->paths, argv[0]);
  if (!exe) return ProgramOutcome::kNotFound;

  std::vector<std::string> envStrings;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view kv = *e;
    std::string_view name = kv.substr(0, kv.find('='));
    bool replaced = std::any_of(env.begin(), env.end(),
                                [name](const auto& var) { return var.first == name; });
    if (!replaced) envStrings.emplace_back(kv);
  }
  for (const auto& [name, value] : env) envStrings.push_back(name + "=" + value);
  const bool selfRun = *exe == kSelfProgram;
  if (selfRun && g_heldLockFd >= 0) envStrings.push_back(std::string(kLockFdVariable) + "=" + std::to_string(g_heldLockFd));

  std::vector<std::string> args = argv;
  std::vector<char*> argvC;
  for (std::string& a : args) argvC.push_back(a.data());
  argvC.push_back(nullptr);
  std::vector<char*> envC;
  for (std::string& s : envStrings) envC.push_back(s.data());
  envC.push_back(nullptr);

  // The child inherits standard input, output and error and the current
  // directory; KELP's own files are close-on-exec.
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // Duplicating a descriptor onto itself clears its close-on-exec flag in
  // the child only: the second run keeps the lock, nothing else gets it.
  if (selfRun && g_heldLockFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, g_heldLockFd, g_heldLockFd);
  // This process ignores a broken pipe (see the constructor); the child
  // gets the default action back, as any program started from a shell
  // expects, and this process's signal mask, which posix_spawn keeps.
  posix_spawnattr_t attr;
  ::posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  ::posix_spawnattr_setsigdefault(&attr, &defaults);
  ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  int err = ::posix_spawn(&pid, exe->c_str(), &actions, &attr, argvC.data(), envC.data());
  ::posix_spawnattr_destroy(&attr);
  ::posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    DosCode code = (err == ENOMEM || err == EAGAIN) ? DosCode::kOutOfMemory
                                                    : DosCode::kIllegalFunctionCall;
    throw DosError(code, "run", *exe);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  impl_->lastProgramStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  impl_->lastProgramSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return ProgramOutcome::kRan;
}

int PosixDos::LastProgramStatus() { return impl_->lastProgramStatus; }

int PosixDos::LastProgramSignal() { return impl_->lastProgramSignal; }

std::unique_ptr<DosLock> PosixDos::Lock(std::string_view path, int waitSeconds) {
  OpenedFile f = OpenReadWrite(impl_->paths, impl_->console, path, "lock");
  const int64_t deadline = MonotonicNanos() + int64_t{std::max(waitSeconds, 0)} * 1000000000LL;
  for (;;) {
    if (::flock(f.fd, LOCK_EX | LOCK_NB) == 0) return std::make_unique<PosixLock>(f.fd);
    int err = errno;
    if (err == EINTR) continue;
    if (err != EWOULDBLOCK) {
      ::close(f.fd);
      ThrowErrno(err, "lock", f.hostPath);
    }
    if (MonotonicNanos() >= deadline) {
      ::close(f.fd);
      return nullptr;
    }
    // The lines before a long wait are out before it.
    Flush();
    SleepNanos(kLockPollNanos);
  }
}

std::optional<bool> PosixDos::LockHeld(std::string_view path) {
  HostPaths::Found f = impl_->paths.ResolveFresh(path);
  if (!f.path.exists || !f.st) return std::nullopt;
  // The kernel's table of held locks names each file by device and inode:
  // "1: FLOCK  ADVISORY  WRITE 4242 08:01:1234 0 EOF" (device numbers in
  // hex); a waiter's line has "->" after its number.
  std::ifstream locks("/proc/locks");
  if (!locks) return std::nullopt;
  char want[64];
  std::snprintf(want, sizeof want, " %02x:%02x:%llu ", major(f.st->st_dev), minor(f.st->st_dev),
                static_cast<unsigned long long>(f.st->st_ino));
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") == std::string::npos || line.find("->") != std::string::npos) continue;
    if (line.find(want) != std::string::npos) return true;
  }
  return false;
}

void PosixDos::PrintError(std::string_view line) {
  Flush();
  std::string out(line);
  out += '\n';
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t r = ::write(2, out.data() + done, out.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // nowhere to report to: the run goes on
    done += static_cast<size_t>(r);
  }
}

std::string PosixDos::HostPathOf(std::string_view path) {
  HostPaths& paths = impl_->paths;
  std::optional<DosDirectory> listed;
  // A directory the run keeps a listing of is described from it, as the
  // run resolves its paths: kelptool names the files of tens of thousands
  // of areas, and reading their directory for each took minutes. Any other
  // is read now, and not kept.
  std::string host = DescribeHostPath(path, HostEnv, [&paths, &listed](const std::string& dir) -> const DosDirectory* {
    if (const DosDirectory* kept = paths.KeptListing(dir)) return kept;
    std::optional<std::vector<std::string>> names = ListHostDir(dir);
    if (!names) return nullptr;
    return &listed.emplace(*names);
  });
  if (host.rfind("no KELP_DRIVE_", 0) == 0 || (!host.empty() && host[0] == '/')) return host;
  char cwd[4096];
  return ::getcwd(cwd, sizeof cwd) ? JoinHost(cwd, host) : host;
}

}  // namespace kelp

namespace kelp {

std::optional<std::string> PosixDos::FindProgram(std::string_view name) {
  return kelp::FindProgram(impl_->paths, name);
}

void PosixDos::ShowProgress(std::string_view text) {
  if (::isatty(2) != 1) return;
  // Back to the line's start, the text, then the rest of the old line erased.
  std::string out = "\r" + std::string(text) + "\x1b[K";
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t r = ::write(2, out.data() + done, out.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    done += static_cast<size_t>(r);
  }
}

}  // namespace kelp
