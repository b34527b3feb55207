// The POSIX host's files: DOS files over descriptors, read and written at
// explicit offsets, and the directory operations of the seam (sizes, times,
// listings, deletes and renames).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/posix/host.h"

namespace kelp::posix {
namespace {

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
    Preallocate(pos, total);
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
  // Blocks given to a large write before it, as one extent: a buffered write
  // that finds none reserves them a block at a time, which was a third of
  // the time of B's appends to P0.NET. Only a hint: the size stays as it
  // is, and where the host cannot (or will not) the write goes on as before
  // and meets any lack of room itself.
  void Preallocate(int64_t pos, size_t n) const {
#ifdef FALLOC_FL_KEEP_SIZE
    constexpr size_t kWorthIt = size_t{256} << 10;
    if (n >= kWorthIt)
      (void)::fallocate(f_.fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(pos - 1), static_cast<off_t>(n));
#else
    (void)pos;
    (void)n;
#endif
  }

  void CheckWritable(int64_t pos) const {
    if (pos < 1) throw DosError(DosCode::kBadRecordNumber, "write", f_.hostPath);
    if (f_.readOnly) throw DosError(DosCode::kPermissionDenied, "write", f_.hostPath);
  }

  OpenedFile f_;
  Console& console_;  // the Dos's, which outlives its files
};

// The status of the file that a DOS path names, for a look at it without an
// open; nullopt when there is no such file (a directory is none).
std::optional<struct stat> StatFile(HostPaths& paths, Console& console, std::string_view dosPath, const char* site) {
  console.WriteIfOld();
  HostPaths::Found f = paths.ResolveFresh(dosPath);
  if (!f.path.exists) return std::nullopt;
  if (!f.st) {
    if (f.err == ENOENT) return std::nullopt;
    ThrowErrno(f.err, site, f.path.hostPath);
  }
  // A directory is no file.
  if (S_ISDIR(f.st->st_mode)) return std::nullopt;
  return f.st;
}

// Another file system, one without hard links, or a file with as many
// names as it may have: link(2) made nothing, and a copy will do.
bool CannotLink(int err) {
  switch (err) {
    case EXDEV:
    case EPERM:
    case EMLINK:
    case ENOTSUP:
#if EOPNOTSUPP != ENOTSUP
    case EOPNOTSUPP:
#endif
      return true;
    default: return false;
  }
}

}  // namespace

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

}  // namespace kelp::posix

namespace kelp {

using namespace posix;

std::unique_ptr<File> PosixDos::Open(std::string_view path, OpenMode mode) {
  HostPaths& paths = impl_->paths;
  impl_->console.WriteIfOld();
  OpenedFile f;
  if (mode == OpenMode::kReadWrite) {
    f = OpenReadWrite(paths, impl_->console, path, "open");
  } else if (mode == OpenMode::kCreateNew) {
    // Looked up afresh: a name another spelling of which appeared since the
    // listing was read is there too.
    paths.Forget();
    ResolvedPath r = paths.Resolve(path);
    if (r.exists) throw DosError(DosCode::kAccessDenied, "create", r.hostPath);
    impl_->console.Write();
    const int fd = ::open(r.hostPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) throw DosError(DosCode::kAccessDenied, "create", r.hostPath);
      ThrowErrno(errno, "create", r.hostPath);
    }
    paths.Created(r.hostPath);
    f = OpenedFile{fd, false, r.hostPath};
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
  std::optional<struct stat> st = StatFile(impl_->paths, impl_->console, path, "size");
  if (!st) return std::nullopt;
  return static_cast<int64_t>(st->st_size);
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
  std::optional<struct stat> st = StatFile(impl_->paths, impl_->console, path, "time");
  if (!st) return std::nullopt;
  ZoneGeneration();
  tm local{};
  ::localtime_r(&st->st_mtim.tv_sec, &local);
  return LocalTimeOf(local, st->st_mtim.tv_nsec);
}

std::optional<bool> PosixDos::WriteAccess(std::string_view path) {
  impl_->console.WriteIfOld();
  HostPaths::Found f = impl_->paths.ResolveFresh(path);
  if (!f.path.exists) return std::nullopt;
  if (!f.st) {
    if (f.err == ENOENT) return std::nullopt;
    ThrowErrno(f.err, "access", f.path.hostPath);
  }
  const std::string& host = f.path.hostPath;
  int want = R_OK | W_OK;
  if (S_ISDIR(f.st->st_mode)) {
    want = W_OK | X_OK;
  } else {
    // Open takes no link and nothing but a regular file (OpenRegularFile).
    struct stat own;
    if (::lstat(host.c_str(), &own) != 0) {
      if (errno == ENOENT) return std::nullopt;
      ThrowErrno(errno, "access", host);
    }
    if (!S_ISREG(own.st_mode)) return false;
  }
  // The effective ids, as an open checks them.
  if (::faccessat(AT_FDCWD, host.c_str(), want, AT_EACCESS) == 0) return true;
  switch (errno) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY: return false;
    case ENOENT: return std::nullopt;
    default: ThrowErrno(errno, "access", host);
  }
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

bool PosixDos::Link(std::string_view from, std::string_view to) {
  HostPaths& paths = impl_->paths;
  HostPaths::Found source = paths.ResolveFresh(from);
  if (!source.st || S_ISDIR(source.st->st_mode)) throw DosError(DosCode::kFileNotFound, "link", source.path.hostPath);
  // Looked up afresh, as a new file is: no spelling of the name may be there.
  paths.Forget();
  const ResolvedPath target = paths.Resolve(to);
  if (target.exists) throw DosError(DosCode::kAccessDenied, "link", target.hostPath);
  impl_->console.Write();
  if (::link(source.path.hostPath.c_str(), target.hostPath.c_str()) != 0) {
    const int err = errno;
    if (CannotLink(err)) return false;
    if (err == EEXIST) throw DosError(DosCode::kAccessDenied, "link", target.hostPath);
    ThrowErrno(err, "link", target.hostPath);
  }
  paths.Created(target.hostPath);
  return true;
}

bool PosixDos::SameFile(std::string_view a, std::string_view b) {
  HostPaths& paths = impl_->paths;
  const HostPaths::Found x = paths.ResolveFresh(a);
  if (!x.st) return false;
  const HostPaths::Found y = paths.ResolveFresh(b);
  return y.st && x.st->st_dev == y.st->st_dev && x.st->st_ino == y.st->st_ino;
}

void PosixDos::WatchSteps(std::function<void()> between) { impl_->betweenSteps = std::move(between); }

int64_t PosixDos::OpenFileLimit() {
  rlimit limit{};
  // Unknown or unlimited: as many as a program may sensibly count on.
  constexpr int64_t kPlenty = int64_t{1} << 20;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kPlenty;
  return static_cast<int64_t>(std::min<rlim_t>(limit.rlim_cur, static_cast<rlim_t>(kPlenty)));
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
