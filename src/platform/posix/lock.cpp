// The POSIX host's run lock: an advisory lock on a file, handed down to the
// second run of a hand-off, and the kernel's table of held locks.
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>

#include "platform/posix/host.h"

namespace kelp::posix {

int g_heldLockFd = -1;

namespace {

// How often a held run lock is tried again.
constexpr long kLockPollNanos = 100L * 1000 * 1000;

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

}  // namespace
}  // namespace kelp::posix

namespace kelp {

using namespace posix;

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

}  // namespace kelp
