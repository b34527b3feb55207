// The POSIX host as a whole: what PosixDos sets up for the life of the
// process (the standard descriptors, a broken pipe ignored, a child's end
// signalled as usual, a run lock handed down) and gives back at its end.
// Files, console, clock, the run lock and child programs each have a file
// of their own beside this one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/posix/host.h"

namespace kelp {

using namespace posix;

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
  // A parent that ignores SIGCHLD would have the kernel reap our children:
  // waitpid would get no exit status, and a failed program would look fine.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  impl_->childActionSaved = ::sigaction(SIGCHLD, &standard, &impl_->childAction) == 0;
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
  if (impl_->childActionSaved) ::sigaction(SIGCHLD, &impl_->childAction, nullptr);
  delete impl_;
}

}  // namespace kelp
