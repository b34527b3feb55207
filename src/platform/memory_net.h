// An in-memory network seam for tests: a clock that moves only when told
// (or when a stream waits), connections made by a function the test gives,
// a standard-input stream the test sets, set random bytes and free space.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_net.h"

namespace kelp {

class MemoryNet : public DosNet {
 public:
  // Makes the stream for a connection to host:port; nullptr: refused.
  std::function<std::unique_ptr<NetStream>(const std::string& host, int port)> connect;
  // What TakeStandardInputSocket gives, once.
  std::unique_ptr<NetStream> standardInput;
  int64_t now = 0;
  uint8_t randomByte = 0x5a;  // every random byte
  std::optional<int64_t> freeSpace = int64_t{1} << 40;
  std::vector<std::string> connections;  // "host:port" of each Connect

  std::unique_ptr<NetStream> Connect(const std::string& host, int port, int, std::string* error) override {
    connections.push_back(host + ":" + std::to_string(port));
    std::unique_ptr<NetStream> s = connect ? connect(host, port) : nullptr;
    if (!s) *error = "connection refused";
    return s;
  }
  std::unique_ptr<NetStream> TakeStandardInputSocket() override { return std::move(standardInput); }
  int64_t MonotonicMs() override { return now; }
  bool RandomBytes(uint8_t* out, size_t n) override {
    for (size_t i = 0; i < n; ++i) out[i] = randomByte;
    return true;
  }
  std::optional<int64_t> FreeSpace(std::string_view) override { return freeSpace; }
};

}  // namespace kelp
