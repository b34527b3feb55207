// A BinkP peer in memory for in-process runs: our own session machine on
// the other end of a MemoryNet stream, with its own files, on the
// MemoryNet's clock. It can cut the connection after so many bytes.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calls/binkp_session.h"
#include "platform/memory_net.h"

namespace kelp::test {

// The peer's files: what it sends, what it got.
struct PeerFiles : BinkpSpool {
  std::vector<std::pair<std::string, std::string>> out;  // wire name, bytes
  std::vector<std::pair<std::string, std::string>> received;
  std::string partial, partialName;
  std::vector<size_t> delivered;
  std::function<void()> onBeginIn;  // when a file starts to come in
  std::vector<size_t> offered;      // indices into `out` of this session's files

  // Files of `out` go until delivered.
  std::vector<BinkpOutFile> FilesFor(int) override {
    std::vector<BinkpOutFile> files;
    offered.clear();
    for (size_t i = 0; i < out.size(); ++i) {
      if (std::find(delivered.begin(), delivered.end(), i) != delivered.end()) continue;
      offered.push_back(i);
      files.push_back({out[i].first, static_cast<int64_t>(out[i].second.size()), 1767452400});
    }
    return files;
  }
  size_t ReadOut(size_t i, int64_t offset, char* buf, size_t n) override {
    const std::string& b = out[offered[i]].second;
    const size_t got = std::min(n, b.size() - static_cast<size_t>(offset));
    std::copy_n(b.data() + offset, got, buf);
    return got;
  }
  void Delivered(size_t i) override { delivered.push_back(offered[i]); }
  Take BeginIn(const FileArgs& f) override {
    partial.clear();
    partialName = f.name;
    if (onBeginIn) onBeginIn();
    return Take::kYes;
  }
  void WriteIn(std::string_view d) override { partial += d; }
  void CompleteIn() override { received.emplace_back(partialName, partial); }
  void AbandonIn() override { partial.clear(); }
};

class PeerStream : public NetStream {
 public:
  PeerStream(MemoryNet& net, BinkpSession& peer, int64_t cutAfter = -1)
      : net_(net), peer_(peer), cutAfter_(cutAfter) {
    peer_.Start(net_.now);
  }
  NetIo Read(char* buf, size_t max, int timeoutMs) override {
    if (Cut()) return {NetStatus::kClosed, 0};
    for (int waited = 0;; waited += 10) {
      std::string_view o = peer_.Output();
      if (!o.empty()) {
        size_t n = std::min(o.size(), max);
        if (cutAfter_ >= 0) n = std::min<size_t>(n, static_cast<size_t>(std::max<int64_t>(0, cutAfter_ - moved_)));
        if (n == 0) return {NetStatus::kClosed, 0};
        std::copy_n(o.data(), n, buf);
        peer_.Consumed(n);
        moved_ += static_cast<int64_t>(n);
        return {NetStatus::kOk, n};
      }
      if (peer_.Finished()) return {NetStatus::kClosed, 0};
      if (waited >= timeoutMs) return {NetStatus::kTimeout, 0};
      net_.now += 10;
      peer_.Tick(net_.now);
    }
  }
  NetIo Write(const char* buf, size_t n, int) override {
    if (Cut() || peer_.Finished()) return {NetStatus::kClosed, 0};
    size_t take = n;
    if (cutAfter_ >= 0) take = std::min<size_t>(n, static_cast<size_t>(std::max<int64_t>(0, cutAfter_ - moved_)));
    moved_ += static_cast<int64_t>(take);
    peer_.Receive(std::string_view(buf, take), net_.now);
    if (take < n) return {NetStatus::kClosed, take};
    return {NetStatus::kOk, n};
  }
  std::string PeerName() override { return "127.0.0.1:40000"; }
  ~PeerStream() override {
    if (!peer_.Finished()) peer_.PeerClosed(net_.now);
  }

 private:
  bool Cut() const { return cutAfter_ >= 0 && moved_ >= cutAfter_; }
  MemoryNet& net_;
  BinkpSession& peer_;
  int64_t cutAfter_;
  int64_t moved_ = 0;  // bytes both ways
};

inline BinkpSessionConfig PeerConfig(bool calling, int ownNode, int otherNode, std::string password) {
  BinkpSessionConfig c;
  c.calling = calling;
  c.ownNode = ownNode;
  c.domain = "wwivnet";
  c.systemName = "peer";
  c.version = "test";
  c.calledNode = otherNode;
  c.password = password;
  c.callers = {{otherNode, password}};
  c.challenge = "fedcba9876543210";
  return c;
}

}  // namespace kelp::test
