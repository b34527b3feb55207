// PosixNet on this host's loopback: connect, refusal, reads and writes with
// their time limits, the peer's close, standard input that is no socket,
// random bytes, free space.
#include "platform/posix_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kelp {
namespace {

// A listening socket on 127.0.0.1 at a port of the kernel's choosing.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves sin_port at 0, and binding port 0 is what makes the kernel pick a
    // free one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // The kernel finishes handshakes for the backlog by itself, so a test can call Connect first
    // and accept afterwards on the same thread without blocking.
    listen(fd, 2);
    // getsockname overwrites the address with the one really bound; before it, the port still
    // reads 0.
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~Listener() { close(fd); }
};

TEST(PosixNet, ConnectsReadsWritesAndSeesThePeerClose) {
  PosixNet net;
  Listener l;
  std::string error;
  std::unique_ptr<NetStream> s = net.Connect("127.0.0.1", l.port, 5000, &error);
  ASSERT_TRUE(s) << error;
  const int peer = accept(l.fd, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(s->PeerName(), "127.0.0.1:" + std::to_string(l.port));

  char buf[16];
  const int64_t before = net.MonotonicMs();
  NetIo r = s->Read(buf, sizeof buf, 200);
  EXPECT_EQ(r.status, NetStatus::kTimeout);
  // The bound is 190 and not 200 to leave room for rounding between the clock and the wait.
  EXPECT_GE(net.MonotonicMs() - before, 190);

  ASSERT_EQ(s->Write("hello", 5, 1000).status, NetStatus::kOk);
  // Eight zeroed bytes for five received keep a NUL behind "hello", which EXPECT_STREQ needs.
  char got[8] = {};
  ASSERT_EQ(read(peer, got, sizeof got), 5);
  EXPECT_STREQ(got, "hello");
  ASSERT_EQ(write(peer, "back", 4), 4);
  r = s->Read(buf, sizeof buf, 1000);
  ASSERT_EQ(r.status, NetStatus::kOk);
  EXPECT_EQ(std::string(buf, r.bytes), "back");

  close(peer);
  EXPECT_EQ(s->Read(buf, sizeof buf, 1000).status, NetStatus::kClosed);
}

TEST(PosixNet, AConnectionNobodyTakesIsRefused) {
  PosixNet net;
  int port;
  {
    // The inner scope closes the listener before Connect runs, so the port was just valid but now
    // has nobody listening.
    Listener l;
    port = l.port;
  }
  std::string error;
  EXPECT_FALSE(net.Connect("127.0.0.1", port, 2000, &error));
  EXPECT_EQ(error, "connection refused");
  // The top-level name .invalid is reserved and never resolves.
  EXPECT_FALSE(net.Connect("no-such-host.invalid", 24554, 2000, &error));
  EXPECT_EQ(error, "host not found");
}

TEST(PosixNet, AWriteThePeerDoesNotReadEndsInTime) {
  PosixNet net;
  Listener l;
  std::string error;
  std::unique_ptr<NetStream> s = net.Connect("127.0.0.1", l.port, 5000, &error);
  ASSERT_TRUE(s);
  const int peer = accept(l.fd, nullptr, nullptr);
  // 64 MiB is meant to exceed what both socket buffers hold: the first part is taken, then the
  // write stalls because the peer is accepted but never reads.
  const std::string big(64 << 20, 'x');
  NetIo w = s->Write(big.data(), big.size(), 300);
  EXPECT_EQ(w.status, NetStatus::kTimeout);
  EXPECT_GT(w.bytes, 0u);
  EXPECT_LT(w.bytes, big.size());
  close(peer);
}

TEST(PosixNet, StandardInputOfTheTestsIsNoSocketAndTheKernelGivesRandomBytes) {
  PosixNet net;
  // ctest gives the tests no socket on standard input.
  if (net.TakeStandardInputSocket()) GTEST_SKIP() << "standard input is a socket here";
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_TRUE(net.RandomBytes(a, sizeof a));
  ASSERT_TRUE(net.RandomBytes(b, sizeof b));
  // Two honest draws of 16 bytes agree with a chance of 1 in 2^128, so equality means the buffers
  // were not filled.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
  std::optional<int64_t> free = net.FreeSpace("/tmp");
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0);
  EXPECT_FALSE(net.FreeSpace("/no/such/dir"));
}

}  // namespace
}  // namespace kelp
