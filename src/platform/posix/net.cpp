// PosixNet: sockets, the monotonic clock, random bytes and free space.
#include "platform/posix_net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace kelp {
namespace {

// Sockets for a session, plus a monotonic clock, random bytes and free space. Connect dials a
// host, or TakeStandardInputSocket adopts an already connected descriptor 0; both hand the
// descriptor to a SocketStream, which ends the connection when destroyed. Timeouts become one
// absolute NowMs deadline per call, and WaitFor polls against it, so retries and signals don't
// lengthen the wait. Network failures come back as statuses, nulls or empty values, not
// exceptions.
int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Waits for `events` on `fd` until `deadline` (NowMs); false on a timeout.
bool WaitFor(int fd, short events, int64_t deadline) {
  for (;;) {
    // Worked out again on each pass, so a signal that interrupts poll doesn't restart the full
    // wait. A deadline already past gives a poll of 0, one quick look; a negative timeout would
    // make poll wait for ever.
    const int64_t left = deadline - NowMs();
    pollfd p{fd, events, 0};
    const int r = poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // the read or write that follows says what is wrong
  }
}

// Owns its descriptor from construction on, and can't be copied, since two owners would each shut
// down and close it.
class SocketStream : public NetStream {
 public:
  SocketStream(int fd, bool standardInput) : fd_(fd), standardInput_(standardInput) {}
  ~SocketStream() override {
    // Ends the connection itself, even where another descriptor, such as standard output, still
    // refers to the same socket.
    shutdown(fd_, SHUT_RDWR);
    if (standardInput_) {
      // Child programs started after the session get /dev/null, not the peer.
      const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (null >= 0) {
        // dup2 swaps the descriptor in one step, so number 0 is never free for an unrelated open
        // to take. The duplicate doesn't inherit O_CLOEXEC, which is why children see it.
        dup2(null, fd_);
        close(null);
      }
    } else {
      close(fd_);
    }
  }
  SocketStream(const SocketStream&) = delete;
  SocketStream& operator=(const SocketStream&) = delete;

  NetIo Read(char* buf, size_t max, int timeoutMs) override {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
      // Tried before any wait, so bytes already there are returned even with a timeout of 0.
      // MSG_DONTWAIT is needed because the socket may be a blocking one.
      const ssize_t n = recv(fd_, buf, max, MSG_DONTWAIT);
      if (n > 0) return {NetStatus::kOk, static_cast<size_t>(n)};
      if (n == 0) return {NetStatus::kClosed, 0};
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return {NetStatus::kClosed, 0};
      if (!WaitFor(fd_, POLLIN, deadline)) return {NetStatus::kTimeout, 0};
    }
  }

  NetIo Write(const char* buf, size_t n, int timeoutMs) override {
    const int64_t deadline = NowMs() + timeoutMs;
    size_t done = 0;
    while (done < n) {
      // MSG_NOSIGNAL turns a vanished peer into an error here instead of a SIGPIPE. The count
      // returned with a timeout or close is what the kernel accepted, not what the peer received.
      const ssize_t w = send(fd_, buf + done, n - done, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (w > 0) {
        done += static_cast<size_t>(w);
        continue;
      }
      if (w < 0 && errno == EINTR) continue;
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return {NetStatus::kClosed, done};
      if (!WaitFor(fd_, POLLOUT, deadline)) return {NetStatus::kTimeout, done};
    }
    return {NetStatus::kOk, done};
  }

  std::string PeerName() override {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return {};
    char host[INET6_ADDRSTRLEN] = {};
    int port = 0;
    if (a.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
      inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
      port = ntohs(v4->sin_port);
      return std::string(host) + ":" + std::to_string(port);
    }
    if (a.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
      inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
      port = ntohs(v6->sin6_port);
      // Brackets keep the port apart from the address's own colons, as in [::1]:23.
      return "[" + std::string(host) + "]:" + std::to_string(port);
    }
    return {};
  }

 private:
  int fd_;
  bool standardInput_;
};

// A connected stream socket at `fd`.
bool IsConnectedStreamSocket(int fd) {
  struct stat st{};
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  int type = 0;
  socklen_t len = sizeof type;
  if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) != 0 || type != SOCK_STREAM) return false;
  sockaddr_storage a{};
  socklen_t alen = sizeof a;
  return getpeername(fd, reinterpret_cast<sockaddr*>(&a), &alen) == 0;
}

}  // namespace

std::unique_ptr<NetStream> PosixNet::Connect(const std::string& host, int port, int timeoutMs, std::string* error) {
  const int64_t deadline = NowMs() + timeoutMs;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list) {
    *error = "host not found";
    return nullptr;
  }
  *error = "connection refused";
  // Addresses are tried in order under one deadline: with 5000 ms, a first address refused after
  // 2000 leaves 3000 for the next. A timeout therefore ends the loop.
  for (addrinfo* ai = list; ai; ai = ai->ai_next) {
    const int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      *error = std::strerror(errno);
      continue;
    }
    int r = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      if (!WaitFor(fd, POLLOUT, deadline)) {
        close(fd);
        *error = "timed out";
        break;
      }
      int soError = 0;
      socklen_t len = sizeof soError;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
      r = soError == 0 ? 0 : -1;
      // Puts the result of the delayed connect where an immediate failure leaves its own, so the
      // code below handles both.
      errno = soError;
    }
    if (r == 0) {
      // Reads and writes wait with poll; the socket itself blocks.
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      freeaddrinfo(list);
      error->clear();
      return std::make_unique<SocketStream>(fd, false);
    }
    *error = errno == ECONNREFUSED ? "connection refused" : std::strerror(errno);
    close(fd);
  }
  freeaddrinfo(list);
  return nullptr;
}

std::unique_ptr<NetStream> PosixNet::TakeStandardInputSocket() {
  if (!IsConnectedStreamSocket(0)) return nullptr;
  return std::make_unique<SocketStream>(0, true);
}

int64_t PosixNet::MonotonicMs() { return NowMs(); }

bool PosixNet::RandomBytes(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    // May fill less than asked, hence the loop. After false, part of the buffer may already be
    // written.
    const ssize_t r = getrandom(out + done, n - done, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

std::optional<int64_t> PosixNet::FreeSpace(std::string_view hostDir) {
  struct statvfs s{};
  if (statvfs(std::string(hostDir).c_str(), &s) != 0) return std::nullopt;
  // Blocks open to unprivileged users, times the fragment size they are counted in: 1000 of 4096
  // bytes give 4096000.
  return static_cast<int64_t>(s.f_bavail) * static_cast<int64_t>(s.f_frsize);
}

void QuietConsoleOnSocket() {
  struct stat in{};
  if (!IsConnectedStreamSocket(0) || fstat(0, &in) != 0) return;
  for (int fd : {1, 2}) {
    struct stat st{};
    // Only descriptors that are the same socket as standard input, by device and inode, are
    // silenced; output redirected to a log stays. Descriptor 0 is untouched, so
    // TakeStandardInputSocket can still adopt it.
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_dev != in.st_dev || st.st_ino != in.st_ino) continue;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) continue;
    dup2(null, fd);
    close(null);
  }
}

}  // namespace kelp
