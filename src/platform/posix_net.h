// The real host's network seam: TCP sockets with poll(2) deadlines, the
// socket a service manager passes on standard input, CLOCK_MONOTONIC,
// getrandom(2), statvfs(3). Its code is in platform/posix/net.cpp, beside
// the POSIX host's: the only code that includes host headers.
#pragma once

#include "platform/dos_net.h"

namespace kelp {

class PosixNet : public DosNet {
 public:
  std::unique_ptr<NetStream> Connect(const std::string& host, int port, int timeoutMs, std::string* error) override;
  std::unique_ptr<NetStream> TakeStandardInputSocket() override;
  int64_t MonotonicMs() override;
  bool RandomBytes(uint8_t* out, size_t n) override;
  std::optional<int64_t> FreeSpace(std::string_view hostDir) override;
};

// When standard input is a connected socket and standard output or error
// is that same socket (inetd), points them at /dev/null: the console must
// never write into the peer's stream. Call before anything is printed.
void QuietConsoleOnSocket();

}  // namespace kelp
