// The network seam of the BinkP transport: a TCP connection to a peer, or
// the connected socket a service manager hands over on standard input;
// reads and writes that never wait longer than they are told; a clock that
// only moves forward; the kernel's random bytes; the free space of a
// directory. PosixNet is the real host; MemoryNet (tests) connects to a
// scripted peer; FaultyNet wraps either and fails on request.
//
// A connection that breaks is no fatal error of the run, so nothing here
// throws: every result says what happened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kelp {

enum class NetStatus {
  kOk,
  kTimeout,  // nothing moved within the time given
  kClosed,   // the peer closed the connection, or it broke (reset, error)
};

struct NetIo {
  NetStatus status = NetStatus::kOk;
  size_t bytes = 0;  // how many bytes were read or written
};

// One connected byte stream. Destroying it closes the connection (and,
// for the socket on standard input, leaves /dev/null there, so that child
// programs do not hold the connection open).
class NetStream {
 public:
  virtual ~NetStream() = default;
  // Reads what is there, up to `max` bytes: waits at most `timeoutMs` for
  // the first byte. kOk with bytes > 0, or kTimeout, or kClosed.
  virtual NetIo Read(char* buf, size_t max, int timeoutMs) = 0;
  // Writes all `n` bytes, waiting at most `timeoutMs` in all. kOk when all
  // were written; otherwise `bytes` says how many went.
  virtual NetIo Write(const char* buf, size_t n, int timeoutMs) = 0;
  // The peer's address for the log ("127.0.0.1:40312"); "" when unknown.
  virtual std::string PeerName() = 0;
};

class DosNet {
 public:
  virtual ~DosNet() = default;
  // Connects to `host` (a name or an address) at `port` within `timeoutMs`.
  // nullptr on failure, with `error` saying why ("connection refused",
  // "timed out", "host not found").
  virtual std::unique_ptr<NetStream> Connect(const std::string& host, int port, int timeoutMs,
                                             std::string* error) = 0;
  // The connected stream socket on standard input (socket activation with
  // Accept=yes, inetd); nullptr when standard input is no such socket.
  // Taken once.
  virtual std::unique_ptr<NetStream> TakeStandardInputSocket() = 0;
  // Milliseconds on a clock that never goes back (not the time of day).
  virtual int64_t MonotonicMs() = 0;
  // Fills `n` bytes from the kernel's random source; false when it gave
  // none.
  virtual bool RandomBytes(uint8_t* out, size_t n) = 0;
  // Bytes free to this process on the file system of host directory
  // `hostDir` (as Dos::HostPathOf gives it); nullopt when unknown.
  virtual std::optional<int64_t> FreeSpace(std::string_view hostDir) = 0;
};

}  // namespace kelp
